// The B-tree record index: building, changing and reading a table index, moving along it,
// record numbers in index order, scans by condition, range estimates and DISTINCT.
#include "engine/storage/btree/record_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/table/constraint_manager.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/table_data.h"

namespace vex {

namespace {

constexpr int32_t kRecordIDSize = TVexPageItemID::StoredSize;

struct TRecordIDBytes {
    explicit TRecordIDBytes(TVexPageItemID id) { id.StoreTo(Bytes); }
    uint8_t Bytes[kRecordIDSize];
};

// A key made for one call of a record change or a search, zero-filled like the key ref's own
// buffers: on the stack when it is small, so that a row's change or search takes no block per key.
using TLocalKey = TVexLocalBuffer<512>;

// A leaf with no leaf after it, holding count entries: the tree's last leaf as a kept path
// left it, while nothing but its own appends has been at the tree.
bool IsLastLeaf(const TVexBTreePage& leaf, int32_t count) {
    return leaf.IsLeaf() && leaf.RightPageNo() == -1 && leaf.EntryCount() == count;
}

}  // namespace

TVexIndexFactory BTreeRecordIndexFactory() {
    return [](TVexBaseIndexManager* manager) {
        return std::make_unique<TVexBTreeRecordIndex>(manager);
    };
}

// --- pages and keys ---

TVexPageManager* TVexBTreeRecordIndex::PageManager() const {
    return FIndexManager->GetPageManager(this);
}

TVexBTreePage TVexBTreeRecordIndex::GetPage(int32_t sessionID, int32_t pageNo) const {
    ++FPagesRead;
    return TVexBTreePage(PageManager(), FKeyRef.get()).GetIndexPage(sessionID, pageNo);
}

TVexBTreePage TVexBTreeRecordIndex::Root(int32_t sessionID, const TVexError& noTree) const {
    if (RootPageNo() == -1) throw EVexException(noTree);
    return GetPage(sessionID, RootPageNo());
}

void TVexBTreeRecordIndex::BuildKeyRef() {
    FAppendPlace.Valid = false;
    auto keyRef = std::make_unique<TVexRecordKeyRef>();
    keyRef->Assign(*FIndexDef, FIndexManager->FTableData);
    keyRef->SetReferenceSize(kRecordIDSize);
    FKeyRef = std::move(keyRef);
}

void TVexBTreeRecordIndex::CheckWalk(int64_t steps, int32_t pageNo) const {
    if (steps > int64_t{PageManager()->PageCount()} + 1)
        throw EVexException(err::IndexCircularLinks, pageNo, 0);
}

// --- life of the tree ---

void TVexBTreeRecordIndex::CreateIndex(TVexCursor* cursor, TVexIndexDef* indexDef) {
    AssertDatabaseLocked();
    TVexIndex::CreateIndex(cursor, indexDef);
    BuildKeyRef();
    CheckIndexKeySize(FKeyRef->ShortKeySize(), kRecordIDSize, PageManager()->PageDataSize());
    const int32_t sessionID = TVexTableData::SessionIDOf(cursor);
    {
        TVexBTreePage root = TVexBTreePage(PageManager(), FKeyRef.get()).AddIndexPage(sessionID);
        root.InitAsRoot();
        root.MarkDirty();
        indexDef->FRootPageNo = root.PageNo();
        FIndexDef->FRootPageNo = root.PageNo();
    }
    if (cursor == nullptr) return;
    try {
        FillFromTable(cursor, sessionID);
    } catch (...) {
        // The definition of a failed build goes away: so do its pages.
        try {
            GetPage(sessionID, RootPageNo()).FreeAllPages(sessionID, false);
        } catch (...) {
        }
        indexDef->FRootPageNo = -1;
        FIndexDef->FRootPageNo = -1;
        throw;
    }
}

void TVexBTreeRecordIndex::FillFromTable(TVexCursor* cursor, int32_t sessionID) {
    TVexTableData* table = FIndexManager->FTableData;
    if (table == nullptr || table->FRecordManager == nullptr) return;
    const int32_t size = std::max(table->GetRecordSize(), cursor->Layout.FRecordBufferSize);
    const TVexBlockGuard record(MemoryManager->AllocMem(size));
    TVexNavigationInfo navigation;
    navigation.GetRecordMode = grmNext;
    navigation.FirstPosition = true;
    navigation.RecordBuffer = record.Bytes();
    const bool sorted = BuildsSorted();
    const int32_t keySize = FKeyRef->ShortKeySize();
    // A cut text key (a sort key prefix) whose prefix ties needs the whole values, which the tree
    // reads from the records: the entry carries them instead, after its record ID.
    const bool cut = std::any_of(FKeyRef->Parts.begin(), FKeyRef->Parts.end(),
                                 [](const TVexKeyPart& part) { return part.AddedSize != 0; });
    const int32_t fullSize = cut ? FKeyRef->FullKeySize() : 0;
    // The stored records go through the sort with their entries, so that the rows come out in
    // the index's order beside it; a walk along the index then reads them one after another
    // while nothing changes in the table (single-user only: see CarriedRows).
    const int32_t storedSize =
        sorted && table->StateIsExact() && FIndexDef->FTemporary && TVexCarriedRows::Kept
            ? table->FRecordManager->StoredRecordSize()
            : 0;
    const int32_t storedAt = keySize + kRecordIDSize + fullSize;
    const int32_t entrySize = storedAt + storedSize;
    std::unique_ptr<TVexCarriedRows> carried;
    if (storedSize > 0)
        carried = std::make_unique<TVexCarriedRows>(storedSize, !table->FDisableTempFiles);
    // Every record's text goes through the collation once per build: a text that comes again
    // takes the key it had the first time.
    struct TMemoGuard {
        TVexRecordKeyRef& KeyRef;
        ~TMemoGuard() { KeyRef.RememberSortKeys(false); }
    } memo{*FKeyRef};
    if (cut) FKeyRef->RememberSortKeys(true);
    // Keys of whole integers alone (a grouping or an order by numbers, dates or times) are
    // compared here as CompareShortKeys compares them, without its general dispatch; a NULL
    // in either key takes the general way.
    struct TIntegerPart {
        int32_t Offset;
        bool Descending;
    };
    std::vector<TIntegerPart> integers;
    for (int32_t i = 0; i < FKeyRef->CompareFieldCount(); ++i) {
        const TVexKeyPart& part = FKeyRef->Parts[static_cast<size_t>(i)];
        if (part.AddedSize != 0 || (part.DataType != bftSignedInt32 &&
                                    part.DataType != bftDate && part.DataType != bftTime)) {
            integers.clear();
            break;
        }
        integers.push_back({part.OffsetInShortKeyBuffer, part.Descending});
    }
    // The tree's own order: short keys, whole values where a cut prefix ties, record IDs.
    const auto compare = [this, keySize, fullSize, sessionID, &integers](const uint8_t* a,
                                                                       const uint8_t* b) {
        int32_t c = 0;
        bool general = integers.empty();
        for (const TIntegerPart& part : integers) {
            const uint8_t* p1 = a + part.Offset;
            const uint8_t* p2 = b + part.Offset;
            if (p1[0] != 0 || p2[0] != 0) {
                general = true;
                break;
            }
            const int32_t x = GetLEInt32(p1 + 1), y = GetLEInt32(p2 + 1);
            if (x == y) continue;
            c = (x < y) != part.Descending ? -1 : 1;
            break;
        }
        if (general) {
            c = FKeyRef->CompareShortKeys(a, b, false, sessionID, a + keySize, b + keySize);
            if (c == 0 && fullSize > 0)
                c = FKeyRef->CompareFullKeys(a + keySize + kRecordIDSize,
                                             b + keySize + kRecordIDSize);
        }
        return c != 0 ? c
                      : TVexBTreeKeyRef::CompareReferences(a + keySize, b + keySize, kRecordIDSize);
    };
    std::optional<TVexEntrySorter<decltype(compare)>> sorter;
    if (sorted) sorter.emplace(entrySize, compare, !table->FDisableTempFiles, BuildWorkingBytes);
    if (sorted) sorter->Reserve(table->FRecordManager->FRecordCount);
    std::vector<uint8_t> entry(sorted ? static_cast<size_t>(entrySize) : 0);
    if (carried != nullptr) navigation.StoredRecord = entry.data() + storedAt;
    int64_t built = 0;
    const auto inserted = [&] {
        // A temporary index's pages go to their store as the build goes, so that a build larger
        // than the cache spills with its store instead of holding every page; its store keeps
        // no transaction's pages apart.
        if (FIndexDef->FTemporary && (++built & 1023) == 0) {
            const TVexSessionPageInfo* pending = PageManager()->FindSession(sessionID);
            if (pending != nullptr && pending->DirtyPages != nullptr &&
                pending->DirtyPages->Count() > PageManager()->CacheCapacity())
                PageManager()->ApplyChanges(sessionID);
        }
    };
    for (;;) {
        table->FRecordManager->GetRecordBuffer(sessionID, navigation);
        if (navigation.GetRecordResult != grrOK) break;
        if (sorted) {
            FKeyRef->MakeShortKeyFromRecordBuffer(record.Bytes(), entry.data());
            navigation.RecordID.StoreTo(entry.data() + keySize);
            if (cut)
                FKeyRef->MakeFullKeyFromRecordBuffer(record.Bytes(),
                                                     entry.data() + keySize + kRecordIDSize);
            sorter->Add(entry.data());
        } else {
            // The scan planner trusts a unique index to name at most one record per key.
            if (!CanInsertRecord(sessionID, record.Bytes()))
                throw EVexException(err::UniqueIndexDuplicateKeys, FIndexDef->FName);
            InsertEntry(sessionID, record.Bytes(), navigation.RecordID);
            inserted();
        }
        navigation.GetRecordMode = grmNext;
        navigation.FirstPosition = false;
        navigation.LastPosition = false;
    }
    // In key order each entry lands on the page the one before it did, so the pages of a tree
    // larger than its cache are each read and written about once. The tree was empty and every
    // entry is above all before it (ties go by record ID), so a descent would take it to the end
    // of the last leaf: it goes there directly while that leaf has room, and only the entry that
    // fills a leaf descends (and splits it).
    if (sorted) {
        int32_t lastLeaf = -1;
        // The last leaf stays pinned from one entry to the next; it is let go before a descent
        // and wherever the build may hand its pages to their store.
        std::optional<TVexBTreePage> leaf;
        sorter->Drain([&](const uint8_t* e) {
            if (carried != nullptr &&
                !carried->Append(TVexPageItemID::LoadFrom(e + keySize), e + storedAt))
                carried.reset();
            bool appended = false;
            if (lastLeaf != -1) {
                if (!leaf) leaf.emplace(GetPage(sessionID, lastLeaf));
                if (leaf->IsLeaf() && leaf->HasRoomForEntry()) {
                    leaf->InsertEntry(e, e + keySize, leaf->EntryCount());
                    leaf->MarkDirty();
                    appended = true;
                }
            }
            if (!appended) {
                leaf.reset();
                // The descent compares whole values where cut prefixes tie, from the key's
                // record: the entry's own.
                if (cut) {
                    TVexNavigationInfo at;
                    at.GetRecordMode = grmCurrent;
                    at.FirstPosition = at.LastPosition = false;
                    at.RecordID = TVexPageItemID::LoadFrom(e + keySize);
                    at.RecordBuffer = record.Bytes();
                    table->FRecordManager->GetRecordBuffer(sessionID, at);
                    if (at.GetRecordResult != grrOK) throw EVexException(err::IndexRecordNotRead);
                    FKeyRef->LRecordBuffer = record.Bytes();
                }
                InsertKey(sessionID, e, e + keySize, {.MayBeLast = true, .FillLeaves = true});
                TVexKeyPath last;
                Root(sessionID, err::IndexInsertNoTree).GetLastPosition(sessionID, last);
                lastLeaf = last.Last().PageNo;
            }
            if (((built + 1) & 1023) == 0) leaf.reset();
            inserted();
        });
    }
    if (carried != nullptr && carried->Finish(table->FRecordManager->FTableState,
                                              table->FRecordManager->FRecordCount))
        FIndexManager->KeepCarriedRows(FIndexDef->FObjectID, std::move(carried));
}

bool TVexBTreeRecordIndex::BuildsSorted() const {
    // A unique index checks each key against the ones before it.
    return FIndexDef->FTemporary && !FIndexDef->FUnique && !FIndexDef->FPrimary;
}

void TVexBTreeRecordIndex::DropIndex(int32_t sessionID) {
    AssertDatabaseLocked();
    FIndexManager->DropCarriedRows(FIndexDef->FObjectID);
    Root(sessionID, err::IndexDropNoTree).FreeAllPages(sessionID, false);
    FIndexDef->FRootPageNo = -1;
}

void TVexBTreeRecordIndex::EmptyIndex(int32_t sessionID) {
    AssertDatabaseLocked();
    FIndexManager->DropCarriedRows(FIndexDef->FObjectID);
    TVexBTreePage root = Root(sessionID, err::IndexEmptyNoTree);
    root.FreeAllPages(sessionID, true);
    root.InitAsRoot();
    root.MarkDirty();
}

void TVexBTreeRecordIndex::OpenIndex(const TVexIndexDef* indexDef) {
    TVexIndex::OpenIndex(indexDef);
    BuildKeyRef();
}

void TVexBTreeRecordIndex::RebuildTemporaryIndex(TVexCursor* cursor) {
    AssertDatabaseLocked();
    // The root stays where it is: the index manager's definition keeps naming it.
    const int32_t sessionID = TVexTableData::SessionIDOf(cursor);
    EmptyIndex(sessionID);
    if (cursor != nullptr) FillFromTable(cursor, sessionID);
}

void TVexBTreeRecordIndex::CheckIntegrity(int32_t sessionID) {
    AssertDatabaseLocked();
    TVexKeyPath path;
    Root(sessionID, err::IndexFirstNoTree).CheckIntegrity(sessionID, path);
}

// --- changing entries ---

void TVexBTreeRecordIndex::InsertEntry(int32_t sessionID, const uint8_t* recordBuffer,
                                       TVexPageItemID recordID) {
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.Bytes());
    InsertKey(sessionID, key.Bytes(), TRecordIDBytes(recordID).Bytes);
}

