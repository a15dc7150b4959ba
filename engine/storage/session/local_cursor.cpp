// The in-process cursor: table operations over the table data of the three stores, the record
// change protocol between sessions, and the cursor's BLOB streams.
#include "engine/storage/session/local_cursor.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <memory>

#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/foundation/values/variant.h"
#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/disk/disk_table_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/session/local_blob_stream.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/database_data.h"
#include "engine/storage/table/meta_object_defs.h"
#include "engine/storage/table/record_buffer.h"
#include "engine/storage/table/table_data.h"
#include "engine/storage/temp/temporary_table_data.h"

namespace vex {

namespace {

// Waits of the multi-user protocol: tries and delays of each lock.
constexpr int32_t EditTableLockTries = 900, EditTableLockDelayMS = 100;
// At most about 1.5 seconds (15 tries, 100 ms apart), where an edit waits up to about 90 seconds
// (900 times 100 ms) for the table lock it takes first.
constexpr int32_t RecordLockTries = 15, RecordLockDelayMS = 100;
// 2250 tries of 40 ms make the same 90 seconds as 900 tries of 100 ms; a post just asks more
// often, so it gets in sooner after a release.
constexpr int32_t PostTableLockTries = 2250, PostTableLockSleepMS = 40;
constexpr int32_t DeleteTableLockTries = 900, DeleteTableLockSleepMS = 100;
constexpr int32_t BlobTableLockTries = 2250, BlobTableLockDelayMS = 40;
// Stored by PostBody in the byte at offset 6 of the bookmark once it has tried an insert.
constexpr uint8_t InsertedBookmarkFlag = 3;

// The table lock (the database's lock, taken through the table data) for a scope.
class TTableLock {
  public:
    // If LockTableData throws, the destructor does not run, so a lock that was not taken is not
    // released. Scopes nest: ApplyDistinct holds one while FindOrCreateIndex takes another, so the
    // lock has to be re-entrant within a thread.
    explicit TTableLock(TVexCursor& cursor) : FCursor(cursor) { FCursor.LockTableData(); }
    // FTableData must still be set when the scope ends: UnlockTableData throws on a closed cursor,
    // and an exception leaving a destructor ends the program. Code inside such a scope must
    // therefore not detach the table data.
    ~TTableLock() { FCursor.UnlockTableData(); }
    // A copy would release the same lock a second time.
    TTableLock(const TTableLock&) = delete;
    TTableLock& operator=(const TTableLock&) = delete;

  private:
    TVexCursor& FCursor;
};

// A record-sized buffer, taken for every row changed.
using TBuffer = TVexLocalBuffer<1024>;

// A copy of a record buffer, put back into it on request.
class TSavedRecord {
  public:
    // The address is fixed here. PutBack writes to this buffer even if the cursor's
    // FCurrentRecordBuffer has been pointed elsewhere since, so the buffer must outlive this
    // object.
    TSavedRecord(uint8_t* buffer, int32_t size) : FCopy(size), FBuffer(buffer), FSize(size) {
        std::memcpy(FCopy.Bytes(), buffer, static_cast<size_t>(size));
    }
    void PutBack() const { std::memcpy(FBuffer, FCopy.Bytes(), static_cast<size_t>(FSize)); }
    const uint8_t* Bytes() const { return FCopy.Bytes(); }

