// Pages in memory and the sorted page list with its least-recently-used ticks.
#include "engine/storage/file/page_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/file/page_manager.h"

namespace vex {

// ---------------------------------------------------------------------------------------------
// TVexPage

TVexPage::TVexPage(TVexPageManager* pageManager)
    : LPageManager(pageManager),
      FPageHeaderSize(pageManager != nullptr ? pageManager->PageHeaderSize() : 0) {}

// A borrowed buffer (FOwnBuffer false) is left alone here, because whoever lent it still holds it.
TVexPage::~TVexPage() {
    if (FOwnBuffer && FPageBuffer != nullptr) MemoryManager->FreeAndNil(FPageBuffer);
}

int32_t TVexPage::PageSize() const {
    return LPageManager->PageSize();
}
int32_t TVexPage::PageDataSize() const {
    return LPageManager->PageDataSize();
}

// Does nothing without a buffer, or when the manager's pages have less header room than
// DiskPageHeaderSize, since Init would then write over page data.
void TVexPage::InitHeader() {
    if (FPageBuffer == nullptr || PageHeaderSize() < DiskPageHeaderSize) return;
    TVexDiskPageHeaderView{FPageBuffer}.Init();
}

// Call it only while no owned buffer is held: the pointer is overwritten without a release. The
// header is set up at once, but the data area is not cleared here.
void TVexPage::AllocPageBuffer() {
    FPageBuffer = MemoryManager->AllocMemAs<uint8_t>(PageSize());
    FOwnBuffer = true;
    InitHeader();
}

// Zeroes the header along with the data, so a page that needs a valid header must go through
// InitHeader again afterwards.
void TVexPage::ClearPageBuffer() {
    if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(PageSize()));
}

void TVexPage::FreeAndNilPageBuffer() {
    if (FPageBuffer == nullptr) return;
    if (FOwnBuffer)
        MemoryManager->FreeAndNil(FPageBuffer);
    else
        FPageBuffer = nullptr;
}

// Grows the buffer only: PageSize still comes from the manager and does not change. An owned
// buffer is reallocated, so pointers into it taken earlier may be stale after the call.
void TVexPage::EnlargePageBuffer(int32_t newSize) {
    if (FPageBuffer == nullptr) throw EVexException(err::PageBufferIsNil);
    if (newSize < PageSize()) throw EVexException(err::InvalidPageModification);
    if (FOwnBuffer) {
        MemoryManager->ReallocMemAs(FPageBuffer, newSize);
        return;
    }
    // A borrowed buffer cannot be resized by the page, so its contents move to a new owned one.
    // The old buffer is not freed, as it belongs to the lender.
    auto* fresh = MemoryManager->AllocMemAs<uint8_t>(newSize);
    std::memcpy(fresh, FPageBuffer, static_cast<size_t>(PageSize()));
    FPageBuffer = fresh;
    FOwnBuffer = true;
}

// Brings a page held in memory up to date with the file when other users may have changed it. Only
// the stored state is read first; the whole page is read again just when that state is known and
// differs from the one in the header.
void TVexPage::Synchronize() {
    if (!LPageManager->MultiUser() || PageHeaderSize() < DiskPageHeaderSize ||
        FPageBuffer == nullptr)
        return;
    const int32_t stored = LPageManager->InternalReadPageState(FPageNo);
    TVexDiskPageHeaderView header{FPageBuffer};
    if (stored != PageStateUnknown && stored != header.State()) {
        if (!LPageManager->InternalReadPage(this))
            throw EVexException(err::ErrorReadingPage, FPageNo, int32_t{header.PageType()});
    } else {
        header.SetState(stored);
    }
}

// A false return does not mean tableState is untouched: an existing slot that was never assigned
// still copies its value out. Only a session without a slot leaves it as it was.
bool TVexPage::GetTableState(int32_t sessionID, int32_t& tableState) const {
    const int64_t index = SessionSlot(sessionID);
    if (index < 0 || index >= static_cast<int64_t>(FTableStates.size())) return false;
    tableState = FTableStates[static_cast<size_t>(index)].TableState;
    return FTableStates[static_cast<size_t>(index)].IsTableStateValueAssigned;
}

void TVexPage::SetTableState(int32_t sessionID, int32_t tableState) {
    const int64_t index = SessionSlot(sessionID);
    if (index < 0) return;
    // The vector grows up to the highest slot used, so the slots in between exist before their
    // sessions have set anything; the assigned flag tells them apart.
    if (index >= static_cast<int64_t>(FTableStates.size()))
        FTableStates.resize(static_cast<size_t>(index) + 1);
    FTableStates[static_cast<size_t>(index)] = {tableState, true};
}

