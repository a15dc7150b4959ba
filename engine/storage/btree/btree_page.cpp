// Index pages and the tree algorithms on them: search, insert with splits, delete with merges,
// positioning by condition, freeing and checking a tree. The leaf and node controllers hold the
// algorithms of each page kind; a page hands every tree operation to one of them.
#include "engine/storage/btree/btree_page.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"

namespace vex {

namespace {

// Written into a left or right link where a tree level ends. Init puts it in both links of a new
// page, and the position-stepping functions below test for the same -1.
constexpr int32_t kNoPage = -1;

[[noreturn]] void ThrowDamaged(int32_t pageNo) {
    throw EVexException(err::IndexPageDamaged, pageNo);
}

// Bounds the recursive walks, which pass depth + 1 on to the child. In a damaged tree a child link
// can lead back to a page above, and without this limit the recursion would run until the stack is
// exhausted.
void CheckDepth(int32_t depth, int32_t pageNo) {
    if (depth >= MaxKeyPathDepth) throw EVexException(err::KeyPathTooDeep, pageNo, 0);
}

// The algorithms shared by both page kinds: splitting and merging.
class TVexBTreePageController {
  public:
    explicit TVexBTreePageController(TVexBTreePage& page) : FPage(page) {}

    // keep: the entries that stay on the page (-1: half of them).
    void Split(int32_t sessionID, TVexKeyPath& keyPath, int32_t keep = -1);
    // Returns true when the page has left the tree, merged away or removed as empty. The caller
    // must then leave the page alone, and keyPath has moved up at least one level.
    bool MergeUnderflowPage(int32_t sessionID, TVexKeyPath& keyPath);

  protected:
    void SplitRootPage(int32_t sessionID, TVexKeyPath& keyPath, int32_t keep);
    void SplitPage(int32_t sessionID, TVexKeyPath& keyPath, int32_t keep);
    // A keep outside 1..count-1 falls back to half, so neither side of the split is left empty
    // when there are two entries or more. With 101 entries, keep -1 gives 50 and keep 100 gives
    // 100.
    int32_t KeptBySplit(int32_t keep) const {
        const int32_t count = FPage.EntryCount();
        return keep >= 1 && keep < count ? keep : count / 2;
    }
    bool TryMergeWithSibling(int32_t sessionID, int32_t siblingPageNo, TVexKeyPath& keyPath);
    void MergeIntoLeftSibling(int32_t sessionID, TVexBTreePage& left, TVexKeyPath& keyPath);
    void MergeIntoRightSibling(int32_t sessionID, TVexBTreePage& right, TVexKeyPath& keyPath);
    void RemoveEmptyPage(int32_t sessionID, TVexKeyPath& keyPath);
    TVexBTreePage Parent(int32_t sessionID, TVexKeyPath& keyPath);

    // Borrowed, not owned: a controller is built on the spot for one call and must not outlive the
    // page it works on.
    TVexBTreePage& FPage;
};

// Works on entries that carry the index's own references. Entries are ordered by key and, among
// equal keys, by reference, which gives an entry one definite place even when its key is repeated.
class TVexBTreeLeafController : public TVexBTreePageController {
  public:
    using TVexBTreePageController::TVexBTreePageController;

    void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath, TVexKeyOrder order);
    TVexUniqueInsert InsertUniqueLeafEntry(int32_t sessionID, const uint8_t* key,
                                           const uint8_t* reference, TVexKeyPath& keyPath,
                                           TVexKeyOrder order);
    void AppendLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath, TVexKeyOrder order) {
        PlaceLeafEntry(sessionID, key, reference, keyPath, order, FPage.EntryCount());
    }
    bool DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath);
    bool DeleteLeafEntryAt(int32_t sessionID, int32_t n, const uint8_t* key,
                           const uint8_t* reference, TVexKeyPath& keyPath);
    bool FindEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                   TVexKeyPath& position);
    bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                         TVexSearchCondition condition, TVexKeyPath& position);
    void CheckIntegrity();

  private:
    // Returns the entry's index, or -1 when this leaf does not hold it. A null key means the
    // reference alone identifies the entry.
    int32_t FindEntryByReference(int32_t sessionID, const uint8_t* key, const uint8_t* reference);
    // Puts the entry at n and splits the leaf when it overflows.
    void PlaceLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                        TVexKeyPath& keyPath, TVexKeyOrder order, int32_t n);
};

// Works on entries whose reference is a child page number and whose key is the lower bound of that
// child. Entry 0 is the exception: its key may be zeros or out of date, so searches start at entry
// 1 and the first child takes whatever lies below that separator.
class TVexBTreeNodeController : public TVexBTreePageController {
  public:
    using TVexBTreePageController::TVexBTreePageController;

    // Descends into the child that covers (key, reference); the child's page is returned.
    TVexBTreePage Descend(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                          TVexKeyPath& keyPath, bool keyMayBeLast = false);
    bool FindEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                   TVexKeyPath& position);
    bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                         TVexSearchCondition condition, TVexKeyPath& position);
    void InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                         TVexKeyPath& keyPath);
    void DeleteNodeEntry(int32_t sessionID, TVexKeyPath& keyPath, bool mergeWithLeft);
    void CheckIntegrity(int32_t sessionID, TVexKeyPath& keyPath);
    void CollapseRoot(int32_t sessionID);

  private:
    // Sets the inclusive range of children that may hold a match. It may include children without
    // one, which the callers then try and drop. It may also come out empty, with lastNo below
    // firstNo.
    void GetChildRange(int32_t sessionID, const uint8_t* key, TVexSearchCondition condition,
                       int32_t& firstNo, int32_t& lastNo);
};

// --- shared: split and merge ---

TVexBTreePage TVexBTreePageController::Parent(int32_t sessionID, TVexKeyPath& keyPath) {
    // ItemNo is the level of the page being worked on, and the items below that number describe
    // its ancestors. Stepping down by one therefore selects the parent, together with the entry
    // the descent took in it. Callers that still need the old level must call IncLevel themselves.
    keyPath.DecLevel();
    if (keyPath.ItemNo < 0) ThrowDamaged(FPage.PageNo());
    return FPage.GetIndexPage(sessionID, keyPath.CurrentPageNo());
}

// Runs while the page holds one entry more than fits. It needs keyPath at this page's level, with
// the ancestors' items still as the descent left them, because the new separator is placed through
// them.
void TVexBTreePageController::Split(int32_t sessionID, TVexKeyPath& keyPath, int32_t keep) {
    // Only the page at the top of the path may call itself the root.
    if (FPage.IsRoot() != (keyPath.ItemNo == 0)) ThrowDamaged(FPage.PageNo());
    // The root is split downwards into two new children, any other page sideways into a new right
    // sibling. Only the first case makes the tree higher.
    if (FPage.IsRoot())
        SplitRootPage(sessionID, keyPath, keep);
    else
        SplitPage(sessionID, keyPath, keep);
}

// The root keeps its page number, so the tree is still entered at the same page. Its entries move
// to two new pages, and the root becomes a node with just those two children.
void TVexBTreePageController::SplitRootPage(int32_t sessionID, TVexKeyPath& keyPath, int32_t keep) {
    TVexBTreePage left = FPage.AddIndexPage(sessionID);
    TVexBTreePage right = FPage.AddIndexPage(sessionID);
    const int32_t count = FPage.EntryCount(), half = KeptBySplit(keep);
    // CopyFrom brings the header along with the entries, so both halves inherit the root's leaf
    // flag and key size. With 101 entries the left page takes 0..50-1 and the right page takes
    // 50..100.
    left.CopyFrom(FPage, 0, half);
    right.CopyFrom(FPage, half, count - half);
    // The copied header also says "root". Left in place, that flag would make Split and
    // MergeUnderflowPage treat a child as the top of the tree.
    left.SetIsRoot(false);
    right.SetIsRoot(false);
    // Only the inner links need setting: the outer ones were copied from the root, which has no
    // siblings.
    left.SetRightPageNo(right.PageNo());
    right.SetLeftPageNo(left.PageNo());
    left.MarkDirty();
    right.MarkDirty();
    // The entries must be copied out before this point, as the count is about to be cleared. The
    // flag must change before the inserts below, since InsertNodeEntry refuses a leaf.
    FPage.SetIsLeaf(false);
    FPage.SetEntryCount(0);
    uint8_t reference[NodeReferenceSize];
    PutLEInt32(reference, left.PageNo());
    // The null key becomes zeros, which is enough for entry 0 because its key is not used as a
    // separator. With fewer than two entries InsertNodeEntry appends, so these two calls fill
    // slots 0 and 1 without looking at keyPath.
    FPage.InsertNodeEntry(sessionID, nullptr, reference, keyPath);
    PutLEInt32(reference, right.PageNo());
    FPage.InsertNodeEntry(sessionID, right.GetPKey(0), reference, keyPath);
    FPage.MarkDirty();
}

