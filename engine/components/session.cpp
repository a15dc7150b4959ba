// Session components, the session list, the default session and the start and end of the
// data-access layer.
#include "engine/components/session.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/dialogs.h"
#include "engine/components/errors.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/temp/temporary_database_data.h"
#include "platform/db/db_error.h"
#include "platform/db/field_defs.h"
#include "platform/rtl/format.h"

namespace vex {

// Both pointers are null before StartupComponents and after ShutdownComponents, which is why much
// of the code below tests them.
TVexSessionList* SessionList = nullptr;
TVexSession* DefaultSession = nullptr;

namespace {

// The handle made current last, and the engine's own handle (the default session's).
TVexSessionComponentManager* CurrentSessionHandle = nullptr;
// Made when the session marked FDefault is activated and destroyed when that session is
// deactivated; that session's FHandle merely points here.
std::unique_ptr<TVexSessionComponentManager> EngineHandle;
TVexDialogs* InstalledDialogs = nullptr;
bool ComponentsStarted = false;

// More than a mutex guard: LockSession also activates an inactive session or makes an active one's
// handle current. If that throws, LockSession has already released the lock, as this destructor
// does not run then.
struct TSessionLockGuard {
    explicit TSessionLockGuard(TVexSession& s) : Session(s) { Session.LockSession(); }
    ~TSessionLockGuard() { Session.UnlockSession(); }
    TVexSession& Session;
};

}  // namespace

// One lock for all sessions. It must be recursive because locked methods call one another:
// OpenDatabaseForOwner calls FindDatabaseForOwner, which calls FindDatabase, and each takes it.
std::recursive_mutex& SessionLock() {
    static std::recursive_mutex lock;
    return lock;
}

void SetDialogs(TVexDialogs* dialogs) {
    InstalledDialogs = dialogs;
}

TVexDialogs* Dialogs() {
    return InstalledDialogs;
}

// ---------------------------------------------------------------------------------------------
// TVexSession

TVexSession::TVexSession(db::TComponent* owner) : FOwner(owner) {
    // A second session beside an auto-named one of the same owner would take its name.
    if (owner != nullptr && SessionList != nullptr) {
        // FListLock is not recursive, so it is released at the end of this block, before
        // AddSession takes it. An error raised here leaves no trace in the list.
        std::lock_guard<std::mutex> lock(SessionList->FListLock);
        for (TVexSession* s : SessionList->FSessions)
            if (s->FOwner == owner && s->FAutoSessionName)
                db::DatabaseError(rtl::Format(msg::AutoSessionActive, s->Name()));
    }
    if (SessionList != nullptr) SessionList->AddSession(this);
}

// The order matters: the databases are closed while the session is still listed, then its number
// is given back, then it leaves the list, and last the remaining databases are told.
TVexSession::~TVexSession() {
    FDestroying = true;
    try {
        SetActive(false);
    } catch (const std::exception&) {
        // A failing close of a database must not keep the session alive.
    }
    if (FSessionNumber >= 0 && SessionList != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(SessionLock());
        SessionList->FSessionNumbers[static_cast<size_t>(FSessionNumber)] = false;
    }
    if (SessionList != nullptr) SessionList->RemoveSession(this);
    // Cleared before the databases are told, so that a lookup with an empty session name can't
    // return the session being destroyed.
    if (DefaultSession == this) DefaultSession = nullptr;
    FOwnedDatabases.clear();
    // Databases of other owners fall back to the default session.
    const std::vector<TVexDatabase*> left = FDatabases;
    // Runs over a copy, so a database that leaves FDatabases during the call does not disturb the
    // loop.
    for (TVexDatabase* d : left) d->SessionRemoved();
}

// The automatic name is built from the component name and has to follow it. As SetSessionName
// refuses an active session, renaming an active auto-named one raises.
void TVexSession::SetName(std::string value) {
    db::TComponent::SetName(std::move(value));
    if (FAutoSessionName) UpdateAutoSessionName();
}

// Activation takes or makes a handle; deactivation closes the databases first and drops the handle
// last. Asking for the state it already has does nothing, so OnStartup runs just on a real start.
void TVexSession::SetActive(bool value) {
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    if (value == Active()) return;
    if (value) {
        // Runs before the name is checked, so the handler can still set SessionName.
        if (OnStartup) OnStartup(*this);
        if (FSessionName.empty()) db::DatabaseError(msg::SessionNameMissing, this);
        // Another session needs the default one running first. The nested call takes the same
        // recursive lock and stops there, since it is the default session itself.
        if (this != DefaultSession && DefaultSession != nullptr) DefaultSession->SetActive(true);
        if (FDefault) {
            if (!EngineHandle) {
                EngineHandle = std::make_unique<TVexSessionComponentManager>();
                CurrentSessionHandle = EngineHandle.get();
            }
            FHandle = EngineHandle.get();
        } else {
            FOwnHandle = std::make_unique<TVexSessionComponentManager>();
            FHandle = FOwnHandle.get();
        }
        return;
    }
    // The databases close with this session's handle as the current one.
    CurrentSessionHandle = FHandle;
    // Goes backwards and tests the index again, because closing one database may remove several
    // entries. With three entries, if closing the last removes two, index 1 is skipped and index 0
    // still handled.
    for (size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TVexDatabase* d = FDatabases[i];
        // A temporary database is destroyed, not just closed, unless its destructor is already
        // running.
        if (d->FTemporary && !d->FDestroying)
            FreeTemporaryDatabase(d);
        else
            d->Close();
    }
    if (!FDefault) {
        FOwnHandle.reset();
        // The handle just destroyed must not stay current: fall back to the default session's
        // handle, or to none.
        CurrentSessionHandle = DefaultSession != nullptr && DefaultSession->FHandle
                                   ? DefaultSession->FHandle
                                   : nullptr;
    } else {
        EngineHandle.reset();
        CurrentSessionHandle = nullptr;
    }
    // Cleared last: with FHandle null while databases are still closing, a call of Handle() would
    // try to activate the session again.
    FHandle = nullptr;
}

void TVexSession::SetAutoSessionName(bool value) {
    if (value == FAutoSessionName) return;
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    if (value) {
        if (Active()) db::DatabaseError(msg::SessionActive, this);
        if (FOwner != nullptr && SessionList != nullptr) {
            // Taken inside SessionLock; keep this order wherever both are held, or two threads can
            // block each other.
            std::lock_guard<std::mutex> listLock(SessionList->FListLock);
            for (TVexSession* s : SessionList->FSessions)
                if (s != this && s->FOwner == FOwner)
                    db::DatabaseError(msg::AutoSessionExclusive, this);
        }
        auto& numbers = SessionList->FSessionNumbers;
        // The lowest free number is reused: with 0 and 2 taken, n becomes 1 and the name ends in
        // _2. If none is free the list grows by one.
        size_t n = 0;
        while (n < numbers.size() && numbers[n]) ++n;
        if (n == numbers.size()) numbers.push_back(false);
        numbers[n] = true;
        FSessionNumber = static_cast<int32_t>(n);
        FAutoSessionName = true;
        UpdateAutoSessionName();
    } else {
        // Gives the number back for the next auto-named session; the session keeps the name it
        // had.
        if (FSessionNumber >= 0)
            SessionList->FSessionNumbers[static_cast<size_t>(FSessionNumber)] = false;
        FSessionNumber = -1;
        FAutoSessionName = false;
    }
}

// The flag lets SetSessionName accept this one change and is reset on an error too, otherwise
// later changes from outside would be let through.
void TVexSession::UpdateAutoSessionName() {
    FUpdatingAutoSessionName = true;
    try {
        // The number counts from 0 and the name from 1: component Session1 with number 0 becomes
        // "Session1_1".
        SetSessionName(rtl::Format("%s_%d", Name(), FSessionNumber + 1));
    } catch (...) {
        FUpdatingAutoSessionName = false;
        throw;
    }
    FUpdatingAutoSessionName = false;
    UpdateSessionNames();
}

void TVexSession::UpdateSessionNames() {
    if (FOwner == nullptr || SessionList == nullptr) return;
    // The databases of the same owner, wherever they are bound now.
    std::vector<TVexDatabase*> same;
    {
        // Collects under the lock and renames after it is released, since a database looking up
        // its new session would need the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(SessionList->FListLock);
        for (TVexSession* s : SessionList->FSessions)
            for (TVexDatabase* d : s->FDatabases)
                if (d->FOwner == FOwner && !db::SameName(d->FSessionName, FSessionName))
                    same.push_back(d);
    }
    for (TVexDatabase* d : same) d->SetSessionName(FSessionName);
}

// An empty name is accepted here and refused on activation. Setting the name the session already
// has is no duplicate, as the session found is itself.
void TVexSession::SetSessionName(const std::string& value) {
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        db::DatabaseError(msg::AutoSessionNameEnabled, this);
    if (Active()) db::DatabaseError(msg::SessionActive, this);
    if (!value.empty() && SessionList != nullptr) {
        TVexSession* other = SessionList->FindSession(value);
        if (other != nullptr && other != this)
            db::DatabaseError(rtl::Format(msg::DuplicateSessionName, value), this);
    }
    FSessionName = value;
}

// Not a plain getter: it activates an inactive session and makes an active one's handle current.
TVexSessionComponentManager* TVexSession::Handle() {
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    if (FHandle != nullptr)
        CurrentSessionHandle = FHandle;
    else
        SetActive(true);
    if (FHandle == nullptr) throw EVexException(err::EngineNotInitialized);
    return FHandle;
}

// Pair each call with UnlockSession, on the same thread. If activation fails the lock is released
// here, because the caller will not unlock after an exception.
void TVexSession::LockSession() {
    SessionLock().lock();
    try {
        MakeCurrent();
    } catch (...) {
        SessionLock().unlock();
        throw;
    }
}

void TVexSession::UnlockSession() {
    SessionLock().unlock();
}

void TVexSession::MakeCurrent() {
    if (!Active())
        SetActive(true);
    else
        CurrentSessionHandle = FHandle;
}

// The event is sent after this method's own lock is released, so the handler runs outside it
// unless the caller holds the lock too.
void TVexSession::AddDatabase(TVexDatabase* database) {
    {
        std::lock_guard<std::recursive_mutex> lock(SessionLock());
        FDatabases.push_back(database);
    }
    NotifyDatabaseEvent(dbAdd, database);
}

// A database that is not in the list removes nothing, but the event is sent all the same.
void TVexSession::RemoveDatabase(TVexDatabase* database) {
    {
        std::lock_guard<std::recursive_mutex> lock(SessionLock());
        std::erase(FDatabases, database);
    }
    NotifyDatabaseEvent(dbRemove, database);
}

void TVexSession::NotifyDatabaseEvent(TVexDatabaseEvent event, TVexDatabase* database) {
    if (OnDBNotify) OnDBNotify(event, database);
}

// A database without a name is passed over unless it is temporary.
TVexDatabase* TVexSession::FindDatabase(std::string_view databaseName) {
    TSessionLockGuard lock(*this);
    for (TVexDatabase* d : FDatabases)
        if ((!d->FDatabaseName.empty() || d->FTemporary) &&
            db::SameName(d->FDatabaseName, databaseName))
            return d;
    return nullptr;
}

// Prefers a database of the same owner that shares its handle, then falls back to the search by
// name over the whole session.
TVexDatabase* TVexSession::FindDatabaseForOwner(std::string_view databaseName,
                                                db::TComponent* owner) {
    TSessionLockGuard lock(*this);
    if (owner != nullptr)
        for (TVexDatabase* d : FDatabases)
            if (d->FOwner == owner && d->FHandleShared &&
                db::SameName(d->FDatabaseName, databaseName))
                return d;
    return FindDatabase(databaseName);
}

// Takes the plain lock, not TSessionLockGuard, so the search does not activate the session.
TVexBaseSession* TVexSession::FindSharedHandle(std::string_view databaseName) {
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    for (TVexDatabase* d : FDatabases)
        if (d->FHandle != nullptr && d->FHandleShared &&
            db::SameName(d->FDatabaseName, databaseName))
            return d->FHandle;
    return nullptr;
}

TVexDatabase* TVexSession::OpenDatabase(const std::string& databaseName) {
    return OpenDatabaseForOwner(databaseName, nullptr);
}

// A successful call adds one reference, to be given back with CloseDatabase. An unknown name gets
// a temporary database that the session owns and that runs in silent mode.
TVexDatabase* TVexSession::OpenDatabaseForOwner(const std::string& databaseName,
                                                db::TComponent* owner) {
    TSessionLockGuard lock(*this);
    TVexDatabase* database = FindDatabaseForOwner(databaseName, owner);
    TVexDatabase* created = nullptr;
    if (database == nullptr) {
        FOwnedDatabases.push_back(std::make_unique<TVexDatabase>(this));
        created = database = FOwnedDatabases.back().get();
        database->SetDatabaseName(databaseName);
        database->SetKeepConnection(FKeepConnections);
        database->FTemporary = true;
        database->SetSilentMode(true);
    }
    try {
        database->Open();
    } catch (...) {
        // A database made by this call is discarded; one that existed before is left as it is.
        if (created != nullptr) FreeTemporaryDatabase(created);
        throw;
    }
    // Counted after Open, so a failed open leaves no reference behind.
    ++database->FRefCount;
    return database;
}

// Destroys a database the session owns; one it doesn't own is merely closed. The pointer leaves
// FOwnedDatabases before the destructor runs, so the vector is consistent if that destructor calls
// back into the session.
void TVexSession::FreeTemporaryDatabase(TVexDatabase* database) {
    auto it = std::find_if(FOwnedDatabases.begin(), FOwnedDatabases.end(),
                           [&](const auto& d) { return d.get() == database; });
    if (it == FOwnedDatabases.end()) {
        database->Close();
        return;
    }
    std::unique_ptr<TVexDatabase> freed = std::move(*it);
    FOwnedDatabases.erase(it);
    freed.reset();
}

// Two opens need two closes: the count goes 2, 1, 0, and at 0 a temporary database is destroyed,
// so the caller's pointer is then dead. With FKeepConnection set it stays open for reuse until
// DropConnections.
void TVexSession::CloseDatabase(TVexDatabase* database) {
    TSessionLockGuard lock(*this);
    if (database->FRefCount > 0) --database->FRefCount;
    if (database->FRefCount == 0 && !database->FKeepConnection) {
        if (database->FTemporary) {
            // When the call comes from the database's own destructor, freeing it here would delete
            // it twice.
            if (!database->FDestroying) FreeTemporaryDatabase(database);
        } else {
            database->Close();
        }
    }
}

// Ends the temporary databases without references, even those with FKeepConnection. The index is
// tested again for the same reason as in SetActive.
void TVexSession::DropConnections() {
    TSessionLockGuard lock(*this);
    for (size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TVexDatabase* d = FDatabases[i];
        if (d->FTemporary && d->FRefCount == 0) FreeTemporaryDatabase(d);
    }
}

void TVexSession::GetDatabaseNames(TVexStrings& list) {
    TSessionLockGuard lock(*this);
    list.clear();
    for (TVexDatabase* d : FDatabases) list.push_back(d->FDatabaseName);
    std::sort(list.begin(), list.end());
}

// May open a temporary database just for this query, so the reference is given back on the error
// path too. An empty name gives an empty list.
void TVexSession::GetTableNames(const std::string& databaseName, TVexStrings& list) {
    list.clear();
    if (databaseName.empty()) return;
    TVexDatabase* database = OpenDatabase(databaseName);
    try {
        if (database->FHandle != nullptr) database->FHandle->GetTablesList(list);
    } catch (...) {
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
}

// ---------------------------------------------------------------------------------------------
// TVexSessionList

TVexSessionList::TVexSessionList() = default;

// The lock covers just the look at the last entry: ending a session calls RemoveSession, which
// takes the same mutex.
TVexSessionList::~TVexSessionList() {
    // Last first: the default session, which ends the engine, goes last.
    for (;;) {
        TVexSession* last = nullptr;
        {
            std::lock_guard<std::mutex> lock(FListLock);
            if (FSessions.empty()) break;
            last = FSessions.back();
        }
        auto owned = std::find_if(FOwnedSessions.begin(), FOwnedSessions.end(),
                                  [&](const auto& s) { return s.get() == last; });
        if (owned != FOwnedSessions.end()) {
            std::unique_ptr<TVexSession> freed = std::move(*owned);
            FOwnedSessions.erase(owned);
            freed.reset();  // leaves the list itself
        } else {
            // A session of its caller's: ended here, freed by its owner later.
            try {
                last->SetActive(false);
            } catch (const std::exception&) {
            }
            // Takes the entry out by hand, since the session lives on; otherwise the loop would
            // meet it again forever.
            RemoveSession(last);
        }
    }
}

// The first session to enter an empty list gets FDefault and with it the engine's own handle.
void TVexSessionList::AddSession(TVexSession* session) {
    std::lock_guard<std::mutex> lock(FListLock);
    if (FSessions.empty()) session->FDefault = true;
    FSessions.push_back(session);
}

void TVexSessionList::RemoveSession(TVexSession* session) {
    std::lock_guard<std::mutex> lock(FListLock);
    std::erase(FSessions, session);
}

int32_t TVexSessionList::GetCount() {
    std::lock_guard<std::mutex> lock(FListLock);
    return static_cast<int32_t>(FSessions.size());
}

// An index out of range throws std::out_of_range, a negative one too, as it turns into a huge
// size_t.
TVexSession* TVexSessionList::GetSession(int32_t index) {
    std::lock_guard<std::mutex> lock(FListLock);
    return FSessions.at(static_cast<size_t>(index));
}

// An empty name means the default session, which is null outside startup and shutdown.
TVexSession* TVexSessionList::FindSession(std::string_view sessionName) {
    if (sessionName.empty()) return DefaultSession;
    std::lock_guard<std::mutex> lock(FListLock);
    for (TVexSession* s : FSessions)
        if (db::SameName(s->FSessionName, sessionName)) return s;
    return nullptr;
}

TVexSession* TVexSessionList::GetSessionByName(std::string_view sessionName) {
    TVexSession* s = FindSession(sessionName);
    if (s == nullptr) throw EVexException(err::InvalidSessionName, std::string(sessionName));
    return s;
}

// The null test matters: with no current handle, an inactive session would otherwise match null
// with null.
TVexSession* TVexSessionList::GetCurrentSession() {
    std::lock_guard<std::mutex> lock(FListLock);
    for (TVexSession* s : FSessions)
        if (s->FHandle != nullptr && s->FHandle == CurrentSessionHandle) return s;
    return nullptr;
}

// Does not activate the session: an inactive one leaves no handle current.
void TVexSessionList::SetCurrentSession(TVexSession* session) {
    CurrentSessionHandle = session->FHandle;
}

void TVexSessionList::GetSessionNames(TVexStrings& list) {
    std::lock_guard<std::mutex> lock(FListLock);
    list.clear();
    for (TVexSession* s : FSessions) list.push_back(s->FSessionName);
}

// Named before it enters FOwnedSessions, so a refused name destroys the new session again. A
// session found by name is activated if need be and stays with its owner.
TVexSession* TVexSessionList::OpenSession(const std::string& sessionName) {
    TVexSession* s = FindSession(sessionName);
    if (s == nullptr) {
        auto made = std::make_unique<TVexSession>();
        made->SetSessionName(sessionName);
        s = made.get();
        FOwnedSessions.push_back(std::move(made));
    }
    s->SetActive(true);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Start and end of the layer

void StartupComponents() {
    if (ComponentsStarted) return;
    DatabaseDataList().Add(std::make_unique<TVexMemoryDatabaseData>());
    DatabaseDataList().Add(std::make_unique<TVexTemporaryDatabaseData>());
    // The list must exist before the first session is made: the constructor enters it there and so
    // makes it the default. Nothing is activated yet; that happens on first use.
    SessionList = new TVexSessionList();
    auto first = std::make_unique<TVexSession>();
    first->SetSessionName("Default");
    DefaultSession = first.get();
    SessionList->FOwnedSessions.push_back(std::move(first));
    ComponentsStarted = true;
}

void ShutdownComponents() {
    if (!ComponentsStarted) return;
    TVexSessionList* list = SessionList;
    // SessionList must still point to the list during the delete: the session destructors leave
    // the list through it, and the loop in the list's destructor relies on that.
    delete list;
    SessionList = nullptr;
    DefaultSession = nullptr;
    // Cleared after the sessions have ended, as their databases may use this data until they
    // close.
    DatabaseDataList().Clear();
    ComponentsStarted = false;
}

}  // namespace vex
