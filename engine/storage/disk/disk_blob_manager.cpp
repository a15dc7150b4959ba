// The BLOB manager of a disk table: BLOB values stored in BLOB pages, and the per-buffer caches
// that carry them between the record buffers and the pages.
#include "engine/storage/disk/disk_blob_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/compression/compressed_blob_stream.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/field_manager.h"
#include "engine/storage/table/record_buffer.h"
#include "engine/storage/table/record_manager.h"

namespace vex {

namespace {

// Large BLOB first page: the item header, the list reference after it, the data from 32 on.
constexpr int ListPageNoAt = 22, ListOffsetAt = 26, PageCountAt = 28, LargeDataAt = 32;
// The stored size is a 64-bit little-endian number in the item header at the start of the page.
// IsLargeBlobRef reads it in place to check a page before anything else relies on it.
constexpr int StoredSizeAt = 6;
// Stream transfers go in pieces that fit the streams' 32-bit counts.
constexpr int64_t TransferChunk = int64_t{1} << 26;

// Page numbers 0 and -1 both mean that no value is stored in pages.
bool IsStoredRef(TVexPageItemID ref) {
    return ref.PageNo != 0 && ref.PageNo != -1;
}

}  // namespace

TVexDiskBlobManager::TVexDiskBlobManager(TVexDiskPageManager& pageManager,
                                         TVexBaseFieldManager& fieldManager,
                                         TVexBaseRecordManager& recordManager, int32_t tableID)
    : LPageManager(pageManager),
      LFieldManager(fieldManager),
      LRecordManager(recordManager),
      FBlobPageIndex(&pageManager),
      FTableID(tableID) {}

TVexDiskBlobManager::~TVexDiskBlobManager() = default;

// A record buffer holds only a handle, while the list owns the cache. A buffer dropped without
// ClearBlobInRecordBuffer therefore leaves its cache in the list, and this check finds it.
void TVexDiskBlobManager::CheckCachesReleased() const {
    if (FBlobCacheList.Count() != 0) throw EVexException(err::BlobCacheNotReleased);
}

// The metadata is the root page number of the BLOB page index and nothing more; SaveMetadata
// writes the same four bytes.
void TVexDiskBlobManager::LoadMetadata(TVexStream& stream) {
    FBlobPageIndex.OpenIndex(LoadLEInt32(stream, err::CannotReadStreamToLoad));
}

void TVexDiskBlobManager::SaveMetadata(TVexStream& stream) const {
    SaveLEInt32(stream, FBlobPageIndex.RootPageNo(), err::CannotWriteSavedStream);
}

void TVexDiskBlobManager::CreateBlobPageIndex() {
    FBlobPageIndex.CreateIndex(SystemSessionID);
}

bool TVexDiskBlobManager::HasBlobFields() const {
    const TVexFieldDefs& defs = LFieldManager.FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) return true;
    return false;
}

// Finds the values through the references in the records, so it has to run while the table's
// records can still be read. Each record is fetched in turn and its BLOBs deleted, then the index
// is emptied. Without BLOB fields there is nothing to scan.
void TVexDiskBlobManager::Empty(int32_t sessionID) {
    if (!HasBlobFields()) return;
    // The larger of the two record sizes, so the buffer holds a record in whichever form is the
    // longer.
    const int32_t size = std::max(LRecordManager.FRecordBufferSize,
                                  LFieldManager.FFieldDefs.GetMemoryRecordBufferSize());
    TVexBlockGuard buffer(MemoryManager->AllocMem(size));
    TVexNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    info.RecordBuffer = buffer.Bytes();
    for (;;) {
        LRecordManager.GetRecordBuffer(sessionID, info);
        if (info.GetRecordResult != grrOK) break;
        // FirstPosition asks for the start of the table; left set, the next grmNext would not move
        // on from the record just read.
        info.FirstPosition = false;
        info.LastPosition = false;
        DeleteBlobs(sessionID, buffer.Bytes());
    }
    FBlobPageIndex.EmptyIndex(sessionID);
    buffer.Free();
}

