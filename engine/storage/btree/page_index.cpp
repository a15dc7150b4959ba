// Record-page and BLOB-page indexes: choosing a page with room, keeping the amounts, and record
// numbers in physical order.
#include "engine/storage/btree/page_index.h"

#include "engine/foundation/core/byte_order.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"

namespace vex {

// Keeps a B-tree whose keys are page numbers and whose 16-bit references are amounts: records on a
// record page, or bytes used on a BLOB page. An insert asks FindPageWithRoom for a page and then
// reports the new amount through AddAmount, and a delete goes through SubtractAmount, which drops
// the entry when the amount reaches zero. HasRoom supplies the rule that differs between the two
// kinds of index. Record numbers come from summing amounts in page order. FRootPageNo is -1 while
// there is no tree, and the searches and updates raise in that state.
TVexBTreePage TVexBTreePageIndex::GetPage(int32_t sessionID, int32_t pageNo) {
    // Every operation of the tree comes through here.
    LPageManager->AssertDatabaseLocked();
    return TVexBTreePage(LPageManager, &FKeyRef).GetIndexPage(sessionID, pageNo);
}

void TVexBTreePageIndex::CreateIndex(int32_t sessionID) {
    CheckIndexKeySize(FKeyRef.ShortKeySize(), FKeyRef.ReferenceSize(),
                      LPageManager->PageDataSize());
    TVexBTreePage root = TVexBTreePage(LPageManager, &FKeyRef).AddIndexPage(sessionID);
    root.InitAsRoot();
    root.MarkDirty();
    FRootPageNo = root.PageNo();
}

void TVexBTreePageIndex::DropIndex(int32_t sessionID) {
    GetPage(sessionID, FRootPageNo).FreeAllPages(sessionID, false);
    // Marks the tree as absent, so that later searches raise instead of reading a freed page.
    FRootPageNo = -1;
}

void TVexBTreePageIndex::EmptyIndex(int32_t sessionID) {
    TVexBTreePage root = GetPage(sessionID, FRootPageNo);
    root.FreeAllPages(sessionID, true);
    // The same root page is set up again, so FRootPageNo stays valid.
    root.InitAsRoot();
    root.MarkDirty();
}

void TVexBTreePageIndex::CheckWalk(int64_t steps, int32_t pageNo) {
    // An entry takes at least its key and a 2-byte amount, so this is an upper bound of entries
    // per page. With 4000 data bytes it is 4000 / 6 + 1 = 667, and with 9 pages a walk may take 10
    // * 667 = 6670 steps before it counts as circular.
    const int64_t perPage = LPageManager->PageDataSize() / (FKeyRef.ShortKeySize() + 2) + 1;
    if (steps > (int64_t{LPageManager->PageCount()} + 1) * perPage)
        throw EVexException(err::IndexCircularLinks, pageNo, 0);
}

bool TVexBTreePageIndex::GetFirstPosition(int32_t sessionID, TVexKeyPath& position) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexFirstNoTree);
    position.Clear();
    return GetPage(sessionID, FRootPageNo).GetFirstPosition(sessionID, position);
}

bool TVexBTreePageIndex::GetLastPosition(int32_t sessionID, TVexKeyPath& position) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexLastNoTree);
    position.Clear();
    return GetPage(sessionID, FRootPageNo).GetLastPosition(sessionID, position);
}

bool TVexBTreePageIndex::GetNextPosition(int32_t sessionID, TVexKeyPath& position) {
    return StepPositionForward(LPageManager, &FKeyRef, sessionID, position,
                               err::PageIndexNextNoPosition, err::PageIndexNextNoPage);
}

bool TVexBTreePageIndex::GetPriorPosition(int32_t sessionID, TVexKeyPath& position) {
    return StepPositionBackward(LPageManager, &FKeyRef, sessionID, position,
                                err::PageIndexPriorNoPosition, err::PageIndexPriorNoPage);
}

