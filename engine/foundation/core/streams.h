// The engine's streams (memory, file, temporary) and checked transfers. A stream is not
// thread-safe; Lock/Unlock is for callers that share one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/core/exception.h"
#include "platform/rtl/file.h"

namespace vex {

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Open modes of TVexFileStream: access in the low two bits, sharing above, or fmCreate.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TVexStream;
using TVexNoCancelProgressEvent = std::function<void(TVexStream* sender, double percentDone)>;

// Base of the engine's streams: block-wise copying with progress reports.
class TVexStream {
  public:
    static constexpr int32_t DefaultBlockSize = 102400;

    TVexStream() = default;
    TVexStream(const TVexStream&) = delete;
    TVexStream& operator=(const TVexStream&) = delete;
    virtual ~TVexStream() = default;

    // Bytes transferred; fewer than count (0 on failure) is a short transfer.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // The new position; -1 when the stream cannot take it, which leaves the position as it was.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize) = 0;
    virtual void Lock() { FCSect.lock(); }
    virtual void Unlock() { FCSect.unlock(); }

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Size() { return GetSize(); }

    // Copies the whole stream into dest at dest's position; both positions are kept.
    void SaveToStream(TVexStream& dest);
    void LoadFromStream(TVexStream& source);
    // Replaces the content with count bytes of source from fromPosition; both positions kept.
    void LoadFromStreamWithPosition(TVexStream& source, int64_t fromPosition, int64_t count);
    void SaveToFile(const std::string& fileName);
    void LoadFromFile(const std::string& fileName);

    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t value) { FBlockSize = value; }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    TVexNoCancelProgressEvent OnProgress;

  protected:
    void Progress(double percentDone) {
        if (OnProgress) OnProgress(this, percentDone);
    }

    int32_t FBlockSize = DefaultBlockSize;
    bool FModified = false;

  private:
    std::recursive_mutex FCSect;
};

// A stream in one block of the engine memory manager; sizes and positions are 32-bit.
class TVexMemoryStream : public TVexStream {
  public:
    // With a buffer (an engine memory block) the stream adopts it whole; otherwise size bytes
    // are reserved and the stream starts empty.
    explicit TVexMemoryStream(void* buffer = nullptr, int32_t size = 0);
    ~TVexMemoryStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FBufferSize; }
    void SetSize(int64_t newSize) override;

    void* Buffer() const { return FBuffer; }
    int32_t Capacity() const { return FAllocatedBufferSize; }

  private:
    void Resize(int64_t newSize);
    void Release() noexcept;

    uint8_t* FBuffer = nullptr;
    int32_t FBufferSize = 0;
    int32_t FAllocatedBufferSize = 0;
    int32_t FPosition = 0;
};

// A stream over a file, read and written at its own position.
class TVexFileStream : public TVexStream {
  public:
    // fmCreate creates (or empties) the file for reading and writing, removed again when the
    // stream is destroyed if isTemporary; any other mode opens an existing file.
    TVexFileStream(const std::string& fileName, uint16_t mode, bool isTemporary = false);
    // Takes over an open file.
    TVexFileStream(rtl::File file, uint16_t mode, bool isTemporary);
    // A new temporary file in the temporary folder, gone when the stream is destroyed.
    static std::unique_ptr<TVexFileStream> CreateTemporary();

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    int Handle() const { return FFile.Handle(); }
    const std::string& FileName() const { return FFile.Name(); }
    uint16_t Mode() const { return FMode; }
    bool IsTemporary() const { return FIsTemporary; }

  private:
    rtl::File FFile;
    uint16_t FMode;
    bool FIsTemporary;
    int64_t FPosition = 0;
};

// Stays in memory up to MemoryLimit bytes, then moves itself into a temporary file.
class TVexTemporaryStream : public TVexStream {
  public:
    static constexpr int32_t DefaultMemoryLimit = 1048576;

    explicit TVexTemporaryStream(bool disableTempFiles = false);

    int32_t Read(void* buffer, int32_t count) override { return Current().Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return Current().Seek(offset, origin);
    }
    int64_t GetSize() override { return Current().GetSize(); }
    void SetSize(int64_t newSize) override { Current().SetSize(newSize); }

    int32_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(int32_t value) { FMemoryLimit = value; }
    TVexFileStream* FileStream() const { return FFileStream.get(); }
    TVexMemoryStream* MemoryStream() const { return FMemoryStream.get(); }
    const std::string& FileName() const { return FFileName; }
    bool InMemory() const { return FMemoryStream != nullptr; }

  private:
    TVexStream& Current() {
        return InMemory() ? static_cast<TVexStream&>(*FMemoryStream) : *FFileStream;
    }
    void MoveToFile();

    int32_t FMemoryLimit = DefaultMemoryLimit;
    std::unique_ptr<TVexMemoryStream> FMemoryStream;
    std::unique_ptr<TVexFileStream> FFileStream;
    std::string FFileName;
    bool FDisableTempFiles;
};

// Transfers of exactly count bytes; a short transfer raises failure (the caller's number with
// err::StreamWriteText or err::StreamReadText) filled with the stream's state.
void SaveDataToStream(const void* buffer, int32_t count, TVexStream& stream,
                      const TVexError& failure);
void LoadDataFromStream(void* buffer, int32_t count, TVexStream& stream, const TVexError& failure);
// Sets the position and reads it back; a different result raises failure (with
// err::StreamPositionText).
int64_t SetStreamPosition(TVexStream& stream, const TVexError& failure, int64_t newPosition);
// One integer, little-endian, through the checked transfers above.
void SaveUInt8(TVexStream& stream, uint8_t v, const TVexError& failure);
uint8_t LoadUInt8(TVexStream& stream, const TVexError& failure);
void SaveLEInt32(TVexStream& stream, int32_t v, const TVexError& failure);
int32_t LoadLEInt32(TVexStream& stream, const TVexError& failure);
void SaveLEInt64(TVexStream& stream, int64_t v, const TVexError& failure);
int64_t LoadLEInt64(TVexStream& stream, const TVexError& failure);

}  // namespace vex
