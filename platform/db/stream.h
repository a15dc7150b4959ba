#pragma once

// The byte stream through which BLOB fields are read and written (a dataset's CreateBlobStream
// returns one, owned by the caller), and a memory stream for values held in memory.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/exception.h"

namespace db {

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Raised by ReadBuffer and WriteBuffer for a short transfer, and for unreadable files.
class EStreamError : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

class TStream {
  public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Bytes transferred; fewer than count means the end (or a failure).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // The new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t value) { Seek(value, soBeginning); }
    int64_t Size() { return GetSize(); }

    // Exactly count bytes, else EStreamError "Stream read error" / "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes of source from its position (count 0: all of source from its start).
    int64_t CopyFrom(TStream& source, int64_t count);
    // The bytes from the position to the end.
    std::string ReadAll();
};

// A growable stream in one std::string.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : FData(std::move(data)) {}

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    const std::string& Data() const { return FData; }

  private:
    std::string FData;
    int64_t FPosition = 0;
};

}  // namespace db