void TVexDiskBlobManager::Delete(int32_t sessionID) {
    if (!HasBlobFields()) return;
    // Empty comes first because deleting small values still updates the index that DropIndex takes
    // away.
    Empty(sessionID);
    FBlobPageIndex.DropIndex(sessionID);
}

int32_t TVexDiskBlobManager::MemoryOffset(int32_t fieldNo) const {
    return LFieldManager.FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
}

// A BLOB field in a record buffer has two parts: the page reference, and at BlobMemoryHandleOffset
// the handle of a cache in FBlobCacheList. blobCache is null when the handle names no cache, which
// tells callers that the value has not been loaded or set in this buffer.
void TVexDiskBlobManager::GetBlobRef(const uint8_t* recordBuffer, int32_t fieldNo,
                                     TVexDiskBLOBCache*& blobCache,
                                     TVexPageItemID& pageItemID) const {
    const uint8_t* field = recordBuffer + MemoryOffset(fieldNo);
    pageItemID = TVexPageItemID::LoadFrom(field);
    blobCache = FBlobCacheList.Get(GetLE32(field + BlobMemoryHandleOffset));
}

// Writes the reference alone; the cache handle next to it stays valid.
void TVexDiskBlobManager::SetBlobRef(uint8_t* recordBuffer, int32_t fieldNo,
                                     TVexPageItemID pageItemID) const {
    pageItemID.StoreTo(recordBuffer + MemoryOffset(fieldNo));
}

// Overwrites the handle in the buffer, so an earlier cache of the field must be freed first or
// nothing would refer to it any more. The reference stays good after the move, since only the
// pointer moves and not the cache.
TVexDiskBLOBCache& TVexDiskBlobManager::CreateBlobCache(uint8_t* recordBuffer, int32_t fieldNo) {
    auto cache = std::make_unique<TVexDiskBLOBCache>();
    TVexDiskBLOBCache& result = *cache;
    const uint32_t handle = FBlobCacheList.Add(std::move(cache));
    // Thrown before the handle is written, so the buffer never carries the null handle of a failed
    // Add in place of its own.
    if (handle == FBlobCacheList.NullHandle) throw EVexException(err::BlobCacheListFull);
    PutLE32(recordBuffer + MemoryOffset(fieldNo) + BlobMemoryHandleOffset, handle);
    return result;
}

// With KeepModified a cache whose value has not yet been written to pages survives; Force drops it
// regardless. The handle is reset together with the removal, so the buffer does not keep a handle
// to a cache that is gone.
void TVexDiskBlobManager::FreeBlobCache(uint8_t* recordBuffer, int32_t fieldNo,
                                        TVexBlobCacheClear clear) {
    uint8_t* handleAt = recordBuffer + MemoryOffset(fieldNo) + BlobMemoryHandleOffset;
    const uint32_t handle = GetLE32(handleAt);
    const TVexDiskBLOBCache* cache = FBlobCacheList.Get(handle);
    if (cache == nullptr) return;
    if (cache->Modified && clear == TVexBlobCacheClear::KeepModified) return;
    FBlobCacheList.Remove(handle);
    PutLE32(handleAt, FBlobCacheList.NullHandle);
}

void TVexDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                  TVexBlobCacheClear clear) {
    if (recordBuffer != nullptr) FreeBlobCache(recordBuffer, fieldNo, clear);
}

void TVexDiskBlobManager::ReadBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo) {
    TVexDiskBLOBCache* cache = nullptr;
    TVexPageItemID ref;
    GetBlobRef(recordBuffer, fieldNo, cache, ref);
    // An existing cache wins over the pages, because it may hold a new value that WriteBlob has
    // still to store.
    if (cache != nullptr || !IsStoredRef(ref)) return;
    TVexDiskBLOBCache& created = CreateBlobCache(recordBuffer, fieldNo);
    bool found = false;
    try {
        found = ReadBlobIntoCache(sessionID, created, ref);
    } catch (...) {
        // A half-filled cache left behind would be taken for the value by the next call, as line
        // one of that call returns when a cache exists.
        FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::Force);
        throw;
    }
    // A reference to nothing must not read as an empty value: the caller reports it.
    if (!found) FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::Force);
}

