#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/rtl/byte_lock.h"

namespace vex {

enum TVexAccessMode : uint8_t { amReadOnly = 0, amReadWrite = 1 };
enum TVexShareMode : uint8_t { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

// True for errors that mean the file or its connection is gone rather than a refusal.
bool IsNetworkError(int error);

// One open database file. Every failed call is repeated once after the handle was checked and,
// when it went bad, the file reopened by name (only if it is still the same file).
class TVexDatabaseFile {
  public:
    TVexDatabaseFile() = default;
    ~TVexDatabaseFile();
    TVexDatabaseFile(const TVexDatabaseFile&) = delete;
    TVexDatabaseFile& operator=(const TVexDatabaseFile&) = delete;

    void CreateAndOpenFile(const std::string& fileName);
    void OpenFile(const std::string& fileName, TVexAccessMode accessMode, TVexShareMode shareMode);
    void CloseFile();
    void DeleteFile(const std::string& fileName);
    static void RenameFile(const std::string& oldFileName, const std::string& newFileName);

    // Exactly count bytes; a short read is a failure.
    void ReadBuffer(void* buffer, int32_t count, int64_t position, int32_t errorCode);
    bool ReadBuffer(void* buffer, int32_t count, int64_t position);
    void WriteBuffer(const void* buffer, int32_t count, int64_t position, int32_t errorCode);
    void FlushFileBuffers();

    bool LockByte(int64_t offset, int64_t count);
    bool UnlockByte(int64_t offset, int64_t count);
    bool IsByteLocked(int64_t offset);
    bool IsRegionLocked(int64_t offset, int64_t count);

    bool ReopenDatabaseFile();
    // Finds the start of the database prefix; only a place where the whole prefix checks out
    // counts, so signature characters inside row data are not taken for it.
    bool FindSignature(int64_t& offset);

    int64_t Size();
    void SetSize(int64_t size);

    const std::string& FileName() const { return FFileName; }
    bool IsOpened() const { return FIsOpened; }
    TVexAccessMode AccessMode() const { return FAccessMode; }
    TVexShareMode ShareMode() const { return FShareMode; }
    bool WasCriticalError() const { return FWasCriticalError; }
    int Handle() const { return FHandle; }

  private:
    void CheckOpened(const char* operation) const;
    void CheckClosed(const char* operation) const;
    void Adopt(int fd, const std::string& fileName, TVexAccessMode accessMode,
               TVexShareMode shareMode);
    int OpenHandle(const std::string& fileName, TVexAccessMode accessMode, TVexShareMode shareMode,
                   int* error);
    int TryRead(void* buffer, int32_t count, int64_t position);
    int TryWrite(const void* buffer, int32_t count, int64_t position);
    // TryRead, repeated once and then once more after a reopen, unless the file is too short.
    int ReadRepeating(void* buffer, int32_t count, int64_t position);
    int64_t SizeOrMinusOne() const;

    std::string FFileName;
    TVexAccessMode FAccessMode = amReadWrite;
    TVexShareMode FShareMode = smExclusive;
    int FHandle = -1;
    bool FIsOpened = false;
    bool FWasCriticalError = false;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    rtl::ByteLocks FLocks;
};

}  // namespace vex
