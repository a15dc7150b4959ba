// DROP, TRUNCATE, ALTER and RENAME TABLE, CREATE and DROP INDEX, and the transaction statements.
// The table statements run on a short-lived table component and wrap every failure of their run
// in an error of their own; the index and transaction statements pass the component's on.
#include "engine/components/adv_defs.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/ddl.h"
#include "engine/sql/errors.h"
#include "engine/storage/errors.h"

namespace vex::sql {

namespace {

// Builds the semicolon-separated name list that TVexTable::AddIndex is given. For fields a, b and
// c of which take accepts a and c, the result is "a;c"; if it accepts none, the result is an empty
// string. The order of the fields is kept. take is a plain function pointer, so a lambda passed
// here can't capture anything.
std::string JoinNames(const std::vector<TVexIndexField>& fields,
                      bool (*take)(const TVexIndexField&)) {
    std::string list;
    for (const TVexIndexField& f : fields) {
        if (!take(f)) continue;
        if (!list.empty()) list += ";";
        list += f.FieldName;
    }
    return list;
}

// The transaction statements call this when they run, not when they are parsed, so a missing
// database shows up only at execution. The reference belongs to the query and must not be deleted
// by the caller.
TVexDatabase& QueryDatabase(TVexDataSet* query) {
    TVexDatabase* database = query->Database();
    if (database == nullptr) throw EVexException(err::QueryDatabaseMissing);
    return *database;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DROP TABLE

TVexDDLDropTable::TVexDDLDropTable(TVexLexer* lexer, TVexDataSet* query)
    : TVexDDLTableManipulation(lexer, query) {
    Parse();
}

// Accepts DROP TABLE t and DROP TABLE IF EXISTS t. The constructor runs this, so syntax errors are
// raised before ExecSQL can be called, and ExecSQL only reads the fields set here.
void TVexDDLDropTable::Parse() {
    GetCurrentToken();  // TABLE
    if (!GetNextToken()) throw EVexException(err::DropTableBlank);
    // IF at this place is always read as the start of the clause, never as a table name, and must
    // be followed by EXISTS.
    if (IsReservedWord(Token, rwIF)) {
        if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS))
            throw EVexException(err::DropIfExistsExpected, "EXISTS", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        GetNextToken();
        IfExists = true;
    }
    ParseStatementTableName();
    // Refuses trailing text, so a statement with leftovers after the name is rejected before
    // anything is dropped.
    CheckNothingFollows();
}

void TVexDDLDropTable::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    // Declared before table so that it is destroyed after it: locals go in reverse order, and the
    // table component is gone before the database it was set up with. The other ExecSQL methods
    // with these two locals keep the same order.
    std::unique_ptr<TVexDatabase> database;
    std::unique_ptr<TVexTable> table;
    try {
        CreateStatementTable(query, table, database, false);
        // Returning from inside the try is enough for cleanup, as both components are held by
        // unique_ptr.
        if (IfExists && !table->Exists()) return;
        // A missing table is an error unless IF EXISTS says it may be missing, also when
        // another process drops it meanwhile.
        try {
            table->DeleteTable();
        } catch (const EVexException& e) {
            // Only the not-found code is swallowed, and only with IF EXISTS. Any other failure,
            // such as one while deleting a table that does exist, is rethrown to the outer
            // handler, which wraps its text in DropTableFailed.
            if (!IfExists || e.NativeError != err::DeleteTableNotFound.Code) throw;
        }
    } catch (const std::exception& e) {
        throw EVexException(err::DropTableFailed, e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// TRUNCATE TABLE

TVexDDLTruncateTable::TVexDDLTruncateTable(TVexLexer* lexer, TVexDataSet* query)
    : TVexDDLTableManipulation(lexer, query) {
    Parse();
}

// Parsing starts on TRUNCATE itself, whereas DROP and ALTER start on TABLE, so the word TABLE
// still has to be dealt with here.
void TVexDDLTruncateTable::Parse() {
    GetCurrentToken();  // TRUNCATE
    if (!GetNextToken()) throw EVexException(err::TruncateBlank);
    // TABLE is optional: TRUNCATE t and TRUNCATE TABLE t leave the lexer at the same place, on the
    // table name.
    if (IsReservedWord(Token, rwTABLE)) GetNextToken();
    ParseStatementTableName();
    CheckNothingFollows();
}

// There is no IF EXISTS form here, so every exception from the set-up or from EmptyTable reaches
// the caller as TruncateFailed with the first message inside.
void TVexDDLTruncateTable::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*,
                                   TVexCursor*) {
    std::unique_ptr<TVexDatabase> database;
    std::unique_ptr<TVexTable> table;
    try {
        CreateStatementTable(query, table, database, false);
        table->EmptyTable();
    } catch (const std::exception& e) {
        throw EVexException(err::TruncateFailed, e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// ALTER TABLE and RENAME TABLE

TVexDDLAlterTable::TVexDDLAlterTable(TVexLexer* lexer, TVexDataSet* query, bool parse)
    : TVexDDLTableManipulation(lexer, query) {
    if (parse) Parse();
}

void TVexDDLAlterTable::Parse() {
    GetCurrentToken();  // TABLE
    if (!GetNextToken()) throw EVexException(err::AlterTableBlank);
    ParseStatementTableName();
    ParseAlterAction();
}

// Expects the current token to be the action word right after the table name. It records one
// action in AlterType and fills only the lists belonging to that action; ExecSQL later picks its
// branch by AlterType alone.
void TVexDDLAlterTable::ParseAlterAction() {
    if (Token.TokenType != tktReservedWord) RaiseAtToken(err::AlterActionExpected);
    switch (Token.ReservedWord) {
        case rwADD:
        case rwMODIFY:
            // ADD and MODIFY share one grammar for column definitions. AlterType must be set
            // before the token moves on, because it is derived from the current word.
            AlterType = Token.ReservedWord == rwADD ? atAdd : atModify;
            GetNextToken();
            ParseColumnDefinitions();
            break;
        case rwDROP:
            AlterType = atDrop;
            // The columns in parentheses or after COLUMN; any other word is refused, so that no
            // column is dropped that was not named as one.
            if (!GetNextToken()) RaiseAtToken(err::AlterDropListExpected);
            if (Token.TokenType == tktLeftParenthesis) {
                GetNextToken();
                ParseFieldNameList(DropColumnNamesList);
                if (Token.TokenType != tktRightParenthesis) RaiseAtToken(err::AlterDropListClose);
                GetNextToken();
            } else if (IsReservedWord(Token, rwCOLUMN)) {
                GetNextToken();
                ParseFieldNameList(DropColumnNamesList);
            } else {
                RaiseAtToken(err::AlterDropListExpected);
            }
            break;
        case rwRENAME:
            GetNextToken();
            // RENAME TO x renames the table, while RENAME a TO b and RENAME COLUMN a TO b rename a
            // column. TO has to be tested first, since keywords are also accepted as names and it
            // could otherwise be taken for the old column name.
            if (IsReservedWord(Token, rwTO)) {
                AlterType = atRenameTable;
                if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
                    RaiseAtToken(err::TableNameExpected);
                NewTableName = Token.Text;
                GetNextToken();
                break;
            }
            AlterType = atRenameColumn;
            if (IsReservedWord(Token, rwCOLUMN)) GetNextToken();
            if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::ElementNameExpected);
            // The old and new names go into two lists at matching positions. A failure between the
            // two pushes throws out of the parse, so a parsed statement has lists of equal length.
            RenameColumnOldNamesList.push_back(Token.Text);
            if (!GetNextToken() || !IsReservedWord(Token, rwTO))
                throw EVexException(err::AlterRenameToExpected, "TO", Token.Text, Token.LineNum,
                                    Token.ColumnNum);
            if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
                RaiseAtToken(err::ElementNameExpected);
            RenameColumnNewNamesList.push_back(Token.Text);
            GetNextToken();
            break;
        default:
            RaiseAtToken(err::AlterActionWrong);
    }
}

// Only edits the table's pending definitions; nothing is changed on disk until ExecSQL calls
// RestructureTable. An exception halfway through the columns therefore leaves the stored table as
// it was.
void TVexDDLAlterTable::AlterAddColumns(TVexTable& table) {
    TVexAdvFieldDefs& pending = table.RestructureFieldDefs();
    for (const auto& def : SQLFieldDefs) {
        if (pending.Find(def->FieldName) != nullptr) {
            // An existing column is left exactly as it is, even if the new definition differs, and
            // the remaining columns are still added.
            if (def->CreateIfNotExists) continue;
            throw EVexException(err::AlterAddColumnExists, def->FieldName);
        }
        SQLFieldDefToAdvFieldDef(*pending.AddFieldDef(), *def);
    }
    // Runs after the loop, so the new columns are already in the pending list when the statement's
    // index definitions are added.
    AddStatementIndexDefs(table);
}

// The counterpart of AlterAddColumns: here the column must already exist. The definition is
// converted onto the existing entry rather than a new one, so the column is changed in place and
// not added a second time.
void TVexDDLAlterTable::AlterModifyColumns(TVexTable& table) {
    for (const auto& def : SQLFieldDefs) {
        TVexAdvFieldDef* column = table.RestructureFieldDefs().Find(def->FieldName);
        if (column == nullptr) throw EVexException(err::AlterModifyColumnMissing, def->FieldName);
        SQLFieldDefToAdvFieldDef(*column, *def);
    }
    AddStatementIndexDefs(table);
}

// Add, drop and modify edit the pending lists and then share the single RestructureTable call at
// the end, so several columns cost one restructure. The two renames are carried out directly by
// their own table methods and return before that call.
void TVexDDLAlterTable::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    std::unique_ptr<TVexDatabase> database;
    std::unique_ptr<TVexTable> table;
    try {
        CreateStatementTable(query, table, database, false);
        // Opening loads the table's definitions into the pending lists the change edits.
        table->Open();
        table->UpdateIndexDefs();
        table->Close();
        switch (AlterType) {
            case atAdd:
                AlterAddColumns(*table);
                break;
            case atDrop:
                for (const std::string& name : DropColumnNamesList)
                    table->RestructureFieldDefs().DeleteFieldDef(name);
                break;
            case atModify:
                AlterModifyColumns(*table);
                break;
            case atRenameColumn:
                // Index i pairs an old name with its new one. The parser stores one pair per
                // statement, so this loop normally runs once.
                for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
                    table->RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
                return;
            case atRenameTable:
                table->RenameTable(NewTableName);
                return;
        }
        std::string log;
        // A false result also counts as failure. As the throw is inside the try, the caller sees
        // AlterTableFailed with the RestructureFailed message, including the log, as its text.
        if (!table->RestructureTable(log)) throw EVexException(err::RestructureFailed, log);
    } catch (const std::exception& e) {
        throw EVexException(err::AlterTableFailed, e.what());
    }
}

// RENAME TABLE a TO b is stored as the table rename of ALTER TABLE and uses the inherited ExecSQL,
// so its failures also carry AlterTableFailed. It passes false because the base grammar expects an
// action word after the name. The current token is already the table name here, so no word is
// stepped over first.
TVexDDLRenameTable::TVexDDLRenameTable(TVexLexer* lexer, TVexDataSet* query)
    : TVexDDLAlterTable(lexer, query, false) {
    if (!GetCurrentToken()) throw EVexException(err::RenameTableBlank);
    AlterType = atRenameTable;
    ParseStatementTableName();
    if (!IsReservedWord(Token, rwTO))
        throw EVexException(err::RenameToExpected, "TO", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
        RaiseAtToken(err::TableNameExpected);
    NewTableName = Token.Text;
    GetNextToken();
}

// ---------------------------------------------------------------------------------------------
// CREATE INDEX and DROP INDEX

TVexDDLCreateIndex::TVexDDLCreateIndex(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCommand(lexer, query) {
    Parse();
}

// Reads [UNIQUE] INDEX name ON table (columns). Nothing is opened yet; whether the table and its
// columns exist is found out in ExecSQL.
void TVexDDLCreateIndex::Parse() {
    if (!GetCurrentToken()) throw EVexException(err::CreateIndexBlank);
    if (IsReservedWord(Token, rwUNIQUE)) {
        Unique = true;
        if (!GetNextToken() || Token.TokenType != tktReservedWord)
            RaiseAtToken(err::IndexKeywordExpected);
    }
    if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(err::IndexKeywordWrong);
    if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
        RaiseAtToken(err::IndexNameExpected);
    IndexName = Token.Text;
    if (!GetNextToken() || Token.TokenType != tktReservedWord) RaiseAtToken(err::OnKeywordExpected);
    if (!IsReservedWord(Token, rwON)) RaiseAtToken(err::OnKeywordWrong);
    GetNextToken();
    ParseTableName(DatabaseFileName, TableName, InMemory, Password, TableAlias);
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(err::IndexColumnsExpected);
    // Each turn begins on the opening parenthesis or on a comma and ends on a comma or the closing
    // parenthesis. An empty list is refused, since the first turn already demands a name.
    do {
        if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
            RaiseAtToken(err::IndexColumnNameExpected);
        // PASSWORD inside the parentheses is an entry of its own, not a column: (a, PASSWORD 'x')
        // gives one index field and sets Password, replacing what ParseTableName may have stored.
        if (IsReservedWord(Token, rwPASSWORD)) {
            if (!GetNextToken() ||
                (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter))
                RaiseAtToken(err::IndexPasswordExpected);
            // A parameter's value is read now, while parsing, so a value assigned later is not
            // seen by this statement object. Without a value object, the token's text is used.
            Password = Token.TokenType == tktParameter && Token.ParamValue
                           ? Token.ParamValue->AsAnsiString()
                           : Token.Text;
            if (!GetNextToken() ||
                (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis))
                RaiseAtToken(err::IndexPasswordEnd);
            // In a do-while loop, continue jumps to the condition, so a comma goes on to the next
            // entry and a closing parenthesis ends the list.
            continue;
        }
        TVexIndexField field;
        field.FieldName = Token.Text;
        // The options may come in any order, and of two opposite ones the last wins: a DESC ASC
        // ends up ascending. Running out of text before a comma or closing parenthesis is an
        // error.
        for (;;) {
            if (!GetNextToken())
                throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
            if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis) break;
            if (IsReservedWord(Token, rwDESC))
                field.desc = true;
            else if (IsReservedWord(Token, rwASC))
                field.desc = false;
            else if (IsReservedWord(Token, rwNOCASE))
                field.nocase = true;
            else if (IsReservedWord(Token, rwCASE))
                field.nocase = false;
        }
        VexIndexFields.push_back(std::move(field));
    } while (Token.TokenType == tktComma);
    GetNextToken();
}

// Turns the one field list into three name lists. For (a DESC CASE, b ASC NOCASE) these are "a;b"
// for the columns, "a" for the descending ones and "b" for the case-insensitive ones. If AddIndex
// throws, Close is skipped and the unique_ptr destroys the table component.
void TVexDDLCreateIndex::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    const std::string fields =
        JoinNames(VexIndexFields, [](const TVexIndexField&) { return true; });
    const std::string descFields =
        JoinNames(VexIndexFields, [](const TVexIndexField& f) { return f.desc; });
    const std::string caseInsFields =
        JoinNames(VexIndexFields, [](const TVexIndexField& f) { return f.nocase; });
    std::unique_ptr<TVexDatabase> database;
    std::unique_ptr<TVexTable> table;
    CreateExternalDatabase(query, DatabaseFileName, TableName, Password, InMemory, table, database);
    table->Open();
    table->AddIndex(IndexName, fields, Unique ? db::ixUnique : 0, descFields, caseInsFields);
    table->Close();
}

TVexDDLDropIndex::TVexDDLDropIndex(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCommand(lexer, query) {
    Parse();
}

// The index name comes last, after its table: t.i or file.t.i. ParseTableName takes at most two
// parts, so what they mean is known only once the next token shows whether a third follows.
void TVexDDLDropIndex::Parse() {
    GetCurrentToken();  // INDEX
    if (!GetNextToken()) throw EVexException(err::DropIndexBlank, Token.LineNum, Token.ColumnNum);
    std::string first, second;
    ParseTableName(first, second, InMemory, Password, TableAlias);
    // For sales.orders.idx, first is "sales", second is "orders" and the index is "idx". For
    // orders.idx no dot is left, so first is the table and second the index, and DatabaseFileName
    // keeps its initial value.
    if (Token.TokenType == tktDot) {
        // file.table.index
        if (!GetNextToken())
            throw EVexException(err::DropIndexNameMissing, Token.LineNum, Token.ColumnNum);
        DatabaseFileName = first;
        TableName = second;
        IndexName = Token.Text;
        GetNextToken();
        // ParseTableName stopped at the second dot, before it could reach a password written after
        // the full name, so that clause is read here.
        if (IsReservedWord(Token, rwPASSWORD)) {
            if (!GetNextToken() ||
                (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter))
                RaiseAtToken(err::DropIndexPasswordExpected);
            Password = Token.TokenType == tktParameter && Token.ParamValue
                           ? Token.ParamValue->AsAnsiString()
                           : Token.Text;
            GetNextToken();
        }
    } else {
        TableName = first;
        IndexName = second;
    }
    // The table can't be worked out from the index name alone, so an index named without its table
    // is refused.
    if (TableName.empty())
        throw EVexException(err::DropIndexTableExpected, IndexName, Token.LineNum, Token.ColumnNum);
}

// Uses the same open, change and close sequence as CREATE INDEX, and lets errors through with
// their own codes.
void TVexDDLDropIndex::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    std::unique_ptr<TVexDatabase> database;
    std::unique_ptr<TVexTable> table;
    CreateExternalDatabase(query, DatabaseFileName, TableName, Password, InMemory, table, database);
    table->Open();
    table->DeleteIndex(IndexName);
    table->Close();
}

// ---------------------------------------------------------------------------------------------
// Transactions

TVexSQLStartTransaction::TVexSQLStartTransaction(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCommand(lexer, query) {
    if (!GetCurrentToken()) throw EVexException(err::StartBlank);
    if (!IsReservedWord(Token, rwSTART))
        throw EVexException(err::StartExpected, "START", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    if (!GetNextToken()) throw EVexException(err::StartEndsCommand, Token.LineNum, Token.ColumnNum);
    if (!IsReservedWord(Token, rwTRANSACTION))
        throw EVexException(err::TransactionExpected, "TRANSACTION", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    GetNextToken();
}

void TVexSQLStartTransaction::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*,
                                      TVexCursor*) {
    QueryDatabase(query).StartTransaction();
}

TVexSQLCommit::TVexSQLCommit(TVexLexer* lexer, TVexDataSet* query) : TVexSQLCommand(lexer, query) {
    if (!GetCurrentToken()) throw EVexException(err::CommitBlank);
    if (!IsReservedWord(Token, rwCOMMIT))
        throw EVexException(err::CommitExpected, "COMMIT", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    // Reads the rest of the statement to its end. FFlush is kept in the object and handed to
    // Commit each time the statement is run.
    while (GetNextToken())
        if (IsReservedWord(Token, rwFLUSH)) FFlush = true;
}

void TVexSQLCommit::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    QueryDatabase(query).Commit(FFlush);
}

TVexSQLRollback::TVexSQLRollback(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCommand(lexer, query) {
    if (!GetCurrentToken()) throw EVexException(err::RollbackBlank);
    if (!IsReservedWord(Token, rwROLLBACK))
        throw EVexException(err::RollbackExpected, "ROLLBACK", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    GetNextToken();
}

// Needs only the query's database; like the other transaction statements, it creates no table
// component and applies to the query's own database object.
void TVexSQLRollback::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    QueryDatabase(query).Rollback();
}

}  // namespace vex::sql
