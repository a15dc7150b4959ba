// SELECT planning and execution: the plan of a SELECT block, ORDER BY, the shared locks
// on the base tables with their retries, and the INTO copy. A result is live only when the
// query asks for it and the plan is one plain table with nothing to compute.
#include <chrono>
#include <thread>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/plan_table.h"
#include "engine/sql/select.h"
#include "engine/storage/table/cursor.h"

namespace vex::sql {

namespace {

constexpr int LockAttempts = 900;
constexpr auto LockRetryPause = std::chrono::milliseconds(100);

bool IsIntegerText(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

TVexSQLCursorCommand::~TVexSQLCursorCommand() {
    RootAO.reset();
}

TVexCursor* TVexSQLCursorCommand::GetResultCursor() {
    return RootAO && RootAO->ResultDataset() ? RootAO->ResultDataset()->Handle() : nullptr;
}

TVexDataSet* TVexSQLCursorCommand::GetResultDataset() {
    return RootAO ? RootAO->ResultDataset() : nullptr;
}

std::unique_ptr<TVexAOBase> TVexSQLSelect::BuildAOTree(TVexDataSet* query, bool requestLive,
                                                       vex::TVexAO* parentQueryAO,
                                                       TVexCursor* parentCursor,
                                                       bool allowNotAppliedConditions) {
    ResultDataset = query;
    for (const auto& item : SelectList)
        if (item.ValueExpr && item.ValueExpr->IsAggregated())
            throw EVexException(err::StatementNotSupported, "An aggregate function", 0, 0);
    std::unique_ptr<TVexAOBase> ao = FromTables.size() == 1 && FromTables[0]->TableType == attTable
                                         ? BuildTableAO(*FromTables[0])
                                         : BuildFromListAO();
    bool computed = false;
    for (const auto& item : SelectList)
        if (item.IsExpression) computed = true;
    // A leaf cannot compute; any other operator computes its own columns.
    if (computed && ao->IsAOTable()) ao = std::make_unique<TVexAOTableExpr>(std::move(ao));
    if (SearchCondition)
        SearchCondition->ApplyFilterParts(ao.get(), parentQueryAO, parentCursor, true, false);
    const bool passThrough = !requestLive && ao->IsAOTable() && TopRowCount == -1;
    ao->SetResultFields(SelectList, Distinct && !passThrough);
    ApplyOrderBy(*ao);
    if (SearchCondition) {
        SearchCondition->ApplyFilterParts(ao.get(), parentQueryAO, parentCursor, true, false);
        if (!allowNotAppliedConditions && !SearchCondition->IsEmpty())
            throw EVexException(err::SearchConditionNotApplicable);
    }
    if (passThrough) {
        ao = std::make_unique<TVexAOTableExpr>(std::move(ao));
        ao->SetResultFields(SelectList, Distinct);
    }
    return ao;
}

void TVexSQLCursorCommand::ApplyOrderBy(TVexAOBase& ao) {
    if (OrderBySpecs.empty()) return;
    std::string order, desc;
    for (const auto& item : OrderBySpecs) {
        std::string column = item.ColumnName;
        if (item.TableName.empty() && IsIntegerText(column))
            column = ao.GetFieldNameByVisibleNumber(std::stoi(column) - 1);
        std::vector<int32_t> numbers;
        if (ao.FieldExists(column, item.TableName, !ao.FIsAOGroupBy, numbers, false, false) == 0)
            throw EVexException(err::OrderByColumnNotFound, column);
        const std::string name = ao.GetFieldName(numbers[0], true);
        order += (order.empty() ? "" : ";") + name;
        if (item.Descending) desc += (desc.empty() ? "" : ";") + name;
    }
    ao.SetIndex(order, desc, "");
}

std::unique_ptr<TVexTable> TVexSQLCursorCommand::IntoTarget(TVexDataSet* query) {
    const bool inMemory = IntoMemory || query->InMemory();
    auto target = std::make_unique<TVexTable>();
    target->SetSessionName(query->SessionName());
    target->SetDatabaseName(inMemory                ? std::string("MEMORY")
                            : !IntoDatabase.empty() ? IntoDatabase
                                                    : query->DatabaseName());
    target->SetTableName(IntoTable);
    target->SetInMemory(inMemory);
    if (target->Exists()) throw EVexException(err::IntoTableExists, IntoTable);
    return target;
}

void TVexSQLCursorCommand::CopyIntoTable(TVexDataSet* query) {
    std::unique_ptr<TVexTable> target = IntoTarget(query);
    TVexTable& source = *RootAO->ResultDataset();
    TVexAdvFieldDefs& defs = target->AdvFieldDefs();
    defs.Assign(source.AdvFieldDefs());
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TVexAdvFieldDef* d = defs.Defs(i);
        // The copy keeps the values: an autoincrement column would number the rows anew.
        if (IsAutoIncAdvancedFieldType(d->FDataType))
            d->FDataType =
                BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(d->FDataType));
    }
    target->AdvIndexDefs().Clear();
    TVexDatabase* db = query->Database();
    const bool silent = db != nullptr && db->SilentMode();
    if (db != nullptr) db->SetSilentMode(true);
    std::string log;
    bool created = false;
    try {
        target->CreateTable();
        created = true;
        target->Open();
        bool go = true;
        CopyRecords(nullptr, source, *target, 100, 0, nullptr, false, false, go, log);
        target->Close();
        source.First();
    } catch (const std::exception& e) {
        if (db != nullptr) db->SetSilentMode(silent);
        try {
            target->Close();
            if (created) target->DeleteTable();
        } catch (const std::exception&) {
        }
        throw EVexException(err::IntoCopyFailed, std::string(e.what()));
    }
    if (db != nullptr) db->SetSilentMode(silent);
}

bool TVexSQLCursorCommand::LockStatementTables() {
    // An error opening a table is passed on as it was raised.
    if (!RootAO->OpenTables()) return false;
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        if (RootAO->LockTables()) return true;
        if (!RootAO->UnlockTables()) throw EVexException(err::CannotUnlockPartialTables);
        std::this_thread::sleep_for(LockRetryPause);
    }
    return false;
}

void TVexSQLCursorCommand::UnlockStatementTables() {
    if (!RootAO->UnlockTables()) throw EVexException(err::CannotUnlockTables);
}

void TVexSQLCursorCommand::ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive,
                                   bool& readOnly, vex::TVexAO* parentQueryAO,
                                   TVexCursor* parentCursor) {
    RowsAffected = 0;
    RootAO.reset();
    // SELECT ... INTO never replaces a table: refused before anything is read.
    if (!IntoTable.empty()) IntoTarget(query);
    RootAO = BuildAOTree(query, requestLive, parentQueryAO, parentCursor, false);
    if (!LockStatementTables()) throw EVexException(err::TableIsLocked);
    try {
        RootAO->Execute(isRoot, parentQueryAO, parentCursor);
    } catch (...) {
        try {
            UnlockStatementTables();
        } catch (const std::exception&) {
        }
        throw;
    }
    UnlockStatementTables();
    if (!IntoTable.empty()) CopyIntoTable(query);
    if (isRoot) {
        // The rows of INTO are a copy in a table that is dropped with the statement: an edit
        // there would be lost, so only a live base table can be edited.
        readOnly = !(requestLive && RootAO->IsAOTable());
        if (TVexCursor* cursor = GetResultCursor()) cursor->FReadOnly = readOnly;
    }
}

}  // namespace vex::sql
