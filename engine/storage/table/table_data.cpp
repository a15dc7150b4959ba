// The table data's shared operations: managers, structure changes and index requests.
#include "engine/storage/table/table_data.h"

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/database_data.h"

namespace vex {

// Carries out the operations common to tables by passing work to the field, index, constraint and
// record managers and to the database data. The Create methods give definitions new object IDs and
// hand them to the managers, which later calls rely on. Open cursors are tracked in FCursorList,
// which blocks renaming and non-design deletion and tells a rollback whose temporary indexes to
// synchronize. Index requests made through FindOrCreateIndex run under the database lock and apply
// or cancel page changes themselves unless a transaction is running.
TVexTableData::TVexTableData(TVexDatabaseData* databaseData) : FDatabaseData(databaseData) {}

TVexTableData::~TVexTableData() {
    // Explicit resets fix the order, with the record manager last; otherwise the order of the
    // member declarations would decide it.
    FFieldManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FRecordManager.reset();
}

const TVexDatabaseMutex* TVexTableData::DatabaseLock() const {
    return FDatabaseData != nullptr ? &FDatabaseData->FCSect : nullptr;
}

// A missing cursor or a cursor without a session acts as the system session, so internal callers
// can pass null.
int32_t TVexTableData::SessionIDOf(const TVexCursor* cursor) {
    return cursor != nullptr && cursor->Table.FSession != nullptr
               ? cursor->Table.FSession->FSessionID
               : SystemSessionID;
}

void TVexTableData::CreateFieldManager(TVexFieldDefs& fieldDefs) {
    // IDs are written into the caller's definitions before the copy, so both sides hold the same
    // ones.
    AssignNewObjectIds(fieldDefs);
    auto manager = std::make_unique<TVexBaseFieldManager>(this);
    manager->FFieldDefs.Assign(fieldDefs);
    manager->RecalcFieldOffsets();
    manager->InitLastAutoIncValues();
    // The manager is installed only once it is complete; if an earlier step raises, the table
    // keeps the field manager it had.
    FFieldManager = std::move(manager);
}

void TVexTableData::CreateIndexManager(TVexIndexDefs& indexDefs) {
    AssignNewObjectIds(indexDefs);
    // The index manager must already exist, since it is created neither here nor by the field
    // setup.
    FIndexManager->CreateIndexDefs(indexDefs);
}

void TVexTableData::CreateConstraintManager(TVexConstraintDefs& constraintDefs) {
    InitConstraintManager(constraintDefs, err::TableForeignKeyNotImplemented);
}

void TVexTableData::InitConstraintManager(TVexConstraintDefs& constraintDefs,
                                          const TVexError& foreignKeyError) {
    AssignNewObjectIds(constraintDefs);
    // Each constraint is stamped with the table's name before the copy below. An unsupported type
    // raises in this loop, while the previous constraint manager is still in place.
    for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
        TVexConstraintDef* def = constraintDefs.GetDef(i);
        switch (def->FConstraintType) {
            case ctPK:
            case ctUnique:
                static_cast<TVexConstraintDefUnique*>(def)->FTableName = CutName(FTableName);
                break;
            case ctNotNull:
            case ctCheck:
                static_cast<TVexConstraintDefNotNull*>(def)->SetTableName(FTableName);
                break;
            default:
                throw EVexException(foreignKeyError);
        }
    }
    auto manager = std::make_unique<TVexBaseConstraintManager>(this);
    manager->FConstraintDefs.Assign(constraintDefs);
    FConstraintManager = std::move(manager);
    // Both steps work on the installed manager's own copy, so the caller's definitions do not
    // receive their results.
    FConstraintManager->LinkObjectIds();
    FConstraintManager->FillConstraintAutoNames();
}

void TVexTableData::InitCursorOffsets(TVexCursor* cursor) {
    const TVexFieldDefs* defs = FFieldManager != nullptr ? &FFieldManager->FFieldDefs : nullptr;
    // Values start where the first field lies, after the null bitmap. Without fields the offset is
    // set to 0, but GetRecordSize below then raises.
    cursor->Layout.FFieldValuesOffset =
        defs != nullptr && defs->GetCount() > 0 ? defs->GetDef(0)->FMemoryOffset : 0;
    cursor->Layout.FRecordSize = GetRecordSize();
}

void TVexTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
    // Inside a transaction the pages are left for whoever ends it. A table without a page manager
    // has nothing to apply.
    if (!inTransaction && FPageManager != nullptr) FPageManager->ApplyChanges(sessionID);
}

void TVexTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
    if (!inTransaction && FPageManager != nullptr) FPageManager->CancelChanges(sessionID);
}

