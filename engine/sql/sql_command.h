// The statement base: every statement parses itself when it is made and runs in ExecSQL. It
// holds the token services the statement parsers share, and opens a table that lives in
// another database file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/sql/lexer.h"

namespace vex {
class TVexCursor;
class TVexDataSet;
class TVexDatabase;
class TVexTable;
class TVexAO;
}  // namespace vex

namespace vex::sql {

class TVexExpression;

class TVexSQLCommand {
  public:
    // Keeps the lexer and the query; the derived class parses in its own constructor.
    TVexSQLCommand(TVexLexer* lexer, TVexDataSet* query);
    virtual ~TVexSQLCommand() = default;
    TVexSQLCommand(const TVexSQLCommand&) = delete;
    TVexSQLCommand& operator=(const TVexSQLCommand&) = delete;

    virtual void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                         vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) = 0;
    virtual TVexCursor* GetResultCursor() { return nullptr; }
    // A prepared statement's plan kept after a run, for the next run of the same text.
    // KeepPlan decides after a run whether it may be kept (paramTokens: the parameter marks of
    // the command); Rerun runs it again with the values now in params, or answers false when
    // there is none or the values do not fit it, and the caller builds the statement anew.
    virtual void KeepPlan(int32_t /*paramTokens*/) {}
    // True when running the statement on its base table's own cursor has the same effects as
    // copying its result (no row is tested): ExecSQL, whose result
    // nobody reads, then skips the copy.
    virtual bool SameEffectsWithoutCopy() { return false; }
    // True when the statement may keep its plan after a run by ExecSQL too (it has no result
    // whose kind the run could change).
    virtual bool KeepsPlanAfterExecSQL() const { return false; }
    virtual bool Rerun(bool /*requestLive*/, bool& /*readOnly*/, const TVexSQLParams& /*params*/) {
        return false;
    }
    // True while the last run's plan is kept (KeepPlan): its condition holds no state of its
    // own, so its rows stay the same while its table does not change.
    virtual bool PlanKept() const { return false; }
    virtual TVexDataSet* GetResultDataset() { return nullptr; }

    // An optional alias at the current token; True when one was read (the token after it is
    // then current). A parameter never names anything.
    bool CheckPseudonym(std::string& pseudonym);

    bool GetCurrentToken();
    bool GetNextToken();
    // Advances; at the end of the command raises 30161. With kinds given and errorCode not
    // nullptr, a token of another kind raises errorCode with the token.
    void ExpectNextToken(uint32_t kinds, const TVexError* error);
    bool ParseFieldName(std::string& name);
    void ParseFieldNameList(std::vector<std::string>& list);
    // The table reference of data-changing and DDL statements:
    // [MEMORY] [database.]table [[AS] alias] [PASSWORD password]. The password may be a
    // parameter (a value); a name never is.
    void ParseTableName(std::string& databaseName, std::string& tableName, bool& inMemory,
                        std::string& password, std::string& pseudonym);
    // A value expression at the current token (the token after it is then current); raises
    // 'value expected' where none stands there.
    std::unique_ptr<TVexExpression> ParseValue();
    // Raises error with the current token's text, line and column.
    [[noreturn]] void RaiseAtToken(const TVexError& error) const;

    // A table component (and the database component it needs) for a table reference.
    static void CreateExternalDatabase(TVexDataSet* query, const std::string& databaseFileName,
                                       const std::string& tableName, const std::string& password,
                                       bool inMemory, std::unique_ptr<TVexTable>& table,
                                       std::unique_ptr<TVexDatabase>& database);

    TVexLexer* LLex;
    TToken Token;
    TVexDataSet* LQuery;
    int32_t RowsAffected = 0;
    bool IntoMemory = false;
};

// Token kinds as sets for ExpectNextToken and the name tests.
constexpr uint32_t NameTokenKinds =
    TokenTypeBit(tktString) | TokenTypeBit(tktQuotedString) | TokenTypeBit(tktBracketedString);
constexpr uint32_t NameOrKeywordKinds = NameTokenKinds | TokenTypeBit(tktReservedWord);

inline bool TokenIn(const TToken& t, uint32_t kinds) {
    return (kinds & TokenTypeBit(t.TokenType)) != 0;
}

}  // namespace vex::sql
