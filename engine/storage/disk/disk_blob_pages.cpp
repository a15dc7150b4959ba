// Small-BLOB pages and the storage of small and large BLOBs of a disk table.
#include "engine/storage/disk/disk_blob_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"

namespace vex {

namespace {

// Item header fields.
constexpr int BlobIDAt = 0, NumBlocksAt = 2, StoredSizeAt = 6, UncompressedAt = 14;
// Large BLOB first page: the list reference after the header, the data after that.
constexpr int ListPageNoAt = 22, ListOffsetAt = 26, PageCountAt = 28, LargeDataAt = 32;

int64_t StoredSizeAtItem(const uint8_t* item) {
    return static_cast<int64_t>(GetLE64(item + StoredSizeAt));
}

void PutHeader(uint8_t* p, uint16_t blobID, const TVexStoredBlob& blob) {
    PutLE16(p + BlobIDAt, blobID);
    PutLEInt32(p + NumBlocksAt, blob.NumBlocks);
    PutLE64(p + StoredSizeAt, static_cast<uint64_t>(static_cast<int64_t>(blob.Data.size())));
    PutLE64(p + UncompressedAt, static_cast<uint64_t>(blob.UncompressedSize));
}

}  // namespace

uint16_t TVexSmallBlobPage::ItemCount() const {
    return GetLE16(LPage->PageData());
}

int32_t TVexSmallBlobPage::FindItem(uint16_t blobID) const {
    const uint8_t* data = LPage->PageData();
    int64_t offset = 2;
    for (uint16_t i = 0, n = ItemCount(); i < n; ++i) {
        if (offset + BlobItemHeaderSize > LPage->PageDataSize()) break;
        if (GetLE16(data + offset + BlobIDAt) == blobID) return static_cast<int32_t>(offset);
        offset += BlobItemHeaderSize + StoredSizeAtItem(data + offset);
    }
    return -1;
}

int32_t TVexSmallBlobPage::EndOffset() const {
    const uint8_t* data = LPage->PageData();
    int64_t offset = 2;
    for (uint16_t i = 0, n = ItemCount(); i < n; ++i)
        offset += BlobItemHeaderSize + StoredSizeAtItem(data + offset);
    return static_cast<int32_t>(offset);
}

uint16_t TVexSmallBlobPage::NewBlobID() const {
    uint32_t candidate = ItemCount();
    for (uint32_t tries = 0; tries < TVexPageItemID::LargeBlobItemNo; ++tries) {
        if (candidate >= TVexPageItemID::LargeBlobItemNo) candidate = 0;
        if (candidate != 255 && FindItem(static_cast<uint16_t>(candidate)) < 0)
            return static_cast<uint16_t>(candidate);
        ++candidate;
    }
    throw EVexException(err::InvalidBlobID);
}

void TVexSmallBlobPage::AddBlob(const TVexStoredBlob& blob, TVexPageItemID& pageItemID) {
    const uint16_t blobID = NewBlobID();
    uint8_t* item = LPage->PageData() + EndOffset();
    PutHeader(item, blobID, blob);
    if (!blob.Data.empty())
        std::memcpy(item + BlobItemHeaderSize, blob.Data.data(), blob.Data.size());
    PutLE16(LPage->PageData(), static_cast<uint16_t>(ItemCount() + 1));
    LPage->SetIsDirty(true);
    pageItemID = {LPage->PageNo(), blobID};
}

void TVexSmallBlobPage::DeleteBlob(TVexPageItemID pageItemID, int32_t& blobSize) {
    const int32_t offset = FindItem(pageItemID.ItemNo);
    if (offset < 0) throw EVexException(err::BlobNotFoundOnPage);
    uint8_t* data = LPage->PageData();
    blobSize = static_cast<int32_t>(StoredSizeAtItem(data + offset) + BlobItemHeaderSize);
    const int32_t end = LPage->PageDataSize();
    std::memmove(data + offset, data + offset + blobSize,
                 static_cast<size_t>(end - offset - blobSize));
    PutLE16(data, static_cast<uint16_t>(ItemCount() - 1));
    LPage->SetIsDirty(true);
}

bool TVexSmallBlobPage::ReadBlob(TVexStoredBlob& blob, TVexPageItemID pageItemID) const {
    const int32_t offset = FindItem(pageItemID.ItemNo);
    if (offset < 0) return false;
    const uint8_t* item = LPage->PageData() + offset;
    const int64_t size = StoredSizeAtItem(item);
    if (size < 0 || offset + BlobItemHeaderSize + size > LPage->PageDataSize()) return false;
    blob.NumBlocks = GetLEInt32(item + NumBlocksAt);
    blob.UncompressedSize = static_cast<int64_t>(GetLE64(item + UncompressedAt));
    blob.Data.assign(item + BlobItemHeaderSize, item + BlobItemHeaderSize + size);
    return true;
}

TVexDiskBlobStore::TVexDiskBlobStore(TVexDiskPageManager& pageManager, int32_t tableID)
    : LPageManager(pageManager), FTableID(tableID), FBlobPageIndex(&pageManager) {}

void TVexDiskBlobStore::CreateBlobPageIndex() {
    FBlobPageIndex.CreateIndex(SystemSessionID);
}

bool TVexDiskBlobStore::IsSmall(int64_t storedSize) const {
    return storedSize + 24 < LPageManager.PageDataSize();
}

TVexPage* TVexDiskBlobStore::NewPage(int32_t sessionID) {
    TVexPage* page = LPageManager.AddPage(sessionID, ptTableBlob);
    TVexDiskPageHeaderView{page->PageHeader()}.SetObjectID(FTableID);
    std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
    return page;
}

TVexPageItemID TVexDiskBlobStore::WriteBlobData(int32_t sessionID, const TVexStoredBlob& blob) {
    if (blob.UncompressedSize <= 0) return DeletedBlobRef;
    return IsSmall(static_cast<int64_t>(blob.Data.size())) ? WriteSmall(sessionID, blob)
                                                           : WriteLarge(sessionID, blob);
}

TVexPageItemID TVexDiskBlobStore::WriteSmall(int32_t sessionID, const TVexStoredBlob& blob) {
    const auto need = static_cast<int32_t>(blob.Data.size()) + BlobItemHeaderSize;
    int32_t pageNo = 0;
    TVexPinnedPage page(LPageManager,
                        FBlobPageIndex.FindPageForNewBlob(sessionID, need, pageNo)
                            ? LPageManager.GetPage(sessionID, pageNo, ptTableBlob, true)
                            : NewPage(sessionID));
    TVexSmallBlobPage items(page.get());
    const int32_t offset = items.EndOffset();
    if (int64_t{offset} + need > page->PageDataSize())
        throw EVexException(err::BlobPageFull, int32_t{items.ItemCount()}, offset, int64_t{need},
                            page->PageDataSize(),
                            FBlobPageIndex.GetBlobPageAllocatedSpace(sessionID, page->PageNo()));
    TVexPageItemID ref;
    items.AddBlob(blob, ref);
    FBlobPageIndex.AddBlob(sessionID, need, page->PageNo());
    return ref;
}

TVexPageItemID TVexDiskBlobStore::WriteLarge(int32_t sessionID, const TVexStoredBlob& blob) {
    const int32_t dataSize = LPageManager.PageDataSize();
    std::vector<std::unique_ptr<TVexPinnedPage>> pages;
    auto add = [&] {
        pages.push_back(std::make_unique<TVexPinnedPage>(LPageManager, NewPage(sessionID)));
        return pages.back()->get();
    };
    TVexPage* first = add();
    PutHeader(first->PageData(), 0, blob);
    std::vector<int32_t> dataPages{first->PageNo()};
    TVexPage* page = first;
    int32_t offset = LargeDataAt;
    size_t done = 0;
    while (done < blob.Data.size()) {
        if (offset == dataSize) {
            page = add();
            dataPages.push_back(page->PageNo());
            offset = 0;
        }
        const size_t n = std::min(blob.Data.size() - done, static_cast<size_t>(dataSize - offset));
        std::memcpy(page->PageData() + offset, blob.Data.data() + done, n);
        done += n;
        offset += static_cast<int32_t>(n);
    }
    // The page list after the data, continued in chained pages.
    if (offset == dataSize) {
        page = add();
        offset = 0;
    }
    const int32_t listPageNo = page->PageNo();
    const auto listOffset = static_cast<uint16_t>(offset);
    for (const int32_t pageNo : dataPages) {
        if (offset + 4 > dataSize) {
            TVexPage* next = add();
            TVexDiskPageHeaderView{page->PageHeader()}.SetNextPageNo(next->PageNo());
            page = next;
            offset = 0;
        }
        PutLEInt32(page->PageData() + offset, pageNo);
        offset += 4;
    }
    PutLEInt32(first->PageData() + ListPageNoAt, listPageNo);
    PutLE16(first->PageData() + ListOffsetAt, listOffset);
    PutLEInt32(first->PageData() + PageCountAt, static_cast<int32_t>(dataPages.size()));
    return {first->PageNo(), TVexPageItemID::LargeBlobItemNo};
}

bool TVexDiskBlobStore::IsLargeBlobRef(int32_t sessionID, TVexPageItemID ref) {
    try {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(sessionID, ref.PageNo, AnyPageType, true));
        const TVexDiskPageHeaderView header{page->PageHeader()};
        // Pages of files that did not mark their owner carry 0.
        if (header.PageType() != ptTableBlob ||
            (header.ObjectID() != FTableID && header.ObjectID() != 0))
            return false;
        const uint8_t* data = page->PageData();
        if (GetLE16(data + BlobIDAt) != 0) return false;
        const int64_t stored = static_cast<int64_t>(GetLE64(data + StoredSizeAt));
        const int64_t pageCount = GetLEInt32(data + PageCountAt);
        const int64_t dataSize = page->PageDataSize();
        // A count past the file's pages is damage: its page list would be read without bound.
        return (pageCount - 2) * dataSize < stored && stored < pageCount * dataSize &&
               pageCount <= LPageManager.GetPageCount();
    } catch (const EVexException&) {
        return false;
    }
}