void TVexTableData::DeleteTable(TVexCursor* /*cursor*/, bool designMode) {
    // Design mode skips the open-cursor check. Nothing is removed here; this method only decides
    // whether deletion may go on.
    if (!designMode && !FCursorList.empty())
        throw EVexException(err::CannotDeleteOpenTable, FTableName);
}

void TVexTableData::EmptyTable(TVexCursor* cursor) {
    // Auto-increment values restart and the indexes are emptied, but the records themselves are
    // not touched here.
    if (FFieldManager != nullptr) FFieldManager->InitLastAutoIncValues();
    EmptyAllIndexes(SessionIDOf(cursor));
}

void TVexTableData::RenameTable(const std::string& newTableName, TVexCursor* /*cursor*/) {
    // The caller's own cursor counts too, so it must be closed before renaming.
    if (!FCursorList.empty()) throw EVexException(err::CannotRenameOpenTable, FTableName);
    FTableName = newTableName;
}

void TVexTableData::OpenTable(TVexCursor* cursor) {
    FCursorList.push_back(cursor);
}

void TVexTableData::CloseTable(TVexCursor* cursor) {
    // Removes every entry for this cursor, and does nothing if it is not in the list.
    std::erase(FCursorList, cursor);
}

void TVexTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
    TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    TVexFieldDef* def = defs.GetFieldDefByName(fieldName);
    if (def == nullptr) throw EVexException(err::RenameFieldNotFound, fieldName);
    // Both lookups come before the first change, so a missing field or a taken name leaves fields
    // and indexes as they were.
    if (defs.GetFieldDefByName(newFieldName) != nullptr)
        throw EVexException(err::RenameFieldExists, fieldName, newFieldName);
    def->SetName(newFieldName);
    // Passes the stored name, not newFieldName: SetName may have cut it to 255 bytes, and the
    // indexes must refer to the field by the same name.
    if (FIndexManager != nullptr) FIndexManager->RenameField(fieldName, def->FName);
}

void TVexTableData::CheckDefinition(const TVexFieldDefs& fieldDefs,
                                    const TVexIndexDefs& indexDefs) {
    // The computed sizes are dropped; these two calls can matter here only through an error they
    // raise.
    fieldDefs.GetMemoryRecordBufferSize();
    fieldDefs.GetDiskRecordBufferSize();
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i) CheckIndexDef(*indexDefs.GetIndexDef(i));
}

void TVexTableData::CheckIndexDef(const TVexIndexDef& indexDef) {
    // Every key of such an index would be empty: each insert would fail.
    if (indexDef.GetColumnCount() == 0)
        throw EVexException(err::IndexWithoutColumns, indexDef.FName);
}

void TVexTableData::AddIndex(TVexIndexDef* indexDef, TVexCursor* cursor) {
    CheckIndexDef(*indexDef);
    // The guard lives until the method returns, so it spans both the index build and the
    // constraint update.
    const TVexPositionGuard position(cursor);
    FIndexManager->CreateIndex(cursor, indexDef);
    // A constraint is derived only from a permanent index on a permanent table. A null cursor
    // counts as a permanent table.
    if (!indexDef->FTemporary && (cursor == nullptr || !cursor->Table.FTemporary) &&
        FConstraintManager != nullptr)
        FConstraintManager->AddConstraintFromIndex(indexDef);
}

void TVexTableData::DeleteIndex(int32_t indexID, TVexCursor* cursor) {
    if (cursor != nullptr && FConstraintManager != nullptr) {
        // The definition has to be looked up before DropIndex, while the index is still listed.
        // With a null cursor, the constraints are left alone.
        const TVexIndexDef* def = FIndexManager->FIndexDefs.GetIndexDefByObjectId(indexID);
        if (def != nullptr && !def->FTemporary && !cursor->Table.FTemporary)
            FConstraintManager->DeleteConstraintForIndexID(indexID);
    }
    FIndexManager->DropIndex(SessionIDOf(cursor), indexID);
}

void TVexTableData::ClearBlobsCacheInRecordBuffer(uint8_t* /*buffer*/) {}

void TVexTableData::ClearBLOBFieldInRecordBuffer(uint8_t* /*recordBuffer*/, int32_t /*fieldNo*/) {}

void TVexTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer) {
    // Leaving early spares tables without BLOB fields a loop over all their fields for each
    // buffer.
    if (FFieldManager == nullptr || !FFieldManager->BlobFieldsPresent()) return;
    const TVexFieldDefs& defs = FFieldManager->FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (defs.GetDef(i)->IsBlob()) ClearBLOBFieldInRecordBuffer(recordBuffer, i);
}

int64_t TVexTableData::LastAutoincValue(int32_t /*fieldNo*/, TVexBaseSession* /*session*/) {
    return 0;
}

void TVexTableData::Rollback(int32_t sessionID) {
    // Temporary indexes of the session's open cursors may still reflect the undone changes, so
    // they are synchronized again.
    RebuildTemporaryIndexes(sessionID);
}

