// Temporary page manager: memory pages first, then pages of an unlinked temporary file.
#include "engine/storage/temp/temporary_page_manager.h"

#include <algorithm>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"

namespace vex {

// Places each temporary page in memory or in a temporary file when it is added. InternalAddPage
// chooses the place, and from then on the page number alone tells it: numbers below the boundary
// set by the first file page go to FMemoryPageManager, the others to the file. Use marks the
// number as allocated, and reading, writing and removing check that mark before they turn to
// either side.
TVexTemporaryPageManager::TVexTemporaryPageManager(bool disableTempFiles)
    : FMaxMemoryPageCount(static_cast<int32_t>(std::clamp<int64_t>(
          MemoryManager->GetFreeMemorySize() / 10 / TemporaryPageSize, 1, INT32_MAX))),
      FMemoryPageManager(std::make_unique<TVexMemoryPageManager>()),
      FDisableTempFiles(disableTempFiles) {
    SetPageSizes(TemporaryPageSize, 0);
}

TVexTemporaryPageManager::~TVexTemporaryPageManager() = default;  // the share goes with it

bool TVexTemporaryPageManager::IsPageInUse(int32_t pageNo) const {
    return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
}

void TVexTemporaryPageManager::Use(int32_t pageNo) {
    // A reused memory page has a number below the count, so the map need not grow; removal never
    // lowers the count.
    if (pageNo >= FAllocatedPageCount) {
        FAllocatedPageMap.SetSize(pageNo + 1);
        FAllocatedPageCount = pageNo + 1;
    }
    FAllocatedPageMap.SetBit(pageNo, true);
    ++FPageCount;
}

// Reserve is tested last, so the budget is charged only for a page meant for memory.
void TVexTemporaryPageManager::InternalAddPage(TVexPage* page) {
    // Once a page is in the file every later one is: the memory pages' numbers stay below it.
    if (!FDisableTempFiles &&
        (FAllocatedPageCount >= FMaxMemoryPageCount || FMemoryPageNumbers != INT32_MAX ||
         !FMemory.Reserve(TemporaryPageSize))) {
        if (FTempPageFile == nullptr) FTempPageFile = TVexFileStream::CreateTemporary();
        // The first file page fixes the boundary, as the count only grows: after memory pages 0 to
        // 4 it becomes 5.
        FMemoryPageNumbers = std::min(FMemoryPageNumbers, FAllocatedPageCount);
        const int32_t p = FAllocatedPageCount;
        const int64_t needed = int64_t{TemporaryPageSize} * (p + 1);
        // Grows by half to resize rarely: page 5 needs 24576 bytes and sets 36864, enough up to
        // page 8.
        if (needed > FTempPageFile->Size()) FTempPageFile->SetSize(needed * 3 / 2);
        page->FreeAndNilPageBuffer();
        page->AllocPageBuffer();
        page->ClearPageBuffer();
        Use(p);
        page->SetPageNo(p);
        return;
    }
    // The memory page manager picks the number, reusing the lowest free memory page.
    try {
        FMemoryPageManager->InternalAddPage(page);
    } catch (...) {
        // Returns what Reserve took, or a failed add would keep budget for no page.
        if (!FDisableTempFiles) FMemory.Release(TemporaryPageSize);
        throw;
    }
    Use(page->PageNo());
}

void TVexTemporaryPageManager::InternalRemovePage(int32_t pageNo) {
    // Removing a page twice must not lower FPageCount or release its budget again.
    if (!IsPageInUse(pageNo)) return;
    --FPageCount;
    FAllocatedPageMap.SetBit(pageNo, false);
    if (!IsFilePage(pageNo)) {
        FMemoryPageManager->InternalRemovePage(pageNo);
        if (!FDisableTempFiles) FMemory.Release(TemporaryPageSize);
    }
}

bool TVexTemporaryPageManager::InternalReadPage(TVexPage* page) {
    const int32_t pageNo = page->PageNo();
    if (!IsPageInUse(pageNo)) throw EVexException(err::TempReadPageNotReleased);
    if (!IsFilePage(pageNo)) return FMemoryPageManager->InternalReadPage(page);
    if (FTempPageFile == nullptr) throw EVexException(err::TempReadPageNoFile);
    // A buffer the page does not own is replaced before the file's bytes are read into it.
    if (page->PageBuffer() == nullptr || !page->OwnBuffer()) page->AllocPageBuffer();
    // Widened before multiplying: page 524288 starts at byte 2147483648, past the int32_t range.
    const int64_t position = int64_t{pageNo} * TemporaryPageSize;
    if (FTempPageFile->Seek(position, soBeginning) != position ||
        FTempPageFile->Read(page->PageBuffer(), TemporaryPageSize) != TemporaryPageSize)
        throw EVexException(err::TempPageFileShort, pageNo);
    return true;
}

void TVexTemporaryPageManager::InternalWritePage(TVexPage* page) {
    const int32_t pageNo = page->PageNo();
    if (!IsPageInUse(pageNo)) throw EVexException(err::TempWritePageNotReleased);
    if (!IsFilePage(pageNo)) {
        FMemoryPageManager->InternalWritePage(page);
        return;
    }
    if (FTempPageFile == nullptr) FTempPageFile = TVexFileStream::CreateTemporary();
    const int64_t position = int64_t{pageNo} * TemporaryPageSize;
    if (FTempPageFile->Seek(position, soBeginning) != position ||
        FTempPageFile->Write(page->PageBuffer(), TemporaryPageSize) != TemporaryPageSize)
        throw EVexException(err::TempPageFileShort, pageNo);
}

}  // namespace vex
