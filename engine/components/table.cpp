// The table component: its properties, the cursor it makes, the current index by name or field
// list, the definition lists read back from the engine, Exists, the master link and new records
// of a detail table.
#include "engine/components/table.h"

#include <cstring>

#include "engine/components/database.h"
#include "engine/components/errors.h"
#include "engine/components/session.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/expression.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// Hands the cursor back unchanged, so a check and the call on the cursor fit in one expression.
// The caller supplies the error, which lets each operation on a closed table raise its own
// message.
TVexCursor* Need(TVexCursor* cursor, const TVexError& error) {
    if (cursor == nullptr) throw EVexException(error);
    return cursor;
}

}  // namespace

// The link reports through these two handlers: a move or change of the master ends in
// MasterRecordChanged, a link that goes inactive in MasterLinkDisabled. The handlers capture this,
// which is sound because the link is a member and dies with the table.
TVexTable::TVexTable(db::TComponent* owner) : TVexDataSet(owner) {
    FMasterLink.OnMasterChange = [this](db::TField*) { MasterRecordChanged(); };
    FMasterLink.OnMasterDisable = [this] { MasterLinkDisabled(); };
}

TVexTable::~TVexTable() {
    try {
        // Closing has to happen here and not in the base destructor: once this destructor has
        // ended, virtual calls no longer reach this class, and its InternalClose, which frees the
        // key buffers, would be skipped. An exception leaving a destructor would end the process.
        Close();
    } catch (const std::exception&) {
        // Closing cannot report from here; the cursor is freed by the dataset either way.
    }
    FMasterLink.SetDataSource(nullptr);
    FreeKeyBuffers();
}

void TVexTable::SetTableName(const std::string& value) {
    // The comparison comes before the check, so assigning the name it already has is accepted on
    // an open table too; a different name there raises.
    if (value == FTableName) return;
    CheckInactive();
    FTableName = value;
    // Goes through DataEvent below, which marks the index definitions as outdated, since they
    // belong to the table of the former name.
    DataEvent(db::dePropertyChange, 0);
}

void TVexTable::SetTemporary(bool value) {
    // There is no test for an unchanged value, so even setting the same value needs a closed
    // table. Setting false leaves the database name as it is; "TEMP" is not undone.
    CheckInactive();
    FTemporary = value;
    if (value) SetDatabaseName("TEMP");
}

void TVexTable::CheckTableName() const {
    if (FTableName.find_first_not_of(" \t\r\n") == std::string::npos)
        db::DatabaseError(db::msg::NoTableName, this);
}

void TVexTable::DataEvent(db::TDataEvent event, intptr_t info) {
    // The index definitions are marked before the base class handles the event, so whatever it
    // triggers already sees them as outdated and reads them again on the next Update.
    if (event == db::dePropertyChange) FIndexDefs.SetUpdated(false);
    TVexDataSet::DataEvent(event, info);
}

