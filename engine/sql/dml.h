// The data-changing statements INSERT, UPDATE and DELETE. None of them writes records itself:
// each run opens short-lived table components and changes rows through them. A statement
// changes all its rows or none: outside a transaction the target's write lock is held for the
// whole statement and the change is written as one batch that a failure cancels; inside a
// transaction (and on tables in memory, which have no batch) the statement keeps the undo of
// its own rows and takes them back when it fails, so the transaction goes on without them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/select.h"
#include "platform/db/dataset.h"

namespace vex::sql {

class TVexExpression;

// What one statement has done to its target so far, to be taken back when it fails where no
// batch can be cancelled. Steps are undone last first, so every state passed through on the
// way back is one the table was in.
class TVexStatementUndo {
  public:
    explicit TVexStatementUndo(bool active) : FActive(active) {}
    bool Active() const { return FActive; }
    // The current row of table was just inserted.
    void Inserted(db::TDataSet& table);
    // The current row of table is about to be updated in the given fields (visible numbers) or,
    // with fields empty, deleted: its values are kept.
    void BeforeUpdate(TVexDataSet& table, const std::vector<int32_t>& fields);
    void BeforeDelete(TVexDataSet& table);
    // The change announced last was refused before it touched the row (a lock, a row another
    // session changed or deleted meanwhile, a value or constraint refused): its step goes.
    // Taken back, it would write the row's old values over the other session's change, or add
    // a row that was never deleted.
    void Refused();
    // Takes every step back; raises StatementUndoFailed (naming cause) when one fails.
    void Undo(TVexDataSet& table, const std::string& cause);

  private:
    enum class TKind : uint8_t { Inserted, Updated, Deleted };
    struct TStep {
        TKind Kind;
        db::TBookmark Bookmark;
        std::vector<std::pair<int32_t, std::unique_ptr<TVexVariant>>> Values;
    };
    void KeepValues(TVexDataSet& table, TStep& step, const std::vector<int32_t>& fields);
    bool FActive;
    std::vector<TStep> FSteps;
};

// Runs change, the row work of one statement on target (open), so that it changes all its rows
// or none. Outside a transaction on a stored table: under the table's write lock (lockedError
// when it cannot be had) as one batch, cancelled on failure and tried again up to attempts
// times when another session may have caused the failure. Otherwise with the statement's undo,
// taken back on failure.
void ChangeAtomically(TVexTable& target, const TVexError& lockedError, int32_t attempts,
                      const std::function<void(TVexStatementUndo&)>& change);
// The rows of result (a live table) as bookmarks, gathered before any of them changes: a row
// that a change moves ahead in the result's order is not met a second time.
std::vector<db::TBookmark> CollectBookmarks(TVexTable& result);
// Writes value into the visible field fieldNo of table's edited row; nullptr raises 30359.
void AssignValueToField(TVexVariant* value, TVexDataSet& table, int32_t fieldNo);
// Runs a statement's internal SELECT for its live rows: refused before anything is read unless
// its result is the stored table itself.
TVexTable& OpenBaseTableResult(TVexSQLSelect& select, TVexDataSet* query, const char* statement);

class TVexSQLInsert : public TVexSQLCommand {
  public:
    TVexSQLInsert(TVexLexer* lexer, TVexDataSet* query);
    ~TVexSQLInsert() override;

    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
    // A prepared INSERT of VALUES whose every value is a constant or a parameter keeps its
    // parse and its open target from run to run: the next run puts the new parameter values
    // into those constants and appends through the same table component.
    void KeepPlan(int32_t paramTokens) override;
    bool KeepsPlanAfterExecSQL() const override { return true; }
    bool Rerun(bool requestLive, bool& readOnly, const TVexSQLParams& params) override;

    std::string TableName;
    std::string DatabaseFileName;
    std::string Password;
    std::vector<std::string> FieldNames;
    std::vector<std::vector<std::unique_ptr<TVexExpression>>> FieldValues;
    std::unique_ptr<TVexSQLSelect> InternalSelecter;

  private:
    void Parse();
    void ParseValuesRows();
    // Whether the SELECT reads one stored table other than the target (its rows need no copy).
    bool ReadsAnotherTable() const;
    void InsertValues(TVexTable& target, TVexStatementUndo& undo);
    void InsertSourceRows(TVexTable& source, TVexTable& target, TVexStatementUndo& undo);
    // The rows of VALUES into the open target, all or none.
    void RunValues(TVexTable& target);
    // Closes the target a run left open (quietly: the statement's own outcome is reported).
    void ReleaseTarget();

    // The target of the last run of VALUES, open until KeepPlan decides.
    std::unique_ptr<TVexTable> FTarget;
    std::unique_ptr<TVexDatabase> FTargetDatabase;
    std::vector<TVexExpression::TParamConst> FKeptParams;
    bool FPlanKept = false;
};

class TVexSQLUpdate : public TVexSQLCommand {
  public:
    TVexSQLUpdate(TVexLexer* lexer, TVexDataSet* query);
    ~TVexSQLUpdate() override;

    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    std::string DatabaseFileName;
    std::string TableName;
    std::string Password;
    std::vector<std::string> FieldNames;
    std::vector<std::unique_ptr<TVexExpression>> FieldValues;
    // SET (columns) = (subquery): one row subquery for all the columns.
    bool IsFieldValuesSubquery = false;
    std::unique_ptr<TVexExpression> FieldValuesSubqueryExpr;
    std::unique_ptr<TVexSQLSelect> InternalSelecter;

  private:
    void Parse();
    // A column of SET, name or table.name, at the current token; the token after it is current.
    std::string ParseSetColumn();
    void UpdateRows(TVexTable& result, TVexTable& target, TVexStatementUndo& undo);

    std::unique_ptr<TVexLexer> FSelectLexer;
    std::string FTablePseudonym;
};

class TVexSQLDelete : public TVexSQLCommand {
  public:
    TVexSQLDelete(TVexLexer* lexer, TVexDataSet* query);
    ~TVexSQLDelete() override;

    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    std::unique_ptr<TVexSQLSelect> InternalSelecter;
    std::string TableName;

  private:
    void DeleteRows(TVexTable& result, TVexTable& target, TVexStatementUndo& undo);

    std::unique_ptr<TVexLexer> FSelectLexer;
};

}  // namespace vex::sql