void TVexTableData::Lock() {
    FDatabaseData->Lock();
}

void TVexTableData::Unlock() {
    FDatabaseData->Unlock();
}

void TVexTableData::EmptyIndex(int32_t indexID, TVexSessionID sessionID) {
    TVexDatabaseLock lock(*FDatabaseData);
    FIndexManager->EmptyIndex(sessionID, indexID);
}

void TVexTableData::DeleteAllIndexes(TVexCursor* cursor) {
    // Takes the first index each time, because positions shift as indexes go. The loop ends only
    // if each DeleteIndex call really shortens the list.
    while (FIndexManager->FIndexDefs.GetCount() > 0)
        DeleteIndex(FIndexManager->FIndexDefs.GetDef(0)->FObjectID, cursor);
}

void TVexTableData::EmptyAllIndexes(int32_t sessionID) {
    if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(sessionID);
}

std::string TVexTableData::FindOrCreateIndex(TVexCursor* cursor, const TVexStrings* fieldNamesList,
                                             const TVexStrings* ascDescList,
                                             const TVexStrings* caseSensitivityList,
                                             bool& isCreated) {
    TVexDatabaseLock lock(*FDatabaseData);
    const TVexPositionGuard position(cursor);
    const int32_t sessionID = SessionIDOf(cursor);
    // Without a cursor or session no transaction is assumed, so the changes are applied or
    // cancelled at once.
    const bool inTransaction = cursor != nullptr && cursor->Table.FSession != nullptr &&
                               cursor->Table.FSession->FInTransaction;
    try {
        const int32_t id = FIndexManager->FindOrCreateIndex(cursor, fieldNamesList, ascDescList,
                                                            caseSensitivityList, isCreated);
        const TVexIndexDef* def = FIndexManager->FIndexDefs.GetIndexDefByObjectId(id);
        if (def == nullptr) throw EVexException(err::IndexIDNotFound, id);
        // The name is copied before the changes are applied, so the result does not depend on the
        // definition pointer afterwards.
        std::string name = def->FName;
        // Being inside the try block, a failed apply is also followed by CancelChanges before the
        // error goes on to the caller.
        ApplyChanges(sessionID, inTransaction);
        return name;
    } catch (...) {
        CancelChanges(sessionID, inTransaction);
        throw;
    }
}

bool TVexTableData::IndexExists(TVexCursor* cursor, const TVexStrings* fieldNamesList,
                                const TVexStrings* ascDescList,
                                const TVexStrings* caseSensitivityList) {
    TVexDatabaseLock lock(*FDatabaseData);
    return FIndexManager->IsIndexExists(
        fieldNamesList, ascDescList, caseSensitivityList, SessionIDOf(cursor),
        cursor != nullptr ? cursor->Layout.FFieldDefs.get() : nullptr);
}

bool TVexTableData::IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID,
                                             const uint8_t* newRecordBuffer,
                                             const uint8_t* oldRecordBuffer, bool toInsert,
                                             TVexPageItemID /*currentRecordID*/) {
    // An empty table cannot hold a duplicate, so the index is not even opened.
    if (FRecordManager == nullptr || FRecordManager->FRecordCount <= 0) return false;
    TVexIndex* index = FIndexManager->OpenIndex(indexID);
    // The index answers whether the record may go in, and the result is negated because true here
    // means a violation. oldRecordBuffer matters only for an update.
    return toInsert ? !index->CanInsertRecord(sessionID, newRecordBuffer)
                    : !index->CanUpdateRecord(sessionID, oldRecordBuffer, newRecordBuffer);
}

void TVexTableData::RebuildTemporaryIndexes(int32_t sessionID) {
    if (FIndexManager == nullptr) return;
    for (TVexCursor* cursor : FCursorList) {
        // Cursors of other sessions on the same table are skipped, as are cursors without a
        // session.
        if (cursor->Table.FSession == nullptr || cursor->Table.FSession->FSessionID != sessionID)
            continue;
        bool changed = false;
        FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
    }
}

void TVexTableData::AssignNewObjectIds(TVexMetaObjectDefs& defs) {
    // Any ID a definition already had is replaced, so references to the old IDs must be linked
    // again afterwards, as InitConstraintManager does.
    for (int32_t i = 0; i < defs.GetCount(); ++i)
        defs.GetDef(i)->FObjectID = FDatabaseData->GetNewObjectId();
}

int32_t TVexTableData::GetRecordSize() const {
    // Checked here so that a table without fields gives a clear error instead of a record size.
    if (FFieldManager == nullptr || FFieldManager->FFieldDefs.GetCount() == 0)
        throw EVexException(err::NoFieldsSpecified);
    return FFieldManager->FFieldDefs.GetMemoryRecordBufferSize();
}

}  // namespace vex