  private:
    TBuffer FCopy;
    uint8_t* FBuffer;
    int32_t FSize;
};

// A missing list counts as empty, so the range checks of the form "fieldNo >= count" refuse any
// field number on a closed cursor instead of reaching through a null pointer.
int32_t CountOf(const std::unique_ptr<TVexFieldDefs>& defs) {
    return defs != nullptr ? defs->GetCount() : 0;
}

}  // namespace

TVexLocalCursor::TVexLocalCursor() {
    Position.FIndexPositionCache = new TVexIndexPositionCache();
}

TVexLocalCursor::~TVexLocalCursor() {
    try {
        CloseTable();
    } catch (const std::exception&) {
        // A destructor cannot report; what could be let go has been.
    }
    // CloseTable has usually freed the bitmap and nulled the pointer already, but it can throw
    // before that step, while taking the database's lock. Deleting null does nothing, so both
    // cases end well here.
    delete View.FRecordBitmap;
    View.FRecordBitmap = nullptr;
    delete Position.FIndexPositionCache;
    Position.FIndexPositionCache = nullptr;
}

// --- session and store ---

TVexLocalSession& TVexLocalCursor::Session() const {
    // The cast gives null both for a cursor without a session and for a session of another kind;
    // the two raise the same error.
    auto* session = dynamic_cast<TVexLocalSession*>(Table.FSession);
    if (session == nullptr) throw EVexException(err::SessionNotConnected);
    return *session;
}

TVexDatabaseData& TVexLocalCursor::RefreshDatabaseData() {
    FDatabaseData = &Session().DatabaseData();
    return *FDatabaseData;
}

int32_t TVexLocalCursor::SessionID() const {
    return TVexTableData::SessionIDOf(this);
}

bool TVexLocalCursor::MultiUser() const {
    return Table.FSession != nullptr && Table.FSession->FMultiUser;
}

bool TVexLocalCursor::InTransaction() const {
    return Table.FSession != nullptr && Table.FSession->FInTransaction;
}

// The methods that change data or definitions call this before they take a lock or touch the
// position, so a refusal leaves nothing to undo.
void TVexLocalCursor::CheckWritable() const {
    if (Table.FSession == nullptr || !Table.FSession->CheckInProcessWritable())
        throw EVexException(err::SessionNotConnected);
}

bool TVexLocalCursor::IsTemporaryTable() const {
    return FTableData != nullptr && FTableData->StoreKind() == TVexTableData::TStoreKind::Temporary;
}

// Null means either that no table is attached or that the table belongs to an in-process store.
// The static cast rests on the store kind checked just before it.
TVexDiskTableData* TVexLocalCursor::DiskTable() const {
    return FTableData != nullptr && FTableData->StoreKind() == TVexTableData::TStoreKind::Disk
               ? static_cast<TVexDiskTableData*>(FTableData)
               : nullptr;
}

bool TVexLocalCursor::IsDiskTable() const {
    return DiskTable() != nullptr;
}

// Without a disk table there is nothing to lock and the answer is true, so callers treat the
// in-process stores as if the lock had been granted. The unlock helpers and DiskLockRecord follow
// the same rule.
bool TVexLocalCursor::DiskLockTable(TVexLockType lockType, int32_t tryCount, int32_t delay,
                                    bool allowXIRW) {
    TVexDiskTableData* disk = DiskTable();
    return disk == nullptr || disk->LockTable(SessionID(), lockType, tryCount, delay, allowXIRW);
}

bool TVexLocalCursor::DiskUnlockTable(TVexLockType lockType, bool ignoreIfNoLock) {
    TVexDiskTableData* disk = DiskTable();
    return disk == nullptr || disk->UnlockTable(SessionID(), lockType, ignoreIfNoLock);
}

bool TVexLocalCursor::DiskLockRecord(TVexPageItemID recordID, int32_t tryCount, int32_t delay) {
    TVexDiskTableData* disk = DiskTable();
    return disk == nullptr || disk->LockRecord(SessionID(), recordID, tryCount, delay);
}

bool TVexLocalCursor::DiskUnlockRecord(TVexPageItemID recordID) {
    TVexDiskTableData* disk = DiskTable();
    return disk == nullptr || disk->UnlockRecord(SessionID(), recordID);
}

// The default is the other way round here: where record locks do not exist, a record is reported
// as not locked.
bool TVexLocalCursor::DiskIsRecordLocked(TVexPageItemID recordID) {
    TVexDiskTableData* disk = DiskTable();
    return disk != nullptr && disk->IsRecordLocked(SessionID(), recordID);
}

void TVexLocalCursor::DiskLoadMostUpdated() {
    if (TVexDiskTableData* disk = DiskTable()) disk->LoadMostUpdated(SessionID());
}

void TVexLocalCursor::DiskClearModifiedBLOBFields(uint8_t* recordBuffer) {
    if (TVexDiskTableData* disk = DiskTable())
        disk->ClearModifiedBLOBFieldsInRecordBuffer(recordBuffer);
}

// The cursor lets go of the pointer before it calls the table data. If CloseTable throws, the
// cursor is already detached, and a second call returns at once. The cursor has to be closed
// first, because the table data is freed only when no cursor is connected.
void TVexLocalCursor::ReleaseTableData() {
    if (FTableData == nullptr) return;
    TVexTableData* tableData = FTableData;
    FTableData = nullptr;
    tableData->CloseTable(this);
    // A disk table's data lives only while cursors have the table open.
    if (auto* disk = dynamic_cast<TVexDiskTableData*>(tableData)) disk->FreeIfNoCursorsConnected();
}

// Compares addresses and does not follow FTableData, which may already point to freed memory once
// a table has been deleted.
void TVexLocalCursor::ForgetTableDataIfGone(TVexDatabaseData& data) {
    if (FTableData == nullptr) return;
    const bool present = std::any_of(data.FTableDataList.begin(), data.FTableDataList.end(),
                                     [&](const auto& p) { return p.get() == FTableData; });
    if (!present) FTableData = nullptr;
}

// --- table operations ---

void TVexLocalCursor::OpenTable(TVexTableData* tableData) {
    // The lock is taken on the database that owns the table data passed in, and held until the
    // cursor is fully set up.
    TVexDatabaseLock lock(*tableData->FDatabaseData);
    FTableData = tableData;
    FTableData->OpenTable(this);
    // The same state that InternalFirst sets: the cursor stands before the first record, and
    // nothing has been read yet.
    Position.FirstPosition = true;
    Position.LastPosition = false;
    Layout.FIndexDefs = std::make_unique<TVexIndexDefs>();
    Layout.FIndexDefs->Assign(FTableData->FIndexManager->FIndexDefs);
    Table.FBLOBStreams.clear();
    // Needs FTableData attached and opened, since it locks through it and copies from its field,
    // index and constraint managers.
    InternalInitFieldDefs();
    delete View.FRecordBitmap;
    // Nulled before the new bitmap is made: if its constructor throws, the destructor must not
    // find the freed pointer and delete it again.
    View.FRecordBitmap = nullptr;
    View.FRecordBitmap = new TVexRecordBitmap(FTableData);
    Table.FIsOpen = true;
}

void TVexLocalCursor::CreateTable(TVexFieldDefs& fieldDefs, TVexIndexDefs& indexDefs,
                                  TVexConstraintDefs& constraintDefs) {
    CheckWritable();
    TVexDatabaseData& data = RefreshDatabaseData();
    TVexDatabaseLock lock(data);
    // Detaches the cursor from whatever it had open. Without this the FTableData assigned further
    // down would replace a pointer that was still registered with its table data.
    CloseTable();
    if (data.TableExists(Table.FTableName)) {
        if (Table.FKeepExistingTable)
            throw EVexException(err::CreateTableKeepsExisting, Table.FTableName);
        // DeleteTable takes the database's lock again inside this scope and leaves the cursor
        // closed, so creation goes on with FTableData null.
        DeleteTable();
    }
    FTableData = data.FindOrCreateTableData(this);
    if (FTableData == nullptr) throw EVexException(err::CreateTableNoTableData);
    try {
        FTableData->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
    } catch (...) {
        // A half-made table must not be found by the next cursor.
        TVexTableData* failed = FTableData;
        FTableData = nullptr;
        // Freed just when no cursor is listed on it. Another cursor may share the table data, and
        // it would be left with a dangling pointer. FTableData was cleared first so that this
        // cursor cannot reach the freed object either.
        if (failed->FCursorList.empty()) data.FreeTableData(failed);
        throw;
    }
    // Creation ends with the cursor closed; the caller opens the table separately to work with it.
    CloseTable();
}

void TVexLocalCursor::DeleteTable() {
    CheckWritable();
    TVexDatabaseData& data = RefreshDatabaseData();
    TVexDatabaseLock lock(data);
    CloseTable();
    if (!data.TableExists(Table.FTableName))
        throw EVexException(err::DeleteTableNotFound, Table.FTableName);
    FTableData = data.FindOrCreateTableData(this);
    if (FTableData == nullptr) throw EVexException(err::DeleteTableNoTableData, Table.FTableName);
    // A failure is kept until the cursor has been detached, then thrown on. EmptyTable and
    // RenameTable work in the same way.
    std::exception_ptr failure;
    try {
        // The object IDs are read before the table is deleted, because the field definitions may
        // go together with the table data.
        if (FTableData->FFieldManager != nullptr) {
            const TVexFieldDefs& defs = FTableData->FFieldManager->FFieldDefs;
            for (int32_t i = 0; i < defs.GetCount(); ++i)
                Table.FSession->DeleteObject(defs.GetDef(i)->FObjectID);
        }
        FTableData->DeleteTable(this, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before CloseTable, which follows FTableData to find the database to lock. If the
    // deletion freed the table data, the pointer is dropped here and CloseTable cleans up the
    // cursor alone.
    ForgetTableDataIfGone(data);
    CloseTable();
    if (failure) std::rethrow_exception(failure);
}

void TVexLocalCursor::EmptyTable() {
    CheckWritable();
    TVexDatabaseData& data = RefreshDatabaseData();
    TVexDatabaseLock lock(data);
    CloseTable();
    if (!data.TableExists(Table.FTableName))
        throw EVexException(err::EmptyTableNotFound, Table.FTableName);
    FTableData = data.FindOrCreateTableData(this);
    if (FTableData == nullptr) throw EVexException(err::EmptyTableNoTableData, Table.FTableName);
    std::exception_ptr failure;
    try {
        FTableData->EmptyTable(this);
    } catch (...) {
        failure = std::current_exception();
    }
    CloseTable();
    if (failure) std::rethrow_exception(failure);
}

void TVexLocalCursor::RenameTable(const std::string& newTableName) {
    CheckWritable();
    TVexDatabaseData& data = RefreshDatabaseData();
    TVexDatabaseLock lock(data);
    CloseTable();
    if (!data.TableExists(Table.FTableName))
        throw EVexException(err::RenameTableNotFound, Table.FTableName);
    // Two different comparisons are at work. A name that SameName takes for the same table passes
    // this test, since the table found would be this one; the next test refuses just an identical
    // string. A change of spelling that SameName ignores therefore goes through.
    if (!SameName(newTableName, Table.FTableName) && data.TableExists(newTableName))
        throw EVexException(err::RenameTableExists, newTableName);
    if (newTableName == Table.FTableName)
        throw EVexException(err::RenameTableIntoItself, Table.FTableName);
    FTableData = data.FindOrCreateTableData(this);
    if (FTableData == nullptr) throw EVexException(err::RenameTableNoTableData, Table.FTableName);
    std::exception_ptr failure;
    try {
        FTableData->RenameTable(newTableName, this);
    } catch (...) {
        failure = std::current_exception();
    }
    CloseTable();
    if (failure) std::rethrow_exception(failure);
    // Reached on success alone: after a failed rename the exception above leaves the cursor with
    // the old name, which still finds the table.
    Table.FTableName = newTableName;
}

// Builds two lists. Layout.FFieldDefs is the table's own record layout; View.FVisibleFieldDefs is
// what the user of the cursor sees, and each of its entries points back to a table field through
// FFieldNoReference.
void TVexLocalCursor::InternalInitFieldDefs() {
    TTableLock lock(*this);
    const TVexFieldDefs& tableDefs = FTableData->FFieldManager->FFieldDefs;
    Layout.FFieldDefs = std::make_unique<TVexFieldDefs>();
    Layout.FFieldDefs->Assign(tableDefs);
    Layout.FFieldDefs->RecalcFieldOffsets();
    // While a projection is being set, the visible list already holds the chosen fields and must
    // survive. Otherwise it becomes a copy of the table's list in which visible field 0 refers to
    // table field 0, field 1 to field 1, and so on.
    if (!View.FSettingProjection || View.FVisibleFieldDefs == nullptr) {
        View.FVisibleFieldDefs = std::make_unique<TVexFieldDefs>();
        View.FVisibleFieldDefs->Assign(tableDefs);
        for (int32_t i = 0; i < View.FVisibleFieldDefs->GetCount(); ++i)
            View.FVisibleFieldDefs->GetDef(i)->FFieldNoReference = i;
    }
    InitRecordLayout();
    if (Layout.FIndexDefs != nullptr)
        Layout.FIndexDefs->Assign(FTableData->FIndexManager->FIndexDefs);
    Layout.FConstraintDefs = std::make_unique<TVexConstraintDefs>();
    if (FTableData->FConstraintManager != nullptr)
        Layout.FConstraintDefs->Assign(FTableData->FConstraintManager->FConstraintDefs);
}

// Returns at once if the cursor is open. It finds the table data through the cursor's own name and
// database, and undoes the attachment if opening fails. It does not fill the field definitions;
// InternalInitFieldDefs does that.
void TVexLocalCursor::OpenTableByFieldDefs(TVexFieldDefs&, TVexIndexDefs&, TVexConstraintDefs&) {
    if (Table.FIsOpen) return;
    TVexDatabaseData& data = RefreshDatabaseData();
    TVexDatabaseLock lock(data);
    FTableData = data.FindTableData(this);
    if (FTableData == nullptr) {
        // A disk table's data may simply not be loaded, so it is created here. In the in-process
        // stores the table data is the table, and not finding it means that there is no such
        // table.
        if (dynamic_cast<TVexDiskDatabaseData*>(&data) == nullptr)
            throw EVexException(err::OpenTableNotFound, Table.FTableName);
        FTableData = data.CreateTableData(this);
    }
    try {
        // Set before OpenTable, so that the flag is in place while the table opens.
        FTableData->FIsRepairing = Table.FIsRepairing;
        FTableData->OpenTable(this);
        Position.FirstPosition = true;
        Position.LastPosition = false;
        Layout.FIndexDefs = std::make_unique<TVexIndexDefs>();
        Layout.FIndexDefs->Assign(FTableData->FIndexManager->FIndexDefs);
        // An index ID kept from an earlier opening may name an index that is gone.
        SetIndexName(View.FIndexName);
        Table.FBLOBStreams.clear();
        delete View.FRecordBitmap;
        View.FRecordBitmap = nullptr;
        View.FRecordBitmap = new TVexRecordBitmap(FTableData);
    } catch (...) {
        try {
            ReleaseTableData();
        } catch (const std::exception&) {
            // The failure to open is the one to report.
        }
        Layout.FIndexDefs.reset();
        throw;
    }
    // Set last, so that after a failure the flag is still false and the next call tries again
    // instead of returning early.
    Table.FIsOpen = true;
}

// Works on a cursor that is already closed as well, which is why the table operations call it
// first without asking. Each stage runs even if an earlier one failed, and the first failure is
// thrown at the end.
void TVexLocalCursor::CloseTable() {
    // The stamp holds the address of a table data. Another one could later be allocated at the
    // same address, so a stamp must not outlive the opening it was taken in.
    FLastRead.Valid = false;
    FStampReads = false;
    // The table data knows its database even when the session has gone.
    std::unique_ptr<TVexDatabaseLock> lock;
    // The lock is on the database, not on the table data, so it can be held past ReleaseTableData,
    // which may free the latter. The pointer lets it be left out when nothing is attached.
    if (FTableData != nullptr)
        lock = std::make_unique<TVexDatabaseLock>(*FTableData->FDatabaseData);
    std::exception_ptr failure;
    try {
        // Must precede ReleaseTableData: closing a stream that was written puts its content into
        // the record buffer through FTableData.
        ClearBLOBStreams(false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Streams that could not be closed cleanly are let go all the same.
    for (TVexStream* s : Table.FBLOBStreams) delete s;
    Table.FBLOBStreams.clear();
    try {
        ReleaseTableData();
    } catch (...) {
        // The first failure wins; one from the streams is not replaced by a later one from the
        // table data.
        if (!failure) failure = std::current_exception();
    }
    delete View.FRecordBitmap;
    View.FRecordBitmap = nullptr;
    // The table may be emptied while closed, which starts its state count again.
    ForgetIndexPosition(*this);
    View.FFilterExpression.reset();
    Layout.FFieldDefs.reset();
    // A projection being set has its own list here, which InternalInitFieldDefs will keep on the
    // next opening. Dropping it would bring back all the table's fields.
    if (!View.FSettingProjection) View.FVisibleFieldDefs.reset();
    Layout.FIndexDefs.reset();
    Layout.FConstraintDefs.reset();
    Table.FIsOpen = false;
    if (failure) std::rethrow_exception(failure);
}

void TVexLocalCursor::LockTableData() {
    if (FTableData == nullptr) throw EVexException(err::LockTableDataClosed);
    if (Table.FSession != nullptr) Table.FSession->InProcessDatabaseData(FDatabaseData);
    FTableData->Lock();
}

// Pairs with one successful LockTableData and must run while FTableData is still set. TTableLock
// keeps the two together.
void TVexLocalCursor::UnlockTableData() {
    if (FTableData == nullptr) throw EVexException(err::UnlockTableDataClosed);
    FTableData->Unlock();
}

// Unlike DiskLockTable, this refuses a closed cursor with an exception. Tables of the in-process
// stores report success without any lock.
bool TVexLocalCursor::LockTable(TVexLockType lockType, int32_t tryCount, int32_t delay,
                                bool allowXIRWAfterSIRW) {
    if (FTableData == nullptr) throw EVexException(err::LockTableClosed);
    return !IsDiskTable() || DiskLockTable(lockType, tryCount, delay, allowXIRWAfterSIRW);
}

bool TVexLocalCursor::UnlockTable(TVexLockType lockType, bool ignoreIfNoLock) {
    if (FTableData == nullptr) throw EVexException(err::UnlockTableClosed);
    return !IsDiskTable() || DiskUnlockTable(lockType, ignoreIfNoLock);
}

void TVexLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
    CheckWritable();
    TTableLock lock(*this);
    FTableData->RenameField(oldName, newName);
}

// Brings the cursor's copies in line with the table data after an index change. The caller holds
// the table lock, since the managers' lists are read here without taking it. Lists that are null
// stay null.
void TVexLocalCursor::RefreshDefinitions() {
    if (Layout.FIndexDefs != nullptr)
        Layout.FIndexDefs->Assign(FTableData->FIndexManager->FIndexDefs);
    if (Layout.FConstraintDefs != nullptr && FTableData->FConstraintManager != nullptr)
        Layout.FConstraintDefs->Assign(FTableData->FConstraintManager->FConstraintDefs);
}

// The copy is renewed on each call, so indexes added through another cursor show up too. The
// cursor owns the returned list, and it is gone after CloseTable; on a closed cursor the result is
// null.
TVexIndexDefs* TVexLocalCursor::GetIndexDefs() {
    if (Layout.FIndexDefs != nullptr && FTableData != nullptr) {
        TTableLock lock(*this);
        Layout.FIndexDefs->Assign(FTableData->FIndexManager->FIndexDefs);
    }
    return Layout.FIndexDefs.get();
}

void TVexLocalCursor::AddIndex(TVexIndexDef* indexDef) {
    CheckWritable();
    TTableLock lock(*this);
    if (Layout.FIndexDefs != nullptr &&
        Layout.FIndexDefs->GetIndexDefByName(indexDef->FName) != nullptr)
        throw EVexException(err::AddIndexExists, indexDef->FName);
    FTableData->AddIndex(indexDef, this);
    RefreshDefinitions();
}

void TVexLocalCursor::DeleteIndex(const std::string& indexName) {
    CheckWritable();
    TTableLock lock(*this);
    // The name is turned into an object ID through the cursor's own copy of the definitions; a
    // missing copy counts as a name that was not found.
    TVexIndexDef* def =
        Layout.FIndexDefs != nullptr ? Layout.FIndexDefs->GetIndexDefByName(indexName) : nullptr;
    if (def == nullptr) throw EVexException(err::DeleteIndexNotFound, indexName);
    FTableData->DeleteIndex(def->FObjectID, this);
    RefreshDefinitions();
}

void TVexLocalCursor::DeleteAllIndexes() {
    CheckWritable();
    TTableLock lock(*this);
    FTableData->DeleteAllIndexes(this);
    RefreshDefinitions();
}

// Indexes are defined on the table's field names, but a projection may show a field under another
// one. A name the table knows stays as it is; otherwise a visible field with reference 2, say,
// yields the name of table field 2. Names found in neither list pass unchanged, and the table data
// has to deal with them.
TVexStrings TVexLocalCursor::TableFieldNames(const TVexStrings& fieldNames) const {
    TVexStrings names = fieldNames;
    if (Layout.FFieldDefs == nullptr || View.FVisibleFieldDefs == nullptr) return names;
    for (std::string& name : names) {
        if (Layout.FFieldDefs->GetFieldDefByName(name) != nullptr) continue;
        if (const TVexFieldDef* visible = View.FVisibleFieldDefs->GetFieldDefByName(name))
            name = Layout.FFieldDefs->GetDef(visible->FFieldNoReference)->FName;
    }
    return names;
}

std::string TVexLocalCursor::FindOrCreateIndex(const TVexStrings& fieldNamesList,
                                               const TVexStrings& ascDescList,
                                               const TVexStrings& caseSensitivityList,
                                               bool& isCreated) {
    TTableLock lock(*this);
    const TVexStrings names = TableFieldNames(fieldNamesList);
    std::string indexName =
        FTableData->FindOrCreateIndex(this, &names, &ascDescList, &caseSensitivityList, isCreated);
    // An index may just have been added. The copy must know it before a caller such as
    // ApplyDistinct selects it by name.
    if (Layout.FIndexDefs != nullptr)
        Layout.FIndexDefs->Assign(FTableData->FIndexManager->FIndexDefs);
    return indexName;
}

bool TVexLocalCursor::IndexExists(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                                  const TVexStrings& caseSensitivityList) {
    TTableLock lock(*this);
    const TVexStrings names = TableFieldNames(fieldNamesList);
    return FTableData->IndexExists(this, &names, &ascDescList, &caseSensitivityList);
}

// Tries the cheapest way first: a null sets just the flag, equal types and sizes copy bytes, BLOB
// to BLOB moves the stored blocks, and the rest goes through a variant. With directAccess the
// source number counts the table's fields, otherwise the visible ones; the destination number
// always counts visible fields.
void TVexLocalCursor::CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                                     TVexCursor* destCursor) {
    const auto& srcDefs = directAccess ? Layout.FFieldDefs : View.FVisibleFieldDefs;
    const int32_t srcCount = CountOf(srcDefs);
    if (srcFieldNo < 0 || srcFieldNo >= srcCount)
        throw EVexException(err::CopyFieldSourceNumber, srcFieldNo, srcCount);
    const int32_t destCount = CountOf(destCursor->View.FVisibleFieldDefs);
    if (destFieldNo < 0 || destFieldNo >= destCount)
        throw EVexException(err::CopyFieldDestNumber, destFieldNo, destCount);
    // Both numbers are brought down to table fields, because record buffers are laid out by the
    // table and not by the projection. If visible field 1 refers to table field 4, the bytes are
    // found at the offset of field 4.
    const int32_t srcNo =
        directAccess ? srcFieldNo : srcDefs->GetDef(srcFieldNo)->FFieldNoReference;
    const int32_t destNo =
        destCursor->View.FVisibleFieldDefs->GetDef(destFieldNo)->FFieldNoReference;
    const TVexFieldDef& src = *Layout.FFieldDefs->GetDef(srcNo);
    const TVexFieldDef& dest = *destCursor->Layout.FFieldDefs->GetDef(destNo);
    const uint8_t* srcBuffer = Buffers.FCurrentRecordBuffer;
    uint8_t* destBuffer = destCursor->Buffers.FCurrentRecordBuffer;
    if (IsFieldNull(srcBuffer, srcNo)) {
        SetFieldNull(destBuffer, destNo, true);
        return;
    }
    const bool srcBlob = IsBlobBaseFieldType(src.FBaseFieldType);
    // The sizes must match as well as the types. Copying a 20-byte field into a 10-byte one of the
    // same type would run over the field behind it, so such pairs take the variant path. BLOBs are
    // kept out and handled below.
    if (src.FBaseFieldType == dest.FBaseFieldType && !srcBlob &&
        src.FMemoryDataSize == dest.FMemoryDataSize) {
        SetFieldNull(destBuffer, destNo, false);
        std::memcpy(destBuffer + dest.FMemoryOffset, srcBuffer + src.FMemoryOffset,
                    static_cast<size_t>(src.FMemoryDataSize));
        return;
    }
    // The direct way calls the other cursor's table data, so it needs a local cursor with a table
    // attached. Any other destination gets the value through SetFieldValue.
    auto* destLocal = dynamic_cast<TVexLocalCursor*>(destCursor);
    if (srcBlob && IsBlobBaseFieldType(dest.FBaseFieldType) && destLocal != nullptr &&
        destLocal->FTableData != nullptr && FTableData != nullptr) {
        // The compressed blocks travel as they are.
        TVexPartialTemporaryBLOBDescriptor descriptor;
        uint8_t* data = nullptr;
        TTableLock lock(*this);
        TTableLock destLock(*destLocal);
        FTableData->GetDirectBlobData(this, srcNo, Buffers.FCurrentRecordBuffer, descriptor, data);
        // The block obtained from GetDirectBlobData has to be given back whether or not the
        // destination accepts it, so the failure waits until FreeDirectBlobData has run.
        std::exception_ptr failure;
        try {
            destLocal->FTableData->SetDirectBlobData(destLocal, destNo, destBuffer, descriptor,
                                                     data);
        } catch (...) {
            failure = std::current_exception();
        }
        FTableData->FreeDirectBlobData(this, srcNo, Buffers.FCurrentRecordBuffer, descriptor, data);
        if (failure) std::rethrow_exception(failure);
        return;
    }
    TVexVariant value;
    GetFieldValue(value, srcFieldNo, directAccess);
    destCursor->SetFieldValue(value, destFieldNo, false, nullptr);
}

void TVexLocalCursor::InternalInitRecord(uint8_t* recordBuffer, bool insertMode) {
    const int32_t count = CountOf(Layout.FFieldDefs);
    // One flag bit per field, rounded up to whole bytes: 10 fields need (10 + 7) / 8 = 2 bytes.
    // With a 60-byte record these 2 bytes are filled with ones, which marks the fields null, and
    // the other 58 with zeros. With no fields nothing is written.
    const int32_t bitmap = (count + 7) / 8;
    const int32_t size = count > 0 ? Layout.FFieldDefs->GetMemoryRecordBufferSize() : 0;
    std::memset(recordBuffer, 0xFF, static_cast<size_t>(bitmap));
    if (size > bitmap) std::memset(recordBuffer + bitmap, 0, static_cast<size_t>(size - bitmap));
    // Defaults go on top of the nulls set above, so the order matters. Temporary tables get none,
    // and a record that is not being inserted stays entirely null.
    if (insertMode && FTableData != nullptr && !IsTemporaryTable()) {
        TTableLock lock(*this);
        FTableData->FFieldManager->ApplyDefaultValuesToRecordBuffer(Table.FSession, recordBuffer);
    }
}

void TVexLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
    // Must come first: the table data reads the buffer to find what hangs from it, and after the
    // base class has freed the buffer that is no longer possible.
    ReleaseRecordBufferCaches(buffer);
    TVexCursor::FreeRecordBuffer(buffer);
}

void TVexLocalCursor::ReleaseRecordBufferCaches(uint8_t* buffer) {
    if (FTableData == nullptr || buffer == nullptr) return;
    // Only a BLOB field caches anything in a record buffer, and the buffer's layout is the
    // table's own fields: without one there is nothing to clear, and no lock to take for it.
    if (const TVexFieldDefs* defs = Layout.FFieldDefs.get(); defs != nullptr) {
        bool blob = false;
        for (int32_t i = 0; i < defs->GetCount() && !blob; ++i) blob = defs->GetDef(i)->IsBlob();
        if (!blob) return;
    }
    // Also reached when the cursor has no field definitions. It then cannot rule out a BLOB field,
    // so the table data is asked.
    TTableLock lock(*this);
    FTableData->ClearBlobsCacheInRecordBuffer(buffer);
}

// --- navigation ---

int64_t TVexLocalCursor::GetRecordCount() {
    TTableLock lock(*this);
    return FTableData->GetRecordCount(this);
}

TVexGetRecordResult TVexLocalCursor::GetRecordBuffer(TVexGetRecordMode getRecordMode) {
    // Only a cursor that changes rows at bookmarks stamps its reads (FLastRead stays invalid
    // until then): no other cursor pays for it.
    if (FStampReads) return StampedRead(getRecordMode);
    TTableLock lock(*this);
    return FTableData->GetRecordBuffer(this, getRecordMode);
}

TVexGetRecordResult TVexLocalCursor::StampedRead(TVexGetRecordMode getRecordMode) {
    TTableLock lock(*this);
    // Taken before the read: whatever moves during it moves the stamp's numbers too. Only a
    // read of the record at the position (a bookmark's) is stamped: no walk pays for it.
    TReadStamp stamp;
    const bool stamped = getRecordMode == grmCurrent && TakeReadStamp(stamp);
    // Dropped before the read, so that a failed read or an exception does not leave an old stamp
    // describing a buffer that may have been overwritten.
    FLastRead.Valid = false;
    const TVexGetRecordResult result = FTableData->GetRecordBuffer(this, getRecordMode);
    if (stamped && result == grrOK) {
        // The record ID and the buffer are noted after the read, when the position it settled on
        // is known.
        FLastRead = stamp;
        FLastRead.RecordID = Position.CurrentRecordID;
        FLastRead.Buffer = Buffers.FCurrentRecordBuffer;
    }
    return result;
}

// Gives no stamp in multi-user mode, so PostBody and DeleteBody read the record again there before
// they change it.
bool TVexLocalCursor::TakeReadStamp(TReadStamp& stamp) const {
    TVexDiskTableData* disk = DiskTable();
    if (disk == nullptr || MultiUser() || disk->FRecordManager == nullptr) return false;
    stamp.Valid = true;
    stamp.Table = disk;
    // Two counters are kept, and a move of either one ends the stamp: taken at generation 41 and
    // table state 7, it no longer holds at 42 or at 8.
    stamp.Generation = disk->FPageManager->ChangeGeneration();
    stamp.TableState = disk->FRecordManager->FTableState;
    return true;
}

// True means that the row in the buffer is still what the table holds, so PostBody and DeleteBody
// can leave out their check read. Any doubt gives false, which costs no more than that read.
bool TVexLocalCursor::LastReadStillCurrent() {
    if (!Table.FChangesByBookmark) return false;
    // The first change at a bookmark starts the stamps; its own row is checked by reading it.
    FStampReads = true;
    // A restricted view may no longer contain the record even though the table has not changed,
    // and only a real read finds that out.
    if (!FLastRead.Valid || IsViewRestricted()) return false;
    TReadStamp now;
    // The bookmark and the buffer are compared too: an untouched table proves nothing if the
    // buffer now holds another record or the cursor uses another buffer.
    return TakeReadStamp(now) && now.Table == FLastRead.Table &&
           now.Generation == FLastRead.Generation && now.TableState == FLastRead.TableState &&
           FLastRead.RecordID == BookmarkRecordID() &&
           FLastRead.Buffer == Buffers.FCurrentRecordBuffer;
}

void TVexLocalCursor::SetRecNo(int64_t value) {
    TTableLock lock(*this);
    FTableData->SetRecNo(this, value);
}

int64_t TVexLocalCursor::GetRecNo() {
    TTableLock lock(*this);
    return FTableData->GetRecNo(this);
}

// Returns -1, 0 or 1. With an index applied, the index columns decide first, and rows with equal
// keys fall back to their place in the file, so two different records do not compare as equal.
int32_t TVexLocalCursor::CompareRecordsOrder(TVexPageItemID recordID1, TVexPageItemID recordID2) {
    if (IsIndexApplied() && FTableData != nullptr) {
        TTableLock lock(*this);
        TBuffer a(Layout.FRecordBufferSize), b(Layout.FRecordBufferSize);
        int32_t result = 0;
        {
            // Restores the cursor's position and buffer pointer at the end of this block, while
            // the scratch buffers a and b still exist. Without the inner block the cursor could be
            // left pointing into them.
            const TVexPositionGuard position(this, gsPositionAndRecordBuffer);
            // Both flags have to be off for grmCurrent to read the record named by
            // CurrentRecordID; set, they say that the cursor stands before the first or behind the
            // last record. The other check reads here do the same.
            Position.FirstPosition = Position.LastPosition = false;
            Buffers.FCurrentRecordBuffer = a.Bytes();
            Position.CurrentRecordID = recordID1;
            if (FTableData->GetRecordBuffer(this, grmCurrent) != grrOK) {
                // A first record that cannot be read sorts before the second; an unreadable second
                // one gives 1 below.
                result = -1;
            } else {
                Buffers.FCurrentRecordBuffer = b.Bytes();
                Position.FirstPosition = Position.LastPosition = false;
                Position.CurrentRecordID = recordID2;
                if (FTableData->GetRecordBuffer(this, grmCurrent) != grrOK) {
                    result = 1;
                } else {
                    TVexIndex* index = FTableData->FIndexManager->OpenIndex(View.FIndexID);
                    result = index->CompareRecordBuffersByIndex(a.Bytes(), b.Bytes(),
                                                                index->FIndexDef->GetColumnCount());
                }
            }
        }
        if (result != 0) return result < 0 ? -1 : 1;
    }
    // The page decides before the item: page 4, item 9 comes before page 5, item 0.
    if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo < recordID2.PageNo ? -1 : 1;
    if (recordID1.ItemNo != recordID2.ItemNo) return recordID1.ItemNo < recordID2.ItemNo ? -1 : 1;
    return 0;
}

// Sets the flags without reading anything. CurrentRecordID keeps its old value, and the next
// GetRecordBuffer call does the move.
void TVexLocalCursor::InternalFirst() {
    Position.FirstPosition = true;
    Position.LastPosition = false;
}

void TVexLocalCursor::InternalLast() {
    Position.FirstPosition = false;
    Position.LastPosition = true;
}

// --- record changes ---

TVexPageItemID TVexLocalCursor::BookmarkRecordID() const {
    // Taken from the bookmark inside the record buffer and not from Position, so posts and deletes
    // hit the row the buffer came from, even if the cursor's position has moved since.
    return TVexPageItemID::LoadFrom(Buffers.FCurrentRecordBuffer + Layout.FBookmarkOffset);
}

// Lock conflicts and changed rows are reported through FErrorCode, not by exception. On success in
// multi-user mode the table lock and the record lock stay held after the return, until
// InternalPost or InternalCancel gives them up.
void TVexLocalCursor::InternalEdit() {
    CheckWritable();
    TTableLock lock(*this);
    Buffers.FErrorCode = ceOK;
    if (IsTemporaryTable()) {
        Buffers.FErrorCode = ceEditTemporary;
        return;
    }
    if (!IsDiskTable() || !MultiUser()) return;
    // The kind taken here decides what the later steps release: outside a transaction they unlock
    // ltSIRW, while inside one ltXIRW stays in place after a post or cancel.
    const TVexLockType lockType = InTransaction() ? ltXIRW : ltSIRW;
    if (!DiskLockTable(lockType, EditTableLockTries, EditTableLockDelayMS, true)) {
        Buffers.FErrorCode = ceTableLocked;
        return;
    }
    if (!DiskLockRecord(Position.CurrentRecordID, RecordLockTries, RecordLockDelayMS)) {
        // The table lock is given back so that a refused edit leaves no lock behind. The exception
        // path and the check at the end of the method serve the same rule.
        DiskUnlockTable(lockType, false);
        Buffers.FErrorCode = ceRecordLocked;
        return;
    }
    try {
        // Another session's change is found now, not only when the edit is posted.
        TSavedRecord held(Buffers.FCurrentRecordBuffer, Layout.FRecordBufferSize);
        // The read overwrites the current buffer with the stored row, which is then compared with
        // the copy. If the row is gone or differs, the copy is put back, so the user still sees
        // what was there before.
        Position.FirstPosition = Position.LastPosition = false;
        if (FTableData->GetRecordBuffer(this, grmCurrent) != grrOK) {
            Buffers.FErrorCode = ceDeletedOnUpdate;
            held.PutBack();
        } else if (!FTableData->FFieldManager->CompareRecordBuffers(held.Bytes(),
                                                                    Buffers.FCurrentRecordBuffer)) {
            Buffers.FErrorCode = ceChangedOnUpdate;
            held.PutBack();
        }
    } catch (...) {
        DiskUnlockRecord(Position.CurrentRecordID);
        DiskUnlockTable(lockType, false);
        throw;
    }
    if (Buffers.FErrorCode != ceOK) {
        DiskUnlockRecord(Position.CurrentRecordID);
        DiskUnlockTable(lockType, false);
    }
}

// Each attempt asks just once and without delay; the repeating and sleeping are left to Retry.
// Waiting inside DiskLockTable instead would keep the database's lock for the whole time.
bool TVexLocalCursor::LockTableWithSleeps(TVexLockType lockType, int32_t attempts,
                                          int32_t sleepMS) {
    // The wait leaves the database's lock, and another session's release ends it.
    return FTableData->FDatabaseData->FCSect.Retry(
        attempts, [&] { return sleepMS; }, [&] { return DiskLockTable(lockType, 1, 0, true); });
}

TVexDiskDatabaseData* TVexLocalCursor::WriteGate() const {
    // Only a file's tables are disk tables, and only a file has the right to change: the
    // in-process stores ("MEMORY", "TEMP") have none, so a row into them asks nobody.
    if (!IsDiskTable()) {
        assert(dynamic_cast<TVexDiskDatabaseData*>(FTableData->FDatabaseData) == nullptr);
        return nullptr;
    }
    // The cast rests on disk tables belonging to a disk database; the assertion above checks the
    // opposite case in debug builds.
    return static_cast<TVexDiskDatabaseData*>(FTableData->FDatabaseData);
}

// Stores without a gate grant the right at once. The flag tells the database that the change is
// part of a transaction or a batch; for a batch the right is handed back by EndBatchUpdate or
// CancelBatchUpdate.
bool TVexLocalCursor::AcquireWrite(int32_t attempts, int32_t sleepMS) {
    TVexDiskDatabaseData* disk = WriteGate();
    return disk == nullptr || disk->AcquireWrite(SessionID(), InTransaction() || Table.FBatchUpdate,
                                                 attempts, sleepMS);
}

void TVexLocalCursor::ReleaseWrite() {
    if (TVexDiskDatabaseData* disk = WriteGate()) disk->ReleaseWrite(SessionID());
}

// Outside multi-user mode the write right replaces the lock protocol. In multi-user mode a disk
// table is locked around PostBody, and an exception from it is held back until the locks have been
// released.
void TVexLocalCursor::InternalPost(bool toInsert) {
    CheckWritable();
    TTableLock lock(*this);
    Buffers.FErrorCode = ceOK;
    Buffers.FErrorMessage.clear();
    if (!MultiUser()) {
        if (!AcquireWrite(PostTableLockTries, PostTableLockSleepMS)) {
            Buffers.FErrorCode = ceTableLocked;
            return;
        }
        PostBody(toInsert);
        return;
    }
    const bool inTransaction = InTransaction();
    const bool disk = IsDiskTable();
    if (disk && !LockTableWithSleeps(inTransaction ? ltXIRW : ltRW, PostTableLockTries,
                                     PostTableLockSleepMS)) {
        Buffers.FErrorCode = ceTableLocked;
        return;
    }
    std::exception_ptr failure;
    try {
        PostBody(toInsert);
    } catch (...) {
        failure = std::current_exception();
    }
    if (disk) {
        // After -8 the record lock of an update stays, so the caller can correct and post again.
        if (!toInsert && Buffers.FErrorCode != ceException) {
            // Gives up what InternalEdit took. Inside a transaction that was ltXIRW, not ltSIRW,
            // so there the missing lock is ignored.
            DiskUnlockRecord(Position.CurrentRecordID);
            DiskUnlockTable(ltSIRW, inTransaction);
        }
        // Releases the lock taken for this post. In a transaction it was ltXIRW, which is left in
        // place.
        if (!inTransaction) DiskUnlockTable(ltRW, false);
    }
    if (failure) std::rethrow_exception(failure);
}

// Expects the table lock, and the write right or the table's file lock, to be held by
// InternalPost. An update stores the buffer only after making sure that the row is still the one
// the user began to edit.
void TVexLocalCursor::PostBody(bool toInsert) {
    const int32_t sessionID = SessionID();
    try {
        if (toInsert) {
            // Comes before the autoinc values are handed out, because another session may have
            // changed the table since this one last looked at it.
            if (IsDiskTable()) DiskLoadMostUpdated();
            FTableData->FFieldManager->ApplyAutoincsToRecordBuffer(Table.FSession,
                                                                   Buffers.FCurrentRecordBuffer);
        }
        // Runs after the autoinc values are in the buffer, so that the constraints see the record
        // as it will be stored.
        if (!IsTemporaryTable() && FTableData->FConstraintManager != nullptr)
            FTableData->FConstraintManager->CheckConstraints(
                sessionID, Buffers.FCurrentRecordBuffer, Buffers.FEditRecordBuffer, toInsert,
                Position.CurrentRecordID, true, true);
    } catch (const std::exception& e) {
        // Returns before the BLOB streams are closed, so they stay open with their content while
        // the caller corrects the record. Exceptions from the later steps are not turned into a
        // code; they travel on through InternalPost.
        Buffers.FErrorCode = ceException;
        Buffers.FErrorMessage = e.what();
        return;
    }
    // Closing the writable streams moves their content into the record buffer, which must happen
    // before the record is stored. Streams opened for reading stay open.
    ClearBLOBStreams(true);
    if (toInsert) {
        TVexCursor* self = this;
        Buffers.FErrorCode = FTableData->InsertRecord(self) ? ceOK : ceNotAdded;
        // The buffer's bookmark gets the ID of the new record, so a later update or delete from
        // this buffer finds the row through BookmarkRecordID.
        Position.CurrentRecordID.StoreTo(Buffers.FCurrentRecordBuffer + Layout.FBookmarkOffset);
        Buffers.FCurrentRecordBuffer[Layout.FBookmarkOffset + 6] = InsertedBookmarkFlag;
        return;
    }
    Position.CurrentRecordID = BookmarkRecordID();
    if (LastReadStillCurrent()) {
        Position.FirstPosition = Position.LastPosition = false;
        Buffers.FErrorCode = FTableData->UpdateRecord(this) ? ceOK : ceNotUpdated;
        return;
    }
    // The check read below lands in the same buffer that holds the user's values, so these are set
    // aside first and put back on each normal way out.
    TSavedRecord newValues(Buffers.FCurrentRecordBuffer, Layout.FRecordBufferSize);
    Position.FirstPosition = Position.LastPosition = false;
    if (FTableData->GetRecordBuffer(this, grmCurrent) != grrOK) {
        Buffers.FErrorCode = ceDeletedOnUpdate;
        newValues.PutBack();
        return;
    }
    // FEditRecordBuffer holds the row as it was when the edit began. If it says 10, the user typed
    // 12 and the table now holds 11, the post ends with ceChangedOnUpdate and 12 is back in the
    // buffer. Without an edit buffer there is nothing to compare and the update goes ahead.
    if (Buffers.FEditRecordBuffer != nullptr &&
        !FTableData->FFieldManager->CompareRecordBuffers(Buffers.FEditRecordBuffer,
                                                         Buffers.FCurrentRecordBuffer)) {
        Buffers.FErrorCode = ceChangedOnUpdate;
        newValues.PutBack();
        return;
    }
    // UpdateRecord works on the current buffer. Without this step it would store the row just read
    // and lose the user's changes.
    newValues.PutBack();
    Buffers.FErrorCode = FTableData->UpdateRecord(this) ? ceOK : ceNotUpdated;
}

// No InternalEdit comes before a delete, so this method takes the table and record locks itself
// and lets the record lock go before it returns.
void TVexLocalCursor::InternalDelete() {
    CheckWritable();
    TTableLock lock(*this);
    Buffers.FErrorCode = ceOK;
    if (!MultiUser() || !IsDiskTable()) {
        if (!AcquireWrite(DeleteTableLockTries, DeleteTableLockSleepMS)) {
            Buffers.FErrorCode = ceTableLocked;
            return;
        }
        DeleteBody();
        return;
    }
    const bool inTransaction = InTransaction();
    const TVexLockType lockType = inTransaction ? ltXIRW : ltRW;
    if (!LockTableWithSleeps(lockType, DeleteTableLockTries, DeleteTableLockSleepMS)) {
        Buffers.FErrorCode = ceTableLocked;
        return;
    }
    // Kept in a local variable because DeleteBody works on Position.CurrentRecordID; the unlock
    // has to name exactly the record that was locked.
    const TVexPageItemID recordID = BookmarkRecordID();
    if (!DiskLockRecord(recordID, RecordLockTries, RecordLockDelayMS)) {
        DiskUnlockTable(lockType, false);
        Buffers.FErrorCode = ceRecordLocked;
        return;
    }
    std::exception_ptr failure;
    try {
        DeleteBody();
    } catch (...) {
        failure = std::current_exception();
    }
    DiskUnlockRecord(recordID);
    // In a transaction the lock is ltXIRW and stays held; just the record lock has been released.
    if (!inTransaction) DiskUnlockTable(ltRW, false);
    if (failure) std::rethrow_exception(failure);
}

void TVexLocalCursor::DeleteBody() {
    if (IsTemporaryTable()) {
        Buffers.FErrorCode = ceDeleteTemporary;
        return;
    }
    Position.CurrentRecordID = BookmarkRecordID();
    if (LastReadStillCurrent()) {
        Position.FirstPosition = Position.LastPosition = false;
        Buffers.FErrorCode = FTableData->DeleteRecord(this) ? ceOK : ceNotDeleted;
        return;
    }
    TSavedRecord held(Buffers.FCurrentRecordBuffer, Layout.FRecordBufferSize);
    Position.FirstPosition = Position.LastPosition = false;
    if (FTableData->GetRecordBuffer(this, grmCurrent) != grrOK) {
        Buffers.FErrorCode = ceDeletedOnDelete;
        held.PutBack();
        return;
    }
    // Compares the first FRecordSize bytes, although the copy covers the whole FRecordBufferSize.
    // What lies behind the record data does not count as a change made by someone else.
    if (!BuffersEqual(held.Bytes(), Buffers.FCurrentRecordBuffer, Layout.FRecordSize)) {
        Buffers.FErrorCode = ceChangedOnDelete;
        held.PutBack();
        return;
    }
    // The record data is known to be equal here; putting the copy back restores the rest of the
    // buffer too.
    held.PutBack();
    Buffers.FErrorCode = FTableData->DeleteRecord(this) ? ceOK : ceNotDeleted;
}

void TVexLocalCursor::InternalCancel(bool toInsert) {
    TTableLock lock(*this);
    Buffers.FErrorCode = ceOK;
    // Comes first because closing a written stream puts its content into the record buffer. The
    // steps after it then clear the BLOB data from there; the other way round, some would remain.
    ClearBLOBStreams(true);
    if (IsDiskTable()) DiskClearModifiedBLOBFields(Buffers.FCurrentRecordBuffer);
    if (toInsert) FTableData->ClearBLOBFieldsInRecordBuffer(Buffers.FCurrentRecordBuffer);
    // Releases the locks that InternalEdit left held. The table unlock tolerates a missing lock,
    // and in a transaction ltXIRW is left in place.
    if (!toInsert && IsDiskTable() && MultiUser()) {
        DiskUnlockRecord(Position.CurrentRecordID);
        if (!InTransaction()) DiskUnlockTable(ltSIRW, true);
    }
}

bool TVexLocalCursor::IsRecordLocked() {
    TTableLock lock(*this);
    // Note the side effect: asking moves the cursor's position to the bookmarked record.
    Position.CurrentRecordID = BookmarkRecordID();
    return IsDiskTable() && DiskIsRecordLocked(Position.CurrentRecordID);
}

// --- views ---

void TVexLocalCursor::ClearRecordBitmap() {
    if (View.FRecordBitmap != nullptr) View.FRecordBitmap->Clear();
}

// Distinct rests on an index over the given fields, in which rows with equal values lie next to
// each other. The field count says how many leading index columns decide equality, 2 for a list of
// two fields. The bitmap is disabled because the view has changed.
void TVexLocalCursor::ApplyDistinct(const TVexStrings& fieldNamesList,
                                    const TVexStrings& ascDescList,
                                    const TVexStrings& caseSensitivityList) {
    TTableLock lock(*this);
    bool isCreated = false;
    const std::string indexName =
        FindOrCreateIndex(fieldNamesList, ascDescList, caseSensitivityList, isCreated);
    SetIndexName(indexName);
    View.FDistinctFieldCount = static_cast<int32_t>(fieldNamesList.size());
    DisableRecordBitmap();
}

namespace {

std::unique_ptr<TVexExpression> NewExpression() {
    TVexExpressionServices* services = ExpressionServices();
    // The services are looked up on each call and may be absent; filters and searches then fail
    // here with a clear error. The caller owns the new expression.
    if (services == nullptr) throw EVexException(err::NoExpressionServices);
    return services->CreateExpression();
}

}  // namespace

void TVexLocalCursor::ActivateFilters(const std::string& filterText, bool caseInsensitive,
                                      bool partialKey) {
    // The old filter goes before the new text is parsed, and the new one is installed only once
    // parsing has succeeded. A text that cannot be parsed therefore leaves the cursor unfiltered,
    // not with the earlier filter.
    View.FFilterExpression.reset();
    DisableRecordBitmap();
    auto expression = NewExpression();
    expression->ParseForFilter(this, filterText, caseInsensitive, partialKey);
    View.FFilterExpression = std::move(expression);
    DisableRecordBitmap();
}

void TVexLocalCursor::DeactivateFilters() {
    View.FFilterExpression.reset();
    DisableRecordBitmap();
}

bool TVexLocalCursor::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                             bool caseInsensitive, bool partialKey) {
    // The expression lives for this one search and does not touch the view's filter. It is parsed
    // before the table lock is taken, so a bad key list fails without locking.
    auto expression = NewExpression();
    expression->ParseForLocate(this, keyFields, keyValues, caseInsensitive, partialKey);
    TTableLock lock(*this);
    return FTableData->Locate(this, expression.get());
}

bool TVexLocalCursor::FindKey(TVexSearchCondition searchCondition) {
    TTableLock lock(*this);
    return FTableData->FindKey(this, searchCondition);
}

// Uses the same search as Locate, with an expression built from one field, an operator and a
// value.
bool TVexLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, TVexDataOperator op,
                                                const TVexVariant& value) {
    auto expression = NewExpression();
    expression->ParseForIsAnyRecordMatchCondition(this, fieldName, op, value);
    TTableLock lock(*this);
    return FTableData->Locate(this, expression.get());
}