// Stores a changed value: the old pages are released, the new value is written and its reference
// put in the buffer. Unchanged or unloaded fields return at once, so WriteBlobs can pass every
// BLOB field.
void TVexDiskBlobManager::WriteBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo) {
    TVexDiskBLOBCache* cache = nullptr;
    TVexPageItemID ref;
    GetBlobRef(recordBuffer, fieldNo, cache, ref);
    if (cache == nullptr || !cache->Modified) return;
    // Runs before the new value is placed, so that space freed in a small BLOB page can be found
    // again for it. An empty new value still needs this step, as WriteBlobData then only returns
    // DeletedBlobRef.
    if (IsStoredRef(ref)) DeleteBlobData(sessionID, ref);
    ref = WriteBlobData(sessionID, *cache);
    SetBlobRef(recordBuffer, fieldNo, ref);
    // Must come before the clearing call, which with KeepModified would otherwise keep the cache.
    // The next reader loads the value from its pages.
    cache->Modified = false;
    ClearBlobInRecordBuffer(recordBuffer, fieldNo, TVexBlobCacheClear::KeepModified);
}

void TVexDiskBlobManager::WriteBlobs(int32_t sessionID, uint8_t* recordBuffer) {
    const TVexFieldDefs& defs = LFieldManager.FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) WriteBlob(sessionID, recordBuffer, i);
}

// Releases the pages, but resets only the local copy of the reference: the record buffer still
// names the old pages, so it must not be used to reach the value afterwards.
void TVexDiskBlobManager::DeleteBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo) {
    if (IsFieldNull(recordBuffer, fieldNo)) return;
    TVexDiskBLOBCache* cache = nullptr;
    TVexPageItemID ref;
    GetBlobRef(recordBuffer, fieldNo, cache, ref);
    if (IsStoredRef(ref)) DeleteBlobData(sessionID, ref);
    // A value set but not written is given up here; with the flag left on, a later WriteBlob would
    // store it and release the same pages again.
    if (cache != nullptr) cache->Modified = false;
}

void TVexDiskBlobManager::DeleteBlobs(int32_t sessionID, uint8_t* recordBuffer) {
    const TVexFieldDefs& defs = LFieldManager.FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) DeleteBlob(sessionID, recordBuffer, i);
}

// Copies the stored bytes as they are and describes them in blobDescriptor. A null field gives an
// empty descriptor and writes nothing. A value read here stays cached in the record buffer, so the
// caller has to clear that buffer later.
void TVexDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t sessionID, uint8_t* recordBuffer,
                                                           int32_t fieldNo,
                                                           TVexBLOBDescriptor& blobDescriptor,
                                                           TVexStream& stream) {
    blobDescriptor.NumBlocks = 0;
    blobDescriptor.UncompressedSize = 0;
    if (IsFieldNull(recordBuffer, fieldNo)) return;
    TVexDiskBLOBCache* cache = nullptr;
    TVexPageItemID ref;
    GetBlobRef(recordBuffer, fieldNo, cache, ref);
    if (cache == nullptr) {
        ReadBlob(sessionID, recordBuffer, fieldNo);
        // Fetched again because ReadBlob reports its result only through the handle in the buffer.
        // A cache that is still null means the field is not null but its value could not be found.
        GetBlobRef(recordBuffer, fieldNo, cache, ref);
    }
    if (cache == nullptr) throw EVexException(err::BlobCopyToStreamUnreadable);
    for (int64_t done = 0; done < cache->StoredSize;) {
        // TransferChunk is 64 MiB, so a value of 150 MiB goes in pieces of 64, 64 and 22 MiB, each
        // within a 32-bit count.
        const auto n = static_cast<int32_t>(std::min(cache->StoredSize - done, TransferChunk));
        SaveDataToStream(cache->BlobData + done, n, stream, err::CannotWriteSavedStream);
        done += n;
    }
    blobDescriptor.NumBlocks = cache->NumBlocks;
    blobDescriptor.UncompressedSize = cache->UncompressedSize;
}

