// The active-sessions file: one byte per possible connection in a direct-access internal file.
// A connected session holds a byte lock on its slot, and the slot's number is its session id;
// a process that ends loses its locks with its descriptor, which frees its slots. Every
// operation runs under the file's own lock (the first byte of its first page).
//
// Read-only openers can only take shared byte locks: they keep every writer out of the slots and
// the file lock they hold, but do not see one another. Two read-only processes may so get the
// same session id or both hold the single-user connection; neither can change the file, and a
// writer sees both, so nothing a lock protects is reached by a writer.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/space/internal_file.h"

namespace vex {

class TVexActiveSessionsFile {
  public:
    explicit TVexActiveSessionsFile(TVexDiskPageManager& pageManager);
    ~TVexActiveSessionsFile();

    // Creates the file of aMaxSessionCount slots in the system session; returns its first page.
    int32_t CreateFile(int32_t aMaxSessionCount);
    void OpenFile(int32_t startPageNo);
    void CloseFile();

    // The first free slot, held until MultiUserDisconnect; 0 without touching the file when the
    // database is not multi-user. 20094 when every slot is taken.
    int32_t MultiUserConnect();
    void MultiUserDisconnect(int32_t sessionID);
    // Takes every slot when none is taken by anyone; False when some is.
    bool SingleUserConnect();
    void SingleUserDisconnect();
    // Slots held by anyone, this process included (a read-only opener sees only writers and
    // itself).
    int32_t GetDBFileConnectionsCount();

    int32_t StartPageNo() const;
    int32_t MaxSessionCount() const { return FMaxSessionCount; }

    // The wait for the file's lock: 4500 attempts 20 ms apart. When it runs out the operation
    // raises 20207 and changes nothing.
    void SetLockWait(int32_t tryCount, int32_t delayMS) {
        FLockTryCount = tryCount;
        FLockDelayMS = delayMS;
    }

  private:
    class TFileLock;
    TVexInternalDBDirectAccessFile& Handle();

    TVexDiskPageManager& LPageManager;
    std::unique_ptr<TVexInternalDBDirectAccessFile> FHandle;
    int32_t FMaxSessionCount = 0;
    int32_t FLockTryCount = LockTryCount;
    int32_t FLockDelayMS = LockDelayMS;
};

}  // namespace vex
