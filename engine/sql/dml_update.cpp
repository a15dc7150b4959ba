// UPDATE and DELETE: an internal SELECT * over the target with the statement's WHERE clause
// gives the live rows to change; they are gathered first and then changed one by one through a
// second table component on the same table. Only a stored table can be changed: a result that
// is a temporary copy (a join, a derived table) is refused before anything changes.
#include "engine/components/engine_error.h"
#include "engine/components/table.h"
#include "engine/sql/dml.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

namespace {

// Counts whole runs of the change, not row retries: ChangeAtomically repeats only failures that
// another session may have caused, so UPDATE gives up after 15 runs with 14 pauses of 100 ms
// between them. A write lock that cannot be had raises at once and is not retried.
constexpr int32_t UpdateAttempts = 15;

// The made token takes the position of at, a token the user did write, so an error raised on it
// still names a place in the statement's text.
TToken MadeToken(TTokenType type, TReservedWord word, const std::string& text, const TToken& at) {
    TToken t;
    t.TokenType = type;
    t.ReservedWord = word;
    t.Text = text;
    t.LineNum = at.LineNum;
    t.ColumnNum = at.ColumnNum;
    return t;
}

// A lexer of one command that starts SELECT *.
std::unique_ptr<TVexLexer> SelectAllLexer(const TToken& at) {
    // This lexer gets its tokens by hand through AddToken, and the callers append the FROM part
    // and whatever follows it.
    auto lexer = std::make_unique<TVexLexer>(std::string_view(), nullptr, true);
    lexer->AddCommand();
    lexer->AddToken(MadeToken(tktReservedWord, rwSELECT, "SELECT", at));
    lexer->AddToken(MadeToken(tktString, rwNone, "*", at));
    return lexer;
}

// Parses the internal SELECT from the start of lexer; text it leaves over is an error.
std::unique_ptr<TVexSQLSelect> ParseInternalSelect(TVexLexer& lexer, TVexDataSet* query,
                                                   const char* statement) {
    // Adding tokens is finished by now; parsing has to begin at the SELECT token. The select is
    // handed a pointer to lexer, so the lexer must outlive it.
    lexer.SetCurrentTokenNo(0);
    auto select = std::make_unique<TVexSQLSelect>(&lexer, query);
    TToken rest;
    if (lexer.GetCurrentToken(rest))
        throw EVexException(err::EndOfCommandExpected, rest.Text, rest.LineNum, rest.ColumnNum);
    // A first test on the parsed text alone, so a join or derived table fails when the statement
    // is prepared. OpenBaseTableResult tests again on each run, once the plan shows what the
    // result really is.
    if (select->FromTables.size() != 1 || select->FromTables[0]->TableType != attTable)
        throw EVexException(err::ChangeNeedsBaseTable, statement);
    return select;
}

// A second component on the table of the internal SELECT's live result.
std::unique_ptr<TVexTable> OpenTarget(TVexTable& result) {
    // Bookmarks gathered from result are used to position this component, so both must be on the
    // same table. Sharing the session also matters: ChangeAtomically looks at the target's session
    // to see whether a transaction is running.
    auto target = std::make_unique<TVexTable>();
    target->SetDatabaseName(result.DatabaseName());
    target->SetSessionName(result.SessionName());
    target->SetTableName(result.TableName());
    // ChangeAtomically reads this flag from the target to choose the statement's undo instead of a
    // batch.
    target->SetInMemory(result.InMemory());
    target->Open();
    return target;
}

// Closes the target and lets the internal SELECT's plan go, whatever happened.
struct TStatementRelease {
    // A reference, so the select must outlive this guard. Target stays null until OpenTarget
    // succeeds, which lets the guard be set up before anything is opened.
    TVexSQLSelect& Select;
    std::unique_ptr<TVexTable> Target;
    ~TStatementRelease() {
        try {
            if (Target) Target->Close();
        } catch (const std::exception&) {
            // The statement's own outcome is the one to report.
        }
        Target.reset();
        // The plan goes last. It holds the result dataset, so the reference that
        // OpenBaseTableResult returned is dead from here on.
        Select.RootAO.reset();
    }
};

}  // namespace

// --- UPDATE ---

TVexSQLUpdate::TVexSQLUpdate(TVexLexer* lexer, TVexDataSet* query) : TVexSQLCommand(lexer, query) {
    Parse();
}