// Takes a changed stream's value into a new cache marked Modified; pages are not touched until
// WriteBlob. An unchanged stream leaves the buffer alone, and the stream's type is checked before
// the old cache is dropped.
void TVexDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                           TVexStream& stream) {
    if (!stream.Modified()) return;
    auto* value = dynamic_cast<TVexCompressedBLOBStream*>(&stream);
    if (value == nullptr || value->CompressedStream() == nullptr)
        throw EVexException(err::BlobStreamNotCompressed, fieldNo);
    // Only the cache goes. The page reference stays in the buffer, because WriteBlob needs it to
    // release the value being replaced.
    FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::Force);
    TVexDiskBLOBCache& cache = CreateBlobCache(recordBuffer, fieldNo);
    const TVexBLOBDescriptor& d = value->BLOBDescriptor();
    cache.NumBlocks = static_cast<int32_t>(d.NumBlocks);
    cache.UncompressedSize = d.UncompressedSize;
    cache.Modified = true;
    try {
        TVexStream& bytes = *value->CompressedStream();
        const int64_t size = bytes.Size();
        if (size > 0) {
            uint8_t* data = cache.AllocData(size);
            // The stream is read from its start and then put back where it was, so the copy does
            // not disturb its user's position.
            const int64_t position = bytes.Position();
            bytes.SetPosition(0);
            for (int64_t done = 0; done < size;) {
                const auto n = static_cast<int32_t>(std::min(size - done, TransferChunk));
                LoadDataFromStream(data + done, n, bytes, err::CannotReadStreamToLoad);
                done += n;
            }
            bytes.SetPosition(position);
        }
    } catch (...) {
        FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::Force);
        throw;
    }
    // Null is decided by the size of the uncompressed value, not by the number of compressed
    // bytes.
    SetFieldNull(recordBuffer, fieldNo, value->Size() == 0);
}

// Lends the bytes without copying them: pBlobData points into the cache and holds only until that
// cache is freed or replaced. It is null for a null field.
void TVexDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo,
    TVexPartialTemporaryBLOBDescriptor& blobDescriptor, uint8_t*& pBlobData) {
    blobDescriptor = {};
    pBlobData = nullptr;
    if (IsFieldNull(recordBuffer, fieldNo)) return;
    TVexDiskBLOBCache* cache = nullptr;
    TVexPageItemID ref;
    GetBlobRef(recordBuffer, fieldNo, cache, ref);
    if (cache == nullptr) {
        ReadBlob(sessionID, recordBuffer, fieldNo);
        GetBlobRef(recordBuffer, fieldNo, cache, ref);
    }
    if (cache == nullptr) throw EVexException(err::BlobDirectInfoUnreadable);
    blobDescriptor.NumBlocks = cache->NumBlocks;
    blobDescriptor.UncompressedSize = cache->UncompressedSize;
    blobDescriptor.CompressedSize = cache->StoredSize;
    pBlobData = cache->BlobData;
}

// The counterpart of GetDirectBlobInfoFromRecordBuffer, but this one copies. pBlobData must not
// point into this field's own cache, which is dropped before the bytes are copied. A compressed
// size of zero or less makes the field null.
void TVexDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    int32_t, uint8_t* recordBuffer, int32_t fieldNo,
    TVexPartialTemporaryBLOBDescriptor& blobDescriptor, uint8_t*& pBlobData) {
    FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::Force);
    TVexDiskBLOBCache& cache = CreateBlobCache(recordBuffer, fieldNo);
    cache.NumBlocks = blobDescriptor.NumBlocks;
    cache.UncompressedSize = blobDescriptor.UncompressedSize;
    cache.Modified = true;
    if (blobDescriptor.CompressedSize > 0) {
        try {
            std::memcpy(cache.AllocData(blobDescriptor.CompressedSize), pBlobData,
                        static_cast<size_t>(blobDescriptor.CompressedSize));
        } catch (...) {
            FreeBlobCache(recordBuffer, fieldNo, TVexBlobCacheClear::Force);
            throw;
        }
    }
    SetFieldNull(recordBuffer, fieldNo, blobDescriptor.CompressedSize <= 0);
}