bool TVexBTreePageIndex::FindPage(int32_t sessionID, int32_t pageNo, TVexKeyPath& position) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexFindNoTree);
    uint8_t key[4];
    // The key is written little-endian because the key definition's comparison reads it that way.
    PutLEInt32(key, pageNo);
    position.Clear();
    return GetPage(sessionID, FRootPageNo).FindByCondition(sessionID, true, key, scEqual, position);
}

bool TVexBTreePageIndex::FindNearestPage(int32_t sessionID, int32_t pageNo,
                                         TVexSearchCondition condition, TVexKeyPath& position) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexFindNoTree);
    uint8_t key[4];
    PutLEInt32(key, pageNo);
    position.Clear();
    // The flag follows the direction: with pages 3, 7 and 12 and pageNo 8, the nearest greater
    // page is the first match, 12, while the nearest lower one is the last match, 7.
    return GetPage(sessionID, FRootPageNo)
        .FindByCondition(sessionID, condition == scGreater, key, condition, position);
}

uint16_t TVexBTreePageIndex::GetAmount(int32_t sessionID, const TVexKeyPath& position) {
    if (position.Count == 0) throw EVexException(err::PageIndexGetAmountNoPosition);
    const TVexBTreePage leaf = GetPage(sessionID, position.Last().PageNo);
    return GetLE16(leaf.GetPReference(position.Last().EntryNo));
}

void TVexBTreePageIndex::SetAmount(int32_t sessionID, const TVexKeyPath& position,
                                   uint16_t amount) {
    if (position.Count == 0) throw EVexException(err::PageIndexSetAmountNoPosition);
    TVexBTreePage leaf = GetPage(sessionID, position.Last().PageNo);
    // Overwrites the reference in place. The key does not change, so the order of the entries
    // holds and the position remains usable.
    PutLE16(leaf.GetPReference(position.Last().EntryNo), amount);
    leaf.MarkDirty();
}

int32_t TVexBTreePageIndex::GetPageNoAtPosition(int32_t sessionID, const TVexKeyPath& position) {
    if (position.Count == 0) throw EVexException(err::PageIndexKeyNoPosition);
    const TVexBTreePage leaf = GetPage(sessionID, position.Last().PageNo);
    return GetLEInt32(leaf.GetPKey(position.Last().EntryNo));
}

bool TVexBTreePageIndex::FindPageWithRoom(int32_t sessionID, int32_t addAmount, int32_t& pageNo,
                                          TVexKeyPath& position) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexLastNoTree);
    position.Clear();
    TVexBTreePage root = GetPage(sessionID, FRootPageNo);
    std::optional<TVexBTreePage> last;
    // Position now leads to the last leaf. When last stays empty, the root is itself that leaf and
    // is used below.
    if (!root.GetLastLeaf(sessionID, position, last)) return false;
    // The highest pages first (the last leaf backwards), then the lowest (the first leaf).
    for (const bool backwards : {true, false}) {
        // Declared outside the branch because leaf and the raw pointer first refer to it for the
        // whole pass.
        std::optional<TVexBTreePage> firstLeaf;
        if (!backwards) {
            // Position must be led to the first leaf as well, since its last item is what the
            // caller gets back. Without this the entry number found would be paired with the last
            // leaf's page.
            if (!GetFirstPosition(sessionID, position)) return false;
            firstLeaf.emplace(GetPage(sessionID, position.Last().PageNo));
        }
        const TVexBTreePage& leaf = backwards ? (last ? *last : root) : *firstLeaf;
        const int32_t count = leaf.EntryCount();
        int32_t i = backwards ? count - 1 : 0;
        // A leaf's entries lie at a fixed stride (its check at the read saw to that); once every
        // page is full each new page walks a whole leaf, so the offsets are taken once.
        const uint8_t* const first = leaf.GetPKey(0);
        const int32_t stride = leaf.EntrySize();
        // The amount follows directly after the key bytes of an entry.
        const int32_t keySize = leaf.KeyPrefixSize();
        // At most count - 1 entries of a leaf (its single entry when it has one).
        for (int32_t tries = 1;; i += backwards ? -1 : 1) {
            const uint8_t* const entry = first + static_cast<ptrdiff_t>(i) * stride;
            if (HasRoom(GetLE16(entry + keySize), addAmount)) {
                pageNo = GetLEInt32(entry);
                // Completes the path, so that the caller can hand it to AddAmount and save a
                // search.
                position.Last().EntryNo = i;
                return true;
            }
            // With 5 entries the backward pass looks at 4, 3, 2 and 1, and the forward pass at 0
            // to 3 of its leaf, so a tree of one leaf is still covered in full. With one entry the
            // loop ends after that entry.
            if (++tries >= count) break;
        }
    }
    // Leaves between the first and the last are not looked at, so false does not prove that every
    // page is full.
    return false;
}

