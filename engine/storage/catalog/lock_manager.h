// The lock manager of one open database in one process: a lock list per session that counts
// repeated requests and remembers which locks a file byte backs, over the tables' locks files.
// Every operation runs under the database's mutex, which also guards the file's byte locks that
// the locks files are made of; a wait leaves that mutex entirely and ends as soon as another
// session of the process releases a lock. Then a locks file's own lock, which is released on
// every path unless an ltX keeps it.
//
// A read-only opener takes shared byte locks, which stop every writer but not another reader; it
// is granted only the reading types (ltIS, ltS, ltSIRW): ltXIRW, ltRW, ltU, ltX and record locks
// are refused, so no two readers can both believe they hold an exclusive lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/file/database_mutex.h"

namespace vex {

// One lock of one session on one table (the table is the first page of its locks file).
struct TVexTableLockItem {
    TVexLockType LockType = ltIS;
    int32_t LocksFilePageNo = -1;
    int32_t Count = 0;
    bool HasPhysicalLock = false;
    bool IsXIRWAfterSIRWAllowed = false;
};

// The locks of one session, in order of creation.
class TVexTableLockList {
  public:
    // 20201 when locks are left; owners call it before dropping the list.
    void CheckEmpty() const;
    // Counts a repeated request (flags unchanged) or appends a new entry.
    void AddLock(TVexLockType lockType, int32_t locksFilePageNo, bool hasPhysicalLock,
                 bool isXIRWAfterSIRWAllowed);
    // 20202 when missing. hasPhysicalLock tells whether the entry went and a file byte backed it.
    void RemoveLock(TVexLockType lockType, int32_t locksFilePageNo, bool& hasPhysicalLock,
                    bool ignoreCount);
    bool LockExists(TVexLockType lockType, int32_t locksFilePageNo) const;
    bool LockExists(TVexLockType lockType, int32_t locksFilePageNo,
                    bool isXIRWAfterSIRWAllowed) const;
    // A lock of another type on the table that covers lockType.
    bool StrongerLockExists(TVexLockType lockType, int32_t locksFilePageNo) const;
    void SetPhysicalLock(size_t itemNo) { FLockList[itemNo].HasPhysicalLock = true; }
    bool IsWeakerNonPhysicalLock(size_t itemNo, TVexLockType lockType) const;

    const std::vector<TVexTableLockItem>& Items() const { return FLockList; }
    bool Empty() const { return FLockList.empty(); }
    // A lock on the table (with a byte of its own or covered) under which no other session can
    // write it: ltXIRW, ltRW or ltX.
    bool HoldsWriteLock(int32_t locksFilePageNo) const;
    // Moves on every time such a lock is counted down or let go, on any table.
    uint64_t WriteLockReleases() const { return FWriteLockReleases; }

  private:
    int32_t Find(TVexLockType lockType, int32_t locksFilePageNo) const;

    std::vector<TVexTableLockItem> FLockList;
    uint64_t FWriteLockReleases = 0;
};

class TVexDatabaseTableLockManager {
  public:
    // databaseMutex: the lock of the database the manager belongs to; without one the manager
    // has a lock of its own (a manager used on its own).
    TVexDatabaseTableLockManager(int32_t maxSessionCount, TVexDiskPageManager& pageManager,
                                 TVexDatabaseMutex* databaseMutex = nullptr);
    ~TVexDatabaseTableLockManager();

    // 20201 when a session still holds locks; the owner calls it before destroying the manager.
    void CheckAllReleased();

    // Refusals are results (False). noThreadLock is kept for the callers' sake: the mutex is
    // recursive, and a wait leaves it whoever took it.
    bool LockTable(int32_t sessionID, TVexLockType lockType, TVexTableLocksFile& tableLocksFile,
                   int32_t aTryCount, int32_t aDelayMS, bool noThreadLock = false,
                   bool allowXIRWAfterSIRW = false);
    bool UnlockTable(int32_t sessionID, TVexLockType lockType, TVexTableLocksFile& tableLocksFile,
                     bool ignoreIfNoLock = false, bool ignoreCount = false);
    // One record lock per session and table.
    bool LockRecord(int32_t sessionID, TVexTableLocksFile& tableLocksFile,
                    const TVexPageItemID& recordID, int32_t aTryCount, int32_t aDelayMS);
    bool UnlockRecord(int32_t sessionID, TVexTableLocksFile& tableLocksFile,
                      const TVexPageItemID& recordID);
    bool IsRecordLocked(int32_t sessionID, TVexTableLocksFile& tableLocksFile,
                        const TVexPageItemID& recordID);
    // Before a transaction's changes are written: an ltRW for every table held ltXIRW.
    bool AddRWLocksBeforeCommit(int32_t sessionID);
    // When a transaction ends: ltSIRW for each record-locked table, its ltXIRW and ltRW released.
    bool ClearTransactionLocks(int32_t sessionID);

    // 20200 for a session id outside 0 … MaxSessionCount − 1.
    TVexTableLockList& SessionLocks(int32_t sessionID);
    int32_t MaxSessionCount() const { return FMaxSessionCount; }

    // The wait for a table lock taken at a transaction's end: 900 attempts 100 ms apart.
    void SetTransactionLockWait(int32_t tryCount, int32_t delayMS) {
        FTransactionTryCount = tryCount;
        FTransactionDelayMS = delayMS;
    }

    // The waits for a locks file's lock while releasing: 4500 attempts 20 ms apart.
    static constexpr int32_t ReleaseTryCount = 4500;
    static constexpr int32_t ReleaseDelayMS = 20;

  private:
    bool ReadOnlyOpener() const;

    std::vector<std::unique_ptr<TVexTableLockList>> FSessionLockList;
    int32_t FMaxSessionCount;
    std::unique_ptr<TVexDatabaseMutex> FOwnMutex;
    TVexDatabaseMutex& FCSect;
    TVexDiskPageManager& LPageManager;
    int32_t FTransactionTryCount = 900;
    int32_t FTransactionDelayMS = 100;
};

}  // namespace vex