void TVexBTreeRecordIndex::InsertKey(int32_t sessionID, const uint8_t* key,
                                     const uint8_t* reference, TVexKeyOrder order) {
    TVexKeyPath path;
    order.MayBeLast = order.MayBeLast || FLastInsertAtEnd;
    int32_t leafPageNo = -1, leafEntryCount = 0;
    if (TakeAppendPlace(sessionID, key, path, leafPageNo, leafEntryCount)) {
        TVexBTreePage leaf = GetPage(sessionID, leafPageNo);
        // The same leaf the descent would reach: where the key goes after every entry.
        if (IsLastLeaf(leaf, leafEntryCount)) {
            leaf.AppendLeafEntry(sessionID, key, reference, path, order);
            FLastInsertAtEnd = PathAtEnd(path);
            // Without a split the leaf is still the last one and the nodes above it unchanged.
            if (IsLastLeaf(leaf, leafEntryCount + 1) && path.Last().PageNo == leafPageNo)
                KeepAppendPlace(sessionID, path);
            return;
        }
        path.Clear();
    }
    Root(sessionID, err::IndexInsertNoTree).InsertLeafEntry(sessionID, key, reference, path, order);
    FLastInsertAtEnd = PathAtEnd(path);
}

bool TVexBTreeRecordIndex::TakeAppendPlace(int32_t sessionID, const uint8_t* key,
                                           TVexKeyPath& nodes, int32_t& leafPageNo,
                                           int32_t& leafEntryCount) {
    TAppendPlace& place = FAppendPlace;
    const bool checked = place.KeyChecked && AppendPlaceHolds(sessionID);
    place.Valid = place.KeyChecked = false;
    // The check compared every column of whole keys; the descent would do the same.
    if (!checked || FKeyRef->CompareFieldCount() != FKeyRef->PartCount() ||
        FKeyRef->ShortKeySize() != FKeyRef->FullKeySize() ||
        place.Key.size() != static_cast<size_t>(FKeyRef->ShortKeySize()) ||
        std::memcmp(place.Key.data(), key, place.Key.size()) != 0)
        return false;
    leafPageNo = place.Path.Last().PageNo;
    leafEntryCount = place.Path.Last().EntryCount;
    nodes.Assign(place.Path);
    nodes.DeleteLastItem();
    return true;
}