void TVexBTreePageIndex::AddAmount(int32_t sessionID, int32_t addAmount, int32_t pageNo,
                                   const TVexKeyPath* found) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexAddNoTree);
    // The entry FindPageWithRoom stopped at is the page's own while the tree has not changed
    // since: no second descent to it.
    if (found != nullptr && found->Count > 0) {
        TVexBTreePage leaf = GetPage(sessionID, found->Last().PageNo);
        const int32_t entry = found->Last().EntryNo;
        // The remembered position is only a hint. The range is tested before the key is read, and
        // a mismatch in any of the three tests falls through to the search below.
        if (leaf.IsLeaf() && entry >= 0 && entry < leaf.EntryCount() &&
            GetLEInt32(leaf.GetPKey(entry)) == pageNo) {
            const uint16_t amount = GetLE16(leaf.GetPReference(entry));
            // Room is tested again before anything is written, so a full page raises with its
            // amount unchanged.
            if (!HasRoom(amount, addAmount)) throw EVexException(err::PageIndexPageFull);
            PutLE16(leaf.GetPReference(entry), static_cast<uint16_t>(amount + addAmount));
            leaf.MarkDirty();
            return;
        }
    }
    TVexKeyPath position;
    if (FindPage(sessionID, pageNo, position)) {
        const uint16_t amount = GetAmount(sessionID, position);
        if (!HasRoom(amount, addAmount)) throw EVexException(err::PageIndexPageFull);
        SetAmount(sessionID, position, static_cast<uint16_t>(amount + addAmount));
        return;
    }
    // The page is not in the index yet: it enters with addAmount as its whole amount.
    uint8_t key[4], reference[2];
    PutLEInt32(key, pageNo);
    PutLE16(reference, static_cast<uint16_t>(addAmount));
    // The failed search may have left levels in the path, and the insert starts again from the
    // root.
    position.Clear();
    GetPage(sessionID, FRootPageNo).InsertLeafEntry(sessionID, key, reference, position);
}

void TVexBTreePageIndex::SubtractAmount(int32_t sessionID, int32_t addAmount, int32_t newAmount,
                                        int32_t pageNo) {
    if (FRootPageNo == -1) throw EVexException(err::PageIndexSubtractNoTree);
    TVexKeyPath position;
    if (!FindPage(sessionID, pageNo, position))
        throw EVexException(err::PageIndexSubtractPageUnknown);
    if (position.Count == 0) throw EVexException(err::PageIndexGetAmountNoPosition);
    // Kept outside the block because the deletion below needs the stored amount after the leaf has
    // been let go.
    uint16_t amount = 0;
    {
        // The amount is read and written on one hold of its leaf.
        TVexBTreePage leaf = GetPage(sessionID, position.Last().PageNo);
        uint8_t* const reference = leaf.GetPReference(position.Last().EntryNo);
        amount = GetLE16(reference);
        int32_t value = newAmount;
        // A negative newAmount means subtract addAmount; otherwise newAmount replaces the amount.
        // From 5 with addAmount 1, newAmount -1 gives 4, and newAmount 0 removes the entry. A
        // stored zero raises only when subtracting.
        if (newAmount < 0) {
            if (amount == 0) throw EVexException(err::PageIndexAmountZero);
            value = amount - addAmount;
        }
        // Tested as the 16 bits that would be stored. Zero is not written: the page's entry is
        // deleted instead.
        if (static_cast<uint16_t>(value) != 0) {
            PutLE16(reference, static_cast<uint16_t>(value));
            leaf.MarkDirty();
            return;
        }
    }
    uint8_t key[4], reference[2];
    PutLEInt32(key, pageNo);
    // The leaf still holds the old amount on this path, so key and reference describe the entry
    // exactly as it stands.
    PutLE16(reference, amount);
    position.Clear();
    GetPage(sessionID, FRootPageNo).DeleteLeafEntry(sessionID, key, reference, position);
}

