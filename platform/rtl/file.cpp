// Files over POSIX descriptors and the full-count pread/pwrite loops.
#include "platform/rtl/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/rtl/format.h"

namespace rtl {

namespace {

// Single transfers stay below the kernel's per-call limit and inside ssize_t.
constexpr size_t MaxChunk = size_t{1} << 30;

// Code 0 means that no system call failed but the data ran out; ReadAt passes it for a short read.
std::string ErrorText(int errorCode) {
    return errorCode == 0 ? std::string("unexpected end of file") : std::strerror(errorCode);
}

// The error code arrives by value, so errno is captured before the message is built, which could
// change it.
[[noreturn]] void Raise(const char* action, const std::string& name, int errorCode) {
    throw EFileError(Format("Cannot %s file \"%s\": %s", action, name, ErrorText(errorCode)),
                     errorCode);
}

}  // namespace

// Takes ownership of the descriptor. The name is kept for error messages and for the unlink on
// close.
File::File(int handle, std::string name, bool deleteOnClose)
    : FHandle(handle), FName(std::move(name)), FDeleteOnClose(deleteOnClose) {}

// The source is left with handle -1 and no delete flag, so its destructor neither closes the
// descriptor nor removes the file.
File::File(File&& other) noexcept
    : FHandle(std::exchange(other.FHandle, -1)),
      FName(std::move(other.FName)),
      FDeleteOnClose(std::exchange(other.FDeleteOnClose, false)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test, assigning a file to itself would close its own descriptor. The file held
    // before is closed with its errors dropped; call Close() first where they matter.
    if (this != &other) {
        CloseQuietly();
        FHandle = std::exchange(other.FHandle, -1);
        FName = std::move(other.FName);
        FDeleteOnClose = std::exchange(other.FDeleteOnClose, false);
    }
    return *this;
}

File::~File() {
    CloseQuietly();
}

File File::Open(const std::string& name, int flags, mode_t mode) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from passing to programs started by exec. An open
        // interrupted by a signal is repeated.
        fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Raise("open", name, errno);
    return File(fd, name);
}

// An existing file of this name loses its content.
File File::Create(const std::string& name, mode_t mode) {
    return Open(name, O_RDWR | O_CREAT | O_TRUNC, mode);
}

void File::Fail(std::string_view action, int64_t position, size_t count, int errorCode) const {
    struct stat st {};
    // The size only helps the message and is -1 when it cannot be read. A failing fstat may
    // overwrite errno, but the original error is already in errorCode.
    int64_t size = FHandle >= 0 && ::fstat(FHandle, &st) == 0 ? int64_t{st.st_size} : -1;
    throw EFileError(Format("Cannot %s file \"%s\": position %d, count %d, file size %d: %s",
                            action, FName, position, count, size, ErrorText(errorCode)),
                     errorCode);
}

// Reaching the end of the file is not an error: for 100 bytes at position 50 of a 120-byte file it
// returns 0 with *done = 70. A caller passing no done pointer cannot tell a short read from a full
// one.
int PReadAll(int handle, void* buffer, size_t count, int64_t position, size_t* done) {
    auto* p = static_cast<unsigned char*>(buffer);
    size_t moved = 0;
    int error = position < 0 ? EINVAL : 0;
    while (error == 0 && moved < count) {
        // Each round continues behind the bytes already moved, so a request of 3 GiB takes at
        // least three calls. pread leaves the descriptor's own file offset alone.
        const ssize_t n = ::pread(handle, p + moved, std::min(count - moved, MaxChunk),
                                  static_cast<off_t>(position + static_cast<int64_t>(moved)));
        if (n < 0) {
            if (errno != EINTR) error = errno;
        } else if (n == 0) {
            break;
        } else {
            moved += static_cast<size_t>(n);
        }
    }
    if (done != nullptr) *done = moved;
    return error;
}

// On an error, the parts already written stay in the file, and the caller does not learn how many
// bytes that was.
int PWriteAll(int handle, const void* buffer, size_t count, int64_t position) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t moved = 0;
    if (position < 0) return EINVAL;
    while (moved < count) {
        const ssize_t n = ::pwrite(handle, p + moved, std::min(count - moved, MaxChunk),
                                   static_cast<off_t>(position + static_cast<int64_t>(moved)));
        if (n < 0) {
            if (errno != EINTR) return errno;
        } else if (n == 0) {
            // No progress on a non-empty request is reported as an error; otherwise the loop could
            // repeat forever.
            return EIO;
        } else {
            moved += static_cast<size_t>(n);
        }
    }
    return 0;
}

