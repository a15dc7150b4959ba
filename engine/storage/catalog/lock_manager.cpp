// Table and record locks of all sessions of one process on one database. A locks file's own lock
// is held through TFileLock, so a raise between taking and releasing it never leaves it behind.
#include "engine/storage/catalog/lock_manager.h"

#include <random>

#include "engine/storage/errors.h"

namespace vex {

namespace {

// Grants and releases table and record locks on two levels: a list per session that counts what it
// holds, and bytes in each table's locks file that other sessions and processes can see. A request
// is answered from the list when the session already holds the same or a stronger lock, and goes
// to the file otherwise. Releasing runs the other way and gives covered entries their own bytes
// before the covering lock goes. FCSect guards the lists and must allow re-entry, since the commit
// methods call LockTable and UnlockTable while holding it.
bool IsWritingLock(TVexLockType lockType) {
    return lockType == ltXIRW || lockType == ltRW || lockType == ltU || lockType == ltX;
}

// Refuses every other session's ltXIRW and ltRW, the locks all writes of a table take.
bool KeepsWritersOut(TVexLockType lockType) {
    return lockType == ltXIRW || lockType == ltRW || lockType == ltX;
}

int32_t RandomBelow(int32_t n) {
    // Also guards the distribution below, whose upper bound n - 1 must not be less than 0.
    if (n <= 0) return 0;
    // One generator per thread, so drawing a number needs no lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, n - 1)(gen);
}

// The locks file's own lock for a scope; Keep() leaves it held (an ltX granted).
class TFileLock {
  public:
    explicit TFileLock(TVexTableLocksFile& file) : FFile(file) {}
    ~TFileLock() { Release(); }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Try() {
        // A lock already held counts as success without a second LockFile call, so retries can
        // call this freely.
        if (!FHeld) FHeld = FFile.LockFile();
        return FHeld;
    }
    // Clears only the flag: the file stays locked after the guard is gone, and UnlockTable for ltX
    // has to unlock it later.
    void Keep() { FHeld = false; }
    void Release() {
        if (FHeld) FFile.UnlockFile();
        FHeld = false;
    }

