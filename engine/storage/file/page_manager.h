#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/storage/file/page_cache.h"

namespace vex {

class TVexStream;

struct TVexSessionPageInfo {
    int32_t SessionID = 0;
    std::unique_ptr<TVexSortedPageList> DirtyPages;
    std::vector<int32_t> AddedPageNumbers;
    std::vector<int32_t> RemovedPageNumbers;
};

// The engine's own session (internal files, free-space pages); -1 means no session.
inline constexpr int32_t SystemSessionID = -2;
inline constexpr int32_t NoSessionID = -1;

// A cache of clean pages shared by all sessions of one database, a private list of changed
// pages per session, and commit and rollback of a session's changes. The store behind it is
// given by the Internal* operations of a descendant.
class TVexPageManager {
  public:
    TVexPageManager();
    virtual ~TVexPageManager();
    TVexPageManager(const TVexPageManager&) = delete;
    TVexPageManager& operator=(const TVexPageManager&) = delete;

    // Raises 20097 when a session still has uncommitted pages; owners call it before destroying
    // the manager (the destructor itself frees everything without raising).
    void CheckAllCommitted() const;

    virtual int32_t GetPageCount() { return FPageCount; }
    virtual bool IsCachedPageValid(int32_t sessionID, TVexPage* page);
    virtual void UpdatePageTableState(int32_t sessionID, TVexPage* page);
    virtual void LoadFromStream(TVexStream* stream);
    virtual void SaveToStream(TVexStream* stream);
    virtual void InternalAddPage(TVexPage* page) = 0;
    virtual void InternalRemovePage(int32_t pageNo) = 0;
    virtual bool InternalReadPage(TVexPage* page) = 0;
    virtual void InternalWritePage(TVexPage* page) = 0;
    virtual void RemovePage(int32_t sessionID, int32_t pageNo);
    virtual TVexPage* GetPage(int32_t sessionID, int32_t pageNo, int32_t pageType,
                              bool synchronizeAllowed);
    virtual void ApplyChanges(int32_t sessionID);
    // The State stored in the file for a page; only a multi-user disk store can tell.
    virtual int32_t InternalReadPageState(int32_t pageNo);

    TVexPage* AddPage(int32_t sessionID, int32_t pageType);
    void PutPage(TVexPage* page);
    void CancelChanges(int32_t sessionID);

    int32_t PageSize() const { return FPageSize; }
    int32_t PageHeaderSize() const { return FPageHeaderSize; }
    int32_t PageDataSize() const { return FPageDataSize; }
    int32_t PageCount() { return GetPageCount(); }
    bool MultiUser() const { return FMultiUser; }
    void SetMultiUser(bool v) { FMultiUser = v; }
    bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
    void SetIgnoreCRCErrors(bool v) { FIgnoreCRCErrors = v; }
    int32_t CacheCapacity() const { return FCacheCapacity; }
    const TVexSortedPageList& SharedPages() const { return FSharedPages; }
    // The session's uncommitted pages, or nullptr when the session never used the manager.
    const TVexSessionPageInfo* FindSession(int32_t sessionID) const;

  protected:
    void SetPageSizes(int32_t pageSize, int32_t pageHeaderSize);
    bool HasChanges(int32_t sessionID) const;
    // The checks of ApplyChanges, made before anything is written: no page of the session
    // pinned (20152, 20086) and every changed page marked dirty (20085).
    void ValidateChanges(int32_t sessionID);

    std::recursive_mutex FCSect;
    int32_t FCacheCapacity = 0;
    TVexSortedPageList FSharedPages;
    std::vector<TVexSessionPageInfo> FSessions;
    uint16_t FPageSize = 0;
    uint16_t FPageHeaderSize = 0;
    uint16_t FPageDataSize = 0;
    int32_t FPageCount = 0;
    bool FMultiUser = false;
    bool FIgnoreCRCErrors = false;

  private:
    TVexSessionPageInfo& SessionEntry(int32_t sessionID);
    TVexSessionPageInfo* FindSessionEntry(int32_t sessionID);
    void DropFromShared(TVexPage* page);

    // Outdated copies still pinned by a user; destroyed on their last release.
    std::vector<TVexPage*> FDetachedPages;
    // Pins handed out by AddPage and GetPage and not yet released by PutPage. While it is 0 no
    // page is pinned, so a commit need not look through the shared pages for one.
    int64_t FPinCount = 0;
};

// Pins a page for a scope: PutPage on the way out, also under exceptions.
class TVexPinnedPage {
  public:
    TVexPinnedPage(TVexPageManager& manager, TVexPage* page) : FManager(manager), FPage(page) {}
    ~TVexPinnedPage() {
        if (FPage) FManager.PutPage(FPage);
    }
    TVexPinnedPage(const TVexPinnedPage&) = delete;
    TVexPinnedPage& operator=(const TVexPinnedPage&) = delete;
    TVexPage* operator->() const { return FPage; }
    TVexPage* get() const { return FPage; }

  private:
    TVexPageManager& FManager;
    TVexPage* FPage;
};

struct TVexDTPCTableInfo {
    int32_t TableID = 0;
    int32_t TableSLockCount = 0;
    int32_t TableRWLockCount = 0;
    bool IsMostUpdatedLoaded = false;
    int32_t TableState = -1;
    void Reset() {
        IsMostUpdatedLoaded = false;
        TableState = -1;
    }
};

struct TVexDTPCSessionInfo {
    std::vector<TVexDTPCTableInfo> FTableInfo;
    std::vector<int32_t> FWorkTableIDs;
};

// Per session and table: whether the session holds a table lock and has loaded the table's
// change counter, so that cached pages validated under that counter need no file access.
class TVexDiskTablePagesCacheManager {
  public:
    void TableIsSLocked(int32_t sessionID, int32_t tableID);
    void TableIsRWLocked(int32_t sessionID, int32_t tableID);
    void TableIsSUnlocked(int32_t sessionID, int32_t tableID);
    void TableIsRWUnlocked(int32_t sessionID, int32_t tableID);
    bool GetIsMostUpdatedLoaded(int32_t sessionID, int32_t tableID);
    void SetIsMostUpdatedLoaded(int32_t sessionID, int32_t tableID, int32_t tableState);
    void BeginWorkWithTable(int32_t sessionID, int32_t tableID);
    void EndWorkWithTable(int32_t sessionID, int32_t tableID);
    bool GetWorkTableState(int32_t sessionID, int32_t& workTableState);

  private:
    TVexDTPCSessionInfo& Session(int32_t sessionID);
    TVexDTPCTableInfo& Table(int32_t sessionID, int32_t tableID);

    std::vector<TVexDTPCSessionInfo> FSessionInfo;
};

}  // namespace vex
