// What INSERT, UPDATE and DELETE share: the statement's undo, the atomic run of its row changes
// under the target's write lock as one batch, the rows of the internal SELECT and the value
// writer.
#include "engine/sql/dml.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "engine/components/engine_error.h"
#include "engine/components/table.h"
#include "engine/foundation/values/convert.h"
#include "engine/sql/errors.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"

namespace vex::sql {

namespace {

constexpr int32_t TableLockTries = 1125;
constexpr int32_t TableLockDelayMS = 80;
constexpr auto AttemptPause = std::chrono::milliseconds(100);

bool InTransaction(TVexTable& table) {
    TVexCursor* cursor = table.Handle();
    return cursor != nullptr && cursor->Table.FSession != nullptr &&
           cursor->Table.FSession->FInTransaction;
}

// Whether the failure may come from another session's work (a lock, a row changed or deleted
// meanwhile), so that a later attempt may pass. Any other failure would fail the same way again.
bool CausedByOthers(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EVexEngineError& e) {
        switch (e.FErrorCode) {
            case ceChangedOnUpdate:
            case ceChangedOnDelete:
            case ceDeletedOnUpdate:
            case ceDeletedOnDelete:
            case ceRecordLocked:
            case ceTableLocked:
                return true;
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

}  // namespace

// --- the statement's undo ---

void TVexStatementUndo::Inserted(db::TDataSet& table) {
    if (!FActive) return;
    FSteps.push_back(TStep{TKind::Inserted, table.GetBookmark(), {}});
}

void TVexStatementUndo::KeepValues(TVexDataSet& table, TStep& step,
                                   const std::vector<int32_t>& fields) {
    for (int32_t no : fields) {
        auto kept = std::make_unique<TVexVariant>();
        table.GetFieldValue(*kept, no, false);
        step.Values.emplace_back(no, std::move(kept));
    }
}

void TVexStatementUndo::BeforeUpdate(TVexDataSet& table, const std::vector<int32_t>& fields) {
    if (!FActive) return;
    TStep step{TKind::Updated, table.GetBookmark(), {}};
    KeepValues(table, step, fields);
    FSteps.push_back(std::move(step));
}

void TVexStatementUndo::BeforeDelete(TVexDataSet& table) {
    if (!FActive) return;
    TStep step{TKind::Deleted, {}, {}};
    std::vector<int32_t> all;
    for (int32_t i = 0; i < table.FieldCount(); ++i) all.push_back(i);
    KeepValues(table, step, all);
    FSteps.push_back(std::move(step));
}

void TVexStatementUndo::Refused() {
    if (FActive && !FSteps.empty()) FSteps.pop_back();
}

void TVexStatementUndo::Undo(TVexDataSet& table, const std::string& cause) {
    if (!FActive) return;
    try {
        if (table.State() == db::dsEdit || table.State() == db::dsInsert) table.Cancel();
        while (!FSteps.empty()) {
            TStep& step = FSteps.back();
            if (step.Kind == TKind::Inserted) {
                table.GotoBookmark(step.Bookmark);
                table.Delete();
            } else {
                if (step.Kind == TKind::Updated) {
                    table.GotoBookmark(step.Bookmark);
                    table.Edit();
                } else {
                    table.Append();
                }
                try {
                    for (auto& [no, value] : step.Values) table.SetFieldValue(*value, no, false);
                    table.Post();
                } catch (...) {
                    table.Cancel();
                    throw;
                }
            }
            FSteps.pop_back();
        }
    } catch (const std::exception& e) {
        throw EVexException(err::StatementUndoFailed, cause, std::string(e.what()));
    }
}

// --- the atomic run ---

void ChangeAtomically(TVexTable& target, const TVexError& lockedError, int32_t attempts,
                      const std::function<void(TVexStatementUndo&)>& change) {
    if (InTransaction(target) || target.InMemory()) {
        // No batch to cancel here: the statement takes its own rows back.
        TVexStatementUndo undo(true);
        try {
            change(undo);
        } catch (const std::exception& e) {
            undo.Undo(target, e.what());
            throw;
        }
        return;
    }
    TVexCursor* cursor = target.Handle();
    for (int32_t attempt = 1;; ++attempt) {
        if (!cursor->LockTable(ltRW, TableLockTries, TableLockDelayMS, true))
            throw EVexException(lockedError);
        const bool exclusive = cursor->LockTable(ltXIRW, 1, 0, false);
        std::exception_ptr failure;
        try {
            cursor->BeginBatchUpdate();
            TVexStatementUndo none(false);
            change(none);
            cursor->EndBatchUpdate();
        } catch (...) {
            failure = std::current_exception();
            try {
                if (target.State() == db::dsEdit || target.State() == db::dsInsert) target.Cancel();
                cursor->CancelBatchUpdate();
            } catch (const std::exception&) {
                // The change's own failure is the one to report.
            }
        }
        if (exclusive) cursor->UnlockTable(ltXIRW, false);
        cursor->UnlockTable(ltRW, false);
        if (!failure) return;
        if (attempt >= attempts || !CausedByOthers(failure)) std::rethrow_exception(failure);
        std::this_thread::sleep_for(AttemptPause);
    }
}

std::vector<db::TBookmark> CollectBookmarks(TVexTable& result) {
    std::vector<db::TBookmark> rows;
    for (result.First(); !result.Eof(); result.Next()) rows.push_back(result.GetBookmark());
    return rows;
}

namespace {

// The values an integer column holds; false for a column of another type.
bool IntegerColumnRange(TVexBaseFieldType type, double& low, double& high) {
    switch (type) {
        case bftSignedInt8:
            low = INT8_MIN, high = INT8_MAX;
            return true;
        case bftSignedInt16:
            low = INT16_MIN, high = INT16_MAX;
            return true;
        case bftSignedInt32:
            low = INT32_MIN, high = INT32_MAX;
            return true;
        case bftUnsignedInt8:
            low = 0, high = UINT8_MAX;
            return true;
        case bftUnsignedInt16:
            low = 0, high = UINT16_MAX;
            return true;
        case bftUnsignedInt32:
            low = 0, high = UINT32_MAX;
            return true;
        default:
            return false;
    }
}

// A number an integer column cannot hold is refused: storing it would wrap it round.
void CheckIntegerRange(const TVexVariant& value, TVexDataSet& table, int32_t fieldNo) {
    const TVexCursor* cursor = table.Handle();
    if (value.IsNull() || cursor == nullptr || cursor->View.FVisibleFieldDefs == nullptr ||
        fieldNo < 0 || fieldNo >= cursor->View.FVisibleFieldDefs->GetCount())
        return;
    const TVexFieldDef* def = cursor->View.FVisibleFieldDefs->GetDef(fieldNo);
    double low = 0, high = 0;
    if (!IntegerColumnRange(def->FBaseFieldType, low, high)) return;
    double v = 0;
    switch (value.DataType()) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            v = static_cast<double>(LoadAnyInteger(value.pData(), value.DataType()));
            break;
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            v = std::trunc(value.DataType() == bftCurrency ? value.AsCurrency() : value.AsDouble());
            break;
        default:
            return;
    }
    if (!(v >= low && v <= high)) throw EVexException(err::ValueOutOfColumnRange, def->FName);
}

}  // namespace

void AssignValueToField(TVexVariant* value, TVexDataSet& table, int32_t fieldNo) {
    if (value == nullptr) throw EVexException(err::AssignedValueIsNull);
    CheckIntegerRange(*value, table, fieldNo);
    // A text read from a column carries its column's whole width: only the text itself must
    // fit the target.
    if (!value->IsNull() && value->DataType() == bftVarchar) {
        const auto* bytes = static_cast<const char*>(value->pData());
        const size_t length = strnlen(bytes, static_cast<size_t>(value->DataSize()));
        if (static_cast<int64_t>(length) + 1 < value->DataSize()) {
            // A block of the value's own (a column read into it, row after row) lies in no
            // record buffer: the text and its terminator go from where they lie, the bytes its
            // shortened copy would hold.
            if (length > 0 && !value->IsDataLinked()) {
                TVexVariant text;
                text.SetData(bytes, static_cast<int32_t>(length) + 1, bftVarchar, false);
                table.SetFieldValue(text, fieldNo, false);
                return;
            }
            value->SetAsAnsiString(std::string(bytes, length));
        }
    } else if (!value->IsNull() && value->DataType() == bftWideVarchar) {
        const std::u16string text = value->AsWideString();
        if (static_cast<int64_t>(text.size() + 1) * 2 < value->DataSize())
            value->SetAsWideString(text);
    }
    table.SetFieldValue(*value, fieldNo, false);
}

TVexTable& OpenBaseTableResult(TVexSQLSelect& select, TVexDataSet* query, const char* statement) {
    select.RootAO.reset();
    select.RootAO = select.BuildAOTree(query, true, nullptr, nullptr, false);
    TVexTable* result = select.RootAO->ResultDataset();
    if (!select.RootAO->IsAOTable() || result == nullptr || select.FromTables.size() != 1 ||
        select.FromTables[0]->TableType != attTable)
        throw EVexException(err::ChangeNeedsBaseTable, statement);
    // No shared lock of its own: the statement reads the rows under its write lock.
    select.RootAO->OpenTables();
    select.RootAO->Execute(false, nullptr, nullptr);
    return *result;
}

}  // namespace vex::sql