bool TVexBTreeRecordIndex::PathAtEnd(const TVexKeyPath& path) {
    bool atEnd = path.Count > 0;
    for (int32_t level = 0; level < path.Count && atEnd; ++level)
        atEnd = path.Item(level).EntryNo == path.Item(level).EntryCount - 1;
    return atEnd;
}

void TVexBTreeRecordIndex::DeleteEntry(int32_t sessionID, const uint8_t* recordBuffer,
                                       TVexPageItemID recordID, const TVexError& notFound) {
    TVexBTreePage root = Root(sessionID, notFound);
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.Bytes());
    const TRecordIDBytes reference(recordID);
    TVexKeyPath path;
    if (!root.DeleteLeafEntry(sessionID, key.Bytes(), reference.Bytes, path))
        throw EVexException(notFound);
}

// The constraint manager checks the keys of an index a UNIQUE or PRIMARY KEY definition names;
// a unique index that none names checks its own, or it would take duplicates the scan planner
// does not expect.
bool TVexBTreeRecordIndex::ChecksOwnKeys() const {
    if (!FIndexDef->FUnique && !FIndexDef->FPrimary) return false;
    const TVexTableData* table = FIndexManager->FTableData;
    if (table != nullptr && !table->ChecksConstraints()) return false;
    if (table == nullptr || table->FConstraintManager == nullptr) return true;
    const TVexConstraintDefs& defs = table->FConstraintManager->FConstraintDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const TVexConstraintDef* def = defs.GetDef(i);
        if ((def->FConstraintType == ctPK || def->FConstraintType == ctUnique) &&
            static_cast<const TVexConstraintDefUnique*>(def)->FIndexObjectID ==
                FIndexDef->FObjectID)
            return false;
    }
    return true;
}

void TVexBTreeRecordIndex::InsertRecord(TVexCursor* cursor) {
    AssertDatabaseLocked();
    const int32_t sessionID = TVexTableData::SessionIDOf(cursor);
    const uint8_t* recordBuffer = cursor->Buffers.FCurrentRecordBuffer;
    // Without a tree the insert itself names the error.
    if (FIndexDef->FRootPageNo != -1 && ChecksOwnKeys()) {
        // Whole keys compared on every column order the tree exactly as the unique search
        // does, so the insert's own descent can tell whether an equal key is there.
        if (FKeyRef->ShortKeySize() == FKeyRef->FullKeySize() &&
            FKeyRef->CompareFieldCount() == FKeyRef->PartCount()) {
            TLocalKey key(FKeyRef->ShortKeySize());
            FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.Bytes());
            const TRecordIDBytes reference(cursor->Position.CurrentRecordID);
            TVexKeyPath path;
            switch (Root(sessionID, err::IndexCanInsertNoTree)
                        .InsertUniqueLeafEntry(sessionID, key.Bytes(), reference.Bytes, path,
                                               {.MayBeLast = FLastInsertAtEnd})) {
                case TVexUniqueInsert::Inserted:
                    FLastInsertAtEnd = PathAtEnd(path);
                    return;
                case TVexUniqueInsert::Duplicate:
                    throw EVexException(err::UniqueIndexDuplicateKey, FIndexDef->FName);
                case TVexUniqueInsert::Unsure:
                    break;
            }
        }
        if (!CanInsertRecord(sessionID, recordBuffer))
            throw EVexException(err::UniqueIndexDuplicateKey, FIndexDef->FName);
    }
    InsertEntry(sessionID, recordBuffer, cursor->Position.CurrentRecordID);
}