// --- storing values in pages ---

bool TVexDiskBlobManager::IsSmall(int64_t storedSize) const {
    // With 4056 data bytes to a page, 4031 is the largest small value: 4031 + 24 = 4055 fits,
    // while 4032 reaches 4056 and goes to pages of its own. The sum is 64-bit, so a huge size does
    // not wrap round to a small one.
    return storedSize + 24 < LPageManager.PageDataSize();
}

// Returns a page the caller must put in a TVexPinnedPage. The table id written to the header is
// what IsLargeBlobRef later checks, and the cleared data keeps old bytes from being read as item
// headers or page numbers.
TVexPage* TVexDiskBlobManager::NewPage(int32_t sessionID) {
    TVexPage* page = LPageManager.AddPage(TVexSessionID(sessionID), ptTableBlob);
    TVexDiskPageHeaderView{page->PageHeader()}.SetObjectID(FTableID);
    std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
    page->SetIsDirty(true);
    return page;
}

TVexPageItemID TVexDiskBlobManager::WriteBlobData(int32_t sessionID,
                                                  const TVexDiskBLOBCache& blobCache) {
    // An empty value takes no space: its reference is the deleted one, which ReadBlob and
    // DeleteBlobData treat as nothing stored.
    if (blobCache.UncompressedSize <= 0) return DeletedBlobRef;
    return IsSmall(blobCache.StoredSize) ? WriteSmall(sessionID, blobCache)
                                         : WriteLarge(sessionID, blobCache);
}

TVexPageItemID TVexDiskBlobManager::WriteSmall(int32_t sessionID,
                                               const TVexDiskBLOBCache& blobCache) {
    // The cast cannot lose anything, since IsSmall has already kept the size below one page.
    const auto need = static_cast<int32_t>(blobCache.StoredSize) + BlobItemHeaderSize;
    int32_t pageNo = 0;
    TVexPinnedPage page(
        LPageManager,
        FBlobPageIndex.FindPageForNewBlob(sessionID, need, pageNo)
            ? LPageManager.GetPage(TVexSessionID(sessionID), TVexPageNo(pageNo), ptTableBlob, true)
            : NewPage(sessionID));
    TVexSmallBlobPage items(page.get());
    const int32_t offset = items.EndOffset();
    // The index answers from its own account of used space, so the page itself is asked before
    // writing. A disagreement throws here with both figures instead of writing past the page.
    if (int64_t{offset} + need > page->PageDataSize())
        throw EVexException(err::BlobPageFull, int32_t{items.ItemCount()}, offset, int64_t{need},
                            page->PageDataSize(),
                            FBlobPageIndex.GetBlobPageAllocatedSpace(sessionID, page->PageNo()));
    TVexPageItemID ref;
    items.AddBlob(blobCache, ref);
    // Counts the same number of bytes as was asked for, header included, so the next search sees
    // what is left on the page.
    FBlobPageIndex.AddBlob(sessionID, need, page->PageNo());
    return ref;
}

