// The processor's run and the dispatcher.
#include "engine/sql/processor.h"

#include <atomic>

#include "engine/sql/ddl.h"
#include "engine/sql/dml.h"
#include "engine/sql/errors.h"
#include "engine/sql/select.h"
#include "engine/storage/table/cursor.h"

namespace vex::sql {

// Runs a text of one or more SQL statements in turn, adding up their affected rows and returning
// the last statement's cursor. OpenQuery alternates ParseNextCommand, which builds one statement
// object in Queries, with its execution; each parse discards the statement before it. When the
// text holds a single statement its plan may be kept, and the next OpenQuery reruns it without
// parsing. ExecuteQuery takes the same path with FExecOnly set and ignores the cursor.
TVexSQLProcessor::TVexSQLProcessor(TVexDataSet* query) : VexQuery(query) {}

// Statements were built with a raw pointer to the lexer, so they go before it. OpenQuery keeps the
// same order when it starts afresh.
TVexSQLProcessor::~TVexSQLProcessor() {
    Queries.clear();
    FLex.reset();
}

void TVexSQLProcessor::ExecuteQuery() {
    FExecOnly = true;
    try {
        OpenQuery();
    } catch (...) {
        // Reset on failure too, or a later OpenQuery would still be treated as an execution
        // without a result.
        FExecOnly = false;
        throw;
    }
    FExecOnly = false;
}

TVexCursor* TVexSQLProcessor::OpenQuery() {
    FRowsAffected = 0;
    // A text of one statement whose plan was kept runs that plan again with the new values.
    if (FPlanKept && Queries.size() == 1) {
        // Cleared before the rerun, so an exception leaves no kept plan and the next call parses
        // from the text. When Rerun returns false, the full build below takes over.
        FPlanKept = false;
        if (Queries.back()->Rerun(FRequestLive, FReadOnly, FSQLParams)) {
            FPlanKept = true;
            FRowsAffected = Queries.back()->RowsAffected;
            TVexCursor* cursor = Queries.back()->GetResultCursor();
            if (cursor != nullptr) cursor->InternalFirst();
            return cursor;
        }
    }
    FPlanKept = false;
    // Shared by all processors, hence atomic. Each build gets a new number while a successful
    // rerun leaves FPlanBuild as it was, so the number tells one plan from another.
    static std::atomic<uint64_t> builds{0};
    FPlanBuild = ++builds;
    Queries.clear();
    FLex.reset();
    FLex = std::make_unique<TVexLexer>(FSqlText, &FSQLParams, false);
    // Each statement runs before the next is parsed, so an INSERT can follow the CREATE TABLE it
    // depends on. It also means that a syntax error in the second statement is raised after the
    // first has taken effect.
    while (ParseNextCommand()) {
        // An execution without a result may run live even if this was not requested, provided the
        // statement reports the same effects without a copy.
        const bool live = FRequestLive || (FExecOnly && Queries.back()->SameEffectsWithoutCopy());
        Queries.back()->ExecSQL(VexQuery, true, live, FReadOnly, nullptr, nullptr);
        const int64_t rows = Queries.back()->RowsAffected;
        // The statement has already run when its count overflows the total.
        if (__builtin_add_overflow(FRowsAffected, rows, &FRowsAffected))
            throw std::overflow_error("Integer overflow");
    }
    if (Queries.empty()) return nullptr;
    // Queries holds only the last statement, so keeping the plan of a longer text would rerun just
    // its end. An execution that did not request live also needs the statement's consent.
    if (FLex->NumCommands == 1 &&
        (FRequestLive || !FExecOnly || Queries.back()->KeepsPlanAfterExecSQL())) {
        Queries.back()->KeepPlan(FParamTokens);
        FPlanKept = true;
    }
    TVexCursor* cursor = Queries.back()->GetResultCursor();
    if (cursor != nullptr) cursor->InternalFirst();
    return cursor;
}

// At the end of the text it returns false before clearing Queries, so the last statement stays
// available for OpenQuery to take its cursor from.
bool TVexSQLProcessor::ParseNextCommand() {
    if (FLex->NumCommands == 0) throw EVexException(err::BlankSQLText);
    if (!FLex->GetNextCommand()) return false;
    Queries.clear();
    FParamTokens = 0;
    // Counted over the whole command, before the statement's class reads any tokens; KeepPlan
    // receives the number.
    for (const TToken& token : FLex->CurrentCommand()->Tokens)
        if (token.TokenType == tktParameter) ++FParamTokens;
    TToken t;
    if (!FLex->GetCurrentToken(t)) throw EVexException(err::BlankCommand);
    auto raise = [&](const TVexError& e) -> void {
        throw EVexException(e, t.Text, t.LineNum, t.ColumnNum);
    };
    std::unique_ptr<TVexSQLCommand> statement;
    // A plain SELECT is built by the same class as a set operation, and an opening parenthesis can
    // start either.
    if (IsReservedWord(t, rwSELECT) || t.TokenType == tktLeftParenthesis) {
        statement = std::make_unique<TVexSQLUnion>(FLex.get(), VexQuery);
    } else if (t.TokenType != tktReservedWord) {
        raise(err::StatementKeywordExpected);
    } else {
        // A statement with no class here yet is refused before anything runs.
        const TToken first = t;
        TToken next;
        const bool hasNext = FLex->LookNextToken(next);
        // Only peeks at the following word, so the lexer does not move. A missing word and a wrong
        // word raise different errors.
        auto second = [&](std::initializer_list<TReservedWord> words, const TVexError& other,
                          const TVexError& end) {
            if (!hasNext) throw EVexException(end, first.LineNum, first.ColumnNum);
            for (TReservedWord w : words)
                if (IsReservedWord(next, w)) return;
            throw EVexException(other, next.Text, next.LineNum, next.ColumnNum);
        };
        switch (t.ReservedWord) {
            case rwINSERT:
                statement = std::make_unique<TVexSQLInsert>(FLex.get(), VexQuery);
                break;
            case rwUPDATE:
                statement = std::make_unique<TVexSQLUpdate>(FLex.get(), VexQuery);
                break;
            case rwDELETE:
                statement = std::make_unique<TVexSQLDelete>(FLex.get(), VexQuery);
                break;
            case rwTRUNCATE:
                statement = std::make_unique<TVexDDLTruncateTable>(FLex.get(), VexQuery);
                break;
            case rwSTART:
                statement = std::make_unique<TVexSQLStartTransaction>(FLex.get(), VexQuery);
                break;
            case rwCOMMIT:
                statement = std::make_unique<TVexSQLCommit>(FLex.get(), VexQuery);
                break;
            case rwROLLBACK:
                statement = std::make_unique<TVexSQLRollback>(FLex.get(), VexQuery);
                break;
            case rwCREATE:
                second({rwTABLE, rwUNIQUE, rwINDEX}, err::CreateObjectTypeExpected,
                       err::CreateEndsCommand);
                // Steps onto the word just checked. For CREATE UNIQUE INDEX the lexer then stands
                // on UNIQUE, where the index statement can still see it.
                FLex->GetNextToken(t);
                if (IsReservedWord(next, rwTABLE))
                    statement = std::make_unique<TVexDDLCreateTable>(FLex.get(), VexQuery);
                else
                    statement = std::make_unique<TVexDDLCreateIndex>(FLex.get(), VexQuery);
                break;
            case rwDROP:
                second({rwTABLE, rwINDEX}, err::DropObjectTypeExpected, err::DropEndsCommand);
                FLex->GetNextToken(t);
                if (IsReservedWord(next, rwTABLE))
                    statement = std::make_unique<TVexDDLDropTable>(FLex.get(), VexQuery);
                else
                    statement = std::make_unique<TVexDDLDropIndex>(FLex.get(), VexQuery);
                break;
            case rwALTER:
                second({rwTABLE}, err::AlterObjectTypeExpected, err::AlterEndsCommand);
                FLex->GetNextToken(t);
                statement = std::make_unique<TVexDDLAlterTable>(FLex.get(), VexQuery);
                break;
            case rwRENAME:
                // RENAME [TABLE] old TO new: the statement starts at the old name.
                if (!hasNext) throw EVexException(err::RenameEndsCommand, t.LineNum, t.ColumnNum);
                FLex->GetNextToken(t);
                // TABLE is skipped only when something follows it, so "RENAME T TO U" and "RENAME
                // TABLE T TO U" both start the statement at T.
                if (IsReservedWord(t, rwTABLE) && FLex->LookNextToken(next)) FLex->GetNextToken(t);
                statement = std::make_unique<TVexDDLRenameTable>(FLex.get(), VexQuery);
                break;
            default:
                raise(err::KeywordStartsNoStatement);
        }
    }
    // Every statement, before it runs: text left over is an error, never an alias or a part
    // silently dropped.
    TToken rest;
    if (FLex->GetCurrentToken(rest))
        throw EVexException(err::EndOfCommandExpected, rest.Text, rest.LineNum, rest.ColumnNum);
    // Stored only after the leftover check, so a command that fails to parse leaves Queries empty.
    Queries.push_back(std::move(statement));
    return true;
}

}  // namespace vex::sql
