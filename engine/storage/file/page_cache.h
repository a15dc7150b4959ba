// Pages in memory, the accessor base of page users, and the sorted page list of the cache.
// A page belongs to its page manager (page_manager.h: which list holds it and when it moves); a
// list and a page controller only point at pages. Nothing here locks: the database's lock
// serialises all use of one manager's pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vex {

class TVexPageManager;
class TVexSortedPageList;

// The engine's own session (internal files, free-space pages); -1 means no session.
inline constexpr int32_t SystemSessionID = -2;
inline constexpr int32_t NoSessionID = -1;

// Index of a session in per-session arrays, which start at the system session (slot 0); negative
// only for ids below it.
constexpr int64_t SessionSlot(int32_t sessionID) {
    return int64_t{sessionID} - SystemSessionID;
}

// The table state under which a session last validated a cached page.
struct TVexPageTableStateInfo {
    int32_t TableState = 0;
    bool IsTableStateValueAssigned = false;
};

// One page in memory: PageSize bytes, header then data area. Its buffer is an engine memory block
// the page frees when OwnBuffer; the page itself is created and destroyed by its manager only.
class TVexPage {
  public:
    explicit TVexPage(TVexPageManager* pageManager);
    ~TVexPage();
    TVexPage(const TVexPage&) = delete;
    TVexPage& operator=(const TVexPage&) = delete;

    void InitHeader();
    void AllocPageBuffer();
    void ClearPageBuffer();
    void FreeAndNilPageBuffer();
    // Raises PageBufferIsNil without a buffer, InvalidPageModification below PageSize; a borrowed
    // buffer is copied into an owned one.
    void EnlargePageBuffer(int32_t newSize);
    // Multi-user disk pages only: re-reads the page when another process wrote it since
    // (ErrorReadingPage when that read fails).
    void Synchronize();
    // The table state under which the session last validated this page; False when never set.
    bool GetTableState(int32_t sessionID, int32_t& tableState) const;
    void SetTableState(int32_t sessionID, int32_t tableState);

    int32_t PageNo() const { return FPageNo; }
    void SetPageNo(int32_t v) { FPageNo = v; }
    int32_t PageSize() const;
    // Fixed for a manager's whole life, so kept here: key searches ask for it per comparison.
    int32_t PageHeaderSize() const { return FPageHeaderSize; }
    int32_t PageDataSize() const;
    uint8_t* PageBuffer() const { return FPageBuffer; }
    void SetPageBuffer(uint8_t* v) { FPageBuffer = v; }
    uint8_t* PageHeader() const { return FPageBuffer; }
    uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }
    bool OwnBuffer() const { return FOwnBuffer; }
    void SetOwnBuffer(bool v) { FOwnBuffer = v; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool v) { FIsDirty = v; }
    int32_t UseCount() const { return FUseCount; }
    void SetUseCount(int32_t v) { FUseCount = v; }
    TVexPageManager* PageManager() const { return LPageManager; }
    // The list that holds the page: the shared list, a session's dirty list, or nullptr while
    // detached (an outdated copy still pinned). Only the manager sets it.
    TVexSortedPageList* ParentList() const { return FParentList; }
    void SetParentList(TVexSortedPageList* v) { FParentList = v; }
    int32_t SessionID() const { return FSessionID; }
    void SetSessionID(int32_t v) { FSessionID = v; }
    bool Reloaded() const { return FReloaded; }
    void SetReloaded(bool v) { FReloaded = v; }
    // The node of the list that holds the page; only the list sets it, and reads it only as a
    // hint it checks.
    int32_t ListNode() const { return FListNode; }
    void SetListNode(int32_t v) { FListNode = v; }
    bool EncryptionEnabled() const { return FEncryptionEnabled; }
    void SetEncryptionEnabled(bool v) { FEncryptionEnabled = v; }

  private:
    TVexPageManager* LPageManager;
    int32_t FPageHeaderSize = 0;
    int32_t FPageNo = -1;
    uint8_t* FPageBuffer = nullptr;
    bool FOwnBuffer = true;
    bool FIsDirty = false;
    int32_t FUseCount = 0;
    TVexSortedPageList* FParentList = nullptr;
    int32_t FSessionID = 0;
    bool FReloaded = false;
    bool FEncryptionEnabled = true;
    int32_t FListNode = -1;
    std::vector<TVexPageTableStateInfo> FTableStates;
};

// Base of the page accessors of B-trees, records and BLOBs: a view of a page the caller has
// pinned; it neither owns nor pins it.
class TVexPageController {
  public:
    explicit TVexPageController(TVexPage* page = nullptr) : LPage(page) {}
    virtual ~TVexPageController() = default;