// The first page has the header and data from 32 on, further pages are pure data, and a list of
// the data pages follows the last byte. With 1000 data bytes to a page, 2500 stored bytes fill
// 968, 1000 and 532; the list of three numbers starts at offset 532 of the third page.
TVexPageItemID TVexDiskBlobManager::WriteLarge(int32_t sessionID,
                                               const TVexDiskBLOBCache& blobCache) {
    const int32_t dataSize = LPageManager.PageDataSize();
    std::vector<std::unique_ptr<TVexPinnedPage>> pages;
    auto add = [&] {
        pages.push_back(std::make_unique<TVexPinnedPage>(LPageManager, NewPage(sessionID)));
        return pages.back()->get();
    };
    TVexPage* first = add();
    PutBlobItemHeader(first->PageData(), 0, blobCache);
    // The first page is listed too, so the count covers every page that holds data.
    std::vector<int32_t> dataPages{first->PageNo()};
    TVexPage* page = first;
    int32_t offset = LargeDataAt;
    const auto total = static_cast<size_t>(blobCache.StoredSize);
    size_t done = 0;
    while (done < total) {
        if (offset == dataSize) {
            // Only the pages still being written stay pinned.
            if (page != first) pages.pop_back();
            page = add();
            dataPages.push_back(page->PageNo());
            offset = 0;
        }
        const size_t n = std::min(total - done, static_cast<size_t>(dataSize - offset));
        std::memcpy(page->PageData() + offset, blobCache.BlobData + done, n);
        done += n;
        offset += static_cast<int32_t>(n);
    }
    // The page list after the data, continued in chained pages.
    if (offset == dataSize) {
        // The data ended exactly at the page's end, so the list starts a page of its own. That
        // page is not in dataPages, and DeleteLarge relies on the difference.
        page = add();
        offset = 0;
    }
    const int32_t listPageNo = page->PageNo();
    const auto listOffset = static_cast<uint16_t>(offset);
    for (const int32_t pageNo : dataPages) {
        // A number is never split between pages. If the data ends at 998 of 1000, the recorded
        // start is 998 but the first number goes to offset 0 of the chained page; PageList applies
        // the same test and moves on in the same way.
        if (offset + 4 > dataSize) {
            TVexPage* next = add();
            TVexDiskPageHeaderView{page->PageHeader()}.SetNextPageNo(next->PageNo());
            page = next;
            offset = 0;
        }
        PutLEInt32(page->PageData() + offset, pageNo);
        offset += 4;
    }
    // Known only now that the list has been placed, which is why the first page stays pinned
    // throughout.
    PutLEInt32(first->PageData() + ListPageNoAt, listPageNo);
    PutLE16(first->PageData() + ListOffsetAt, listOffset);
    PutLEInt32(first->PageData() + PageCountAt, static_cast<int32_t>(dataPages.size()));
    return {first->PageNo(), TVexPageItemID::LargeBlobItemNo};
}

// Tells whether the page is the start of a large BLOB of this table, by its type, owner, leading
// zero and sizes. An engine exception while reading also answers False, so a caller that must
// report a read failure has to read the page itself first, as ReadLarge does.
bool TVexDiskBlobManager::IsLargeBlobRef(int32_t sessionID, TVexPageItemID pageItemID) {
    try {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(TVexSessionID(sessionID),
                                                 TVexPageNo(pageItemID.PageNo), AnyPageType, true));
        const TVexDiskPageHeaderView header{page->PageHeader()};
        // Pages of files that did not mark their owner carry 0.
        if (header.PageType() != ptTableBlob ||
            (header.ObjectID() != FTableID && header.ObjectID() != 0))
            return false;
        const uint8_t* data = page->PageData();
        if (GetLE16(data) != 0) return false;
        const auto stored = static_cast<int64_t>(GetLE64(data + StoredSizeAt));
        const int64_t pageCount = GetLEInt32(data + PageCountAt);
        const int64_t dataSize = page->PageDataSize();
        // A count past the file's pages is damage: its page list would be read without bound.
        return (pageCount - 2) * dataSize < stored && stored < pageCount * dataSize &&
               LPageManager.MayHoldPages(pageCount);
    } catch (const EVexException&) {
        return false;
    }
}

