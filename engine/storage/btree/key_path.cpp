// Key paths: positions in a B-tree and their conversions to numbers.
#include "engine/storage/btree/key_path.h"

#include "engine/storage/errors.h"

namespace vex {

// Positions are built root first, one AddItem per level, then compared or turned into numbers.
// Count bounds each loop here, so whatever lies in the array beyond it plays no part, and Assign
// copies no more than the used levels.
void TVexKeyPath::Assign(const TVexKeyPath& other) {
    Count = other.Count;
    ItemNo = other.ItemNo;
    PositionType = other.PositionType;
    IndexState = other.IndexState;
    for (int32_t i = 0; i < Count; ++i) Item(i) = other.Item(i);
}

void TVexKeyPath::AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
    // Tested before the write because Items has a fixed size: level 32 fills index 31, the next
    // one raises.
    if (ItemNo < 0 || ItemNo >= MaxKeyPathDepth)
        throw EVexException(err::KeyPathTooDeep, pageNo, entryNo);
    Item(ItemNo) = {pageNo, entryNo, entryCount};
    ++ItemNo;
    ++Count;
}

bool TVexKeyPath::PageExists(int32_t pageNo) const {
    for (int32_t i = 0; i < Count; ++i)
        if (Item(i).PageNo == pageNo) return true;
    return false;
}

int32_t TVexKeyPath::Compare(const TVexKeyPath& other) const {
    if (Count != other.Count) throw EVexException(err::KeyPathDepthsDiffer);
    for (int32_t i = 0; i < Count; ++i) {
        if (Item(i).PageNo != other.Item(i).PageNo) throw EVexException(err::KeyPathPagesDiffer);
        if (Item(i).EntryNo < other.Item(i).EntryNo) return -1;
        if (Item(i).EntryNo > other.Item(i).EntryNo) return 1;
    }
    return 0;
}

double TVexKeyPath::GetApproxRecNoInPercents() const {
    int64_t sum = 0, weight = 1;
    for (int32_t i = Count - 1; i >= 0; --i) {
        // Works from the leaf up. Entry 1 of 4 over entry 2 of 5 gives sum 2 + 1 * 5 = 7 and
        // weight 20, so 0.35.
        sum += Item(i).EntryNo * weight;
        weight *= Item(i).EntryCount;
    }
    return weight == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(weight);
}

int64_t TVexKeyPath::GetBitmapRecNoByIndexPosition(int32_t maxEntriesPerPage) const {
    const int64_t base = int64_t{maxEntriesPerPage} + 1;
    int64_t result = 0;
    // The + 1 keeps entry 0 from becoming a lost leading zero. With 9 entries per page, entries 0
    // and 4 give 15.
    for (int32_t k = 0; k < Count; ++k) result = result * base + (Item(k).EntryNo + 1);
    return result;
}

void TVexKeyPath::FillItemsByBitmapRecNo(int32_t recordNo, int32_t maxEntriesPerPage) {
    Clear();
    const int64_t base = int64_t{maxEntriesPerPage} + 1;
    int32_t digits = 0;
    for (int64_t r = recordNo; r > 0; r /= base) ++digits;
    if (digits > MaxKeyPathDepth) throw EVexException(err::KeyPathTooDeep, -1, recordNo);
    Count = digits;
    int64_t r = recordNo;
    // Page numbers and entry counts are not in the number, so they get -1 and 0.
    for (int32_t i = Count - 1; i >= 0; --i, r /= base)
        Item(i) = {-1, static_cast<int32_t>(r % base) - 1, 0};
}

}  // namespace vex
