// Memory, file and temporary streams, block-wise copying, and the checked transfers that raise the
// caller's named error.
#include "engine/foundation/core/streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "platform/rtl/temp_file.h"

namespace vex {

namespace {

// Moves bytes between memory blocks, files and other streams through one interface of Read, Write
// and Seek. Read and Write return how much they moved, and SaveDataToStream and LoadDataFromStream
// turn a short count into the error named by the caller. Whole-stream copies are loops of these
// checked transfers over one block from MemoryManager, which must exist by then. A temporary
// stream forwards to a memory stream until a write would pass its limit, then copies itself into a
// file with the same loop and forwards there.
constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();
// The largest block the memory manager hands out.
constexpr int64_t MaxBlockSize =
    MaxInt32 - TVexMemoryManager::HeaderSize - TVexMemoryManager::TailSize;

void CheckBlockSize(int32_t blockSize, const TVexError& invalid) {
    if (blockSize <= 0) throw EVexException(invalid, blockSize);
}

// Position reached by offset from origin, or -1 when it is negative or overflows.
int64_t Target(int64_t base, int64_t offset) {
    int64_t result;
    // The builtin detects overflow, which plain signed addition cannot do without undefined
    // behaviour. Base 100 with offset -101 gives -1.
    if (__builtin_add_overflow(base, offset, &result) || result < 0) return -1;
    return result;
}

// The position a seek names; an unknown origin names the current position.
template <class SizeOf>
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, SizeOf size) {
    switch (origin) {
        case soBeginning:
            return Target(0, offset);
        case soCurrent:
            return Target(position, offset);
        case soEnd:
            return Target(size(), offset);
    }
    return position;
}

}  // namespace

// ---- TVexStream

int64_t TVexStream::GetSize() {
    // Measures by seeking to the end and back, so a stream that relies on it needs a working
    // soEnd.
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TVexStream::SaveToStream(TVexStream& dest) {
    CheckBlockSize(FBlockSize, err::InvalidBlockSizeToSave);
    // Both positions are noted before the rewind; dest ends up back where the copy begins, not
    // after it.
    const int64_t position = Position();
    const int64_t destPosition = dest.Position();
    SetPosition(0);
    Progress(0);
    const int64_t size = Size();
    TVexBlockGuard buffer(MemoryManager->GetMem(FBlockSize));
    for (int64_t done = 0; done < size;) {
        // 250000 bytes with the default block size go as 102400, 102400 and 45200. An empty stream
        // skips the loop, so size is never a zero divisor below.
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - done));
        LoadDataFromStream(buffer.Get(), chunk, *this, err::CannotReadStreamToSave);
        SaveDataToStream(buffer.Get(), chunk, dest, err::CannotWriteSavedStream);
        done += chunk;
        Progress(static_cast<double>(done) / static_cast<double>(size) * 100);
    }
    buffer.Free();
    SetPosition(position);
    dest.SetPosition(destPosition);
    Progress(100);
}

void TVexStream::LoadFromStream(TVexStream& source) {
    LoadFromStreamWithPosition(source, 0, source.Size());
}

void TVexStream::LoadFromStreamWithPosition(TVexStream& source, int64_t fromPosition,
                                            int64_t count) {
    CheckBlockSize(FBlockSize, err::InvalidBlockSizeToLoad);
    int64_t end;
    // Refused before either stream is touched. A range beyond the end of source passes here and
    // surfaces as a short read in the loop, after the old content has been dropped.
    if (fromPosition < 0 || count < 0 || __builtin_add_overflow(fromPosition, count, &end))
        throw EVexException(err::CannotReadStreamToLoad, fromPosition, source.Size(), count, 0);
    const int64_t sourcePosition = source.Position();
    const int64_t position = Position();
    source.SetPosition(fromPosition);
    SetSize(0);
    SetPosition(0);
    Progress(0);
    TVexBlockGuard buffer(MemoryManager->GetMem(FBlockSize));
    // The position of source drives the loop, and progress is measured against the whole source:
    // loading bytes 500 to 999 of 1000 in blocks of 250 reports 75 after the first.
    for (int64_t at = source.Position(); at < end; at = source.Position()) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, end - at));
        LoadDataFromStream(buffer.Get(), chunk, source, err::CannotReadStreamToLoad);
        SaveDataToStream(buffer.Get(), chunk, *this, err::CannotWriteLoadedStream);
        Progress(static_cast<double>(source.Position()) / static_cast<double>(source.Size()) * 100);
    }
    buffer.Free();
    source.SetPosition(sourcePosition);
    SetPosition(position);
    Progress(100);
}

