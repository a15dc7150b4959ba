// The table component's definition changes: create, drop, empty and rename a table, rename a
// column, add and drop indexes. Each holds the database open by a dataset flag while it runs,
// and each but EmptyTable refuses to run inside a transaction before anything is changed.
#include <memory>

#include "engine/components/database.h"
#include "engine/components/errors.h"
#include "engine/components/table.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/errors.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"

namespace vex {

namespace {

// Handed to LockTable by AddIndex: 50 tries with 100 ms between them give up after roughly five
// seconds.
constexpr int32_t ExclusiveLockTries = 50;
constexpr int32_t ExclusiveLockDelayMS = 100;

// Clears a dataset flag when the operation ends, however it ends.
class TFlagGuard {
  public:
    // If SetDBFlag throws here, the guard was never constructed, so its destructor does not run
    // and the caller gets the exception.
    TFlagGuard(TVexDataSet& dataSet, int32_t flag) : FDataSet(dataSet), FFlag(flag) {
        FDataSet.SetDBFlag(FFlag, true);
    }
    // Destructors are noexcept by default, so an exception leaving this one would terminate the
    // process; hence the catch.
    ~TFlagGuard() {
        try {
            FDataSet.SetDBFlag(FFlag, false);
        } catch (const std::exception&) {
            // The database reference is given back as far as it goes; the failure that ended
            // the operation (if any) is the one the caller sees.
        }
    }
    // A copy would clear the flag a second time, and the first of the two to die would clear it
    // while the operation still runs.
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