bool TVexTable::Exists() {
    if (DatabaseName().empty()) return false;
    if (FDatabase != nullptr) return FDatabase->TableExists(FTableName);
    // No database held: one is opened for the question only. Every failure but the table's
    // absence passes on (a locked or unreadable database is no proof that the table is gone).
    TVexDatabase* database = OpenDatabase();
    bool exists = false;
    try {
        exists = database->TableExists(FTableName);
    } catch (...) {
        // OpenDatabase and CloseDatabase must pair on both ways out, otherwise the database would
        // stay held by a table that only asked a question.
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
    return exists;
}

// ---------------------------------------------------------------------------------------------
// The cursor

bool TVexTable::DisableTempFilesOfCursor() const {
    // The first rule that fits decides: an in-memory table works without temporary files, a table
    // of a temporary database follows its own DisableTempFiles, any other follows its database.
    // With no database held the answer is false.
    if (InMemory()) return true;
    if (FDatabase != nullptr && FDatabase->Temporary()) return FDisableTempFiles;
    return FDatabase != nullptr && FDatabase->DisableTempFiles();
}

// Copies the component's settings into a new cursor and opens it. The unique_ptr owns the cursor
// until the release at the end, so a failed opening frees it; after that the caller must delete
// it. FHandle is not touched, which is why the definition readers and OpenForRepair can use this
// for short-lived cursors.
TVexCursor* TVexTable::CreateCursor() {
    auto cursor = std::make_unique<TVexLocalCursor>();
    cursor->Table.FSession = FDatabase != nullptr ? FDatabase->Handle() : nullptr;
    cursor->Table.FTableName = FTableName;
    cursor->Table.FExclusive = FExclusive;
    cursor->Table.FReadOnly = ReadOnly() || (FDatabase != nullptr && FDatabase->ReadOnly());
    cursor->Table.FInMemory = InMemory();
    cursor->Table.FTemporary = FTemporary;
    cursor->Table.FDisableTempFiles = DisableTempFilesOfCursor();
    cursor->Table.FIsDesignMode = false;
    cursor->Table.FIsRepairing = FIsRepairing;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        db::TField* f = Fields().Fields(i);
        // Field objects made beforehand contribute their definitions, but only data fields do, as
        // other kinds have no stored column. The existence test keeps a name from being added
        // twice when the cursor is made again.
        if (f->FieldKind() == db::fkData && !FieldDefExists(FieldDefs(), f->FieldName()))
            FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    }
    // For these tables the component's own definitions are turned into the engine's form before
    // opening. If there are no field definitions yet, FieldDefs is filled from the advanced ones
    // and FVexFieldDefs is used as it stands; otherwise FVexFieldDefs is rebuilt from FieldDefs.
    if (FTemporary || InMemory()) {
        if (FieldDefs().Count() == 0) {
            AdvFieldDefsToFieldDefs(FAdvFieldDefs, FieldDefs());
        } else {
            FVexFieldDefs.Clear();
            FieldDefsToVexFieldDefs(FieldDefs(), FVexFieldDefs);
        }
        if (FIndexDefs.Count() > 0) {
            // The target list is emptied first, so repeated openings do not pile up indexes. With
            // no entries in FIndexDefs, FVexIndexDefs goes to the engine as it is.
            FVexIndexDefs.Clear();
            IndexDefsToAdvIndexDefs(FIndexDefs, FAdvIndexDefs);
            AdvIndexDefsToVexIndexDefs(FAdvIndexDefs, FVexIndexDefs, FieldDefs());
        }
    }
    cursor->OpenTableByFieldDefs(FVexFieldDefs, FVexIndexDefs, FVexConstraintDefs);
    // The component takes over the flag the cursor was opened with, so a table in a read-only
    // database reports ReadOnly itself afterwards.
    SetReadOnly(cursor->Table.FReadOnly);
    return cursor.release();
}

TVexCursor* TVexTable::CreateHandle() {
    CheckTableName();
    FIndexDefs.SetUpdated(false);
    TVexCursor* cursor = FExternalHandle ? FHandle : CreateCursor();
    // FHandle must be set before the index definitions are updated: UpdateIndexDefs reads from
    // FHandle when there is one and would otherwise open a second cursor on the same table.
    FHandle = cursor;
    try {
        FIndexDefs.Update();
        const std::string name = ResolveIndexName(FIndexName, FFieldsIndex);
        if (!name.empty()) cursor->SetIndexName(name);
    } catch (...) {
        // A cursor supplied from outside belongs to its supplier and is only let go; one made here
        // is deleted. FHandle is cleared in both cases, so the table does not look open after a
        // failure.
        if (!FExternalHandle) delete cursor;
        FHandle = nullptr;
        throw;
    }
    return cursor;
}

void TVexTable::OpenForRepair() {
    // The flag holds the database open while the engine works. FIsRepairing is what CreateCursor
    // passes on to the cursor, so it must be reset on both ways out, or the next normal opening
    // would run in repair mode.
    SetDBFlag(dbfRepair, true);
    FIsRepairing = true;
    try {
        delete CreateCursor();
    } catch (...) {
        FIsRepairing = false;
        SetDBFlag(dbfRepair, false);
        throw;
    }
    FIsRepairing = false;
    SetDBFlag(dbfRepair, false);
}

void TVexTable::InternalOpen() {
    // The key buffers take the cursor's layout, known once the dataset has read the fields;
    // the master range at the end of the opening makes them if they are not there yet.
    FreeKeyBuffers();
    TVexDataSet::InternalOpen();
    if (FKeyBuffers[0] == nullptr) AllocKeyBuffers();
}

void TVexTable::InternalClose() {
    FreeKeyBuffers();
    TVexDataSet::InternalClose();
}

db::TRecordBuffer TVexTable::GetActiveRecordBuffer() const {
    // While a key is being edited, field reads and writes go to the key buffer instead of a row.
    // An override buffer takes precedence and is left to the base class.
    if (State() == db::dsSetKey && FOverrideBuffer == nullptr) return FKeyBuffer;
    return TVexDataSet::GetActiveRecordBuffer();
}

// ---------------------------------------------------------------------------------------------
// Definitions read back