void TVexStream::SaveToFile(const std::string& fileName) {
    TVexFileStream file(fileName, fmCreate, false);
    SaveToStream(file);
}

void TVexStream::LoadFromFile(const std::string& fileName) {
    // Opened before anything is cleared, so a file that cannot be opened leaves this stream's
    // content alone.
    TVexFileStream file(fileName, fmOpenRead | fmShareDenyWrite, false);
    LoadFromStream(file);
}

// ---- TVexMemoryStream

TVexMemoryStream::TVexMemoryStream(void* buffer, int32_t size) {
    if (buffer != nullptr) {
        FBuffer = static_cast<uint8_t*>(buffer);
        // The size argument is ignored here: the manager knows the block's size and throws for a
        // pointer it does not own. The destructor does not run then, so nothing is freed.
        FBufferSize = static_cast<int32_t>(MemoryManager->GetMemoryBufferSize(buffer));
        FAllocatedBufferSize = FBufferSize;
    } else if (size != 0) {
        FBuffer = MemoryManager->GetMemAs<uint8_t>(size);
        FAllocatedBufferSize = size;
    }
}

TVexMemoryStream::~TVexMemoryStream() {
    Release();
}

void TVexMemoryStream::Release() noexcept {
    // Runs from the destructor, so an error of the free is swallowed; the fields are reset in
    // either case.
    try {
        if (FBuffer != nullptr) MemoryManager->FreeAndNil(FBuffer);
    } catch (...) {
    }
    FBuffer = nullptr;
    FBufferSize = 0;
    FAllocatedBufferSize = 0;
}

void TVexMemoryStream::Resize(int64_t newSize) {
    // Zero or less gives the block back; a smaller positive size keeps it and lowers only
    // FBufferSize.
    if (newSize <= 0) {
        Release();
        FPosition = 0;
        return;
    }
    if (FAllocatedBufferSize == 0) {
        FBuffer = MemoryManager->GetMemAs<uint8_t>(newSize);
        FAllocatedBufferSize = static_cast<int32_t>(newSize);
    } else if (newSize > FAllocatedBufferSize) {
        // Doubling keeps appends amortised; past the largest block, take what the size needs.
        const int64_t capacity = std::max(newSize, std::min(newSize * 2, MaxBlockSize));
        // A 100-byte block asked for 150 grows to 300; asked for 1500000000, it gets 2147483627,
        // the largest block.
        MemoryManager->ReallocMemAs(FBuffer, capacity);
        FAllocatedBufferSize = static_cast<int32_t>(capacity);
    }
    FBufferSize = static_cast<int32_t>(newSize);
    if (FPosition > FBufferSize) FPosition = FBufferSize;
}

void TVexMemoryStream::SetSize(int64_t newSize) {
    // Taken before Resize changes it. Going from 100 to 40 and then to 80 bytes clears bytes 40 to
    // 79, which still hold old data in the kept block.
    const int32_t oldSize = FBufferSize;
    Resize(newSize);
    // Bytes that join the stream read as zero, not as what the block held before.
    if (FBufferSize > oldSize) std::memset(FBuffer + oldSize, 0, size_t(FBufferSize - oldSize));
}