// Moves the upper entries to a new page on the right and announces that page to the parent. This
// page keeps its number and its lower entries, so the parent's existing separator for it stays
// valid.
void TVexBTreePageController::SplitPage(int32_t sessionID, TVexKeyPath& keyPath, int32_t keep) {
    TVexBTreePage fresh = FPage.AddIndexPage(sessionID);
    const int32_t count = FPage.EntryCount(), half = KeptBySplit(keep);
    fresh.CopyFrom(FPage, half, count - half);
    // CopyFrom has overwritten the new page's links with this page's, so both are set here. If
    // page 5 stands before 9 and splits off 12, the chain becomes 5, 12, 9, and the left link of 9
    // has to change as well.
    fresh.SetRightPageNo(FPage.RightPageNo());
    fresh.SetLeftPageNo(FPage.PageNo());
    fresh.MarkDirty();
    if (fresh.RightPageNo() != kNoPage) {
        TVexBTreePage right = FPage.GetIndexPage(sessionID, fresh.RightPageNo());
        right.SetLeftPageNo(fresh.PageNo());
        right.MarkDirty();
    }
    FPage.SetRightPageNo(fresh.PageNo());
    // Cutting the count is what drops the moved entries, so it must follow the copy. It also ends
    // the overflow.
    FPage.SetEntryCount(half);
    FPage.MarkDirty();
    {
        TVexBTreePage parent = Parent(sessionID, keyPath);
        uint8_t reference[NodeReferenceSize];
        PutLEInt32(reference, fresh.PageNo());
        // The first key of the new page becomes its separator. The parent may overflow in turn and
        // split by the same route, so one insert can climb to the root.
        parent.InsertNodeEntry(sessionID, fresh.GetPKey(0), reference, keyPath);
        parent.MarkDirty();
    }
    // Undoes the step up made by Parent, so the caller finds keyPath at the level it passed in.
    keyPath.IncLevel();
}

bool TVexBTreePageController::MergeUnderflowPage(int32_t sessionID, TVexKeyPath& keyPath) {
    // The root has no sibling to merge with and may be as empty as it likes. DeleteNodeEntry
    // handles a root that has become too small.
    if (FPage.IsRoot()) return false;
    // An empty page cannot stay in a tree: walks and first/last positions would stop there.
    if (FPage.EntryCount() == 0) {
        RemoveEmptyPage(sessionID, keyPath);
        return true;
    }
    // Siblings are taken from the level's links, so one may belong to a different parent. If
    // neither has room, the page stays underfilled and the tree is still valid.
    if (FPage.LeftPageNo() != kNoPage &&
        TryMergeWithSibling(sessionID, FPage.LeftPageNo(), keyPath))
        return true;
    return FPage.RightPageNo() != kNoPage &&
           TryMergeWithSibling(sessionID, FPage.RightPageNo(), keyPath);
}

bool TVexBTreePageController::TryMergeWithSibling(int32_t sessionID, int32_t siblingPageNo,
                                                  TVexKeyPath& keyPath) {
    TVexBTreePage sibling = FPage.GetIndexPage(sessionID, siblingPageNo);
    // Linked pages stand on the same level and must be of one kind. Mixing them would copy entries
    // of one size into a page laid out for another.
    if (sibling.IsLeaf() != FPage.IsLeaf()) ThrowDamaged(siblingPageNo);
    if (!FPage.CanMergeWith(sibling)) return false;
    if (siblingPageNo == FPage.LeftPageNo())
        MergeIntoLeftSibling(sessionID, sibling, keyPath);
    else
        MergeIntoRightSibling(sessionID, sibling, keyPath);
    // The page is given up only after its entries, its neighbours' links and its parent's entry
    // have been dealt with, as those steps still read from it.
    FPage.RemoveIndexPage(sessionID, FPage.PageNo());
    return true;
}

void TVexBTreePageController::MergeIntoLeftSibling(int32_t sessionID, TVexBTreePage& left,
                                                   TVexKeyPath& keyPath) {
    // Closes the chain around this page from the right-hand side. The left sibling's own link is
    // set further down, once it has taken the entries.
    if (FPage.RightPageNo() != kNoPage) {
        TVexBTreePage right = FPage.GetIndexPage(sessionID, FPage.RightPageNo());
        right.SetLeftPageNo(FPage.LeftPageNo());
        right.MarkDirty();
    }
    TVexBTreePage parent = Parent(sessionID, keyPath);
    // Entry 0 stops being a first entry: it needs the real first key of its subtree.
    if (!FPage.IsLeaf()) FPage.GetFirstKey(sessionID, FPage.GetPKey(0));
    // The left sibling's entries are all lower, so these go behind them and the order holds
    // without comparing keys.
    left.AppendFrom(FPage, 0, FPage.EntryCount());
    left.SetRightPageNo(FPage.RightPageNo());
    left.MarkDirty();
    // The parent loses this page's entry. The left sibling's lower bound is unchanged, so its
    // separator needs no update. This comes last because it can merge the parent too and move
    // keyPath further up.
    parent.DeleteNodeEntry(sessionID, keyPath, true);
}

void TVexBTreePageController::MergeIntoRightSibling(int32_t sessionID, TVexBTreePage& right,
                                                    TVexKeyPath& keyPath) {
    if (FPage.LeftPageNo() != kNoPage) {
        TVexBTreePage left = FPage.GetIndexPage(sessionID, FPage.LeftPageNo());
        left.SetRightPageNo(FPage.RightPageNo());
        left.MarkDirty();
    }
    TVexBTreePage parent = Parent(sessionID, keyPath);
    // The right sibling's entry 0 is about to move behind this page's entries and become a real
    // separator. It must get the true first key of its subtree beforehand, while it still stands
    // at index 0.
    if (!right.IsLeaf()) right.GetFirstKey(sessionID, right.GetPKey(0));
    right.InsertFrom(FPage, 0, FPage.EntryCount());
    right.SetLeftPageNo(FPage.LeftPageNo());
    right.MarkDirty();
    // The right sibling now starts where this page started, so its separator has to be lowered.
    // Passing false makes DeleteNodeEntry do that.
    parent.DeleteNodeEntry(sessionID, keyPath, false);
}

// Nothing is moved here: the neighbours are linked to each other, the page is given up and the
// parent's entry goes. Unlike an ordinary merge, this needs no room in a sibling.
void TVexBTreePageController::RemoveEmptyPage(int32_t sessionID, TVexKeyPath& keyPath) {
    if (FPage.LeftPageNo() != kNoPage) {
        TVexBTreePage left = FPage.GetIndexPage(sessionID, FPage.LeftPageNo());
        left.SetRightPageNo(FPage.RightPageNo());
        left.MarkDirty();
    }
    if (FPage.RightPageNo() != kNoPage) {
        TVexBTreePage right = FPage.GetIndexPage(sessionID, FPage.RightPageNo());
        right.SetLeftPageNo(FPage.LeftPageNo());
        right.MarkDirty();
    }
    FPage.RemoveIndexPage(sessionID, FPage.PageNo());
    TVexBTreePage parent = Parent(sessionID, keyPath);
    // No entries went to the right, so the right neighbour keeps its separator. That is the
    // merge-with-left case, even when there is no left sibling.
    parent.DeleteNodeEntry(sessionID, keyPath, true);
}

// --- leaf ---

void TVexBTreeLeafController::InsertLeafEntry(int32_t sessionID, const uint8_t* key,
                                              const uint8_t* reference, TVexKeyPath& keyPath,
                                              TVexKeyOrder order) {
    // A key after the last entry goes after all of them: where the search would put it.
    const int32_t count = FPage.EntryCount();
    // Mode 2 with a reference finds the one place for this key and reference pair. The shortcut is
    // for ascending input and saves the binary search.
    const int32_t n = order.MayBeLast && count > 0 && FPage.KeyFollowsEntry(sessionID, key, count - 1)
                          ? count
                          : FPage.FindEntryPosition(true, sessionID, key, reference, 0, nullptr, 2);
    // At this point keyPath holds the nodes above the leaf but not the leaf itself, which is what
    // both outcomes of PlaceLeafEntry expect.
    PlaceLeafEntry(sessionID, key, reference, keyPath, order, n);
}

