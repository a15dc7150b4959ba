// The record bitmap: row numbers or index-position numbers mapped onto a counting bit array.
#include "engine/storage/btree/record_bitmap.h"

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/table_data.h"

namespace vex {

TVexRecordBitmap::TVexRecordBitmap(TVexTableData* tableData) : FTableData(tableData) {
    if (tableData == nullptr) throw EVexException(err::RecordBitmapNoTableData);
}

// In a record-based bitmap a bit's number is the table's row number. Bits are handled as 64-bit
// values until a range check has passed, and only then narrowed for the bit array.
int64_t TVexRecordBitmap::BitOf(TVexPageItemID recordID) const {
    return FTableData->RecordIDToRowNo(recordID);
}

int32_t TVexRecordBitmap::MaxEntriesPerPage(int32_t indexID) const {
    return FTableData->FIndexManager->OpenIndex(indexID)->GetMaxEntriesPerPage();
}

// The bit number depends on the index's entries-per-page limit as well as on the path, so
// GetIndexPosByRecNo and FindRecord must pass the same limit when they turn a bit back into a
// path.
int64_t TVexRecordBitmap::BitOf(int32_t indexID, const TVexKeyPath* indexPos) const {
    return indexPos->GetBitmapRecNoByIndexPosition(MaxEntriesPerPage(indexID));
}

int64_t TVexRecordBitmap::GetRecNoByRecordID(TVexPageItemID recordID) const {
    const int64_t bit = BitOf(recordID);
    // Tested before the cast, so a row number too large for 32 bits cannot wrap onto a valid bit.
    if (bit < 0 || bit >= Size()) return -1;
    return FBitmap.GetBitPositionByBitNo(static_cast<int32_t>(bit)) + 1;
}

int64_t TVexRecordBitmap::GetRecNoByIndexPos(int32_t indexID, const TVexKeyPath* indexPos) const {
    const int64_t bit = BitOf(indexID, indexPos);
    if (bit < 0 || bit >= Size()) return -1;
    return FBitmap.GetBitPositionByBitNo(static_cast<int32_t>(bit)) + 1;
}

void TVexRecordBitmap::GetRecordIDByRecNo(TVexPageItemID& recordID, int64_t recNo) const {
    // Record numbers count from 1, bit positions from 0. With bits 2, 5 and 7 set, recNo 2 is
    // position 1, which is bit 5. recNo is not checked here: callers keep it within 1 to
    // GetRecordCount().
    const int32_t bit = FBitmap.GetBitNoByBitPosition(static_cast<int32_t>(recNo - 1));
    FTableData->RowNoToRecordID(recordID, bit);
}

void TVexRecordBitmap::GetIndexPosByRecNo(int32_t indexID, TVexKeyPath* indexPos,
                                          int64_t recNo) const {
    const int32_t bit = FBitmap.GetBitNoByBitPosition(static_cast<int32_t>(recNo - 1));
    indexPos->FillItemsByBitmapRecNo(bit, MaxEntriesPerPage(indexID));
}

// Looks at the bit alone, not at FActive. A record past the end counts as hidden.
bool TVexRecordBitmap::IsRecordVisible(TVexPageItemID recordID) const {
    const int64_t bit = BitOf(recordID);
    return bit >= 0 && bit < Size() && FBitmap.GetBit(static_cast<int32_t>(bit));
}

bool TVexRecordBitmap::IsRecordVisible(int32_t indexID, const TVexKeyPath* indexPos) const {
    const int64_t bit = BitOf(indexID, indexPos);
    return bit >= 0 && bit < Size() && FBitmap.GetBit(static_cast<int32_t>(bit));
}

void TVexRecordBitmap::SetBit(int64_t bit, bool value) {
    if (bit < 0) return;
    if (bit >= Size()) {
        if (!value) return;  // bits past the end are clear already
        // Grows just far enough to hold the bit: with a size of 10, showing bit 14 makes it 15.
        SetSize(bit + 1);
    }
    FBitmap.SetBit(static_cast<int32_t>(bit), value);
}

void TVexRecordBitmap::ShowRecord(TVexPageItemID recordID) {
    if (FIndexBased)
        Clear();
    else
        SetBit(BitOf(recordID), true);
}

void TVexRecordBitmap::ShowRecord(int32_t indexID, const TVexKeyPath* indexPos) {
    SetBit(BitOf(indexID, indexPos), true);
}

void TVexRecordBitmap::HideRecord(TVexPageItemID recordID) {
    if (FIndexBased)
        Clear();
    else
        SetBit(BitOf(recordID), false);
}

void TVexRecordBitmap::HideRecord(int32_t indexID, const TVexKeyPath* indexPos) {
    SetBit(BitOf(indexID, indexPos), false);
}

// FIndexBased and FTableState keep their values; only the bits and FActive are reset.
void TVexRecordBitmap::Clear() {
    FActive = false;
    FBitmap.Clear();
}

bool TVexRecordBitmap::FindRecord(bool fromStart, bool forward, TVexPageItemID& recordID,
                                  TVexPageItemID currentRecordID) const {
    // From the start, currentRecordID is never converted, so it need not name a record.
    const int64_t current = fromStart ? 0 : BitOf(currentRecordID);
    // Backwards from a record past the last bit (added since): every bit lies before it.
    if (!forward && current >= Size()) fromStart = true;
    int32_t bit = -1;
    if (!FBitmap.Find(fromStart, forward, static_cast<int32_t>(current), bit)) return false;
    FTableData->RowNoToRecordID(recordID, bit);
    return true;
}

bool TVexRecordBitmap::FindRecord(bool fromStart, bool forward, int32_t indexID,
                                  TVexKeyPath* indexPos, const TVexKeyPath* currentIndexPos) const {
    // currentIndexPos is read only when the search goes on from it, so it may be null with
    // fromStart.
    const int64_t current = fromStart ? 0 : BitOf(indexID, currentIndexPos);
    if (!forward && current >= Size()) fromStart = true;
    int32_t bit = -1;
    if (!FBitmap.Find(fromStart, forward, static_cast<int32_t>(current), bit)) return false;
    // The current position is already reduced to a number, so indexPos and currentIndexPos may be
    // the same path. When nothing is found, indexPos is left unchanged.
    indexPos->FillItemsByBitmapRecNo(bit, MaxEntriesPerPage(indexID));
    return true;
}

}  // namespace vex