void TVexTable::InitFieldDefs() {
    // An open table reads the definitions from its own cursor. A closed one opens a temporary
    // cursor, with dbfFieldDefs holding the database meanwhile.
    if (FHandle != nullptr) {
        TVexDataSet::InternalInitFieldDefs();
        return;
    }
    SetDBFlag(dbfFieldDefs, true);
    std::unique_ptr<TVexCursor> cursor;
    try {
        CheckTableName();
        cursor.reset(CreateCursor());
        cursor->InternalInitFieldDefs();
        FVexFieldDefs.Assign(*cursor->View.FVisibleFieldDefs);
        VexFieldDefsToFieldDefs(*cursor->View.FVisibleFieldDefs, *cursor->Layout.FConstraintDefs,
                                FieldDefs());
        VexFieldDefsToAdvFieldDefs(*cursor->View.FVisibleFieldDefs, *cursor->Layout.FFieldDefs,
                                   *cursor->Layout.FConstraintDefs, FAdvFieldDefs);
        // The pending definitions start out equal to the stored ones. Changes made to them earlier
        // are overwritten when this branch runs.
        FRestructureFieldDefs.Assign(FAdvFieldDefs);
    } catch (...) {
        // The cursor goes before the flag: it works on the session of the database that the flag
        // keeps open.
        cursor.reset();
        SetDBFlag(dbfFieldDefs, false);
        throw;
    }
    cursor.reset();
    SetDBFlag(dbfFieldDefs, false);
}

void TVexTable::UpdateIndexDefs() {
    if (FIndexDefs.Updated()) return;
    SetDBFlag(dbfIndexDefs, true);
    std::unique_ptr<TVexCursor> own;
    try {
        FieldDefs().Update();
        TVexCursor* cursor = FHandle;
        // An open table's cursor is borrowed and stays open; own remains empty then, and the
        // resets below do nothing.
        if (cursor == nullptr) {
            own.reset(CreateCursor());
            cursor = own.get();
        }
        VexIndexDefsToAdvIndexDefs(*cursor->GetIndexDefs(), FAdvIndexDefs);
        AdvIndexDefsToIndexDefs(FAdvIndexDefs, FIndexDefs);
        FRestructureIndexDefs.Assign(FAdvIndexDefs, false);
        // Set only after all the lists are filled, so that a failed read leaves them marked as
        // outdated and the next Update tries again.
        FIndexDefs.SetUpdated(true);
    } catch (...) {
        own.reset();
        SetDBFlag(dbfIndexDefs, false);
        throw;
    }
    own.reset();
    SetDBFlag(dbfIndexDefs, false);
}

// ---------------------------------------------------------------------------------------------
// The current index

std::string TVexTable::ResolveIndexName(const std::string& name, bool fieldsIndex) {
    // The mark is cleared first to force a fresh read, because Update returns early on definitions
    // that count as current. A field list is then translated into the name of the index over those
    // fields; an empty name passes through and means no named index.
    FIndexDefs.SetUpdated(false);
    FIndexDefs.Update();
    if (fieldsIndex && !name.empty()) return FIndexDefs.FindIndexForFields(name)->Name();
    return name;
}

void TVexTable::SelectIndex(const std::string& value, bool fieldsIndex) {
    // Done even when the index turns out to be unchanged: pending edits are settled before the
    // current index is touched.
    if (Active()) CheckBrowseMode();
    if (FIndexName == value && FFieldsIndex == fieldsIndex) return;
    if (Active()) {
        // The new name is stored only after the switch and the master range have succeeded, so a
        // failure leaves the old properties in place. The range follows the switch because it is
        // made of the new index's leading columns. On a closed table the value is just stored, and
        // CreateHandle resolves it at opening.
        SwitchIndex(ResolveIndexName(value, fieldsIndex));
        ApplyMasterRange();
    }
    FIndexName = value;
    FFieldsIndex = fieldsIndex;
    if (Active()) Resync(0);
}

db::TField* TVexTable::GetIndexField(int32_t index) const {
    if (index < 0 || index >= FIndexFieldCount) db::DatabaseError(db::msg::FieldIndexError, this);
    // The map holds field numbers counted from 1, not positions in the field list, hence the
    // search: field objects may stand in another order or be absent.
    const int32_t fieldNo = FIndexFieldMap[static_cast<size_t>(index)];
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Fields().Fields(i)->FieldNo() == fieldNo) return Fields().Fields(i);
    // Reached only when no field object has that number. The definitions serve to name the column
    // in the error, and a number outside 1 to Count gives an empty name.
    auto& defs = const_cast<TVexTable*>(this)->FieldDefs();
    const std::string name =
        fieldNo >= 1 && fieldNo <= defs.Count() ? defs[fieldNo - 1]->Name() : std::string();
    db::DatabaseError(rtl::Format(db::msg::IndexFieldMissing, name.c_str()), this);
}

void TVexTable::SetIndexField(int32_t index, const db::TField& value) {
    GetIndexField(index)->Assign(value);
}

// ---------------------------------------------------------------------------------------------
// Cursor operations passed on

bool TVexTable::IsRecordLocked() {
    return FHandle != nullptr && FHandle->IsRecordLocked();
}

