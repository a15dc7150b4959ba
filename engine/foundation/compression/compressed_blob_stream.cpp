#include "engine/foundation/compression/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/compression/crc32.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"

namespace vex {

namespace {

constexpr int32_t HeaderSize = TVexCompressedStreamBlockHeader::StoredSize;
constexpr const char* PositionMessage =
    "Cannot set stream position to %d. Position = %d, Size = %d";

template <class T>
void Put(uint8_t*& p, T value) {
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i, v = decltype(v)(v >> 8)) *p++ = uint8_t(v);
}

template <class T>
T Get(const uint8_t*& p) {
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = decltype(v)(v | decltype(v)(p[i]) << (8 * i));
    p += sizeof(T);
    return static_cast<T>(v);
}

// Compresses one block into header and data; the header gets the plain size and CRC.
TCHeapBuffer CompressBlock(TVexCompressionAlgorithm algorithm, uint8_t mode, const uint8_t* plain,
                           int32_t size, TVexCompressedStreamBlockHeader& header) {
    header.UncompressedSize = size;
    header.Crc32 = UpdateCRC32(0, plain, uint32_t(size));
    void* out = nullptr;
    int32_t outSize = 0;
    const bool ok = CompressBuffer(algorithm, mode, plain, size, out, outSize);
    TCHeapBuffer packed(static_cast<uint8_t*>(out));
    if (!ok)
        throw EVexException(10085,
                            "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, "
                            "OutSize = %d",
                            int(algorithm), int(mode), size, outSize);
    header.CompressedSize = outSize;
    header.OffsetToNextHeader = int64_t(outSize) + HeaderSize;
    return packed;
}

void WriteHeaderAndData(TVexStream& stream, const TVexCompressedStreamBlockHeader& header,
                        const uint8_t* data, int32_t headerError, int32_t dataError) {
    uint8_t raw[HeaderSize];
    header.SaveTo(raw);
    SaveDataToStream(raw, HeaderSize, stream, headerError);
    SaveDataToStream(data, header.CompressedSize, stream, dataError);
}

}  // namespace

// ---- stored forms

void TVexBLOBDescriptor::SaveTo(uint8_t* dest) const {
    Put(dest, BlockSize);
    Put(dest, NumBlocks);
    Put(dest, UncompressedSize);
    Put(dest, StartPosition);
    Put(dest, uint8_t(CompressionAlgorithm));
    Put(dest, CompressionMode);
    Put(dest, Reserved[0]);
    Put(dest, Reserved[1]);
}

TVexBLOBDescriptor TVexBLOBDescriptor::LoadFrom(const uint8_t* source) {
    TVexBLOBDescriptor d;
    d.BlockSize = Get<int32_t>(source);
    d.NumBlocks = Get<int64_t>(source);
    d.UncompressedSize = Get<int64_t>(source);
    d.StartPosition = Get<int64_t>(source);
    d.CompressionAlgorithm = TVexCompressionAlgorithm(Get<uint8_t>(source));
    d.CompressionMode = Get<uint8_t>(source);
    d.Reserved[0] = Get<uint8_t>(source);
    d.Reserved[1] = Get<uint8_t>(source);
    return d;
}

void TVexCompressedStreamBlockHeader::SaveTo(uint8_t* dest) const {
    Put(dest, CompressedSize);
    Put(dest, UncompressedSize);
    Put(dest, Crc32);
    Put(dest, OffsetToNextHeader);
}

TVexCompressedStreamBlockHeader TVexCompressedStreamBlockHeader::LoadFrom(const uint8_t* source) {
    TVexCompressedStreamBlockHeader h;
    h.CompressedSize = Get<int32_t>(source);
    h.UncompressedSize = Get<int32_t>(source);
    h.Crc32 = Get<uint32_t>(source);
    h.OffsetToNextHeader = Get<int64_t>(source);
    return h;
}

// ---- TVexCompressedStreamBlockHeadersArray

void TVexCompressedStreamBlockHeadersArray::SetSize(int64_t newSize) {
    const auto n = size_t(std::max<int64_t>(newSize, 0));
    Items.resize(n);
    Positions.resize(n);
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
    const auto it = std::upper_bound(Positions.begin(), Positions.end(), position);
    return it == Positions.begin() ? 0 : int64_t(it - Positions.begin()) - 1;
}

