// The process-wide frame of the data-access layer: session components, which group database
// components, the list of all sessions with the default session "Default", and the start and
// end of the layer (which also brings up the process-wide databases "MEMORY" and "TEMP").
// One re-entrant session lock serialises activation, database lookups and opening across all
// sessions; the list of sessions has a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/table/base_session.h"
#include "engine/storage/table/table_types.h"
#include "platform/db/component.h"

namespace vex {

class TVexDatabase;
class TVexSession;
void StartupComponents();

enum TVexDatabaseEvent : uint8_t { dbOpen = 0, dbClose = 1, dbAdd = 2, dbRemove = 3 };
using TVexDatabaseNotifyEvent = std::function<void(TVexDatabaseEvent, TVexDatabase*)>;
using TVexSessionNotifyEvent = std::function<void(TVexSession&)>;

class TVexSession : public db::TComponent {
  public:
    // Joins the session list (the first session ever added is the default one). owner groups
    // components for automatic session names; not owned.
    explicit TVexSession(db::TComponent* owner = nullptr);
    // Deactivates, leaves the list; its databases fall back to the default session.
    ~TVexSession() override;

    db::TComponent* Owner() const { return FOwner; }
    void SetName(std::string value) override;

    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool value);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool value) { FKeepConnections = value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    bool IsDefault() const { return FDefault; }

    TVexDatabase* GetDatabase(int32_t index) const { return FDatabases.at(index); }
    int32_t DatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }
    // Makes the handle current when active, activates the session otherwise; 20007 when the
    // engine is not initialised.
    TVexSessionComponentManager* Handle();

    // Enters the session lock and makes the session current; the lock is left when that fails.
    void LockSession();
    void UnlockSession();
    void MakeCurrent();

    void AddDatabase(TVexDatabase* database);
    void RemoveDatabase(TVexDatabase* database);
    void NotifyDatabaseEvent(TVexDatabaseEvent event, TVexDatabase* database);
    // Names compare ignoring ASCII case; nullptr when none.
    TVexDatabase* FindDatabase(std::string_view databaseName);
    TVexDatabase* FindDatabaseForOwner(std::string_view databaseName, db::TComponent* owner);
    TVexBaseSession* FindSharedHandle(std::string_view databaseName);
    // The named database, opened, with its reference count raised; a database of that name is
    // made on the fly (temporary, silent, owned by the session) when none exists.
    TVexDatabase* OpenDatabase(const std::string& databaseName);
    TVexDatabase* OpenDatabaseForOwner(const std::string& databaseName, db::TComponent* owner);
    // Lowers the reference count; at 0 without KeepConnection a temporary database is freed,
    // any other closed.
    void CloseDatabase(TVexDatabase* database);
    // Frees the temporary databases nobody uses.
    void DropConnections();
    void GetDatabaseNames(TVexStrings& list);
    void GetTableNames(const std::string& databaseName, TVexStrings& list);

    TVexDatabaseNotifyEvent OnDBNotify;
    TVexSessionNotifyEvent OnStartup;

  private:
    friend class TVexDatabase;
    friend class TVexSessionList;
    void UpdateAutoSessionName();
    void UpdateSessionNames();
    void FreeTemporaryDatabase(TVexDatabase* database);

    db::TComponent* FOwner;
    TVexSessionComponentManager* FHandle = nullptr;
    std::unique_ptr<TVexSessionComponentManager> FOwnHandle;  // a non-default session's
    std::vector<TVexDatabase*> FDatabases;
    std::vector<std::unique_ptr<TVexDatabase>> FOwnedDatabases;  // temporary ones
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    bool FDestroying = false;
    std::string FSessionName;
    int32_t FSessionNumber = -1;
};

class TVexSessionList {
  public:
    TVexSessionList();
    // Frees the sessions it owns and deactivates the others, last first.
    ~TVexSessionList();
    TVexSessionList(const TVexSessionList&) = delete;
    TVexSessionList& operator=(const TVexSessionList&) = delete;

    void AddSession(TVexSession* session);
    void RemoveSession(TVexSession* session);
    int32_t GetCount();
    TVexSession* GetSession(int32_t index);
    // An empty name gives the default session; names compare ignoring ASCII case.
    TVexSession* FindSession(std::string_view sessionName);
    // As FindSession; 20002 when there is none.
    TVexSession* GetSessionByName(std::string_view sessionName);
    TVexSession* GetCurrentSession();
    void SetCurrentSession(TVexSession* session);
    void GetSessionNames(TVexStrings& list);
    // The named session, made (owned by the list) when missing, and activated.
    TVexSession* OpenSession(const std::string& sessionName);

  private:
    friend class TVexSession;
    friend void StartupComponents();
    std::mutex FListLock;
    std::vector<TVexSession*> FSessions;
    std::vector<bool> FSessionNumbers;
    std::vector<std::unique_ptr<TVexSession>> FOwnedSessions;
};

// The process-wide state of the layer; nullptr outside StartupComponents..ShutdownComponents.
extern TVexSessionList* SessionList;
extern TVexSession* DefaultSession;
std::recursive_mutex& SessionLock();

// Start of the layer: the process-wide databases "MEMORY" and "TEMP" in the registry of database
// data, the session list and the default session. Idempotent. End: frees the sessions (which
// closes their databases), then the registry's database data.
void StartupComponents();
void ShutdownComponents();

}  // namespace vex
