// PFS and EAM pages: which page a new page gets, where freed pages go, growing and shrinking.
// Every operation runs under the database header lock and writes its map pages at once.
#include "engine/storage/space/free_space_manager.h"

#include <algorithm>
#include <cstdint>

#include "engine/storage/errors.h"

namespace vex {

namespace {

// Hands out and takes back pages of a database file, with one bit per page in PFS pages and a
// two-bit state per extent in EAM pages. GetPage and FreePage each open a TOperation, which locks
// the header and reloads its page counts; they then change map pages in memory, flush the dirty
// ones and store the header. The private routines that touch map pages rely on that open
// operation, because they share the page cache it resets. The PFS bits are the truth: extent
// states are derived from them and only steer the search.
constexpr uint8_t ExtentNotFull = 1;
constexpr uint8_t ExtentFull = 3;

}  // namespace

// Holds the header lock for one operation and starts it with the file's numbers.
class TVexDatabaseFreeSpaceManager::TOperation {
  public:
    TOperation(TVexDatabaseFreeSpaceManager& fsm, const TVexError& lockedError) : FFsm(fsm) {
        TVexDiskPageManager& pm = fsm.LPageManager;
        if (!RetryWithDelay(LockTryCount, LockDelayMS, [&pm] { return pm.LockDBHeader(); }))
            throw EVexException(lockedError);
        // When BeginOperation throws, the object was never constructed and its destructor will not
        // run, so the lock has to be given back here.
        try {
            fsm.BeginOperation();
        } catch (...) {
            pm.UnlockDBHeader();
            throw;
        }
    }
    // Also runs when an operation fails halfway. Map pages changed but not yet flushed then stay
    // unwritten, and the next BeginOperation drops them.
    ~TOperation() { FFsm.LPageManager.UnlockDBHeader(); }
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

