// Record reads of the memory and temporary stores in index or physical order.
#include "engine/storage/memory/store_navigation.h"

#include "engine/storage/table/cursor.h"
#include "engine/storage/table/table_data.h"

namespace vex {

// Carries a cursor's position into a TVexNavigationInfo, lets the index manager or the record
// manager move it and read the record, and copies the outcome back. An index ID of -1, or a table
// without an index manager, leads to the record manager. The position is copied back whatever the
// result, so a failed read can move the cursor too.
TVexGetRecordResult StoreGetRecordBuffer(TVexTableData& tableData, TVexCursor* cursor,
                                         TVexGetRecordMode getRecordMode) {
    if (tableData.FRecordManager == nullptr) return grrError;
    TVexNavigationInfo info;
    info.GetRecordMode = getRecordMode;
    info.IndexID = cursor->FIndexID;
    info.RecordID = cursor->CurrentRecordID;
    info.RecordBuffer = cursor->FCurrentRecordBuffer;
    info.FirstPosition = cursor->FirstPosition;
    info.LastPosition = cursor->LastPosition;
    const int32_t sessionID = TVexTableData::SessionIDOf(cursor);
    if (cursor->FIndexID != -1 && tableData.FIndexManager != nullptr)
        tableData.FIndexManager->GetRecordBuffer(sessionID, info, nullptr,
                                                 tableData.FRecordManager->FTableState);
    else
        tableData.FRecordManager->GetRecordBuffer(sessionID, info);
    cursor->CurrentRecordID = info.RecordID;
    cursor->FirstPosition = info.FirstPosition;
    cursor->LastPosition = info.LastPosition;
    // At either end the flags are set outright, so exactly one of them is true whatever the
    // manager left in info.
    if (info.GetRecordResult == grrBOF) {
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
    } else if (info.GetRecordResult == grrEOF) {
        cursor->FirstPosition = false;
        cursor->LastPosition = true;
    }
    return info.GetRecordResult;
}

}  // namespace vex
