// The database file on disk: open, create, read, write, size and byte locks, each failure retried
// once after checking (and if need be reopening) the handle. Not thread-safe: the owner (the disk
// page manager) is used under its database's lock.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "engine/foundation/core/exception.h"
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

    // Exactly count bytes; a short read is a failure. The raising forms raise `failure` (the
    // caller's number with the read or write text of errors.h); the other returns False.
    void ReadBuffer(void* buffer, int32_t count, int64_t position, const TVexError& failure);
    bool ReadBuffer(void* buffer, int32_t count, int64_t position);
    void WriteBuffer(const void* buffer, int32_t count, int64_t position, const TVexError& failure);
    // The buffers stored one after the other from position: one write call, one crash point.
    void WriteBuffers(const struct iovec* buffers, int32_t bufferCount, int64_t position,
                      const TVexError& failure);
    void FlushFileBuffers();
    // One read call into the buffers one after the other, never repeated: the bytes read (short
    // at the end of the file) or -1. For reads that fall back to ReadBuffer when it falls short.
    int64_t TryReadBuffers(const struct iovec* buffers, int32_t bufferCount, int64_t position);
    // Moves on at every write, size change, open, close and reopen through this object: bytes
    // read under one count are what the file holds as long as no other process writes it.
    uint64_t ChangeCount() const { return FChangeCount; }

    // One attempt each, never a wait. UnlockByte is True also when the lock went with a lost
    // connection; WasCriticalError tells that the last lock failed for such a loss.
    bool LockByte(int64_t offset, int64_t count);
    bool UnlockByte(int64_t offset, int64_t count);
    bool IsByteLocked(int64_t offset);
    bool IsRegionLocked(int64_t offset, int64_t count);

    // True when the handle is sound or the same file (device and inode) could be reopened by
    // name; three tries a second apart. Byte locks do not survive a reopen.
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
    // How often the file was opened anew by ReopenDatabaseFile (its byte locks lost each time).
    int64_t ReopenCount() const { return FReopenCount; }

  private:
    void CheckOpened(const char* operation) const;
    void CheckClosed(const char* operation) const;
    void Adopt(int fd, const std::string& fileName, TVexAccessMode accessMode,
               TVexShareMode shareMode);
    int OpenHandle(const std::string& fileName, TVexAccessMode accessMode, TVexShareMode shareMode,
                   int* error);
    // The retry rule of every operation: op returns 0 or an errno value; a failure is repeated
    // once when ReopenDatabaseFile succeeds.
    template <class Op>
    int RetryAfterReopen(Op op);
    int TryRead(void* buffer, int32_t count, int64_t position);
    int TryWrite(const void* buffer, int32_t count, int64_t position);
    // TryRead, repeated once, then through RetryAfterReopen, unless the file is too short.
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
    int64_t FReopenCount = 0;
    uint64_t FChangeCount = 0;
    rtl::ByteLocks FLocks;
};

}  // namespace vex