    TVexPage* Page() const { return LPage; }
    void SetPage(TVexPage* page) { LPage = page; }
    int32_t PageNo() const { return LPage->PageNo(); }
    void SetPageNo(int32_t v) { LPage->SetPageNo(v); }
    uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
    void SetPageBuffer(uint8_t* v) { LPage->SetPageBuffer(v); }
    bool OwnBuffer() const { return LPage->OwnBuffer(); }
    void SetOwnBuffer(bool v) { LPage->SetOwnBuffer(v); }
    bool IsDirty() const { return LPage->IsDirty(); }
    void SetIsDirty(bool v) { LPage->SetIsDirty(v); }
    int32_t UseCount() const { return LPage->UseCount(); }
    void SetUseCount(int32_t v) { LPage->SetUseCount(v); }
    int32_t PageSize() const { return LPage->PageSize(); }
    TVexPageManager* PageManager() const { return LPage->PageManager(); }
    uint8_t* PageData() const { return LPage->PageData(); }
    int32_t PageDataSize() const { return LPage->PageDataSize(); }
    void EnlargePageBuffer(int32_t newSize) { LPage->EnlargePageBuffer(newSize); }

  protected:
    TVexPage* LPage;
};

// Pages sorted by number, each with the tick of its last use. The list does not own its pages.
// Delete raises SortedPageListEmpty on an empty list and SortedPageListElementNotFound for an
// absent number (a one-entry list drops its entry whatever the number); UpdateLRU raises
// PageNotFound for an absent page.
class TVexSortedPageList {
  public:
    TVexSortedPageList() = default;

    TVexPage* Find(int32_t pageNo) const;
    // Inserts at the position that keeps the numbers ascending. A number that is already in the
    // list is not inserted twice: the result is then False and the list is unchanged.
    bool Insert(TVexPage* page);
    void Delete(int32_t pageNo);
    void Clear() {
        ItemCount = 0;
        LRUNodes.clear();
        LRUHead = LRUTail = LRUFree = -1;
    }
    void UpdateLRU(TVexPage* page);
    TVexPage* FirstByLRU();
    TVexPage* NextByLRU();

    int32_t Count() const { return ItemCount; }
    TVexPage* PageAt(int32_t index) const { return NodeAt(index).Page; }
    int64_t LRUAt(int32_t index) const { return NodeAt(index).Tick; }

  private:
    // The count and the slots' capacity; entries come and go through Insert and Delete only, so
    // every entry has its node in the use order.
    void SetSize(int32_t newSize);
    // Index of pageNo, or -(insertion point) - 1 when absent.
    int32_t Search(int32_t pageNo) const;
    // A fresh node at the back of the use order (the most recently used end).
    int32_t LinkNewNode(TVexPage* page, int64_t tick);
    void Unlink(int32_t node);
    void LinkAtBack(int32_t node);

    struct TLRUNode;
    const TLRUNode& NodeAt(int32_t index) const {
        return LRUNodes[static_cast<size_t>(NodeItems[static_cast<size_t>(index)])];
    }

    // Slot i: page number KeyItems[i], whose page and tick are in node NodeItems[i]. A slot is 8
    // bytes, so the shift of an insert or delete (an eviction and the read after it) is short.
    std::vector<int32_t> KeyItems;
    std::vector<int32_t> NodeItems;
    int32_t ItemCount = 0;
    int32_t AllocBy = 1000;
    int32_t deAllocBy = 1000;
    int32_t MaxAllocBy = 10000;
    int32_t AllocItemCount = 0;
    int64_t LRUCount = 0;
    int64_t LRULastFound = 0;
    mutable int32_t LastFound = 0;
    // Per page number modulo kHintCount, the slot it was last found in: the pages of a descent
    // (root, inner pages, the record page) are found again at once on every lookup.
    static constexpr uint32_t kHintCount = 1024;
    mutable std::array<int32_t, kHintCount> Hints{};
    // Each entry's page and tick, and the entries in tick order: a doubly linked list over a node
    // pool. Slots move on every insert and delete, nodes do not, so a touch relinks one node and
    // the head is the least recently used page without a search. Freed nodes are chained through
    // Next.
    struct TLRUNode {
        TVexPage* Page;
        int64_t Tick;
        int32_t Prev;
        int32_t Next;
    };
    std::vector<TLRUNode> LRUNodes;
    int32_t LRUHead = -1;
    int32_t LRUTail = -1;
    int32_t LRUFree = -1;
};

}  // namespace vex