void TVexBTreeLeafController::PlaceLeafEntry(int32_t sessionID, const uint8_t* key,
                                             const uint8_t* reference, TVexKeyPath& keyPath,
                                             TVexKeyOrder order, int32_t n) {
    const int32_t count = FPage.EntryCount();
    // The entry goes in before the size is checked, so a split divides the complete set and need
    // not decide which half receives the new entry.
    FPage.InsertEntry(key, reference, n);
    if (!FPage.IsOverflow()) {
        FPage.MarkDirty();
        // The leaf's item is added only when no split took place. After a split the entry may be
        // on either page, and keyPath names just the nodes above.
        keyPath.AddItem(FPage.PageNo(), n, FPage.EntryCount());
    } else {
        // Entries that come in key order never return to a page left behind: it stays full.
        Split(sessionID, keyPath, order.FillLeaves && n == count ? count : -1);
    }
}

TVexUniqueInsert TVexBTreeLeafController::InsertUniqueLeafEntry(int32_t sessionID,
                                                                const uint8_t* key,
                                                                const uint8_t* reference,
                                                                TVexKeyPath& keyPath,
                                                                TVexKeyOrder order) {
    const int32_t count = FPage.EntryCount();
    // Same choice of place as in InsertLeafEntry. Here it also decides which neighbours can hold
    // an equal key.
    const int32_t n = order.MayBeLast && count > 0 && FPage.KeyFollowsEntry(sessionID, key, count - 1)
                          ? count
                          : FPage.FindEntryPosition(true, sessionID, key, reference, 0, nullptr, 2);
    // The descent took the first (last) child at every level: no leaf lies before (after) this.
    bool first = true, last = true;
    // For a leaf that is itself the root the path is empty, so both flags stay true and the answer
    // is never Unsure.
    for (int32_t level = 0; level < keyPath.Count; ++level) {
        first = first && keyPath.Item(level).EntryNo == 0;
        last = last && keyPath.Item(level).EntryNo == keyPath.Item(level).EntryCount - 1;
    }
    // At an edge of the leaf, an equal key could stand in the neighbouring leaf, which is not read
    // here. Unsure means nothing was inserted, though keyPath already has the items of the
    // descent. With ten entries, n = 10 is decidable only in the last leaf.
    if ((n == 0 && !first) || (n >= count && !last)) return TVexUniqueInsert::Unsure;
    // Equal keys stand together, so one with another reference must be directly before or at the
    // insert position. Comparing these two entries by key alone is enough.
    if ((n > 0 && FPage.CompareEntryKey(true, sessionID, key, n - 1) == 0) ||
        (n < count && FPage.CompareEntryKey(true, sessionID, key, n) == 0))
        return TVexUniqueInsert::Duplicate;
    PlaceLeafEntry(sessionID, key, reference, keyPath, order, n);
    return TVexUniqueInsert::Inserted;
}

int32_t TVexBTreeLeafController::FindEntryByReference(int32_t sessionID, const uint8_t* key,
                                                      const uint8_t* reference) {
    const int32_t count = FPage.EntryCount();
    const int32_t size = FPage.ReferenceSize();
    // Without a key there is no order to search by, so the whole leaf is scanned.
    if (key == nullptr) {
        for (int32_t i = 0; i < count; ++i)
            if (TVexBTreeKeyRef::CompareReferences(reference, FPage.GetPReference(i), size) == 0)
                return i;
        return -1;
    }
    TVexKeyPathPosition type;
    // Mode 0 lands on the first entry with this key, and the loop then walks forward through the
    // equal ones until the reference matches. The cost grows with the number of duplicates. An
    // empty leaf reports kppEOF and ends here as not found.
    int32_t p = FPage.FindEntryPosition(true, sessionID, key, nullptr, 0, &type, 0);
    if (type != kppOnKey) return -1;
    while (TVexBTreeKeyRef::CompareReferences(reference, FPage.GetPReference(p), size) != 0) {
        if (++p >= count || FPage.CompareEntryKey(false, NoSessionID, key, p) != 0) return -1;
    }
    return p;
}

bool TVexBTreeLeafController::DeleteLeafEntry(int32_t sessionID, const uint8_t* key,
                                              const uint8_t* reference, TVexKeyPath& keyPath) {
    const int32_t n = FindEntryByReference(sessionID, key, reference);
    // Nothing has been changed yet, so a miss leaves the tree as it was.
    if (n < 0) return false;
    FPage.DeleteEntry(n);
    FPage.MarkDirty();
    // The result is ignored because the entry is gone whether or not a merge followed. After a
    // merge this page is no longer part of the tree, so nothing may be read from it afterwards.
    if (FPage.IsUnderflow()) MergeUnderflowPage(sessionID, keyPath);
    return true;
}

bool TVexBTreeLeafController::DeleteLeafEntryAt(int32_t sessionID, int32_t n, const uint8_t* key,
                                                const uint8_t* reference, TVexKeyPath& keyPath) {
    // The index n is only a hint from the caller. The entry there must still match both reference
    // and key, otherwise false is returned and nothing is deleted. The range test comes first, as
    // the comparisons read entry n.
    if (n < 0 || n >= FPage.EntryCount() ||
        TVexBTreeKeyRef::CompareReferences(reference, FPage.GetPReference(n),
                                           FPage.ReferenceSize()) != 0 ||
        FPage.CompareEntryKey(false, NoSessionID, key, n) != 0)
        return false;
    FPage.DeleteEntry(n);
    FPage.MarkDirty();
    // A merge climbs through keyPath, so the caller must supply the nodes above this leaf just as
    // a descent would have left them.
    if (FPage.IsUnderflow()) MergeUnderflowPage(sessionID, keyPath);
    return true;
}

bool TVexBTreeLeafController::FindEntry(int32_t sessionID, const uint8_t* key,
                                        const uint8_t* reference, TVexKeyPath& position) {
    const int32_t n = FindEntryByReference(sessionID, key, reference);
    if (n < 0) return false;
    position.AddItem(FPage.PageNo(), n, FPage.EntryCount());
    return true;
}

bool TVexBTreeLeafController::FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                                              TVexSearchCondition condition,
                                              TVexKeyPath& position) {
    const int32_t count = FPage.EntryCount();
    // Returns the matching entry, chosen by mode among equals, or, without a match, the index of
    // the first greater entry. The cases below trace keys 10, 20, 20, 30.
    auto find = [&](int32_t mode, bool& found) {
        TVexKeyPathPosition type;
        const int32_t n = FPage.FindEntryPosition(true, sessionID, key, nullptr, 0, &type, mode);
        found = type == kppOnKey;
        return n;
    };
    bool found = false;
    int32_t entry = -1;
    switch (condition) {
        case scNone:
            entry = first ? 0 : count - 1;
            break;
        case scEqual: {
            // For 20, mode 0 gives entry 1 and mode 1 gives entry 2. For 25 there is no match, and
            // entry stays -1.
            const int32_t n = find(first ? 0 : 1, found);
            if (found) entry = n;
            break;
        }
        case scLower: {
            // The first equal entry, or the first greater one, has the lower entries directly
            // before it. For 20 f is 1, so the last lower entry is 0; for 25 f is 3 and the last
            // lower entry is 2.
            const int32_t f = find(0, found);
            if (f - 1 >= 0) entry = first ? 0 : f - 1;
            break;
        }
        case scGreater: {
            const int32_t l = find(1, found);
            // For 20 l is 2, the last equal entry, so the greater ones start at 3. For 25 l is
            // already the first greater entry, also 3.
            const int32_t next = found ? l + 1 : l;
            if (next < count) entry = first ? next : count - 1;
            break;
        }
        case scLowerEqual: {
            if (first) {
                // The matches, if there are any, start at entry 0. The search only settles whether
                // there is at least one.
                const int32_t f = find(0, found);
                if ((found ? f : f - 1) >= 0) entry = 0;
            } else {
                const int32_t l = find(1, found);
                // For 20 the last match is entry 2 itself. For 25 l is 3, and the entry before it,
                // 2, is the last lower one.
                if ((found ? l : l - 1) >= 0) entry = found ? l : l - 1;
            }
            break;
        }
        case scGreaterEqual: {
            // The last match is the end of the leaf whenever some entry qualifies, so mode 2
            // spares the walk through equal keys. The first match needs mode 0 to reach the first
            // of the equals.
            const int32_t n = find(first ? 0 : 2, found);
            if (n < count) entry = first ? n : count - 1;
            break;
        }
    }
    // Also catches scNone on an empty leaf. The position gains an item only on a hit, which lets a
    // node try the next child after a miss.
    if (entry < 0 || entry >= count) return false;
    position.AddItem(FPage.PageNo(), entry, count);
    return true;
}

