// The record-page and BLOB-page indexes of a disk table: small B-trees of (page number, amount)
// entries, one per record page (its record count) or per page of small BLOBs (its allocated
// bytes). No locks of their own: callers hold the database's lock.
#pragma once

#include <cstdint>

#include "engine/storage/btree/btree_page.h"
#include "engine/storage/btree/key_path.h"
#include "engine/storage/btree/key_ref.h"

namespace vex {

class TVexPageManager;

class TVexBTreePageIndex {
  public:
    explicit TVexBTreePageIndex(TVexPageManager* pageManager) : LPageManager(pageManager) {}
    virtual ~TVexBTreePageIndex() = default;
    TVexBTreePageIndex(const TVexBTreePageIndex&) = delete;
    TVexBTreePageIndex& operator=(const TVexBTreePageIndex&) = delete;

    // Whether a page whose entry holds amount can take addAmount more.
    virtual bool HasRoom(int32_t amount, int32_t addAmount) = 0;

    void CreateIndex(int32_t sessionID);
    void DropIndex(int32_t sessionID);
    void EmptyIndex(int32_t sessionID);
    void OpenIndex(int32_t rootPageNo) { FRootPageNo = rootPageNo; }

    int32_t RootPageNo() const { return FRootPageNo; }
    TVexPageKeyRef& KeyRef() { return FKeyRef; }

  protected:
    TVexBTreePage GetPage(int32_t sessionID, int32_t pageNo);
    bool GetFirstPosition(int32_t sessionID, TVexKeyPath& position);
    bool GetLastPosition(int32_t sessionID, TVexKeyPath& position);
    bool GetNextPosition(int32_t sessionID, TVexKeyPath& position);
    bool GetPriorPosition(int32_t sessionID, TVexKeyPath& position);
    bool FindPage(int32_t sessionID, int32_t pageNo, TVexKeyPath& position);
    // The first page after pageNo (scGreater) or the last before it (scLower).
    bool FindNearestPage(int32_t sessionID, int32_t pageNo, TVexSearchCondition condition,
                         TVexKeyPath& position);
    uint16_t GetAmount(int32_t sessionID, const TVexKeyPath& position);
    void SetAmount(int32_t sessionID, const TVexKeyPath& position, uint16_t amount);
    int32_t GetPageNoAtPosition(int32_t sessionID, const TVexKeyPath& position);
    // position is left on the page's entry.
    bool FindPageWithRoom(int32_t sessionID, int32_t addAmount, int32_t& pageNo,
                          TVexKeyPath& position);
    // found: where FindPageWithRoom left it, used when it is still pageNo's entry.
    void AddAmount(int32_t sessionID, int32_t addAmount, int32_t pageNo,
                   const TVexKeyPath* found = nullptr);
    void SubtractAmount(int32_t sessionID, int32_t addAmount, int32_t newAmount, int32_t pageNo);
    // Raises when a walk over the entries takes more steps than the pages could hold: the
    // sibling links of a damaged tree can run in a circle.
    void CheckWalk(int64_t steps, int32_t pageNo);

    int32_t FRootPageNo = -1;
    TVexPageKeyRef FKeyRef;
    TVexPageManager* LPageManager;
};

class TVexBTreeRecordPageIndex : public TVexBTreePageIndex {
  public:
    using TVexBTreePageIndex::TVexBTreePageIndex;

    bool HasRoom(int32_t amount, int32_t addAmount) override;

    // False when no record page has room (the caller adds a page). found, when given, keeps
    // the page's entry for the AddRecord that follows with no other change of this index.
    bool FindPageForNewRecord(int32_t sessionID, int32_t& pageNo, TVexKeyPath* found = nullptr);
    void AddRecord(int32_t sessionID, int32_t pageNo, int32_t addCount,
                   const TVexKeyPath* found = nullptr);
    // The page now holds newItemCount records; 0 removes its entry.
    void DeleteRecord(int32_t sessionID, int32_t pageNo, int32_t newItemCount);
    bool GetFirstRecordPage(int32_t sessionID, int32_t& pageNo);
    bool GetLastRecordPage(int32_t sessionID, int32_t& pageNo);
    // The neighbouring page in page-number order; false at the end. A damaged index whose step
    // does not move past currentPageNo raises 20032, so every walk ends.
    bool GetNextRecordPage(int32_t sessionID, int32_t currentPageNo, int32_t& nextPageNo);
    bool GetPriorRecordPage(int32_t sessionID, int32_t currentPageNo, int32_t& priorPageNo);
    // Record numbers from 0 in physical order (page number, then position on the page).
    void GetRecordByRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo, int32_t& recNoOnPage);
    void GetRecNoByRecord(int32_t sessionID, int32_t pageNo, int32_t recNoOnPage, int64_t& recNo);
    // Raises RecordPageIndexInvalid when the counts do not add up to storedRecordCount.
    void Validate(int32_t sessionID, int64_t storedRecordCount);

    int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
    void SetMaxRecordsOnPage(int32_t v) { FMaxRecordsOnPage = v; }

  private:
    int32_t FMaxRecordsOnPage = 0;
};

class TVexBTreeBlobPageIndex : public TVexBTreePageIndex {
  public:
    using TVexBTreePageIndex::TVexBTreePageIndex;

    bool HasRoom(int32_t amount, int32_t addAmount) override;

    bool FindPageForNewBlob(int32_t sessionID, int32_t blobSize, int32_t& pageNo);
    void AddBlob(int32_t sessionID, int32_t blobSize, int32_t pageNo);
    void DeleteBlob(int32_t sessionID, int32_t blobSize, int32_t pageNo);
    // -1 when the page has no entry.
    int32_t GetBlobPageAllocatedSpace(int32_t sessionID, int32_t pageNo);
};

}  // namespace vex
