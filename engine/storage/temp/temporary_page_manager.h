// The page manager of temporary tables and of the temporary indexes of disk tables: 4 KiB pages
// without header, in memory up to a tenth of the free memory and the statement's memory budget (a
// memory page manager holds them) and in a temporary file past it, page p at byte p * 4096.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/core/containers.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/memory/memory_page_manager.h"
#include "engine/storage/temp/temporary_memory.h"

namespace vex {

class TVexTemporaryPageManager : public TVexPageManager {
  public:
    static constexpr int32_t TemporaryPageSize = 4096;

    explicit TVexTemporaryPageManager(bool disableTempFiles);
    ~TVexTemporaryPageManager() override;

    void InternalAddPage(TVexPage* page) override;
    // A file page's place is not reused.
    void InternalRemovePage(int32_t pageNo) override;
    bool InternalReadPage(TVexPage* page) override;
    void InternalWritePage(TVexPage* page) override;

    bool IsPageInUse(int32_t pageNo) const;
    bool IsFilePage(int32_t pageNo) const {
        return !FDisableTempFiles && pageNo >= FMemoryPageNumbers;
    }
    bool HasTempFile() const { return FTempPageFile != nullptr; }

    TVexBitsArray FAllocatedPageMap;
    int32_t FAllocatedPageCount = 0;
    std::unique_ptr<TVexFileStream> FTempPageFile;
    // Pages kept in memory; set at creation from the free memory (tests may lower it before the
    // first page).
    int32_t FMaxMemoryPageCount;
    std::unique_ptr<TVexMemoryPageManager> FMemoryPageManager;
    bool FDisableTempFiles;

  private:
    void Use(int32_t pageNo);
    // Page numbers below it are memory pages: FMaxMemoryPageCount, or the pages in use when the
    // budget ran out, as of the first file page.
    int32_t FMemoryPageNumbers = INT32_MAX;
    TVexTempMemoryShare FMemory;
};

}  // namespace vex
