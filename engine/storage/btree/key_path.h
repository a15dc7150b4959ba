// A position in a B-tree (the page and entry chosen at every level, root first), the outcome
// of a search and the comparison of a search. A path holds at most MaxKeyPathDepth levels: a
// deeper one can only come from a damaged tree and is refused.
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/table/table_types.h"

namespace vex {

enum TVexKeyPathPosition : uint8_t {
    kppUnknown,
    kppOnKey,
    kppBeforeKey,
    kppAfterKey,
    kppBOF,
    kppEOF,
};

inline constexpr int32_t MaxKeyPathDepth = 32;

struct TVexKeyPathItem {
    int32_t PageNo = -1;
    int32_t EntryNo = 0;
    int32_t EntryCount = 0;
};

class TVexKeyPath {
  public:
    TVexKeyPath() { Clear(); }

    void Clear() {
        Count = 0;
        ItemNo = 0;
    }
    void Assign(const TVexKeyPath& other);
    // Stores the item at ItemNo and moves on; raises KeyPathTooDeep past MaxKeyPathDepth.
    void AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount);
    void DeleteLastItem() {
        --ItemNo;
        --Count;
    }
    void IncLevel() { ++ItemNo; }
    void DecLevel() { --ItemNo; }
    int32_t CurrentPageNo() const { return Items[static_cast<size_t>(ItemNo)].PageNo; }
    void SetCurrentPageNo(int32_t v) { Items[static_cast<size_t>(ItemNo)].PageNo = v; }
    bool PageExists(int32_t pageNo) const;
    // -1, 0 or 1: the order of two positions of one tree; raises when they are not comparable.
    int32_t Compare(const TVexKeyPath& other) const;
    // The position as a fraction of the tree, 0 <= result < 1.
    double GetApproxRecNoInPercents() const;
    // The position as one number, entry numbers as digits of base MaxEntriesPerPage + 1, and back.
    int64_t GetBitmapRecNoByIndexPosition(int32_t maxEntriesPerPage) const;
    void FillItemsByBitmapRecNo(int32_t recordNo, int32_t maxEntriesPerPage);

    TVexKeyPathItem& Item(int32_t level) { return Items[static_cast<size_t>(level)]; }
    const TVexKeyPathItem& Item(int32_t level) const { return Items[static_cast<size_t>(level)]; }
    TVexKeyPathItem& Last() { return Items[static_cast<size_t>(Count - 1)]; }
    const TVexKeyPathItem& Last() const { return Items[static_cast<size_t>(Count - 1)]; }

    std::array<TVexKeyPathItem, MaxKeyPathDepth> Items;
    int32_t Count = 0;
    int32_t ItemNo = 0;
    TVexKeyPathPosition PositionType = kppUnknown;
    int32_t IndexState = 0;
};

}  // namespace vex
