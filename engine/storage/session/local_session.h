// The in-process session and the process-wide database registry it uses. A session does not own
// its database data: the registry (DatabaseDataList) does. Lock order: the registry's lock, then
// the database's lock. A session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/crypto/security.h"
#include "engine/storage/table/base_session.h"

namespace vex {

class TVexDatabaseData;
class TVexDiskDatabaseData;

// One connection to "MEMORY", "TEMP" or a database file. The caller fills the public fields,
// then connects with SetConnected(true); after a disconnect the session holds no database data
// and answers GetConnected() false. Not connected, the session ID is -1.
class TVexLocalSession : public TVexBaseSession {
  public:
    TVexLocalSession() = default;
    // Disconnects when still connected (errors of the disconnect are dropped).
    ~TVexLocalSession() override;

    bool GetConnected() override { return FDatabaseData != nullptr; }
    bool InProcessDatabaseData(TVexDatabaseData*& data) const override {
        data = FDatabaseData;
        return true;
    }
    bool CheckInProcessWritable() const override {
        CheckWritable();
        return true;
    }
    // True: finds or makes the database data, connects, and checks the password against a file
    // already open in the process (20298); a refused connection leaves nothing connected or
    // registered. The session is read-only when it asked to be or the data is. False: gives the
    // connection back; a file's data is freed with its last session.
    void SetConnected(bool value) override;
    bool GetSuppressDBHeaderErrors() override;
    void SetSuppressDBHeaderErrors(bool value) override;
    // Creates the file of FDatabaseFileName with the session's settings and leaves it closed;
    // 20092 when the file is open in this process.
    void CreateDatabase() override;
    // Nothing: the caller deletes and renames the file itself.
    void DeleteDatabase() override {}
    void RenameDatabase(const std::string& /*newName*/) override {}
    // A session that is not connected reads the list through a database data of its own, which
    // it frees again: nothing is left registered.
    void GetTablesList(TVexStrings& list) override;
    bool TableExists(const std::string& tableName) override;
    void StartTransaction() override { FInTransaction = true; }
    // 20229 outside a transaction; a failure leaves the transaction open.
    void Commit(bool doFlushBuffers) override;
    void Rollback() override;
    void FlushBuffers() override;

    TVexPassword& GetPassword() { return FPassword; }
    // Cuts off free pages at the end of a database file; nothing for other databases.
    void TruncateDatabase();
    // Connections to the database file; 0 for "MEMORY" and "TEMP".
    int32_t GetDBFileConnectionsCount();
    // The connected data; 20343 when not connected.
    TVexDatabaseData& DatabaseData();
    // Raises 20341 when the session may not change data.
    void CheckWritable() const;

    TVexDatabaseData* FDatabaseData = nullptr;  // not owned; nullptr while not connected
    TVexPassword FPassword;
    int32_t FPageSize = 0;
    int32_t FPageCountInExtent = 0;

  private:
    TVexDiskDatabaseData* DiskData() const;
    // Runs f with the database data of the session: the connected one, one registered for the
    // file, or else a private one opened for the call alone.
    template <class F>
    auto WithDatabaseData(F&& f);
};

// Registry routines; each takes the registry's lock.
// "MEMORY" and "TEMP" (exact names) select the process-wide databases; any other session matches
// a file's data when both name the same file (same device and inode where the file exists, else
// the same canonical path) and the session names match without regard to case.
bool IsDatabaseDataOfSession(const TVexBaseSession& session, TVexDatabaseData& databaseData);
// The first matching data of the registry; nullptr when none.
TVexDatabaseData* FindDatabaseData(const TVexBaseSession& session);
// A new data of the session's file (not opened), registered; the file is named by its canonical
// path.
TVexDiskDatabaseData* CreateDiskDatabaseData(const TVexLocalSession& session);
TVexDatabaseData* FindOrCreateDatabaseData(const TVexLocalSession& session);

}  // namespace vex
