// BLOB pages of a disk table and the storage of BLOB bytes in them. A small BLOB is an item of a
// shared page (2-byte item count, then items of a 22-byte header and the stored bytes); a large
// one owns its pages, with a page list after its data. Integers little-endian. No locks here:
// callers hold the database lock; every page pinned is put back on all paths.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/btree/page_index.h"
#include "engine/storage/file/database_file_format.h"

namespace vex {

class TVexDiskPageManager;
class TVexPage;

// A BLOB as stored: its compressed blocks, never decompressed here.
struct TVexStoredBlob {
    int32_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    std::vector<uint8_t> Data;
};

inline constexpr int32_t BlobItemHeaderSize = 22;
// The reference of a BLOB whose value was emptied.
inline constexpr TVexPageItemID DeletedBlobRef{-1, TVexPageItemID::LargeBlobItemNo};

class TVexSmallBlobPage {
  public:
    explicit TVexSmallBlobPage(TVexPage* page) : LPage(page) {}

    // A new item after the last one; the caller has made sure it fits.
    void AddBlob(const TVexStoredBlob& blob, TVexPageItemID& pageItemID);
    // 20171 when no item has the ID; blobSize is the bytes freed (header included).
    void DeleteBlob(TVexPageItemID pageItemID, int32_t& blobSize);
    // False, blob unchanged, when no item has the ID.
    bool ReadBlob(TVexStoredBlob& blob, TVexPageItemID pageItemID) const;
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

// Stores, reads and deletes the BLOBs of one table. Pages it adds carry the table's ID as their
// owner, so that a reference never makes it free another table's or a foreign page.
class TVexDiskBlobStore {
  public:
    TVexDiskBlobStore(TVexDiskPageManager& pageManager, int32_t tableID);

    void CreateBlobPageIndex();
    // The reference of the stored value; DeletedBlobRef for an empty one.
    TVexPageItemID WriteBlobData(int32_t sessionID, const TVexStoredBlob& blob);
    // False when the reference names no stored BLOB. A reference to a large BLOB (item 65535)
    // whose first page cannot be read, or does not start one, raises: that is damage.
    bool ReadBlobData(int32_t sessionID, TVexPageItemID ref, TVexStoredBlob& blob);
    // Frees the BLOB's space; ref becomes DeletedBlobRef.
    void DeleteBlobData(int32_t sessionID, TVexPageItemID& ref);
    // Whether page ref.PageNo starts a large BLOB of this table: a BLOB page of the table whose
    // header and page count agree. False on any read failure.
    bool IsLargeBlobRef(int32_t sessionID, TVexPageItemID ref);

    bool IsSmall(int64_t storedSize) const;
    TVexBTreeBlobPageIndex& BlobPageIndex() { return FBlobPageIndex; }

  private:
    TVexPage* NewPage(int32_t sessionID);
    TVexPageItemID WriteSmall(int32_t sessionID, const TVexStoredBlob& blob);
    TVexPageItemID WriteLarge(int32_t sessionID, const TVexStoredBlob& blob);
    bool ReadLarge(int32_t sessionID, TVexPageItemID ref, TVexStoredBlob& blob);
    void DeleteLarge(int32_t sessionID, TVexPageItemID ref);
    bool DeleteSmall(int32_t sessionID, TVexPageItemID ref);
    // The data pages and the pages holding the list.
    void PageList(int32_t sessionID, int32_t firstPageNo, std::vector<int32_t>& dataPages,
                  std::vector<int32_t>& listPages);

    TVexDiskPageManager& LPageManager;
    int32_t FTableID;
    TVexBTreeBlobPageIndex FBlobPageIndex;
};

}  // namespace vex