int32_t DefaultBLOBBlockSize(uint8_t compressionMode) {
    if (compressionMode == 0) return 102400;
    if (compressionMode <= 3) return 524288;
    if (compressionMode <= 6) return 1048576;
    return 1572864;
}

// ---- TVexCompressedBLOBStream

TVexCompressedBLOBStream::TVexCompressedBLOBStream(TVexStream* compressedStream, bool repair,
                                                   bool newBLOB,
                                                   const TVexBLOBDescriptor& descriptor)
    : FRepair(repair),
      FStartPosition(descriptor.StartPosition),
      FCompressionMode(descriptor.CompressionMode),
      FCompressionAlgorithm(descriptor.CompressionAlgorithm),
      FCompressedStream(compressedStream),
      FBLOBDescriptor(descriptor) {
    if (FCompressedStream == nullptr) throw EVexException(10103, "Nil pointer occured");
    TVexStream& s = *FCompressedStream;
    s.Seek(FStartPosition, soBeginning);
    if (s.Position() != FStartPosition)
        throw EVexException(10103, PositionMessage, FStartPosition, s.Position(), s.Size());
    FBlockSize = descriptor.BlockSize;

    if (!Compressed()) {
        const int64_t position = s.Position();
        if (position != FStartPosition)
            throw EVexException(10079, PositionMessage, FStartPosition, position, s.Size());
        FUncompressedSize = newBLOB ? 0 : descriptor.UncompressedSize;
        if (!newBLOB && !FRepair &&
            (FUncompressedSize < 0 || s.Size() - position < FUncompressedSize))
            throw EVexException(10081, "Stream size = %d too small. Should be at least = %d",
                                s.Size(),
                                int64_t(uint64_t(position) + uint64_t(FUncompressedSize)));
        FUncompressedSize = std::max<int64_t>(FUncompressedSize, 0);
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
        return;
    }

    FHeaders = std::make_unique<TVexCompressedStreamBlockHeadersArray>();
    if (newBLOB) {
        if (FBLOBDescriptor.BlockSize == 0)
            FBLOBDescriptor.BlockSize = DefaultBLOBBlockSize(FCompressionMode);
        FBLOBDescriptor.NumBlocks = 0;
    }
    FBlockSize = FBLOBDescriptor.BlockSize;
    // Every block position is derived from it, so a damaged one must not get further.
    if (FBlockSize <= 0) throw EVexException(10084, "Invalid BLOB block size = %d", FBlockSize);
    LoadHeaders();
    FPosition = 0;
}

TVexCompressedBLOBStream::~TVexCompressedBLOBStream() = default;

void TVexCompressedBLOBStream::LoadHeaders() {
    TVexStream& s = *FCompressedStream;
    int64_t position = s.Position();
    if (position != FStartPosition)
        throw EVexException(10080, PositionMessage, FStartPosition, position, s.Size());
    const int64_t size = s.Size();
    const int64_t count = FBLOBDescriptor.NumBlocks;
    for (int64_t i = 0; i < count; ++i) {
        // A header must lie wholly in the stream with its data after it, and describe a block as
        // this stream writes them: full blocks but for the last.
        bool plausible = size - position >= HeaderSize;
        int64_t needed = position + HeaderSize;
        TVexCompressedStreamBlockHeader h;
        if (plausible) {
            uint8_t raw[HeaderSize];
            LoadDataFromStream(raw, HeaderSize, s, 10082);
            h = TVexCompressedStreamBlockHeader::LoadFrom(raw);
            plausible = h.CompressedSize >= 1 && h.UncompressedSize >= 1 &&
                        h.OffsetToNextHeader == int64_t(h.CompressedSize) + HeaderSize &&
                        (i == count - 1 ? h.UncompressedSize <= FBlockSize
                                        : h.UncompressedSize == FBlockSize);
            if (!plausible && !FRepair)
                throw EVexException(10084, "Invalid BLOB block header. Block = %d, Position = %d",
                                    i, position);
            if (plausible) {
                needed = position + h.OffsetToNextHeader;
                plausible = size >= needed;
            }
        }
        if (!plausible) {
            if (FRepair) {
                FBLOBDescriptor.NumBlocks = i;
                break;
            }
            throw EVexException(10082, "Stream size = %d too small. Should be at least = %d", size,
                                needed);
        }
        FUncompressedSize += h.UncompressedSize;
        FHeaders->AppendItem(h, position);
        position = needed;
        SetStreamPosition(s, 10083, position);
    }
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
}

