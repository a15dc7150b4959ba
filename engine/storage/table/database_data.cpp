// The database data's shared operations and the process-wide list of database data objects.
#include "engine/storage/table/database_data.h"

#include <algorithm>

#include "engine/storage/file/page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"

namespace vex {

// Keeps one database's sessions and table data objects in two lists, and the databases themselves
// in a process-wide list. A table is looked up by name and created when the lookup finds none. The
// end of a transaction goes from the session's ID to the page manager and, on rollback, to each
// table data object too. Operations call one another while already holding the lock, so both the
// database's and the list's lock must let the same thread enter again.
TVexDatabaseData::~TVexDatabaseData() {
    // Last to first: a table data object may still be reached through an earlier one's cursors.
    while (!FTableDataList.empty()) FTableDataList.pop_back();
}

void TVexDatabaseData::ConnectSession(TVexBaseSession* session) {
    TVexDatabaseLock lock(*this);
    FSessionList.push_back(session);
    session->FSessionID = 0;
}

void TVexDatabaseData::DisconnectSession(TVexBaseSession* session) {
    TVexDatabaseLock lock(*this);
    std::erase(FSessionList, session);
}

bool TVexDatabaseData::FreeIfNoSessionsConnected() {
    // False also when no session is left but the object is not in the list; it then still exists.
    return FSessionList.empty() && DatabaseDataList().Free(this);
}

void TVexDatabaseData::GetTablesList(TVexStrings& list) {
    TVexDatabaseLock lock(*this);
    for (const auto& table : FTableDataList) list.push_back(table->FTableName);
}

TVexTableData* TVexDatabaseData::FindTableData(TVexCursor* cursor) {
    TVexDatabaseLock lock(*this);
    for (const auto& table : FTableDataList)
        if (SameName(table->FTableName, cursor->Table.FTableName)) return table.get();
    return nullptr;
}

TVexTableData* TVexDatabaseData::FindOrCreateTableData(TVexCursor* cursor) {
    TVexDatabaseLock lock(*this);
    // The lock spans the search and the creation, so two threads asking for the same missing table
    // cannot both create it.
    TVexTableData* table = FindTableData(cursor);
    return table != nullptr ? table : CreateTableData(cursor);
}

void TVexDatabaseData::Commit(int32_t sessionID, bool /*doFlushBuffers*/) {
    TVexDatabaseLock lock(*this);
    // Without a page manager a commit does nothing. The flush flag has no effect here; a store
    // that needs it must override this.
    if (FPageManager != nullptr) FPageManager->ApplyChanges(sessionID);
}

void TVexDatabaseData::Rollback(int32_t sessionID) {
    TVexDatabaseLock lock(*this);
    if (FPageManager != nullptr) FPageManager->CancelChanges(sessionID);
    for (const auto& table : FTableDataList) table->Rollback(sessionID);
}

void TVexDatabaseData::CommitSession(TVexBaseSession& session, bool doFlushBuffers) {
    Commit(session.FSessionID, doFlushBuffers);
}

void TVexDatabaseData::RollbackSession(TVexBaseSession& session) {
    Rollback(session.FSessionID);
}

bool TVexDatabaseData::TableExists(const std::string& tableName) {
    TVexDatabaseLock lock(*this);
    TVexStrings list;
    // Goes through the virtual GetTablesList, so a store that overrides it decides which names
    // count as existing, whether or not their table data is loaded.
    GetTablesList(list);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& name) { return SameName(name, tableName); });
}

TVexTableData* TVexDatabaseData::AddTableData(std::unique_ptr<TVexTableData> tableData) {
    TVexDatabaseLock lock(*this);
    FTableDataList.push_back(std::move(tableData));
    // The pointer stays valid when the vector grows, because only the owning pointers move.
    return FTableDataList.back().get();
}

bool TVexDatabaseData::FreeTableData(TVexTableData* tableData) {
    TVexDatabaseLock lock(*this);
    auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                           [&](const auto& p) { return p.get() == tableData; });
    if (it == FTableDataList.end()) return false;
    // Declared after the lock, so the table data is destroyed while the lock is still held and
    // after its slot has left the list.
    std::unique_ptr<TVexTableData> freed = std::move(*it);
    FTableDataList.erase(it);
    return true;
}

TVexDatabaseData* TVexDatabaseDataList::Add(std::unique_ptr<TVexDatabaseData> databaseData) {
    std::lock_guard lock(FLock);
    FList.push_back(std::move(databaseData));
    return FList.back().get();
}

bool TVexDatabaseDataList::Free(TVexDatabaseData* databaseData) {
    // Declared before the lock, so the database is destroyed after this hold of the lock ends. A
    // caller with its own hold, such as Clear, still has the list locked then.
    std::unique_ptr<TVexDatabaseData> freed;
    std::lock_guard lock(FLock);
    auto it = std::find_if(FList.begin(), FList.end(),
                           [&](const auto& p) { return p.get() == databaseData; });
    if (it == FList.end()) return false;
    freed = std::move(*it);
    FList.erase(it);
    return true;
}

bool TVexDatabaseDataList::Contains(const TVexDatabaseData* databaseData) {
    std::lock_guard lock(FLock);
    return std::any_of(FList.begin(), FList.end(),
                       [&](const auto& p) { return p.get() == databaseData; });
}

size_t TVexDatabaseDataList::Count() {
    std::lock_guard lock(FLock);
    return FList.size();
}

TVexDatabaseData* TVexDatabaseDataList::Get(size_t index) {
    // Count and Get lock separately, so a loop over indexes needs the list's Lock around it; an
    // index past the end gives nullptr.
    std::lock_guard lock(FLock);
    return index < FList.size() ? FList[index].get() : nullptr;
}

void TVexDatabaseDataList::Clear() {
    std::lock_guard lock(FLock);
    while (!FList.empty()) Free(FList.front().get());
}

TVexDatabaseDataList& DatabaseDataList() {
    static TVexDatabaseDataList list;
    return list;
}

}  // namespace vex