int64_t TVexTable::LastAutoincValue(int32_t fieldIndex) {
    if (FHandle == nullptr) db::DatabaseError(db::msg::DataSetClosed, this);
    return FHandle->LastAutoincValue(fieldIndex);
}

int64_t TVexTable::LastAutoincValue(const std::string& fieldName) {
    db::TField* field = FieldByName(fieldName);
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Fields().Fields(i) == field) return LastAutoincValue(i);
    return LastAutoincValue(field->FieldNo() - 1);
}

std::string TVexTable::FindOrCreateIndex(const TVexStrings& fieldNamesList,
                                         const TVexStrings& ascDescList,
                                         const TVexStrings& caseSensitivityList, bool& isCreated) {
    return Need(FHandle, err::NoCursorFindOrCreateIndex)
        ->FindOrCreateIndex(fieldNamesList, ascDescList, caseSensitivityList, isCreated);
}

bool TVexTable::IndexExists(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                            const TVexStrings& caseSensitivityList) {
    return Need(FHandle, err::NoCursorIndexExists)
        ->IndexExists(fieldNamesList, ascDescList, caseSensitivityList);
}

void TVexTable::ApplyDistinct(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                              const TVexStrings& caseSensitivityList) {
    Need(FHandle, err::NoCursorApplyDistinct)
        ->ApplyDistinct(fieldNamesList, ascDescList, caseSensitivityList);
    // The component adopts the index the cursor ended up with, so IndexName agrees with what is
    // shown.
    SetIndexName(FHandle->View.FIndexName);
}

void TVexTable::ApplyDistinct(TVexDataSet& ds) {
    // Both cursors are checked before anything changes. The distinct state is then taken over from
    // the other cursor, index first and then the number of distinct columns, without working it
    // out anew.
    Need(FHandle, err::NoCursorApplyDistinct);
    TVexCursor* other = Need(ds.Handle(), err::NoCursorApplyDistinct);
    SetIndexName(other->View.FIndexName);
    FHandle->View.FDistinctFieldCount = other->View.FDistinctFieldCount;
    FHandle->DisableRecordBitmap();
}

// ---------------------------------------------------------------------------------------------
// Master-detail and new records

void TVexTable::SetMasterSource(db::TDataSource* value) {
    // A source that already depends on this table would make master and detail follow each other
    // without end. Null passes and ends the link.
    if (value != nullptr && IsLinkedTo(value)) db::DatabaseError(db::msg::CircularDataLink, this);
    FMasterLink.SetDataSource(value);
}

void TVexTable::DoOnNewRecord() {
    // Master field i fills index field i, so the new row falls within the range the detail shows.
    // With an index on OrderNo, LineNo and the master field OrderNo at 7, the row starts with
    // OrderNo 7 and LineNo is left alone. An index with fewer columns than master fields raises in
    // GetIndexField.
    if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
        const auto& fields = FMasterLink.Fields();
        for (size_t i = 0; i < fields.size(); ++i)
            SetIndexField(static_cast<int32_t>(i), *fields[i]);
    }
    TVexDataSet::DoOnNewRecord();
    WriteBlobDefaults();
}

void TVexTable::WriteBlobDefaults() {
    if (FHandle == nullptr || FHandle->Layout.FFieldDefs == nullptr) return;
    const TVexFieldDefs& defs = *FHandle->Layout.FFieldDefs;
    for (int32_t i = 0; i < defs.GetCount() && i < FieldCount(); ++i) {
        const TVexFieldDef* def = defs.GetDef(i);
        // Only BLOB and CLOB columns that have a default are handled here.
        if ((def->FBaseFieldType != bftBlob && def->FBaseFieldType != bftClob) ||
            def->FDefaultValue.IsNull())
            continue;
        std::string text;
        std::unique_ptr<TVexExpression> expression =
            ExpressionServices() != nullptr ? ExpressionServices()->CreateExpression() : nullptr;
        try {
            // The default is first tried as an expression. Without expression services, when it
            // does not parse, when it yields no value or when evaluating throws, its text is
            // stored literally, so a new record does not fail over a default.
            if (expression != nullptr &&
                expression->ParseForDefaultValueExpression(def->FDefaultValue.AsAnsiString())) {
                TVexVariant* value = expression->GetValue(true);
                text = value != nullptr ? value->AsAnsiString() : def->FDefaultValue.AsAnsiString();
            } else {
                text = def->FDefaultValue.AsAnsiString();
            }
        } catch (const std::exception&) {
            text = def->FDefaultValue.AsAnsiString();
        }
        auto stream = CreateBlobStream(Fields().Fields(i), db::bmWrite);
        if (stream != nullptr && !text.empty())
            stream->Write(text.data(), static_cast<int32_t>(text.size()));
    }
}

}  // namespace vex