// ---------------------------------------------------------------------------------------------
// TVexSortedPageList

void TVexSortedPageList::SetSize(int32_t newSize) {
    // AllocItemCount must drop to 0 with the arrays, or the next insert would take the missing
    // slots for allocated ones.
    if (newSize <= 0) {
        Clear();
        AllocItemCount = 0;
        KeyItems = {};
        NodeItems = {};
        return;
    }
    if (newSize > AllocItemCount) {
        // The step doubles before it is used, up to MaxAllocBy, so long runs of inserts reallocate
        // rarely. With 100 slots and a step of 50, asking for 101 gives a step of 100 and 200
        // slots, if MaxAllocBy allows it.
        AllocBy = std::min(AllocBy * 2, MaxAllocBy);
        AllocItemCount = std::max(AllocItemCount + AllocBy, newSize);
        KeyItems.resize(static_cast<size_t>(AllocItemCount));
        NodeItems.resize(static_cast<size_t>(AllocItemCount));
    } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
        // Each shrink doubles the slack needed for the next one, so a list whose size swings does
        // not keep reallocating.
        deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
        AllocItemCount = newSize;
        KeyItems.resize(static_cast<size_t>(AllocItemCount));
        KeyItems.shrink_to_fit();
        NodeItems.resize(static_cast<size_t>(AllocItemCount));
        NodeItems.shrink_to_fit();
    }
    // The arrays are usually longer than ItemCount, and slots past it hold leftovers, so every
    // loop and search must stop at ItemCount.
    ItemCount = newSize;
}

// Returns the index of the page number, or -pos - 1 when it is absent, where pos is the place that
// keeps the keys ascending.
int32_t TVexSortedPageList::Search(int32_t pageNo) const {
    if (ItemCount == 0) return -1;
    const int32_t* keys = KeyItems.data();
    // A release usually follows the lookup of the same page.
    if (LastFound < ItemCount && keys[LastFound] == pageNo) return LastFound;
    // Where this number was last found: numbers are unique, so a slot that still holds it is its
    // slot, and a stale hint (the list shifted since) only costs the halving below.
    int32_t& hint = Hints[static_cast<uint32_t>(pageNo) % kHintCount];
    if (hint < ItemCount && keys[hint] == pageNo) return LastFound = hint;
    // Branch-free halving: random page numbers would mispredict every comparison.
    const int32_t* base = keys;
    // For keys 3, 7, 9, 12 and page 10: half is 2 and 7 < 10 moves base to 9; half is 1 and 9 < 10
    // moves it to 12; 12 is not below 10, so pos is 3 and the result is -4.
    int32_t n = ItemCount;
    while (n > 1) {
        const int32_t half = n / 2;
        base += static_cast<int32_t>(base[half - 1] < pageNo) * half;
        n -= half;
    }
    const auto pos = static_cast<int32_t>(base - keys) + (*base < pageNo ? 1 : 0);
    if (pos < ItemCount && keys[pos] == pageNo) return LastFound = hint = pos;
    // The extra 1 keeps a miss at position 0 (-1) distinct from a hit at index 0.
    return -pos - 1;
}

TVexPage* TVexSortedPageList::Find(int32_t pageNo) const {
    const int32_t i = Search(pageNo);
    return i >= 0 ? NodeAt(i).Page : nullptr;
}

// A page number already present returns false and leaves the list and its ticks unchanged.
bool TVexSortedPageList::Insert(TVexPage* page) {
    const int32_t found = Search(page->PageNo());
    if (found >= 0) return false;
    const auto pos = static_cast<size_t>(-found - 1);
    // Taken before SetSize, which raises ItemCount; the iterators are formed only after it, since
    // it may reallocate both arrays.
    const int32_t oldCount = ItemCount;
    SetSize(ItemCount + 1);
    std::move_backward(KeyItems.begin() + static_cast<ptrdiff_t>(pos), KeyItems.begin() + oldCount,
                       KeyItems.begin() + oldCount + 1);
    std::move_backward(NodeItems.begin() + static_cast<ptrdiff_t>(pos),
                       NodeItems.begin() + oldCount, NodeItems.begin() + oldCount + 1);
    KeyItems[pos] = page->PageNo();
    ++LRUCount;
    NodeItems[pos] = LinkNewNode(page, LRUCount);
    return true;
}

