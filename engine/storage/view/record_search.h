// The search for the visible records of a cursor's restricted view (filters, range, DISTINCT,
// a Locate expression or a FindKey key), the cursor's record bitmap kept in step with it, and
// the bitmap updates of the stores' record changes. Every routine runs under the table data's
// lock (taken here; it is re-entrant).
#pragma once

#include <cstdint>

#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/table/cursor.h"

namespace vex {

class TVexTableData;

// What SearchRecord looks for in the cursor's view, and where it leaves what it finds. Callers
// name the fields they set: {.Expression = e}, {.FillBitmap = true, .Bitmap = b}.
struct TVexSearchRequest {
    // A Locate expression the record must also satisfy; nullptr: none.
    TVexExpression* Expression = nullptr;
    // A FindKey key the record must also satisfy; nullptr: none.
    const TVexScanSearchCondition* KeyCondition = nullptr;
    bool Forward = true;
    // From the view's first (last, backward) record instead of the cursor's position.
    bool FromStart = true;
    // Marks every visible record in Bitmap instead of stopping at the first.
    bool FillBitmap = false;
    TVexRecordBitmap* Bitmap = nullptr;
    // Where a record found on the cursor's own index leaves its index position; nullptr: nowhere.
    TVexIndexPositionCache* FoundPosition = nullptr;
    // Told whether the record found is the only one the view can hold (TVexScanRequest).
    bool* OnlyMatch = nullptr;
};

// Finds the first (FromStart) or next record of the cursor's view in the direction, which also
// satisfies Expression and KeyCondition when given; true with its ID in recordID. With
// FillBitmap every visible record is marked in Bitmap instead and the result is false. A bitmap
// that is active and current answers alone. Nodes taken out of the filters for the scan are
// given back on every way out. A record found on the cursor's own index leaves its index position
// in FoundPosition, when given, as navigation would have cached it.
bool SearchRecord(TVexTableData& tableData, TVexCursor& cursor, const TVexSearchRequest& search,
                  TVexPageItemID& recordID);

// Clears the bitmap and starts it at the record manager's table state; index-based on indexID
// (-1: record-based).
void ResetRecordBitmap(TVexTableData& tableData, TVexRecordBitmap& bitmap, int32_t indexID);
// An active bitmap is rebuilt when outdated; an inactive one when the view is restricted.
void EnsureRecordBitmap(TVexTableData& tableData, TVexCursor& cursor, TVexRecordBitmap& bitmap);
// Fills the bitmap with the visible records of the view (DISTINCT applied); the cursor's record
// buffer and position are left as they were.
void RebuildRecordBitmap(TVexTableData& tableData, TVexCursor& cursor, TVexRecordBitmap& bitmap);

// The record's position in index indexID, read through the record manager; false when the
// record or its entry is missing.
bool GetIndexPositionOfRecord(TVexTableData& tableData, int32_t sessionID, int32_t indexID,
                              TVexKeyPath* indexPos, TVexPageItemID recordID);
void GetRecordIDOfPosition(TVexTableData& tableData, int32_t sessionID, int32_t indexID,
                           TVexPageItemID& recordID, TVexKeyPath* indexPos);

// Which visible record of an active bitmap BitmapNavigate goes to: the view's first or last, or
// the one after or before the current record.
enum TVexBitmapMove : uint8_t { bmFirst, bmLast, bmNext, bmPrior };

// The visible record of an active bitmap that move names.
bool BitmapNavigate(TVexTableData& tableData, int32_t sessionID, TVexBitmapMove move,
                    int32_t indexID, TVexRecordBitmap& bitmap, TVexPageItemID& recordID,
                    TVexPageItemID currentRecordID);

// After a store inserted or updated the cursor's current record (FCurrentRecordBuffer,
// CurrentRecordID): shows or hides it in the cursor's active bitmap as the view accepts it.
void ShowChangedRecordInBitmap(TVexTableData& tableData, TVexCursor& cursor);
// After a store inserted the cursor's current record and moved the record manager's table
// state on from oldTableState (so that other cursors' bitmaps count again): shows or hides it
// in the cursor's active bitmap, which stays current when it was and no DISTINCT is applied.
void ShowInsertedRecordInBitmap(TVexTableData& tableData, TVexCursor& cursor,
                                int32_t oldTableState);
// After a store deleted recordID, which the cursor stood on: hides it in the cursor's bitmap;
// when the bitmap was current before the delete (oldTableState) and no DISTINCT is applied, it
// stays current.
void HideDeletedRecordInBitmap(TVexTableData& tableData, TVexCursor& cursor,
                               TVexPageItemID recordID, int32_t oldTableState);

}  // namespace vex
