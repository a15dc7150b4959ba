// The page manager of in-memory tables: pages are plain 4 KiB memory blocks kept by page number,
// with no header, never written anywhere. A page read through it works on the stored block, so
// changes take effect at once; the page cache only settles page objects and page numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/core/containers.h"
#include "engine/storage/file/page_manager.h"

namespace vex {

class TVexMemoryPageManager : public TVexPageManager {
  public:
    static constexpr int32_t MemoryPageSize = 4096;

    TVexMemoryPageManager();
    // Frees every stored block. Page objects still pinned must not be used after.
    ~TVexMemoryPageManager() override;

    // The lowest free page number (a removed page's number and block are reused).
    void InternalAddPage(TVexPage* page) override;
    // The number becomes free; its block is kept for the next added page.
    void InternalRemovePage(int32_t pageNo) override;
    // Points the page object at the stored block (the object owns no buffer afterwards).
    bool InternalReadPage(TVexPage* page) override;
    // Copies a page object's own buffer into the stored block.
    void InternalWritePage(TVexPage* page) override;
    void SaveToStream(TVexStream* stream) override;
    // Replaces every page; a damaged stream leaves the manager as it was.
    void LoadFromStream(TVexStream* stream) override;

    bool IsPageInUse(int32_t pageNo) const;

    TVexBitsArray FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    int32_t FAllocateBy = 50;
    int32_t LastAllocatedPageNo = -1;  // -1 until the first page
    std::vector<uint8_t*> FDataPtrs;   // MemoryManager blocks of FPageSize bytes

  private:
    void FreeBlocks() noexcept;
};

}  // namespace vex
