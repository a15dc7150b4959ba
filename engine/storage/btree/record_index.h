// The B-tree record index: every index of every table, one tree of (short key, record ID)
// entries in index pages of the index manager's page manager (the temporary one for temporary
// indexes). Record contents are read by ID through the table's record manager (a temporary
// index's walk takes them from the rows kept beside it while the table stands). No lock of its
// own: callers hold the database's lock, and one operation runs at a time (the key definition's
// compare settings are shared state, restored on every way out of an operation).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/btree/btree_page.h"
#include "engine/storage/btree/entry_sorter.h"
#include "engine/storage/btree/key_path.h"
#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/btree/record_key_ref.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/table/index_manager.h"

namespace vex {

// The state of one index scan, from CreateSearchInfo to FreeSearchInfo.
struct TVexIndexSearchInfo {
    bool Forward = false;                      // direction, stored by the first successful step
    bool Initialized = false;                  // false until the first successful FindRecord
    bool EndPending = false;                   // the end is found by the first step after the start
    std::unique_ptr<TVexKeyPath> EndPosition;  // last position of the range; none: no end
    TVexKeyPath Position;                      // current position
};

class TVexBTreeRecordIndex : public TVexIndex {
  public:
    explicit TVexBTreeRecordIndex(TVexBaseIndexManager* indexManager) : TVexIndex(indexManager) {}