int32_t TVexMemoryStream::Read(void* buffer, int32_t count) {
    if (count < 1 || FPosition >= FBufferSize) return 0;
    const int32_t n = std::min(count, FBufferSize - FPosition);
    std::memcpy(buffer, FBuffer + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int32_t TVexMemoryStream::Write(const void* buffer, int32_t count) {
    if (count < 1) return 0;
    // Computed in 64 bits, since the sum can pass the 32-bit range; such a write is refused with
    // 0.
    const int64_t end = int64_t{FPosition} + count;
    if (end > MaxInt32) return 0;
    if (end > FBufferSize) {
        const int32_t oldSize = FBufferSize;
        // end lies beyond FPosition, so Resize does not clamp the position. With 10 bytes held and
        // the position at 15, writing 5 bytes makes the size 20 and clears bytes 10 to 14.
        Resize(end);
        // A write after a seek past the end leaves a gap that must read as zero.
        if (FPosition > oldSize) std::memset(FBuffer + oldSize, 0, size_t(FPosition - oldSize));
    }
    std::memcpy(FBuffer + FPosition, buffer, size_t(count));
    FPosition = static_cast<int32_t>(end);
    return count;
}

int64_t TVexMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t target =
        SeekTarget(offset, origin, FPosition, [this] { return int64_t{FBufferSize}; });
    if (target < 0 || target > MaxInt32) return -1;
    FPosition = static_cast<int32_t>(target);
    return FPosition;
}

// ---- TVexFileStream

namespace {

rtl::File OpenFileForStream(const std::string& fileName, uint16_t mode, bool isTemporary) {
    if (mode == fmCreate) {
        try {
            rtl::File file = rtl::File::Create(fileName, isTemporary ? 0600 : 0644);
            file.SetDeleteOnClose(isTemporary);
            return file;
        } catch (const rtl::EFileError&) {
            throw EVexException(err::CannotCreateFileStream, fileName);
        }
    }
    // Sharing bits have no POSIX counterpart; only the access bits are used.
    static constexpr int Access[] = {O_RDONLY, O_WRONLY, O_RDWR};
    try {
        // Access has three entries, so 3 is turned away before indexing; thrown inside the try, it
        // ends as the same open error.
        if ((mode & 3) == 3) throw rtl::EFileError("invalid access mode", EINVAL);
        return rtl::File::Open(fileName, Access[mode & 3]);
    } catch (const rtl::EFileError&) {
        throw EVexException(err::CannotOpenFileStream, fileName, mode);
    }
}

}  // namespace

TVexFileStream::TVexFileStream(const std::string& fileName, uint16_t mode, bool isTemporary)
    : TVexFileStream(OpenFileForStream(fileName, mode, isTemporary), mode, isTemporary) {}

TVexFileStream::TVexFileStream(rtl::File file, uint16_t mode, bool isTemporary)
    : FFile(std::move(file)), FMode(mode), FIsTemporary(isTemporary) {}

std::unique_ptr<TVexFileStream> TVexFileStream::CreateTemporary() {
    try {
        return std::make_unique<TVexFileStream>(rtl::CreateTempFile("Vex"), fmCreate, true);
    } catch (const rtl::EFileError&) {
        throw EVexException(err::CannotCreateFileStream, rtl::TempDirectory());
    }
}

int32_t TVexFileStream::Read(void* buffer, int32_t count) {
    if (count < 1) return 0;
    try {
        // End of file and an I/O error both come back as a short count; an error leaves FPosition
        // unchanged.
        const auto n = static_cast<int32_t>(FFile.ReadUpTo(buffer, size_t(count), FPosition));
        FPosition += n;
        return n;
    } catch (const rtl::EFileError&) {
        return 0;
    }
}

int32_t TVexFileStream::Write(const void* buffer, int32_t count) {
    if (count < 1) return 0;
    try {
        FFile.WriteAt(buffer, size_t(count), FPosition);
    } catch (const rtl::EFileError&) {
        return 0;
    }
    FPosition += count;
    return count;
}

int64_t TVexFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t target = SeekTarget(offset, origin, FPosition, [this] { return FFile.Size(); });
    if (target < 0) return -1;
    FPosition = target;
    return FPosition;
}

int64_t TVexFileStream::GetSize() {
    return FFile.Size();
}