void TVexBTreeRecordIndex::DeleteRecord(TVexCursor* cursor) {
    AssertDatabaseLocked();
    const int32_t sessionID = TVexTableData::SessionIDOf(cursor);
    if (DeleteAtCachedPosition(sessionID, cursor)) return;
    DeleteEntry(sessionID, cursor->Buffers.FCurrentRecordBuffer, cursor->Position.CurrentRecordID,
                err::IndexDeleteNotFound);
}

bool TVexBTreeRecordIndex::DeleteAtCachedPosition(int32_t sessionID, TVexCursor* cursor) {
    // The path is the tree's own only while the table state stands, and only a state that never
    // comes back to an earlier value says so (a shared file's may, after a rollback).
    const TVexTableData* table = FIndexManager->FTableData;
    if (!table->StateIsExact() || table->FRecordManager == nullptr || RootPageNo() == -1)
        return false;
    const TVexIndexPositionCache* cache = cursor->Position.FIndexPositionCache;
    const TVexPageItemID recordID = cursor->Position.CurrentRecordID;
    if (!StepsFromCache(cache, recordID, table->FRecordManager->FTableState)) return false;
    const TVexKeyPath& position = cache->Position;
    if (position.Count == 0) return false;
    // The node levels as the descent to the entry would leave them, for the merges.
    TVexKeyPath above;
    for (int32_t level = 0; level + 1 < position.Count; ++level) {
        const TVexKeyPathItem& item = position.Item(level);
        above.AddItem(item.PageNo, item.EntryNo, item.EntryCount);
    }
    TVexBTreePage leaf = GetPage(sessionID, position.Last().PageNo);
    if (leaf.EntryCount() != position.Last().EntryCount) return false;
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(cursor->Buffers.FCurrentRecordBuffer, key.Bytes());
    const TRecordIDBytes reference(recordID);
    return leaf.DeleteLeafEntryAt(sessionID, position.Last().EntryNo, key.Bytes(), reference.Bytes,
                                  above);
}

void TVexBTreeRecordIndex::UpdateRecord(TVexCursor* cursor, bool beforeNewRecordIsStored) {
    AssertDatabaseLocked();
    if (CompareRecordBuffersByIndex(cursor->Buffers.FEditRecordBuffer,
                                    cursor->Buffers.FCurrentRecordBuffer,
                                    FKeyRef->PartCount()) == 0)
        return;
    const int32_t sessionID = TVexTableData::SessionIDOf(cursor);
    // Refused before the record is rewritten; the old key is still there and differs.
    if (beforeNewRecordIsStored && ChecksOwnKeys() &&
        !CanInsertRecord(sessionID, cursor->Buffers.FCurrentRecordBuffer))
        throw EVexException(err::UniqueIndexDuplicateKey, FIndexDef->FName);
    if (beforeNewRecordIsStored)
        DeleteEntry(sessionID, cursor->Buffers.FEditRecordBuffer, cursor->Position.CurrentRecordID,
                    err::IndexUpdateNotFound);
    else
        InsertEntry(sessionID, cursor->Buffers.FCurrentRecordBuffer,
                    cursor->Position.CurrentRecordID);
}

void TVexBTreeRecordIndex::InsertRecordEntry(int32_t sessionID, const uint8_t* recordBuffer,
                                             TVexPageItemID recordID) {
    AssertDatabaseLocked();
    InsertEntry(sessionID, recordBuffer, recordID);
}

void TVexBTreeRecordIndex::DeleteRecordEntry(int32_t sessionID, const uint8_t* recordBuffer,
                                             TVexPageItemID recordID) {
    AssertDatabaseLocked();
    DeleteEntry(sessionID, recordBuffer, recordID, err::IndexDeleteNotFound);
}

bool TVexBTreeRecordIndex::CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) {
    AssertDatabaseLocked();
    if ((FIndexDef->FUnique || FIndexDef->FPrimary) && FLastInsertAtEnd &&
        KeyFollowsKeptLeaf(sessionID, recordBuffer))
        return true;
    TVexBTreePage root = Root(sessionID, err::IndexCanInsertNoTree);
    if (!FIndexDef->FUnique && !FIndexDef->FPrimary) return true;
    const TVexCompareFieldCountGuard allColumns(*FKeyRef, FKeyRef->PartCount());
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.Bytes());
    TVexKeyPath path;
    // A key after the greatest one has no equal: no search when keys arrive in order.
    if (FLastInsertAtEnd) {
        std::optional<TVexBTreePage> below;
        if (root.GetLastLeaf(sessionID, path, below) &&
            (below ? *below : root).KeyFollowsEntry(sessionID, key.Bytes(), path.Last().EntryNo)) {
            KeepAppendPlace(sessionID, path);
            KeepCheckedKey(key.Bytes());
            return true;
        }
    }
    path.Clear();
    return !root.FindByCondition(sessionID, true, key.Bytes(), scEqual, path);
}

bool TVexBTreeRecordIndex::AppendPlaceHolds(int32_t sessionID) const {
    const TAppendPlace& place = FAppendPlace;
    if (!place.Valid) return false;
    const TVexTableData* table = FIndexManager->FTableData;
    const bool singleUser = table == nullptr || table->StateIsExact();
    return singleUser && place.SessionID == sessionID && place.RootPageNo == RootPageNo() &&
           place.PagesRead == FPagesRead && place.Generation == PageManager()->ChangeGeneration() &&
           place.Path.Count >= 1;
}

void TVexBTreeRecordIndex::KeepAppendPlace(int32_t sessionID, const TVexKeyPath& path) {
    TAppendPlace& place = FAppendPlace;
    place.SessionID = sessionID;
    place.RootPageNo = RootPageNo();
    place.PagesRead = FPagesRead;
    place.Generation = PageManager()->ChangeGeneration();
    place.Path.Assign(path);
    place.Valid = true;
    place.KeyChecked = false;
}

void TVexBTreeRecordIndex::KeepCheckedKey(const uint8_t* key) {
    FAppendPlace.Key.assign(key, key + FKeyRef->ShortKeySize());
    FAppendPlace.KeyChecked = true;
}

