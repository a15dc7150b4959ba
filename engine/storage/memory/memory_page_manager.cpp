// Memory page manager: page blocks by number, an allocation bitmap, and the stream form.
#include "engine/storage/memory/memory_page_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/errors.h"

namespace vex {

TVexMemoryPageManager::TVexMemoryPageManager() {
    SetPageSizes(MemoryPageSize, 0);
}

TVexMemoryPageManager::~TVexMemoryPageManager() {
    FreeBlocks();
}

void TVexMemoryPageManager::FreeBlocks() noexcept {
    for (uint8_t*& p : FDataPtrs) {
        // The try block is inside the loop, so one block that fails to free does not keep the rest
        // from being freed.
        try {
            if (p != nullptr) MemoryManager->FreeAndNil(p);
        } catch (...) {
        }
    }
    FDataPtrs.clear();
}

bool TVexMemoryPageManager::IsPageInUse(int32_t pageNo) const {
    // The range is checked first, so GetBit is not asked about a number outside the map.
    return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
}

void TVexMemoryPageManager::InternalAddPage(TVexPage* page) {
    int32_t p = -1;
    // A free number up to LastAllocatedPageNo is a removed page and is taken first. Otherwise the
    // page goes right after the last one: with pages 0 to 49 all in use the search fails, p
    // becomes 50, and the map grows from 50 to 100 bits.
    if (!FAllocatedPageMap.FindBit(false, p) || p > LastAllocatedPageNo) {
        p = LastAllocatedPageNo + 1;
        if (p >= FAllocatedPageCount) {
            FAllocatedPageMap.SetSize(FAllocatedPageCount + FAllocateBy);
            FAllocatedPageCount += FAllocateBy;
        }
    }
    if (FAllocatedPageMap.GetBit(p)) throw EVexException(err::MemoryAddPageNotReleased);
    if (static_cast<size_t>(p) >= FDataPtrs.size()) {
        // Blocks first, then the bookkeeping: a refused allocation changes nothing.
        const size_t newSize = std::max<size_t>(p + 1, FDataPtrs.size() + FAllocateBy);
        // With the capacity reserved, push_back cannot throw, so a block just allocated cannot be
        // lost before the list holds it.
        FDataPtrs.reserve(newSize);
        while (FDataPtrs.size() < newSize)
            FDataPtrs.push_back(MemoryManager->AllocMemAs<uint8_t>(FPageSize));
    } else {
        // The block exists already and may still hold the contents of a removed page, while a new
        // page has to start as zeros.
        std::memset(FDataPtrs[p], 0, FPageSize);
    }
    FAllocatedPageMap.SetBit(p, true);
    ++FPageCount;
    LastAllocatedPageNo = std::max(LastAllocatedPageNo, p);
    page->SetPageNo(p);
    page->FreeAndNilPageBuffer();
    page->SetPageBuffer(FDataPtrs[p]);
    // The block belongs to FDataPtrs. If the page object counted as its owner, freeing the page
    // buffer would free the stored page with it.
    page->SetOwnBuffer(false);
}

void TVexMemoryPageManager::InternalRemovePage(int32_t pageNo) {
    // Removing a free page does nothing, which keeps FPageCount equal to the number of set bits;
    // LoadFromStream insists on that equality.
    if (!IsPageInUse(pageNo)) return;
    --FPageCount;
    FAllocatedPageMap.SetBit(pageNo, false);
}

bool TVexMemoryPageManager::InternalReadPage(TVexPage* page) {
    if (!IsPageInUse(page->PageNo())) throw EVexException(err::MemoryReadPageNotReleased);
    page->FreeAndNilPageBuffer();
    page->SetPageBuffer(FDataPtrs[page->PageNo()]);
    page->SetOwnBuffer(false);
    return true;
}

void TVexMemoryPageManager::InternalWritePage(TVexPage* page) {
    if (!IsPageInUse(page->PageNo())) throw EVexException(err::MemoryWritePageNotReleased);
    // A page from InternalReadPage or InternalAddPage already works on the stored block and has
    // nothing to copy. Only a page object with a buffer of its own needs its bytes brought over.
    if (page->OwnBuffer() && page->PageBuffer() != nullptr)
        std::memcpy(FDataPtrs[page->PageNo()], page->PageBuffer(), FPageSize);
}

void TVexMemoryPageManager::SaveToStream(TVexStream* stream) {
    uint8_t b[4];
    auto put32 = [&](int32_t v, const TVexError& e) {
        PutLEInt32(b, v);
        SaveDataToStream(b, 4, *stream, e);
    };
    auto put16 = [&](uint16_t v, const TVexError& e) {
        PutLE16(b, v);
        SaveDataToStream(b, 2, *stream, e);
    };
    // The fields take 20 bytes, followed by the map and then the pages. LoadFromStream reads them
    // in this same order and with these widths, so the two must change together.
    put32(FAllocatedPageCount, err::MemoryPagesSaveAllocatedCount);
    put32(LastAllocatedPageNo, err::MemoryPagesSaveLastAllocated);
    put32(FAllocateBy, err::MemoryPagesSaveAllocateBy);
    put16(FPageSize, err::MemoryPagesSavePageSize);
    put16(FPageHeaderSize, err::MemoryPagesSaveHeaderSize);
    put32(FPageCount, err::MemoryPagesSavePageCount);
    FAllocatedPageMap.SaveToStream(*stream);
    static const uint8_t zeroPage[MemoryPageSize] = {};
    // Free pages are written too, since the reader expects exactly FAllocatedPageCount pages. A
    // number that has no block yet, as after a refused allocation in InternalAddPage, is written
    // as zeros.
    for (int32_t p = 0; p < FAllocatedPageCount; ++p)
        SaveDataToStream(static_cast<size_t>(p) < FDataPtrs.size() ? FDataPtrs[p] : zeroPage,
                         FPageSize, *stream, err::MemoryPagesSavePages);
}

void TVexMemoryPageManager::LoadFromStream(TVexStream* stream) {
    uint8_t b[4];
    auto get32 = [&](const TVexError& e) {
        LoadDataFromStream(b, 4, *stream, e);
        return GetLEInt32(b);
    };
    auto get16 = [&](const TVexError& e) {
        LoadDataFromStream(b, 2, *stream, e);
        return GetLE16(b);
    };
    const int32_t allocated = get32(err::MemoryPagesLoadAllocatedCount);
    const int32_t last = get32(err::MemoryPagesLoadLastAllocated);
    const int32_t allocateBy = get32(err::MemoryPagesLoadAllocateBy);
    const uint16_t pageSize = get16(err::MemoryPagesLoadPageSize);
    const uint16_t headerSize = get16(err::MemoryPagesLoadHeaderSize);
    const int32_t pageCount = get32(err::MemoryPagesLoadPageCount);
    // With no pages allocated, the max lets a last page number of -1 or 0 pass; otherwise it must
    // be below the allocated count.
    if (allocated < 0 || allocateBy < 1 || last < -1 || last >= std::max(allocated, 1) ||
        pageSize != MemoryPageSize || headerSize != 0 || pageCount < 0 || pageCount > allocated)
        throw EVexException(err::MemoryPagesLoadDamaged, "header");
    // Everything is read into locals first, so a throw up to the end of the page loop leaves the
    // current pages untouched.
    TVexBitsArray map;
    map.LoadFromStream(*stream);
    // The map must agree with both header counts, because later adds and removes adjust FPageCount
    // and the bits side by side.
    if (map.Size() != allocated || map.NonZeroBitCount() != pageCount)
        throw EVexException(err::MemoryPagesLoadDamaged, "allocation map");
    std::vector<uint8_t*> pages;
    try {
        // Reserving first means push_back cannot throw while it is handed a new block, so the
        // catch below sees every block allocated.
        pages.reserve(static_cast<size_t>(allocated));
        for (int32_t p = 0; p < allocated; ++p) {
            pages.push_back(MemoryManager->AllocMemAs<uint8_t>(pageSize));
            LoadDataFromStream(pages.back(), pageSize, *stream, err::MemoryPagesLoadPages);
        }
    } catch (...) {
        for (uint8_t*& p : pages) MemoryManager->FreeAndNil(p);
        throw;
    }
    FreeBlocks();
    FDataPtrs = std::move(pages);
    // Going through size 0 drops the old bits. The loop below only sets bits and relies on the
    // rest being clear.
    FAllocatedPageMap.SetSize(0);
    FAllocatedPageMap.SetSize(allocated);
    for (int32_t p = 0; p < allocated; ++p)
        if (map.GetBit(p)) FAllocatedPageMap.SetBit(p, true);
    FAllocatedPageCount = allocated;
    LastAllocatedPageNo = last;
    FAllocateBy = allocateBy;
    FPageCount = pageCount;
}

}  // namespace vex
