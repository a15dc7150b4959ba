// The BLOB cache record and the items of a small-BLOB page.
#include "engine/storage/disk/disk_blob_pages.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"

namespace vex {

namespace {

// Item header fields.
constexpr int BlobIDAt = 0, NumBlocksAt = 2, StoredSizeAt = 6, UncompressedAt = 14;

int64_t StoredSizeAtItem(const uint8_t* item) {
    return static_cast<int64_t>(GetLE64(item + StoredSizeAt));
}

}  // namespace

// A destructor that lets an exception out ends the program, so a failing free is swallowed here.
TVexDiskBLOBCache::~TVexDiskBLOBCache() {
    if (BlobData != nullptr) {
        try {
            MemoryManager->FreeAndNil(BlobData);
        } catch (...) {
        }
    }
}

// Any earlier bytes are dropped, not carried over. FreeData first sets StoredSize to 0 and the new
// size is set only after the allocation, so one that raises leaves an empty cache. A size of 0 or
// less gives nullptr.
uint8_t* TVexDiskBLOBCache::AllocData(int64_t size) {
    FreeData();
    if (size > 0) BlobData = MemoryManager->GetMemAs<uint8_t>(size);
    StoredSize = size > 0 ? size : 0;
    return BlobData;
}

void TVexDiskBLOBCache::FreeData() {
    if (BlobData != nullptr) MemoryManager->FreeAndNil(BlobData);
    StoredSize = 0;
}

// The fields are packed little-endian and end at byte 22 (14 + 8); the value's bytes follow the
// header.
void PutBlobItemHeader(uint8_t* p, uint16_t blobID, const TVexDiskBLOBCache& blobCache) {
    PutLE16(p + BlobIDAt, blobID);
    PutLEInt32(p + NumBlocksAt, blobCache.NumBlocks);
    PutLE64(p + StoredSizeAt, static_cast<uint64_t>(blobCache.StoredSize));
    PutLE64(p + UncompressedAt, static_cast<uint64_t>(blobCache.UncompressedSize));
}

// The size goes to storedSize and not into the cache, whose StoredSize must match the buffer it
// holds and is set by AllocData.
void GetBlobItemHeader(const uint8_t* p, TVexDiskBLOBCache& blobCache, int64_t& storedSize) {
    blobCache.NumBlocks = GetLEInt32(p + NumBlocksAt);
    blobCache.UncompressedSize = static_cast<int64_t>(GetLE64(p + UncompressedAt));
    storedSize = StoredSizeAtItem(p);
}

uint16_t TVexSmallBlobPage::ItemCount() const {
    return GetLE16(LPage->PageData());
}

// Items lie back to back after the 2-byte count, so finding one means walking from the first. With
// a 22-byte header, an item at 2 holding 100 bytes puts the next at 124. Gives the offset of the
// item's header, or -1.
int32_t TVexSmallBlobPage::FindItem(uint16_t blobID) const {
    const uint8_t* data = LPage->PageData();
    int64_t offset = 2;
    for (uint16_t i = 0, n = ItemCount(); i < n; ++i) {
        if (offset + BlobItemHeaderSize > LPage->PageDataSize()) break;
        if (GetLE16(data + offset + BlobIDAt) == blobID) return static_cast<int32_t>(offset);
        const int64_t stored = StoredSizeAtItem(data + offset);
        // A negative size would move the walk backwards.
        if (stored < 0) break;
        offset += BlobItemHeaderSize + stored;
    }
    return -1;
}

int32_t TVexSmallBlobPage::EndOffset() const {
    // A damaged item count or size gives an offset past the page, so that nothing is added.
    const uint8_t* data = LPage->PageData();
    const int64_t size = LPage->PageDataSize();
    int64_t offset = 2;
    for (uint16_t i = 0, n = ItemCount(); i < n; ++i) {
        if (offset + BlobItemHeaderSize > size) return static_cast<int32_t>(size + 1);
        const int64_t stored = StoredSizeAtItem(data + offset);
        // Bounding each size by the page also keeps the running sum small.
        if (stored < 0 || stored > size) return static_cast<int32_t>(size + 1);
        offset += BlobItemHeaderSize + stored;
    }
    // The last item can still run past the end: on a page of 4000 bytes, an end of 4422 becomes
    // 4001.
    return static_cast<int32_t>(std::min(offset, size + 1));
}

// IDs belong to items, not positions, so a deletion leaves other references valid. The search
// starts at the item count: IDs 0, 1, 2 give 3; with 1 deleted, the count 2 is taken and 3 is
// tried. 65535 is kept for large BLOB references.
uint16_t TVexSmallBlobPage::NewBlobID() const {
    uint32_t candidate = ItemCount();
    for (uint32_t tries = 0; tries < TVexPageItemID::LargeBlobItemNo; ++tries) {
        if (candidate >= TVexPageItemID::LargeBlobItemNo) candidate = 0;
        if (candidate != AmbiguousBlobItemNo && FindItem(static_cast<uint16_t>(candidate)) < 0)
            return static_cast<uint16_t>(candidate);
        ++candidate;
    }
    throw EVexException(err::InvalidBlobID);
}

// The caller must have made sure that the header and bytes fit after EndOffset.
void TVexSmallBlobPage::AddBlob(const TVexDiskBLOBCache& blobCache, TVexPageItemID& pageItemID) {
    const uint16_t blobID = NewBlobID();
    uint8_t* item = LPage->PageData() + EndOffset();
    PutBlobItemHeader(item, blobID, blobCache);
    if (blobCache.StoredSize > 0)
        std::memcpy(item + BlobItemHeaderSize, blobCache.BlobData,
                    static_cast<size_t>(blobCache.StoredSize));
    // Raised last, because EndOffset and FindItem walk as many items as the count says.
    PutLE16(LPage->PageData(), static_cast<uint16_t>(ItemCount() + 1));
    LPage->SetIsDirty(true);
    pageItemID = {LPage->PageNo(), blobID};
}

void TVexSmallBlobPage::DeleteBlob(TVexPageItemID pageItemID, int32_t& blobSize) {
    const int32_t offset = FindItem(pageItemID.ItemNo);
    if (offset < 0) throw EVexException(err::BlobNotFoundOnPage);
    uint8_t* data = LPage->PageData();
    const int32_t end = LPage->PageDataSize();
    const int64_t stored = StoredSizeAtItem(data + offset);
    // Checked before anything moves, so a damaged size raises with the page unchanged.
    if (stored < 0 || stored > end - offset - BlobItemHeaderSize)
        throw EVexException(err::BlobNotFoundOnPage);
    // The caller gets the whole space freed, header included.
    blobSize = static_cast<int32_t>(stored + BlobItemHeaderSize);
    // Closes the gap so that items stay contiguous; the ranges can overlap, hence memmove.
    std::memmove(data + offset, data + offset + blobSize,
                 static_cast<size_t>(end - offset - blobSize));
    PutLE16(data, static_cast<uint16_t>(ItemCount() - 1));
    LPage->SetIsDirty(true);
}

bool TVexSmallBlobPage::ReadBlob(TVexDiskBLOBCache& blobCache, TVexPageItemID pageItemID) const {
    const int32_t offset = FindItem(pageItemID.ItemNo);
    if (offset < 0) return false;
    const uint8_t* item = LPage->PageData() + offset;
    const int64_t size = StoredSizeAtItem(item);
    // Both false returns come before the first write to blobCache, which keeps its old value.
    if (size < 0 || size > LPage->PageDataSize() - offset - BlobItemHeaderSize) return false;
    int64_t stored = 0;
    GetBlobItemHeader(item, blobCache, stored);
    // The cache now equals the stored value, so it does not count as a new value to write.
    blobCache.Modified = false;
    if (size > 0)
        std::memcpy(blobCache.AllocData(size), item + BlobItemHeaderSize, size_t(size));
    else
        blobCache.FreeData();
    return true;
}

}  // namespace vex