bool TVexBTreeRecordIndex::KeyFollowsKeptLeaf(int32_t sessionID, const uint8_t* recordBuffer) {
    if (!AppendPlaceHolds(sessionID)) return false;
    TAppendPlace& place = FAppendPlace;
    place.Valid = false;
    const TVexCompareFieldCountGuard allColumns(*FKeyRef, FKeyRef->PartCount());
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.Bytes());
    const TVexKeyPathItem& last = place.Path.Last();
    TVexBTreePage leaf = GetPage(sessionID, last.PageNo);
    // The tree is as the kept path left it, so this is still its last leaf: what the descent to
    // the last leaf would reach, with the same path.
    if (!IsLastLeaf(leaf, last.EntryCount) || last.EntryCount < 1 ||
        !leaf.KeyFollowsEntry(sessionID, key.Bytes(), last.EntryCount - 1))
        return false;
    place.PagesRead = FPagesRead;
    place.Valid = true;
    KeepCheckedKey(key.Bytes());
    return true;
}

bool TVexBTreeRecordIndex::CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                           const uint8_t* newRecordBuffer) {
    AssertDatabaseLocked();
    return CompareRecordBuffersByIndex(oldRecordBuffer, newRecordBuffer, FKeyRef->PartCount()) ==
               0 ||
           CanInsertRecord(sessionID, newRecordBuffer);
}

int32_t TVexBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* buffer1,
                                                          const uint8_t* buffer2,
                                                          int32_t indexFieldCount) {
    const int32_t parts = std::clamp(indexFieldCount, 0, FKeyRef->PartCount());
    // Every change asks whether the keys moved; most leave the key's bytes as they were, and
    // keys made of the same bytes are equal (each part's comparison is reflexive, NaN too).
    if (FKeyRef->SameKeyBytes(buffer1, buffer2, parts)) return 0;
    const TVexCompareFieldCountGuard columns(*FKeyRef, parts);
    TLocalKey key1(FKeyRef->FullKeySize()), key2(FKeyRef->FullKeySize());
    FKeyRef->MakeFullKeyFromRecordBuffer(buffer1, key1.Bytes());
    FKeyRef->MakeFullKeyFromRecordBuffer(buffer2, key2.Bytes());
    return FKeyRef->CompareFullKeys(key1.Bytes(), key2.Bytes());
}

int32_t TVexBTreeRecordIndex::GetMaxEntriesPerPage() {
    return PageManager()->PageDataSize() / (FKeyRef->ShortKeySize() + NodeReferenceSize);
}

int32_t TVexBTreeRecordIndex::GetEntrySize() {
    return FKeyRef->ShortKeySize() + FKeyRef->ReferenceSize();
}

// --- positions ---

TVexKeyPath* TVexBTreeRecordIndex::CreateIndexPosition() {
    return new TVexKeyPath();
}

void TVexBTreeRecordIndex::FreeIndexPosition(TVexKeyPath*& indexPosition) {
    delete indexPosition;
    indexPosition = nullptr;
}

int32_t TVexBTreeRecordIndex::CompareRecordPositionsInIndex(TVexKeyPath* recordPosition1,
                                                            TVexKeyPath* recordPosition2) {
    if (recordPosition1 == nullptr) throw EVexException(err::IndexComparePosition1Nil);
    if (recordPosition2 == nullptr) throw EVexException(err::IndexComparePosition2Nil);
    return recordPosition1->Compare(*recordPosition2);
}

bool TVexBTreeRecordIndex::GetIndexPosition(int32_t sessionID, TVexPageItemID recordID,
                                            const uint8_t* recordBuffer,
                                            TVexKeyPath* indexPosition) {
    AssertDatabaseLocked();
    TVexBTreePage root = Root(sessionID, err::IndexPositionNoTree);
    indexPosition->Clear();
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.Bytes());
    const TRecordIDBytes reference(recordID);
    return root.FindEntry(sessionID, key.Bytes(), reference.Bytes, *indexPosition);
}

TVexPageItemID TVexBTreeRecordIndex::GetReferenceAtPosition(int32_t sessionID,
                                                            const TVexKeyPath& position) const {
    if (position.Count == 0) throw EVexException(err::IndexReferenceNoPosition);
    const TVexBTreePage leaf = GetPage(sessionID, position.Last().PageNo);
    const int32_t entryNo = position.Last().EntryNo;
    if (!leaf.IsLeaf() || entryNo < 0 || entryNo >= leaf.EntryCount())
        throw EVexException(err::IndexPositionInvalid);
    return TVexPageItemID::LoadFrom(leaf.GetPReference(entryNo));
}

bool TVexBTreeRecordIndex::GetFirstPosition(int32_t sessionID, TVexKeyPath& position) const {
    TVexBTreePage root = Root(sessionID, err::IndexFirstNoTree);
    position.Clear();
    return root.GetFirstPosition(sessionID, position);
}

bool TVexBTreeRecordIndex::GetLastPosition(int32_t sessionID, TVexKeyPath& position) const {
    TVexBTreePage root = Root(sessionID, err::IndexLastNoTree);
    position.Clear();
    return root.GetLastPosition(sessionID, position);
}

bool TVexBTreeRecordIndex::GetNextPosition(int32_t sessionID, TVexKeyPath& position) const {
    return StepPositionForward(PageManager(), FKeyRef.get(), sessionID, position,
                               err::IndexMoveNoPosition, err::IndexNoRightPage);
}

bool TVexBTreeRecordIndex::GetPriorPosition(int32_t sessionID, TVexKeyPath& position) const {
    return StepPositionBackward(PageManager(), FKeyRef.get(), sessionID, position,
                                err::IndexMoveNoPosition, err::IndexNoLeftPage);
}

bool TVexBTreeRecordIndex::MovePosition(int32_t sessionID, bool toEnd, TVexKeyPath& position,
                                        bool forward) const {
    if (toEnd)
        return forward ? GetFirstPosition(sessionID, position)
                       : GetLastPosition(sessionID, position);
    return forward ? GetNextPosition(sessionID, position) : GetPriorPosition(sessionID, position);
}

void TVexBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t sessionID, TVexKeyPath* indexPos,
                                                      TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    if (indexPos == nullptr || indexPos->Count == 0) throw EVexException(err::IndexPositionInvalid);
    // Only the entry numbers count: a path rebuilt from a bitmap number has no page numbers.
    std::optional<TVexBTreePage> page;
    page.emplace(Root(sessionID, err::IndexPositionNoTree));
    for (int32_t level = 0;; ++level) {
        const int32_t entryNo = indexPos->Item(level).EntryNo;
        const bool last = level == indexPos->Count - 1;
        if (entryNo < 0 || entryNo >= page->EntryCount() || page->IsLeaf() != last)
            throw EVexException(err::IndexPositionInvalid);
        if (last) {
            recordID = TVexPageItemID::LoadFrom(page->GetPReference(entryNo));
            return;
        }
        const int32_t child = page->ChildPageNo(entryNo);
        page.reset();
        page.emplace(GetPage(sessionID, child));
    }
}