void TVexBTreeLeafController::CheckIntegrity() {
    TVexBTreeKeyRef& keyRef = *FPage.KeyRef();
    // When keys are stored cut, two entries may tie here although their full keys differ, and
    // their references then need not ascend. The reference order is therefore checked for whole
    // keys only.
    const bool wholeKeys = keyRef.ShortKeySize() == keyRef.FullKeySize();
    for (int32_t i = 0; i + 1 < FPage.EntryCount(); ++i) {
        const int32_t k = keyRef.CompareShortKeys(FPage.GetPKey(i), FPage.GetPKey(i + 1), false,
                                                  NoSessionID, nullptr, nullptr);
        const int32_t r = TVexBTreeKeyRef::CompareReferences(
            FPage.GetPReference(i), FPage.GetPReference(i + 1), FPage.ReferenceSize());
        // An equal key with an equal reference also fails: the same entry may not appear twice.
        if (k > 0 || (wholeKeys && k == 0 && r >= 0))
            throw EVexException(err::IndexLeafOrder, FPage.PageNo(), i);
    }
}

// --- node ---

TVexBTreePage TVexBTreeNodeController::Descend(int32_t sessionID, const uint8_t* key,
                                               const uint8_t* reference, TVexKeyPath& keyPath,
                                               bool keyMayBeLast) {
    const int32_t count = FPage.EntryCount();
    if (count == 0) ThrowDamaged(FPage.PageNo());
    // Starts from the last child, which is right as it stands when the shortcut applies.
    int32_t n = count - 1;
    // Past the last separator the search would end before the end, in the last child.
    if (!(keyMayBeLast && count >= 2 && FPage.KeyFollowsEntry(sessionID, key, count - 1))) {
        TVexKeyPathPosition type;
        // Starts at 1 because entry 0's key is no separator. With separators 20 and 40 at entries
        // 1 and 2, key 30 stops before entry 2 and goes to child 1, and key 10 stops before entry
        // 1 and goes to child 0. With a single entry, each outcome leads to child 0.
        n = FPage.FindEntryPosition(false, sessionID, key, reference, 1, &type, 2);
        if (type == kppBeforeKey) --n;
    }
    // Records the child taken. Splits and merges below rely on this item to find the entry of the
    // page they came from.
    keyPath.AddItem(FPage.PageNo(), n, FPage.EntryCount());
    return FPage.GetIndexPage(sessionID, FPage.ChildPageNo(n));
}

void TVexBTreeNodeController::GetChildRange(int32_t sessionID, const uint8_t* key,
                                            TVexSearchCondition condition, int32_t& firstNo,
                                            int32_t& lastNo) {
    const int32_t count = FPage.EntryCount();
    firstNo = 0;
    lastNo = count - 1;
    // No condition narrows the range here, or there is just one child and no separator to compare
    // with.
    if (key == nullptr || condition == scNone || count == 1) return;
    TVexKeyPathPosition typeF;
    // f is the first separator equal to the key or, failing that, the first greater one, so it is
    // at least 1 and child f - 1 ends at that separator.
    const int32_t f = FPage.FindEntryPosition(false, sessionID, key, nullptr, 1, &typeF, 0);
    const bool foundF = typeF == kppOnKey, foundL = foundF;
    // The last equal separator: equal keys stand together after the first one; without one the
    // search for the last ends where the search for the first did.
    int32_t l = f;
    if (foundL)
        while (l + 1 < count && FPage.CompareEntryKey(false, sessionID, key, l + 1) == 0) ++l;
    // With cut values an equal separator may only tie with the key: the children on both sides
    // of the tie can then hold lower and greater entries.
    const TVexBTreeKeyRef& keyRef = *FPage.KeyRef();
    const bool inexact = keyRef.ShortKeySize() != keyRef.FullKeySize();
    switch (condition) {
        case scEqual:
            // Duplicates can begin at the end of the child before the first equal separator. With
            // separators 20, 20, 40 at entries 1 to 3, key 20 gives f = 1 and l = 2, hence
            // children 0 to 2. Key 30 gives f = 3 and child 2 alone.
            firstNo = std::max(f - 1, 0);
            lastNo = foundL ? l : f - 1;
            break;
        case scLower:
            // Lower entries end in the child before the first equal separator. With cut keys, the
            // children behind tied separators can still hold lower full keys, so the range extends
            // to l.
            lastNo = foundF && inexact ? l : f - 1;
            break;
        case scGreater:
            // With whole keys, children before the last equal separator hold nothing greater than
            // the key, so the range starts at l. Without an equal separator, l equals f and child
            // l - 1 is the one that spans the key.
            firstNo = foundL ? (inexact ? std::max(f - 1, 0) : l) : l - 1;
            break;
        case scLowerEqual:
            // The child behind the last equal separator can begin with equal keys, so it belongs
            // to the range.
            lastNo = foundL ? l : l - 1;
            break;
        case scGreaterEqual:
            firstNo = std::max(f - 1, 0);
            break;
        case scNone:
            break;
    }
    (void)foundF;
}

bool TVexBTreeNodeController::FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                                              TVexSearchCondition condition,
                                              TVexKeyPath& position) {
    if (FPage.EntryCount() == 0) ThrowDamaged(FPage.PageNo());
    int32_t firstNo, lastNo;
    GetChildRange(sessionID, key, condition, firstNo, lastNo);
    const int32_t count = FPage.EntryCount();
    // Walks upwards for the first match and downwards for the last, so the first child that
    // reports a hit holds the wanted entry.
    for (int32_t i = first ? firstNo : lastNo; first ? i <= lastNo : i >= firstNo;
         i += first ? 1 : -1) {
        position.AddItem(FPage.PageNo(), i, count);
        TVexBTreePage child = FPage.GetIndexPage(sessionID, FPage.ChildPageNo(i));
        if (child.FindByCondition(sessionID, first, key, condition, position)) return true;
        // Takes back this level's item before the next child is tried. A child that finds nothing
        // leaves no items of its own, so the path stays exact.
        position.DeleteLastItem();
    }
    return false;
}

bool TVexBTreeNodeController::FindEntry(int32_t sessionID, const uint8_t* key,
                                        const uint8_t* reference, TVexKeyPath& position) {
    if (FPage.EntryCount() == 0) ThrowDamaged(FPage.PageNo());
    int32_t firstNo, lastNo;
    // Without a key the range covers all children, so looking up a reference alone can read the
    // whole tree.
    GetChildRange(sessionID, key, key == nullptr ? scNone : scEqual, firstNo, lastNo);
    const int32_t count = FPage.EntryCount();
    for (int32_t i = firstNo; i <= lastNo; ++i) {
        position.AddItem(FPage.PageNo(), i, count);
        TVexBTreePage child = FPage.GetIndexPage(sessionID, FPage.ChildPageNo(i));
        if (child.FindEntry(sessionID, key, reference, position)) return true;
        position.DeleteLastItem();
    }
    return false;
}

void TVexBTreeNodeController::InsertNodeEntry(int32_t sessionID, const uint8_t* key,
                                              const uint8_t* reference, TVexKeyPath& keyPath) {
    const int32_t count = FPage.EntryCount();
    // The new page belongs directly behind the one it was split from, which is the child recorded
    // in keyPath: a split of child 2 puts the separator at 3. With fewer than two entries the new
    // one is appended, which SplitRootPage needs because its keyPath has no item for the root.
    int32_t n = count >= 2 ? keyPath.Item(keyPath.ItemNo).EntryNo + 1 : count;
    if (n < 0 || n > count) ThrowDamaged(FPage.PageNo());
    FPage.InsertEntry(key, reference, n);
    // The split carries the overflow one level up, through the same keyPath.
    if (FPage.IsOverflow())
        Split(sessionID, keyPath);
    else
        FPage.MarkDirty();
}

