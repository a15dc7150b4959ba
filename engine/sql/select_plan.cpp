// SELECT planning and execution: the plan of a SELECT block, ORDER BY, the shared locks
// on the base tables with their retries, and the INTO copy. A result is live only when the
// query asks for it and the plan is one plain table with nothing to compute.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <typeinfo>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/plan_group.h"
#include "engine/sql/plan_table.h"
#include "engine/sql/select.h"
#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/temp/temporary_memory.h"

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

std::unique_ptr<TVexAOBase> TVexSQLSelect::BuildTableReferenceAO(TVexDataSet* query,
                                                                 TVexTableReference& ref,
                                                                 vex::TVexAO* parentQueryAO,
                                                                 TVexCursor* parentCursor,
                                                                 bool allowNotAppliedConditions) {
    if (ref.TableType == attJoinedTable)
        return BuildJoinedTableAO(query, ref, parentQueryAO, parentCursor,
                                  allowNotAppliedConditions);
    if (ref.TableType == attSubQuery) {
        // A plain table branch stays a leaf: the operator above copies what it needs.
        std::unique_ptr<TVexAOBase> ao = ref.SubQuery->BuildAOTree(
            query, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
        ao->FTableAlias = ref.Pseudonym;
        ao->FIsDerivedTable = !ref.Pseudonym.empty();
        return ao;
    }
    std::unique_ptr<TVexTable> table;
    CreateExternalDatabase(query, ref.DatabaseName, ref.TableName, ref.Password, ref.InMemory,
                           table, ref.ExternalDBToFree);
    return std::make_unique<TVexAOTable>(ref.TableName, ref.Pseudonym, ref.ExternalDBToFree.get(),
                                         std::move(table));
}

std::unique_ptr<TVexAOBase> TVexSQLSelect::BuildAOTree(TVexDataSet* query, bool requestLive,
                                                       vex::TVexAO* parentQueryAO,
                                                       TVexCursor* parentCursor,
                                                       bool allowNotAppliedConditions) {
    ResultDataset = query;
    std::unique_ptr<TVexAOBase> ao =
        FromTables.size() == 1
            ? BuildTableReferenceAO(query, *FromTables[0], parentQueryAO, parentCursor,
                                    allowNotAppliedConditions)
            : BuildFromListAO(query, parentQueryAO, parentCursor, allowNotAppliedConditions);
    bool aggregates = false;
    if (!AllFields)
        for (const auto& item : SelectList)
            if (item.ValueExpr && item.ValueExpr->IsAggregated()) aggregates = true;
    // HAVING alone makes the whole input one group.
    const bool grouping = !GroupByFields.empty() || aggregates || HavingCondition != nullptr;
    if (grouping && ao->FHasSetResultFields) ao = std::make_unique<TVexAOTableExpr>(std::move(ao));
    if (grouping || ao->IsAOTable()) {
        bool computed = false, groupedByComputed = false;
        for (const auto& item : SelectList) {
            if (!item.IsExpression || (item.ValueExpr && item.ValueExpr->IsAggregated())) continue;
            computed = true;
            for (const auto& g : GroupByFields)
                if (!item.Pseudonym.empty() && SameText(g.FieldName, item.Pseudonym))
                    groupedByComputed = true;
        }
        if (computed && !grouping) {
            ao = std::make_unique<TVexAOTableExpr>(std::move(ao));
        } else if (groupedByComputed) {
            // The grouping reads the computed column as a column of its input.
            ao = std::make_unique<TVexAOTableExpr>(std::move(ao));
            ao->SetResultFields(SelectList, false);
        }
    }
    if (SearchCondition)
        SearchCondition->ApplyFilterParts(ao.get(), parentQueryAO, parentCursor, true, false);
    TVexAOBase* groupBy = nullptr;
    if (grouping) {
        ao = std::make_unique<TVexAOGroupBy>(std::move(ao), GroupByFields, SelectList);
        groupBy = ao.get();
    }
    if (ao->FHasSetResultFields) ao = std::make_unique<TVexAOTableExpr>(std::move(ao));
    const bool passThrough = !requestLive && ao->IsAOTable() && TopRowCount == -1;
    ao->SetResultFields(SelectList, Distinct && !passThrough);
    if (groupBy != nullptr && HavingCondition) {
        HavingCondition->ApplyFilterParts(ao.get(), parentQueryAO, parentCursor, false, true);
        HavingCondition->ApplyFilterParts(groupBy, parentQueryAO, parentCursor, true, true);
        if (!allowNotAppliedConditions && !HavingCondition->IsEmpty())
            throw EVexException(err::HavingNotApplicable);
    }
    ApplyOrderBy(*ao);
    if (SearchCondition) {
        SearchCondition->ApplyFilterParts(ao.get(), parentQueryAO, parentCursor, true, false);
        if (!allowNotAppliedConditions && !SearchCondition->IsEmpty())
            throw EVexException(err::SearchConditionNotApplicable);
    }
    if (TopRowCount >= 0) {
        ao = std::make_unique<TVexAOSQLTopRowCount>(std::move(ao));
        ao->SetTopRowCount(FirstRowNo, TopRowCount);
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

void TVexSQLCursorCommand::RunPlan(bool isRoot, vex::TVexAO* parentQueryAO,
                                   TVexCursor* parentCursor) {
    if (!LockStatementTables()) throw EVexException(err::TableIsLocked);
    // The statement's temporary tables and operators share one memory budget.
    const TVexTempMemoryScope budget;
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
}

void TVexSQLCursorCommand::ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive,
                                   bool& readOnly, vex::TVexAO* parentQueryAO,
                                   TVexCursor* parentCursor) {
    RowsAffected = 0;
    FPlanKept = false;
    RootAO.reset();
    // SELECT ... INTO never replaces a table: refused before anything is read.
    if (!IntoTable.empty()) IntoTarget(query);
    RootAO = BuildAOTree(query, requestLive, parentQueryAO, parentCursor, false);
    if (RowOrderFree && RootAO->IsAOTable())
        static_cast<TVexAOTable*>(RootAO.get())->FOrderFree = true;
    RunPlan(isRoot, parentQueryAO, parentCursor);
    if (!IntoTable.empty()) CopyIntoTable(query);
    if (isRoot) {
        // The rows of INTO are a copy in a table that is dropped with the statement: an edit
        // there would be lost, so only a live base table can be edited.
        readOnly = !(requestLive && RootAO->IsAOTable());
        if (TVexCursor* cursor = GetResultCursor()) cursor->Table.FReadOnly = readOnly;
    }
}

void TVexSQLCursorCommand::RunAgain(vex::TVexAO*, TVexCursor* parentCursor) {
    if (!LockStatementTables()) throw EVexException(err::TableIsLocked);
    try {
        // The plan is bound already: only the enclosing row has moved.
        if (RootAO->FFilterExpr != nullptr && parentCursor != nullptr)
            RootAO->FFilterExpr->AssignCursorBuffer(parentCursor->Buffers.FCurrentRecordBuffer,
                                                    true);
        // Visible records that were counted were found for the row before. A bitmap not in use
        // is kept: emptying it would make the next search size it again.
        TVexCursor* cursor = GetResultCursor();
        if (cursor != nullptr && cursor->View.FRecordBitmap != nullptr &&
            cursor->View.FRecordBitmap->FActive)
            cursor->DisableRecordBitmap();
    } catch (...) {
        try {
            UnlockStatementTables();
        } catch (const std::exception&) {
        }
        throw;
    }
    UnlockStatementTables();
}

bool TVexSQLCursorCommand::SameEffectsWithoutCopy() {
    TVexExpression* condition = nullptr;
    return KeepableShape(condition) && condition == nullptr;
}

// A live result on one table keeps its plan, and with it the open table and its cursor, when
// every parameter is a constant compared with a column: the next run of the prepared text
// only puts the new values into those constants, takes the shared lock and positions the
// cursor again. Anything else (a parameter that shaped the tree, a computed or copied result)
// is built anew on each run.
void TVexSQLCursorCommand::KeepPlan(int32_t paramTokens) {
    FPlanKept = false;
    FKeptParams.clear();
    TVexExpression* condition = nullptr;
    if (!RootAO || !RootAO->IsAOTable() || RootAO->FDistinctApplied || !IntoTable.empty() ||
        !KeepableShape(condition))
        return;
    TVexCursor* cursor = GetResultCursor();
    if (cursor == nullptr) return;
    const size_t found = condition != nullptr ? condition->FParamConsts.size() : 0;
    if (found != static_cast<size_t>(paramTokens) ||
        (condition != nullptr && condition->FParamShapesTree))
        return;
    // Only nodes that hold no state from one run to the next: a subquery keeps its result, the
    // clock and row numbers their own values. Each parameter's constant must still stand in
    // the leaf's filter, right under a plain comparison.
    std::vector<const TVexExprNode*> compared;
    std::vector<const TVexExprNode*> pending;
    if (RootAO->FFilterExpr && RootAO->FFilterExpr->Root())
        pending.push_back(RootAO->FFilterExpr->Root());
    while (!pending.empty()) {
        const TVexExprNode* node = pending.back();
        pending.pop_back();
        const std::type_info& type = typeid(*node);
        if (type != typeid(TVexExprNodeField) && type != typeid(TVexExprNodeConst) &&
            type != typeid(TVexExprNodeComparison) && type != typeid(TVexExprNodeBoolean))
            return;
        const bool plain =
            type == typeid(TVexExprNodeComparison) &&
            static_cast<const TVexExprNodeComparison*>(node)->FQuantifier == qUNDEFINED &&
            !node->FPartialKey;
        for (size_t i = 0; i < node->ChildCount(); ++i) {
            if (plain) compared.push_back(node->Child(i));
            pending.push_back(node->Child(i));
        }
    }
    if (found > 0) {
        for (const auto& p : condition->FParamConsts)
            if (std::find(compared.begin(), compared.end(), p.Node) == compared.end()) return;
        FKeptParams = condition->FParamConsts;
    }
    FKeptIndexName = cursor->View.FIndexName;
    FPlanKept = true;
}

bool TVexSQLCursorCommand::Rerun(bool requestLive, bool& readOnly, const TVexSQLParams& params) {
    if (!FPlanKept || !RootAO) return false;
    TVexCursor* cursor = GetResultCursor();
    // The query's dataset shares this cursor: a range, filter or index it left there would
    // change the rows.
    if (cursor == nullptr || cursor->IsRangeApplied() ||
        cursor->View.FFilterExpression != nullptr || cursor->View.FilterRecord != nullptr ||
        cursor->View.FIndexName != FKeptIndexName)
        return false;
    if (!TakeKeptParamValues(FKeptParams, params)) return false;
    FPlanKept = false;
    RowsAffected = 0;
    // The cursor remembers which records passed the old values.
    cursor->DisableRecordBitmap();
    cursor->Position.FirstFound.Valid = false;
    RunPlan(true, nullptr, nullptr);
    readOnly = !(requestLive && RootAO->IsAOTable());
    cursor->Table.FReadOnly = readOnly;
    FPlanKept = true;
    return true;
}

bool TakeKeptParamValues(std::vector<TVexExpression::TParamConst>& kept,
                         const TVexSQLParams& params) {
    // Read at every run: a few parameters lie on the stack.
    constexpr size_t InlineValues = 16;
    std::array<const TVexVariant*, InlineValues> inlineValues{};
    std::vector<const TVexVariant*> moreValues;
    if (kept.size() > InlineValues) moreValues.resize(kept.size());
    const TVexVariant** values = moreValues.empty() ? inlineValues.data() : moreValues.data();
    size_t count = 0;
    for (auto& p : kept) {
        const TVexVariant* v = nullptr;
        if (p.Position < 0) {
            if (p.SlotVersion != params.NamesVersion() || p.SlotVersion == 0) {
                p.Slot = params.IndexOfName(p.Name);
                p.SlotVersion = params.NamesVersion();
            }
            if (p.Slot >= 0) v = params.GetValue(p.Slot);
        } else if (p.Position < params.Count())
            v = params.GetValue(p.Position);
        // Another type or a NULL where there was none (or the reverse) may parse differently.
        if (v == nullptr || v->DataType() != p.Type || v->IsNull() != p.Null) return false;
        values[count++] = v;
    }
    for (size_t i = 0; i < count; ++i) {
        TVexVariant& value = kept[i].Node->Value;
        value.Assign(*values[i], true);
        if (value.IsNull() && value.DataType() == bftUnknown) value.Clear(bftSignedInt32);
    }
    return true;
}

}  // namespace vex::sql
