// The table engine's session interface: one connection of the components to one database, with
// its session ID, transaction flag and per-session named objects (the last autoincrement value a
// session took, per field). The in-process engine implements the abstract operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/table/table_types.h"

namespace vex {

class TVexDatabaseData;

// The components' opaque handle of the session component that made a session.
class TVexSessionComponentManager {
  public:
    virtual ~TVexSessionComponentManager() = default;
};

// An object a session keeps by object ID, or by name when FObjectID is -1.
class TVexSessionNamedObject {
  public:
    virtual ~TVexSessionNamedObject() = default;
    int32_t FObjectID = -1;
    std::string FName;  // at most 255 bytes
};

// The last value the session took from an autoincrement field (keyed by the field's object ID).
class TVexSessionNamedObjectSequenceValue : public TVexSessionNamedObject {
  public:
    TVexSessionNamedObjectSequenceValue(int32_t objectID, int64_t value) : FValue(value) {
        FObjectID = objectID;
    }
    int64_t FValue;
};

class TVexBaseSession {
  public:
    TVexBaseSession() = default;
    TVexBaseSession(const TVexBaseSession&) = delete;
    TVexBaseSession& operator=(const TVexBaseSession&) = delete;
    // Frees the named objects. Callers disconnect first.
    virtual ~TVexBaseSession() = default;

    virtual bool GetConnected() = 0;
    // The in-process session sets data to its database data (nullptr while not connected) and
    // answers True; any other session answers False. Cursors ask on every table lock, where a
    // type test would cost more.
    virtual bool InProcessDatabaseData(TVexDatabaseData*& data) const {
        (void)data;
        return false;
    }
    // The in-process session raises SessionReadOnly when it may not write, else answers True;
    // any other session answers False. Cursors ask at every change, as above.
    virtual bool CheckInProcessWritable() const { return false; }
    virtual void SetConnected(bool value) = 0;
    virtual bool GetSuppressDBHeaderErrors() = 0;
    virtual void SetSuppressDBHeaderErrors(bool value) = 0;
    virtual void CreateDatabase() = 0;
    virtual void DeleteDatabase() = 0;
    virtual void RenameDatabase(const std::string& newName) = 0;
    virtual void GetTablesList(TVexStrings& list) = 0;
    virtual bool TableExists(const std::string& tableName) = 0;
    // Takes ownership; replaces the object with the same key (name when FObjectID is -1, else
    // ID), which is freed.
    virtual void SetObject(std::unique_ptr<TVexSessionNamedObject> namedObject);
    // First object whose name matches without regard to case; nullptr when none.
    virtual TVexSessionNamedObject* GetObjectByName(std::string_view name);
    virtual TVexSessionNamedObject* GetObjectByID(int32_t objectID);
    virtual void DeleteObject(int32_t objectID);
    virtual void StartTransaction() = 0;
    virtual void Commit(bool doFlushBuffers) = 0;
    virtual void Rollback() = 0;
    virtual void FlushBuffers() = 0;

    std::string FDatabaseName;
    std::string FDatabaseFileName;
    int32_t FSessionID = -1;
    bool FInTransaction = false;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FInMemory = false;
    std::string FLogin;
    TVexSessionComponentManager* FSessionHandle = nullptr;  // not owned
    std::vector<std::unique_ptr<TVexSessionNamedObject>> FSessionNamedObjectList;
    int32_t FMaxSessionCount = 0;
    bool FRepairNeeded = false;
    bool FMultiUser = false;
    std::string FSessionName;
};

}  // namespace vex
