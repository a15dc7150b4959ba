// The page cache's moves between its lists; the ownership and locking rules are in the header.
// Every move asserts where the page comes from.
#include "engine/storage/file/page_manager.h"

#include <algorithm>
#include <cassert>
#include <random>

#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/database_file_format.h"

namespace vex {

namespace {

// Gives a state from 0 to NewPageStateLimit - 1: the distribution includes both ends, hence the -
// 1. Each thread seeds its own generator once, on its first call, so no generator is shared
// between threads.
int32_t RandomPageState() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, NewPageStateLimit - 1)(gen);
}

// True when the list holds this very page and the page knows it.
[[maybe_unused]] bool Holds(const TVexSortedPageList& list, const TVexPage* page) {
    // Checked from both sides, since the page's pointer and the list's entry are set in separate
    // steps. Finding the same number is not enough: the list could hold another copy of that page.
    return page->ParentList() == &list && list.Find(page->PageNo()) == page;
}

}  // namespace

TVexPageManager::TVexPageManager() {
    assert(MemoryManager != nullptr && "the engine is not started");
    // One page of capacity for each 64 KiB of free memory, at most 1000: 32 MiB free gives 512
    // pages, 64 MiB would give 1024 and is cut to 1000. The minimum is taken in 64 bits, so the
    // cast cannot overflow.
    FCacheCapacity =
        static_cast<int32_t>(std::min<int64_t>(MemoryManager->GetFreeMemorySize() / 65536, 1000));
}

// The lists only point at pages, so each of the three places is walked and its pages deleted here.
// Uncommitted pages are dropped without being written. Spare buffers belong to no page any more
// and go back to the memory manager separately.
TVexPageManager::~TVexPageManager() {
    for (auto& s : FSessions)
        for (int32_t i = 0; i < s.DirtyPages->Count(); ++i) delete s.DirtyPages->PageAt(i);
    for (int32_t i = 0; i < FSharedPages.Count(); ++i) delete FSharedPages.PageAt(i);
    for (TVexPage* p : FDetachedPages) delete p;
    for (uint8_t* buffer : FSpareBuffers) MemoryManager->FreeAndNil(buffer);
}

void TVexPageManager::CheckAllCommitted() const {
    for (const auto& s : FSessions)
        if (s.DirtyPages->Count() > 0) throw EVexException(err::CannotFreeUncommittedPages);
}

