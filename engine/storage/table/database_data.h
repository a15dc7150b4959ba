// The shared in-process state of one open database (its sessions, its table data objects, its
// page manager and its lock) and the process-wide list that owns every such object. Lock order:
// the list's lock, then a database's FCSect, then the file locks of the disk store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/file/database_mutex.h"
#include "engine/storage/table/table_data.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexBaseSession;
class TVexCursor;
class TVexPageManager;

class TVexDatabaseData {
  public:
    TVexDatabaseData() = default;
    TVexDatabaseData(const TVexDatabaseData&) = delete;
    TVexDatabaseData& operator=(const TVexDatabaseData&) = delete;
    // Frees every table data object (the store's page manager is freed by the store after).
    virtual ~TVexDatabaseData();

    // Under the lock: appends the session and sets its FSessionID to 0.
    virtual void ConnectSession(TVexBaseSession* session);
    virtual void DisconnectSession(TVexBaseSession* session);
    // Frees this object through DatabaseDataList when no session is connected; true when it was
    // freed (the object must not be touched after). Takes no lock of its own: callers hold the
    // list's lock.
    virtual bool FreeIfNoSessionsConnected();
    virtual void GetTablesList(TVexStrings& list);
    virtual void CreateDatabase() {}
    // The store makes the table data of the cursor's table, named from the cursor, and appends it.
    virtual TVexTableData* CreateTableData(TVexCursor* cursor) = 0;
    // First table data whose name matches the cursor's without regard to case; nullptr if none.
    virtual TVexTableData* FindTableData(TVexCursor* cursor);
    virtual TVexTableData* FindOrCreateTableData(TVexCursor* cursor);
    virtual int32_t GetNewObjectId() = 0;
    virtual void Commit(int32_t sessionID, bool doFlushBuffers);
    virtual void Rollback(int32_t sessionID);
    // The end of a session's transaction, as the session asks for it: the base is Commit or
    // Rollback of the session's ID. Stores whose sessions share one ID keep them apart here.
    virtual void CommitSession(TVexBaseSession& session, bool doFlushBuffers);
    virtual void RollbackSession(TVexBaseSession& session);
    virtual void FlushBuffers() {}

    void Lock() { FCSect.lock(); }
    void Unlock() { FCSect.unlock(); }
    bool TableExists(const std::string& tableName);

    // Appends a table data object (owned from now on); returns it.
    TVexTableData* AddTableData(std::unique_ptr<TVexTableData> tableData);
    // Destroys a table data object of this database; false when it is not one.
    bool FreeTableData(TVexTableData* tableData);

    // Every table operation, the page cache, the file's byte locks and the lock manager.
    TVexDatabaseMutex FCSect;
    std::vector<TVexBaseSession*> FSessionList;  // not owned
    std::vector<std::unique_ptr<TVexTableData>> FTableDataList;
    std::string FDatabaseName;
    TVexPageManager* FPageManager = nullptr;  // the store's; not owned here
    bool FReadOnly = false;
    bool FMultiUser = false;
    std::string FSessionName;
};

inline bool TVexTableData::StateIsExact() const {
    return FDatabaseData == nullptr || !FDatabaseData->FMultiUser;
}

// Scoped hold of a database's lock.
class TVexDatabaseLock {
  public:
    explicit TVexDatabaseLock(TVexDatabaseData& databaseData) : FData(databaseData) {
        FData.Lock();
    }
    ~TVexDatabaseLock() { FData.Unlock(); }
    TVexDatabaseLock(const TVexDatabaseLock&) = delete;
    TVexDatabaseLock& operator=(const TVexDatabaseLock&) = delete;

  private:
    TVexDatabaseData& FData;
};

// The process-wide list of open database data objects, which it owns. Every operation takes the
// list's lock; callers that search and then add hold it across both with Lock / Unlock.
class TVexDatabaseDataList {
  public:
    TVexDatabaseData* Add(std::unique_ptr<TVexDatabaseData> databaseData);
    // Destroys the object when it is in the list; false otherwise.
    bool Free(TVexDatabaseData* databaseData);
    bool Contains(const TVexDatabaseData* databaseData);
    size_t Count();
    TVexDatabaseData* Get(size_t index);
    // Destroys every object, first to last.
    void Clear();

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

  private:
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TVexDatabaseData>> FList;
};

// The process's list. Shutdown() empties it before the memory manager goes.
TVexDatabaseDataList& DatabaseDataList();

}  // namespace vex
