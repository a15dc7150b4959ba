// A file over a POSIX descriptor, and full-count positioned reads and writes. The file owns its
// descriptor and closes it once.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/rtl/exception.h"

namespace rtl {

// A failed file operation. ErrorCode is the errno value, 0 when the file was shorter than the
// read asked for.
class EFileError : public Exception {
  public:
    EFileError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// Positioned transfers that loop until all count bytes are moved. They give 0, or the errno
// value; *done (when given) receives the bytes moved. A read that meets the end of the file
// stops there and gives 0 with *done short; a write that makes no progress gives EIO.
int PReadAll(int handle, void* buffer, size_t count, int64_t position, size_t* done = nullptr);
int PWriteAll(int handle, const void* buffer, size_t count, int64_t position);
// PWriteAll of the buffers one after the other from position, in as few calls as the kernel
// takes (at most IOV_MAX buffers, a total inside ssize_t).
int PWriteVAll(int handle, const struct iovec* buffers, int count, int64_t position);

// An open file descriptor with positioned, full-count I/O. Owns the descriptor; moves, never
// copies. Every descriptor is opened close-on-exec.
class File {
  public:
    File() = default;
    // Adopts an open descriptor; with deleteOnClose the name is unlinked when the file is closed.
    File(int handle, std::string name, bool deleteOnClose = false);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // open(2) with O_CLOEXEC added.
    static File Open(const std::string& name, int flags, mode_t mode = 0644);
    // Creates or truncates the file for reading and writing.
    static File Create(const std::string& name, mode_t mode = 0644);

    // Exactly count bytes at position; an end of file before that is an error.
    void ReadAt(void* buffer, size_t count, int64_t position) const;
    // Up to count bytes at position, fewer only at the end of the file.
    size_t ReadUpTo(void* buffer, size_t count, int64_t position) const;
    // Exactly count bytes at position.
    void WriteAt(const void* buffer, size_t count, int64_t position) const;

    int64_t Size() const;
    void Truncate(int64_t size) const;
    void DataSync() const;
    // Closes (and unlinks a delete-on-close file); a failing close(2) is reported.
    void Close();

    bool IsOpen() const { return FHandle >= 0; }
    int Handle() const { return FHandle; }
    const std::string& Name() const { return FName; }
    bool DeleteOnClose() const { return FDeleteOnClose; }
    void SetDeleteOnClose(bool value) { FDeleteOnClose = value; }

    static void Unlink(const std::string& name);
    static void Rename(const std::string& oldName, const std::string& newName);

  private:
    [[noreturn]] void Fail(std::string_view action, int64_t position, size_t count,
                           int errorCode) const;
    void CloseQuietly() noexcept;

    int FHandle = -1;
    std::string FName;
    bool FDeleteOnClose = false;
};

}  // namespace rtl