// Removes the entry of a child that has left the tree and first repairs the separator that its
// going makes wrong, which may be in a node further up. keyPath must be at this node's level.
void TVexBTreeNodeController::DeleteNodeEntry(int32_t sessionID, TVexKeyPath& keyPath,
                                              bool mergeWithLeft) {
    const int32_t e = keyPath.Item(keyPath.ItemNo).EntryNo;
    const int32_t count = FPage.EntryCount();
    // Guards the key moves below against a path that does not fit the page.
    if (e < 0 || e >= count) ThrowDamaged(FPage.PageNo());
    // One size serves for the pages above as well: Validate accepts a page only if its key size is
    // that of the index.
    const int32_t keySize = FPage.KeyPrefixSize();
    if (mergeWithLeft) {
        // The node's first child goes: the nearest separator above it rises to the new first.
        if (e == 0 && !FPage.IsRoot() && count > 1) {
            // Entry 1 is about to become entry 0, where its key no longer counts, so the key is
            // saved in the separator that bounds this whole node. Levels where the path took entry
            // 0 have no such separator and are skipped. If the path took entry 0 everywhere, this
            // is the left edge of the tree and nothing bounds it.
            for (int32_t level = keyPath.ItemNo - 1; level >= 0; --level) {
                const TVexKeyPathItem& item = keyPath.Item(level);
                if (item.EntryNo < 1) continue;
                TVexBTreePage page = FPage.GetIndexPage(sessionID, item.PageNo);
                if (item.EntryNo >= page.EntryCount()) ThrowDamaged(item.PageNo);
                std::memmove(page.GetPKey(item.EntryNo), FPage.GetPKey(1), size_t(keySize));
                page.MarkDirty();
                break;
            }
        }
    } else {
        // The child's entries went right: the separator of the right neighbour drops to ours.
        for (int32_t level = keyPath.ItemNo; level >= 0; --level) {
            const TVexKeyPathItem& item = keyPath.Item(level);
            if (level == keyPath.ItemNo) {
                if (e + 1 < count) {
                    // With separators 20 and 40 at entries 1 and 2, merging child 1 into child 2
                    // turns 40 into 20. Deleting entry 1 then leaves child 2 with 20 as its lower
                    // bound.
                    std::memmove(FPage.GetPKey(e + 1), FPage.GetPKey(e), size_t(keySize));
                    break;
                }
                continue;
            }
            if (item.EntryNo >= item.EntryCount - 1) continue;
            TVexBTreePage page = FPage.GetIndexPage(sessionID, item.PageNo);
            if (item.EntryNo + 1 >= page.EntryCount()) ThrowDamaged(item.PageNo);
            std::memmove(page.GetPKey(item.EntryNo + 1), FPage.GetPKey(e), size_t(keySize));
            page.MarkDirty();
            break;
        }
    }
    // Comes after the key moves, which still read the entries at their old indexes.
    FPage.DeleteEntry(e);
    FPage.MarkDirty();
    // The work ends here unless this is the root and it is less than half full. A successful merge
    // has also passed the deletion on to the parent.
    if (!FPage.IsUnderflow() || MergeUnderflowPage(sessionID, keyPath) || !FPage.IsRoot()) return;
    while (!FPage.IsLeaf() && FPage.EntryCount() == 1) CollapseRoot(sessionID);
    if (!FPage.IsLeaf() && FPage.EntryCount() == 0) {
        // With the last child gone, the tree becomes an empty leaf on the same root page.
        FPage.InitAsRoot();
        FPage.MarkDirty();
    }
}

void TVexBTreeNodeController::CollapseRoot(int32_t sessionID) {
    TVexBTreePage child = FPage.GetIndexPage(sessionID, FPage.ChildPageNo(0));
    // The child's content moves up rather than the root moving down, which keeps the root's page
    // number. The copied header brings the child's leaf flag, and the lines below correct its root
    // flag and links.
    FPage.CopyFrom(child, 0, child.EntryCount());
    FPage.SetIsRoot(true);
    FPage.SetLeftPageNo(kNoPage);
    FPage.SetRightPageNo(kNoPage);
    FPage.MarkDirty();
    FPage.RemoveIndexPage(sessionID, child.PageNo());
}

// Checks the child pages first and then the separators between them. keyPath holds the pages from
// the root down to here and is restored after each child.
void TVexBTreeNodeController::CheckIntegrity(int32_t sessionID, TVexKeyPath& keyPath) {
    const int32_t count = FPage.EntryCount();
    if (count == 0) ThrowDamaged(FPage.PageNo());
    for (int32_t i = 0; i < count; ++i) {
        // A page that is already on its own path is its own ancestor. Without this test the
        // recursion would follow the loop.
        if (keyPath.PageExists(FPage.PageNo()))
            throw EVexException(err::IndexCircularLinks, FPage.PageNo(), i);
        keyPath.AddItem(FPage.PageNo(), i, count);
        TVexBTreePage child = FPage.GetIndexPage(sessionID, FPage.ChildPageNo(i));
        // Children next to each other in this node must also be linked to each other. The outer
        // links of the first and last child lead to other parents and are not compared here.
        if (i > 0 && FPage.ChildPageNo(i - 1) != child.LeftPageNo())
            throw EVexException(err::IndexLeftLink, FPage.PageNo(), i);
        if (i < count - 1 && FPage.ChildPageNo(i + 1) != child.RightPageNo())
            throw EVexException(err::IndexRightLink, FPage.PageNo(), i);
        child.CheckIntegrity(sessionID, keyPath);
        keyPath.DeleteLastItem();
    }
    TVexBTreeKeyRef& keyRef = *FPage.KeyRef();
    const bool wholeKeys = keyRef.ShortKeySize() == keyRef.FullKeySize();
    const TVexKeyBuffer lastKey(keyRef.AllocShortKeyBuffer()),
        firstKey(keyRef.AllocShortKeyBuffer());
    uint8_t lastRef[16] = {}, firstRef[16] = {};
    const int32_t refSize = std::min<int32_t>(keyRef.ReferenceSize(), sizeof lastRef);
    auto compare = [&](const uint8_t* a, const uint8_t* b) {
        return keyRef.CompareShortKeys(a, b, false, NoSessionID, nullptr, nullptr);
    };
    // Each pass takes separators i and i + 1 and the children on the outside of the pair: child i
    // - 1 must end no later than separator i, and child i + 1 must start no earlier than separator
    // i + 1.
    for (int32_t i = 1; i <= count - 2; ++i) {
        if (compare(FPage.GetPKey(i), FPage.GetPKey(i + 1)) > 0)
            throw EVexException(err::IndexNodeKeyOrder, FPage.PageNo(), i);
        {
            TVexBTreePage child = FPage.GetIndexPage(sessionID, FPage.ChildPageNo(i - 1));
            child.GetLastEntry(sessionID, lastKey.get(), lastRef);
        }
        if (compare(lastKey.get(), FPage.GetPKey(i)) > 0)
            throw EVexException(err::IndexNodeChildAfterKey, FPage.PageNo(), i);
        {
            TVexBTreePage child = FPage.GetIndexPage(sessionID, FPage.ChildPageNo(i + 1));
            child.GetFirstEntry(sessionID, firstKey.get(), firstRef);
        }
        if (compare(firstKey.get(), FPage.GetPKey(i + 1)) < 0)
            throw EVexException(err::IndexNodeChildBeforeKey, FPage.PageNo(), i);
        // Equal keys may run across children, but their references must then go on ascending. With
        // cut keys a tie says nothing about that order.
        if (wholeKeys && compare(lastKey.get(), firstKey.get()) == 0 &&
            TVexBTreeKeyRef::CompareReferences(lastRef, firstRef, refSize) >= 0)
            throw EVexException(err::IndexNodeReferenceOrder, FPage.PageNo(), i);
    }
}

}  // namespace

// --- key size bounds ---

bool IndexKeyFitsPage(int32_t keySize, int32_t referenceSize, int32_t pageDataSize) {
    // The upper limit comes from the page header, which stores the key size in 16 bits.
    if (keySize < 0 || keySize > UINT16_MAX) return false;
    // Three node entries, so that a split leaves two on each side: with room for two only, a
    // split keeps one, and keys added in order make one level per few keys.
    const int64_t node = IndexPageHeaderSize + 3 * (int64_t{keySize} + NodeReferenceSize);
    // One entry is enough for a leaf: a second may overflow it, and the split then leaves one on
    // each side. The sums are 64-bit so that large sizes cannot wrap round.
    const int64_t leaf = IndexPageHeaderSize + int64_t{keySize} + referenceSize;
    return node <= pageDataSize && leaf <= pageDataSize;
}

void CheckIndexKeySize(int32_t keySize, int32_t referenceSize, int32_t pageDataSize) {
    if (!IndexKeyFitsPage(keySize, referenceSize, pageDataSize))
        throw EVexException(err::IndexKeyTooLarge, keySize, pageDataSize);
}