// --- record numbers in index order ---

int64_t TVexBTreeRecordIndex::GetRecNoByRecordID(int32_t sessionID, TVexPageItemID recordID,
                                                 const uint8_t* recordBuffer) {
    AssertDatabaseLocked();
    TVexKeyPath position;
    if (!GetIndexPosition(sessionID, recordID, recordBuffer, &position)) return -1;
    int64_t recNo = position.Last().EntryNo + 1;
    int32_t pageNo = GetPage(sessionID, position.Last().PageNo).LeftPageNo();
    for (int64_t steps = 1; pageNo != -1; ++steps) {
        CheckWalk(steps, pageNo);
        const TVexBTreePage leaf = GetPage(sessionID, pageNo);
        recNo += leaf.EntryCount();
        pageNo = leaf.LeftPageNo();
    }
    return recNo;
}

TVexPageItemID TVexBTreeRecordIndex::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) {
    AssertDatabaseLocked();
    TVexKeyPath position;
    if (!GetFirstPosition(sessionID, position)) throw EVexException(err::IndexEmptyRecNo);
    if (recNo < 1) throw EVexException(err::IndexRecNoBelowOne);
    int64_t before = 0;
    int32_t pageNo = position.Last().PageNo;
    for (int64_t steps = 1;; ++steps) {
        CheckWalk(steps, pageNo);
        const TVexBTreePage leaf = GetPage(sessionID, pageNo);
        const int32_t count = leaf.EntryCount();
        if (before + count >= recNo)
            return TVexPageItemID::LoadFrom(
                leaf.GetPReference(static_cast<int32_t>(recNo - 1 - before)));
        before += count;
        pageNo = leaf.RightPageNo();
        if (pageNo == -1) throw EVexException(err::IndexRecNoTooLarge);
    }
}

// --- reading records in index order ---

TVexPageItemID TVexBTreeRecordIndex::ReferenceOfStep(int32_t sessionID,
                                                     const TVexKeyPath& position,
                                                     TVexIndexPositionCache& indexPositionCache,
                                                     int32_t tableState) const {
    if (position.Count == 0) throw EVexException(err::IndexReferenceNoPosition);
    const int32_t pageNo = position.Last().PageNo;
    const int32_t entryNo = position.Last().EntryNo;
    auto& leaf = indexPositionCache.Leaf;
    if (leaf.PageNo == pageNo && leaf.IndexID == FIndexDef->FObjectID &&
        leaf.TableState == tableState && entryNo >= 0 &&
        entryNo < static_cast<int32_t>(leaf.References.size()))
        return leaf.References[static_cast<size_t>(entryNo)];
    // A page's entries stay as they are while the table's state does, where that state never
    // comes back to an earlier value; a shared file's readers take the file's, which may.
    const bool stateIsExact = FIndexManager->FTableData->StateIsExact();
    // A step or two after a search costs no copy of the leaf.
    if (!stateIsExact || indexPositionCache.Steps < 2)
        return GetReferenceAtPosition(sessionID, position);
    leaf.PageNo = -1;
    const TVexBTreePage page = GetPage(sessionID, pageNo);
    const int32_t count = page.EntryCount();
    if (!page.IsLeaf() || entryNo < 0 || entryNo >= count)
        throw EVexException(err::IndexPositionInvalid);
    leaf.References.resize(static_cast<size_t>(count));
    // Entries have one size: the references lie one entry apart.
    const uint8_t* reference = page.GetPReference(0);
    const auto stride = static_cast<size_t>(page.EntrySize());
    for (int32_t i = 0; i < count; ++i, reference += stride)
        leaf.References[static_cast<size_t>(i)] = TVexPageItemID::LoadFrom(reference);
    leaf.PageNo = pageNo;
    leaf.IndexID = FIndexDef->FObjectID;
    leaf.TableState = tableState;
    return leaf.References[static_cast<size_t>(entryNo)];
}

void TVexBTreeRecordIndex::ReadAtPosition(int32_t sessionID, const TVexKeyPath& position,
                                          TVexNavigationInfo& navigationInfo,
                                          TVexIndexPositionCache* indexPositionCache,
                                          int32_t tableState, bool stepped) {
    navigationInfo.GetRecordResult = grrOK;
    navigationInfo.FirstPosition = false;
    navigationInfo.LastPosition = false;
    navigationInfo.RecordID =
        stepped && indexPositionCache != nullptr
            ? ReferenceOfStep(sessionID, position, *indexPositionCache, tableState)
            : GetReferenceAtPosition(sessionID, position);
    const TVexGetRecordMode mode = navigationInfo.GetRecordMode;
    navigationInfo.GetRecordMode = grmCurrent;
    try {
        TVexBaseRecordManager& records = *FIndexManager->FTableData->FRecordManager;
        // The row kept beside the index is the record's stored form as its page holds it: the
        // table has not changed since it was taken.
        TVexCarriedRows* carried =
            FIndexDef->FTemporary ? FIndexManager->CarriedRows(FIndexDef->FObjectID) : nullptr;
        const uint8_t* stored = carried != nullptr ? carried->Find(navigationInfo.RecordID) : nullptr;
        if (stored != nullptr)
            records.LoadStoredRecord(stored, navigationInfo.RecordID, navigationInfo);
        else
            records.GetRecordBuffer(sessionID, navigationInfo);
    } catch (...) {
        navigationInfo.GetRecordMode = mode;
        throw;
    }
    navigationInfo.GetRecordMode = mode;
    if (indexPositionCache != nullptr) {
        indexPositionCache->IndexID = FIndexDef->FObjectID;
        indexPositionCache->TableState = tableState;
        indexPositionCache->RecordID = navigationInfo.RecordID;
        indexPositionCache->Position.Assign(position);
        indexPositionCache->Steps = stepped ? indexPositionCache->Steps + 1 : 0;
    }
}

bool TVexBTreeRecordIndex::StepsFromCache(const TVexIndexPositionCache* indexPositionCache,
                                          TVexPageItemID recordID, int32_t tableState) const {
    return indexPositionCache != nullptr && indexPositionCache->IndexID == FIndexDef->FObjectID &&
           indexPositionCache->RecordID == recordID && indexPositionCache->TableState == tableState;
}