double TVexCompressedBLOBStream::CompressionRate() {
    if (!Compressed() || FUncompressedSize == 0) return 0;
    int64_t compressed = 0;
    for (const auto& h : FHeaders->Items) compressed += h.CompressedSize;
    return (1 - double(compressed) / double(FUncompressedSize)) * 100;
}

std::pair<TCHeapBuffer, int32_t> TVexCompressedBLOBStream::DecompressBlock(int64_t block) {
    const TVexCompressedStreamBlockHeader h = FHeaders->Items[size_t(block)];
    TVexStream& s = *FCompressedStream;
    TVexBlockGuard packed(MemoryManager->GetMem(h.CompressedSize));
    SetStreamPosition(s, 10086, FHeaders->Positions[size_t(block)] + HeaderSize);
    LoadDataFromStream(packed.Bytes(), h.CompressedSize, s, 10086);
    void* out = nullptr;
    int32_t outSize = h.UncompressedSize;
    const bool ok =
        DecompressBuffer(FCompressionAlgorithm, packed.Bytes(), h.CompressedSize, out, outSize);
    TCHeapBuffer plain(static_cast<uint8_t*>(out));
    packed.Free();
    if (!ok)
        throw EVexException(10087,
                            "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                            int(FCompressionAlgorithm), h.CompressedSize, h.UncompressedSize);
    if (outSize != h.UncompressedSize)
        throw EVexException(10088,
                            "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                            outSize, h.UncompressedSize);
    const uint32_t crc = UpdateCRC32(0, plain.get(), uint32_t(outSize));
    if (crc != h.Crc32)
        throw EVexException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                            crc, h.Crc32);
    return {std::move(plain), outSize};
}

void TVexCompressedBLOBStream::WriteBlock(int64_t block, const uint8_t* plain, int32_t size) {
    TVexCompressedStreamBlockHeader h;
    const TCHeapBuffer packed =
        CompressBlock(FCompressionAlgorithm, FCompressionMode, plain, size, h);
    SetStreamPosition(*FCompressedStream, 10099, FHeaders->Positions[size_t(block)]);
    WriteHeaderAndData(*FCompressedStream, h, packed.get(), 10100, 10101);
    FHeaders->Items[size_t(block)] = h;
}

int32_t TVexCompressedBLOBStream::Read(void* buffer, int32_t count) {
    if (!Compressed()) return ReadPlain(buffer, count);
    if (count < 1 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
    auto* dest = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    for (int64_t block = FPosition / FBlockSize; FPosition < FUncompressedSize && done < count;
         ++block) {
        if (block >= FHeaders->ItemCount())
            throw EVexException(10090, "Cannot read from stream. ReadSize = %d", 0);
        const auto [plain, plainSize] = DecompressBlock(block);
        const int64_t offset = FPosition % FBlockSize;
        const int64_t n =
            std::min({plainSize - offset, int64_t(count - done), FUncompressedSize - FPosition});
        if (n <= 0) throw EVexException(10090, "Cannot read from stream. ReadSize = %d", n);
        std::memcpy(dest + done, plain.get() + offset, size_t(n));
        done += int32_t(n);
        FPosition += n;
    }
    return done;
}

int32_t TVexCompressedBLOBStream::Write(const void* buffer, int32_t count) {
    if (!Compressed()) return WritePlain(buffer, count);
    if (count < 1 || FPosition < FUncompressedSize) return 0;
    if (FPosition > FUncompressedSize) {
        const int64_t target = FPosition;
        SetSize(target);
        if (FPosition != target)
            throw EVexException(10091, PositionMessage, target, FPosition, FUncompressedSize);
        if (FUncompressedSize != target)
            throw EVexException(10092, "Invalid stream size = %d. Should be = %d",
                                FUncompressedSize, target);
    }
    const auto* src = static_cast<const uint8_t*>(buffer);
    int32_t remaining = count;
    // Each block is appended and accounted for on its own, so a failure keeps what was written.
    const auto advance = [&](int32_t n) {
        src += n;
        remaining -= n;
        FUncompressedSize += n;
        FPosition += n;
        FBLOBDescriptor.NumBlocks = FHeaders->ItemCount();
        FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    };

    const auto used = int32_t(FUncompressedSize % FBlockSize);
    if (used > 0) {  // fill up the last block first
        const int64_t last = FHeaders->ItemCount() - 1;
        TVexBlockGuard full(MemoryManager->GetMem(FBlockSize));
        {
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
        SetStreamPosition(*FCompressedStream, 10102, position);
        while (remaining > 0) {
            const int32_t n = std::min(remaining, FBlockSize);
            FHeaders->AppendItem({}, position);
            try {
                WriteBlock(FHeaders->ItemCount() - 1, src, n);
            } catch (...) {
                FHeaders->SetSize(FHeaders->ItemCount() - 1);
                throw;
            }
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
    FPosition = s.Position() - FStartPosition;
    return done;
}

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
    const auto target = int64_t(uint64_t(base) + uint64_t(offset));
    if (Compressed()) {
        // Past the end is allowed: reads there give nothing and a write first extends the value.
        FPosition = std::max<int64_t>(target, 0);
        return FPosition;
    }
    FCompressedStream->Seek(int64_t(uint64_t(FStartPosition) + uint64_t(target)), soBeginning);
    FPosition = FCompressedStream->Position() - FStartPosition;
    return FPosition;
}

void TVexCompressedBLOBStream::SetSize(int64_t newSize) {
    if (newSize < 0)
        throw EVexException(10093, "Invalid stream size = %d. Should be = %d", newSize, 0);
    if (Compressed()) {
        if (newSize > FUncompressedSize)
            Grow(newSize);
        else if (newSize < FUncompressedSize)
            Truncate(newSize);
    } else {
        int64_t end;
        if (__builtin_add_overflow(FStartPosition, newSize, &end))
            throw EVexException(10093, "Invalid stream size = %d. Should be = %d", newSize, 0);
        FCompressedStream->SetSize(end);
    }
    FUncompressedSize = newSize;
    FBLOBDescriptor.UncompressedSize = newSize;
    if (FPosition > newSize) FPosition = newSize;
}

void TVexCompressedBLOBStream::Grow(int64_t newSize) {
    int64_t extension = newSize - FUncompressedSize;
    if (extension <= 0)
        throw EVexException(10098,
                            "Invalid extension size. NewSize = %d, UncompressedSize = %d, "
                            "ExtensionSize = %d",
                            newSize, FUncompressedSize, extension);
    FPosition = FUncompressedSize;
    const auto chunkSize = int32_t(std::min<int64_t>(extension, FBlockSize));
    TVexBlockGuard zeros(MemoryManager->AllocMem(chunkSize));
    // The first chunk fills the last block, so the rest go into new blocks whole.
    int64_t chunk = FBlockSize - FUncompressedSize % FBlockSize;
    while (extension > 0) {
        const auto n = int32_t(std::min({chunk, extension, int64_t(chunkSize)}));
        SaveDataToStream(zeros.Bytes(), n, *this, 10097);
        extension -= n;
        chunk = FBlockSize;
    }
    zeros.Free();
}

void TVexCompressedBLOBStream::Truncate(int64_t newSize) {
    const int64_t whole = newSize / FBlockSize;
    const auto remainder = int32_t(newSize % FBlockSize);
    TVexCompressedStreamBlockHeader h;
    TCHeapBuffer packed;
    if (remainder > 0) {
        const auto [plain, plainSize] = DecompressBlock(whole);
        packed = CompressBlock(FCompressionAlgorithm, FCompressionMode, plain.get(), remainder, h);
    }
    const int64_t kept = whole + (remainder > 0 ? 1 : 0);
    FHeaders->SetSize(kept);
    FBLOBDescriptor.NumBlocks = kept;
    if (remainder == 0) return;  // the old bytes past the last kept block stay in the stream

    TVexStream& s = *FCompressedStream;
    const int64_t position = FHeaders->Positions[size_t(whole)];
    s.SetSize(position);
    if (s.Size() != position)
        throw EVexException(10093, "Invalid stream size = %d. Should be = %d", s.Size(), position);
    SetStreamPosition(s, 10094, position);
    uint8_t raw[HeaderSize];
    h.SaveTo(raw);
    if (s.Write(raw, HeaderSize) != HeaderSize)
        throw EVexException(10095, "Error writing to stream");
    if (s.Write(packed.get(), h.CompressedSize) != h.CompressedSize)
        throw EVexException(10096, "Error writing to stream");
    FHeaders->Items[size_t(whole)] = h;
}

}  // namespace vex