int PWriteVAll(int handle, const struct iovec* buffers, int count, int64_t position) {
    if (position < 0 || count < 0) return EINVAL;
    // A short write leaves the rest to send: the list is copied so its head can be moved on.
    std::vector<struct iovec> rest(buffers, buffers + count);
    size_t first = 0;
    while (first < rest.size()) {
        // Empty entries are passed over first. If only empty ones were left, pwritev would return
        // 0 and be mistaken for a failed write.
        if (rest[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t n =
            ::pwritev(handle, rest.data() + first, static_cast<int>(rest.size() - first),
                      static_cast<off_t>(position));
        if (n < 0) {
            if (errno != EINTR) return errno;
            continue;
        }
        if (n == 0) return EIO;
        position += n;
        // Moves the list past the n bytes written. With buffers of 100 and 200 bytes and n = 150,
        // the first is used up and the second starts 50 bytes further on with 150 left. n never
        // exceeds the total, so first stays within the list while bytes remain.
        for (auto left = static_cast<size_t>(n); left > 0;) {
            const size_t step = std::min(left, rest[first].iov_len);
            rest[first].iov_base = static_cast<unsigned char*>(rest[first].iov_base) + step;
            rest[first].iov_len -= step;
            left -= step;
            if (rest[first].iov_len == 0) ++first;
        }
    }
    return 0;
}

// Returns fewer bytes than asked only at the end of the file; a read error raises.
size_t File::ReadUpTo(void* buffer, size_t count, int64_t position) const {
    size_t done = 0;
    if (const int error = PReadAll(FHandle, buffer, count, position, &done))
        Fail("read", position, count, error);
    return done;
}

void File::ReadAt(void* buffer, size_t count, int64_t position) const {
    // For callers that need the full count: a short read raises with code 0, "unexpected end of
    // file".
    if (ReadUpTo(buffer, count, position) != count) Fail("read", position, count, 0);
}

void File::WriteAt(const void* buffer, size_t count, int64_t position) const {
    if (const int error = PWriteAll(FHandle, buffer, count, position))
        Fail("write", position, count, error);
}

int64_t File::Size() const {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) Fail("get the size of", 0, 0, errno);
    return st.st_size;
}

// Growing the file fills the new part with zeros. On failure the requested size appears as the
// position in the message.
void File::Truncate(int64_t size) const {
    int r;
    do {
        r = ::ftruncate(FHandle, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r != 0) Fail("set the size of", size, 0, errno);
}

// fdatasync writes the data and the metadata needed to read it back, such as a changed size, but
// may leave out timestamps.
void File::DataSync() const {
    if (::fdatasync(FHandle) != 0) Fail("flush", 0, 0, errno);
}

void File::Close() {
    if (FHandle < 0) return;
    // The handle is given up before anything can throw, so after an error the destructor has
    // nothing left to do and a second Close() returns at once.
    int fd = std::exchange(FHandle, -1);
    int unlinkError = 0;
    // A file that is already gone counts as deleted. Another unlink error is only remembered, so
    // that the descriptor is still closed; if the close fails as well, that error is the one
    // raised.
    if (FDeleteOnClose && ::unlink(FName.c_str()) != 0 && errno != ENOENT) unlinkError = errno;
    FDeleteOnClose = false;
    // The descriptor is gone even when close(2) fails, so it is never closed twice.
    if (::close(fd) != 0 && errno != EINTR) Raise("close", FName, errno);
    if (unlinkError != 0) Raise("delete", FName, unlinkError);
}

// Used by the destructor and move assignment, which must not throw, so failures of unlink and
// close are ignored.
void File::CloseQuietly() noexcept {
    if (FHandle < 0) return;
    if (FDeleteOnClose) ::unlink(FName.c_str());
    ::close(FHandle);
    FHandle = -1;
    FDeleteOnClose = false;
}

// Unlike the deletion in Close(), a missing file raises here.
void File::Unlink(const std::string& name) {
    if (::unlink(name.c_str()) != 0) Raise("delete", name, errno);
}

void File::Rename(const std::string& oldName, const std::string& newName) {
    if (::rename(oldName.c_str(), newName.c_str()) != 0) {
        // Saved first because building the message may change errno, and the code is needed twice:
        // in the text and in the exception.
        int e = errno;
        throw EFileError(
            Format("Cannot rename file \"%s\" to \"%s\": %s", oldName, newName, ErrorText(e)), e);
    }
}

}  // namespace rtl
