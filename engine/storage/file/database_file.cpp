// The database file over POSIX descriptors: share modes through byte_lock.h markers, full-count
// pread/pwrite, and one retry rule (RetryAfterReopen) for every operation that can fail.
#include "engine/storage/file/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/crash_point.h"
#include "engine/storage/file/database_file_format.h"
#include "platform/rtl/file.h"

namespace vex {

namespace {

// A refused lock reports no errno of its own; the retry rule needs a non-zero one.
int RefusalError(int error) {
    // Without this, a refusal with error 0 would look like success to RetryAfterReopen, and
    // LockByte would report a lock it does not hold.
    return error != 0 ? error : EAGAIN;
}

std::string ErrorText(int error) {
    // Zero stands for a short read here: the throwing ReadBuffer turns ENODATA into 0 before it
    // builds its message, so strerror is not asked to describe a non-error.
    if (error == 0) return "Unexpected end of file";
    return std::strerror(error);
}

rtl::ShareMode ToShareMode(TVexShareMode mode) {
    switch (mode) {
        case smExclusive:
            return rtl::ShareMode::Exclusive;
        case smShareDenyNone:
            return rtl::ShareMode::DenyNone;
        case smShareDenyWrite:
            return rtl::ShareMode::DenyWrite;
    }
    // Reached only when the value is none of the three modes above, for example an integer cast to
    // the enum.
    throw EVexException(err::UnknownShareMode, static_cast<int32_t>(mode));
}

}  // namespace

// Sorts errno values into lost connection or handle against everything else. The lock methods use
// it to set FWasCriticalError and to decide whether a lock is gone. RetryAfterReopen does not
// consult it, so reads and writes are retried on other errors too.
bool IsNetworkError(int error) {
    switch (error) {
        case EIO:
        case EBADF:
        case ESTALE:
        case ENOTCONN:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET:
        case ECONNRESET:
        case ECONNABORTED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENOLINK:
        case ECOMM:
        case EREMOTEIO:
            return true;
        default:
            return false;
    }
}

TVexDatabaseFile::~TVexDatabaseFile() {
    // The result of close is ignored because a destructor has no good way to report it; a caller
    // that needs to know must use CloseFile. The handle is -1 after CloseFile or a failed reopen,
    // so no descriptor is closed twice.
    if (FHandle >= 0) ::close(FHandle);
}

void TVexDatabaseFile::CheckOpened(const char* operation) const {
    if (!FIsOpened) throw EVexException(err::OperationOnClosedFile, operation);
}

void TVexDatabaseFile::CheckClosed(const char* operation) const {
    if (FIsOpened) throw EVexException(err::OperationOnOpenedFile, operation);
}

// Opens the file and takes its share mode as one step: the caller gets a descriptor that already
// holds the share mode, or -1 with the reason in error. Both OpenFile and ReopenDatabaseFile go
// through here, so a reopened file is held under the same modes as before.
int TVexDatabaseFile::OpenHandle(const std::string& fileName, TVexAccessMode accessMode,
                                 TVexShareMode shareMode, int* error) {
    // Both modes are checked before open, so the exceptions for unknown values cannot leak a
    // descriptor.
    if (accessMode != amReadOnly && accessMode != amReadWrite)
        throw EVexException(err::UnknownAccessMode, static_cast<int32_t>(accessMode));
    const rtl::ShareMode share = ToShareMode(shareMode);
    const int flags = (accessMode == amReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    const int fd = ::open(fileName.c_str(), flags);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // A read-only descriptor is announced as such, since the share mode depends on what the opener
    // itself may do as well as on what it lets others do.
    if (!rtl::AcquireShareMode(fd, accessMode == amReadWrite, share, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Replaces any file of that name with a new, empty one and leaves it open for reading and writing
// in exclusive mode. An existing file is first probed for other users, then unlinked, so the new
// file does not reuse the old one's inode.
void TVexDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
    CheckClosed("CreateFile");
    if (fileName.empty()) throw EVexException(err::CannotCreateFileWithBlankName);
    auto createError = [&fileName](int error) {
        return EVexException(err::CannotCreateFile, fileName, error, ErrorText(error));
    };
    int error = 0;
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        // Another user of the old file keeps it: refuse rather than pull it from under them.
        const int probe = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            const bool free =
                rtl::AcquireShareMode(probe, false, rtl::ShareMode::Exclusive, &error);
            ::close(probe);
            // The probe is closed before this test, so neither outcome leaves its descriptor open.
            if (!free) throw createError(error);
        }
        ::chmod(fileName.c_str(), (st.st_mode & 07777) | S_IWUSR);
        if (::unlink(fileName.c_str()) != 0) throw createError(errno);
    }
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw createError(errno);
    if (!rtl::AcquireShareMode(fd, true, rtl::ShareMode::Exclusive, &error)) {
        ::close(fd);
        // The error was stored by AcquireShareMode, so the close above cannot overwrite it as it
        // could errno.
        throw createError(error);
    }
    Adopt(fd, fileName, amReadWrite, smExclusive);
}

void TVexDatabaseFile::OpenFile(const std::string& fileName, TVexAccessMode accessMode,
                                TVexShareMode shareMode) {
    CheckClosed("OpenFile");
    int error = 0;
    const int fd = OpenHandle(fileName, accessMode, shareMode, &error);
    if (fd < 0) throw EVexException(err::CannotOpenFile, fileName, error, ErrorText(error));
    Adopt(fd, fileName, accessMode, shareMode);
}

// Takes the new descriptor as this object's open file; its identity serves later reopens.
void TVexDatabaseFile::Adopt(int fd, const std::string& fileName, TVexAccessMode accessMode,
                             TVexShareMode shareMode) {
    struct stat st {};
    ::fstat(fd, &st);
    // Counts up on open, close, reopen, resize and write, before the outcome of the last three is
    // known. A changed count therefore means the file may have changed, not that it did.
    ++FChangeCount;
    FFileName = fileName;
    FAccessMode = accessMode;
    FShareMode = shareMode;
    FHandle = fd;
    // Device and inode together identify the file itself rather than its name; ReopenDatabaseFile
    // compares both before it accepts a new descriptor.
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FIsOpened = true;
    FWasCriticalError = false;
    FLocks.Attach(fd);
}

void TVexDatabaseFile::CloseFile() {
    CheckOpened("CloseFile");
    ++FChangeCount;
    const int fd = FHandle;
    // The state is cleared before close is called, so even when close fails and this throws, the
    // object counts as closed and the destructor does not close the same descriptor number again.
    FHandle = -1;
    FIsOpened = false;
    FLocks.Detach();
    // A handle lost on a failed reopen is already gone.
    if (fd >= 0 && ::close(fd) != 0) {
        // errno is copied first because building the exception and its strings may change it.
        const int error = errno;
        throw EVexException(err::CannotCloseFile, FFileName, error, ErrorText(error));
    }
}

void TVexDatabaseFile::DeleteFile(const std::string& fileName) {
    CheckClosed("DeleteFile");
    if (::unlink(fileName.c_str()) != 0) {
        const int error = errno;
        throw EVexException(err::CannotDeleteFile, fileName, error, ErrorText(error));
    }
}

void TVexDatabaseFile::RenameFile(const std::string& oldFileName, const std::string& newFileName) {
    // On POSIX, rename replaces an existing file at the new name without asking.
    if (::rename(oldFileName.c_str(), newFileName.c_str()) != 0) {
        const int error = errno;
        throw EVexException(err::CannotRenameFile, oldFileName, newFileName, error,
                            ErrorText(error));
    }
}

// Returns true when the handle is usable, which does not always mean it was reopened: if fstat
// still works, the old descriptor and its locks are kept and FReopenCount stays as it is.
// Otherwise the old descriptor is dropped and the file is opened again by name.
bool TVexDatabaseFile::ReopenDatabaseFile() {
    if (!FIsOpened) return false;
    struct stat st {};
    if (FHandle >= 0 && ::fstat(FHandle, &st) == 0) return true;
    ++FChangeCount;
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    FLocks.Detach();
    // Three tries with a second's pause before the second and third, so a file that stays
    // unreachable holds the caller for about two seconds plus the time of the opens. On failure
    // FIsOpened stays true with FHandle at -1, and the next failing operation tries the reopen
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        int error = 0;
        const int fd = OpenHandle(FFileName, FAccessMode, FShareMode, &error);
        if (fd < 0) continue;
        // Another file under the same name is not ours to write to.
        if (::fstat(fd, &st) != 0 || st.st_dev != FDevice || st.st_ino != FInode) {
            ::close(fd);
            return false;
        }
        FHandle = fd;
        FLocks.Attach(fd);
        ++FReopenCount;
        return true;
    }
    return false;
}

// Does no reopen and throws nothing, so the failure paths can put the size in their messages
// without starting another retry.
int64_t TVexDatabaseFile::SizeOrMinusOne() const {
    struct stat st {};
    if (FHandle < 0 || ::fstat(FHandle, &st) != 0) return -1;
    return st.st_size;
}

template <class Op>
int TVexDatabaseFile::RetryAfterReopen(Op op) {
    int error = op();
    if (error != 0 && ReopenDatabaseFile()) error = op();
    return error;
}

int64_t TVexDatabaseFile::Size() {
    CheckOpened("GetSize");
    int64_t size = -1;
    const int error = RetryAfterReopen([&] {
        size = SizeOrMinusOne();
        return size < 0 ? errno : 0;
    });
    if (error != 0) throw EVexException(err::CannotGetFileSize, FFileName, error, ErrorText(error));
    return size;
}

void TVexDatabaseFile::SetSize(int64_t size) {
    CheckOpened("SetSize");
    ++FChangeCount;
    // Stands outside the retried step, so a resize that needs two attempts still counts as one.
    // WriteBuffer, WriteBuffers and FlushFileBuffers follow the same rule, which keeps the k-th
    // write the same from run to run.
    CrashPoint();
    const int error = RetryAfterReopen([&] { return ::ftruncate(FHandle, size) == 0 ? 0 : errno; });
    if (error != 0)
        throw EVexException(err::CannotTruncateFile, FFileName, size, error, ErrorText(error));
}

// 0 on success, else the errno value; ENODATA when the file ends before count bytes.
int TVexDatabaseFile::TryRead(void* buffer, int32_t count, int64_t position) {
    // A negative count would become a huge size_t in the cast below.
    if (count < 0) return EINVAL;
    size_t done = 0;
    const int error = rtl::PReadAll(FHandle, buffer, static_cast<size_t>(count), position, &done);
    // A real error wins over a short read. With count 100 and 60 bytes read, the result is ENODATA
    // if no error was reported.
    return error != 0 ? error : (done < static_cast<size_t>(count) ? ENODATA : 0);
}

int TVexDatabaseFile::TryWrite(const void* buffer, int32_t count, int64_t position) {
    if (count < 0) return EINVAL;
    return rtl::PWriteAll(FHandle, buffer, static_cast<size_t>(count), position);
}

int TVexDatabaseFile::ReadRepeating(void* buffer, int32_t count, int64_t position) {
    const int error = TryRead(buffer, count, position);
    if (error == 0 || error == ENODATA) return error;  // a shorter file: repeating will not help
    // The read above is outside the retry, so a lasting error other than ENODATA is tried up to
    // three times: once there, once here, and once more after the reopen check.
    return RetryAfterReopen([&] { return TryRead(buffer, count, position); });
}

// The quiet form: a closed file, bad arguments, a short file and a failed read all give false,
// with no reason. FindSignature relies on this to probe offsets without exceptions.
bool TVexDatabaseFile::ReadBuffer(void* buffer, int32_t count, int64_t position) {
    if (!FIsOpened || count < 0 || position < 0) return false;
    return ReadRepeating(buffer, count, position) == 0;
}

void TVexDatabaseFile::ReadBuffer(void* buffer, int32_t count, int64_t position,
                                  const TVexError& failure) {
    CheckOpened("ReadBuffer");
    // Bad arguments are reported as EINVAL through the caller's failure code and never reach the
    // file.
    int error = count >= 0 && position >= 0 ? ReadRepeating(buffer, count, position) : EINVAL;
    if (error == 0) return;
    if (error == ENODATA) error = 0;
    throw EVexException(failure, FFileName, position, count, position, SizeOrMinusOne(), error,
                        ErrorText(error));
}

void TVexDatabaseFile::WriteBuffer(const void* buffer, int32_t count, int64_t position,
                                   const TVexError& failure) {
    CheckOpened("WriteBuffer");
    ++FChangeCount;
    CrashPoint();
    // Stays EINVAL when the arguments are rejected, so nothing is written and the exception below
    // is thrown.
    int error = EINVAL;
    if (count >= 0 && position >= 0)
        error = RetryAfterReopen([&] { return TryWrite(buffer, count, position); });
    if (error == 0) return;
    throw EVexException(failure, FFileName, position, count, position, SizeOrMinusOne(), error,
                        ErrorText(error));
}

void TVexDatabaseFile::WriteBuffers(const struct iovec* buffers, int32_t bufferCount,
                                    int64_t position, const TVexError& failure) {
    CheckOpened("WriteBuffers");
    ++FChangeCount;
    // The whole group of buffers counts as one write, however many there are.
    CrashPoint();
    int64_t count = 0;
    for (int32_t i = 0; i < bufferCount; ++i) count += static_cast<int64_t>(buffers[i].iov_len);
    int error = EINVAL;
    // A negative bufferCount skips the summing loop and is refused here. The total is summed in 64
    // bits so that a sum above INT32_MAX is noticed instead of wrapping.
    if (bufferCount >= 0 && position >= 0 && count <= INT32_MAX)
        error = RetryAfterReopen(
            [&] { return rtl::PWriteVAll(FHandle, buffers, bufferCount, position); });
    if (error == 0) return;
    throw EVexException(failure, FFileName, position, static_cast<int32_t>(count), position,
                        SizeOrMinusOne(), error, ErrorText(error));
}

// A single attempt with no reopen and no exception. The result is that of preadv: it can be less
// than the buffers hold, so the caller must compare it with the size it asked for.
int64_t TVexDatabaseFile::TryReadBuffers(const struct iovec* buffers, int32_t bufferCount,
                                         int64_t position) {
    if (!FIsOpened || FHandle < 0 || bufferCount <= 0 || position < 0) return -1;
    return ::preadv(FHandle, buffers, bufferCount, position);
}

void TVexDatabaseFile::FlushFileBuffers() {
    CheckOpened("FlushFileBuffers");
    CrashPoint();
    // fdatasync writes out the data and the metadata needed to read it back, such as a new size,
    // but may leave out timestamps. FChangeCount is not raised, as a flush alters no content.
    const int error = RetryAfterReopen([&] { return ::fdatasync(FHandle) == 0 ? 0 : errno; });
    if (error != 0)
        throw EVexException(err::CannotFlushFileBuffers, FFileName, error, ErrorText(error));
}

// A lock refused because the connection went bad marks the file; a reopen clears the mark.
bool TVexDatabaseFile::LockByte(int64_t offset, int64_t count) {
    CheckOpened("LockByte");
    bool reopened = false;
    return RetryAfterReopen([&] {
               // exchange gives false on the first run and true on the second, and the second
               // happens only after ReopenDatabaseFile returned true. An ordinary conflict also
               // gets this second try, on the same descriptor.
               if (std::exchange(reopened, true)) FWasCriticalError = false;
               if (FLocks.Lock(offset, count)) return 0;
               if (IsNetworkError(FLocks.Error())) FWasCriticalError = true;
               return RefusalError(FLocks.Error());
           }) == 0;
}

// True also when the lock is gone with the connection.
bool TVexDatabaseFile::UnlockByte(int64_t offset, int64_t count) {
    CheckOpened("UnlockByte");
    bool reopened = false;
    // Taken before the retry, which may clear the mark. If the connection was already known to be
    // bad and both unlock attempts are refused, the result is still true.
    bool gone = FWasCriticalError;
    const int error = RetryAfterReopen([&] {
        if (std::exchange(reopened, true)) FWasCriticalError = false;
        if (FLocks.Unlock(offset, count)) return 0;
        gone = gone || IsNetworkError(FLocks.Error());
        return RefusalError(FLocks.Error());
    });
    return error == 0 || gone;
}

bool TVexDatabaseFile::IsByteLocked(int64_t offset) {
    CheckOpened("IsByteLocked");
    return IsRegionLocked(offset, 1);
}

// Answers what LockByte followed by UnlockByte would, without taking the lock: a refusal, a
// failure (after the reopen rule) and a range this handle holds all count as locked.
bool TVexDatabaseFile::IsRegionLocked(int64_t offset, int64_t count) {
    CheckOpened("IsRegionLocked");
    bool reopened = false;
    bool refused = false;
    RetryAfterReopen([&] {
        if (std::exchange(reopened, true)) FWasCriticalError = false;
        // The second run overwrites the first answer. If the reopen fails there is no second run,
        // and the first answer is returned.
        refused = FLocks.WouldRefuse(offset, count);
        const int error = FLocks.Error();
        if (IsNetworkError(error)) FWasCriticalError = true;
        // A conflict is an answer; only a failed test is worth the reopen.
        return error == EAGAIN || error == EDEADLK ? 0 : error;
    });
    return refused;
}

// Looks for a valid prefix, first at offset 0 and then through the whole file in overlapping
// windows. offset is changed only on success; false means either that nothing was found or that a
// window could not be read.
bool TVexDatabaseFile::FindSignature(int64_t& offset) {
    CheckOpened("ReadBuffer");
    const int64_t size = Size();
    std::vector<uint8_t> prefix(DBPrefixSize);
    auto validAt = [&](int64_t at) {
        // The size test comes first so that a candidate near the end of the file is dropped
        // without a read. A null result from DBPrefixFault means that it found no fault.
        return at + DBPrefixSize <= size && ReadBuffer(prefix.data(), DBPrefixSize, at) &&
               DBPrefixFault(prefix.data()) == nullptr;
    };
    if (validAt(0)) {
        offset = 0;
        return true;
    }
    constexpr int64_t Window = 10000;
    // The largest i a full window allows is 10002 - DBSignatureSize - 2, which equals Step. That
    // offset is tested again as i = 0 of the next window, so the windows leave no gap.
    constexpr int64_t Step = Window - DBSignatureSize;
    // The header size after a signature that ends at a window border lies past the window:
    // read it too, or no window sees that offset.
    constexpr int64_t ReadSize = Window + 2;
    std::vector<uint8_t> window(ReadSize);
    for (int64_t start = 0; start < size; start += Step) {
        // The last window is cut to what remains: a 6000-byte file is read as 6000 bytes, since
        // asking for the full 10002 would fail as a short read and end the search.
        const auto count = static_cast<int32_t>(std::min<int64_t>(ReadSize, size - start));
        if (!ReadBuffer(window.data(), count, start)) return false;
        // The bound keeps both the signature and the two bytes after it inside what was read, so
        // nothing left over from an earlier window is compared.
        for (int32_t i = 0; i + DBSignatureSize + 2 <= count; ++i) {
            if (window[static_cast<size_t>(i)] != 'V' ||
                std::memcmp(window.data() + i, DBSignature, DBSignatureSize) != 0 ||
                GetLE16(window.data() + i + DBSignatureSize) != DBHeaderSize)
                continue;
            // The tests above are only a cheap filter; validAt reads and checks the whole prefix.
            // Offset 0 is left out because it has already failed that check.
            if (start + i != 0 && validAt(start + i)) {
                offset = start + i;
                return true;
            }
        }
    }
    return false;
}

}  // namespace vex
