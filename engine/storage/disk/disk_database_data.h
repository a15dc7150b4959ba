// The database data of one database file: opening and creating the file, its system files, the
// connections of this process's sessions, object IDs, commit and rollback. Every operation runs
// under the database's lock except LockTables, UnlockTables, FlushBuffers and TruncateDatabase.
// Owns the disk page manager and the system-file objects while the file is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/crypto/security.h"
#include "engine/storage/table/database_data.h"

namespace vex {

class TVexActiveSessionsFile;
class TVexDatabaseTableLockManager;
class TVexDiskPageManager;
class TVexSystemDirectory;
class TVexTableListFile;

class TVexDiskDatabaseData : public TVexDatabaseData {
  public:
    TVexDiskDatabaseData();
    // Closes the file; uncommitted pages left at this point are dropped.
    ~TVexDiskDatabaseData() override;

    // Opens the file at the first connection. Every session gets its own session ID: its
    // connection slot in multi-user mode, else the lowest ID no connected session of this
    // process holds, so that a commit or rollback touches only the session's own pages.
    // 20235 when the session's mode differs from the open file's.
    void ConnectSession(TVexBaseSession* session) override;
    // Discards the session's uncommitted changes, gives back its connection and closes the file
    // after the last session.
    void DisconnectSession(TVexBaseSession* session) override;
    bool FreeIfNoSessionsConnected() override;
    // Every table of the file, opened or not.
    void GetTablesList(TVexStrings& list) override;
    // Creates the file with its system files and leaves it closed.
    void CreateDatabase() override;
    // A disk table data named from the cursor, appended to the list.
    TVexTableData* CreateTableData(TVexCursor* cursor) override;
    int32_t GetNewObjectId() override;
    // Multi-user: 20233 (and nothing committed) when the modified tables cannot be locked.
    void Commit(int32_t sessionID, bool doFlushBuffers) override;
    void Rollback(int32_t sessionID) override;
    void FlushBuffers() override;

    // Single-user: the sessions of the process change the file one at a time. A session whose
    // transaction or batch has changed tables keeps the right to change until its commit or
    // rollback (keep); any other change waits for that, up to tryCount waits of delayMS, leaving
    // the database's lock meanwhile. False when the wait ran out. Multi-user: always True, the
    // table and record locks keep sessions apart.
    bool AcquireWrite(int32_t sessionID, bool keep, int32_t tryCount, int32_t delayMS);
    // Gives up a kept right to change (nothing when the session holds none).
    void ReleaseWrite(int32_t sessionID);
    int32_t WriterSessionID() const { return FWriterSessionID; }

    // The file's table-list lock between processes: 200 tries 20 ms apart, else 20210.
    void LockTables();
    // 20211 on failure.
    void UnlockTables();
    void TruncateDatabase();
    int32_t GetDBFileConnectionsCount();
    bool GetSuppressDBHeaderErrors();
    void SetSuppressDBHeaderErrors(bool value);
    TVexPassword& Password() { return FPassword; }
    bool IsEncrypted();

    // Leaves the database data closed when any step fails.
    void OpenDatabaseFile(TVexBaseSession* session, bool exclusive, bool& repairNeeded);
    // Frees everything it holds; raises 20097 afterwards when a session had uncommitted pages.
    void CloseDatabaseFile();

    // Each saves the list where it changes it; 20129, 20130, 20131 while the file is closed.
    void AddTableToList(const std::string& tableName, int32_t tableID, int32_t metadataFilePageNo,
                        int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo);
    void GetTableFromList(const std::string& tableName, int32_t& tableID,
                          int32_t& metadataFilePageNo, int32_t& mostUpdatedFilePageNo,
                          int32_t& locksFilePageNo);
    void RemoveTableFromList(const std::string& tableName);
    void RenameTableInList(const std::string& tableName, const std::string& newTableName);

    TVexDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
    TVexDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
    bool SingleUserConnected() const { return FSingleUserConnected; }

    // Set by the session before CreateDatabase; read back from the file when it is opened.
    TVexPassword FPassword;
    int32_t FMaxSessionCount = 0;
    int32_t FPageSize = 0;
    int32_t FPageCountInExtent = 0;

  private:
    int32_t FreeSingleUserSessionID() const;
    // Single-user: after a commit or rollback, every table's state moves on.
    void TablesChangedUnderReaders();

    std::unique_ptr<TVexDiskPageManager> FDiskPageManager;
    std::unique_ptr<TVexSystemDirectory> FSystemDir;
    std::unique_ptr<TVexActiveSessionsFile> FActiveSessionsFile;
    std::unique_ptr<TVexTableListFile> FTableListFile;
    std::unique_ptr<TVexDatabaseTableLockManager> FTableLockManager;
    bool FSingleUserConnected = false;
    // The session holding the right to change (single-user; -1: none). Under FCSect.
    int32_t FWriterSessionID = -1;
};

}  // namespace vex