void TVexPageManager::SetPageSizes(int32_t pageSize, int32_t pageHeaderSize) {
    // Pages keep the header size they were made with.
    assert((FPageHeaderSize == 0 || FPageHeaderSize == pageHeaderSize) &&
           "a manager's page header size never changes");
    // All three sizes are kept in 16 bits, so pageSize must stay below 65536 and pageHeaderSize
    // must not exceed pageSize.
    FPageSize = static_cast<uint16_t>(pageSize);
    FPageHeaderSize = static_cast<uint16_t>(pageHeaderSize);
    FPageDataSize = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

// With this default a shared page is synchronized at each GetPage that allows it. A descendant
// that can vouch for a cached page overrides this together with UpdatePageTableState, which
// GetPage calls after a read or a synchronization.
bool TVexPageManager::IsCachedPageValid(int32_t, TVexPage*) {
    return false;
}
void TVexPageManager::UpdatePageTableState(int32_t, TVexPage*) {}
void TVexPageManager::LoadFromStream(TVexStream*) {}
void TVexPageManager::SaveToStream(TVexStream*) {}
// One page after another, which keeps the all-or-nothing rule only because the default
// PagesPerWrite limits a call to a single page. A descendant that raises that limit has to
// override this as well.
void TVexPageManager::InternalWritePages(TVexPage* const* pages, int32_t count) {
    for (int32_t i = 0; i < count; ++i) InternalWritePage(pages[i]);
}

int32_t TVexPageManager::InternalReadPageState(int32_t) {
    return PageStateUnknown;
}

TVexSessionPageInfo* TVexPageManager::FindSessionEntry(int32_t sessionID) {
    // Every page call asks; they come in runs of one session's. An entry is never removed and
    // its ID never changes, so the one found last is found again at its index.
    if (FLastSession < FSessions.size() && FSessions[FLastSession].SessionID == sessionID)
        return &FSessions[FLastSession];
    // The remembered index missed: scan all entries and remember the hit. Misses leave
    // FLastSession alone, and its bounds check covers the time when FSessions is still empty.
    for (size_t i = 0; i < FSessions.size(); ++i)
        if (FSessions[i].SessionID == sessionID) {
            FLastSession = i;
            return &FSessions[i];
        }
    return nullptr;
}

// The const lookup: it neither uses nor moves FLastSession, and it never creates an entry, so
// asking about an unknown session leaves no trace.
const TVexSessionPageInfo* TVexPageManager::FindSession(int32_t sessionID) const {
    for (const auto& s : FSessions)
        if (s.SessionID == sessionID) return &s;
    return nullptr;
}

// Finds the session's entry or appends an empty one. Appending may move the entries, so a
// reference or pointer to one must not be kept across a call that can add a session.
TVexSessionPageInfo& TVexPageManager::SessionEntry(int32_t sessionID) {
    if (auto* s = FindSessionEntry(sessionID)) return *s;
    TVexSessionPageInfo info;
    info.SessionID = sessionID;
    // The list lives on the heap so that its address survives a move of the entry: the pages'
    // ParentList() pointers refer to it.
    info.DirtyPages = std::make_unique<TVexSortedPageList>();
    FSessions.push_back(std::move(info));
    return FSessions.back();
}

// Wider than a look at the dirty pages: a session that has only asked to free a page has an empty
// dirty list, yet still has something to commit.
bool TVexPageManager::HasChanges(int32_t sessionID) const {
    const auto* s = FindSession(sessionID);
    return s != nullptr && (s->DirtyPages->Count() > 0 || !s->AddedPageNumbers.empty() ||
                            !s->RemovedPageNumbers.empty());
}

// Takes an outdated copy out of the shared list. A pinned copy cannot be destroyed under its
// user: it is detached and goes away on its last release, so no later reader gets its bytes.
void TVexPageManager::DropFromShared(TVexPage* page) {
    assert(Holds(FSharedPages, page));
    // Taken out while the page still exists, as its number is needed for the search.
    FSharedPages.Delete(page->PageNo());
    if (page->UseCount() == 0) {
        delete page;
        return;
    }
    page->SetParentList(nullptr);
    FDetachedPages.push_back(page);
}

void TVexPageManager::DropSharedPages() {
    ++FChangeGeneration;
    // Works from a copy of the pointers: DropFromShared deletes list entries, which shifts the
    // later ones down, so an index loop over the list itself would skip pages.
    std::vector<TVexPage*> pages;
    for (int32_t i = 0; i < FSharedPages.Count(); ++i) pages.push_back(FSharedPages.PageAt(i));
    for (TVexPage* p : pages) DropFromShared(p);
}

// Only notes the number. The page can still be read until ApplyChanges frees it in the store, and
// CancelChanges forgets the request.
void TVexPageManager::RemovePage(TVexSessionID sessionID, TVexPageNo pageNo) {
    AssertDatabaseLocked();
    SessionEntry(sessionID.Value).RemovedPageNumbers.push_back(pageNo.Value);
}

TVexPage* TVexPageManager::AddPage(TVexSessionID sessionID, int32_t pageType) {
    AssertDatabaseLocked();
    auto& session = SessionEntry(sessionID.Value);
    // Held by the unique_ptr until the dirty list has it, so a raise on the way destroys the page.
    auto page = std::make_unique<TVexPage>(this);
    InternalAddPage(page.get());
    // A page starts with number -1, so finding it here means that InternalAddPage assigned none.
    if (page->PageNo() == -1) throw EVexException(err::InvalidPageNumber);
    page->SetUseCount(page->UseCount() + 1);
    page->SetIsDirty(true);
    page->SetReloaded(false);
    // Stores with a shorter page header have no room for these fields; writing them would run into
    // the data area.
    if (PageHeaderSize() >= DiskPageHeaderSize) {
        TVexDiskPageHeaderView header{page->PageBuffer()};
        header.SetPageType(static_cast<uint16_t>(pageType));
        header.SetState(RandomPageState());
    }
    page->SetParentList(session.DirtyPages.get());
    page->SetSessionID(sessionID.Value);
    // A cached copy of a page that was freed and is now reused.
    if (TVexPage* stale = FSharedPages.Find(page->PageNo())) DropFromShared(stale);
    // Insert refuses a number the session already has in its dirty list; the new page is then
    // destroyed and the older one stays.
    if (!session.DirtyPages->Insert(page.get())) throw EVexException(err::InvalidPageNumber);
    // Recorded only after the insert succeeded. CancelChanges uses these numbers to give the pages
    // back to the store.
    session.AddedPageNumbers.push_back(page->PageNo());
    ++FPinCount;
    return page.release();
}

TVexPage* TVexPageManager::GetPage(TVexSessionID sessionID, TVexPageNo pageNo, int32_t pageType,
                                   bool synchronizeAllowed) {
    AssertDatabaseLocked();
    if (sessionID.Value == NoSessionID) throw EVexException(err::InvalidSessionID);
    auto& session = SessionEntry(sessionID.Value);
    // The session's own copy comes first, so it sees its uncommitted changes while other sessions
    // keep getting the shared copy.
    TVexPage* page = session.DirtyPages->Find(pageNo.Value);
    if (page == nullptr) {
        page = FSharedPages.Find(pageNo.Value);
        if (page != nullptr) {
            // Refused before a reload could overwrite the holder's bytes.
            if (page->UseCount() > 0 && page->SessionID() != sessionID.Value)
                throw EVexException(err::PageUsedByOtherSession);
            if (synchronizeAllowed && !IsCachedPageValid(sessionID.Value, page)) {
                try {
                    page->Synchronize();
                } catch (...) {
                    // Its bytes are now unknown: nobody may get them from the cache.
                    if (page->UseCount() == 0) DropFromShared(page);
                    throw;
                }
                // Done only after a successful reload, so that the page is never noted as valid
                // under a table state its bytes were not checked for.
                UpdatePageTableState(sessionID.Value, page);
            }
            page->SetParentList(&FSharedPages);
        } else {
            // Read and check before caching, so a failed or garbled read leaves nothing behind.
            auto fresh = std::make_unique<TVexPage>(this);
            // Set before the read, because the page object is all that InternalReadPage receives
            // to tell which page is wanted.
            fresh->SetPageNo(pageNo.Value);
            fresh->SetSessionID(sessionID.Value);
            if (!InternalReadPage(fresh.get()))
                throw EVexException(err::ErrorReadingPage, pageNo.Value, pageType);
            // The type is compared only where the header is long enough to hold one. AnyPageType
            // skips the check, and so does FIgnoreCRCErrors, which lets damaged pages be read.
            if (!FIgnoreCRCErrors && PageHeaderSize() >= DiskPageHeaderSize &&
                pageType != AnyPageType) {
                const int32_t found = TVexDiskPageHeaderView{fresh->PageBuffer()}.PageType();
                if (found != pageType) throw EVexException(err::InvalidPageType, pageType, found);
            }
            UpdatePageTableState(sessionID.Value, fresh.get());
            fresh->SetParentList(&FSharedPages);
            // The search above found no such number, so the insert is expected to succeed. Nothing
            // is evicted here: the list may exceed its capacity until a PutPage trims it.
            [[maybe_unused]] const bool inserted = FSharedPages.Insert(fresh.get());
            assert(inserted);
            page = fresh.release();
        }
    }
    if (page->UseCount() > 0 && page->SessionID() != sessionID.Value)
        throw EVexException(err::PageUsedByOtherSession);
    // An unpinned shared page passes to whichever session pins it next. The ID stays after the
    // release, so it names a current user only while UseCount() is above 0.
    page->SetSessionID(sessionID.Value);
    // The same session may pin a page repeatedly; each pin counts here and in FPinCount, and each
    // needs its own PutPage.
    page->SetUseCount(page->UseCount() + 1);
    ++FPinCount;
    return page;
}

void TVexPageManager::PutPage(TVexPage* page) {
    AssertDatabaseLocked();
    assert(page->UseCount() > 0 && "released more often than pinned");
    page->SetUseCount(page->UseCount() - 1);
    --FPinCount;
    if (page->UseCount() == 0) {
        page->SetReloaded(false);
        // A changed page goes to its session's private list until commit or rollback.
        auto moveToSession = [this](TVexPage* p) {
            assert(p->UseCount() == 0 && p->IsDirty());
            auto& session = SessionEntry(p->SessionID());
            // Fails when the session already has a dirty page of this number, as can happen for a
            // detached copy. The page is in no list by then, so it has to be destroyed before
            // raising.
            if (!session.DirtyPages->Insert(p)) {
                delete p;
                throw EVexException(err::PageUsedByOtherSession);
            }
            p->SetParentList(session.DirtyPages.get());
        };
        TVexSortedPageList* parent = page->ParentList();
        if (parent == nullptr) {
            // A detached, outdated copy: its changes still belong to the session; clean, it goes.
            std::erase(FDetachedPages, page);
            if (page->IsDirty())
                moveToSession(page);
            else
                delete page;
            return;
        }
        if (parent == &FSharedPages) {
            assert(Holds(FSharedPages, page));
            if (page->IsDirty()) {
                // Leaves the shared list before entering the other one: moveToSession may destroy
                // the page, and the shared list would then keep a dangling pointer.
                FSharedPages.Delete(page->PageNo());
                moveToSession(page);
            } else {
                // The last release counts as the use, not the GetPage, so a page just let go is
                // the last candidate for eviction.
                FSharedPages.UpdateLRU(page);
            }
        }
    }
    // A page that went to a dirty list skips this, since the shared list did not grow. With a
    // capacity of 1000, the release that finds 1001 pages evicts one. Pinned pages are passed
    // over, so the list stays too long if all are pinned. The released page itself may be evicted:
    // do not touch it afterwards.
    if (page->ParentList() == &FSharedPages && FSharedPages.Count() > FCacheCapacity) {
        for (TVexPage* p = FSharedPages.FirstByLRU(); p != nullptr; p = FSharedPages.NextByLRU()) {
            if (p->UseCount() != 0) continue;
            assert(Holds(FSharedPages, p));
            FSharedPages.Delete(p->PageNo());
            // A read after an eviction needs a buffer again: this one, instead of a free and an
            // allocation through the memory manager.
            if (FRecycleBuffers && FSpareBuffers.size() < kSpareBufferCount && p->OwnBuffer()) {
                FSpareBuffers.push_back(p->PageBuffer());
                // The spare list owns the block now; left in place, it would be freed along with
                // the page.
                p->SetPageBuffer(nullptr);
            }
            delete p;
            if (FSharedPages.Count() <= FCacheCapacity) break;
        }
    }
}

void TVexPageManager::ValidateChanges(int32_t sessionID) {
    // The shared list can hold the whole cache; with no pin out there is nothing to find in it.
    for (int32_t i = 0; FPinCount > 0 && i < FSharedPages.Count(); ++i) {
        const TVexPage* p = FSharedPages.PageAt(i);
        // Both tests are needed: the session ID remains on a page after its release, and a pin by
        // another session does not block this commit.
        if (p->SessionID() == sessionID && p->UseCount() > 0)
            throw EVexException(err::SessionPagesNotReleased);
    }
    const auto* session = FindSession(sessionID);
    if (session == nullptr) return;
    const TVexSortedPageList& dirty = *session->DirtyPages;
    for (int32_t i = 0; i < dirty.Count(); ++i) {
        const TVexPage* p = dirty.PageAt(i);
        if (p->UseCount() > 0) throw EVexException(err::CannotWriteUsedPage);
        // A page about to be removed is discarded, not written, so it need not be marked dirty.
        // Any other page in the list has to be.
        const bool removed =
            std::find(session->RemovedPageNumbers.begin(), session->RemovedPageNumbers.end(),
                      p->PageNo()) != session->RemovedPageNumbers.end();
        if (!removed && !p->IsDirty()) throw EVexException(err::InvalidPage);
    }
}

void TVexPageManager::AddHeldWrites(TVexHeldPageWrites* holder) {
    // Adding a holder twice keeps one entry, so a holder may register at each change without being
    // called twice.
    if (std::find(FHeldWrites.begin(), FHeldWrites.end(), holder) == FHeldWrites.end())
        FHeldWrites.push_back(holder);
}

void TVexPageManager::RemoveHeldWrites(TVexHeldPageWrites* holder) {
    std::erase(FHeldWrites, holder);
}

void TVexPageManager::WriteHeldWrites(int32_t sessionID) {
    if (FHeldWrites.empty()) return;
    // A holder that has written leaves the list.
    const std::vector<TVexHeldPageWrites*> holders = FHeldWrites;
    for (TVexHeldPageWrites* holder : holders) holder->WriteHeld(sessionID);
}

void TVexPageManager::ApplyChanges(int32_t sessionID) {
    AssertDatabaseLocked();
    // Comes before the validation, since held writes change pages that must be checked and written
    // in this same commit. They may also create the session's entry, which is why it is looked up
    // only afterwards.
    WriteHeldWrites(sessionID);
    // Moves on even if the commit is then refused or has nothing to write: held writes may already
    // have changed pages.
    ++FChangeGeneration;
    // Everything is checked before anything is written, so a refused commit changes nothing.
    ValidateChanges(sessionID);
    auto* session = FindSessionEntry(sessionID);
    if (session == nullptr) return;
    TVexSortedPageList& dirty = *session->DirtyPages;

    for (const int32_t pageNo : session->RemovedPageNumbers) {
        InternalRemovePage(pageNo);
        // A page both changed and removed is destroyed unwritten, which keeps it out of the write
        // loop below.
        if (TVexPage* p = dirty.Find(pageNo)) {
            dirty.Delete(pageNo);
            delete p;
        }
        if (TVexPage* p = FSharedPages.Find(pageNo)) DropFromShared(p);
    }
    // Cleared before the writes, so repeating the commit after a failed write does not free the
    // same pages twice.
    session->RemovedPageNumbers.clear();
    session->AddedPageNumbers.clear();

    std::vector<int32_t> written;
    written.reserve(static_cast<size_t>(dirty.Count()));
    // Pages whose numbers follow each other lie side by side in the store: one write each run.
    const int32_t most = std::max(PagesPerWrite(), 1);
    std::vector<TVexPage*> run;
    run.reserve(static_cast<size_t>(std::min(dirty.Count(), most)));
    try {
        for (int32_t i = 0; i < dirty.Count();) {
            run.clear();
            for (; i < dirty.Count() && static_cast<int32_t>(run.size()) < most; ++i) {
                TVexPage* page = dirty.PageAt(i);
                assert(Holds(dirty, page) && page->UseCount() == 0);
                // The list is sorted, so comparing with the last page of the run is enough. Dirty
                // pages 4, 5, 6 and 9 give the runs 4-6 and 9; with a limit of 2 they give 4-5, 6
                // and 9. The break leaves i on the page that starts the next run.
                if (!run.empty() && page->PageNo() != run.back()->PageNo() + 1) break;
                run.push_back(page);
            }
            // If this raises, no page of the run has been marked clean or added to written, so the
            // whole run stays dirty with the session.
            InternalWritePages(run.data(), static_cast<int32_t>(run.size()));
            for (TVexPage* page : run) {
                page->SetIsDirty(false);
                // Noted before the page may be deleted below. The dirty list keeps its entries
                // during the loop, so that i stays right, and drops them afterwards.
                written.push_back(page->PageNo());
                // The old copy goes first: it frees a place for the new one, and Insert would
                // refuse a second page of the same number.
                if (TVexPage* old = FSharedPages.Find(page->PageNo())) DropFromShared(old);
                // A commit never evicts: when the shared list is full, the written page is
                // destroyed and later read from the store again.
                if (FSharedPages.Count() < FCacheCapacity) {
                    page->SetParentList(&FSharedPages);
                    FSharedPages.Insert(page);
                } else {
                    delete page;
                }
            }
        }
    } catch (...) {
        // Written pages have moved on; the rest stay with the session.
        for (const int32_t pageNo : written) dirty.Delete(pageNo);
        throw;
    }
    // Only empties the list; its pages are now shared or already destroyed.
    dirty.Clear();
}

void TVexPageManager::CancelChanges(int32_t sessionID) {
    AssertDatabaseLocked();
    if (!FHeldWrites.empty()) {
        const std::vector<TVexHeldPageWrites*> holders = FHeldWrites;
        // Held changes go first; kept, they would be written into the session's pages at its next
        // commit, after the rollback.
        for (TVexHeldPageWrites* holder : holders) holder->DropHeld(sessionID);
    }
    ++FChangeGeneration;
    auto* session = FindSessionEntry(sessionID);
    if (session == nullptr) return;
    TVexSortedPageList& dirty = *session->DirtyPages;
    // A pass of its own before the deletion, so a raise leaves the dirty pages and the lists of
    // added and removed numbers as they were.
    for (int32_t i = 0; i < dirty.Count(); ++i) {
        const TVexPage* p = dirty.PageAt(i);
        if (!p->IsDirty()) throw EVexException(err::InvalidIndexPage);
        if (p->UseCount() > 0) throw EVexException(err::CannotRemoveUsedPage);
    }
    for (int32_t i = 0; i < dirty.Count(); ++i) delete dirty.PageAt(i);
    dirty.Clear();
    const std::vector<int32_t> added = std::move(session->AddedPageNumbers);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    session->AddedPageNumbers.clear();
    session->RemovedPageNumbers.clear();
    // Pages the session added go back to the store. Those it wanted to remove stay there, as their
    // removal was never carried out.
    for (const int32_t pageNo : added) InternalRemovePage(pageNo);
}

// ---------------------------------------------------------------------------------------------
// TVexDiskTablePagesCacheManager

TVexDTPCSessionInfo& TVexDiskTablePagesCacheManager::Session(TVexSessionID sessionID) {
    // Session -2 gets slot 0 and session 0 gets slot 2. The array grows to the highest slot asked
    // for, and growing may move the entries, so a returned reference should be used at once.
    const int64_t index = SessionSlot(sessionID.Value);
    if (index < 0) throw EVexException(err::InvalidSessionID);
    if (index >= static_cast<int64_t>(FSessionInfo.size()))
        FSessionInfo.resize(static_cast<size_t>(index) + 1);
    return FSessionInfo[static_cast<size_t>(index)];
}

// Even a plain query creates the table's entry, with no locks and state -1. The reference lasts
// only until another table is added for the session or the session array grows.
TVexDTPCTableInfo& TVexDiskTablePagesCacheManager::Table(TVexSessionID sessionID,
                                                         TVexTableID tableID) {
    auto& tables = Session(sessionID).FTableInfo;
    for (auto& t : tables)
        if (t.TableID == tableID.Value) return t;
    TVexDTPCTableInfo info;
    info.TableID = tableID.Value;
    tables.push_back(info);
    return tables.back();
}

void TVexDiskTablePagesCacheManager::TableIsSLocked(TVexSessionID sessionID, TVexTableID tableID) {
    auto& t = Table(sessionID, tableID);
    // Only the first lock of either kind clears the mark. An RW lock taken on top of a shared one
    // keeps it, since the table was locked throughout.
    if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
    ++t.TableSLockCount;
}

void TVexDiskTablePagesCacheManager::TableIsRWLocked(TVexSessionID sessionID, TVexTableID tableID) {
    auto& t = Table(sessionID, tableID);
    if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
    ++t.TableRWLockCount;
}

void TVexDiskTablePagesCacheManager::TableIsSUnlocked(TVexSessionID sessionID,
                                                      TVexTableID tableID) {
    auto& t = Table(sessionID, tableID);
    // An unlock without a matching lock leaves the count at 0 instead of making it negative, which
    // would spoil the sums tested elsewhere.
    if (t.TableSLockCount > 0) --t.TableSLockCount;
    if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

void TVexDiskTablePagesCacheManager::TableIsRWUnlocked(TVexSessionID sessionID,
                                                       TVexTableID tableID) {
    auto& t = Table(sessionID, tableID);
    if (t.TableRWLockCount > 0) --t.TableRWLockCount;
    // The mark goes with the last lock of either kind: with one shared and one RW lock, releasing
    // the RW lock keeps it, and releasing the shared one then clears it.
    if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

bool TVexDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(TVexSessionID sessionID,
                                                            TVexTableID tableID) {
    const auto& t = Table(sessionID, tableID);
    return t.IsMostUpdatedLoaded && t.TableSLockCount + t.TableRWLockCount > 0;
}

void TVexDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(TVexSessionID sessionID,
                                                            TVexTableID tableID,
                                                            int32_t tableState) {
    auto& t = Table(sessionID, tableID);
    // The mark lives only between the taking and the release of a shared or RW lock, which both
    // clear it. Set under an intent lock (or none) it would outlive that lock, and a later load
    // would skip the file and keep counters another process has changed since.
    if (t.IsMostUpdatedLoaded || t.TableSLockCount + t.TableRWLockCount == 0) return;
    t.IsMostUpdatedLoaded = true;
    t.TableState = tableState;
}

bool TVexDiskTablePagesCacheManager::GetLoadedTableState(TVexSessionID sessionID,
                                                         TVexTableID tableID,
                                                         int32_t& tableState) {
    const auto& t = Table(sessionID, tableID);
    // Assigned even when the result is False; it is then -1, because the state is set and reset
    // together with the mark.
    tableState = t.TableState;
    return t.IsMostUpdatedLoaded && t.TableSLockCount + t.TableRWLockCount > 0;
}

void TVexDiskTablePagesCacheManager::BeginWorkWithTable(TVexSessionID sessionID,
                                                        TVexTableID tableID) {
    // The last number is the table being worked on. A table may be entered more than once, and
    // each entry needs its own EndWorkWithTable.
    Session(sessionID).FWorkTableIDs.push_back(tableID.Value);
}

void TVexDiskTablePagesCacheManager::EndWorkWithTable(TVexSessionID sessionID,
                                                      TVexTableID tableID) {
    auto& ids = Session(sessionID).FWorkTableIDs;
    auto it = std::find(ids.begin(), ids.end(), tableID.Value);
    // Ending work on a table that was never begun does nothing.
    if (it != ids.end()) ids.erase(it);
}

bool TVexDiskTablePagesCacheManager::GetWorkTableState(TVexSessionID sessionID,
                                                       int32_t& workTableState) {
    auto& ids = Session(sessionID).FWorkTableIDs;
    // Without a current table the output is left untouched, so callers must look at the result
    // first.
    if (ids.empty()) return false;
    // The table begun last decides. Calling Table here does not disturb ids: the session's slot
    // already exists, and only its table list may grow.
    const auto& t = Table(sessionID, TVexTableID(ids.back()));
    workTableState = t.TableState;
    return (t.TableSLockCount + t.TableRWLockCount) > 0 && t.IsMostUpdatedLoaded;
}

}  // namespace vex