void TVexSortedPageList::Delete(int32_t pageNo) {
    if (ItemCount == 0) throw EVexException(err::SortedPageListEmpty);
    int32_t i = 0;
    if (ItemCount > 1) {
        i = Search(pageNo);
        if (i < 0) throw EVexException(err::SortedPageListElementNotFound, pageNo, ItemCount);
    }
    const int32_t node = NodeItems[static_cast<size_t>(i)];
    // Must come before Next is reused as the free-list link, because it reads the node's
    // neighbours.
    Unlink(node);
    // A free node names no page, so a page's stale node hint never matches it.
    LRUNodes[static_cast<size_t>(node)].Page = nullptr;
    LRUNodes[static_cast<size_t>(node)].Next = LRUFree;
    LRUFree = node;
    std::move(KeyItems.begin() + i + 1, KeyItems.begin() + ItemCount, KeyItems.begin() + i);
    std::move(NodeItems.begin() + i + 1, NodeItems.begin() + ItemCount, NodeItems.begin() + i);
    // Comes after both moves, as shrinking cuts off the tail of the arrays.
    SetSize(ItemCount - 1);
}

void TVexSortedPageList::UpdateLRU(TVexPage* page) {
    // Every release of a clean page comes here: its node, when it is this list's node of this
    // very page (a list holds a page once), is the one the search would give.
    int32_t node = page->ListNode();
    if (node < 0 || node >= static_cast<int32_t>(LRUNodes.size()) ||
        LRUNodes[static_cast<size_t>(node)].Page != page) {
        const int32_t i = Search(page->PageNo());
        if (i < 0) throw EVexException(err::PageNotFound);
        node = NodeItems[static_cast<size_t>(i)];
    }
    // Ticks only grow and the newest goes to the back, so list order from LRUHead to LRUTail is
    // also tick order.
    LRUNodes[static_cast<size_t>(node)].Tick = ++LRUCount;
    if (node == LRUTail) return;
    Unlink(node);
    LinkAtBack(node);
}

// Nodes are named by index, not by pointer, so they stay valid when LRUNodes grows. A node keeps
// its index while its page is listed, though its position in NodeItems shifts.
int32_t TVexSortedPageList::LinkNewNode(TVexPage* page, int64_t tick) {
    int32_t node = LRUFree;
    if (node >= 0) {
        LRUFree = LRUNodes[static_cast<size_t>(node)].Next;
    } else {
        node = static_cast<int32_t>(LRUNodes.size());
        LRUNodes.emplace_back();
    }
    LRUNodes[static_cast<size_t>(node)].Page = page;
    LRUNodes[static_cast<size_t>(node)].Tick = tick;
    page->SetListNode(node);
    LinkAtBack(node);
    return node;
}

// A missing neighbour means the node is at an end, so LRUHead or LRUTail is moved instead. In the
// chain 4, 2, 5, unlinking 2 joins 4 and 5, while unlinking 4 makes 2 the head. The node's own
// links stay stale until it is linked again or freed.
void TVexSortedPageList::Unlink(int32_t node) {
    const TLRUNode& n = LRUNodes[static_cast<size_t>(node)];
    (n.Prev >= 0 ? LRUNodes[static_cast<size_t>(n.Prev)].Next : LRUHead) = n.Next;
    (n.Next >= 0 ? LRUNodes[static_cast<size_t>(n.Next)].Prev : LRUTail) = n.Prev;
}

void TVexSortedPageList::LinkAtBack(int32_t node) {
    TLRUNode& n = LRUNodes[static_cast<size_t>(node)];
    n.Prev = LRUTail;
    n.Next = -1;
    (LRUTail >= 0 ? LRUNodes[static_cast<size_t>(LRUTail)].Next : LRUHead) = node;
    LRUTail = node;
}

// New and freshly used nodes both go to the back, so the head is the page unused for longest; null
// when the list is empty.
TVexPage* TVexSortedPageList::FirstByLRU() {
    if (LRUHead < 0) return nullptr;
    const TLRUNode& n = LRUNodes[static_cast<size_t>(LRUHead)];
    LRULastFound = n.Tick;
    return n.Page;
}

TVexPage* TVexSortedPageList::NextByLRU() {
    for (int32_t i = 0; i < ItemCount; ++i) {
        const TLRUNode& n = NodeAt(i);
        if (n.Tick < LRULastFound) {
            LRULastFound = n.Tick;
            return n.Page;
        }
    }
    return nullptr;
}

}  // namespace vex