// --- BLOB streams ---

TVexLocalBLOBStream* TVexLocalCursor::BLOBStreamAt(size_t index, const TVexError& nilError) const {
    // The cast holds because InternalCreateBlobStream puts nothing but TVexLocalBLOBStream objects
    // into the list. The caller supplies the error, so the message tells which operation met the
    // null entry.
    auto* stream = static_cast<TVexLocalBLOBStream*>(Table.FBLOBStreams[index]);
    if (stream == nullptr) throw EVexException(nilError);
    return stream;
}

// The stream is both returned and listed in Table.FBLOBStreams, and CloseBLOBStream later frees
// it. Null comes back when a read cannot get the table lock, when the row can no longer be read,
// or when the table data supplies no stream.
TVexStream* TVexLocalCursor::InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                                      TVexBLOBOpenMode openMode,
                                                      bool canDoGetRecordBuffer) {
    const bool writes = openMode == bomWrite || openMode == bomReadWrite;
    if (writes) CheckWritable();
    TTableLock lock(*this);
    const bool sharedLock = IsDiskTable() && FTableData->FDatabaseData->FMultiUser;
    if (sharedLock && !DiskLockTable(ltS, BlobTableLockTries, BlobTableLockDelayMS, true)) {
        // A BLOB that is to be written must not vanish without a word.
        if (writes) throw EVexException(err::BlobStreamTableLocked);
        return nullptr;
    }
    // Releases the shared lock on each way out, including the exceptions below. Declared after the
    // table lock, it is destroyed first, so the unlock still runs under that lock.
    struct TSharedUnlock {
        TVexLocalCursor* Cursor;
        bool Held;
        ~TSharedUnlock() {
            if (Held) Cursor->DiskUnlockTable(ltS, false);
        }
    } unlock{this, sharedLock};
    // While browsing, another session may have deleted the row, so it is read again before its
    // BLOB is opened. During an insert or edit the buffer holds values not yet posted, which a
    // fresh read must not replace.
    if (sharedLock && canDoGetRecordBuffer && !toInsert && !toEdit && Table.FBLOBStreams.empty()) {
        TVexGetRecordResult result = grrError;
        {
            const TVexPositionGuard position(this);
            Position.FirstPosition = Position.LastPosition = false;
            result = FTableData->GetRecordBuffer(this, grmCurrent);
        }
        if (result != grrOK) return nullptr;
    }
    const int32_t count = CountOf(View.FVisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(err::CreateBlobFieldNumber, fieldNo, count);
    // Streams carry the table's field number, not the visible one, so they can still be matched
    // when the projection orders the fields differently.
    const int32_t n = View.FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference;
    // A field can have one writable stream at a time, since two would each write their own content
    // into the same record buffer field. Streams opened for reading do not block a writer.
    if (writes) {
        for (size_t i = 0; i < Table.FBLOBStreams.size(); ++i) {
            const TVexLocalBLOBStream* open = BLOBStreamAt(i, err::CreateBlobNilStream);
            if (open->FFieldNo == n && open->CanWrite())
                throw EVexException(err::BlobFieldAlreadyOpen, n,
                                    Layout.FFieldDefs->GetDef(n)->FName.c_str());
        }
    }
    std::unique_ptr<TVexStream> value =
        FTableData->InternalCreateBlobStream(this, toInsert, n, openMode);
    if (value == nullptr) return nullptr;
    auto stream = std::make_unique<TVexLocalBLOBStream>(std::move(value), this, openMode, n);
    // Listed while the unique pointer still owns the stream: if the list cannot grow, the stream
    // is freed and not lost.
    Table.FBLOBStreams.push_back(stream.get());
    return stream.release();
}

void TVexLocalCursor::CloseBLOBStream(TVexLocalBLOBStream* stream) {
    // Takes over the stream and frees it at the end of the method, after the components' stream
    // that wraps it has gone.
    std::unique_ptr<TVexLocalBLOBStream> owned(stream);
    std::erase(Table.FBLOBStreams, stream);
    // The components' stream closes the field once more when it goes; it no longer finds this
    // stream in the list.
    if (TVexStream* user = stream->FUserBLOBStream) {
        // Cleared before the delete, so that a call coming back from the components' stream cannot
        // free it a second time.
        stream->FUserBLOBStream = nullptr;
        delete user;
    }
}

void TVexLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
    TTableLock lock(*this);
    const int32_t count = CountOf(View.FVisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count)
        throw EVexException(err::CloseBlobFieldNumber, fieldNo, count);
    const int32_t n = View.FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference;
    // Looks for null entries before anything is closed, so that this error is raised while the
    // streams and the record buffer are still untouched.
    for (size_t i = 0; i < Table.FBLOBStreams.size(); ++i) BLOBStreamAt(i, err::CloseBlobNilStream);
    size_t i = 0;
    while (i < Table.FBLOBStreams.size()) {
        TVexLocalBLOBStream* stream = BLOBStreamAt(i, err::CloseBlobNilStream);
        if (stream->FFieldNo != n) {
            ++i;
            continue;
        }
        if (stream->CanWrite()) {
            // The components mark the stream modified when they wrote through it.
            if (stream->Modified()) stream->FTemporaryStream->SetModified(true);
            // The content reaches the record buffer here, and the table itself only when the
            // record is posted. The stream must still exist at this point, so closing it comes
            // later.
            FTableData->WriteBLOBFieldToRecordBuffer(this, n, stream->FTemporaryStream.get());
        }
        // An unchanged BLOB of a disk table need not stay in the record buffer, as it can be read
        // from the file again.
        if (!stream->Modified() && IsDiskTable())
            FTableData->ClearBLOBFieldInRecordBuffer(Buffers.FCurrentRecordBuffer, n);
        CloseBLOBStream(stream);
        i = 0;  // the list may have changed under the components' stream
    }
}

