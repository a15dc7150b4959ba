// The free-space manager of a database file: PFS pages (one bit per page) and EAM pages (two bits
// per extent) inside the file. Every change is written at once under the header lock and is not
// part of any session's transaction, so a crash between a commit's steps can leak pages (never
// hand one out twice); a repair can reclaim them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/file/disk_page_manager.h"

namespace vex {

class TVexDatabaseFreeSpaceManager : public TVexFreeSpaceManager {
  public:
    // Takes the extent size and the two page counts from the manager's in-memory header.
    explicit TVexDatabaseFreeSpaceManager(TVexDiskPageManager& pageManager);
    ~TVexDatabaseFreeSpaceManager() override;

    // A page now marked used; grows the file when none is free. desiredStartPageNo is unused.
    int32_t GetPage(int32_t desiredStartPageNo) override;
    // Marks the page free and shrinks the file when enough pages at its end are free.
    void FreePage(int32_t pageNo) override;
    bool IsSystemPage(int32_t pageNo) override;
    // Raises 30434 for a PFS or EAM page.
    void CheckPageNoForSystemPages(int32_t pageNo) override;
    // The page's PFS bit as the file holds it now (under the header lock); False for a page past
    // the file's end or whose PFS page does not exist yet.
    bool GetPageUsageFromPFS(int32_t pageNo);

    int32_t AddPagesStep() const;
    int32_t DelPagesStep() const { return AddPagesStep(); }
    bool SuppressDBHeaderErrors() const override { return FSuppressDBHeaderErrors; }
    void SetSuppressDBHeaderErrors(bool v) { FSuppressDBHeaderErrors = v; }

    int32_t PFSPagePagesAddressed() const { return FPFSPage_PagesAddressed; }
    int32_t EAMPageExtentsAddressed() const { return FEAMPage_ExtentsAddressed; }
    int64_t EAMPagePagesAddressed() const { return FEAMPage_PagesAddressed; }
    // Where PFS page k and EAM page r stand.
    int32_t PFSPageNo(int32_t k) const;
    int32_t EAMPageNo(int32_t r) const;

  private:
    struct TMapPage {
        std::unique_ptr<TVexPage> Page;
        bool Valid = false;
        bool Dirty = false;
    };
    class TOperation;

    // The map pages read during one operation under the header lock; others may change them
    // between operations, so nothing is kept valid beyond one.
    TVexPage* MapPage(int32_t pageNo, uint16_t pageType, const TVexError& wrongType);
    TVexPage* NewMapPage(int32_t pageNo, uint16_t pageType);
    void MarkDirty(TVexPage* page);
    void BeginOperation();
    void FlushMapPages();

    // GetPageUsageFromPFS within an operation.
    bool PageUsed(int32_t pageNo);
    // The page's PFS bit even past the header's page count, while its PFS page is counted.
    bool MarkedUsed(int32_t pageNo);
    int32_t SearchFreePage();
    int32_t SearchRegion(int32_t region);
    int32_t GrowFile();
    void MarkUsed(int32_t pageNo);
    void SetPFSBit(int32_t pageNo, bool used);
    void UpdateExtentState(int32_t pageNo);
    int32_t FindLastUsedPage();
    void LoadHeader();
    void StoreHeader();

    TVexDiskPageManager& LPageManager;
    int32_t FPageCountInExtent;
    int32_t FPFSPage_PagesAddressed;
    int32_t FEAMPage_ExtentsAddressed;
    // Kept 64-bit: large pages times large extents pass the Int32 range.
    int64_t FEAMPage_PagesAddressed;
    // Page numbers IsSystemPage last found to hold no map page (empty at first).
    int64_t FPlainFrom = 0;
    int64_t FPlainTo = 0;
    int32_t FLastUsedPageNo;
    int32_t FTotalPageCount;
    bool FSuppressDBHeaderErrors = false;
    // The header's numbers as read at the start of the operation.
    int32_t FHeaderLastUsedPageNo = -1;
    int32_t FHeaderTotalPageCount = 0;
    std::vector<TMapPage> FMapPages;
};

// The factory the disk page manager calls at create and open.
std::unique_ptr<TVexFreeSpaceManager> NewDatabaseFreeSpaceManager(TVexDiskPageManager& manager);

}  // namespace vex
