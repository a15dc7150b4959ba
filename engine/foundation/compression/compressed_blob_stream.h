#pragma once

// A BLOB value kept as a run of bytes in some underlying stream, seen as a plain seekable stream
// of the value. Uncompressed values are a window of the underlying stream; compressed ones are a
// chain of independently compressed blocks, each behind a 20-byte header.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/compression/compression.h"
#include "engine/foundation/core/streams.h"

namespace vex {

// Where and how a BLOB is stored; kept by the stores as 32 little-endian bytes.
struct TVexBLOBDescriptor {
    static constexpr int32_t StoredSize = 32;

    int32_t BlockSize = 0;  // plain bytes per block
    int64_t NumBlocks = 0;
    int64_t UncompressedSize = 0;  // length of the value
    int64_t StartPosition = 0;     // where the run begins in the underlying stream
    TVexCompressionAlgorithm CompressionAlgorithm = acaNone;
    uint8_t CompressionMode = 0;
    uint8_t Reserved[2] = {0, 0};

    void SaveTo(uint8_t* dest) const;
    static TVexBLOBDescriptor LoadFrom(const uint8_t* source);
};

// Header in front of every compressed block, stored as 20 little-endian bytes.
struct TVexCompressedStreamBlockHeader {
    static constexpr int32_t StoredSize = 20;

    int32_t CompressedSize = 0;      // data bytes after the header
    int32_t UncompressedSize = 0;    // the block size, less for the last block
    uint32_t Crc32 = 0;              // UpdateCRC32 from 0 over the plain bytes
    int64_t OffsetToNextHeader = 0;  // CompressedSize + 20

    void SaveTo(uint8_t* dest) const;
    static TVexCompressedStreamBlockHeader LoadFrom(const uint8_t* source);
};

// The block headers of one BLOB with the position of each in the underlying stream.
class TVexCompressedStreamBlockHeadersArray {
  public:
    void SetSize(int64_t newSize);
    void AppendItem(const TVexCompressedStreamBlockHeader& header, int64_t position);
    // The last block whose header starts at or before position; 0 when there is none.
    int64_t FindPosition(int64_t position) const;
    int64_t ItemCount() const { return int64_t(Items.size()); }

    std::vector<TVexCompressedStreamBlockHeader> Items;
    std::vector<int64_t> Positions;
};

// Plain bytes per block of a new compressed BLOB opened with BlockSize 0.
int32_t DefaultBLOBBlockSize(uint8_t compressionMode);
// The largest of those defaults, and so the largest block size a stream may have: a larger one
// in a descriptor is damage.
inline constexpr int32_t MaxBLOBBlockSize = 1572864;

// How a BLOB stream is opened.
enum class TVexBLOBStreamOpen : uint8_t {
    Existing,  // the descriptor's blocks (or, uncompressed, its length) must be present
    New,       // the value starts empty
    Repair,    // an existing value, keeping what can be read
};

class TVexCompressedBLOBStream : public TVexStream {
  public:
    // compressedStream stays the caller's and must outlive the stream. Compressed, a block size
    // above MaxBLOBBlockSize (or below 1) raises the damaged-BLOB error InvalidBLOBBlockSize.
    TVexCompressedBLOBStream(TVexStream* compressedStream, TVexBLOBStreamOpen mode,
                             const TVexBLOBDescriptor& descriptor);
    ~TVexCompressedBLOBStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    // Compressed values grow only at the end: a write inside the value writes nothing.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FUncompressedSize; }
    void SetSize(int64_t newSize) override;

    TVexStream* CompressedStream() const { return FCompressedStream; }
    TVexCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
    uint8_t CompressionMode() const { return FCompressionMode; }
    // Read back after writing: block size, block count and length as they now are.
    const TVexBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
    // Size of the whole underlying stream.
    int64_t CompressedSize() { return FCompressedStream->Size(); }
    // Percent saved by compression; 0 uncompressed or empty.
    double CompressionRate();

  private:
    bool Compressed() const { return FCompressionAlgorithm != acaNone; }
    void LoadHeaders();
    std::pair<TCHeapBuffer, int32_t> DecompressBlock(int64_t block);
    void WriteBlock(int64_t block, const uint8_t* plain, int32_t size);
    void Grow(int64_t newSize);
    void Truncate(int64_t newSize);
    int32_t ReadPlain(void* buffer, int32_t count);
    int32_t WritePlain(const void* buffer, int32_t count);

    bool FRepair;
    std::unique_ptr<TVexCompressedStreamBlockHeadersArray> FHeaders;
    int64_t FUncompressedSize = 0;
    int64_t FStartPosition;
    int64_t FPosition = 0;
    uint8_t FCompressionMode;
    TVexCompressionAlgorithm FCompressionAlgorithm;
    TVexStream* FCompressedStream;
    TVexBLOBDescriptor FBLOBDescriptor;
};

}  // namespace vex