// Posting and cancelling pass true and close just the writable streams, while CloseTable passes
// false and closes all of them. The index moves on only past a stream that is skipped; after a
// removal the same index is looked at again.
void TVexLocalCursor::ClearBLOBStreams(bool writeOnly) {
    size_t i = 0;
    while (i < Table.FBLOBStreams.size()) {
        TVexLocalBLOBStream* stream = BLOBStreamAt(i, err::ClearBlobsNilStream);
        if (writeOnly && !stream->CanWrite()) {
            ++i;
            continue;
        }
        if (TVexStream* user = stream->FUserBLOBStream) {
            // Freeing the components' stream makes them close the field, which takes this
            // stream out of the list.
            delete user;
            // The deletion may have freed the stream, so its address is compared with the list
            // before it is used. If it is still listed, the wrapper pointer is cleared, and the
            // next pass closes it by the path below.
            if (i < Table.FBLOBStreams.size() && Table.FBLOBStreams[i] == stream)
                stream->FUserBLOBStream = nullptr;
            continue;
        }
        // A stream the components never wrapped is closed here.
        const int32_t visible = [&] {
            // InternalCloseBLOB expects a visible field number, so the table number is searched
            // backwards. With visible references 0 and 3, table field 3 gives 1, while field 2
            // gives -1.
            for (int32_t v = 0; v < CountOf(View.FVisibleFieldDefs); ++v)
                if (View.FVisibleFieldDefs->GetDef(v)->FFieldNoReference == stream->FFieldNo)
                    return v;
            return -1;
        }();
        if (visible >= 0 && FTableData != nullptr) {
            InternalCloseBLOB(visible);
        } else {
            // The field is not visible or no table is attached, so there is no field to write back
            // to and the stream is just freed.
            CloseBLOBStream(stream);
        }
    }
}