// --- TVexBTreePage ---

TVexBTreePage::~TVexBTreePage() {
    // An exception leaving a destructor ends the program, so an error while giving the page back
    // is swallowed here. Code that needs to see it must call PutIndexPage itself.
    try {
        PutIndexPage();
    } catch (...) {
    }
}

TVexBTreePage::TVexBTreePage(TVexBTreePage&& other) noexcept
    : TVexPageController(other.LPage), LPageManager(other.LPageManager), LKeyRef(other.LKeyRef) {
    // The page now belongs to the new object. Without this, both destructors would give it back.
    other.LPage = nullptr;
}

TVexBTreePage TVexBTreePage::AddIndexPage(int32_t sessionID) const {
    TVexBTreePage page(LPageManager, LKeyRef,
                       LPageManager->AddPage(TVexSessionID(sessionID), TableIndexPageType));
    // The new page has an empty header, with no key size yet. The callers here fill it with
    // CopyFrom and mark it dirty themselves.
    page.Init();
    return page;
}

// The returned object holds the page until it is destroyed. If validation throws, its destructor
// still gives the page back.
TVexBTreePage TVexBTreePage::GetIndexPage(int32_t sessionID, int32_t pageNo) const {
    if (pageNo < 0) ThrowDamaged(pageNo);
    TVexBTreePage page(LPageManager, LKeyRef,
                       LPageManager->GetPage(TVexSessionID(sessionID), TVexPageNo(pageNo),
                                             TableIndexPageType, true));
    page.Validate();
    return page;
}

void TVexBTreePage::Validate() const {
    const uint8_t* d = Data();
    // Rules out entries of size zero before MaxEntryCount is asked how many of them fit.
    if (KeyPrefixSize() + ReferenceSize() == 0) ThrowDamaged(PageNo());
    // The stored key size has to match the index because InsertEntry copies that many bytes from
    // the caller's key. The entry count is bounded for the same reason: searches read entries up
    // to it.
    const bool sound = d[0] <= 1 && d[1] <= 1 && !HasSuffixes() && PagePrefixSize() == 0 &&
                       KeyPrefixSize() == LKeyRef->ShortKeySize() &&
                       EntryCount() <= MaxEntryCount();
    if (!sound) ThrowDamaged(PageNo());
}

void TVexBTreePage::PutIndexPage() {
    if (LPage == nullptr) return;
    TVexPage* page = LPage;
    // Cleared before the call, so that a throwing PutPage or a later destructor cannot give the
    // page back twice.
    LPage = nullptr;
    LPageManager->PutPage(page);
}

void TVexBTreePage::RemoveIndexPage(int32_t sessionID, int32_t pageNo) const {
    LPageManager->RemovePage(TVexSessionID(sessionID), TVexPageNo(pageNo));
}

// The links are little-endian 32-bit values at unaligned offsets, left at bytes 2 to 5 and right
// at 6 to 9, hence the byte-wise access.
int32_t TVexBTreePage::LeftPageNo() const {
    return GetLEInt32(Data() + 2);
}
void TVexBTreePage::SetLeftPageNo(int32_t v) {
    PutLEInt32(Data() + 2, v);
}
int32_t TVexBTreePage::RightPageNo() const {
    return GetLEInt32(Data() + 6);
}
void TVexBTreePage::SetRightPageNo(int32_t v) {
    PutLEInt32(Data() + 6, v);
}
uint16_t TVexBTreePage::KeyPrefixSize() const {
    return GetLE16(Data() + 12);
}
void TVexBTreePage::SetKeyPrefixSize(uint16_t v) {
    PutLE16(Data() + 12, v);
}
int32_t TVexBTreePage::EntryCount() const {
    return GetLE16(Data() + 14);
}
void TVexBTreePage::SetEntryCount(int32_t v) {
    // The count has 16 bits in the header, so a larger value would be cut without notice.
    PutLE16(Data() + 14, static_cast<uint16_t>(v));
}
uint16_t TVexBTreePage::PagePrefixSize() const {
    return GetLE16(Data() + 16);
}

// Meaningful on nodes only. A leaf's reference is not a page number.
int32_t TVexBTreePage::ChildPageNo(int32_t n) const {
    return GetLEInt32(GetPReference(n));
}

// Clears the header but not the entries, which a count of zero makes unreachable. Zero is a valid
// page number, so the links are set to kNoPage explicitly.
void TVexBTreePage::Init() {
    std::memset(Data(), 0, IndexPageHeaderSize);
    SetLeftPageNo(kNoPage);
    SetRightPageNo(kNoPage);
}

void TVexBTreePage::InitAsRoot() {
    // A new tree is a single empty leaf that is also the root. It becomes a node when it first
    // splits.
    Init();
    SetIsRoot(true);
    SetIsLeaf(true);
    Data()[10] = 1;  // HasKeys
    SetKeyPrefixSize(static_cast<uint16_t>(LKeyRef->ShortKeySize()));
}

void TVexBTreePage::UpdateKey(int32_t n, const uint8_t* key) {
    std::memmove(GetPKey(n), key, KeyPrefixSize());
}

void TVexBTreePage::UpdateReference(int32_t n, const uint8_t* reference) {
    std::memmove(GetPReference(n), reference, static_cast<size_t>(ReferenceSize()));
}

// Replaces the whole page, flags and sibling links included, so callers must then set whatever
// differs. The source must be another page, since memcpy does not allow overlap.
void TVexBTreePage::CopyFrom(const TVexBTreePage& source, int32_t startNo, int32_t count) {
    // The header goes first because the entry positions and sizes used next depend on the leaf
    // flag and key size it carries.
    std::memcpy(Data(), source.Data(), static_cast<size_t>(source.EntriesOffset()));
    std::memcpy(GetPKey(0), source.GetPKey(startNo),
                static_cast<size_t>(count) * static_cast<size_t>(EntrySize()));
    SetEntryCount(count);
}

// Does not check for room: the caller must have asked CanMergeWith. The count changes last, as the
// target position is derived from the old one.
void TVexBTreePage::AppendFrom(const TVexBTreePage& source, int32_t startNo, int32_t count) {
    std::memcpy(GetPKey(EntryCount()), source.GetPKey(startNo),
                static_cast<size_t>(count) * static_cast<size_t>(EntrySize()));
    SetEntryCount(EntryCount() + count);
}

void TVexBTreePage::InsertFrom(const TVexBTreePage& source, int32_t startNo, int32_t count) {
    const auto size = static_cast<size_t>(EntrySize());
    // Opens a gap of count entries at the front. The old and new places overlap, hence memmove.
    std::memmove(GetPKey(count), GetPKey(0), static_cast<size_t>(EntryCount()) * size);
    std::memcpy(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count) * size);
    SetEntryCount(EntryCount() + count);
}

bool TVexBTreePage::HasRoomForEntry() const {
    return (EntryCount() + 1) * EntrySize() + EntriesOffset() <= PageDataSize();
}

bool TVexBTreePage::IsOverflow() const {
    return EntryCount() * EntrySize() + EntriesOffset() > PageDataSize();
}

bool TVexBTreePage::IsUnderflow() const {
    // Less than half full by bytes. With 1000 data bytes, entries from offset 20 and 50 bytes
    // each, half is 490, so 9 entries (450) underflow and 10 (500) do not.
    return (PageDataSize() - EntriesOffset()) / 2 > EntryCount() * EntrySize();
}

bool TVexBTreePage::CanMergeWith(const TVexBTreePage& sibling) const {
    // In the same example 19 entries together need 970 bytes and may merge, while 20 need 1020 and
    // may not. An exact fit is refused as well.
    return (EntryCount() + sibling.EntryCount()) * EntrySize() + EntriesOffset() <
           sibling.PageDataSize();
}

void TVexBTreePage::EnlargeByEntry() {
    EnlargePageBuffer(PageSize() + EntrySize());
}

// Expects n in 0..EntryCount(). Neither key nor reference may point into this page, because
// enlarging and shifting come before they are read.
void TVexBTreePage::InsertEntry(const uint8_t* key, const uint8_t* reference, int32_t n) {
    if (!HasRoomForEntry()) {
        // One entry beyond the page is allowed only until the split it causes.
        if (IsOverflow()) ThrowDamaged(PageNo());
        EnlargeByEntry();
    }
    const auto size = static_cast<size_t>(EntrySize());
    std::memmove(GetPKey(n + 1), GetPKey(n), static_cast<size_t>(EntryCount() - n) * size);
    // Taken only now, as enlarging the buffer may have moved the entries.
    uint8_t* entry = GetPKey(n);
    std::memset(entry, 0, KeyPrefixSize());
    if (key != nullptr) std::memcpy(entry, key, KeyPrefixSize());
    std::memcpy(entry + KeyPrefixSize(), reference, static_cast<size_t>(ReferenceSize()));
    SetEntryCount(EntryCount() + 1);
}

