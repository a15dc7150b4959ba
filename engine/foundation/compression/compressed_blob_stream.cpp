// The compressed BLOB stream: stored forms of the descriptor and block headers (little-endian),
// the header index and the stream. The underlying stream is the caller's, never owned here.
#include "engine/foundation/compression/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/compression/crc32.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"

namespace vex {

namespace {

// Presents a BLOB as a plain seekable stream on top of another stream, starting at FStartPosition.
// A compressed value is a chain of blocks, each a header followed by its packed data, and each
// holding FBlockSize plain bytes except possibly the last. The constructor walks that chain into
// FHeaders; after that Read and Write turn FPosition into a block number and go through
// DecompressBlock and WriteBlock. Compressed data can grow at its end or be cut, not overwritten
// in the middle. An uncompressed value passes straight through to the underlying stream.
// FBLOBDescriptor follows each change in memory, and storing it is left to the caller.
constexpr int32_t HeaderSize = TVexCompressedStreamBlockHeader::StoredSize;

// Compresses one block into header and data; the header gets the plain size and CRC.
TCHeapBuffer CompressBlock(TVexCompressionAlgorithm algorithm, uint8_t mode, const uint8_t* plain,
                           int32_t size, TVexCompressedStreamBlockHeader& header) {
    header.UncompressedSize = size;
    header.Crc32 = UpdateCRC32(0, plain, uint32_t(size));
    void* out = nullptr;
    int32_t outSize = 0;
    const bool ok = CompressBuffer(algorithm, mode, plain, size, out, outSize);
    // Takes the block over before ok is tested, so whatever a failed call left in out is freed
    // when the exception leaves.
    TCHeapBuffer packed(static_cast<uint8_t*>(out));
    if (!ok) throw EVexException(err::BLOBCompressFailed, int(algorithm), int(mode), size, outSize);
    header.CompressedSize = outSize;
    // Counted from the start of this header, not from its end: 1000 packed bytes give 1000 +
    // HeaderSize. LoadHeaders rejects a header in which the two sizes disagree.
    header.OffsetToNextHeader = int64_t(outSize) + HeaderSize;
    return packed;
}

// The stream must already stand at the block's position. The two error arguments let the caller
// tell a failed header from failed data.
void WriteHeaderAndData(TVexStream& stream, const TVexCompressedStreamBlockHeader& header,
                        const uint8_t* data, const TVexError& headerError,
                        const TVexError& dataError) {
    uint8_t raw[HeaderSize];
    header.SaveTo(raw);
    SaveDataToStream(raw, HeaderSize, stream, headerError);
    SaveDataToStream(data, header.CompressedSize, stream, dataError);
}

}  // namespace

// ---- stored forms

void TVexBLOBDescriptor::SaveTo(uint8_t* dest) const {
    // The layout is fixed at 32 bytes without padding, so dest needs room for all of them.
    // LoadFrom reads the same offsets, and the reserved bytes are carried through unchanged.
    PutLEInt32(dest, BlockSize);
    PutLE64(dest + 4, uint64_t(NumBlocks));
    PutLE64(dest + 12, uint64_t(UncompressedSize));
    PutLE64(dest + 20, uint64_t(StartPosition));
    dest[28] = uint8_t(CompressionAlgorithm);
    dest[29] = CompressionMode;
    dest[30] = Reserved[0];
    dest[31] = Reserved[1];
}

// Takes the fields as they are stored; the stream's constructor is where the block size and the
// start position are checked.
TVexBLOBDescriptor TVexBLOBDescriptor::LoadFrom(const uint8_t* source) {
    TVexBLOBDescriptor d;
    d.BlockSize = GetLEInt32(source);
    d.NumBlocks = int64_t(GetLE64(source + 4));
    d.UncompressedSize = int64_t(GetLE64(source + 12));
    d.StartPosition = int64_t(GetLE64(source + 20));
    d.CompressionAlgorithm = TVexCompressionAlgorithm(source[28]);
    d.CompressionMode = source[29];
    d.Reserved[0] = source[30];
    d.Reserved[1] = source[31];
    return d;
}

void TVexCompressedStreamBlockHeader::SaveTo(uint8_t* dest) const {
    PutLEInt32(dest, CompressedSize);
    PutLEInt32(dest + 4, UncompressedSize);
    PutLE32(dest + 8, Crc32);
    PutLE64(dest + 12, uint64_t(OffsetToNextHeader));
}

// Nothing is judged here: LoadHeaders decides whether the values can describe a block.
TVexCompressedStreamBlockHeader TVexCompressedStreamBlockHeader::LoadFrom(const uint8_t* source) {
    TVexCompressedStreamBlockHeader h;
    h.CompressedSize = GetLEInt32(source);
    h.UncompressedSize = GetLEInt32(source + 4);
    h.Crc32 = GetLE32(source + 8);
    h.OffsetToNextHeader = int64_t(GetLE64(source + 12));
    return h;
}

// ---- TVexCompressedStreamBlockHeadersArray

void TVexCompressedStreamBlockHeadersArray::SetSize(int64_t newSize) {
    // A negative size counts as zero. Both vectors must keep the same length, because a block
    // number indexes them together.
    const auto n = size_t(std::max<int64_t>(newSize, 0));
    Items.resize(n);
    Positions.resize(n);
    // Shrinking a vector keeps its capacity, so an emptied index asks for its memory to be given
    // back.
    if (n == 0) {
        Items.shrink_to_fit();
        Positions.shrink_to_fit();
    }
}

void TVexCompressedStreamBlockHeadersArray::AppendItem(
    const TVexCompressedStreamBlockHeader& header, int64_t position) {
    Items.push_back(header);
    Positions.push_back(position);
}

int64_t TVexCompressedStreamBlockHeadersArray::FindPosition(int64_t position) const {
    // Finds the last header that starts at or before position, which needs Positions in ascending
    // order. With headers at 0, 1020 and 2040, position 1500 gives 1. A position before the first
    // header, or an empty index, gives 0.
    const auto it = std::upper_bound(Positions.begin(), Positions.end(), position);
    return it == Positions.begin() ? 0 : int64_t(it - Positions.begin()) - 1;
}

// Higher modes get larger blocks: mode 5 gives 1048576 bytes, mode 7 and above the maximum. The
// constructor asks for this only when a new BLOB comes without a block size.
int32_t DefaultBLOBBlockSize(uint8_t compressionMode) {
    if (compressionMode == 0) return 102400;
    if (compressionMode <= 3) return 524288;
    if (compressionMode <= 6) return 1048576;
    return MaxBLOBBlockSize;
}

// ---- TVexCompressedBLOBStream

TVexCompressedBLOBStream::TVexCompressedBLOBStream(TVexStream* compressedStream,
                                                   TVexBLOBStreamOpen mode,
                                                   const TVexBLOBDescriptor& descriptor)
    : FRepair(mode == TVexBLOBStreamOpen::Repair),
      FStartPosition(descriptor.StartPosition),
      FCompressionMode(descriptor.CompressionMode),
      FCompressionAlgorithm(descriptor.CompressionAlgorithm),
      FCompressedStream(compressedStream),
      FBLOBDescriptor(descriptor) {
    if (FCompressedStream == nullptr) throw EVexException(err::BLOBNoStream);
    const bool newBLOB = mode == TVexBLOBStreamOpen::New;
    TVexStream& s = *FCompressedStream;
    s.Seek(FStartPosition, soBeginning);
    if (s.Position() != FStartPosition)
        throw EVexException(err::BLOBStartPosition, FStartPosition, s.Position(), s.Size());
    FBlockSize = descriptor.BlockSize;

    if (!Compressed()) {
        const int64_t position = s.Position();
        if (position != FStartPosition)
            throw EVexException(err::BLOBPlainPosition, FStartPosition, position, s.Size());
        FUncompressedSize = newBLOB ? 0 : descriptor.UncompressedSize;
        // Repair accepts a value that runs past the end of the stream. The end position in the
        // message is added as unsigned, since a damaged size could overflow a signed sum.
        if (!newBLOB && !FRepair &&
            (FUncompressedSize < 0 || s.Size() - position < FUncompressedSize))
            throw EVexException(err::BLOBPlainStreamTooSmall, s.Size(),
                                int64_t(uint64_t(position) + uint64_t(FUncompressedSize)));
        FUncompressedSize = std::max<int64_t>(FUncompressedSize, 0);
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
        return;
    }

    FHeaders = std::make_unique<TVexCompressedStreamBlockHeadersArray>();
    if (newBLOB) {
        if (FBLOBDescriptor.BlockSize == 0)
            FBLOBDescriptor.BlockSize = DefaultBLOBBlockSize(FCompressionMode);
        // With no blocks to walk, LoadHeaders leaves the index empty and sets the descriptor's
        // size to 0, whatever the caller passed in.
        FBLOBDescriptor.NumBlocks = 0;
    }
    FBlockSize = FBLOBDescriptor.BlockSize;
    // Every block position is derived from it, and a block's claimed size is only believed up
    // to it: a size no stream of the engine writes is damage.
    if (FBlockSize <= 0 || FBlockSize > MaxBLOBBlockSize)
        throw EVexException(err::InvalidBLOBBlockSize, FBlockSize);
    // Relies on the underlying stream still standing at FStartPosition from the seek above.
    LoadHeaders();
    FPosition = 0;
}

TVexCompressedBLOBStream::~TVexCompressedBLOBStream() = default;

void TVexCompressedBLOBStream::LoadHeaders() {
    TVexStream& s = *FCompressedStream;
    int64_t position = s.Position();
    if (position != FStartPosition)
        throw EVexException(err::BLOBHeadersPosition, FStartPosition, position, s.Size());
    const int64_t size = s.Size();
    const int64_t count = FBLOBDescriptor.NumBlocks;
    for (int64_t i = 0; i < count; ++i) {
        // A header must lie wholly in the stream with its data after it, and describe a block as
        // this stream writes them: full blocks but for the last.
        bool plausible = size - position >= HeaderSize;
        // The end this block needs, used in the error message; until the header has been read,
        // that is just the end of the header.
        int64_t needed = position + HeaderSize;
        TVexCompressedStreamBlockHeader h;
        if (plausible) {
            uint8_t raw[HeaderSize];
            LoadDataFromStream(raw, HeaderSize, s, err::BLOBHeaderRead);
            h = TVexCompressedStreamBlockHeader::LoadFrom(raw);
            // Full blocks before the last are what lets Read find a block by dividing. With three
            // blocks of 524288, the first two must claim exactly that size and the third anything
            // from 1 to 524288.
            plausible = h.CompressedSize >= 1 && h.UncompressedSize >= 1 &&
                        h.OffsetToNextHeader == int64_t(h.CompressedSize) + HeaderSize &&
                        (i == count - 1 ? h.UncompressedSize <= FBlockSize
                                        : h.UncompressedSize == FBlockSize);
            if (!plausible && !FRepair)
                throw EVexException(err::InvalidBLOBBlockHeader, i, position);
            if (plausible) {
                needed = position + h.OffsetToNextHeader;
                plausible = size >= needed;
            }
        }
        if (!plausible) {
            // Repair keeps the blocks before the first bad one. Those are all full, since only the
            // last of the original count may be shorter, so appending can go on from there.
            if (FRepair) {
                FBLOBDescriptor.NumBlocks = i;
                break;
            }
            throw EVexException(err::BLOBHeaderStreamTooSmall, size, needed);
        }
        FUncompressedSize += h.UncompressedSize;
        FHeaders->AppendItem(h, position);
        position = needed;
        SetStreamPosition(s, err::BLOBNextHeaderPosition, position);
    }
    // The sum of the headers replaces the size stored in the descriptor, without comparing the
    // two.
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

// The percentage saved, with headers left out of the sum: 1000 plain bytes packed into 250 give
// 75. It is negative when the packed data is larger than the plain data.
double TVexCompressedBLOBStream::CompressionRate() {
    if (!Compressed() || FUncompressedSize == 0) return 0;
    int64_t compressed = 0;
    for (const auto& h : FHeaders->Items) compressed += h.CompressedSize;
    return (1 - double(compressed) / double(FUncompressedSize)) * 100;
}

// Returns the plain bytes of one block, checked against its header. It moves the underlying stream
// but not FPosition, and the block number must lie within the index.
std::pair<TCHeapBuffer, int32_t> TVexCompressedBLOBStream::DecompressBlock(int64_t block) {
    const TVexCompressedStreamBlockHeader h = FHeaders->Items[size_t(block)];
    TVexStream& s = *FCompressedStream;
    TVexBlockGuard packed(MemoryManager->GetMem(h.CompressedSize));
    SetStreamPosition(s, err::BLOBBlockRead, FHeaders->Positions[size_t(block)] + HeaderSize);
    LoadDataFromStream(packed.Bytes(), h.CompressedSize, s, err::BLOBBlockRead);
    void* out = nullptr;
    // Goes in as the size the header claims and comes back as the size produced, which is compared
    // with the claim below.
    int32_t outSize = h.UncompressedSize;
    const bool ok =
        DecompressBuffer(FCompressionAlgorithm, packed.Bytes(), h.CompressedSize, out, outSize);
    TCHeapBuffer plain(static_cast<uint8_t*>(out));
    packed.Free();
    if (!ok)
        throw EVexException(err::BLOBDecompressFailed, int(FCompressionAlgorithm), h.CompressedSize,
                            h.UncompressedSize);
    if (outSize != h.UncompressedSize)
        throw EVexException(err::BLOBBlockSizeMismatch, outSize, h.UncompressedSize);
    // The checksum covers the plain bytes, so it also catches damage that still decompresses to
    // the right length.
    const uint32_t crc = UpdateCRC32(0, plain.get(), uint32_t(outSize));
    if (crc != h.Crc32) throw EVexException(err::BLOBBlockChecksum, crc, h.Crc32);
    return {std::move(plain), outSize};
}

void TVexCompressedBLOBStream::WriteBlock(int64_t block, const uint8_t* plain, int32_t size) {
    TVexCompressedStreamBlockHeader h;
    // Compressing comes before any write, so a failure here leaves the stream and the index as
    // they were.
    const TCHeapBuffer packed =
        CompressBlock(FCompressionAlgorithm, FCompressionMode, plain, size, h);
    SetStreamPosition(*FCompressedStream, err::BLOBBlockPosition,
                      FHeaders->Positions[size_t(block)]);
    WriteHeaderAndData(*FCompressedStream, h, packed.get(), err::BLOBHeaderWrite,
                       err::BLOBDataWrite);
    // The index takes the new header only after both writes have succeeded. The packed size may
    // differ from the old one, so this must be the last block: a larger one would run over its
    // successor.
    FHeaders->Items[size_t(block)] = h;
}

int32_t TVexCompressedBLOBStream::Read(void* buffer, int32_t count) {
    if (!Compressed()) return ReadPlain(buffer, count);
    if (count < 1 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
    auto* dest = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    // With blocks of 100, reading 100 bytes from position 250 takes 50 bytes at offset 50 of block
    // 2, then 50 from the start of block 3. No plain block is kept between calls, so each call
    // decompresses every block it touches.
    for (int64_t block = FPosition / FBlockSize; FPosition < FUncompressedSize && done < count;
         ++block) {
        if (block >= FHeaders->ItemCount()) throw EVexException(err::BLOBReadSize, 0);
        const auto [plain, plainSize] = DecompressBlock(block);
        const int64_t offset = FPosition % FBlockSize;
        const int64_t n =
            std::min({plainSize - offset, int64_t(count - done), FUncompressedSize - FPosition});
        // Without progress the loop would never end, so an empty step raises.
        if (n <= 0) throw EVexException(err::BLOBReadSize, n);
        std::memcpy(dest + done, plain.get() + offset, size_t(n));
        done += int32_t(n);
        FPosition += n;
    }
    return done;
}

int32_t TVexCompressedBLOBStream::Write(const void* buffer, int32_t count) {
    if (!Compressed()) return WritePlain(buffer, count);
    // Compressed data is append-only: a write that starts inside the value writes nothing and
    // returns 0.
    if (count < 1 || FPosition < FUncompressedSize) return 0;
    if (FPosition > FUncompressedSize) {
        const int64_t target = FPosition;
        // Fills the gap with zeros through Grow, which calls Write again. That inner call starts
        // exactly at the end of the value, so it does not come back here.
        SetSize(target);
        if (FPosition != target)
            throw EVexException(err::BLOBWritePosition, target, FPosition, FUncompressedSize);
        if (FUncompressedSize != target)
            throw EVexException(err::BLOBWriteSize, FUncompressedSize, target);
    }
    const auto* src = static_cast<const uint8_t*>(buffer);
    int32_t remaining = count;
    // Each block is appended and accounted for on its own, so a failure keeps what was written.
    const auto advance = [&](int32_t n) {
        src += n;
        remaining -= n;
        FUncompressedSize += n;
        FPosition += n;
        // Counted from the index, so refilling the last block leaves the number unchanged and a
        // new block raises it by one.
        FBLOBDescriptor.NumBlocks = FHeaders->ItemCount();
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    };

    // With blocks of 100 and a size of 250, used is 50. Writing 70 bytes then puts 50 into the
    // last block and 20 into a new one.
    const auto used = int32_t(FUncompressedSize % FBlockSize);
    if (used > 0) {  // fill up the last block first
        const int64_t last = FHeaders->ItemCount() - 1;
        TVexBlockGuard full(MemoryManager->GetMem(FBlockSize));
        {
            // The inner scope frees the decompressed copy before the block is compressed again.
            const auto [plain, plainSize] = DecompressBlock(last);
            std::memcpy(full.Bytes(), plain.get(), size_t(plainSize));
        }
        const int32_t n = std::min(remaining, FBlockSize - used);
        std::memcpy(full.Bytes() + used, src, size_t(n));
        WriteBlock(last, full.Bytes(), used + n);
        full.Free();
        advance(n);
    }
    if (remaining > 0) {
        int64_t position = FStartPosition;
        if (FHeaders->ItemCount() > 0)
            position = FHeaders->Positions.back() + FHeaders->Items.back().OffsetToNextHeader;
        SetStreamPosition(*FCompressedStream, err::BLOBAppendPosition, position);
        while (remaining > 0) {
            const int32_t n = std::min(remaining, FBlockSize);
            // WriteBlock looks up its target in Positions, so the entry must exist before the
            // block is written; the empty header is a placeholder.
            FHeaders->AppendItem({}, position);
            try {
                WriteBlock(FHeaders->ItemCount() - 1, src, n);
            } catch (...) {
                // Removes the placeholder, so the index does not list a block that was not
                // written.
                FHeaders->SetSize(FHeaders->ItemCount() - 1);
                throw;
            }
            // WriteBlock has put the real header in place by now, so its offset leads to where the
            // next block starts.
            position += FHeaders->Items.back().OffsetToNextHeader;
            advance(n);
        }
    }
    return count;
}

int32_t TVexCompressedBLOBStream::ReadPlain(void* buffer, int32_t count) {
    TVexStream& s = *FCompressedStream;
    // Limited to the value: the bytes after it in the underlying stream belong to others.
    const int64_t position = s.Position() - FStartPosition;
    int32_t done = 0;
    if (count >= 1 && position >= 0 && position < FUncompressedSize)
        done = s.Read(buffer, int32_t(std::min<int64_t>(count, FUncompressedSize - position)));
    // Plain access follows the underlying stream's own position, and FPosition is read back from
    // it after each call.
    FPosition = s.Position() - FStartPosition;
    return done;
}

// Unlike the compressed path, this writes wherever the underlying stream stands, so bytes inside
// the value can be replaced.
int32_t TVexCompressedBLOBStream::WritePlain(const void* buffer, int32_t count) {
    TVexStream& s = *FCompressedStream;
    const int32_t done = count < 1 ? 0 : s.Write(buffer, count);
    FPosition = s.Position() - FStartPosition;
    if (done > 0) {
        FUncompressedSize = s.Size() - FStartPosition;
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    }
    return done;
}

int64_t TVexCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base;
    switch (origin) {
        case soBeginning:
            base = 0;
            break;
        case soCurrent:
            base = FPosition;
            break;
        case soEnd:
            base = FUncompressedSize;
            break;
        default:
            return FPosition;
    }
    // Added as unsigned because signed overflow is undefined; an extreme offset wraps instead.
    const auto target = int64_t(uint64_t(base) + uint64_t(offset));
    if (Compressed()) {
        // Past the end is allowed: reads there give nothing and a write first extends the value.
        FPosition = std::max<int64_t>(target, 0);
        return FPosition;
    }
    // With a start of 512 and a size of 100, seeking -10 from the end gives target 90 and moves
    // the underlying stream to 602.
    FCompressedStream->Seek(int64_t(uint64_t(FStartPosition) + uint64_t(target)), soBeginning);
    FPosition = FCompressedStream->Position() - FStartPosition;
    return FPosition;
}

void TVexCompressedBLOBStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EVexException(err::BLOBInvalidSize, newSize, 0);
    if (Compressed()) {
        if (newSize > FUncompressedSize)
            Grow(newSize);
        else if (newSize < FUncompressedSize)
            Truncate(newSize);
    } else {
        int64_t end;
        // The end must fit in 64 bits, or the underlying stream would be given a wrapped size.
        if (__builtin_add_overflow(FStartPosition, newSize, &end))
            throw EVexException(err::BLOBInvalidSize, newSize, 0);
        FCompressedStream->SetSize(end);
    }
    // Truncate leaves the size to this line, while Grow has already reached it through Write.
    FUncompressedSize = newSize;
    FBLOBDescriptor.UncompressedSize = newSize;
    // Growing leaves the position at the new end, which is what Write relies on when it fills a
    // gap; shrinking pulls a position beyond the end back to it.
    if (FPosition > newSize) FPosition = newSize;
}

void TVexCompressedBLOBStream::Grow(int64_t newSize) {
    int64_t extension = newSize - FUncompressedSize;
    if (extension <= 0)
        throw EVexException(err::BLOBInvalidExtension, newSize, FUncompressedSize, extension);
    // Write accepts data only at the end of the value, so the position moves there first.
    FPosition = FUncompressedSize;
    const auto chunkSize = int32_t(std::min<int64_t>(extension, FBlockSize));
    TVexBlockGuard zeros(MemoryManager->AllocMem(chunkSize));
    // The first chunk fills the last block, so the rest go into new blocks whole.
    int64_t chunk = FBlockSize - FUncompressedSize % FBlockSize;
    while (extension > 0) {
        // Growing from 250 to 480 with blocks of 100 writes 50, 100 and 80 zeros. The third bound
        // keeps n within the zero buffer, which is smaller than a block when the extension is.
        const auto n = int32_t(std::min({chunk, extension, int64_t(chunkSize)}));
        SaveDataToStream(zeros.Bytes(), n, *this, err::BLOBGrowWrite);
        extension -= n;
        chunk = FBlockSize;
    }
    zeros.Free();
}

void TVexCompressedBLOBStream::Truncate(int64_t newSize) {
    // Cutting to 250 with blocks of 100 gives 2 whole blocks and a remainder of 50, so block 2 has
    // to be shortened.
    const int64_t whole = newSize / FBlockSize;
    const auto remainder = int32_t(newSize % FBlockSize);
    TVexCompressedStreamBlockHeader h;
    TCHeapBuffer packed;
    if (remainder > 0) {
        // The shortened block is prepared in memory before the index or the stream changes, so
        // damage found here leaves both untouched.
        const auto [plain, plainSize] = DecompressBlock(whole);
        packed = CompressBlock(FCompressionAlgorithm, FCompressionMode, plain.get(), remainder, h);
    }
    const int64_t kept = whole + (remainder > 0 ? 1 : 0);
    FHeaders->SetSize(kept);
    FBLOBDescriptor.NumBlocks = kept;
    if (remainder == 0) return;  // the old bytes past the last kept block stay in the stream

    TVexStream& s = *FCompressedStream;
    const int64_t position = FHeaders->Positions[size_t(whole)];
    // Cuts the stream at the start of the shortened block, which drops its old form and everything
    // after it, then writes the new form in its place.
    s.SetSize(position);
    if (s.Size() != position) throw EVexException(err::BLOBInvalidSize, s.Size(), position);
    SetStreamPosition(s, err::BLOBTruncatePosition, position);
    uint8_t raw[HeaderSize];
    h.SaveTo(raw);
    if (s.Write(raw, HeaderSize) != HeaderSize) throw EVexException(err::BLOBTruncateHeaderWrite);
    if (s.Write(packed.get(), h.CompressedSize) != h.CompressedSize)
        throw EVexException(err::BLOBTruncateDataWrite);
    // Until here the entry still held the old header, whose sizes no longer match what is stored.
    FHeaders->Items[size_t(whole)] = h;
}

}  // namespace vex
