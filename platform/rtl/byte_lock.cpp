// Byte-range locks and share modes over open-file-description locks.
#include "platform/rtl/byte_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace rtl {

namespace {

bool Overlaps(int64_t aOffset, int64_t aCount, int64_t bOffset, int64_t bCount) {
    // Computed in unsigned so that ranges near the top of the offset space cannot overflow.
    const auto aEnd = static_cast<uint64_t>(aOffset) + static_cast<uint64_t>(aCount);
    const auto bEnd = static_cast<uint64_t>(bOffset) + static_cast<uint64_t>(bCount);
    return static_cast<uint64_t>(aOffset) < bEnd && static_cast<uint64_t>(bOffset) < aEnd;
}

struct flock RangeLock(short type, int64_t offset, int64_t count) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(count);
    fl.l_pid = 0;  // required by OFD locks
    return fl;
}

int SetLock(int fd, short type, int64_t offset, int64_t count) {
    struct flock fl = RangeLock(type, offset, count);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

// Write locks need a writable description; a read-only one takes shared locks, which still
// exclude every writer.
short LockTypeFor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) ? F_WRLCK : F_RDLCK;
}

// True when another description holds a lock on the byte that conflicts with a write lock.
bool OthersHold(int fd, int64_t offset, int* error) {
    struct flock fl = RangeLock(F_WRLCK, offset, 1);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        *error = errno;
        return true;
    }
    return fl.l_type != F_UNLCK;
}

// Marker bytes, each held shared by every handle to which it applies.
constexpr int64_t MarkerAnyHandle = ShareMarkerBase + 0;
constexpr int64_t MarkerWriter = ShareMarkerBase + 1;
constexpr int64_t MarkerDenyWrite = ShareMarkerBase + 2;
constexpr int64_t MarkerExclusive = ShareMarkerBase + 3;

}  // namespace

void ByteLocks::Attach(int fd) {
    FFd = fd;
    FError = 0;
    FLockType = fd >= 0 ? LockTypeFor(fd) : F_RDLCK;
    FHeld.clear();
}

bool ByteLocks::HoldsOverlap(int64_t offset, int64_t count) const {
    return std::any_of(FHeld.begin(), FHeld.end(),
                       [&](const Range& r) { return Overlaps(r.Offset, r.Count, offset, count); });
}

// The refusals Lock and WouldRefuse share before asking the kernel; sets FError.
bool ByteLocks::CanAsk(int64_t offset, int64_t count) {
    // A length of 0 would mean "to the end of the file and beyond". The kernel's test ignores
    // this description's own locks; the table of held ranges has them.
    FError = FFd < 0                                                  ? EBADF
             : offset < 0 || count <= 0 || offset > INT64_MAX - count ? EINVAL
             : HoldsOverlap(offset, count)                            ? EDEADLK
                                                                      : 0;
    return FError == 0;
}

bool ByteLocks::Lock(int64_t offset, int64_t count) {
    if (!CanAsk(offset, count)) return false;
    FError = SetLock(FFd, FLockType, offset, count);
    if (FError != 0) return false;
    FHeld.push_back({offset, count});
    return true;
}

bool ByteLocks::WouldRefuse(int64_t offset, int64_t count) {
    if (!CanAsk(offset, count)) return true;
    struct flock fl = RangeLock(FLockType, offset, count);
    if (fcntl(FFd, F_OFD_GETLK, &fl) != 0) {
        FError = errno;
        return true;
    }
    FError = fl.l_type == F_UNLCK ? 0 : EAGAIN;
    return FError != 0;
}

bool ByteLocks::Unlock(int64_t offset, int64_t count) {
    if (FFd < 0) {
        FError = EBADF;
        return false;
    }
    auto it = std::find_if(FHeld.begin(), FHeld.end(),
                           [&](const Range& r) { return r.Offset == offset && r.Count == count; });
    if (it == FHeld.end()) {
        FError = ENOLCK;
        return false;
    }
    FError = SetLock(FFd, F_UNLCK, offset, count);
    if (FError != 0) return false;
    FHeld.erase(it);
    return true;
}

bool AcquireShareMode(int fd, bool writeAccess, ShareMode mode, int* error) {
    *error = 0;
    // Announce first, then look: two openers racing may then both be refused, never both let in.
    auto take = [&](int64_t marker) {
        const int rc = SetLock(fd, F_RDLCK, marker, 1);
        if (rc != 0 && *error == 0) *error = rc;
    };
    take(MarkerAnyHandle);
    if (writeAccess) take(MarkerWriter);
    if (mode == ShareMode::DenyWrite) take(MarkerDenyWrite);
    if (mode == ShareMode::Exclusive) take(MarkerExclusive);
    if (*error != 0) return false;

    bool refused = OthersHold(fd, MarkerExclusive, error);
    if (!refused && writeAccess) refused = OthersHold(fd, MarkerDenyWrite, error);
    if (!refused && mode == ShareMode::DenyWrite) refused = OthersHold(fd, MarkerWriter, error);
    if (!refused && mode == ShareMode::Exclusive) refused = OthersHold(fd, MarkerAnyHandle, error);
    if (refused && *error == 0) *error = EBUSY;
    return !refused;
}

}  // namespace rtl