void TVexBTreePage::DeleteEntry(int32_t n) {
    if (EntryCount() < 1) throw EVexException(err::IndexPageEmpty);
    const auto size = static_cast<size_t>(EntrySize());
    // For the last entry the length is zero and only the count changes.
    std::memmove(GetPKey(n), GetPKey(n + 1), static_cast<size_t>(EntryCount() - n - 1) * size);
    SetEntryCount(EntryCount() - 1);
}

int32_t TVexBTreePage::CompareEntryKey(bool mayUseFullKeys, int32_t sessionID, const uint8_t* key,
                                       int32_t n) {
    // The result is negative when key comes before the entry. A node passes no reference, because
    // its own is a child page number and cannot lead to a full key.
    return LKeyRef->CompareShortKeys(key, GetPKey(n), mayUseFullKeys, sessionID, nullptr,
                                     IsLeaf() ? GetPReference(n) : nullptr);
}

// Binary search from startNo. It returns a match with kppOnKey, or with kppBeforeKey the index of
// the first greater entry, which is count when there is none. Mode 0 moves to the first of several
// equal keys, mode 1 to the last, and mode 2 stays where the search hit.
int32_t TVexBTreePage::FindEntryPosition(bool mayUseFullKeys, int32_t sessionID, const uint8_t* key,
                                         const uint8_t* reference, int32_t startNo,
                                         TVexKeyPathPosition* positionType, int32_t mode) {
    const int32_t count = EntryCount();
    if (count == 0) {
        if (positionType != nullptr) *positionType = kppEOF;
        return 0;
    }
    int32_t lo = startNo, hi = count - 1, mid;
    for (;;) {
        mid = (lo + hi) / 2;
        int32_t c = CompareEntryKey(mayUseFullKeys, sessionID, key, mid);
        // With a reference, a tie on the key is not yet a match: the search goes on by reference,
        // in the order in which equal keys are stored.
        if (c == 0 && reference != nullptr) {
            if (IsLeaf()) {
                c = TVexBTreeKeyRef::CompareReferences(reference, GetPReference(mid),
                                                       ReferenceSize());
            } else {
                // Equal keys may run over several children: the child's first entry decides.
                const int32_t refSize = LKeyRef->ReferenceSize();
                TVexLocalBuffer<512> firstKey(LKeyRef->ShortKeySize());
                uint8_t firstRef[16] = {};
                // The references are copied into the 16-byte buffer above, so a longer one must be
                // refused before the child is read.
                if (refSize > static_cast<int32_t>(sizeof firstRef)) ThrowDamaged(PageNo());
                {
                    TVexBTreePage child = GetIndexPage(sessionID, ChildPageNo(mid));
                    child.GetFirstEntry(sessionID, firstKey.Bytes(), firstRef);
                }
                // A tie between cut keys is settled by the full keys, using both references. Only
                // if these are equal too do the references themselves decide.
                c = LKeyRef->CompareShortKeys(key, firstKey.Bytes(), true, sessionID, reference,
                                              firstRef);
                if (c == 0) c = TVexBTreeKeyRef::CompareReferences(reference, firstRef, refSize);
            }
        }
        if (c < 0)
            hi = mid - 1;
        else if (c > 0)
            lo = mid + 1;
        else
            break;
        // The interval is empty, so everything before lo is lower and everything from lo on is
        // greater.
        if (lo > hi) {
            if (positionType != nullptr) *positionType = kppBeforeKey;
            return lo;
        }
    }
    if (positionType != nullptr) *positionType = kppOnKey;
    // The walks compare keys alone and ignore the reference. The callers here that ask for mode 0
    // or 1 pass no reference.
    if (mode == 0) {
        while (mid - 1 >= startNo && CompareEntryKey(mayUseFullKeys, sessionID, key, mid - 1) == 0)
            --mid;
    } else if (mode == 1) {
        while (mid + 1 <= count - 1 &&
               CompareEntryKey(mayUseFullKeys, sessionID, key, mid + 1) == 0)
            ++mid;
    }
    return mid;
}

// The key must be strictly greater. An equal key goes through the normal search, where the
// reference decides its place.
bool TVexBTreePage::KeyFollowsEntry(int32_t sessionID, const uint8_t* key, int32_t n) {
    // A cut key may order otherwise than the whole one: only whole keys take the shortcut.
    return LKeyRef->ShortKeySize() == LKeyRef->FullKeySize() &&
           CompareEntryKey(false, sessionID, key, n) > 0;
}

void TVexBTreePage::InsertLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                    TVexKeyPath& keyPath, TVexKeyOrder order) {
    // A key that the pages cannot hold would be written past the page buffer.
    if (IsRoot() && !IndexKeyFitsPage(KeyPrefixSize(), LKeyRef->ReferenceSize(), PageDataSize()))
        throw EVexException(err::IndexEntryTooLarge, int32_t{KeyPrefixSize()}, PageDataSize());
    if (IsLeaf()) {
        TVexBTreeLeafController(*this).InsertLeafEntry(sessionID, key, reference, keyPath,
                                                       order);
        return;
    }
    // The recursion keeps each page on the way down held until the leaf is done. keyPath must be
    // empty when the call starts at the root, as Split expects the root at level 0.
    TVexBTreePage child =
        TVexBTreeNodeController(*this).Descend(sessionID, key, reference, keyPath, order.MayBeLast);
    child.InsertLeafEntry(sessionID, key, reference, keyPath, order);
}

TVexUniqueInsert TVexBTreePage::InsertUniqueLeafEntry(int32_t sessionID, const uint8_t* key,
                                                      const uint8_t* reference,
                                                      TVexKeyPath& keyPath, TVexKeyOrder order) {
    if (IsRoot() && !IndexKeyFitsPage(KeyPrefixSize(), LKeyRef->ReferenceSize(), PageDataSize()))
        throw EVexException(err::IndexEntryTooLarge, int32_t{KeyPrefixSize()}, PageDataSize());
    if (IsLeaf())
        return TVexBTreeLeafController(*this).InsertUniqueLeafEntry(sessionID, key, reference,
                                                                    keyPath, order);
    TVexBTreePage child =
        TVexBTreeNodeController(*this).Descend(sessionID, key, reference, keyPath, order.MayBeLast);
    return child.InsertUniqueLeafEntry(sessionID, key, reference, keyPath, order);
}

void TVexBTreePage::AppendLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                    TVexKeyPath& keyPath, TVexKeyOrder order) {
    // The root's test of the descent; it depends on the index alone, not on the page.
    if (!IndexKeyFitsPage(KeyPrefixSize(), LKeyRef->ReferenceSize(), PageDataSize()))
        throw EVexException(err::IndexEntryTooLarge, int32_t{KeyPrefixSize()}, PageDataSize());
    if (!IsLeaf()) ThrowDamaged(PageNo());
    // Places the entry last without comparing it with anything, so the caller vouches for the
    // order. keyPath must hold the nodes above this leaf and not the leaf itself.
    TVexBTreeLeafController(*this).AppendLeafEntry(sessionID, key, reference, keyPath, order);
}

bool TVexBTreePage::DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                    TVexKeyPath& keyPath) {
    if (IsLeaf())
        return TVexBTreeLeafController(*this).DeleteLeafEntry(sessionID, key, reference, keyPath);
    // Follows key and reference to one leaf and looks nowhere else, so a miss there is the final
    // answer.
    TVexBTreePage child =
        TVexBTreeNodeController(*this).Descend(sessionID, key, reference, keyPath);
    return child.DeleteLeafEntry(sessionID, key, reference, keyPath);
}

bool TVexBTreePage::DeleteLeafEntryAt(int32_t sessionID, int32_t n, const uint8_t* key,
                                      const uint8_t* reference, TVexKeyPath& keyPath) {
    return IsLeaf() &&
           TVexBTreeLeafController(*this).DeleteLeafEntryAt(sessionID, n, key, reference, keyPath);
}

