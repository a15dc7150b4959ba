// Reading the records of a restricted view: one navigation read, and the four scans between
// which a search chooses once its index conditions are planned. Callers hold the table data's
// lock.
#pragma once

#include <cstdint>

#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/btree/scan_conditions.h"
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
    // Where a scan on the cursor's index leaves the found record's position; nullptr: nowhere.
    TVexIndexPositionCache* FoundPosition = nullptr;
    // Set when the record found is the only one the view can hold: an equality on a whole
    // unique key whose index refuses a second entry. nullptr: not asked.
    bool* OnlyMatch = nullptr;
};

// The scan a plan leads to: no index condition chosen; the run on the cursor's index; a run on
// an index while the cursor is in physical order; a run on another index than the cursor's.
enum TVexScanStrategy : uint8_t { ssFullScan, ssCursorIndex, ssIndexInPhysicalOrder, ssOtherIndex };

// Which scan serves the plan; a startItem past the conditions raises InvalidConditionNumber.
TVexScanStrategy ChooseScanStrategy(const TVexScanSearchConditionArray& conditions,
                                    int32_t startItem, int32_t indexID);

// Runs the scan ChooseScanStrategy names. Every expression item reads the record the scan read
// last; with a Bitmap every match is shown in it.
bool ScanRecords(TVexTableData& tableData, const TVexScanRequest& request,
                 TVexPageItemID& recordID);

// Every record in the cursor's order, each tested by RecordMatchesConditions. True with the
// first match in recordID. When nothing restricts a physical-order fill and every row number
// below the table's maximum holds a live record, the bitmap is filled without reading.
bool FullScan(TVexTableData& tableData, const TVexScanRequest& request, TVexPageItemID& recordID);
// The run lies on the cursor's index: its records come in the cursor's order.
bool ScanCursorIndex(TVexTableData& tableData, const TVexScanRequest& request,
                     TVexPageItemID& recordID);
// The cursor is in physical order: the whole run is read and the nearest match in physical
// order wins; a one-column equality run holds its records in physical order, so the first match
// past the current record is the answer.
bool ScanIndexInPhysicalOrder(TVexTableData& tableData, const TVexScanRequest& request,
                              TVexPageItemID& recordID);
// The run lies on another index: the nearest match by position in the cursor's index wins.
// A record without a position there raises CannotFindRecordPosition*.
bool ScanOtherIndex(TVexTableData& tableData, const TVexScanRequest& request,
                    TVexPageItemID& recordID);

}  // namespace vex
