// The full-table scan of a restricted view.
#include "engine/storage/session/record_scan.h"

#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/session/record_check.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/record_manager.h"
#include "engine/storage/table/table_data.h"

namespace vex {

// Walks a table in physical or index order and picks out the records that pass a view's conditions
// and filter. One navigation object carries the position from read to read, and
// ReadNavigationRecord sends each read to the index manager or the record manager. A match either
// ends the scan or, in a fill, is marked in the bitmap while the scan runs on.
void ReadNavigationRecord(TVexTableData& tableData, int32_t sessionID,
                          TVexNavigationInfo& navigationInfo, int32_t tableState,
                          TVexIndexPositionCache* indexPositionCache) {
    if (tableData.FRecordManager == nullptr) throw EVexException(err::NavigationNoRecordManager);
    if (tableData.FIndexManager == nullptr) throw EVexException(err::NavigationNoIndexManager);
    if (navigationInfo.RecordBuffer == nullptr) throw EVexException(err::NavigationNoBuffer);
    if (navigationInfo.IndexID != -1 && navigationInfo.GetRecordMode != grmCurrent)
        tableData.FIndexManager->GetRecordBuffer(sessionID, navigationInfo, indexPositionCache,
                                                 tableState);
    else
        tableData.FRecordManager->GetRecordBuffer(sessionID, navigationInfo);
}

bool FullScan(TVexTableData& tableData, const TVexScanRequest& request, TVexPageItemID& recordID) {
    TVexScanSearchConditionArray& conditions = *request.Conditions;
    TVexBaseRecordManager& records = *tableData.FRecordManager;
    const TVexFilterRecordEvent noFilter;
    const TVexFilterRecordEvent& filterRecord =
        request.FilterRecord != nullptr ? *request.FilterRecord : noFilter;

    if (request.Bitmap != nullptr && request.FillBitmap && conditions.Count() == 0 &&
        !filterRecord && request.IndexID == -1) {
        // Every row below the maximum must be a live record: a deleted slot is no record.
        const int64_t maxRowNo = tableData.GetMaxRowNo(request.SessionID);
        // With a maximum of 500 and 500 live records there is no gap, so the 500 bits are set at
        // once. With 499 live records one slot is empty, and only reading tells which.
        if (maxRowNo == records.FRecordCount) {
            request.Bitmap->SetSize(maxRowNo);
            request.Bitmap->SetAllBits();
            return false;
        }
    }

    std::vector<uint8_t> buffer(static_cast<size_t>(records.FRecordBufferSize));
    // The expressions are bound once because the loop reads each record into this same buffer; it
    // must not be resized while the scan runs.
    for (const auto& item : conditions.Items)
        if (item != nullptr && item->Expression != nullptr)
            item->Expression->AssignCursorBuffer(buffer.data(), false);
    TVexIndexPositionCache cache;
    TVexNavigationInfo nav;
    nav.GetRecordMode = request.Forward ? grmNext : grmPrior;
    nav.IndexID = request.IndexID;
    nav.RecordID = request.CurrentRecordID;
    // A scan from the start sets one of the two flags by its direction. A continued scan sets
    // neither and goes on from CurrentRecordID.
    nav.FirstPosition = request.FromStart && request.Forward;
    nav.LastPosition = request.FromStart && !request.Forward;
    nav.RecordBuffer = buffer.data();
    for (;;) {
        ReadNavigationRecord(tableData, request.SessionID, nav, records.FTableState, &cache);
        // Anything but grrOK ends the scan. A fill also ends here, so its false says nothing about
        // whether the bitmap received matches.
        if (nav.GetRecordResult != grrOK) return false;
        if (!RecordMatchesConditions(tableData, conditions, request.StartItem, nav.RecordID,
                                     buffer.data(), request.Dataset, filterRecord, request.EndItem))
            continue;
        if (request.Bitmap != nullptr) {
            // An index-based bitmap is addressed by the position the index read left in the cache,
            // any other by the record ID.
            if (request.Bitmap->FIndexBased)
                request.Bitmap->ShowRecord(request.IndexID, &cache.Position);
            else
                request.Bitmap->ShowRecord(nav.RecordID);
        }
        if (!request.FillBitmap) {
            recordID = nav.RecordID;
            return true;
        }
    }
}

}  // namespace vex