std::optional<bool> TVexBTreeRecordIndex::EntryBesideCached(
    const TVexIndexPositionCache* indexPositionCache, TVexPageItemID recordID,
    int32_t tableState, bool forward) const {
    if (!StepsFromCache(indexPositionCache, recordID, tableState)) return std::nullopt;
    const TVexKeyPath& position = indexPositionCache->Position;
    // A path with no level is refused by the step itself: it is asked to raise as it does.
    if (position.Count == 0) return std::nullopt;
    // The step moves at the deepest level that is not at its end in that direction; the entry
    // counts of the path are the pages' own while the table state stands.
    for (int32_t level = position.Count - 1; level >= 0; --level) {
        const TVexKeyPathItem& item = position.Item(level);
        if (forward ? item.EntryNo < item.EntryCount - 1 : item.EntryNo > 0) return true;
    }
    return false;
}

void TVexBTreeRecordIndex::GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                                           TVexIndexPositionCache* indexPositionCache,
                                           int32_t tableState) {
    AssertDatabaseLocked();
    if (navigationInfo.GetRecordMode == grmCurrent)
        throw EVexException(err::IndexGetRecordModeCurrent);
    if (RootPageNo() == -1) throw EVexException(err::IndexGetRecordNoTree);
    TVexKeyPath position;
    bool found, moved = true, stepped = false;
    if (navigationInfo.FirstPosition) {
        found = GetFirstPosition(sessionID, position);
    } else if (navigationInfo.LastPosition) {
        found = GetLastPosition(sessionID, position);
    } else {
        if (StepsFromCache(indexPositionCache, navigationInfo.RecordID, tableState)) {
            found = stepped = true;
            position.Assign(indexPositionCache->Position);
        } else {
            found = GetIndexPosition(sessionID, navigationInfo.RecordID,
                                     navigationInfo.RecordBuffer, &position);
        }
        if (found)
            moved = navigationInfo.GetRecordMode == grmNext ? GetNextPosition(sessionID, position)
                                                            : GetPriorPosition(sessionID, position);
    }
    if (!found) {
        navigationInfo.GetRecordResult = grrError;
    } else if (moved) {
        ReadAtPosition(sessionID, position, navigationInfo, indexPositionCache, tableState,
                       stepped);
    } else if (navigationInfo.GetRecordMode == grmPrior) {
        navigationInfo.GetRecordResult = grrBOF;
        navigationInfo.FirstPosition = true;
        navigationInfo.LastPosition = false;
    } else {
        navigationInfo.GetRecordResult = grrEOF;
        navigationInfo.FirstPosition = false;
        navigationInfo.LastPosition = true;
    }
}

void TVexBTreeRecordIndex::GetClosestRecordBuffer(int32_t sessionID,
                                                  TVexNavigationInfo& navigationInfo,
                                                  TVexIndexPositionCache* indexPositionCache,
                                                  int32_t tableState) {
    AssertDatabaseLocked();
    TVexBTreePage root = Root(sessionID, err::IndexClosestNoTree);
    const bool next = navigationInfo.GetRecordMode == grmNext;
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(navigationInfo.RecordBuffer, key.Bytes());
    TVexKeyPath position;
    const bool found =
        root.FindByCondition(sessionID, next, key.Bytes(), next ? scGreater : scLower, position);
    root.PutIndexPage();
    if (found) {
        ReadAtPosition(sessionID, position, navigationInfo, indexPositionCache, tableState);
    } else if (next) {
        navigationInfo.GetRecordResult = grrEOF;
        navigationInfo.FirstPosition = false;
        navigationInfo.LastPosition = true;
    } else {
        navigationInfo.GetRecordResult = grrBOF;
        navigationInfo.FirstPosition = true;
        navigationInfo.LastPosition = false;
    }
}

// --- DISTINCT ---

void TVexBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t sessionID, TVexRecordBitmap* bitmap,
                                                       int32_t distinctFieldCount) {
    AssertDatabaseLocked();
    if (bitmap == nullptr) throw EVexException(err::IndexDistinctNoBitmap);
    const TVexCompareFieldCountGuard columns(
        *FKeyRef, std::clamp(distinctFieldCount, 0, FKeyRef->PartCount()));
    TVexKeyPath position;
    if (!GetFirstPosition(sessionID, position)) return;
    const TVexKeyBuffer key(FKeyRef->AllocShortKeyBuffer());
    const TVexKeyBuffer previousKey(FKeyRef->AllocShortKeyBuffer());
    uint8_t reference[kRecordIDSize], previousReference[kRecordIDSize];
    const size_t keySize = static_cast<size_t>(FKeyRef->ShortKeySize());
    bool havePrevious = false;
    int32_t pageNo = -1;
    int64_t pages = 0;
    do {
        if (position.Last().PageNo != pageNo) {
            pageNo = position.Last().PageNo;
            CheckWalk(++pages, pageNo);
        }
        if (!bitmap->IsRecordVisible(FIndexDef->FObjectID, &position)) continue;
        {
            const TVexBTreePage leaf = GetPage(sessionID, pageNo);
            const int32_t entryNo = position.Last().EntryNo;
            if (entryNo >= leaf.EntryCount()) throw EVexException(err::IndexPositionInvalid);
            std::memcpy(key.get(), leaf.GetPKey(entryNo), keySize);
            std::memcpy(reference, leaf.GetPReference(entryNo), kRecordIDSize);
        }
        if (havePrevious && FKeyRef->CompareShortKeys(key.get(), previousKey.get(), true, sessionID,
                                                      reference, previousReference) == 0) {
            bitmap->HideRecord(FIndexDef->FObjectID, &position);
            continue;
        }
        std::memcpy(previousKey.get(), key.get(), keySize);
        std::memcpy(previousReference, reference, kRecordIDSize);
        havePrevious = true;
    } while (GetNextPosition(sessionID, position));
}

// --- scans ---

TVexIndexSearchInfo* TVexBTreeRecordIndex::CreateSearchInfo() {
    if (!FSpareSearchInfo) return new TVexIndexSearchInfo();
    TVexIndexSearchInfo* info = FSpareSearchInfo.release();
    *info = TVexIndexSearchInfo();  // as a new one: no end, nothing found yet
    return info;
}

void TVexBTreeRecordIndex::FreeSearchInfo(TVexIndexSearchInfo* searchInfo) {
    if (searchInfo == nullptr) return;
    if (FSpareSearchInfo)
        delete searchInfo;
    else
        FSpareSearchInfo.reset(searchInfo);
}