// Collects the data pages in value order, and the pages the list lies in. The callers run
// IsLargeBlobRef first, which bounds the count read here. The last data page appears in both
// results when the list starts behind its data.
void TVexDiskBlobManager::PageList(int32_t sessionID, int32_t firstPageNo,
                                   std::vector<int32_t>& dataPages,
                                   std::vector<int32_t>& listPages) {
    int32_t listPageNo = 0, pageCount = 0, offset = 0;
    {
        TVexPinnedPage first(LPageManager,
                             LPageManager.GetPage(TVexSessionID(sessionID), TVexPageNo(firstPageNo),
                                                  ptTableBlob, true));
        listPageNo = GetLEInt32(first->PageData() + ListPageNoAt);
        offset = GetLE16(first->PageData() + ListOffsetAt);
        pageCount = GetLEInt32(first->PageData() + PageCountAt);
    }
    const int32_t dataSize = LPageManager.PageDataSize();
    dataPages.reserve(static_cast<size_t>(std::max(pageCount, 0)));
    // The count ends the walk, not the chain: the numbers stop inside a page, and what follows
    // them there is not part of the list.
    while (static_cast<int32_t>(dataPages.size()) < pageCount) {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(TVexSessionID(sessionID), TVexPageNo(listPageNo),
                                                 ptTableBlob, true));
        listPages.push_back(listPageNo);
        for (; offset + 4 <= dataSize && static_cast<int32_t>(dataPages.size()) < pageCount;
             offset += 4)
            dataPages.push_back(GetLEInt32(page->PageData() + offset));
        listPageNo = TVexDiskPageHeaderView{page->PageHeader()}.NextPageNo();
        // Only the first list page starts at a recorded offset; the chained ones hold numbers from
        // their first byte.
        offset = 0;
    }
}

bool TVexDiskBlobManager::ReadLarge(int32_t sessionID, TVexPageItemID pageItemID,
                                    TVexDiskBLOBCache& blobCache) {
    if (pageItemID.ItemNo == TVexPageItemID::LargeBlobItemNo) {
        // The reference names a large BLOB: a first page that cannot be read, or that does not
        // start one, is damage to report, not a missing value.
        LPageManager.PutPage(LPageManager.GetPage(
            TVexSessionID(sessionID), TVexPageNo(pageItemID.PageNo), ptTableBlob, true));
        // The page was read above without a catch, so a failure to read it has already been
        // thrown. False here means that its content does not start a large BLOB.
        if (!IsLargeBlobRef(sessionID, pageItemID))
            throw EVexException(err::InternalFileChainBroken, int32_t{0});
    } else if (!IsLargeBlobRef(sessionID, pageItemID)) {
        return false;
    }
    std::vector<int32_t> dataPages, listPages;
    PageList(sessionID, pageItemID.PageNo, dataPages, listPages);
    const int32_t dataSize = LPageManager.PageDataSize();
    // Filled apart from blobCache, which is changed only when the value is complete.
    TVexDiskBLOBCache result;
    int64_t stored = 0, done = 0;
    // The first pass always runs, because stored is known only after the header on the first page
    // has been read.
    for (size_t i = 0; i < dataPages.size() && (i == 0 || done < stored); ++i) {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(TVexSessionID(sessionID), TVexPageNo(dataPages[i]),
                                                 ptTableBlob, true));
        const uint8_t* data = page->PageData();
        if (i == 0) {
            GetBlobItemHeader(data, result, stored);
            result.AllocData(stored);
        }
        const int32_t from = i == 0 ? LargeDataAt : 0;
        const int64_t n = std::min<int64_t>(stored - done, dataSize - from);
        // A damaged stored size of zero or less copies nothing (and has no block to copy to).
        if (n <= 0) break;
        std::memcpy(result.BlobData + done, data + from, static_cast<size_t>(n));
        done += n;
    }
    // The listed pages ran out before the stored size was reached. ReadBlob then drops the cache,
    // and its caller finds none.
    if (done != stored) return false;
    blobCache.NumBlocks = result.NumBlocks;
    blobCache.UncompressedSize = result.UncompressedSize;
    blobCache.Modified = false;
    blobCache.FreeData();
    // Hands the block over without a copy; result is left with nothing of the new value to free.
    std::swap(blobCache.BlobData, result.BlobData);
    std::swap(blobCache.StoredSize, result.StoredSize);
    return true;
}

