// BLOB pages of a disk table: the BLOB cache record that carries one value's stored bytes, and the
// items of a shared small-BLOB page (2-byte item count, then items of a 22-byte header and their
// stored bytes, back to back). Integers little-endian. No locks here: callers hold the database
// lock; the page is pinned by the caller.
#pragma once

#include <cstdint>

#include "engine/storage/file/database_file_format.h"

namespace vex {

class TVexPage;

// One BLOB value as stored: its compressed blocks (never decompressed here), their count and the
// plain length. BlobData is a MemoryManager block of StoredSize bytes owned by the record.
struct TVexDiskBLOBCache {
    int32_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    bool Modified = false;  // set by a write and not stored yet
    uint8_t* BlobData = nullptr;
    int64_t StoredSize = 0;

    TVexDiskBLOBCache() = default;
    TVexDiskBLOBCache(const TVexDiskBLOBCache&) = delete;
    TVexDiskBLOBCache& operator=(const TVexDiskBLOBCache&) = delete;
    ~TVexDiskBLOBCache();

    // Replaces BlobData by a new block of size bytes (none for 0) and returns it.
    uint8_t* AllocData(int64_t size);
    void FreeData();
};

inline constexpr int32_t BlobItemHeaderSize = 22;
// The reference of a BLOB whose value was emptied.
inline constexpr TVexPageItemID DeletedBlobRef{-1, TVexPageItemID::LargeBlobItemNo};
// The item number that old files used for both a small BLOB and a large one.
inline constexpr uint16_t AmbiguousBlobItemNo = 255;

// The 22-byte item header, also the header of a large BLOB's first page: Word BlobID, Int32
// NumBlocks, Int64 StoredSize, Int64 UncompressedSize.
void PutBlobItemHeader(uint8_t* item, uint16_t blobID, const TVexDiskBLOBCache& blobCache);
// NumBlocks and UncompressedSize into the cache; the stored size apart.
void GetBlobItemHeader(const uint8_t* item, TVexDiskBLOBCache& blobCache, int64_t& storedSize);

class TVexSmallBlobPage {
  public:
    explicit TVexSmallBlobPage(TVexPage* page) : LPage(page) {}

    // A new item after the last one; the caller has made sure it fits. Marks the page dirty.
    void AddBlob(const TVexDiskBLOBCache& blobCache, TVexPageItemID& pageItemID);
    // 20171 when no item has the ID; blobSize is the bytes freed (header included).
    void DeleteBlob(TVexPageItemID pageItemID, int32_t& blobSize);
    // False, cache unchanged, when no item has the ID or the item runs past the page.
    bool ReadBlob(TVexDiskBLOBCache& blobCache, TVexPageItemID pageItemID) const;
    // An ID no item of the page has, from the item count upwards. 255 and 65535 are never given
    // out: either would read as a large BLOB's reference. 20172 when none is left.
    uint16_t NewBlobID() const;

    uint16_t ItemCount() const;
    // Offset in the data area just after the last item.
    int32_t EndOffset() const;

  private:
    // Offset of the item with the ID, or -1.
    int32_t FindItem(uint16_t blobID) const;

    TVexPage* LPage;
};

}  // namespace vex