bool TVexBTreeRecordIndex::FindByCondition(int32_t sessionID, bool first,
                                           const TVexScanSearchCondition& condition,
                                           bool partialCompare, TVexKeyPath& position) {
    TVexBTreePage root = Root(sessionID, err::IndexPositionNoTree);
    TLocalKey key(FKeyRef->ShortKeySize());
    FKeyRef->MakeShortKeyFromRecordBuffer(condition.KeyRecordBuffer, key.Bytes());
    const TVexPartialCompareGuard partial(*FKeyRef, condition.KeyRecordBuffer, partialCompare);
    position.Clear();
    return root.FindByCondition(sessionID, first, key.Bytes(), condition.Condition, position);
}

bool TVexBTreeRecordIndex::PositionAtSearchStart(int32_t sessionID, bool restart, bool goForward,
                                                 TVexScanSearchCondition* startScanCondition,
                                                 const uint8_t* recordBuffer,
                                                 TVexPageItemID recordID, TVexKeyPath& position) {
    if (startScanCondition == nullptr) {
        if (restart) return MovePosition(sessionID, true, position, goForward);
        return GetIndexPosition(sessionID, recordID, recordBuffer, &position);
    }
    bool found;
    {
        const TVexCompareFieldCountGuard columns(
            *FKeyRef, std::clamp(startScanCondition->KeyFieldCount, 0, FKeyRef->PartCount()));
        found = FindByCondition(sessionID, goForward, *startScanCondition,
                                startScanCondition->PartialCompare, position);
    }
    if (!found || restart) return found;
    // A scan that goes on from the cursor's record: from there, or from the range start when the
    // record lies before it.
    TVexKeyPath current;
    if (!GetIndexPosition(sessionID, recordID, recordBuffer, &current)) return false;
    const int32_t c = current.Compare(position);
    if (goForward ? c < 0 : c > 0) {
        if (goForward)
            GetPriorPosition(sessionID, position);
        else
            GetNextPosition(sessionID, position);
    } else {
        position.Assign(current);
    }
    return true;
}

bool TVexBTreeRecordIndex::PositionAtSearchEnd(int32_t sessionID, bool goForward,
                                               TVexScanSearchCondition* startScanCondition,
                                               TVexScanSearchCondition* endScanCondition,
                                               TVexIndexSearchInfo& searchInfo) {
    if (startScanCondition == nullptr) return true;
    searchInfo.EndPosition = std::make_unique<TVexKeyPath>();
    const TVexScanSearchCondition& condition =
        endScanCondition != nullptr ? *endScanCondition : *startScanCondition;
    const TVexCompareFieldCountGuard columns(
        *FKeyRef, std::clamp(condition.KeyFieldCount, 0, FKeyRef->PartCount()));
    return FindByCondition(sessionID, !goForward, condition, startScanCondition->PartialCompare,
                           *searchInfo.EndPosition);
}

bool TVexBTreeRecordIndex::FindRecord(int32_t sessionID, bool restart, bool goForward,
                                      TVexScanSearchCondition* startScanCondition,
                                      TVexScanSearchCondition* endScanCondition,
                                      uint8_t* recordBuffer, TVexPageItemID& recordID,
                                      TVexIndexSearchInfo* searchInfo) {
    AssertDatabaseLocked();
    if (searchInfo == nullptr) throw EVexException(err::IndexFindNoSearchInfo);
    if (restart && searchInfo->Initialized) throw EVexException(err::IndexFindRestartInitialized);
    bool ok = true;
    if (restart || !searchInfo->Initialized)
        ok = PositionAtSearchStart(sessionID, restart, goForward, startScanCondition, recordBuffer,
                                   recordID, searchInfo->Position);
    if (ok && !searchInfo->Initialized) {
        // A restart with one condition stands on that condition's first match, which its last
        // match cannot precede: the end is looked for only when the scan moves on (most key
        // searches stop at the first record).
        if (restart && endScanCondition == nullptr && startScanCondition != nullptr)
            searchInfo->EndPending = true;
        else
            ok = PositionAtSearchEnd(sessionID, goForward, startScanCondition, endScanCondition,
                                     *searchInfo);
    } else if (ok && searchInfo->EndPending) {
        // The caller holds the database's lock across the steps of one scan: the tree is the
        // one the start was found in.
        searchInfo->EndPending = false;
        ok = PositionAtSearchEnd(sessionID, searchInfo->Forward, startScanCondition,
                                 endScanCondition, *searchInfo);
    }
    if (ok && !restart) ok = MovePosition(sessionID, false, searchInfo->Position, goForward);
    if (ok && searchInfo->EndPosition != nullptr) {
        const int32_t c = searchInfo->Position.Compare(*searchInfo->EndPosition);
        ok = goForward ? c <= 0 : c >= 0;
    }
    if (!ok) return false;
    recordID = GetReferenceAtPosition(sessionID, searchInfo->Position);
    if (!searchInfo->Initialized) {
        searchInfo->Forward = goForward;
        searchInfo->Initialized = true;
    }
    return true;
}

int32_t TVexBTreeRecordIndex::CompareConditions(TVexScanSearchCondition* condition1,
                                                TVexScanSearchCondition* /*condition2*/) {
    switch (condition1->Condition) {
        case scGreater:
        case scGreaterEqual:
            return -1;
        case scLower:
        case scLowerEqual:
            return 1;
        default:
            return 0;
    }
}

int64_t TVexBTreeRecordIndex::GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                                        TVexScanSearchCondition* rangeCondition1,
                                                        TVexScanSearchCondition* rangeCondition2) {
    AssertDatabaseLocked();
    if (RootPageNo() == -1) throw EVexException(err::IndexRangeCountNoTree);
    const bool firstIsLow = CompareConditions(rangeCondition1, rangeCondition2) < 0;
    const TVexScanSearchCondition& low = firstIsLow ? *rangeCondition1 : *rangeCondition2;
    const TVexScanSearchCondition& high = firstIsLow ? *rangeCondition2 : *rangeCondition1;
    const TVexCompareFieldCountGuard columns(
        *FKeyRef, std::clamp(low.KeyFieldCount, 0, FKeyRef->PartCount()));
    TVexKeyPath position;
    if (!FindByCondition(sessionID, true, low, false, position)) return 0;
    const double from = position.GetApproxRecNoInPercents();
    if (!FindByCondition(sessionID, false, high, false, position)) return 0;
    const double to = position.GetApproxRecNoInPercents();
    // Halves round to even (the default rounding mode).
    const double count = std::nearbyint((to - from) * static_cast<double>(tableRecordCount));
    if (count < 0) return 0;
    if (count > static_cast<double>(tableRecordCount)) return tableRecordCount;
    return static_cast<int64_t>(count);
}

}  // namespace vex