// Members are destroyed in reverse order of declaration, which would take FSelectLexer before
// InternalSelecter. The select was built on that lexer, so it is let go first by hand.
TVexSQLUpdate::~TVexSQLUpdate() {
    InternalSelecter.reset();
}

void TVexSQLUpdate::Parse() {
    if (!GetCurrentToken()) throw EVexException(err::UpdateBlank);
    const TToken start = Token;
    if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
        RaiseAtToken(err::UpdateTableNameExpected);
    ParseTableName(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
    if (!IsReservedWord(Token, rwSET))
        throw EVexException(err::UpdateSetExpected, "SET", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    if (!GetNextToken())
        throw EVexException(err::UpdateEndsAfterComma, Token.LineNum, Token.ColumnNum);
    if (Token.TokenType == tktLeftParenthesis) {
        // (columns) = (row subquery)
        IsFieldValuesSubquery = true;
        // For SET (a, b) = (SELECT x, y ...) this leaves FieldNames as a, b and FieldValues empty.
        // The number of subquery columns is not compared with the names here; UpdateRows finds out
        // when it asks for one value per name.
        for (;;) {
            if (!GetNextToken())
                throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
            FieldNames.push_back(ParseSetColumn());
            if (Token.TokenType == tktRightParenthesis) break;
            if (Token.TokenType != tktComma)
                throw EVexException(err::UpdateRowParenthesisExpected, ")", Token.Text,
                                    Token.LineNum, Token.ColumnNum);
        }
        if (!GetNextToken() || Token.TokenType != tktString || Token.Text != "=")
            throw EVexException(err::UpdateRowEqualsExpected, "=", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        if (!GetNextToken())
            throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
        // Kept because the expression parser moves the lexer on: if it yields no expression, the
        // error points at where the value should have begun.
        const TToken valueStart = Token;
        FieldValuesSubqueryExpr = std::make_unique<TVexExpression>();
        FieldValuesSubqueryExpr->FInMemory = LQuery->InMemory();
        FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, LLex);
        GetCurrentToken();
        if (FieldValuesSubqueryExpr->Root() == nullptr) {
            Token = valueStart;
            RaiseAtToken(err::InsertValueExpected);
        }
        // The row form stands alone: no further assignment may follow it after a comma.
        if (Token.TokenType != tktNone && !IsReservedWord(Token, rwWHERE))
            RaiseAtToken(err::EndOfCommandExpected);
    } else {
        for (;;) {
            const std::string column = ParseSetColumn();
            if (Token.TokenType != tktString || Token.Text != "=")
                throw EVexException(err::UpdateEqualsExpected, "=", Token.Text, Token.LineNum,
                                    Token.ColumnNum);
            if (!GetNextToken())
                throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
            auto value = ParseValue();
            // Name and value are added together once the value has parsed, so FieldNames[j]
            // belongs to FieldValues[j]. SET a = 1, b = a + 1 WHERE c = 3 gives two of each and
            // stops with WHERE as the current token.
            FieldNames.push_back(column);
            FieldValues.push_back(std::move(value));
            if (Token.TokenType == tktNone || IsReservedWord(Token, rwWHERE)) break;
            if (Token.TokenType != tktComma)
                throw EVexException(err::UpdateCommaExpected, ",", Token.Text, Token.LineNum,
                                    Token.ColumnNum);
            if (!GetNextToken())
                throw EVexException(err::UpdateEndsAfterComma, Token.LineNum, Token.ColumnNum);
        }
    }
    // SELECT * FROM [MEMORY] [file.]table [alias] [PASSWORD '...'] [WHERE ...]
    FSelectLexer = SelectAllLexer(start);
    FSelectLexer->AddToken(MadeToken(tktReservedWord, rwFROM, "FROM", start));
    if (IntoMemory) FSelectLexer->AddToken(MadeToken(tktReservedWord, rwMEMORY, "MEMORY", start));
    if (!DatabaseFileName.empty()) {
        // Names go in as bracketed tokens without a reserved word, so a table named like a keyword
        // is still read as a name.
        FSelectLexer->AddToken(MadeToken(tktBracketedString, rwNone, DatabaseFileName, start));
        FSelectLexer->AddToken(MadeToken(tktDot, rwNone, ".", start));
    }
    FSelectLexer->AddToken(MadeToken(tktBracketedString, rwNone, TableName, start));
    // The WHERE tokens are copied as written and may use the alias, so the internal SELECT has to
    // declare it too.
    if (!FTablePseudonym.empty())
        FSelectLexer->AddToken(MadeToken(tktBracketedString, rwNone, FTablePseudonym, start));
    if (!Password.empty()) {
        FSelectLexer->AddToken(MadeToken(tktReservedWord, rwPASSWORD, "PASSWORD", start));
        FSelectLexer->AddToken(MadeToken(tktQuotedString, rwNone, Password, start));
    }
    if (IsReservedWord(Token, rwWHERE)) {
        const TSQLCommand* command = LLex->CurrentCommand();
        // Copying starts at WHERE itself and keeps each token's own position. UPDATE t x SET a = 1
        // WHERE x.b = 2 becomes SELECT * FROM [t] [x] WHERE x.b = 2; without WHERE every row is
        // selected.
        for (int32_t no = LLex->GetCurrentTokenNo(); no < command->NumTokens; ++no)
            FSelectLexer->AddToken(command->Tokens[static_cast<size_t>(no)]);
        // The internal SELECT parses the copies, so the outer lexer is moved past the originals to
        // mark the command as read to its end.
        LLex->SetCurrentTokenNo(command->NumTokens);
    }
    InternalSelecter = ParseInternalSelect(*FSelectLexer, LQuery, "UPDATE");
}

std::string TVexSQLUpdate::ParseSetColumn() {
    if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::FirstFieldNameExpected);
    std::string column = Token.Text;
    // Running out of text is no error here: the caller then finds neither the "=" nor the comma or
    // parenthesis it needs and raises its own error.
    GetNextToken();
    // The table's own name may qualify a column; its alias may not.
    if (Token.TokenType == tktDot && SameText(column, TableName)) {
        if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
            RaiseAtToken(err::FirstFieldNameExpected);
        column = Token.Text;
        GetNextToken();
    }
    return column;
}

void TVexSQLUpdate::UpdateRows(TVexTable& result, TVexTable& target, TVexStatementUndo& undo) {
    std::vector<int32_t> columns;
    for (const std::string& name : FieldNames) columns.push_back(target.FieldByName(name)->Index());
    // The expressions are bound to the target's cursor, not the result's, because the row buffers
    // they are given below come from the target.
    for (auto& value : FieldValues) value->AssignCursor(target.Handle(), nullptr, nullptr);
    if (FieldValuesSubqueryExpr)
        FieldValuesSubqueryExpr->AssignCursor(target.Handle(), nullptr, nullptr);
    // Gathered inside the run, so a repeated attempt walks the result again under the new lock
    // instead of using bookmarks from the failed one.
    const std::vector<db::TBookmark> rows = CollectBookmarks(result);
    // The pointers belong to the expressions that produced them; nothing is freed here.
    std::vector<TVexVariant*> values(FieldNames.size());
    for (const db::TBookmark& row : rows) {
        target.GotoBookmark(row);
        // Every value reads the row as it was before this update.
        const uint8_t* buffer = target.ActiveBuffer();
        if (FieldValuesSubqueryExpr) {
            // A subquery with fewer columns than names leaves nullptr: 30359.
            FieldValuesSubqueryExpr->AssignCursorBuffer(buffer, false);
            TVexExprNode* subquery = FieldValuesSubqueryExpr->Root();
            // Done for each row before its values are fetched, as a subquery that refers to the
            // target's row can give a different answer every time.
            subquery->ResetSubqueryFieldValues();
            for (size_t j = 0; j < values.size(); ++j)
                values[j] = subquery->GetSubqueryFieldValue(static_cast<int32_t>(j));
        }
        // All values are fetched before Edit. With a = 1 and b = 2, SET a = b, b = a fetches 2 and
        // 1 before either column is written. In the row form FieldValues is empty and this loop
        // does nothing.
        for (size_t j = 0; j < FieldValues.size(); ++j) {
            FieldValues[j]->AssignCursorBuffer(buffer, false);
            values[j] = FieldValues[j]->GetValue(true);
        }
        // Must come before Edit, while the row still has its old values, and directly before the
        // change it announces, since Refused simply drops the last step. Only the columns being
        // set are kept.
        undo.BeforeUpdate(target, columns);
        try {
            target.Edit();
        } catch (...) {
            undo.Refused();
            throw;
        }
        // Tells apart failures of other kinds than the engine's. Before the post, say 300 refused
        // for an unsigned 8-bit column, the row is unchanged and its step is dropped. During the
        // post the row may already be written, so the step stays and Undo puts the old values
        // back.
        bool posting = false;
        try {
            for (size_t j = 0; j < values.size(); ++j)
                AssignValueToField(values[j], target, columns[j]);
            posting = true;
            target.PostAtBookmark();
        } catch (const EVexEngineError&) {
            // The cursor's refusals all come before the row is touched.
            target.Cancel();
            undo.Refused();
            throw;
        } catch (...) {
            target.Cancel();
            if (!posting) undo.Refused();
            throw;
        }
        ++RowsAffected;
    }
}

void TVexSQLUpdate::ExecSQL(TVexDataSet* query, bool /*isRoot*/, bool /*requestLive*/,
                            bool& /*readOnly*/, vex::TVexAO* /*parentQueryAO*/,
                            TVexCursor* /*parentCursor*/) {
    RowsAffected = 0;
    // Declared before the SELECT runs, so a failure in opening the result or the target also
    // releases the plan.
    TStatementRelease release{*InternalSelecter, nullptr};
    TVexTable& result = OpenBaseTableResult(*InternalSelecter, query, "UPDATE");
    release.Target = OpenTarget(result);
    TVexTable& target = *release.Target;
    ChangeAtomically(target, err::ChangeTableIsLocked, UpdateAttempts,
                     [&](TVexStatementUndo& undo) {
                         // A failed attempt may have counted rows that its cancelled batch took
                         // back; each attempt counts from zero.
                         RowsAffected = 0;
                         UpdateRows(result, target, undo);
                     });
}

// --- DELETE ---

TVexSQLDelete::TVexSQLDelete(TVexLexer* lexer, TVexDataSet* query) : TVexSQLCommand(lexer, query) {
    // DELETE FROM t WHERE c reads as SELECT * FROM t WHERE c.
    GetCurrentToken();
    const TToken start = Token;
    if (!GetNextToken())
        throw EVexException(err::DeleteEndsCommand, start.LineNum, start.ColumnNum);
    FSelectLexer = SelectAllLexer(start);
    const TSQLCommand* command = LLex->CurrentCommand();
    // Everything after DELETE is copied unchanged, so alias, password and MEMORY need no handling
    // here, unlike in UPDATE, where SET stands between the table and WHERE.
    for (int32_t no = LLex->GetCurrentTokenNo(); no < command->NumTokens; ++no)
        FSelectLexer->AddToken(command->Tokens[static_cast<size_t>(no)]);
    LLex->SetCurrentTokenNo(command->NumTokens);
    InternalSelecter = ParseInternalSelect(*FSelectLexer, LQuery, "DELETE");
}

// The select goes before the lexer it was built on, for the same reason as in TVexSQLUpdate.
TVexSQLDelete::~TVexSQLDelete() {
    InternalSelecter.reset();
}

void TVexSQLDelete::DeleteRows(TVexTable& result, TVexTable& target, TVexStatementUndo& undo) {
    const std::vector<db::TBookmark> rows = CollectBookmarks(result);
    for (const db::TBookmark& row : rows) {
        target.GotoBookmark(row);
        // Saves every field, because a deleted row can be brought back only by appending a new one
        // with the same values.
        undo.BeforeDelete(target);
        try {
            target.DeleteAtBookmark();
        } catch (const EVexEngineError&) {
            undo.Refused();
            throw;
        }
        ++RowsAffected;
    }
}

void TVexSQLDelete::ExecSQL(TVexDataSet* query, bool /*isRoot*/, bool /*requestLive*/,
                            bool& /*readOnly*/, vex::TVexAO* /*parentQueryAO*/,
                            TVexCursor* /*parentCursor*/) {
    RowsAffected = 0;
    TStatementRelease release{*InternalSelecter, nullptr};
    TVexTable& result = OpenBaseTableResult(*InternalSelecter, query, "DELETE");
    // The constructor never picks the table's name out of the tokens, so it is known only once the
    // SELECT has been opened.
    TableName = result.TableName();
    release.Target = OpenTarget(result);
    TVexTable& target = *release.Target;
    // A single attempt: a row locked or changed by another session fails the DELETE at once, where
    // UPDATE would try again.
    ChangeAtomically(target, err::ChangeTableIsLocked, 1, [&](TVexStatementUndo& undo) {
        RowsAffected = 0;
        DeleteRows(result, target, undo);
    });
}

}  // namespace vex::sql