void TVexDiskBlobStore::PageList(int32_t sessionID, int32_t firstPageNo,
                                 std::vector<int32_t>& dataPages, std::vector<int32_t>& listPages) {
    int32_t listPageNo = 0, pageCount = 0, offset = 0;
    {
        TVexPinnedPage first(LPageManager,
                             LPageManager.GetPage(sessionID, firstPageNo, ptTableBlob, true));
        listPageNo = GetLEInt32(first->PageData() + ListPageNoAt);
        offset = GetLE16(first->PageData() + ListOffsetAt);
        pageCount = GetLEInt32(first->PageData() + PageCountAt);
    }
    const int32_t dataSize = LPageManager.PageDataSize();
    while (static_cast<int32_t>(dataPages.size()) < pageCount) {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(sessionID, listPageNo, ptTableBlob, true));
        listPages.push_back(listPageNo);
        for (; offset + 4 <= dataSize && static_cast<int32_t>(dataPages.size()) < pageCount;
             offset += 4)
            dataPages.push_back(GetLEInt32(page->PageData() + offset));
        listPageNo = TVexDiskPageHeaderView{page->PageHeader()}.NextPageNo();
        offset = 0;
    }
}

bool TVexDiskBlobStore::ReadLarge(int32_t sessionID, TVexPageItemID ref, TVexStoredBlob& blob) {
    if (ref.ItemNo == TVexPageItemID::LargeBlobItemNo) {
        // The reference names a large BLOB: a first page that cannot be read, or that does not
        // start one, is damage to report, not a missing value.
        LPageManager.PutPage(LPageManager.GetPage(sessionID, ref.PageNo, ptTableBlob, true));
        if (!IsLargeBlobRef(sessionID, ref))
            throw EVexException(err::InternalFileChainBroken, int32_t{0});
    } else if (!IsLargeBlobRef(sessionID, ref)) {
        return false;
    }
    std::vector<int32_t> dataPages, listPages;
    PageList(sessionID, ref.PageNo, dataPages, listPages);
    const int32_t dataSize = LPageManager.PageDataSize();
    TVexStoredBlob result;
    int64_t stored = 0;
    for (size_t i = 0; i < dataPages.size(); ++i) {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(sessionID, dataPages[i], ptTableBlob, true));
        const uint8_t* data = page->PageData();
        if (i == 0) {
            result.NumBlocks = GetLEInt32(data + NumBlocksAt);
            stored = static_cast<int64_t>(GetLE64(data + StoredSizeAt));
            result.UncompressedSize = static_cast<int64_t>(GetLE64(data + UncompressedAt));
            result.Data.reserve(static_cast<size_t>(stored));
        }
        const int32_t from = i == 0 ? LargeDataAt : 0;
        const int64_t n =
            std::min<int64_t>(stored - static_cast<int64_t>(result.Data.size()), dataSize - from);
        result.Data.insert(result.Data.end(), data + from, data + from + n);
    }
    blob = std::move(result);
    return true;
}