  private:
    TVexTableLocksFile& FFile;
    bool FHeld = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVexTableLockList

void TVexTableLockList::CheckEmpty() const {
    if (!FLockList.empty()) throw EVexException(err::TableLocksStillExist);
}

// Type and page together identify an entry, and AddLock looks here before it appends, so the list
// has at most one entry per pair. Gives -1 when there is none.
int32_t TVexTableLockList::Find(TVexLockType lockType, int32_t locksFilePageNo) const {
    for (size_t i = 0; i < FLockList.size(); ++i)
        if (FLockList[i].LockType == lockType && FLockList[i].LocksFilePageNo == locksFilePageNo)
            return static_cast<int32_t>(i);
    return -1;
}

void TVexTableLockList::AddLock(TVexLockType lockType, int32_t locksFilePageNo,
                                bool hasPhysicalLock, bool isXIRWAfterSIRWAllowed) {
    const int32_t i = Find(lockType, locksFilePageNo);
    if (i >= 0) {
        // The existing entry keeps its own byte mark and flag and the ones passed in are ignored,
        // so a repeated lock cannot make the list forget a byte.
        ++FLockList[static_cast<size_t>(i)].Count;
        return;
    }
    FLockList.push_back({lockType, locksFilePageNo, 1, hasPhysicalLock, isXIRWAfterSIRWAllowed});
}

// Sets hasPhysicalLock to true only when the entry is gone and had a byte, which tells the caller
// that the file has work to do. An entry locked twice has Count 2: the first call leaves 1 and
// reports false, the second erases it and reports the stored mark.
void TVexTableLockList::RemoveLock(TVexLockType lockType, int32_t locksFilePageNo,
                                   bool& hasPhysicalLock, bool ignoreCount) {
    const int32_t i = Find(lockType, locksFilePageNo);
    if (i < 0) throw EVexException(err::TableLockNotFound);
    auto& item = FLockList[static_cast<size_t>(i)];
    // Counted on each removal, even when the entry stays because its Count has not reached 0.
    if (KeepsWritersOut(lockType)) ++FWriteLockReleases;
    hasPhysicalLock = false;
    // ignoreCount drops the entry at once, however many times it was locked.
    if (--item.Count > 0 && !ignoreCount) return;
    hasPhysicalLock = item.HasPhysicalLock;
    FLockList.erase(FLockList.begin() + i);
}

bool TVexTableLockList::LockExists(TVexLockType lockType, int32_t locksFilePageNo) const {
    return Find(lockType, locksFilePageNo) >= 0;
}

bool TVexTableLockList::LockExists(TVexLockType lockType, int32_t locksFilePageNo,
                                   bool isXIRWAfterSIRWAllowed) const {
    const int32_t i = Find(lockType, locksFilePageNo);
    return i >= 0 &&
           FLockList[static_cast<size_t>(i)].IsXIRWAfterSIRWAllowed == isXIRWAfterSIRWAllowed;
}

bool TVexTableLockList::HoldsWriteLock(int32_t locksFilePageNo) const {
    for (const auto& item : FLockList)
        if (item.LocksFilePageNo == locksFilePageNo && KeepsWritersOut(item.LockType)) return true;
    return false;
}

bool TVexTableLockList::StrongerLockExists(TVexLockType lockType, int32_t locksFilePageNo) const {
    // An entry of the same type is passed over here; callers ask LockExists about that one.
    for (const auto& item : FLockList)
        if (item.LocksFilePageNo == locksFilePageNo && item.LockType != lockType &&
            LockCovers(item.LockType, lockType))
            return true;
    return false;
}

bool TVexTableLockList::IsWeakerNonPhysicalLock(size_t itemNo, TVexLockType lockType) const {
    // Such an entry relied on the lockType lock for its protection and has nothing of its own in
    // the file.
    const auto& item = FLockList[itemNo];
    return LockCovers(lockType, item.LockType) && !item.HasPhysicalLock;
}

// ---------------------------------------------------------------------------------------------
// TVexDatabaseTableLockManager

TVexDatabaseTableLockManager::TVexDatabaseTableLockManager(int32_t maxSessionCount,
                                                           TVexDiskPageManager& pageManager,
                                                           TVexDatabaseMutex* databaseMutex)
    : FMaxSessionCount(maxSessionCount),
      FOwnMutex(databaseMutex == nullptr ? std::make_unique<TVexDatabaseMutex>() : nullptr),
      FCSect(databaseMutex != nullptr ? *databaseMutex : *FOwnMutex),
      LPageManager(pageManager) {
    // One list per session id, 0 to maxSessionCount - 1, the same range that SessionLocks checks
    // before it indexes.
    for (int32_t i = 0; i < maxSessionCount; ++i)
        FSessionLockList.push_back(std::make_unique<TVexTableLockList>());
}

TVexDatabaseTableLockManager::~TVexDatabaseTableLockManager() = default;

void TVexDatabaseTableLockManager::CheckAllReleased() {
    std::lock_guard lock(FCSect);
    for (const auto& list : FSessionLockList) list->CheckEmpty();
}

// The lists are shared between threads, so the caller must hold FCSect for as long as it uses the
// reference.
TVexTableLockList& TVexDatabaseTableLockManager::SessionLocks(int32_t sessionID) {
    if (sessionID < 0 || sessionID >= FMaxSessionCount)
        throw EVexException(err::CannotSetTableLockSession);
    return *FSessionLockList[static_cast<size_t>(sessionID)];
}

bool TVexDatabaseTableLockManager::ReadOnlyOpener() const {
    return LPageManager.DatabaseFile().AccessMode() == amReadOnly;
}

bool TVexDatabaseTableLockManager::LockTable(int32_t sessionID, TVexLockType lockType,
                                             TVexTableLocksFile& tableLocksFile, int32_t aTryCount,
                                             int32_t aDelayMS, bool /*noThreadLock*/,
                                             bool allowXIRWAfterSIRW) {
    // An exclusive opener gets no list entry at all; UnlockTable makes the same test first, so it
    // does not look for one.
    if (LPageManager.Exclusive()) return true;
    std::lock_guard section(FCSect);
    TVexTableLockList& locks = SessionLocks(sessionID);
    const int32_t table = tableLocksFile.StartPageNo();
    if (locks.LockExists(lockType, table)) {
        // A second ltSIRW from the same session is refused, not counted, so callers have to check
        // for a held one first.
        if (lockType == ltSIRW) return false;
        locks.AddLock(lockType, table, false, true);
        return true;
    }
    if (locks.StrongerLockExists(lockType, table)) {
        // The stronger lock already protects the table, so this entry is made without a byte;
        // UnlockTable supplies one when the stronger lock goes first.
        locks.AddLock(lockType, table, false, true);
        return true;
    }
    // Placed after the list checks, so it stops only requests that would need a new writing lock
    // in the file.
    if (ReadOnlyOpener() && IsWritingLock(lockType)) return false;

    TFileLock fileLock(tableLocksFile);
    // The wait between attempts is half the delay plus a random part below the other half, so that
    // competing sessions fall out of step: a delay of 100 gives 50 to 99 ms.
    const bool granted = FCSect.Retry(
        aTryCount, [&] { return aDelayMS / 2 + RandomBelow(aDelayMS / 2); },
        [&] {
            if (!fileLock.Try()) return false;
            if (!tableLocksFile.IsTableLockAllowed(sessionID, lockType, allowXIRWAfterSIRW)) {
                // The file's lock must not be kept while waiting: a session holding the
                // conflicting table lock needs it to release that lock, and the retries would then
                // wait for nothing.
                fileLock.Release();
                return false;
            }
            // ltX writes no byte, since the locks file's own lock stands for it. For the other
            // types the check and the byte fall under one hold of that lock, so nobody can slip in
            // between.
            if (lockType != ltX && !tableLocksFile.LockTable(sessionID, lockType))
                throw EVexException(err::CannotSetTableLock);
            return true;
        });
    if (!granted) return false;
    // Recorded before Keep: should growing the list raise, the guard still gives the file's lock
    // back.
    locks.AddLock(lockType, table, true, allowXIRWAfterSIRW);
    // An ltX is the locks file's own lock, held until the table is unlocked.
    if (lockType == ltX) fileLock.Keep();
    return true;
}

bool TVexDatabaseTableLockManager::UnlockTable(int32_t sessionID, TVexLockType lockType,
                                               TVexTableLocksFile& tableLocksFile,
                                               bool ignoreIfNoLock, bool ignoreCount) {
    if (LPageManager.Exclusive()) return true;
    std::lock_guard section(FCSect);
    TVexTableLockList& locks = SessionLocks(sessionID);
    const int32_t table = tableLocksFile.StartPageNo();
    // Without ignoreIfNoLock a missing entry goes on to RemoveLock, which raises
    // TableLockNotFound.
    if (!locks.LockExists(lockType, table) && ignoreIfNoLock) return true;
    bool physical = false;
    locks.RemoveLock(lockType, table, physical, ignoreCount);
    // Either the lock is still counted or the entry never had a byte; in both cases the file stays
    // as it is.
    if (!physical) return true;

    // The locks this one covered without a byte of their own get their bytes first. With none
    // there is nothing to do under the locks file's lock, and taking it only to drop it again
    // shows nobody anything: it is skipped.
    bool done = true;
    bool coveredWithoutByte = false;
    // RemoveLock has already erased the entry being released, so it cannot be found here as one of
    // its own covered locks.
    for (size_t i = 0; i < locks.Items().size(); ++i)
        coveredWithoutByte = coveredWithoutByte || (locks.Items()[i].LocksFilePageNo == table &&
                                                    locks.IsWeakerNonPhysicalLock(i, lockType));
    if (coveredWithoutByte) {
        TFileLock fileLock(tableLocksFile);
        // For ltX the session already holds the file's lock from LockTable, so the guard stays
        // empty and does not drop it early.
        if (lockType != ltX)
            done = FCSect.Retry(
                ReleaseTryCount, [] { return ReleaseDelayMS; }, [&] { return fileLock.Try(); });
        for (size_t i = 0; done && i < locks.Items().size(); ++i) {
            if (locks.Items()[i].LocksFilePageNo != table ||
                !locks.IsWeakerNonPhysicalLock(i, lockType))
                continue;
            // The byte is set while the covering lock still stands, which leaves no moment when
            // the table is unprotected. An ltSIRW entry made under ltX, for example, gets its byte
            // here, before the file's lock is given up.
            if (!tableLocksFile.LockTable(sessionID, locks.Items()[i].LockType))
                done = false;
            else
                locks.SetPhysicalLock(i);
        }
    }
    // Then the byte itself (for ltX: the locks file's lock).
    if (done) {
        if (lockType == ltX) {
            // The counterpart of Keep in LockTable.
            done = tableLocksFile.UnlockFile();
        } else {
            done = FCSect.Retry(
                ReleaseTryCount, [] { return ReleaseDelayMS; },
                [&] {
                    // Built anew in each attempt, so the file's lock is free again before the next
                    // wait and after success.
                    TFileLock fileLock(tableLocksFile);
                    if (!fileLock.Try()) return false;
                    if (!tableLocksFile.UnlockTable(sessionID, lockType))
                        throw EVexException(err::CannotUnlockTable);
                    return true;
                });
        }
    }
    if (done) {
        FCSect.SignalRelease();
        return true;
    }
    // The byte could not be released, so the entry that RemoveLock erased goes back, marked as
    // having one; the list again matches the file and the caller can try once more.
    locks.AddLock(lockType, table, true, true);
    return false;
}

bool TVexDatabaseTableLockManager::LockRecord(int32_t sessionID, TVexTableLocksFile& tableLocksFile,
                                              const TVexPageItemID& recordID, int32_t aTryCount,
                                              int32_t aDelayMS) {
    std::lock_guard section(FCSect);
    TVexTableLockList& locks = SessionLocks(sessionID);
    const int32_t table = tableLocksFile.StartPageNo();
    // The list records ltU per table and not per record, so a session can hold one record lock in
    // a table at a time.
    if (locks.LockExists(ltU, table)) return false;
    // These table locks already cover the record, so an entry without a byte is enough. An ltXIRW
    // granted with allowXIRWAfterSIRW does not qualify, and the record then needs its own lock in
    // the file.
    if (locks.LockExists(ltX, table) || locks.LockExists(ltXIRW, table, false)) {
        locks.AddLock(ltU, table, false, true);
        return true;
    }
    if (ReadOnlyOpener()) return false;

    TFileLock fileLock(tableLocksFile);
    const bool granted = FCSect.Retry(
        aTryCount, [&] { return aDelayMS; },
        [&] {
            if (!fileLock.Try()) return false;
            if (tableLocksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID)) {
                // Freed between attempts because the holder needs the file's lock to unlock its
                // record.
                fileLock.Release();
                return false;
            }
            if (!tableLocksFile.LockRecord(sessionID, recordID))
                throw EVexException(err::CannotLockRecord);
            return true;
        });
    if (!granted) return false;
    // The record ID is not stored: UnlockRecord depends on its caller to pass the same one again.
    locks.AddLock(ltU, table, true, true);
    return true;
}

bool TVexDatabaseTableLockManager::UnlockRecord(int32_t sessionID,
                                                TVexTableLocksFile& tableLocksFile,
                                                const TVexPageItemID& recordID) {
    std::lock_guard section(FCSect);
    TVexTableLockList& locks = SessionLocks(sessionID);
    const int32_t table = tableLocksFile.StartPageNo();
    if (!locks.LockExists(ltU, table)) return false;
    bool physical = false;
    locks.RemoveLock(ltU, table, physical, false);
    // The lock was covered by a table lock and has nothing in the file to undo.
    if (!physical) return true;
    const bool done = FCSect.Retry(
        ReleaseTryCount, [] { return ReleaseDelayMS; },
        [&] {
            TFileLock fileLock(tableLocksFile);
            if (!fileLock.Try()) return false;
            if (!tableLocksFile.UnlockRecord(sessionID, recordID))
                throw EVexException(err::CannotUnlockRecord);
            return true;
        });
    if (done) FCSect.SignalRelease();
    return done;
}

bool TVexDatabaseTableLockManager::IsRecordLocked(int32_t sessionID,
                                                  TVexTableLocksFile& tableLocksFile,
                                                  const TVexPageItemID& recordID) {
    std::lock_guard lock(FCSect);
    // Reads the file under FCSect alone, without the file's lock, so the answer can be out of date
    // as soon as it is given. The session's own lock does not count.
    return tableLocksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID);
}

bool TVexDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t sessionID) {
    std::lock_guard lock(FCSect);
    TVexTableLockList& locks = SessionLocks(sessionID);
    if (locks.Empty()) return true;
    // Collected first because LockTable appends to the list, which would invalidate a running
    // iteration over it.
    std::vector<int32_t> tables;
    for (const auto& item : locks.Items())
        if (item.LockType == ltXIRW) tables.push_back(item.LocksFilePageNo);
    bool ok = true;
    for (const int32_t table : tables) {
        if (locks.StrongerLockExists(ltRW, table)) continue;
        TVexTableLocksFile file(LPageManager);
        file.OpenFile(table);
        if (!LockTable(sessionID, ltRW, file, FTransactionTryCount, FTransactionDelayMS, true,
                       true)) {
            // One refusal ends the attempt; what was gained so far is undone below, so the commit
            // has ltRW on all its tables or gives it up.
            ok = false;
            break;
        }
    }
    if (ok) return true;
    std::vector<int32_t> held;
    for (const auto& item : locks.Items())
        if (item.LockType == ltRW) held.push_back(item.LocksFilePageNo);
    for (const int32_t table : held) {
        TVexTableLocksFile file(LPageManager);
        file.OpenFile(table);
        // Takes off a single count. An entry that is still there afterwards, through a further
        // count or a failed release, raises below.
        UnlockTable(sessionID, ltRW, file, true, false);
        if (locks.LockExists(ltRW, table)) throw EVexException(err::RWLocksStillExist);
    }
    return false;
}

