// Byte-range locks and share modes of one open file. Never a blocking wait: callers retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtl {

// Byte-range locks of one open file description (fcntl F_OFD_SETLK, never the waiting form).
// OFD locks conflict between processes and between two descriptions of one file in a process,
// but one description's own ranges merge silently. The engine relies on the stricter rule of
// exclusive range locks: a handle may not lock a range that overlaps one it already holds, and
// only an exact held range can be unlocked. The table of held ranges enforces that, so probing
// another session's byte through the shared handle can never release that session's lock.
class ByteLocks {
  public:
    ByteLocks() = default;
    ByteLocks(const ByteLocks&) = delete;
    ByteLocks& operator=(const ByteLocks&) = delete;

    // Binds to a descriptor and forgets all held ranges (the kernel dropped them with the old
    // description, or there were none). The descriptor's access mode is read here once: it
    // decides the type of every lock this handle takes.
    void Attach(int fd);
    void Detach() { Attach(-1); }

    // One attempt. False when refused or failed; Error() then holds the errno value
    // (EAGAIN for a conflict, EDEADLK for an overlap with a range this handle holds).
    bool Lock(int64_t offset, int64_t count);
    // False (ENOLCK) unless exactly this range is held.
    bool Unlock(int64_t offset, int64_t count);
    // True when this handle holds a range overlapping [offset, offset + count).
    bool HoldsOverlap(int64_t offset, int64_t count) const;
    // Whether Lock(offset, count) would be refused now, found without taking anything: a range
    // this handle holds, or another description's conflicting lock. False when it would be
    // granted; on failure True, with Error() set as by Lock.
    bool WouldRefuse(int64_t offset, int64_t count);
    size_t HeldCount() const { return FHeld.size(); }
    int Error() const { return FError; }

  private:
    bool CanAsk(int64_t offset, int64_t count);

    struct Range {
        int64_t Offset;
        int64_t Count;
    };
    int FFd = -1;
    int FError = 0;
    short FLockType = 0;  // F_WRLCK, or F_RDLCK for a read-only descriptor
    std::vector<Range> FHeld;
};

// Windows-style share modes on top of OFD locks on bytes far past any data. Each open handle
// announces its access and what it denies by holding shared locks on marker bytes; an opener
// checks the markers of the other handles (F_OFD_GETLK ignores its own description).
enum class ShareMode : uint8_t { Exclusive, DenyNone, DenyWrite };

// Takes the markers for fd and checks the other handles of the file. False (errno-style code
// EBUSY in *error) when the open must be refused; the caller closes fd then.
bool AcquireShareMode(int fd, bool writeAccess, ShareMode mode, int* error);

// First byte of the marker area; file data never reaches it.
inline constexpr int64_t ShareMarkerBase = int64_t{1} << 62;

}  // namespace rtl