bool TVexDiskBlobStore::ReadBlobData(int32_t sessionID, TVexPageItemID ref, TVexStoredBlob& blob) {
    if (ref.PageNo == 0 || ref.PageNo == -1) return false;
    if (ref.ItemNo == TVexPageItemID::LargeBlobItemNo ||
        (ref.ItemNo == 255 && IsLargeBlobRef(sessionID, ref)))
        return ReadLarge(sessionID, ref, blob);
    TVexPinnedPage page(LPageManager,
                        LPageManager.GetPage(sessionID, ref.PageNo, ptTableBlob, true));
    return TVexSmallBlobPage(page.get()).ReadBlob(blob, ref);
}

void TVexDiskBlobStore::DeleteLarge(int32_t sessionID, TVexPageItemID ref) {
    std::vector<int32_t> dataPages, listPages;
    PageList(sessionID, ref.PageNo, dataPages, listPages);
    for (const int32_t pageNo : dataPages) LPageManager.RemovePage(sessionID, pageNo);
    for (const int32_t pageNo : listPages)
        if (pageNo != dataPages.back()) LPageManager.RemovePage(sessionID, pageNo);
}

bool TVexDiskBlobStore::DeleteSmall(int32_t sessionID, TVexPageItemID ref) {
    int32_t freed = 0;
    bool empty = false;
    {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(sessionID, ref.PageNo, ptTableBlob, true));
        TVexSmallBlobPage items(page.get());
        items.DeleteBlob(ref, freed);
        empty = items.ItemCount() == 0;
    }
    if (empty) LPageManager.RemovePage(sessionID, ref.PageNo);
    FBlobPageIndex.DeleteBlob(sessionID, freed, ref.PageNo);
    return true;
}

void TVexDiskBlobStore::DeleteBlobData(int32_t sessionID, TVexPageItemID& ref) {
    if (ref.PageNo != 0 && ref.PageNo != -1) {
        // A large BLOB's pages are freed only when the page it names starts one of this table:
        // a stale or ambiguous reference must not free a small-BLOB page or a stranger's pages.
        const bool large = (ref.ItemNo == TVexPageItemID::LargeBlobItemNo || ref.ItemNo == 255) &&
                           IsLargeBlobRef(sessionID, ref);
        if (large)
            DeleteLarge(sessionID, ref);
        else if (ref.ItemNo != TVexPageItemID::LargeBlobItemNo)
            DeleteSmall(sessionID, ref);
    }
    ref = DeletedBlobRef;
}

}  // namespace vex