// --- the rest ---

int64_t TVexLocalCursor::LastAutoincValue(int32_t fieldNo) {
    TTableLock lock(*this);
    return FTableData->LastAutoincValue(fieldNo, Table.FSession);
}

void TVexLocalCursor::BeginBatchUpdate() {
    // Has no effect inside a transaction, which already groups its changes. While the flag is set,
    // AcquireWrite announces each change as part of a batch.
    if (!InTransaction()) Table.FBatchUpdate = true;
}

void TVexLocalCursor::EndBatchUpdate() {
    if (InTransaction() || !Table.FBatchUpdate) return;
    if (IsDiskTable()) {
        TTableLock lock(*this);
        // The changes are applied before the write right is released, both under one table lock,
        // so no other session can write in between. If this throws, FBatchUpdate is still set and
        // the batch can be ended again or cancelled.
        FTableData->ApplyChanges(SessionID(), false);
        ReleaseWrite();
    }
    Table.FBatchUpdate = false;
}

void TVexLocalCursor::CancelBatchUpdate() {
    if (InTransaction() || !Table.FBatchUpdate) return;
    if (IsDiskTable()) {
        TTableLock lock(*this);
        // The counterpart of EndBatchUpdate: the changes are dropped first, and the right to write
        // is given back after that.
        FTableData->CancelChanges(SessionID(), false);
        ReleaseWrite();
    }
    Table.FBatchUpdate = false;
}

bool TVexLocalCursor::CheckConstraints(bool toInsert) {
    TTableLock lock(*this);
    // A table without a constraint manager has nothing that could be violated.
    if (FTableData->FConstraintManager == nullptr) return true;
    return FTableData->FConstraintManager->CheckConstraints(
        SessionID(), Buffers.FCurrentRecordBuffer, Buffers.FEditRecordBuffer, toInsert,
        Position.CurrentRecordID, false, true);
}

}  // namespace vex
