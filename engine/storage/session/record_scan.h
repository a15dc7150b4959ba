// Reading the records of a restricted view: one navigation read, and the scan of the whole
// table in the cursor's order. Callers hold the table data's lock.
#pragma once

#include <cstdint>

#include "engine/storage/session/record_bitmap.h"
#include "engine/storage/session/scan_conditions.h"
#include "engine/storage/table/cursor.h"

namespace vex {

class TVexTableData;

// Through the index manager when the request names an index and moves, else through the record
// manager. Raises NavigationNoRecordManager, NavigationNoIndexManager or NavigationNoBuffer.
void ReadNavigationRecord(TVexTableData& tableData, int32_t sessionID,
                          TVexNavigationInfo& navigationInfo, int32_t tableState,
                          TVexIndexPositionCache* indexPositionCache);

// What one scan is asked for. StartItem and EndItem are the chosen conditions (-1: none);
// with FillBitmap every match is shown in Bitmap and the scan reports no record.
struct TVexScanRequest {
    int32_t SessionID = 0;
    TVexScanSearchConditionArray* Conditions = nullptr;
    bool FillBitmap = false;
    TVexRecordBitmap* Bitmap = nullptr;
    bool Forward = true;
    bool FromStart = true;
    TVexPageItemID CurrentRecordID;
    TVexDataSetServices* Dataset = nullptr;
    const TVexFilterRecordEvent* FilterRecord = nullptr;
    int32_t IndexID = -1;
    int32_t StartItem = -1;
    int32_t EndItem = -1;
};

// Every record in the cursor's order, each tested by RecordMatchesConditions. True with the
// first match in recordID. When nothing restricts a physical-order fill and every row number
// below the table's maximum holds a live record, the bitmap is filled without reading.
bool FullScan(TVexTableData& tableData, const TVexScanRequest& request, TVexPageItemID& recordID);

}  // namespace vex
