// Session slots: connect, disconnect and the single-user connection, each under the sessions
// file's own lock, which is released on every path.
#include "engine/storage/catalog/active_sessions.h"

#include <algorithm>

#include "engine/storage/errors.h"

namespace vex {

// Holds the sessions file's lock for one operation. A wait that runs out is an error: going on
// without the lock would let two openers both believe they are alone.
class TVexActiveSessionsFile::TFileLock {
  public:
    // Gives out session ids by locking one byte per connection, so the locks themselves are the
    // record of who is connected. An operation that touches the slots builds a TFileLock, works on
    // the bytes and calls Release; if it raises in between, the guard's destructor unlocks
    // instead. OpenFile has to come first: it sets the handle that the guard asks for and the slot
    // count that bounds the loops.
    TFileLock(TVexActiveSessionsFile& owner, const TVexError& unlockError)
        : FFile(owner.Handle()), FUnlockError(unlockError) {
        if (!RetryWithDelay(owner.FLockTryCount, owner.FLockDelayMS,
                            [this] { return FFile.LockFile(); }))
            throw EVexException(err::SessionsFileLocked);
    }
    // The normal way out: a refused unlock is reported.
    void Release() {
        // Cleared before the unlock is tried, so that when a refusal raises, the destructor does
        // not unlock a second time.
        FHeld = false;
        if (!FFile.UnlockFile()) throw EVexException(FUnlockError);
    }
    ~TFileLock() {
        // Reached with FHeld set when an operation raised; the result is dropped so that the first
        // error is the one reported.
        if (FHeld) FFile.UnlockFile();
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

  private:
    TVexInternalDBDirectAccessFile& FFile;
    const TVexError& FUnlockError;
    // Can start as true: when the constructor raises because the wait ran out, no destructor runs
    // for the guard.
    bool FHeld = true;
};

TVexActiveSessionsFile::TVexActiveSessionsFile(TVexDiskPageManager& pageManager)
    : LPageManager(pageManager) {}

TVexActiveSessionsFile::~TVexActiveSessionsFile() = default;

TVexInternalDBDirectAccessFile& TVexActiveSessionsFile::Handle() {
    if (!FHandle) throw EVexException(err::DirectFileClosed, "LockFile");
    return *FHandle;
}

int32_t TVexActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
    FMaxSessionCount = aMaxSessionCount;
    // A local object does the work and FHandle is left alone, so connecting still needs OpenFile
    // with the returned page.
    TVexInternalDBDirectAccessFile file(LPageManager, ptActiveSessionList);
    file.CreateFile(aMaxSessionCount);
    return file.StartPageNo();
}

void TVexActiveSessionsFile::OpenFile(int32_t startPageNo) {
    FHandle = std::make_unique<TVexInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
    FHandle->OpenFile(startPageNo);
    // The smaller of the two sizes wins, which keeps the slot loops inside both.
    FMaxSessionCount = std::min(FHandle->GetSize(), FHandle->FileSize());
}

void TVexActiveSessionsFile::CloseFile() {
    FHandle.reset();
}

int32_t TVexActiveSessionsFile::StartPageNo() const {
    return FHandle ? FHandle->StartPageNo() : -1;
}

int32_t TVexActiveSessionsFile::MultiUserConnect() {
    if (!LPageManager.MultiUser()) return 0;
    TFileLock lock(*this, err::SessionsUnlockConnect);
    // LockByte both tests and takes a slot: with 0 and 1 held elsewhere, the loop stops at 2 with
    // that byte locked.
    int32_t slot = 0;
    while (slot < FMaxSessionCount && !FHandle->LockByte(slot)) ++slot;
    if (slot == FMaxSessionCount) throw EVexException(err::CannotConnectSession);
    lock.Release();
    return slot;
}

void TVexActiveSessionsFile::MultiUserDisconnect(int32_t sessionID) {
    // Mirrors MultiUserConnect, which took no byte in this mode.
    if (!LPageManager.MultiUser()) return;
    TFileLock lock(*this, err::SessionsUnlockDisconnect);
    // The range test comes first and keeps UnlockByte from being called for a byte that is no
    // slot.
    if (sessionID < 0 || sessionID >= FMaxSessionCount || !FHandle->UnlockByte(sessionID))
        throw EVexException(err::CannotDisconnectSession);
    lock.Release();
}

bool TVexActiveSessionsFile::SingleUserConnect() {
    TFileLock lock(*this, err::SessionsUnlockSingleConnect);
    bool connected = !FHandle->IsRegionLocked(0, FMaxSessionCount);
    for (int32_t slot = 0; connected && slot < FMaxSessionCount; ++slot) {
        if (FHandle->LockByte(slot)) continue;
        // Someone came in after all: give back what was taken.
        for (int32_t taken = 0; taken < slot; ++taken) FHandle->UnlockByte(taken);
        // Also ends the outer loop. Being refused is an answer, not an error, so the lock is then
        // released the normal way.
        connected = false;
    }
    lock.Release();
    return connected;
}

void TVexActiveSessionsFile::SingleUserDisconnect() {
    TFileLock lock(*this, err::SessionsUnlockSingleDisconnect);
    for (int32_t slot = 0; slot < FMaxSessionCount; ++slot) FHandle->UnlockByte(slot);
    lock.Release();
}

int32_t TVexActiveSessionsFile::GetDBFileConnectionsCount() {
    TFileLock lock(*this, err::SessionsUnlockCount);
    int32_t count = 0;
    for (int32_t slot = 0; slot < FMaxSessionCount; ++slot)
        if (FHandle->IsByteLocked(slot)) ++count;
    lock.Release();
    return count;
}

}  // namespace vex