bool TVexDiskBlobManager::ReadBlobIntoCache(int32_t sessionID, TVexDiskBLOBCache& blobCache,
                                            TVexPageItemID pageItemID) {
    if (!IsStoredRef(pageItemID)) return false;
    // An item number of AmbiguousBlobItemNo may belong to either kind, so the page decides. If it
    // does not start a large BLOB, the reference is read as a small item.
    if (pageItemID.ItemNo == TVexPageItemID::LargeBlobItemNo ||
        (pageItemID.ItemNo == AmbiguousBlobItemNo && IsLargeBlobRef(sessionID, pageItemID)))
        return ReadLarge(sessionID, pageItemID, blobCache);
    TVexPinnedPage page(
        LPageManager, LPageManager.GetPage(TVexSessionID(sessionID), TVexPageNo(pageItemID.PageNo),
                                           ptTableBlob, true));
    return TVexSmallBlobPage(page.get()).ReadBlob(blobCache, pageItemID);
}

// Both lists are gathered before the first removal, since the page numbers are stored in the very
// pages being removed. Large values are not entered in the BLOB page index, so it needs no change.
void TVexDiskBlobManager::DeleteLarge(int32_t sessionID, TVexPageItemID pageItemID) {
    std::vector<int32_t> dataPages, listPages;
    PageList(sessionID, pageItemID.PageNo, dataPages, listPages);
    for (const int32_t pageNo : dataPages)
        LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(pageNo));
    // The last data page may also carry the start of the list, and it has already gone with the
    // data pages; removing it twice is avoided by this test.
    for (const int32_t pageNo : listPages)
        if (pageNo != dataPages.back())
            LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(pageNo));
}

// Removes one item and takes the page out of the file when no item is left. The inner scope ends
// the pin before RemovePage, and the count is taken inside it because the page cannot be read
// afterwards.
void TVexDiskBlobManager::DeleteSmall(int32_t sessionID, TVexPageItemID pageItemID) {
    int32_t freed = 0;
    bool empty = false;
    {
        TVexPinnedPage page(LPageManager,
                            LPageManager.GetPage(TVexSessionID(sessionID),
                                                 TVexPageNo(pageItemID.PageNo), ptTableBlob, true));
        TVexSmallBlobPage items(page.get());
        items.DeleteBlob(pageItemID, freed);
        empty = items.ItemCount() == 0;
    }
    if (empty) LPageManager.RemovePage(TVexSessionID(sessionID), TVexPageNo(pageItemID.PageNo));
    // Uses the number of bytes the page reported as freed, and runs for a removed page too, so
    // that the index does not go on counting this item.
    FBlobPageIndex.DeleteBlob(sessionID, freed, pageItemID.PageNo);
}

void TVexDiskBlobManager::DeleteBlobData(int32_t sessionID, TVexPageItemID& pageItemID) {
    if (IsStoredRef(pageItemID)) {
        // A large BLOB's pages are freed only when the page named starts one of this table: a
        // stale or ambiguous reference must not free a small-BLOB page or a stranger's pages.
        const bool large = (pageItemID.ItemNo == TVexPageItemID::LargeBlobItemNo ||
                            pageItemID.ItemNo == AmbiguousBlobItemNo) &&
                           IsLargeBlobRef(sessionID, pageItemID);
        if (large)
            DeleteLarge(sessionID, pageItemID);
        else if (pageItemID.ItemNo != TVexPageItemID::LargeBlobItemNo)
            DeleteSmall(sessionID, pageItemID);
    }
    // Reset in every case, even when nothing was freed, so the caller's copy no longer names a
    // page.
    pageItemID = DeletedBlobRef;
}

}  // namespace vex
