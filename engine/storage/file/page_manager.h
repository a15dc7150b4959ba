// The page cache of one database: shared clean pages, per-session dirty pages, commit and
// rollback. Ownership, the lists and their moves, and the locking rule are stated on
// TVexPageManager below; read them before touching a page's list.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/storage/file/database_mutex.h"
#include "engine/storage/file/ids.h"
#include "engine/storage/file/page_cache.h"

namespace vex {

class TVexStream;

// What one session has pending: its dirty pages (owned by the manager, see below), the pages it
// allocated and the pages it asked to free.
struct TVexSessionPageInfo {
    int32_t SessionID = 0;
    std::unique_ptr<TVexSortedPageList> DirtyPages;
    std::vector<int32_t> AddedPageNumbers;
    std::vector<int32_t> RemovedPageNumbers;
};

// Changes a user of the manager keeps back from a session's pages for a while (a table's
// counters, saved at every row change, held in memory between two changes of one transaction):
// they are written into the session's pages before those are applied, and go with them when they
// are cancelled. A holder is known to the manager only while it holds something.
class TVexHeldPageWrites {
  public:
    // Writes what is held for the session into its pages (nothing when it holds none for it).
    virtual void WriteHeld(int32_t sessionID) = 0;
    // Forgets what is held for the session.
    virtual void DropHeld(int32_t sessionID) = 0;

  protected:
    ~TVexHeldPageWrites() = default;
};

// A cache of clean pages shared by all sessions of one database, a private list of changed
// pages per session, and commit and rollback of a session's changes. The store behind it is
// given by the Internal* operations of a descendant.
//
// Ownership: the manager creates and destroys every page it hands out; each page is in exactly
// one of three places, and ParentList() says which:
//  - the shared list (ParentList() == &FSharedPages): clean pages any session may read. In: by
//    GetPage (read from the store) and by ApplyChanges (a written page, while there is room).
//    Out: eviction of the least recently used unpinned page in PutPage, a committed removal, a
//    newer copy replacing it, or a clean page released dirty (to its session's dirty list).
//  - a session's dirty list: pages the session added or changed and has not committed, seen by
//    it alone. In: AddPage, and PutPage when the last pin of a page is released dirty. Out:
//    ApplyChanges (written, then shared or destroyed) or CancelChanges (destroyed).
//  - detached (ParentList() == nullptr): an outdated shared copy that was replaced while pinned.
//    Its last PutPage moves it to its session's dirty list when dirty, else destroys it.
// A pin (GetPage or AddPage, each matched by exactly one PutPage) lends a page to one session; it
// never passes ownership, and a pinned page is never destroyed. A caller changes a page only
// while it holds a pin and marks it dirty before releasing it.
//
// Locking: none inside. Every call is made under the database's lock, which serialises all work
// on one database and so on its manager; the manager has no lock of its own.
class TVexPageManager {
  public:
    // Needs a started engine (vex::Startup): the cache capacity comes from the engine memory
    // manager's free-memory figure, and every page buffer is one of its blocks.
    TVexPageManager();
    virtual ~TVexPageManager();
    TVexPageManager(const TVexPageManager&) = delete;
    TVexPageManager& operator=(const TVexPageManager&) = delete;

    // Raises CannotFreeUncommittedPages when a session still has uncommitted pages; owners call it
    // before destroying the manager (the destructor itself frees everything without raising).
    void CheckAllCommitted() const;

