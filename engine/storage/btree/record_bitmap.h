// A cursor's set of visible records in a restricted view, one bit per record position. Owned by
// its cursor; touched only under the table data's lock by that cursor and its record changes.
#pragma once

#include <cstdint>

#include "engine/foundation/core/containers.h"
#include "engine/storage/btree/key_path.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexTableData;

// Bits are numbered by the table's row numbers (record-based) or by the bitmap numbers of
// positions in the cursor's index (index-based). Record number n of the view is the n-th set
// bit. Active means the bits are exactly the visible records; outdated when FTableState is not
// the record manager's.
class TVexRecordBitmap {
  public:
    // Raises RecordBitmapNoTableData without table data.
    explicit TVexRecordBitmap(TVexTableData* tableData);

    int64_t Size() const { return FBitmap.Size(); }
    void SetSize(int64_t size) { FBitmap.SetSize(static_cast<int32_t>(size)); }
    int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }

    // The number of set bits up to and including the record's bit; -1 past the end.
    int64_t GetRecNoByRecordID(TVexPageItemID recordID) const;
    int64_t GetRecNoByIndexPos(int32_t indexID, const TVexKeyPath* indexPos) const;
    void GetRecordIDByRecNo(TVexPageItemID& recordID, int64_t recNo) const;
    void GetIndexPosByRecNo(int32_t indexID, TVexKeyPath* indexPos, int64_t recNo) const;

    bool IsRecordVisible(TVexPageItemID recordID) const;
    bool IsRecordVisible(int32_t indexID, const TVexKeyPath* indexPos) const;
    // The record-ID forms clear an index-based bitmap: its bits cannot follow a record change.
    void ShowRecord(TVexPageItemID recordID);
    void ShowRecord(int32_t indexID, const TVexKeyPath* indexPos);
    void HideRecord(TVexPageItemID recordID);
    void HideRecord(int32_t indexID, const TVexKeyPath* indexPos);
    void SetAllBits() { FBitmap.SetAllBits(); }
    // Inactive and empty.
    void Clear();

    // The next set bit in the direction, from the first (last) bit or next to the current one.
    bool FindRecord(bool fromStart, bool forward, TVexPageItemID& recordID,
                    TVexPageItemID currentRecordID) const;
    bool FindRecord(bool fromStart, bool forward, int32_t indexID, TVexKeyPath* indexPos,
                    const TVexKeyPath* currentIndexPos) const;

    TVexBitsArray FBitmap;
    TVexTableData* FTableData;  // not owned
    bool FActive = false;
    bool FIndexBased = false;
    int32_t FTableState = -1;

  private:
    int64_t BitOf(TVexPageItemID recordID) const;
    int64_t BitOf(int32_t indexID, const TVexKeyPath* indexPos) const;
    int32_t MaxEntriesPerPage(int32_t indexID) const;
    void SetBit(int64_t bit, bool value);
};

}  // namespace vex
