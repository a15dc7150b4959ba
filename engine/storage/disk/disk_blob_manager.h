// The BLOBs of one disk table: storing, reading and deleting them in BLOB pages (small ones
// shared through the BLOB page index, large ones on pages of their own with a page list), and
// the BLOB caches that hold a record buffer's loaded or newly written values until the record is
// stored. A BLOB field of a memory record buffer is 10 bytes: the 6-byte reference, then the
// 4-byte handle of its cache in this manager's handle table (little-endian; 0 for none). A handle
// the table does not hold (freed, reused slot, another manager's) reads as "no cache" and is
// never followed. No locks here: the table data holds the database lock around every call.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/btree/page_index.h"
#include "engine/storage/disk/disk_blob_pages.h"
#include "engine/storage/table/handle_table.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexBaseFieldManager;
class TVexBaseRecordManager;
class TVexDiskPageManager;
class TVexStream;
struct TVexBLOBDescriptor;

// Whether a cache holding a value not yet stored is freed too.
enum class TVexBlobCacheClear : uint8_t { KeepModified, Force };

class TVexDiskBlobManager {
  public:
    // The three managers are the table's and must outlive this one. tableID is written as the
    // owner of every BLOB page, so that a reference never frees another table's pages.
    TVexDiskBlobManager(TVexDiskPageManager& pageManager, TVexBaseFieldManager& fieldManager,
                        TVexBaseRecordManager& recordManager, int32_t tableID);
    TVexDiskBlobManager(const TVexDiskBlobManager&) = delete;
    TVexDiskBlobManager& operator=(const TVexDiskBlobManager&) = delete;
    // Frees any caches still listed (a destructor cannot raise: the owner calls
    // CheckCachesReleased first).
    ~TVexDiskBlobManager();

    // 20150 while any cache is listed.
    void CheckCachesReleased() const;

    // The BLOB page index's root page as Int32.
    void LoadMetadata(TVexStream& stream);
    void SaveMetadata(TVexStream& stream) const;
    void CreateBlobPageIndex();
    // Deletes the BLOBs of every record and empties the BLOB page index (tables with BLOB
    // fields only).
    void Empty(int32_t sessionID);
    // Empty, then drops the BLOB page index (tables with BLOB fields only).
    void Delete(int32_t sessionID);

    // Loads the stored value into a new cache of the field unless it has one. A reference that
    // names no stored value leaves the field without a cache.
    void ReadBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo);
    // Stores a modified cache of the field: the old value is deleted, the new one written (none
    // when empty), the reference put into the buffer and the cache freed.
    void WriteBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo);
    void WriteBlobs(int32_t sessionID, uint8_t* recordBuffer);
    // Frees the stored value of a non-NULL field; the reference in the buffer stays as it was.
    void DeleteBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo);
    void DeleteBlobs(int32_t sessionID, uint8_t* recordBuffer);

    // The field's stored bytes appended to stream, block count and plain length into the
    // descriptor (0 and nothing written for NULL). 20162 when the value cannot be read.
    void CopyBlobFromRecordBufferToStream(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo,
                                          TVexBLOBDescriptor& blobDescriptor, TVexStream& stream);
    // stream must be a TVexCompressedBLOBStream (20346 otherwise); only a modified stream counts.
    // The field gets a new modified cache with the stream's compressed bytes and is NULL exactly
    // when the stream is empty.
    void CopyBlobFromStreamToRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                          TVexStream& stream);
    // Nothing for a null buffer or a field without a cache.
    void ClearBlobInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo, TVexBlobCacheClear clear);
    // The cache's own bytes, not a copy: pBlobData stays owned by the cache. NULL gives zeros and
    // nullptr; 20291 when the value cannot be read.
    void GetDirectBlobInfoFromRecordBuffer(int32_t sessionID, uint8_t* recordBuffer,
                                           int32_t fieldNo,
                                           TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                           uint8_t*& pBlobData);
    // A new modified cache with a copy of CompressedSize bytes of pBlobData; NULL when none.
    void SetDirectBlobInfoFromRecordBuffer(int32_t sessionID, uint8_t* recordBuffer,
                                           int32_t fieldNo,
                                           TVexPartialTemporaryBLOBDescriptor& blobDescriptor,
                                           uint8_t*& pBlobData);
    // Frees the field's cache unless it is modified and clear is KeepModified; clears the handle.
    void FreeBlobCache(uint8_t* recordBuffer, int32_t fieldNo, TVexBlobCacheClear clear);

    // Page-level storing of one value, for the operations above.
    // The reference of the stored value; DeletedBlobRef for an empty one.
    TVexPageItemID WriteBlobData(int32_t sessionID, const TVexDiskBLOBCache& blobCache);
    // False, cache unchanged, when the reference names no stored value. A large BLOB reference
    // (item 65535) whose first page cannot be read, or does not start one, raises: that is damage.
    bool ReadBlobIntoCache(int32_t sessionID, TVexDiskBLOBCache& blobCache,
                           TVexPageItemID pageItemID);
    // Frees the value's pages; pageItemID becomes DeletedBlobRef. Only a page that starts a large
    // BLOB of this table is freed as one.
    void DeleteBlobData(int32_t sessionID, TVexPageItemID& pageItemID);
    // Whether the page starts a large BLOB of this table: a BLOB page of the table whose header
    // and page count agree. False on any read failure.
    bool IsLargeBlobRef(int32_t sessionID, TVexPageItemID pageItemID);

    // Small exactly when it fits an empty page with its item count and header.
    bool IsSmall(int64_t storedSize) const;
    size_t BlobCacheCount() const { return FBlobCacheList.Count(); }
    TVexBTreeBlobPageIndex& BlobPageIndex() { return FBlobPageIndex; }

  private:
    // The field's reference and its listed cache (nullptr when none).
    void GetBlobRef(const uint8_t* recordBuffer, int32_t fieldNo, TVexDiskBLOBCache*& blobCache,
                    TVexPageItemID& pageItemID) const;
    void SetBlobRef(uint8_t* recordBuffer, int32_t fieldNo, TVexPageItemID pageItemID) const;
    // A new empty cache, listed, its handle in the buffer. 20345 when the list is full.
    TVexDiskBLOBCache& CreateBlobCache(uint8_t* recordBuffer, int32_t fieldNo);
    int32_t MemoryOffset(int32_t fieldNo) const;
    bool HasBlobFields() const;

    TVexPage* NewPage(int32_t sessionID);
    TVexPageItemID WriteSmall(int32_t sessionID, const TVexDiskBLOBCache& blobCache);
    TVexPageItemID WriteLarge(int32_t sessionID, const TVexDiskBLOBCache& blobCache);
    bool ReadLarge(int32_t sessionID, TVexPageItemID pageItemID, TVexDiskBLOBCache& blobCache);
    void DeleteLarge(int32_t sessionID, TVexPageItemID pageItemID);
    void DeleteSmall(int32_t sessionID, TVexPageItemID pageItemID);
    // The data pages and the pages holding the list.
    void PageList(int32_t sessionID, int32_t firstPageNo, std::vector<int32_t>& dataPages,
                  std::vector<int32_t>& listPages);

    TVexDiskPageManager& LPageManager;
    TVexBaseFieldManager& LFieldManager;
    TVexBaseRecordManager& LRecordManager;
    TVexHandleTable<TVexDiskBLOBCache> FBlobCacheList;
    TVexBTreeBlobPageIndex FBlobPageIndex;
    int32_t FTableID;
};

}  // namespace vex
