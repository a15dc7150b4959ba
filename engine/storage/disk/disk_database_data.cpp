// The disk database data: the file's life, session connections, object IDs, commit and rollback.
#include "engine/storage/disk/disk_database_data.h"

#include <algorithm>
#include <exception>

#include "engine/foundation/core/exception.h"
#include "engine/storage/catalog/active_sessions.h"
#include "engine/storage/catalog/lock_manager.h"
#include "engine/storage/catalog/table_list.h"
#include "engine/storage/disk/disk_table_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/space/free_space_manager.h"
#include "engine/storage/space/system_directory.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"

namespace vex {

namespace {
// Runs the life of one disk database file: the first session to connect opens it, the last one to
// leave closes it, and in between its system objects serve table names, object IDs and session
// connections. Opening builds the page manager, the system directory, the system files found
// through it and then the table lock manager; closing lets the page manager go last. In
// single-user mode FWriterSessionID admits one changing session at a time, and that session's
// commit or rollback frees it. In multi-user mode the table lock manager takes part in commit and
// rollback instead.
constexpr int32_t TablesLockTryCount = 200;
// Together with the try count this makes LockTables wait about 4 seconds (200 x 20 ms = 4000 ms)
// before it raises.
constexpr int32_t TablesLockDelayMS = 20;
}  // namespace

TVexDiskDatabaseData::TVexDiskDatabaseData() = default;

TVexDiskDatabaseData::~TVexDiskDatabaseData() {
    try {
        CloseDatabaseFile();
    } catch (const std::exception&) {
        // A destructor cannot report: the pages are gone either way.
    }
}

// Works on a page manager of its own and leaves FDiskPageManager alone, so the new file is closed
// again on return and a later ConnectSession opens it like any other.
void TVexDiskDatabaseData::CreateDatabase() {
    TVexDatabaseLock lock(*this);
    auto pageManager = std::make_unique<TVexDiskPageManager>();
    pageManager->SetDatabaseLock(&FCSect);
    pageManager->CreateAndOpenDatabase(FDatabaseName, FPassword, FPageSize, FPageCountInExtent);
    {
        // These three objects refer to the local page manager; the block ends their life before
        // the file is closed.
        TVexSystemDirectory systemDir(*pageManager);
        TVexActiveSessionsFile sessions(*pageManager);
        TVexTableListFile tables(*pageManager);
        systemDir.CreateDirectory();
        // The value each system file's CreateFile returns is entered in the directory under the
        // file's type. OpenDatabaseFile finds the same files again through GetFileFirstPageNo, so
        // the two methods must use the same types.
        systemDir.CreateFile(dbftActiveSessionsList, sessions.CreateFile(FMaxSessionCount));
        systemDir.CreateFile(dbftTablesList, tables.CreateFile());
        systemDir.SaveDirectory();
        // The pages were made under SystemSessionID and must be applied for it here, or
        // CheckAllCommitted below would find them uncommitted.
        pageManager->ApplyChanges(SystemSessionID);
    }
    pageManager->CheckAllCommitted();
    pageManager->CloseDatabase();
}

void TVexDiskDatabaseData::OpenDatabaseFile(TVexBaseSession* session, bool exclusive,
                                            bool& repairNeeded) {
    TVexDatabaseLock lock(*this);
    try {
        FDiskPageManager = std::make_unique<TVexDiskPageManager>();
        FDiskPageManager->SetDatabaseLock(&FCSect);
        // FPageManager is the base class's plain pointer to the same object; CloseDatabaseFile
        // clears it before the object is freed.
        FPageManager = FDiskPageManager.get();
        // The session that opens the file fixes the mode; ConnectSession refuses later sessions
        // whose mode differs.
        FMultiUser = session->FMultiUser;
        FDiskPageManager->OpenDatabase(FDatabaseName, FPassword, FReadOnly, repairNeeded,
                                       exclusive ? TVexDiskPageManager::TVexFileSharing::Exclusive
                                                 : TVexDiskPageManager::TVexFileSharing::Shared,
                                       FMultiUser);
        // From here on the values of the open file replace whatever was set in the fields for
        // CreateDatabase.
        FPassword = *FDiskPageManager->Password();
        FPageSize = FDiskPageManager->PageSize();
        FPageCountInExtent = FDiskPageManager->DBHeader().PageCountInExtent;
        FSystemDir = std::make_unique<TVexSystemDirectory>(*FDiskPageManager);
        // The directory must be loaded before the two system files are opened, as it supplies
        // their first page numbers.
        FSystemDir->LoadDirectory();
        FActiveSessionsFile = std::make_unique<TVexActiveSessionsFile>(*FDiskPageManager);
        FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
        // The session limit comes from the file, and must be known before the table lock manager
        // below is built with it.
        FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
        FTableListFile = std::make_unique<TVexTableListFile>(*FDiskPageManager);
        FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
        FTableListFile->Load();
        FTableLockManager = std::make_unique<TVexDatabaseTableLockManager>(
            FMaxSessionCount, *FDiskPageManager, &FCSect);
    } catch (...) {
        // Clears whatever part was built before the failure. The inner handler keeps a second
        // error from replacing the first, which the throw below passes on.
        try {
            CloseDatabaseFile();
        } catch (const std::exception&) {
            // The opening failure is the one to report.
        }
        throw;
    }
}

// Can be called on a half-opened or closed database data: resetting an empty pointer does nothing,
// and without a page manager the method ends early. OpenDatabaseFile relies on this after a
// failure, and the destructor after a normal close.
void TVexDiskDatabaseData::CloseDatabaseFile() {
    TVexDatabaseLock lock(*this);
    // Table data objects work on the page manager and the lock manager: they go first.
    FTableDataList.clear();
    FSystemDir.reset();
    FTableListFile.reset();
    FActiveSessionsFile.reset();
    FTableLockManager.reset();
    FSingleUserConnected = false;
    if (!FDiskPageManager) return;
    std::exception_ptr uncommitted;
    try {
        FDiskPageManager->CheckAllCommitted();
    } catch (...) {
        // The error is kept instead of thrown, so that the file is still closed and the page
        // manager freed; it is raised again as the last step.
        uncommitted = std::current_exception();
    }
    FDiskPageManager->CloseDatabase();
    FPageManager = nullptr;
    FDiskPageManager.reset();
    if (uncommitted) std::rethrow_exception(uncommitted);
}

// Counts up from 0 until no connected session has the number: with 0 and 2 in use the answer is 1,
// with 0 and 1 it is 2. The new session must not be in FSessionList yet, or its old ID would count
// as taken.
int32_t TVexDiskDatabaseData::FreeSingleUserSessionID() const {
    int32_t id = 0;
    while (std::any_of(FSessionList.begin(), FSessionList.end(),
                       [&](const TVexBaseSession* s) { return s->FSessionID == id; }))
        ++id;
    return id;
}

void TVexDiskDatabaseData::ConnectSession(TVexBaseSession* session) {
    TVexDatabaseLock lock(*this);
    if (!FDiskPageManager) {
        bool repairNeeded = false;
        OpenDatabaseFile(session, session->FExclusive, repairNeeded);
        session->FRepairNeeded = repairNeeded;
        // The session takes over the mode of the file it has just opened, so the comparison below
        // can fail only for a session that found the file already open.
        session->FMultiUser = FMultiUser;
    }
    try {
        if (session->FMultiUser != FMultiUser) throw EVexException(err::MultiAndSingleUserMix);
        if (FMultiUser) {
            session->FSessionID = FActiveSessionsFile->MultiUserConnect();
        } else {
            session->FSessionID = FreeSingleUserSessionID();
            if (!FSingleUserConnected) {
                // The process holds one single-user connection for all its sessions, asked for
                // until it is granted. When it is refused, the session still connects but the
                // database data becomes read-only.
                FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
                if (!FSingleUserConnected) FReadOnly = true;
            }
        }
    } catch (...) {
        // A file opened for this session alone is not left open behind a refusal.
        if (FSessionList.empty()) CloseDatabaseFile();
        throw;
    }
    // Entered last, after everything that can fail: a refused session is never in the list, and
    // the handler above can tell from an empty list that nobody else uses the file.
    FSessionList.push_back(session);
}

// Does nothing for a session that is not connected, so a second call is harmless. The rollback
// comes first because it needs the session ID, which in multi-user mode is the connection slot
// given back further down.
void TVexDiskDatabaseData::DisconnectSession(TVexBaseSession* session) {
    TVexDatabaseLock lock(*this);
    if (std::find(FSessionList.begin(), FSessionList.end(), session) == FSessionList.end()) return;
    // Changes left uncommitted are the leaving session's alone, and no later user may find them.
    if (FDiskPageManager) Rollback(session->FSessionID);
    session->FInTransaction = false;
    if (FActiveSessionsFile) {
        if (FMultiUser) {
            FActiveSessionsFile->MultiUserDisconnect(session->FSessionID);
        } else if (FSingleUserConnected && FSessionList.size() == 1) {
            FActiveSessionsFile->SingleUserDisconnect();
            FSingleUserConnected = false;
        }
    }
    std::erase(FSessionList, session);
    if (FSessionList.empty()) CloseDatabaseFile();
}

// The lock is left before Free is called, since it belongs to the very object Free is asked to
// release.
bool TVexDiskDatabaseData::FreeIfNoSessionsConnected() {
    bool empty = false;
    {
        TVexDatabaseLock lock(*this);
        empty = FSessionList.empty();
    }
    return empty && DatabaseDataList().Free(this);
}

void TVexDiskDatabaseData::GetTablesList(TVexStrings& list) {
    TVexDatabaseLock lock(*this);
    if (FTableListFile) FTableListFile->GetTablesList(list);
}

TVexTableData* TVexDiskDatabaseData::CreateTableData(TVexCursor* cursor) {
    TVexDatabaseLock lock(*this);
    auto table = std::make_unique<TVexDiskTableData>(this);
    table->FTableName = cursor->Table.FTableName;
    // The list takes over the object; the pointer returned is good at most until CloseDatabaseFile
    // clears that list.
    return AddTableData(std::move(table));
}

int32_t TVexDiskDatabaseData::GetNewObjectId() {
    TVexDatabaseLock lock(*this);
    return FDiskPageManager->GetNextObjectID(LockTryCount, LockDelayMS);
}

// The table locks are taken before anything is stored, so a refusal leaves the changes uncommitted
// and the session may try again or roll back. They are given up last, after the store and the
// requested flush.
void TVexDiskDatabaseData::Commit(int32_t sessionID, bool doFlushBuffers) {
    TVexDatabaseLock lock(*this);
    if (FMultiUser && !FTableLockManager->AddRWLocksBeforeCommit(sessionID))
        throw EVexException(err::CommitTableLocksFailed);
    TVexDatabaseData::Commit(sessionID, doFlushBuffers);
    TablesChangedUnderReaders();
    ReleaseWrite(sessionID);
    if (doFlushBuffers) FlushBuffers();
    if (FMultiUser) FTableLockManager->ClearTransactionLocks(sessionID);
}

// Also run by DisconnectSession for a session that changed nothing. Unlike Commit it takes no new
// locks, and gives up the transaction's locks before the pages are discarded.
void TVexDiskDatabaseData::Rollback(int32_t sessionID) {
    TVexDatabaseLock lock(*this);
    if (FMultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(sessionID);
    TVexDatabaseData::Rollback(sessionID);
    TablesChangedUnderReaders();
    ReleaseWrite(sessionID);
}

void TVexDiskDatabaseData::TablesChangedUnderReaders() {
    // The pages other sessions read changed at once, while the table states were counted up
    // change by change: a position a reader remembered in between must not be trusted.
    // Multi-user readers load the state of the file with every read.
    if (FMultiUser) return;
    // A table whose record manager does not exist yet has no state to count up.
    for (const auto& table : FTableDataList)
        if (table->FRecordManager != nullptr) ++table->FRecordManager->FTableState;
}

bool TVexDiskDatabaseData::AcquireWrite(int32_t sessionID, bool keep, int32_t tryCount,
                                        int32_t delayMS) {
    TVexDatabaseLock lock(*this);
    if (FMultiUser) return true;
    // Retry's first attempt, without its clock and release count: no writer, or this one.
    if (tryCount >= 1 && (FWriterSessionID == NoSessionID || FWriterSessionID == sessionID)) {
        // Without keep the right is granted but not recorded: it covers the caller's single change
        // while the database lock is held, and another session may write next.
        if (keep) FWriterSessionID = sessionID;
        return true;
    }
    return FCSect.Retry(
        tryCount, [&] { return delayMS; },
        [&] {
            // Tested again at each try, because another waiting session may have taken the right
            // while this one was out of the lock.
            if (FWriterSessionID != NoSessionID && FWriterSessionID != sessionID) return false;
            if (keep) FWriterSessionID = sessionID;
            return true;
        });
}

void TVexDiskDatabaseData::ReleaseWrite(int32_t sessionID) {
    TVexDatabaseLock lock(*this);
    // Commit and Rollback call this for whatever session they serve, so a session that is not the
    // writer must not take the right from the one that is.
    if (FWriterSessionID != sessionID) return;
    FWriterSessionID = NoSessionID;
    // Wakes the sessions waiting in AcquireWrite, after the writer has been cleared, so that their
    // next try can succeed.
    FCSect.SignalRelease();
}

void TVexDiskDatabaseData::FlushBuffers() {
    if (FDiskPageManager) FDiskPageManager->DatabaseFile().FlushFileBuffers();
}

void TVexDiskDatabaseData::LockTables() {
    if (!RetryWithDelay(TablesLockTryCount, TablesLockDelayMS,
                        [&] { return FDiskPageManager->LockTables(); }))
        throw EVexException(err::DatabaseTablesLocked);
}

void TVexDiskDatabaseData::UnlockTables() {
    if (!FDiskPageManager->UnlockTables()) throw EVexException(err::CannotUnlockDatabaseTables);
}

void TVexDiskDatabaseData::TruncateDatabase() {
    FDiskPageManager->TruncateDatabase();
}

int32_t TVexDiskDatabaseData::GetDBFileConnectionsCount() {
    TVexDatabaseLock lock(*this);
    return FActiveSessionsFile->GetDBFileConnectionsCount();
}

bool TVexDiskDatabaseData::GetSuppressDBHeaderErrors() {
    TVexDatabaseLock lock(*this);
    // The switch exists in the database's own free space manager alone; with another kind, or
    // none, the answer is false and the setter below has no effect.
    auto* fsm = dynamic_cast<TVexDatabaseFreeSpaceManager*>(FDiskPageManager->FreeSpaceManager());
    return fsm != nullptr && fsm->SuppressDBHeaderErrors();
}

void TVexDiskDatabaseData::SetSuppressDBHeaderErrors(bool value) {
    TVexDatabaseLock lock(*this);
    auto* fsm = dynamic_cast<TVexDatabaseFreeSpaceManager*>(FDiskPageManager->FreeSpaceManager());
    if (fsm != nullptr) fsm->SetSuppressDBHeaderErrors(value);
}

bool TVexDiskDatabaseData::IsEncrypted() {
    TVexDatabaseLock lock(*this);
    return FDiskPageManager->Encrypted();
}

void TVexDiskDatabaseData::AddTableToList(const std::string& tableName, int32_t tableID,
                                          int32_t metadataFilePageNo, int32_t mostUpdatedFilePageNo,
                                          int32_t locksFilePageNo) {
    TVexDatabaseLock lock(*this);
    if (!FTableListFile) throw EVexException(err::TableListNilOnGet);
    // AddTable takes the ID before the name, whereas OpenTable and this method take the name
    // first.
    FTableListFile->AddTable(tableID, tableName, metadataFilePageNo, mostUpdatedFilePageNo,
                             locksFilePageNo);
    FTableListFile->Save();
}

void TVexDiskDatabaseData::GetTableFromList(const std::string& tableName, int32_t& tableID,
                                            int32_t& metadataFilePageNo,
                                            int32_t& mostUpdatedFilePageNo,
                                            int32_t& locksFilePageNo) {
    TVexDatabaseLock lock(*this);
    if (!FTableListFile) throw EVexException(err::TableListNilOnGet);
    FTableListFile->OpenTable(tableName, tableID, metadataFilePageNo, mostUpdatedFilePageNo,
                              locksFilePageNo);
}

void TVexDiskDatabaseData::RemoveTableFromList(const std::string& tableName) {
    TVexDatabaseLock lock(*this);
    if (!FTableListFile) throw EVexException(err::TableListNilOnRemove);
    FTableListFile->RemoveTable(tableName);
    FTableListFile->Save();
}

void TVexDiskDatabaseData::RenameTableInList(const std::string& tableName,
                                             const std::string& newTableName) {
    TVexDatabaseLock lock(*this);
    if (!FTableListFile) throw EVexException(err::TableListNilOnRename);
    FTableListFile->RenameTable(tableName, newTableName);
    FTableListFile->Save();
}

}  // namespace vex
