// The query component: text and parameters, preparing, running and the master link.
#include "engine/query/query.h"

#include "engine/components/database.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/query/errors.h"
#include "engine/sql/processor.h"
#include "engine/storage/table/cursor.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"

namespace vex {

// --- data link ---

db::TDataSet* TVexQueryDataLink::GetDetailDataSet() {
    return FQuery;
}

// An open detail query runs again when its master's active state changes. ReopenForMaster does
// nothing if the master is now closed, so closing the master does not close the detail.
void TVexQueryDataLink::ActiveChanged() {
    if (FQuery->Active()) FQuery->ReopenForMaster();
}

void TVexQueryDataLink::RecordChanged(db::TField* field) {
    // A null field means that the record as a whole changed. A change to one field arrives with
    // that field and does not run the query again.
    if (field == nullptr && FQuery->Active()) FQuery->ReopenForMaster();
}

void TVexQueryDataLink::CheckBrowseMode() {
    if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// --- query ---

TVexQuery::TVexQuery(db::TComponent* owner)
    : TVexDataSet(owner), FParams(std::make_unique<db::TParams>()) {}

TVexQuery::~TVexQuery() {
    try {
        Disconnect();
    } catch (const std::exception&) {
        // A destructor cannot report.
    }
    // If Disconnect threw before it reached the processor, the processor is still there. It was
    // built with a pointer to this query, so it has to go while the query exists.
    FStmtHandle.reset();
}

std::string TVexQuery::SQLText() const {
    std::string text;
    for (size_t i = 0; i < FSQL.size(); ++i) text += (i > 0 ? "\n" : "") + FSQL[i];
    return text;
}

void TVexQuery::SetSQL(const std::vector<std::string>& value) {
    // Setting the same lines again keeps the result open, the statement prepared and the parameter
    // values in place.
    if (value == FSQL) return;
    Disconnect();
    FSQL = value;
    SQLTextChanged();
}

void TVexQuery::SetSQL(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The bound includes text.size(), so a trailing newline yields a last empty line: "a\n"
    // becomes "a" and "". Empty text would give one empty line as well; it is cleared below so
    // that RunStatements sees no SQL at all.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (text.empty()) lines.clear();
    SetSQL(lines);
}

void TVexQuery::SQLTextChanged() {
    Disconnect();
    // Without parameter checking the text is taken as it stands, and the current parameter list is
    // left alone.
    if (!FParamCheck) {
        FText = SQLText();
        return;
    }
    // A colon inside a double-quoted one-character name is no parameter mark.
    static const std::string mark = "\":\"", cut = "\"<cut colon>\"";
    // The marker hides the quoted colon from ParseSQL and is changed back in the parsed text. Each
    // loop steps past its replacement, so a piece already handled is not searched again.
    std::string text = SQLText();
    for (size_t p = 0; (p = text.find(mark, p)) != std::string::npos; p += cut.size())
        text.replace(p, mark.size(), cut);
    auto params = std::make_unique<db::TParams>();
    std::string parsed = params->ParseSQL(text, true);
    for (size_t p = 0; (p = parsed.find(cut, p)) != std::string::npos; p += mark.size())
        parsed.replace(p, cut.size(), mark);
    FText = parsed;
    // Values already given to the old parameters are carried into the new list before it replaces
    // the old one, so editing the SQL does not discard them.
    params->AssignValues(*FParams);
    FParams = std::move(params);
}

// Follows the chain from data source to dataset to that dataset's own data source. Meeting this
// query on the way would make it its own master, directly or through others, and raises an error.
// The link is set after the walk, so a refused source leaves the old one in place.
void TVexQuery::SetDataSource(db::TDataSource* value) {
    for (db::TDataSource* s = value; s != nullptr;) {
        db::TDataSet* d = s->DataSet();
        if (d == this) db::DatabaseError(db::msg::CircularDataLink, this);
        s = d != nullptr ? d->GetDataSource() : nullptr;
    }
    FDataLink.SetDataSource(value);
}

void TVexQuery::Prepare() {
    SetDBFlag(dbfPrepared, true);
    ChangePrepared(true);
}

void TVexQuery::UnPrepare() {
    ChangePrepared(false);
    SetDBFlag(dbfPrepared, false);
}

// The flag holds the database for the length of the run. Clearing it matters as much as setting
// it: if no other flag is set, SetDBFlag also releases the statement, so a query that was not
// prepared explicitly is unprepared again after each run. One prepared through Prepare keeps
// dbfPrepared and thus its processor.
void TVexQuery::ExecSQL() {
    CheckInactive();
    SetDBFlag(dbfExecSQL, true);
    try {
        RunStatements(false);
    } catch (...) {
        SetDBFlag(dbfExecSQL, false);
        throw;
    }
    SetDBFlag(dbfExecSQL, false);
}

int32_t TVexQuery::RowsAffected() const {
    // While a processor exists its own count is current; afterwards the copy saved by
    // ChangePrepared answers. That copy is -1 if the last run opened a cursor.
    return FStmtHandle ? static_cast<int32_t>(FStmtHandle->FRowsAffected) : FRowsAffected;
}

void TVexQuery::Disconnect() {
    // Closing comes first, so that the result cursor is no longer in use when the processor that
    // owns it is destroyed.
    Close();
    UnPrepare();
}

void TVexQuery::SetDBFlag(int32_t flag, bool value) {
    if (!value && DBFlag(flag)) {
        // Works on a copy to see what would remain. With only dbfExecSQL set nothing remains and
        // the statement is released; with dbfPrepared set as well it is kept. The release happens
        // before the base class clears the flag.
        std::bitset<16> others = FDBFlags;
        others.reset(static_cast<size_t>(flag));
        if (others.none()) ChangePrepared(false);
    }
    TVexDataSet::SetDBFlag(flag, value);
}

// Creates or destroys the statement processor. Asking for the present state is harmless, except
// that asking to prepare with a result open raises an error even if the query is already prepared.
// FPrepared changes last, so a failed preparation leaves it false and the next attempt builds a
// new processor.
void TVexQuery::ChangePrepared(bool value) {
    if (FHandle != nullptr) {
        if (value) throw EVexException(err::PrepareOpenQuery);
        // The processor owns the result cursor.
        FHandle = nullptr;
        FExternalHandle = false;
    }
    if (value == FPrepared) return;
    if (value) {
        FRowsAffected = -1;
        FCheckRowsAffected = true;
        if (SQLText().size() < 2) throw EVexException(err::NoSQLText);
        FStmtHandle = std::make_unique<sql::TVexLocalSQLProcessor>(this);
        // The processor's options are set before PrepareStatement so that they are in force while
        // the statement is prepared.
        FStmtHandle->FRequestLive = FRequestLive;
        FStmtHandle->FInMemory = InMemory();
        FStmtHandle->PrepareStatement(SQLText());
    } else {
        // The count lives in the processor, so it is copied out before the reset. After a run that
        // opened a cursor FCheckRowsAffected is false and the copy keeps its -1.
        if (FCheckRowsAffected && FStmtHandle)
            FRowsAffected = static_cast<int32_t>(FStmtHandle->FRowsAffected);
        FStmtHandle.reset();
        FreeSpareRecordBuffers();
        // Definitions a close kept for the next run of the plan go with it.
        if (FFieldDefsBuild != 0) {
            FFieldDefsBuild = 0;
            FAdvFieldDefs.Clear();
            FAdvIndexDefs.Clear();
            FVexFieldDefs.Clear();
            FVexIndexDefs.Clear();
            FVexConstraintDefs.Clear();
        }
    }
    FPrepared = value;
}

TVexCursor* TVexQuery::CreateHandle() {
    if (FHandle != nullptr) return FHandle;
    TVexDatabase* db = Database();
    const bool silent = db != nullptr && db->SilentMode();
    // Silent mode covers the run alone; the earlier setting is put back on success and on failure,
    // so a database that was already silent stays so.
    if (db != nullptr) db->SetSilentMode(true);
    TVexCursor* cursor = nullptr;
    try {
        cursor = RunStatements(true);
    } catch (...) {
        if (db != nullptr) db->SetSilentMode(silent);
        throw;
    }
    if (db != nullptr) db->SetSilentMode(silent);
    return cursor;
}

TVexCursor* TVexQuery::RunStatements(bool open) {
    if (FSQL.empty()) throw EVexException(err::NoSQLLines);
    // FExecSQL is true only during the preparation of a statement run without a result; it is
    // cleared before parameters are passed.
    FExecSQL = !open;
    ChangePrepared(true);
    FExecSQL = false;
    if (DataSource() != nullptr) TakeParamsFromMaster();
    TVexCursor* cursor = PassParamsAndRun(open);
    // No cursor means that the statement gave no result set, so its row count is worth saving.
    // This holds for an open that returns none, too.
    FCheckRowsAffected = cursor == nullptr;
    return cursor;
}

void TVexQuery::TakeParamsFromMaster() {
    db::TDataSet* master = DataSource()->DataSet();
    if (master == nullptr) return;
    master->FieldDefs().Update();
    for (int32_t i = 0; i < FParams->Count(); ++i) {
        db::TParam* p = FParams->Items(i);
        // Bound parameters keep the value the caller gave them; the rest are filled from the
        // master field of the same name.
        if (p->Bound()) continue;
        p->AssignField(*master->FieldByName(p->Name()));
        // The value came from the master, not the caller. Left marked as bound, it would be
        // skipped at the next run and stay at the old master record.
        p->SetBound(false);
        if (p->IsNull()) p->SetDataType(db::ftInteger);
    }
}

TVexCursor* TVexQuery::PassParamsAndRun(bool open) {
    if (FParams->Count() > 0) {
        sql::TVexSQLParams& list = FStmtHandle->FSQLParams;
        // The values of the last run are emptied and filled again rather than made anew: each
        // takes the type of what it is given, as a new one would.
        const bool kept = list.Count() == FParams->Count();
        if (!kept) list.Clear();
        for (int32_t i = 0; i < FParams->Count(); ++i) {
            const db::TParam* p = FParams->Items(i);
            sql::TVexSQLParam* v = kept ? list.GetValue(i) : list.AddCreated();
            const db::TFieldType type = p->DataType();
            const bool byVariant = type != db::ftTime && type != db::ftBlob &&
                                   type != db::ftGraphic && type != db::ftMemo &&
                                   type != db::ftFmtMemo && type != db::ftWideMemo;
            // Setters convert into the type a value already has, so a kept value must lose its old
            // type before a typed setter fills it. The variant path is left out because
            // ReplaceByVariant handles the change of type itself and can reuse the block.
            if (kept && (p->IsNull() || !byVariant)) v->Clear(bftUnknown);
            list.SetName(*v, p->Name());
            if (p->IsNull()) {
                // A null still carries its declared type to the processor, if the parameter has
                // one.
                v->Clear(type == db::ftUnknown ? bftUnknown
                                               : AdvancedFieldTypeToBaseFieldType(
                                                     FieldTypeToAdvancedFieldType(type)));
                continue;
            }
            switch (type) {
                case db::ftTime:
                    v->SetAsTDateTime(p->AsDateTime());
                    break;
                case db::ftBlob:
                case db::ftGraphic: {
                    const std::string bytes = p->AsBlob();
                    // The bytes are in a local string that ends with this case, so they must be
                    // copied, not linked. The memo cases do the same.
                    v->SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
                    break;
                }
                case db::ftMemo:
                case db::ftFmtMemo: {
                    const std::string text = p->AsString();
                    v->SetData(text.data(), static_cast<int32_t>(text.size()), bftVarchar, true);
                    break;
                }
                case db::ftWideMemo: {
                    const std::u16string text = p->AsWideString();
                    // The size is in bytes, two for each UTF-16 unit: a text of 5 units passes 10.
                    v->SetData(text.data(), static_cast<int32_t>(text.size() * 2), bftWideVarchar,
                               true);
                    break;
                }
                default:
                    // A kept value of the same fixed size keeps its block.
                    if (kept)
                        v->ReplaceByVariant(p->Value());
                    else
                        v->SetAsVariant(p->Value());
                    break;
            }
        }
    }
    if (!open) {
        FStmtHandle->ExecuteQuery();
        return nullptr;
    }
    TVexCursor* cursor = FStmtHandle->OpenQuery();
    if (cursor == nullptr) return nullptr;
    cursor->View.FSettingProjection = true;
    // Marks the cursor as belonging to the processor. ChangePrepared clears the mark and merely
    // forgets the handle, leaving its release to the processor.
    FExternalHandle = true;
    TVexDatabase* db = Database();
    SetReadOnly(FStmtHandle->FReadOnly || (db != nullptr && db->ReadOnly()));
    return cursor;
}

void TVexQuery::ReopenForMaster() {
    DisableControls();
    try {
        db::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
        // A master in dsSetKey is having search values typed in, so its fields hold no record to
        // take parameters from. Controls are enabled again on each way out, which keeps the calls
        // balanced.
        if (master != nullptr && master->Active() && master->State() != db::dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TVexQuery::GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                                    std::vector<db::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    db::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr) return;
    for (int32_t i = 0; i < FParams->Count(); ++i) {
        const std::string& name = FParams->Items(i)->Name();
        db::TField* m = master->FindField(name);
        if (m == nullptr) continue;
        masterFields.push_back(m);
        // A parameter need not appear among the result columns, so detailFields can be shorter
        // than masterFields.
        if (db::TField* d = FindField(name)) detailFields.push_back(d);
    }
}

// A prepared SELECT whose plan is kept opens on the same result cursor each run, with the
// same columns: its definitions are read once, not at every open.
bool TVexQuery::FieldDefsStillCurrent() {
    const bool current = FFieldDefsBuild != 0 && FStmtHandle != nullptr &&
                         FStmtHandle->PlanBuild() == FFieldDefsBuild;
    // The mark is good for one question. Having answered for build 7, it is 0 until
    // KeepFieldDefsOnClose sets it again at a close.
    FFieldDefsBuild = 0;
    return current;
}

bool TVexQuery::KeepFieldDefsOnClose() {
    FFieldDefsBuild = 0;
    // The definitions are kept only if the open handle is the result cursor of the last query of a
    // kept plan. This must be asked while FHandle is still set.
    if (FStmtHandle != nullptr && FStmtHandle->PlanKept() && FHandle != nullptr &&
        !FStmtHandle->Queries.empty() &&
        FHandle == FStmtHandle->Queries.back()->GetResultCursor())
        FFieldDefsBuild = FStmtHandle->PlanBuild();
    return FFieldDefsBuild != 0;
}

// Only a kept plan: its condition is made of columns, constants and comparisons, and the
// cursor is the plan's own.
bool TVexQuery::ViewIsRepeatable() {
    // Asked several times a run. Only the processor's next run changes the answer: a new plan
    // build, or a run again that fails (the processor's PlanKept is false until one succeeds).
    if (FStmtHandle == nullptr || FHandle == nullptr || !FStmtHandle->PlanKept()) return false;
    const uint64_t build = FStmtHandle->PlanBuild();
    // The answer is cached per plan build and handle, and a change of either computes it anew.
    // PlanKept is tested before the cache because a failed run can change it while both stay the
    // same.
    if (FRepeatable.Build != build || FRepeatable.Handle != FHandle) {
        const auto& queries = FStmtHandle->Queries;
        FRepeatable = {build, FHandle,
                       !queries.empty() && queries.back()->PlanKept() &&
                           FHandle == queries.back()->GetResultCursor()};
    }
    return FRepeatable.Answer;
}

void TVexQuery::InternalRefresh() {
    // A read-only result is refreshed by running the query again; otherwise the base class
    // refreshes the open cursor.
    if (ReadOnly()) {
        Close();
        Open();
        return;
    }
    TVexDataSet::InternalRefresh();
}

}  // namespace vex