    virtual int32_t GetPageCount() { return FPageCount; }
    // True when the store may hold pageCount pages: the damage checks' bound on what a stored
    // count or size may claim.
    virtual bool MayHoldPages(int64_t pageCount) { return pageCount <= GetPageCount(); }
    virtual bool IsCachedPageValid(int32_t sessionID, TVexPage* page);
    virtual void UpdatePageTableState(int32_t sessionID, TVexPage* page);
    virtual void LoadFromStream(TVexStream* stream);
    virtual void SaveToStream(TVexStream* stream);
    virtual void InternalAddPage(TVexPage* page) = 0;
    virtual void InternalRemovePage(int32_t pageNo) = 0;
    virtual bool InternalReadPage(TVexPage* page) = 0;
    virtual void InternalWritePage(TVexPage* page) = 0;
    // Writes pages of consecutive numbers in order, as one: on a raise none of them counts as
    // written and each keeps the bytes and state it had in the cache. A store that can join
    // neighbouring writes overrides it and PagesPerWrite; this form takes one page.
    virtual void InternalWritePages(TVexPage* const* pages, int32_t count);
    // The most pages one InternalWritePages call is given.
    virtual int32_t PagesPerWrite() const { return 1; }
    // Records the page for removal at the session's commit.
    virtual void RemovePage(TVexSessionID sessionID, TVexPageNo pageNo);
    // The page pinned for the session: its own dirty copy, else the shared one (checked against
    // the store when synchronizeAllowed and the cached state is not known valid), else read from
    // the store. Raises InvalidSessionID for NoSessionID, PageUsedByOtherSession when another
    // session pins it, ErrorReadingPage when the read fails and InvalidPageType for a page of
    // another type (AnyPageType accepts any).
    virtual TVexPage* GetPage(TVexSessionID sessionID, TVexPageNo pageNo, int32_t pageType,
                              bool synchronizeAllowed);
    // Commit: removals first, then every dirty page written in page order. All checks come
    // before the first write (see ValidateChanges); a failed write leaves the unwritten pages
    // with the session.
    virtual void ApplyChanges(int32_t sessionID);
    // The State stored in the file for a page; only a multi-user disk store can tell.
    virtual int32_t InternalReadPageState(int32_t pageNo);

    // A new page from the store, pinned and dirty, in the session's dirty list (InvalidPageNumber
    // when the store gives no number).
    TVexPage* AddPage(TVexSessionID sessionID, int32_t pageType);
    // Releases one pin; at the last one the page may change list (see above) or be evicted.
    void PutPage(TVexPage* page);
    // Rollback: destroys the session's dirty pages (InvalidIndexPage for a clean one,
    // CannotRemoveUsedPage for a pinned one; checked before any is destroyed) and gives its added
    // pages back to the store.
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
    // Moves on at every commit and rollback of any session and whenever the shared pages are
    // dropped: what a session read or wrote in a page is still what it sees there while the
    // number stands and no other process writes the file.
    uint64_t ChangeGeneration() const { return FChangeGeneration; }
    // The session's uncommitted pages, or nullptr when the session never used the manager.
    const TVexSessionPageInfo* FindSession(int32_t sessionID) const;

    // The lock of the database this manager serves (not owned). Debug builds check at the entry
    // points here, of the B-trees and of the record managers that the caller holds it; a
    // manager without one (tests drive some alone) is not checked.
    void SetDatabaseLock(const TVexDatabaseMutex* databaseLock) { FDatabaseLock = databaseLock; }
    void AssertDatabaseLocked() const {
        assert((FDatabaseLock == nullptr || FDatabaseLock->HeldByThisThread()) &&
               "the caller must hold the database's lock");
    }

    // The session has changed, added or freed pages not yet committed or dropped.
    bool HasChanges(int32_t sessionID) const;

    // A holder of held writes, known until it is removed (each once; removing an unknown one
    // does nothing). ApplyChanges has them write first, CancelChanges has them drop theirs.
    void AddHeldWrites(TVexHeldPageWrites* holder);
    void RemoveHeldWrites(TVexHeldPageWrites* holder);