  private:
    TVexDatabaseFreeSpaceManager& FFsm;
};

std::unique_ptr<TVexFreeSpaceManager> NewDatabaseFreeSpaceManager(TVexDiskPageManager& manager) {
    return std::make_unique<TVexDatabaseFreeSpaceManager>(manager);
}

// A PFS byte covers 8 pages and an EAM byte 4 extents. With 4000 data bytes per page and 8 pages
// per extent, a PFS page covers 32000 pages and an EAM page 16000 extents, or 128000 pages.
TVexDatabaseFreeSpaceManager::TVexDatabaseFreeSpaceManager(TVexDiskPageManager& pageManager)
    : LPageManager(pageManager),
      FPageCountInExtent(pageManager.DBHeader().PageCountInExtent),
      FPFSPage_PagesAddressed(pageManager.PageDataSize() * 8),
      FEAMPage_ExtentsAddressed(pageManager.PageDataSize() * 4),
      FEAMPage_PagesAddressed(int64_t{FEAMPage_ExtentsAddressed} * FPageCountInExtent),
      FLastUsedPageNo(pageManager.DBHeader().LastUsedPageNo),
      FTotalPageCount(pageManager.DBHeader().TotalPageCount) {}

TVexDatabaseFreeSpaceManager::~TVexDatabaseFreeSpaceManager() = default;

int32_t TVexDatabaseFreeSpaceManager::AddPagesStep() const {
    if (FTotalPageCount == 0) return 6;
    // A tenth of the file, but at least one extent: with 8 pages per extent, 1000 pages give 100
    // and 50 pages give 8.
    return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

int32_t TVexDatabaseFreeSpaceManager::PFSPageNo(int32_t k) const {
    return static_cast<int32_t>(int64_t{k} * FPFSPage_PagesAddressed);
}

int32_t TVexDatabaseFreeSpaceManager::EAMPageNo(int32_t r) const {
    // Where both kinds of map page would fall on the same number, the PFS page keeps it and the
    // EAM page moves up by one. With 32000 pages per PFS page and 128000 per EAM page, region 0
    // has its EAM page at 1 and region 1 at 128001.
    const int64_t no = int64_t{r} * FEAMPage_PagesAddressed;
    return static_cast<int32_t>(no % FPFSPage_PagesAddressed == 0 ? no + 1 : no);
}

bool TVexDatabaseFreeSpaceManager::IsSystemPage(int32_t pageNo) {
    if (pageNo < 0) return false;
    // Every page read asks, mostly about pages between the same two PFS pages.
    if (pageNo >= FPlainFrom && pageNo < FPlainTo) return false;
    // 32-bit divisions. An EAM run longer than any page number holds no EAM page but page 0.
    const auto p = static_cast<uint32_t>(pageNo);
    const auto pfs = static_cast<uint32_t>(FPFSPage_PagesAddressed);
    const bool shortEam = FEAMPage_PagesAddressed <= int64_t{UINT32_MAX};
    // The 1 is a mere placeholder: for a long run onEam compares with page 0 and does not divide.
    const auto eam = static_cast<uint32_t>(shortEam ? FEAMPage_PagesAddressed : 1);
    const auto onEam = [&](uint32_t q) { return shortEam ? q % eam == 0 : q == 0; };
    // The last test finds the EAM pages that moved up by one. With runs of 32000 and 128000, page
    // 128001 is one because 128000 starts an EAM run, while 32001 is plain because 32000 does not.
    if (p % pfs == 0 || onEam(p) || (p % pfs == 1 && onEam(p - 1))) return true;
    // When every EAM page number is a PFS page's (or 0), an EAM page sits on a PFS page or just
    // after it: the pages from the second after this page's PFS page to the next PFS page are
    // all plain.
    if (!shortEam || eam % pfs == 0) {
        // For page 40000 and 32000 pages per PFS page the plain range becomes 32002 up to, but not
        // including, 64000. It depends on the page layout alone, not on what is in use, so it
        // stays right across operations.
        const int64_t first = int64_t{p / pfs} * pfs;
        FPlainFrom = first + 2;
        FPlainTo = first + pfs;
    }
    return false;
}

void TVexDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t pageNo) {
    if (IsSystemPage(pageNo)) throw EVexException(err::CannotDeleteSystemPage, pageNo);
}

// ---------------------------------------------------------------------------------------------
// Map pages of one operation

void TVexDatabaseFreeSpaceManager::BeginOperation() {
    // The slots keep their page objects for reuse; only the contents count as gone, since the file
    // may have changed while the lock was not held.
    for (auto& m : FMapPages) m.Valid = m.Dirty = false;
    LoadHeader();
}

void TVexDatabaseFreeSpaceManager::LoadHeader() {
    LPageManager.ReadDBHeader();
    const TVexDBHeader& h = LPageManager.DBHeader();
    // The last used page always lies inside the file; past it, a damaged header would grow the
    // file to that page and write page maps for every region on the way.
    if (h.LastUsedPageNo < -1 || h.LastUsedPageNo >= h.TotalPageCount)
        throw EVexException(err::EAMPageCannotBeAddressed, h.LastUsedPageNo, h.TotalPageCount);
    // The second pair of numbers remembers what the header holds, so that StoreHeader can tell
    // whether anything moved.
    FLastUsedPageNo = FHeaderLastUsedPageNo = h.LastUsedPageNo;
    FTotalPageCount = FHeaderTotalPageCount = h.TotalPageCount;
}

void TVexDatabaseFreeSpaceManager::StoreHeader() {
    // Reusing a free page below the last used one changes neither number, and the header write is
    // saved.
    if (FLastUsedPageNo == FHeaderLastUsedPageNo && FTotalPageCount == FHeaderTotalPageCount)
        return;
    TVexDBHeader* h = LPageManager.GetDBHeader();
    h->LastUsedPageNo = FLastUsedPageNo;
    h->TotalPageCount = FTotalPageCount;
    LPageManager.WriteDBHeader();
    FHeaderLastUsedPageNo = FLastUsedPageNo;
    FHeaderTotalPageCount = FTotalPageCount;
}

TVexPage* TVexDatabaseFreeSpaceManager::MapPage(int32_t pageNo, uint16_t pageType,
                                                const TVexError& wrongType) {
    TMapPage* slot = nullptr;
    for (auto& m : FMapPages) {
        if (m.Valid && m.Page->PageNo() == pageNo) return m.Page.get();
        if (!m.Valid && slot == nullptr) slot = &m;
    }
    if (slot == nullptr) {
        // Growing the vector moves the slots but not the pages they own, so a TVexPage pointer
        // from an earlier call stays good. UpdateExtentState needs this: it holds its EAM page
        // while PageUsed loads PFS pages.
        FMapPages.push_back({std::make_unique<TVexPage>(&LPageManager), false, false});
        slot = &FMapPages.back();
    }
    TVexPage* page = slot->Page.get();
    page->SetPageNo(pageNo);
    page->SetSessionID(SystemSessionID);
    if (!LPageManager.InternalReadPage(page))
        throw EVexException(err::ErrorReadingPage, pageNo, int32_t{pageType});
    // Set only after the read succeeded, so a failed read leaves the slot free instead of offering
    // a half-filled page to later calls.
    slot->Valid = true;
    slot->Dirty = false;
    CheckPageType(TVexDiskPageHeaderView{page->PageBuffer()}.PageType(), pageType, wrongType);
    return page;
}

TVexPage* TVexDatabaseFreeSpaceManager::NewMapPage(int32_t pageNo, uint16_t pageType) {
    TMapPage* slot = nullptr;
    // A slot that already holds this page number is taken first; two valid slots for one page
    // would let changes go to one copy and reads to the other.
    for (auto& m : FMapPages)
        if (m.Valid && m.Page->PageNo() == pageNo) slot = &m;
    for (auto& m : FMapPages)
        if (slot == nullptr && !m.Valid) slot = &m;
    if (slot == nullptr) {
        FMapPages.push_back({std::make_unique<TVexPage>(&LPageManager), false, false});
        slot = &FMapPages.back();
    }
    TVexPage* page = slot->Page.get();
    page->SetPageNo(pageNo);
    page->SetSessionID(SystemSessionID);
    if (page->PageBuffer() == nullptr) page->AllocPageBuffer();
    page->ClearPageBuffer();
    page->InitHeader();
    TVexDiskPageHeaderView{page->PageBuffer()}.SetPageType(pageType);
    // In a PFS page this sets bit 0, marking the PFS page itself as used. In an EAM page it gives
    // the region's first extent the state ExtentNotFull.
    page->PageData()[0] = 1;
    slot->Valid = true;
    slot->Dirty = true;
    return page;
}

void TVexDatabaseFreeSpaceManager::MarkDirty(TVexPage* page) {
    for (auto& m : FMapPages)
        if (m.Page.get() == page) m.Dirty = true;
}

void TVexDatabaseFreeSpaceManager::FlushMapPages() {
    // Ascending, so new map pages reach the file in the order of its growth.
    std::vector<TMapPage*> dirty;
    for (auto& m : FMapPages)
        if (m.Valid && m.Dirty) dirty.push_back(&m);
    std::sort(dirty.begin(), dirty.end(), [](const TMapPage* a, const TMapPage* b) {
        return a->Page->PageNo() < b->Page->PageNo();
    });
    for (TMapPage* m : dirty) {
        LPageManager.InternalWritePage(m->Page.get());
        m->Dirty = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Bits and extent states

void TVexDatabaseFreeSpaceManager::SetPFSBit(int32_t pageNo, bool used) {
    if (pageNo < 0 || pageNo >= FTotalPageCount)
        throw EVexException(err::PFSPageCannotBeAddressed, pageNo, FTotalPageCount);
    // With 32000 pages per PFS page, page 32010 is bit 10 of the PFS page at 32000: byte 1, mask
    // 4.
    const int32_t bit = pageNo % FPFSPage_PagesAddressed;
    TVexPage* pfs = MapPage(pageNo - bit, ptPFS, err::FSMSetBitWrongPageType);
    uint8_t& b = pfs->PageData()[bit / 8];
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    // Setting a bit to the value it already has is an error, raised before the byte changes. Code
    // that marks pages must therefore do so exactly once.
    if (used && (b & mask) != 0) throw EVexException(err::PageAlreadyUsed, pageNo);
    if (!used && (b & mask) == 0) throw EVexException(err::PageAlreadyFree, pageNo);
    b = static_cast<uint8_t>(used ? (b | mask) : (b & ~mask));
    MarkDirty(pfs);
}

bool TVexDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t pageNo) {
    TOperation op(*this, err::FSMDatabaseLockedGetPage);
    return PageUsed(pageNo);
}

bool TVexDatabaseFreeSpaceManager::PageUsed(int32_t pageNo) {
    if (pageNo < 0 || pageNo >= FTotalPageCount) return false;
    const int32_t bit = pageNo % FPFSPage_PagesAddressed;
    // A PFS page past the file's end does not exist yet: its pages count as free.
    if (pageNo - bit >= FTotalPageCount) return false;
    const TVexPage* pfs = MapPage(pageNo - bit, ptPFS, err::FSMReadBitWrongPageType);
    return (pfs->PageData()[bit / 8] & (1u << (bit % 8))) != 0;
}

bool TVexDatabaseFreeSpaceManager::MarkedUsed(int32_t pageNo) {
    const int32_t bit = pageNo % FPFSPage_PagesAddressed;
    // A map page the header does not count yet is made anew when the file grows over it.
    if (pageNo - bit >= FTotalPageCount) return false;
    const TVexPage* pfs = MapPage(pageNo - bit, ptPFS, err::FSMReadBitWrongPageType);
    return (pfs->PageData()[bit / 8] & (1u << (bit % 8))) != 0;
}

void TVexDatabaseFreeSpaceManager::UpdateExtentState(int32_t pageNo) {
    if (pageNo < 0 || pageNo >= FTotalPageCount)
        throw EVexException(err::EAMPageCannotBeAddressed, pageNo, FTotalPageCount);
    const auto region = static_cast<int32_t>(pageNo / FEAMPage_PagesAddressed);
    TVexPage* eam = MapPage(EAMPageNo(region), ptEAM, err::FSMExtentWrongPageType);
    const int64_t extent = pageNo / FPageCountInExtent;
    const int64_t first = extent * FPageCountInExtent;
    bool anyUsed = false, anyFree = false;
    // Pages past the file's end count as free, so a last extent that is cut short is not called
    // full. With 20 pages and extents of 8, extent 2 covers pages 16 to 23, and 20 to 23 count as
    // free.
    for (int64_t p = first; p < first + FPageCountInExtent && !(anyUsed && anyFree); ++p) {
        if (p < FTotalPageCount && PageUsed(static_cast<int32_t>(p)))
            anyUsed = true;
        else
            anyFree = true;
    }
    // A wholly free extent also gets ExtentNotFull; SearchRegion treats that state and 0 alike.
    const uint8_t state = anyUsed && !anyFree ? ExtentFull : ExtentNotFull;
    const auto i = static_cast<int32_t>(extent % FEAMPage_ExtentsAddressed);
    uint8_t& b = eam->PageData()[i / 4];
    // Extent 6 of a region sits in byte 1 at shift 4, the third pair of bits.
    const int shift = (i % 4) * 2;
    const auto updated = static_cast<uint8_t>((b & ~(3u << shift)) | (state << shift));
    if (updated == b) return;
    b = updated;
    MarkDirty(eam);
}

void TVexDatabaseFreeSpaceManager::MarkUsed(int32_t pageNo) {
    // The bit goes first, because the extent's state is computed from the PFS bits.
    SetPFSBit(pageNo, true);
    UpdateExtentState(pageNo);
}

// ---------------------------------------------------------------------------------------------
// Allocation

int32_t TVexDatabaseFreeSpaceManager::SearchRegion(int32_t region) {
    const uint8_t* eam = MapPage(EAMPageNo(region), ptEAM, err::FSMSearchWrongPageType)->PageData();
    const int32_t bytes = LPageManager.PageDataSize();
    int64_t extent = -1;
    for (int32_t i = 0; i < bytes && extent < 0; ++i) {
        // 0xFF is four full extents, so whole bytes are skipped without looking at their pairs.
        if (eam[i] == 0xFF) continue;
        for (int j = 0; j < 4; ++j) {
            const int state = (eam[i] >> (j * 2)) & 3;
            if (state == 0 || state == ExtentNotFull) {
                extent = int64_t{region} * FEAMPage_ExtentsAddressed + int64_t{i} * 4 + j;
                break;
            }
        }
    }
    if (extent < 0) return -1;
    // An extent may straddle two PFS pages. With 6 pages per extent and 32000 per PFS page, extent
    // 5333 covers pages 31998 to 32003 and needs PFS pages 0 and 1.
    const int64_t firstPFS = extent * FPageCountInExtent / FPFSPage_PagesAddressed;
    const int64_t lastPFS = ((extent + 1) * FPageCountInExtent - 1) / FPFSPage_PagesAddressed;
    int64_t candidate = -1;
    for (int64_t k = firstPFS; k <= lastPFS; ++k) {
        const int64_t pfsNo = k * FPFSPage_PagesAddressed;
        if (pfsNo >= FTotalPageCount) break;
        const uint8_t* pfs =
            MapPage(static_cast<int32_t>(pfsNo), ptPFS, err::FSMSearchWrongPageType)->PageData();
        // The search runs over the PFS page from its first byte, so the page found may belong to
        // another extent than the one chosen above. A byte of 0x07 at index 2 gives bit 3, which
        // is page 19 counted from the PFS page.
        for (int32_t i = 0; i < bytes; ++i) {
            if (pfs[i] == 0xFF) continue;
            int bit = 0;
            while ((pfs[i] >> bit) & 1) ++bit;
            candidate = pfsNo + int64_t{i} * 8 + bit;
            break;
        }
    }
    // A PFS page also has bits for pages the file does not contain yet. A free bit out there is no
    // page to hand out, and -1 lets the caller try elsewhere or grow the file.
    return candidate >= 0 && candidate < FTotalPageCount ? static_cast<int32_t>(candidate) : -1;
}

int32_t TVexDatabaseFreeSpaceManager::SearchFreePage() {
    // No page but map pages is in use. Nothing is searched, and GrowFile lays out the map pages
    // anew from region 0.
    if (FLastUsedPageNo == -1) return -1;
    const auto lastRegion =
        static_cast<int32_t>(std::max(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed);
    // The region at the file's end is tried first, then the others from the start.
    int32_t found = SearchRegion(lastRegion);
    for (int32_t r = 0; found < 0 && r < lastRegion; ++r) found = SearchRegion(r);
    return found;
}

int32_t TVexDatabaseFreeSpaceManager::GrowFile() {
    const bool empty = FLastUsedPageNo == -1;
    const int32_t last = std::max(FTotalPageCount - 1, 0);
    // For an empty file -1 makes the loops below begin with map page 0.
    const int32_t oldLastPFS = empty ? -1 : last / FPFSPage_PagesAddressed;
    const int32_t oldLastEAM = empty ? -1 : static_cast<int32_t>(last / FEAMPage_PagesAddressed);
    // Past the last used page every page should be free, but an operation cut between its map
    // pages and the header (the process killed) leaves its page marked used there: skipped, as
    // a page leaked, never handed out twice.
    do ++FLastUsedPageNo;
    while (IsSystemPage(FLastUsedPageNo) || MarkedUsed(FLastUsedPageNo));
    // In an empty file the search starts at -1, passes the PFS page 0 and the EAM page 1 and
    // settles on page 2.
    const int32_t newPage = FLastUsedPageNo;

    int32_t step = AddPagesStep();
    // The growth must at least reach the new page: with 100 pages, a step of 10 and new page 115,
    // the step becomes 16.
    if (int64_t{FTotalPageCount} + step <= newPage) step = newPage - FTotalPageCount + 1;
    // The file never ends on a map page, so each map page has a page of its own region after it.
    while (IsSystemPage(FTotalPageCount + step - 1)) ++step;
    LPageManager.ExtendFile(step);
    FTotalPageCount = LPageManager.DBHeader().TotalPageCount;

    const int32_t newLast = FTotalPageCount - 1;
    const int32_t newLastPFS = newLast / FPFSPage_PagesAddressed;
    const auto newLastEAM = static_cast<int32_t>(newLast / FEAMPage_PagesAddressed);
    std::vector<int32_t> newPFS, newEAM;
    // A step can enter new regions. With 8 pages per extent, a file of 31990 pages grows by 3199
    // to 35189, which needs a PFS page at 32000 but no further EAM page.
    for (int32_t k = oldLastPFS + 1; k <= newLastPFS; ++k) {
        newPFS.push_back(PFSPageNo(k));
        NewMapPage(PFSPageNo(k), ptPFS);
    }
    for (int32_t r = oldLastEAM + 1; r <= newLastEAM; ++r) {
        newEAM.push_back(EAMPageNo(r));
        NewMapPage(EAMPageNo(r), ptEAM);
    }
    // This order matters. The new map pages must all exist first, since an EAM page's bit may lie
    // in a PFS page made just now. Only EAM pages get their bit here: NewMapPage already set that
    // of each PFS page, and setting it again would raise PageAlreadyUsed. Extent states follow
    // once these bits are in place.
    for (const int32_t p : newEAM) SetPFSBit(p, true);
    for (const int32_t p : newPFS) UpdateExtentState(p);
    for (const int32_t p : newEAM) UpdateExtentState(p);
    MarkUsed(newPage);
    return newPage;
}

int32_t TVexDatabaseFreeSpaceManager::GetPage(int32_t) {
    TOperation op(*this, err::FSMDatabaseLockedGetPage);
    int32_t page = SearchFreePage();
    if (page < 0)
        page = GrowFile();
    else
        MarkUsed(page);
    // A reused page may lie below the last used one, which must not move down.
    FLastUsedPageNo = std::max(FLastUsedPageNo, page);
    FlushMapPages();
    StoreHeader();
    return page;
}

// ---------------------------------------------------------------------------------------------
// Freeing

int32_t TVexDatabaseFreeSpaceManager::FindLastUsedPage() {
    const int32_t bytes = LPageManager.PageDataSize();
    for (int32_t k = std::max(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed; k >= 0; --k) {
        const int32_t pfsNo = PFSPageNo(k);
        if (pfsNo >= FTotalPageCount) continue;
        const uint8_t* pfs = MapPage(pfsNo, ptPFS, err::FSMLastUsedWrongPageType)->PageData();
        // Searches from the top down, so the first hit is the highest page: a byte of 0x14 at
        // index 2 gives bit 4, page 20 counted from the PFS page.
        for (int32_t i = bytes - 1; i >= 0; --i) {
            if (pfs[i] == 0) continue;
            for (int bit = 7; bit >= 0; --bit) {
                if (((pfs[i] >> bit) & 1) == 0) continue;
                const int64_t p = int64_t{pfsNo} + int64_t{i} * 8 + bit;
                // Map pages are marked used themselves; passing over them keeps them from holding
                // up the end of the file when nothing else is left there.
                if (!IsSystemPage(static_cast<int32_t>(p))) return static_cast<int32_t>(p);
            }
        }
    }
    return -1;
}

void TVexDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
    TOperation op(*this, err::FSMDatabaseLockedFreePage);
    SetPFSBit(pageNo, false);
    UpdateExtentState(pageNo);
    // Searched anew rather than counted down by one, because the pages before the freed one may be
    // free as well.
    FLastUsedPageNo = FindLastUsedPage();
    // Must come before the cut: a changed map page may lie in the part cut off, and written later
    // it would land past the new end.
    FlushMapPages();
    const int32_t step = DelPagesStep();
    // With 100 pages, a step of 10 and last used page 64, 35 pages are unused: 30 are cut and 5
    // stay as reserve. With fewer than 10 unused the file keeps its size.
    const int32_t unused = FTotalPageCount - 1 - FLastUsedPageNo;
    if (unused >= step) {
        // The header written by the cut already names the new last used page.
        LPageManager.GetDBHeader()->LastUsedPageNo = FLastUsedPageNo;
        LPageManager.TruncateFile((unused / step) * step);
        FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
        // The cut has already written these numbers, so StoreHeader below finds no difference and
        // does not write the header again.
        FHeaderLastUsedPageNo = FLastUsedPageNo;
        FHeaderTotalPageCount = FTotalPageCount;
    }
    StoreHeader();
}

}  // namespace vex
