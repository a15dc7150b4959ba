// The processor's run and the dispatcher.
#include "engine/sql/processor.h"

#include "engine/sql/ddl.h"
#include "engine/sql/errors.h"
#include "engine/sql/select.h"
#include "engine/storage/table/cursor.h"

namespace vex::sql {

TVexSQLProcessor::TVexSQLProcessor(TVexDataSet* query) : VexQuery(query) {}

TVexSQLProcessor::~TVexSQLProcessor() {
    Queries.clear();
    FLex.reset();
}

TVexCursor* TVexSQLProcessor::OpenQuery() {
    FRowsAffected = 0;
    Queries.clear();
    FLex.reset();
    FLex = std::make_unique<TVexLexer>(FSqlText, &FSQLParams, false);
    while (ParseNextCommand()) {
        Queries.back()->ExecSQL(VexQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
        const int64_t rows = Queries.back()->RowsAffected;
        if (__builtin_add_overflow(FRowsAffected, rows, &FRowsAffected))
            throw std::overflow_error("Integer overflow");
    }
    if (Queries.empty()) return nullptr;
    TVexCursor* cursor = Queries.back()->GetResultCursor();
    if (cursor != nullptr) cursor->InternalFirst();
    return cursor;
}

bool TVexSQLProcessor::ParseNextCommand() {
    if (FLex->NumCommands == 0) throw EVexException(err::BlankSQLText);
    if (!FLex->GetNextCommand()) return false;
    Queries.clear();
    TToken t;
    if (!FLex->GetCurrentToken(t)) throw EVexException(err::BlankCommand);
    auto raise = [&](const TVexError& e) -> void {
        throw EVexException(e, t.Text, t.LineNum, t.ColumnNum);
    };
    auto notSupported = [&](const std::string& what) -> void {
        throw EVexException(err::StatementNotSupported, what, t.LineNum, t.ColumnNum);
    };
    std::unique_ptr<TVexSQLCommand> statement;
    if (IsReservedWord(t, rwSELECT) || t.TokenType == tktLeftParenthesis) {
        statement = std::make_unique<TVexSQLUnion>(FLex.get(), VexQuery);
    } else if (t.TokenType != tktReservedWord) {
        raise(err::StatementKeywordExpected);
    } else {
        // A statement with no class here yet is refused before anything runs.
        const TToken first = t;
        TToken next;
        const bool hasNext = FLex->LookNextToken(next);
        auto second = [&](std::initializer_list<TReservedWord> words, const TVexError& other,
                          const TVexError& end) {
            if (!hasNext) throw EVexException(end, first.LineNum, first.ColumnNum);
            for (TReservedWord w : words)
                if (IsReservedWord(next, w)) return;
            throw EVexException(other, next.Text, next.LineNum, next.ColumnNum);
        };
        switch (t.ReservedWord) {
            case rwINSERT:
            case rwUPDATE:
            case rwDELETE:
            case rwTRUNCATE:
            case rwSTART:
            case rwCOMMIT:
            case rwROLLBACK:
                notSupported(t.Text);
                break;
            case rwCREATE:
                second({rwTABLE, rwUNIQUE, rwINDEX}, err::CreateObjectTypeExpected,
                       err::CreateEndsCommand);
                FLex->GetNextToken(t);
                if (IsReservedWord(next, rwTABLE))
                    statement = std::make_unique<TVexDDLCreateTable>(FLex.get(), VexQuery);
                else
                    notSupported(first.Text + " " + next.Text);
                break;
            case rwDROP:
                second({rwTABLE, rwINDEX}, err::DropObjectTypeExpected, err::DropEndsCommand);
                notSupported(first.Text + " " + next.Text);
                break;
            case rwALTER:
                second({rwTABLE}, err::AlterObjectTypeExpected, err::AlterEndsCommand);
                notSupported(first.Text + " " + next.Text);
                break;
            case rwRENAME:
                if (!hasNext) throw EVexException(err::RenameEndsCommand, t.LineNum, t.ColumnNum);
                notSupported(t.Text);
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
    Queries.push_back(std::move(statement));
    return true;
}

}  // namespace vex::sql