  protected:
    void SetPageSizes(int32_t pageSize, int32_t pageHeaderSize);
    // The checks of ApplyChanges, made before anything is written: no page of the session
    // pinned (SessionPagesNotReleased, CannotWriteUsedPage) and every changed page marked
    // dirty (InvalidPage).
    void ValidateChanges(int32_t sessionID);
    // The held writes of the session written into its pages: the first step of every commit.
    void WriteHeldWrites(int32_t sessionID);
    // The buffer of a page evicted lately, kept for the next read when FRecycleBuffers (a
    // store whose reads fill a whole page buffer of their own); nullptr when none. The caller
    // owns what it takes.
    uint8_t* TakeSpareBuffer() {
        if (FSpareBuffers.empty()) return nullptr;
        uint8_t* buffer = FSpareBuffers.back();
        FSpareBuffers.pop_back();
        return buffer;
    }
    // Forgets every shared page (a pinned one stays with its user, detached): the file changed
    // under the cache.
    void DropSharedPages();

    int32_t FCacheCapacity = 0;
    uint64_t FChangeGeneration = 0;
    TVexSortedPageList FSharedPages;
    std::vector<TVexSessionPageInfo> FSessions;
    uint16_t FPageSize = 0;
    uint16_t FPageHeaderSize = 0;
    uint16_t FPageDataSize = 0;
    int32_t FPageCount = 0;
    bool FMultiUser = false;
    bool FIgnoreCRCErrors = false;
    bool FRecycleBuffers = false;

  private:
    TVexSessionPageInfo& SessionEntry(int32_t sessionID);
    TVexSessionPageInfo* FindSessionEntry(int32_t sessionID);
    void DropFromShared(TVexPage* page);

    // Detached pages: outdated copies still pinned by a user; owned here until their last release.
    std::vector<TVexPage*> FDetachedPages;
    // Index in FSessions of the entry FindSessionEntry found last.
    size_t FLastSession = 0;
    // Pins handed out by AddPage and GetPage and not yet released by PutPage. While it is 0 no
    // page is pinned, so a commit need not look through the shared pages for one.
    int64_t FPinCount = 0;
    // MemoryManager blocks of PageSize bytes, see TakeSpareBuffer. A few: a descent may read
    // more than one page before its first release evicts one.
    static constexpr size_t kSpareBufferCount = 4;
    std::vector<uint8_t*> FSpareBuffers;
    const TVexDatabaseMutex* FDatabaseLock = nullptr;
    std::vector<TVexHeldPageWrites*> FHeldWrites;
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

// Per session and table (sessions indexed by SessionSlot): whether the session holds a table lock
// and has loaded the table's change counter, so that cached pages validated under that counter need
// no file access.
class TVexDiskTablePagesCacheManager {
  public:
    void TableIsSLocked(TVexSessionID sessionID, TVexTableID tableID);
    void TableIsRWLocked(TVexSessionID sessionID, TVexTableID tableID);
    void TableIsSUnlocked(TVexSessionID sessionID, TVexTableID tableID);
    void TableIsRWUnlocked(TVexSessionID sessionID, TVexTableID tableID);
    bool GetIsMostUpdatedLoaded(TVexSessionID sessionID, TVexTableID tableID);
    void SetIsMostUpdatedLoaded(TVexSessionID sessionID, TVexTableID tableID, int32_t tableState);
    void BeginWorkWithTable(TVexSessionID sessionID, TVexTableID tableID);
    void EndWorkWithTable(TVexSessionID sessionID, TVexTableID tableID);
    bool GetWorkTableState(TVexSessionID sessionID, int32_t& workTableState);
    // The counter the session's cached pages of the table are checked under, while it holds a
    // counted lock and has loaded the counters.
    bool GetLoadedTableState(TVexSessionID sessionID, TVexTableID tableID, int32_t& tableState);

  private:
    TVexDTPCSessionInfo& Session(TVexSessionID sessionID);
    TVexDTPCTableInfo& Table(TVexSessionID sessionID, TVexTableID tableID);

    std::vector<TVexDTPCSessionInfo> FSessionInfo;
};

}  // namespace vex
