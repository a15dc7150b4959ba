// Internal files: chains of pages of one page type inside the database file. A transacted file
// is read and written through the page cache within a session; a direct-access file has a fixed
// size and is read, written and byte-locked straight in the file. Every chain walk is bounded:
// a link out of the file, a loop or an early end raises 20300 (the file needs repair).
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/foundation/compression/compression.h"
#include "engine/storage/file/disk_page_manager.h"

namespace vex {

// The file header at the start of the first page's data area: its size (10), the stored
// content size, the size before compression and the compression algorithm.
inline constexpr int32_t InternalFileHeaderSize = 10;

// Pages needed for size content bytes.
int32_t InternalFilePages(int32_t size, int32_t pageDataSize);

// Follows the NextPageNo links of one chain. A link must name a page inside the file that the
// walk has not visited yet; anything else raises 20300 with the step number.
class TVexChainWalk {
  public:
    TVexChainWalk(TVexDiskPageManager& pageManager, int32_t firstPageNo);
    void Follow(int32_t nextPageNo, int32_t step);
    // Raises 20300 for the step at which the chain ended early.
    [[noreturn]] static void Broken(int32_t step);

  private:
    // The file's page count is asked of the file only when a link reaches past the last
    // count known: most chains are one page long and never ask.
    TVexDiskPageManager& LPageManager;
    int64_t FPageCount = -1;
    int32_t FFirstPageNo;
    std::unordered_set<int32_t> FSeen;
};

// A content chain read and written through the page cache: its changes last only when the
// session commits. The content may be stored compressed.
class TVexInternalDBTransactedAccessFile {
  public:
    TVexInternalDBTransactedAccessFile(TVexDiskPageManager& pageManager, uint16_t pageTypeID);

    // Adds an empty file's first page in the session; raises 30383 when a file is attached.
    void CreateFile(int32_t sessionID);
    // Attaches the file starting at that page (-1 leaves the attachment as it is).
    void OpenFile(int32_t startPageNo);
    // Gives every page of the chain back at the session's commit, then detaches.
    void DeleteFile(int32_t sessionID, int32_t startPageNo);
    // Resizes the chain for newSize stored bytes; pages cut off go back to the free space at
    // the session's commit.
    void SetFileSize(int32_t sessionID, int32_t newSize, int32_t decompressedSize,
                     TVexCompressionAlgorithm compressionAlgorithm);
    // fileWasChanged: the first page had to be read from the file, so a decoded copy of the
    // content is out of date.
    void GetFileSize(int32_t sessionID, int32_t& size, int32_t& decompressedSize,
                     TVexCompressionAlgorithm& compressionAlgorithm, bool& fileWasChanged,
                     bool synchronizeAllowed);
    // The content size before compression.
    int32_t GetSize(int32_t sessionID);
    // The first count content bytes; 30387 when count exceeds the content. The caller's buffer
    // is sized by a size the header claims: use ReadContent where the header is not yet trusted.
    void ReadFile(int32_t sessionID, void* buffer, int32_t count, bool synchronizeAllowed);
    // The whole content, decompressed. Memory follows the pages the chain really has and what
    // their bytes really decode to, never the size the header claims: a chain that ends early
    // raises 30388, content that decodes to less than the claim 20189.
    std::vector<uint8_t> ReadContent(int32_t sessionID, bool synchronizeAllowed);
    // Replaces the content; algorithm acaNone stores it as it is.
    void WriteFile(int32_t sessionID, const void* buffer, int32_t count,
                   TVexCompressionAlgorithm algorithm, uint8_t compressionMode);
    // Rewrites the first page as an empty file, whatever it held (repair).
    void InitFileHeader(int32_t sessionID);
    bool LockFile();
    bool UnlockFile();

    int32_t StartPageNo() const { return FStartPageNo; }

  private:
    void CheckAttached(const char* operation) const;
    TVexPage* ChainPage(int32_t sessionID, int32_t pageNo, bool synchronizeAllowed);
    // The first planned stored bytes, page by page along the chain, copied to dest or appended
    // to grown (which then grows only as pages are read); 30388 when the chain ends early.
    void ReadStored(int32_t sessionID, int32_t planned, bool synchronizeAllowed, uint8_t* dest,
                    std::vector<uint8_t>* grown);
    // At least needed bytes decoded from the stored content, else 20189.
    static TCHeapBuffer Decompress(TVexCompressionAlgorithm algorithm, const uint8_t* stored,
                                   int32_t size, int32_t decompressedSize, int32_t needed);

    TVexDiskPageManager& LPageManager;
    int32_t FStartPageNo = -1;
    uint16_t FPageTypeID;
};

// A fixed-size content chain read, written and byte-locked straight in the file, shared between
// processes. Its pages are created in the system session and stored plain. Positions need the
// page list, which OpenFile loads.
class TVexInternalDBDirectAccessFile {
  public:
    TVexInternalDBDirectAccessFile(TVexDiskPageManager& pageManager, uint16_t pageTypeID);

    // Adds the pages for size bytes in the system session (they reach the file at its commit);
    // raises 20157 when a file is attached.
    void CreateFile(int32_t size);
    void OpenFile(int32_t startPageNo);
    // Gives every page back at the system session's commit, then detaches.
    void DeleteFile(int32_t startPageNo);
    // The stored content size, as read when the file was opened (or made): the size and the
    // page chain of a file never change while it is attached (its owner's open lock keeps its
    // deleter out), so reads and writes trust both without reading page headers again.
    int32_t GetSize() const;
    void ReadBuffer(void* buffer, int32_t count, int32_t position);
    // Refuses to write past GetSize() (20158).
    void WriteBuffer(const void* buffer, int32_t count, int32_t position);
    // The file's own lock: the first byte of its first page.
    bool LockFile();
    bool UnlockFile();
    // The file byte behind content position byteNo.
    bool LockByte(int32_t byteNo);
    bool UnlockByte(int32_t byteNo);
    bool IsByteLocked(int32_t byteNo);
    bool IsRegionLocked(int32_t byteNo, int32_t byteCount);

    int32_t StartPageNo() const { return FStartPageNo; }
    int32_t FileSize() const { return FFileSize; }
    const std::vector<int32_t>& FilePages() const { return FFilePages; }

  private:
    void CheckAttached(const char* operation) const;
    // Reads a page header but its first byte (the file's lock byte when this is the first page),
    // checks the type and returns NextPageNo.
    int32_t ReadChainHeader(int32_t pageNo);
    int32_t ReadStoredSize();
    // The chain index and page offset of a content position; 20159 past FFileSize.
    void MapPosition(int32_t byteNo, size_t& index, int32_t& offset) const;

    TVexDiskPageManager& LPageManager;
    int32_t FStartPageNo = -1;
    uint16_t FPageTypeID;
    int32_t FFileSize = 0;
    int32_t FStoredSize = 0;
    std::vector<int32_t> FFilePages;
};

}  // namespace vex