// --- record pages ---

bool TVexBTreeRecordPageIndex::HasRoom(int32_t amount, int32_t) {
    // The amount is a record count, so the size asked for plays no part.
    return amount < FMaxRecordsOnPage;
}

bool TVexBTreeRecordPageIndex::FindPageForNewRecord(int32_t sessionID, int32_t& pageNo,
                                                    TVexKeyPath* found) {
    TVexKeyPath position;
    // A caller that passes found gets the path and can give it to AddRecord, as long as the tree
    // is not changed in between.
    return FindPageWithRoom(sessionID, 1, pageNo, found != nullptr ? *found : position);
}

void TVexBTreeRecordPageIndex::AddRecord(int32_t sessionID, int32_t pageNo, int32_t addCount,
                                         const TVexKeyPath* found) {
    AddAmount(sessionID, addCount, pageNo, found);
}

void TVexBTreeRecordPageIndex::DeleteRecord(int32_t sessionID, int32_t pageNo,
                                            int32_t newItemCount) {
    // A newItemCount of 0 or more becomes the page's count; a negative one takes one record off
    // the stored count.
    SubtractAmount(sessionID, 1, newItemCount, pageNo);
}

bool TVexBTreeRecordPageIndex::GetFirstRecordPage(int32_t sessionID, int32_t& pageNo) {
    TVexKeyPath position;
    // An empty index gives false and leaves pageNo untouched.
    if (!GetFirstPosition(sessionID, position)) return false;
    pageNo = GetPageNoAtPosition(sessionID, position);
    return true;
}

bool TVexBTreeRecordPageIndex::GetLastRecordPage(int32_t sessionID, int32_t& pageNo) {
    TVexKeyPath position;
    if (!GetLastPosition(sessionID, position)) return false;
    pageNo = GetPageNoAtPosition(sessionID, position);
    return true;
}

bool TVexBTreeRecordPageIndex::GetNextRecordPage(int32_t sessionID, int32_t currentPageNo,
                                                 int32_t& nextPageNo) {
    TVexKeyPath position;
    if (!FindPage(sessionID, currentPageNo, position)) {
        // The page has left the table (its last record was deleted): the nearest page after it.
        if (!FindNearestPage(sessionID, currentPageNo, scGreater, position)) return false;
    } else if (!GetNextPosition(sessionID, position)) {
        return false;
    }
    nextPageNo = GetPageNoAtPosition(sessionID, position);
    // Pages are kept in the order of their numbers: a step that does not move on is damage, and
    // a walk that followed it could go round for ever.
    if (nextPageNo <= currentPageNo)
        throw EVexException(err::IndexCircularLinks, position.Last().PageNo,
                            position.Last().EntryNo);
    return true;
}

bool TVexBTreeRecordPageIndex::GetPriorRecordPage(int32_t sessionID, int32_t currentPageNo,
                                                  int32_t& priorPageNo) {
    TVexKeyPath position;
    if (!FindPage(sessionID, currentPageNo, position)) {
        // A page that has left the index still marks a place in the order: the walk goes on from
        // the nearest lower page number.
        if (!FindNearestPage(sessionID, currentPageNo, scLower, position)) return false;
    } else if (!GetPriorPosition(sessionID, position)) {
        return false;
    }
    priorPageNo = GetPageNoAtPosition(sessionID, position);
    // Going backwards the page numbers must fall strictly, or a damaged tree could keep the walk
    // going without end.
    if (priorPageNo >= currentPageNo)
        throw EVexException(err::IndexCircularLinks, position.Last().PageNo,
                            position.Last().EntryNo);
    return true;
}