  private:
    TVexDataSet& FDataSet;
    int32_t FFlag;
};

}  // namespace

// Builds a cursor that is described but not opened, taking session, name and storage kind from the
// component. Call it with the dataset flag already set, because the session is read from FDatabase
// at this moment and stays null without one. The caller owns the result.
std::unique_ptr<TVexCursor> TVexTable::DefinitionCursor(bool forCreate) {
    auto cursor = std::make_unique<TVexLocalCursor>();
    cursor->Table.FSession = FDatabase != nullptr ? FDatabase->Handle() : nullptr;
    cursor->Table.FTableName = FTableName;
    cursor->Table.FInMemory = InMemory();
    cursor->Table.FTemporary = FTemporary;
    cursor->Table.FReadOnly = false;
    // Definition changes ask for exclusive use whatever the component's own FExclusive says, and
    // the line above likewise overrides read-only.
    cursor->Table.FExclusive = true;
    if (forCreate) cursor->Table.FDisableTempFiles = DisableTempFilesOfCursor();
    return cursor;
}

// A null FDatabase counts as no transaction, so callers set their flag or open the table before
// they ask.
void TVexTable::CheckNotInTransaction(const TVexError& error, const char* operation) const {
    if (FDatabase != nullptr && FDatabase->InTransaction()) throw EVexException(error, operation);
}

void TVexTable::CreateTable() {
    CreateTableKeeping(false);
}

bool TVexTable::CreateTableIfNotExists() {
    return CreateTableKeeping(true);
}

// Returns true when a table was made. False is possible only with keepExisting, when the name
// turned out to be taken; other failures are thrown.
bool TVexTable::CreateTableKeeping(bool keepExisting) {
    CheckInactive();
    CheckTableName();
    // Declared before the cursor on purpose: locals die in reverse order, so the cursor is gone
    // before the flag is cleared.
    TFlagGuard flag(*this, dbfTableDefChange);
    std::unique_ptr<TVexCursor> cursor = DefinitionCursor(true);
    // Persistent fields supply definitions that FieldDefs lacks. Only fkData fields count, since
    // calculated and lookup fields have no stored column.
    for (int32_t i = 0; i < FieldCount(); ++i) {
        db::TField* f = Fields().Fields(i);
        if (f->FieldKind() == db::fkData && !FieldDefExists(FieldDefs(), f->FieldName()))
            FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    }
    // The advanced definitions win when there are any, and FieldDefs is brought into line with
    // them; only an empty list is derived from FieldDefs.
    if (FAdvFieldDefs.Count() == 0) {
        SetGuidFieldDefSizes(FieldDefs());
        FieldDefsToAdvFieldDefs(FieldDefs(), FAdvFieldDefs);
        CheckAdvFieldDefs(FAdvFieldDefs, FTableName);
    } else {
        PrepareAdvFieldDefs(FAdvFieldDefs);
        CheckAdvFieldDefs(FAdvFieldDefs, FTableName);
        AdvFieldDefsToFieldDefs(FAdvFieldDefs, FieldDefs());
    }
    if (FAdvIndexDefs.Count() == 0) {
        FAdvIndexDefs.Clear();
        IndexDefsToAdvIndexDefs(FIndexDefs, FAdvIndexDefs);
    } else {
        AdvIndexDefsToIndexDefs(FAdvIndexDefs, FIndexDefs);
    }
    // Needs both column lists settled, so it follows the field branch above. The converted index
    // definitions come next because the column conversion after them is handed FVexIndexDefs.
    NormalizeMaxIndexedSizes(FAdvIndexDefs, FAdvFieldDefs, FieldDefs());
    AdvIndexDefsToVexIndexDefs(FAdvIndexDefs, FVexIndexDefs, FieldDefs());
    AdvFieldDefsToVexDefs(FAdvFieldDefs, FVexFieldDefs, FVexIndexDefs, FVexConstraintDefs,
                          FTemporary);
    CheckNotInTransaction(err::CreateTableInTransaction, "CreateTable");
    // A table of the same name is replaced with its rows unless it is to be kept. The test and
    // the creation are one step under the database's lock, and the table list refuses a name
    // that another process has added meanwhile.
    cursor->Table.FKeepExistingTable = keepExisting;
    try {
        cursor->CreateTable(FVexFieldDefs, FVexIndexDefs, FVexConstraintDefs);
    } catch (const EVexException& e) {
        // Two codes mean the name is taken: one from the cursor's own test, one from the table
        // list when another process got there first. Without keepExisting both reach the caller.
        if (keepExisting && (e.NativeError == err::CreateTableKeepsExisting.Code ||
                             e.NativeError == err::TableListTableExists.Code))
            return false;
        throw;
    }
    return true;
}

// Closes an active table instead of refusing it, as the other table-level changes do. The close
// comes before the transaction check, so a refusal leaves the dataset closed.
void TVexTable::DeleteTable() {
    if (Active()) Close();
    CheckTableName();
    TFlagGuard flag(*this, dbfTableDefChange);
    std::unique_ptr<TVexCursor> cursor = DefinitionCursor(false);
    CheckNotInTransaction(err::DeleteTableInTransaction, "DeleteTable");
    cursor->DeleteTable();
}

void TVexTable::EmptyTable() {
    CheckInactive();
    TFlagGuard flag(*this, dbfTableDefChange);
    // The temporary cursor lives to the end of this statement and so is destroyed before the flag
    // is cleared.
    DefinitionCursor(false)->EmptyTable();
}

void TVexTable::RenameTable(const std::string& newTableName) {
    CheckInactive();
    CheckTableName();
    TFlagGuard flag(*this, dbfTableDefChange);
    std::unique_ptr<TVexCursor> cursor = DefinitionCursor(false);
    CheckNotInTransaction(err::RenameTableInTransaction, "RenameTable");
    cursor->RenameTable(newTableName);
    // Follows the storage rename so that a failure leaves the component on the old name.
    // RestructureTable relies on this when it reads FTableName to learn where the old table was
    // put.
    SetTableName(newTableName);
}

void TVexTable::RenameField(const std::string& fieldName, const std::string& newFieldName) {
    CheckInactive();
    const bool wasExclusive = FExclusive;
    // Must be set before Open, which works from the component's own settings; unlike the other
    // changes, this one goes through FHandle.
    FExclusive = true;
    try {
        Open();
        CheckNotInTransaction(err::RenameFieldInTransaction, "RenameField");
        FHandle->RenameField(fieldName, newFieldName);
    } catch (...) {
        try {
            Close();
        } catch (const std::exception&) {
        }
        // Restored after the close on both paths. The inner handler has ended by now, so the bare
        // throw passes on the original error and not one from Close.
        FExclusive = wasExclusive;
        throw;
    }
    Close();
    FExclusive = wasExclusive;
}

void TVexTable::AddIndex(const std::string& name, const std::string& fields,
                         db::TIndexOptions options, const std::string& descFields,
                         const std::string& caseInsFields) {
    // The index columns are resolved against FieldDefs further down, so the list has to be current
    // first.
    FieldDefs().Update();
    TFlagGuard flag(*this, dbfIndexDefs);
    std::unique_ptr<TVexCursor> own;
    // An open table lends its own cursor; a closed one gets a temporary cursor, which own destroys
    // on return. FHandle must never be put into own.
    TVexCursor* cursor = FHandle;
    if (cursor != nullptr) {
        CheckBrowseMode();
        CursorPosChanged();
    } else {
        own.reset(CreateCursor());
        cursor = own.get();
    }
    auto def = std::make_unique<TVexIndexDef>();
    if (name.empty()) throw EVexException(err::AddIndexInvalidName, name);
    if (fields.empty()) throw EVexException(err::AddIndexNoFields, fields);
    CheckNotInTransaction(err::AddIndexInTransaction, "AddIndex");
    FillVexIndexDef(*def, name, fields, options, false, descFields, caseInsFields, "", FieldDefs());
    cursor->InternalInitFieldDefs();
    // Name, columns and transaction have been checked by now, so none of those refusals leaves a
    // lock to release.
    if (!cursor->LockTable(ltX, ExclusiveLockTries, ExclusiveLockDelayMS, true))
        throw EVexException(err::TableNotExclusive, FTableName);
    try {
        cursor->AddIndex(def.get());
    } catch (...) {
        cursor->UnlockTable(ltX, false);
        // The index list is marked stale after a failure too, so that it is read again and not
        // assumed unchanged.
        FIndexDefs.SetUpdated(false);
        throw;
    }
    cursor->UnlockTable(ltX, false);
    FIndexDefs.SetUpdated(false);
}

void TVexTable::DeleteIndex(const std::string& name) {
    TFlagGuard flag(*this, dbfIndexDefs);
    std::unique_ptr<TVexCursor> own;
    TVexCursor* cursor = FHandle;
    if (cursor != nullptr) {
        CheckBrowseMode();
    } else {
        own.reset(CreateCursor());
        cursor = own.get();
    }
    CheckNotInTransaction(err::DeleteIndexInTransaction, "DeleteIndex");
    cursor->InternalInitFieldDefs();
    cursor->DeleteIndex(name);
    // Reached only on success; if the cursor throws, the list keeps its present state. No table
    // lock is taken at this level, unlike in AddIndex.
    FIndexDefs.SetUpdated(false);
}

void TVexTable::DeleteAllIndexes() {
    TFlagGuard flag(*this, dbfIndexDefs);
    std::unique_ptr<TVexCursor> own;
    TVexCursor* cursor = FHandle;
    if (cursor != nullptr) {
        CheckBrowseMode();
    } else {
        own.reset(CreateCursor());
        cursor = own.get();
    }
    CheckNotInTransaction(err::DeleteAllIndexesInTransaction, "DeleteAllIndexes");
    cursor->InternalInitFieldDefs();
    // Works on the open table's cursor or a temporary one, chosen as in DeleteIndex.
    cursor->DeleteAllIndexes();
    FIndexDefs.SetUpdated(false);
}

}  // namespace vex
