// Lock bytes of one table in its locks file; every test is a single attempt.
#include "engine/storage/catalog/table_locks_file.h"

#include "engine/storage/errors.h"

namespace vex {

namespace {

// A record id as stored: the page number in 4 bytes, then the item number in 2.
constexpr int32_t RecordIDSize = 6;

}  // namespace

// Compares two columns of the matrix and fails on a held type that lets a in but keeps b out. ltRW
// covers ltS, since ltIS, ltSIRW and ltU, which admit ltRW, admit ltS too. ltS does not cover
// ltRW, because a held ltS admits only the former. The ltX column is all false, so ltX covers
// every type.
bool LockCovers(TVexLockType a, TVexLockType b) {
    for (int t = 0; t < LockTypeCount; ++t)
        if (LockCompatibilityMatrix[t][a] && !LockCompatibilityMatrix[t][b]) return false;
    return true;
}

TVexTableLocksFile::TVexTableLocksFile(TVexDiskPageManager& pageManager)
    : LPageManager(pageManager) {}

TVexTableLocksFile::~TVexTableLocksFile() = default;

TVexInternalDBDirectAccessFile& TVexTableLocksFile::Handle(const TVexError& nilError) {
    if (!FHandle) throw EVexException(nilError);
    return *FHandle;
}

int32_t TVexTableLocksFile::CreateFile(int32_t aMaxSessionCount) {
    FMaxSessionCount = aMaxSessionCount;
    FHandle = std::make_unique<TVexInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
    // Twelve bytes a session: six lock bytes, one for each type below ltX, and one six-byte record
    // id.
    FHandle->CreateFile(12 * aMaxSessionCount);
    return FHandle->StartPageNo();
}

void TVexTableLocksFile::OpenFile(int32_t startPageNo) {
    FHandle = std::make_unique<TVexInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
    FHandle->OpenFile(startPageNo);
    // The session count is not stored; it follows from the size, so a file of 120 bytes serves 10
    // sessions. The positions of the lock bytes depend on it, so processes agree on them by
    // reading the same size.
    FMaxSessionCount = FHandle->GetSize() / 12;
}

void TVexTableLocksFile::CloseFile() {
    FHandle.reset();
}

void TVexTableLocksFile::DeleteFile() {
    if (FHandle) FHandle->DeleteFile(-1);
}

int32_t TVexTableLocksFile::StartPageNo() const {
    if (!FHandle) throw EVexException(err::TableLocksNilStartPage);
    return FHandle->StartPageNo();
}

// With 10 sessions, ltRW of session 3 is byte 4 × 10 + 3 = 43. ltX would give 63, inside the
// record ids that start at 60, so the table methods turn ltX away before they come here.
int32_t TVexTableLocksFile::LockByteNo(int32_t sessionID, TVexLockType lockType) const {
    return lockType * FMaxSessionCount + sessionID;
}

// Takes the session's own byte without looking at other sessions. IsTableLockAllowed makes that
// test, and its answer holds only while nobody else can take a lock in between, so the caller
// needs LockFile around both.
bool TVexTableLocksFile::LockTable(int32_t sessionID, TVexLockType lockType) {
    auto& file = Handle(err::TableLocksNilLock);
    if (sessionID < 0 || sessionID >= FMaxSessionCount)
        throw EVexException(err::CannotSetTableLockSession);
    if (lockType == ltX) return false;
    return file.LockByte(LockByteNo(sessionID, lockType));
}

bool TVexTableLocksFile::UnlockTable(int32_t sessionID, TVexLockType lockType) {
    auto& file = Handle(err::TableLocksNilUnlock);
    if (lockType == ltX) return false;
    return file.UnlockByte(LockByteNo(sessionID, lockType));
}

bool TVexTableLocksFile::IsTableLockedByAnyOtherSession(int32_t sessionID, TVexLockType lockType) {
    auto& file = Handle(err::TableLocksNilTest);
    if (lockType == ltX) return false;
    // With 10 sessions, ltS and session 3, the bytes are 10 to 19 and the session's own is 13, so
    // the ranges are 10 to 12 and 14 to 19. For the first or last session one side is empty and
    // the shortcut below would save nothing.
    const int32_t base = lockType * FMaxSessionCount;
    const int32_t after = FMaxSessionCount - sessionID - 1;
    // One test of every session's byte clears the ranges on both sides at once. Only a byte
    // held in it, which may be the session's own (kept by a stale holder), needs the two.
    if (sessionID > 0 && after > 0 && !file.IsRegionLocked(base, FMaxSessionCount)) return false;
    return file.IsRegionLocked(base, sessionID) || file.IsRegionLocked(base + sessionID + 1, after);
}

bool TVexTableLocksFile::IsTableLockAllowed(int32_t sessionID, TVexLockType lockType,
                                            bool allowXIRWAfterSIRW) {
    for (int h = 0; h < LockTypeCount; ++h) {
        const auto held = static_cast<TVexLockType>(h);
        // Only held types that conflict with the request cost a file test: ltS meets just ltRW and
        // ltX. For ltX the test answers False, as its holder shows through the file's own lock
        // instead.
        if (LockCompatibilityMatrix[held][lockType]) continue;
        if (allowXIRWAfterSIRW && lockType == ltXIRW && held == ltSIRW) continue;
        if (IsTableLockedByAnyOtherSession(sessionID, held)) return false;
    }
    return true;
}

bool TVexTableLocksFile::LockRecord(int32_t sessionID, const TVexPageItemID& recordID) {
    auto& file = Handle(err::TableLocksNilRecordLock);
    if (sessionID < 0 || sessionID >= FMaxSessionCount)
        throw EVexException(err::CannotSetTableLockSession);
    // The byte is taken before the id is written, so a refused attempt leaves the stored id alone.
    // Table lock ltU uses the same byte.
    if (!file.LockByte(LockByteNo(sessionID, ltU))) return false;
    uint8_t bytes[RecordIDSize];
    PutLEInt32(bytes, recordID.PageNo);
    PutLE16(bytes + 4, recordID.ItemNo);
    file.WriteBuffer(bytes, RecordIDSize, 6 * FMaxSessionCount + RecordIDSize * sessionID);
    return true;
}

// The id stays in its slot; it means nothing once the byte is free, because
// IsRecordLockedByAnyOtherSession reads only slots whose byte is locked.
bool TVexTableLocksFile::UnlockRecord(int32_t sessionID, const TVexPageItemID&) {
    auto& file = Handle(err::TableLocksNilRecordUnlock);
    return file.UnlockByte(LockByteNo(sessionID, ltU));
}

bool TVexTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t sessionID,
                                                         const TVexPageItemID& recordID) {
    auto& file = Handle(err::TableLocksNilRecordTest);
    // One region test settles the common case of no record locks before the loop tests each
    // session's byte.
    if (!IsTableLockedByAnyOtherSession(sessionID, ltU)) return false;
    for (int32_t other = 0; other < FMaxSessionCount; ++other) {
        if (other == sessionID || !file.IsByteLocked(LockByteNo(other, ltU))) continue;
        uint8_t bytes[RecordIDSize];
        file.ReadBuffer(bytes, RecordIDSize, 6 * FMaxSessionCount + RecordIDSize * other);
        if (TVexPageItemID{GetLEInt32(bytes), GetLE16(bytes + 4)} == recordID) return true;
    }
    return false;
}

bool TVexTableLocksFile::LockFile() {
    return Handle(err::TableLocksNilLock).LockFile();
}

bool TVexTableLocksFile::UnlockFile() {
    return Handle(err::TableLocksNilUnlock).UnlockFile();
}

}  // namespace vex