void TVexBTreeRecordPageIndex::GetRecordByRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo,
                                                int32_t& recNoOnPage) {
    TVexKeyPath position;
    int64_t sum = 0, steps = 0;
    for (bool ok = GetFirstPosition(sessionID, position); ok;
         ok = GetNextPosition(sessionID, position)) {
        CheckWalk(++steps, position.Last().PageNo);
        const uint16_t count = GetAmount(sessionID, position);
        sum += count;
        // Record numbers start at 0, hence the strict comparison. With pages of 10, 4 and 6
        // records, recNo 12 passes the first page (10) and stops at the second (14), giving record
        // 12 - (14 - 4) = 2 on that page; recNo 10 is that page's record 0.
        if (sum > recNo) {
            pageNo = GetPageNoAtPosition(sessionID, position);
            recNoOnPage = static_cast<int32_t>(recNo - (sum - count));
            return;
        }
    }
    throw EVexException(err::PageIndexRecNoTooLarge);
}

void TVexBTreeRecordPageIndex::GetRecNoByRecord(int32_t sessionID, int32_t pageNo,
                                                int32_t recNoOnPage, int64_t& recNo) {
    recNo = 0;
    TVexKeyPath position;
    if (!FindPage(sessionID, pageNo, position)) throw EVexException(err::PageIndexRecNoPageUnknown);
    int64_t steps = 0;
    // The inverse of GetRecordByRecNo. It steps back before it adds, so the page's own count stays
    // out: record 2 on the second of those pages gives 10 + 2 = 12.
    while (GetPriorPosition(sessionID, position)) {
        CheckWalk(++steps, position.Last().PageNo);
        recNo += GetAmount(sessionID, position);
    }
    recNo += recNoOnPage;
}

void TVexBTreeRecordPageIndex::Validate(int32_t sessionID, int64_t storedRecordCount) {
    TVexKeyPath position;
    int64_t sum = 0, steps = 0;
    for (bool ok = GetFirstPosition(sessionID, position); ok;
         ok = GetNextPosition(sessionID, position)) {
        CheckWalk(++steps, position.Last().PageNo);
        sum += GetAmount(sessionID, position);
    }
    // An empty index sums to 0 and matches only a stored count of 0.
    if (sum != storedRecordCount)
        throw EVexException(err::RecordPageIndexInvalid, sum, storedRecordCount);
}

// --- BLOB pages ---

bool TVexBTreeBlobPageIndex::HasRoom(int32_t amount, int32_t addAmount) {
    // The sum must stay strictly below the limit. With 4000 data bytes the limit is 3998, so a
    // page holding 3000 takes 997 more but not 998.
    return amount + addAmount < LPageManager->PageDataSize() - 2;
}

bool TVexBTreeBlobPageIndex::FindPageForNewBlob(int32_t sessionID, int32_t blobSize,
                                                int32_t& pageNo) {
    TVexKeyPath position;
    // The path is dropped here, so AddBlob searches for the page anew.
    return FindPageWithRoom(sessionID, blobSize, pageNo, position);
}

void TVexBTreeBlobPageIndex::AddBlob(int32_t sessionID, int32_t blobSize, int32_t pageNo) {
    AddAmount(sessionID, blobSize, pageNo);
}

void TVexBTreeBlobPageIndex::DeleteBlob(int32_t sessionID, int32_t blobSize, int32_t pageNo) {
    // The -1 selects subtraction, so blobSize has to be the amount that AddBlob counted for this
    // BLOB.
    SubtractAmount(sessionID, blobSize, -1, pageNo);
}

int32_t TVexBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t sessionID, int32_t pageNo) {
    TVexKeyPath position;
    // Stored amounts are unsigned, so -1 cannot be mistaken for one: it means the page is not in
    // the index.
    if (!FindPage(sessionID, pageNo, position)) return -1;
    return GetAmount(sessionID, position);
}

}  // namespace vex