bool TVexDatabaseTableLockManager::ClearTransactionLocks(int32_t sessionID) {
    std::lock_guard lock(FCSect);
    TVexTableLockList& locks = SessionLocks(sessionID);
    std::vector<int32_t> recordTables;
    for (const auto& item : locks.Items())
        if (item.LockType == ltU) recordTables.push_back(item.LocksFilePageNo);
    for (const int32_t table : recordTables) {
        // Needed because LockTable answers false for an ltSIRW already held, which would look like
        // a failure here.
        if (locks.LockExists(ltSIRW, table)) continue;
        if (locks.LockExists(ltX, table)) {
            // ltX covers it: an entry without a byte, which gets one when ltX goes.
            locks.AddLock(ltSIRW, table, false, true);
            continue;
        }
        TVexTableLocksFile file(LPageManager);
        file.OpenFile(table);
        // Comes before any transaction lock is released, so a table with a locked record is not
        // left without a table lock. A refusal returns with the ltXIRW and ltRW entries still in
        // place.
        if (!LockTable(sessionID, ltSIRW, file, FTransactionTryCount, FTransactionDelayMS, true,
                       true))
            return false;
    }
    // Copied out because UnlockTable erases entries from the list being read.
    std::vector<std::pair<TVexLockType, int32_t>> transaction;
    for (const auto& item : locks.Items())
        if (item.LockType == ltXIRW || item.LockType == ltRW)
            transaction.emplace_back(item.LockType, item.LocksFilePageNo);
    for (const auto& [type, table] : transaction) {
        TVexTableLocksFile file(LPageManager);
        file.OpenFile(table);
        // ignoreCount is true, so a table locked several times in the transaction is released in
        // one call.
        UnlockTable(sessionID, type, file, false, true);
    }
    return true;
}

}  // namespace vex
