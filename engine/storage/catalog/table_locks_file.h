// The lock types of tables and records, and a table's locks file: a direct-access internal file
// of 12 × N bytes (N = the database's session count) whose bytes other processes see locked.
// Lock byte of type t held by session s: content position t × N + s (t = 0 … 5; the ltU byte is
// also the record-lock flag); the record a session locks: 6 bytes at 6 × N + 6 × s. ltX has no
// byte: its holder keeps the file's own lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/file/database_file_format.h"
#include "engine/storage/space/internal_file.h"

namespace vex {

enum TVexLockType : uint8_t {
    ltIS = 0,
    ltS = 1,
    ltSIRW = 2,
    ltXIRW = 3,
    ltRW = 4,
    ltU = 5,
    ltX = 6
};
inline constexpr int LockTypeCount = 7;

// Row: a type held by another session; column: the type requested.
inline constexpr bool LockCompatibilityMatrix[LockTypeCount][LockTypeCount] = {
    {true, true, true, true, true, true, false},       // ltIS
    {true, true, true, true, false, true, false},      // ltS
    {true, true, true, false, true, true, false},      // ltSIRW
    {true, true, false, false, false, true, false},    // ltXIRW
    {true, false, true, false, false, true, false},    // ltRW
    {true, true, true, true, true, true, false},       // ltU
    {false, false, false, false, false, false, false}  // ltX
};

// A covers B when every type compatible with A is compatible with B too.
bool LockCovers(TVexLockType a, TVexLockType b);

class TVexTableLocksFile {
  public:
    explicit TVexTableLocksFile(TVexDiskPageManager& pageManager);
    ~TVexTableLocksFile();

    // Creates the file for aMaxSessionCount sessions in the system session; returns its first
    // page. The handle stays assigned.
    int32_t CreateFile(int32_t aMaxSessionCount);
    void OpenFile(int32_t startPageNo);
    void CloseFile();
    void DeleteFile();

    // 20200 for a session id outside 0 … N − 1; ltX gives False.
    bool LockTable(int32_t sessionID, TVexLockType lockType);
    bool UnlockTable(int32_t sessionID, TVexLockType lockType);
    bool IsTableLockedByAnyOtherSession(int32_t sessionID, TVexLockType lockType);
    bool IsTableLockAllowed(int32_t sessionID, TVexLockType lockType, bool allowXIRWAfterSIRW);
    bool LockRecord(int32_t sessionID, const TVexPageItemID& recordID);
    bool UnlockRecord(int32_t sessionID, const TVexPageItemID& recordID);
    bool IsRecordLockedByAnyOtherSession(int32_t sessionID, const TVexPageItemID& recordID);
    bool LockFile();
    bool UnlockFile();

    // The table: the first page of its locks file.
    int32_t StartPageNo() const;
    int32_t MaxSessionCount() const { return FMaxSessionCount; }

  private:
    TVexInternalDBDirectAccessFile& Handle(const TVexError& nilError);
    int32_t LockByteNo(int32_t sessionID, TVexLockType lockType) const;

    TVexDiskPageManager& LPageManager;
    std::unique_ptr<TVexInternalDBDirectAccessFile> FHandle;
    int32_t FMaxSessionCount = 0;
};

}  // namespace vex