bool TVexBTreePage::FindEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                              TVexKeyPath& position) {
    if (IsLeaf())
        return TVexBTreeLeafController(*this).FindEntry(sessionID, key, reference, position);
    return TVexBTreeNodeController(*this).FindEntry(sessionID, key, reference, position);
}

bool TVexBTreePage::GetFirstPosition(int32_t sessionID, TVexKeyPath& position) {
    const int32_t count = EntryCount();
    if (count == 0) {
        // Only a leaf may be empty, as the root of an empty tree is. A node without children means
        // damage.
        if (!IsLeaf()) ThrowDamaged(PageNo());
        return false;
    }
    position.AddItem(PageNo(), 0, count);
    if (IsLeaf()) return true;
    // Adds one item per level on the way down, so the finished position can be stepped without
    // another search from the root.
    return GetIndexPage(sessionID, ChildPageNo(0)).GetFirstPosition(sessionID, position);
}

bool TVexBTreePage::GetLastPosition(int32_t sessionID, TVexKeyPath& position) {
    std::optional<TVexBTreePage> leaf;
    return GetLastLeaf(sessionID, position, leaf);
}

bool TVexBTreePage::GetLastLeaf(int32_t sessionID, TVexKeyPath& position,
                                std::optional<TVexBTreePage>& leaf) {
    const int32_t count = EntryCount();
    if (count == 0) {
        if (!IsLeaf()) ThrowDamaged(PageNo());
        return false;
    }
    position.AddItem(PageNo(), count - 1, count);
    if (IsLeaf()) return true;
    TVexBTreePage child = GetIndexPage(sessionID, ChildPageNo(count - 1));
    const bool found = child.GetLastLeaf(sessionID, position, leaf);
    // The leaf's parent hands its child over, and the levels above see the value set and leave it
    // alone. If the tree is a single leaf, the value stays empty, as the caller already holds that
    // page.
    if (found && !leaf) leaf.emplace(std::move(child));
    return found;
}

void TVexBTreePage::FreeAllPages(int32_t sessionID, bool keepRootPage, int32_t depth) {
    if (PageNo() == kNoPage) return;
    CheckDepth(depth, PageNo());
    // Children go first, because their numbers are read from this page and are lost once it is
    // removed.
    if (!IsLeaf())
        for (int32_t i = 0; i < EntryCount(); ++i)
            GetIndexPage(sessionID, ChildPageNo(i))
                .FreeAllPages(sessionID, keepRootPage, depth + 1);
    // A kept root is not cleared: as a node it still names the removed children until the caller
    // initialises it again.
    if (!(IsRoot() && keepRootPage)) RemoveIndexPage(sessionID, PageNo());
}

void TVexBTreePage::CheckIntegrity(int32_t sessionID, TVexKeyPath& keyPath) {
    if (IsLeaf())
        TVexBTreeLeafController(*this).CheckIntegrity();
    else
        TVexBTreeNodeController(*this).CheckIntegrity(sessionID, keyPath);
}

bool TVexBTreePage::FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                                    TVexSearchCondition condition, TVexKeyPath& position) {
    if (EntryCount() == 0) return false;
    if (IsLeaf())
        return TVexBTreeLeafController(*this).FindByCondition(sessionID, first, key, condition,
                                                              position);
    return TVexBTreeNodeController(*this).FindByCondition(sessionID, first, key, condition,
                                                          position);
}

void TVexBTreePage::GetFirstKey(int32_t sessionID, uint8_t* key, int32_t depth) {
    GetFirstEntry(sessionID, key, nullptr, depth);
}

void TVexBTreePage::GetLastKey(int32_t sessionID, uint8_t* key, int32_t depth) {
    GetLastEntry(sessionID, key, nullptr, depth);
}

// Goes down to the leaf instead of using a node's own entry 0, whose key need not be the real
// first key. The key buffer must have room for a short key, and reference may be null when it is
// not wanted.
void TVexBTreePage::GetFirstEntry(int32_t sessionID, uint8_t* key, uint8_t* reference,
                                  int32_t depth) {
    CheckDepth(depth, PageNo());
    if (EntryCount() == 0) ThrowDamaged(PageNo());
    if (!IsLeaf()) {
        GetIndexPage(sessionID, ChildPageNo(0)).GetFirstEntry(sessionID, key, reference, depth + 1);
        return;
    }
    // The target may lie inside a page, as when a merge refreshes a node's entry 0, so memmove is
    // used.
    std::memmove(key, GetPKey(0), KeyPrefixSize());
    if (reference != nullptr) std::memcpy(reference, GetPReference(0), LKeyRef->ReferenceSize());
}

void TVexBTreePage::GetLastEntry(int32_t sessionID, uint8_t* key, uint8_t* reference,
                                 int32_t depth) {
    CheckDepth(depth, PageNo());
    const int32_t last = EntryCount() - 1;
    if (last < 0) ThrowDamaged(PageNo());
    if (!IsLeaf()) {
        // The last child holds the greatest entries, so the walk keeps to the right edge of the
        // subtree.
        GetIndexPage(sessionID, ChildPageNo(last))
            .GetLastEntry(sessionID, key, reference, depth + 1);
        return;
    }
    std::memmove(key, GetPKey(last), KeyPrefixSize());
    if (reference != nullptr) std::memcpy(reference, GetPReference(last), LKeyRef->ReferenceSize());
}

void TVexBTreePage::InsertNodeEntry(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                                    TVexKeyPath& keyPath) {
    if (IsLeaf()) throw EVexException(err::IndexInsertNodeEntryOnLeaf);
    TVexBTreeNodeController(*this).InsertNodeEntry(sessionID, key, reference, keyPath);
}

void TVexBTreePage::DeleteNodeEntry(int32_t sessionID, TVexKeyPath& keyPath, bool mergeWithLeft) {
    if (IsLeaf()) throw EVexException(err::IndexDeleteNodeEntryOnLeaf);
    TVexBTreeNodeController(*this).DeleteNodeEntry(sessionID, keyPath, mergeWithLeft);
}

// Moves on by one entry using the path and the sibling links, without a key search. The entry
// counts are those stored in the path, so a position taken before a change to the tree must not be
// stepped afterwards. The caller chooses the two errors.
bool StepPositionForward(TVexPageManager* pageManager, TVexBTreeKeyRef* keyRef, int32_t sessionID,
                         TVexKeyPath& position, const TVexError& noPosition,
                         const TVexError& noSibling) {
    if (position.Count == 0) throw EVexException(noPosition);
    const TVexBTreePage tree(pageManager, keyRef);
    int32_t level = position.Count - 1;
    // Climbs past the levels that stand on their last entry. If that is all of them, the position
    // is the tree's last entry, and false leaves it unchanged.
    while (level >= 0 && position.Item(level).EntryNo >= position.Item(level).EntryCount - 1)
        --level;
    if (level < 0) return false;
    ++position.Item(level).EntryNo;
    // Below the level that advanced, each page gives way to its right sibling at entry 0. From
    // root 0 of 3 and leaf 9 of 10, the step goes to root 1 and entry 0 of the next leaf.
    for (int32_t j = level + 1; j < position.Count; ++j) {
        const int32_t right = tree.GetIndexPage(sessionID, position.Item(j).PageNo).RightPageNo();
        // The level above still had a next child, so a missing sibling contradicts it. The
        // position is already partly changed when this is thrown.
        if (right == -1) throw EVexException(noSibling);
        position.Item(j) = {right, 0, tree.GetIndexPage(sessionID, right).EntryCount()};
    }
    return true;
}

bool StepPositionBackward(TVexPageManager* pageManager, TVexBTreeKeyRef* keyRef, int32_t sessionID,
                          TVexKeyPath& position, const TVexError& noPosition,
                          const TVexError& noSibling) {
    if (position.Count == 0) throw EVexException(noPosition);
    const TVexBTreePage tree(pageManager, keyRef);
    int32_t level = position.Count - 1;
    while (level >= 0 && position.Item(level).EntryNo <= 0) --level;
    if (level < 0) return false;
    --position.Item(level).EntryNo;
    // The mirror image of the forward step: each lower level moves to its left sibling and stands
    // on its last entry, so the sibling's count has to be read first.
    for (int32_t j = level + 1; j < position.Count; ++j) {
        const int32_t left = tree.GetIndexPage(sessionID, position.Item(j).PageNo).LeftPageNo();
        if (left == -1) throw EVexException(noSibling);
        const int32_t count = tree.GetIndexPage(sessionID, left).EntryCount();
        position.Item(j) = {left, count - 1, count};
    }
    return true;
}

}  // namespace vex