void TVexFileStream::SetSize(int64_t newSize) {
    FFile.Truncate(newSize);
    // Shrinking pulls the position back to the new end; growing leaves it.
    FPosition = std::min(FPosition, newSize);
}

// ---- TVexTemporaryStream

TVexTemporaryStream::TVexTemporaryStream(bool disableTempFiles)
    : FMemoryStream(std::make_unique<TVexMemoryStream>()), FDisableTempFiles(disableTempFiles) {}

int32_t TVexTemporaryStream::Write(const void* buffer, int32_t count) {
    // The current size counts, not the position: at 1048000 bytes, writing 1000 passes the default
    // limit of 1048576 and moves the stream, even if old bytes are overwritten. Reaching the limit
    // exactly stays in memory.
    if (InMemory() && !FDisableTempFiles && FMemoryStream->GetSize() + count > FMemoryLimit)
        MoveToFile();
    return Current().Write(buffer, count);
}

void TVexTemporaryStream::MoveToFile() {
    std::unique_ptr<TVexFileStream> file = TVexFileStream::CreateTemporary();
    file->LoadFromStream(*FMemoryStream);
    // The pending write must land at the same offset in the file as it would have in memory.
    file->SetPosition(FMemoryStream->Position());
    // Only now is the data safe in the file; until here a failure leaves the stream in memory.
    FFileName = file->FileName();
    FFileStream = std::move(file);
    // Current() picks its stream by whether FMemoryStream is set, so it is dropped last, when
    // FFileStream is ready.
    FMemoryStream.reset();
}

// ---- Checked transfers

void SaveDataToStream(const void* buffer, int32_t count, TVexStream& stream,
                      const TVexError& failure) {
    // Noted first so that the error names where the transfer began, not where it stopped.
    const int64_t position = stream.Position();
    const int32_t written = stream.Write(buffer, count);
    if (written != count) throw EVexException(failure, position, stream.Size(), count, written);
}

void LoadDataFromStream(void* buffer, int32_t count, TVexStream& stream, const TVexError& failure) {
    const int64_t position = stream.Position();
    const int32_t read = stream.Read(buffer, count);
    if (read != count) throw EVexException(failure, position, stream.Size(), count, read);
}

int64_t SetStreamPosition(TVexStream& stream, const TVexError& failure, int64_t newPosition) {
    const int64_t position = stream.Position();
    // SetPosition drops the -1 of a refused Seek, so only reading the position back shows a
    // failure.
    stream.SetPosition(newPosition);
    const int64_t result = stream.Position();
    if (result != newPosition) throw EVexException(failure, newPosition, position, stream.Size());
    return result;
}

void SaveUInt8(TVexStream& stream, uint8_t v, const TVexError& failure) {
    SaveDataToStream(&v, 1, stream, failure);
}
uint8_t LoadUInt8(TVexStream& stream, const TVexError& failure) {
    uint8_t v = 0;
    LoadDataFromStream(&v, 1, stream, failure);
    return v;
}
void SaveLEInt32(TVexStream& stream, int32_t v, const TVexError& failure) {
    uint8_t b[4];
    // Byte order is fixed whatever the host uses: 0x01020304 is stored as 04 03 02 01.
    PutLEInt32(b, v);
    SaveDataToStream(b, 4, stream, failure);
}
int32_t LoadLEInt32(TVexStream& stream, const TVexError& failure) {
    uint8_t b[4];
    LoadDataFromStream(b, 4, stream, failure);
    return GetLEInt32(b);
}
void SaveLEInt64(TVexStream& stream, int64_t v, const TVexError& failure) {
    uint8_t b[8];
    // The cast keeps the bit pattern, so negative values survive the round trip: -1 is stored as
    // eight bytes of FF.
    PutLE64(b, static_cast<uint64_t>(v));
    SaveDataToStream(b, 8, stream, failure);
}
int64_t LoadLEInt64(TVexStream& stream, const TVexError& failure) {
    uint8_t b[8];
    LoadDataFromStream(b, 8, stream, failure);
    return static_cast<int64_t>(GetLE64(b));
}

}  // namespace vex