    // Makes the root (its number goes into indexDef and FIndexDef) and, with a cursor, enters
    // every record of the table in physical order. A key that index pages cannot hold is
    // refused before any page is made; a failed fill frees the tree again.
    void CreateIndex(TVexCursor* cursor, TVexIndexDef* indexDef) override;
    void DropIndex(int32_t sessionID) override;
    // Frees every page but the root, which becomes an empty tree.
    void EmptyIndex(int32_t sessionID) override;
    // Builds the key definition; no page is read.
    void OpenIndex(const TVexIndexDef* indexDef) override;
    // Empties the tree and enters the table's records again; the root page stays where it is.
    void RebuildTemporaryIndex(TVexCursor* cursor) override;
    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                         TVexIndexPositionCache* indexPositionCache, int32_t tableState) override;
    // The record whose key follows (grmNext) or precedes the key of navigationInfo's buffer.
    void GetClosestRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo,
                                TVexIndexPositionCache* indexPositionCache,
                                int32_t tableState) override;
    bool StepsFromCache(const TVexIndexPositionCache* indexPositionCache, TVexPageItemID recordID,
                        int32_t tableState) const override;
    std::optional<bool> EntryBesideCached(const TVexIndexPositionCache* indexPositionCache,
                                          TVexPageItemID recordID, int32_t tableState,
                                          bool forward) const override;
    TVexKeyPath* CreateIndexPosition() override;
    void FreeIndexPosition(TVexKeyPath*& indexPosition) override;
    bool GetIndexPosition(int32_t sessionID, TVexPageItemID recordID, const uint8_t* recordBuffer,
                          TVexKeyPath* indexPosition) override;
    int32_t CompareRecordPositionsInIndex(TVexKeyPath* recordPosition1,
                                          TVexKeyPath* recordPosition2) override;
    // 1-based number in index order; -1 when the record is not in the index.
    int64_t GetRecNoByRecordID(int32_t sessionID, TVexPageItemID recordID,
                               const uint8_t* recordBuffer) override;
    TVexPageItemID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) override;
    void ApplyDistinctToRecordBitmap(int32_t sessionID, TVexRecordBitmap* bitmap,
                                     int32_t distinctFieldCount) override;
    TVexIndexSearchInfo* CreateSearchInfo() override;
    void FreeSearchInfo(TVexIndexSearchInfo* searchInfo) override;
    // One step of a scan: the first (restart) or next record of the range in the scan's
    // direction; false when the range is done.
    bool FindRecord(int32_t sessionID, bool restart, bool goForward,
                    TVexScanSearchCondition* startScanCondition,
                    TVexScanSearchCondition* endScanCondition, uint8_t* recordBuffer,
                    TVexPageItemID& recordID, TVexIndexSearchInfo* searchInfo) override;
    int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                        int32_t indexFieldCount) override;
    int32_t CompareConditions(TVexScanSearchCondition* condition1,
                              TVexScanSearchCondition* condition2) override;
    int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                      TVexScanSearchCondition* rangeCondition1,
                                      TVexScanSearchCondition* rangeCondition2) override;
    bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) override;
    bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer,
                         const uint8_t* newRecordBuffer) override;
    void InsertRecord(TVexCursor* cursor) override;
    void DeleteRecord(TVexCursor* cursor) override;
    void UpdateRecord(TVexCursor* cursor, bool beforeNewRecordIsStored) override;
    void InsertRecordEntry(int32_t sessionID, const uint8_t* recordBuffer,
                           TVexPageItemID recordID) override;
    void DeleteRecordEntry(int32_t sessionID, const uint8_t* recordBuffer,
                           TVexPageItemID recordID) override;
    int32_t GetMaxEntriesPerPage() override;
    int32_t GetEntrySize() override;
    void GetRecordIDByIndexPosition(int32_t sessionID, TVexKeyPath* indexPos,
                                    TVexPageItemID& recordID) override;

    // Working memory of a sorted build; past it the entries go to sorted runs in a file (tests
    // lower it).
    static inline int64_t BuildWorkingBytes = TVexEntryRuns::DefaultWorkingBytes;

    TVexRecordKeyRef* KeyRef() const { return FKeyRef.get(); }
    int32_t RootPageNo() const { return FIndexDef != nullptr ? FIndexDef->FRootPageNo : -1; }
    // Walks the whole tree and raises at the first fault (a diagnostic).
    void CheckIntegrity(int32_t sessionID);

  private:
    bool ChecksOwnKeys() const;
    // Deletes the cursor's record's entry at the position its cache holds for it, with no
    // search, when that position is surely the tree's own; false, nothing changed, otherwise.
    bool DeleteAtCachedPosition(int32_t sessionID, TVexCursor* cursor);
    TVexPageManager* PageManager() const;
    void AssertDatabaseLocked() const {
#ifndef NDEBUG
        if (TVexPageManager* pageManager = PageManager()) pageManager->AssertDatabaseLocked();
#endif
    }
    TVexBTreePage GetPage(int32_t sessionID, int32_t pageNo) const;
    // The root page; raises noTree when the index has no tree.
    TVexBTreePage Root(int32_t sessionID, const TVexError& noTree) const;
    void BuildKeyRef();
    // Enters every record of the table, read in physical order through the record manager.
    void FillFromTable(TVexCursor* cursor, int32_t sessionID);
    // Whether a build sorts the entries first: temporary indexes that take any key as it comes.
    bool BuildsSorted() const;
    void InsertEntry(int32_t sessionID, const uint8_t* recordBuffer, TVexPageItemID recordID);
    // The entry of a key already made, with its record's reference.
    void InsertKey(int32_t sessionID, const uint8_t* key, const uint8_t* reference,
                   TVexKeyOrder order = {});
    // The insert's path took the last entry on every level: the next key likely follows it.
    static bool PathAtEnd(const TVexKeyPath& path);
    // The last leaf and the nodes above it for the insert of key, from the unique check that
    // just found the key past every entry (the check's descent, kept: see FAppendPlace). False
    // when that check is not the last thing that read this tree or the key is another. The place
    // is used up either way.
    bool TakeAppendPlace(int32_t sessionID, const uint8_t* key, TVexKeyPath& nodes,
                         int32_t& leafPageNo, int32_t& leafEntryCount);
    // Whether FAppendPlace still shows the tree as it is (see there).
    bool AppendPlaceHolds(int32_t sessionID) const;
    // path: root to the last leaf, each at its last entry, as the tree is now.
    void KeepAppendPlace(int32_t sessionID, const TVexKeyPath& path);
    void KeepCheckedKey(const uint8_t* key);
    // The unique check of a key past the last entry through the kept last leaf, without a
    // descent; false (and the place forgotten) when it cannot tell.
    bool KeyFollowsKeptLeaf(int32_t sessionID, const uint8_t* recordBuffer);
    void DeleteEntry(int32_t sessionID, const uint8_t* recordBuffer, TVexPageItemID recordID,
                     const TVexError& notFound);
    // Reads the record at position into navigationInfo's buffer and remembers the position;
    // stepped: position is one step from the remembered one.
    void ReadAtPosition(int32_t sessionID, const TVexKeyPath& position,
                        TVexNavigationInfo& navigationInfo,
                        TVexIndexPositionCache* indexPositionCache, int32_t tableState,
                        bool stepped = false);
    // The record ID at a position one step from the remembered one: from the cache's copy of
    // the leaf when it holds, else from the page (copied for the steps after, once a walk goes on).
    TVexPageItemID ReferenceOfStep(int32_t sessionID, const TVexKeyPath& position,
                                   TVexIndexPositionCache& indexPositionCache,
                                   int32_t tableState) const;
    bool FindByCondition(int32_t sessionID, bool first, const TVexScanSearchCondition& condition,
                         bool partialCompare, TVexKeyPath& position);

    TVexPageItemID GetReferenceAtPosition(int32_t sessionID, const TVexKeyPath& position) const;
    bool GetFirstPosition(int32_t sessionID, TVexKeyPath& position) const;
    bool GetLastPosition(int32_t sessionID, TVexKeyPath& position) const;
    bool GetNextPosition(int32_t sessionID, TVexKeyPath& position) const;
    bool GetPriorPosition(int32_t sessionID, TVexKeyPath& position) const;
    bool MovePosition(int32_t sessionID, bool toEnd, TVexKeyPath& position, bool forward) const;
    bool PositionAtSearchStart(int32_t sessionID, bool restart, bool goForward,
                               TVexScanSearchCondition* startScanCondition,
                               const uint8_t* recordBuffer, TVexPageItemID recordID,
                               TVexKeyPath& position);
    bool PositionAtSearchEnd(int32_t sessionID, bool goForward,
                             TVexScanSearchCondition* startScanCondition,
                             TVexScanSearchCondition* endScanCondition,
                             TVexIndexSearchInfo& searchInfo);
    // Raises when a walk along the sibling links takes more steps than the pages could hold.
    void CheckWalk(int64_t steps, int32_t pageNo) const;

    std::unique_ptr<TVexRecordKeyRef> FKeyRef;
    // The last entry put in went after every other (keys arriving in order): the next insert
    // and unique check try the end of the tree first. Only a guess: a wrong one costs a compare.
    bool FLastInsertAtEnd = false;
    // A table checked by a PRIMARY KEY or UNIQUE definition checks the key before the record is
    // stored and enters it after; what runs in between writes other trees and pages. A check that
    // found the key past the tree's last entry keeps its descent here, and the insert of that key
    // starts at the leaf instead of descending again; an entry put at the end of the last leaf
    // without a split keeps its path for the next check. Both hold only while the tree is
    // provably as it was: no page of it read through this index since (FPagesRead), no commit,
    // rollback or pages dropped in the page manager, same session and root, and no other process
    // writing the file.
    struct TAppendPlace {
        bool Valid = false;       // Path is the tree's last leaf now
        bool KeyChecked = false;  // and Key was found past its last entry
        int32_t SessionID = -1;
        int32_t RootPageNo = -1;
        uint64_t PagesRead = 0;
        uint64_t Generation = 0;
        TVexKeyPath Path;          // root to the last leaf
        std::vector<uint8_t> Key;  // the short key checked
    };
    TAppendPlace FAppendPlace;
    // Moved on by every page of the tree this index reads (GetPage).
    mutable uint64_t FPagesRead = 0;
    // The state of the last scan that ended, kept for the next: a point search starts a scan
    // every time.
    std::unique_ptr<TVexIndexSearchInfo> FSpareSearchInfo;
};

// The index factory the stores give their index managers.
TVexIndexFactory BTreeRecordIndexFactory();

}  // namespace vex
