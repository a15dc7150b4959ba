// The statement base's token services and the table of another database file.
#include "engine/sql/sql_command.h"

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/core/containers.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

// Gives the statement parsers a common way to read tokens: one lexer, one current Token, and
// helpers for names, lists, values and table references. A helper tests Token, steps past what it
// accepts and leaves the first token it did not use, so helpers can be called one after another.
// Errors are raised with the text and place held in Token, which therefore has to stand on the
// offending token at that moment. Apart from the parsing, the last method sets up, without opening
// it, the table object for a table reference.
TVexSQLCommand::TVexSQLCommand(TVexLexer* lexer, TVexDataSet* query) : LLex(lexer), LQuery(query) {}

// Reloads Token without advancing, for use after another parser has moved the shared lexer. On
// failure the kind, word, text and parameter are blanked so that no later test matches a token
// already used.
bool TVexSQLCommand::GetCurrentToken() {
    if (LLex->GetCurrentToken(Token)) return true;
    Token.TokenType = tktNone;
    Token.ReservedWord = rwNone;
    Token.Text.clear();
    Token.ParamValue.reset();
    return false;
}

bool TVexSQLCommand::GetNextToken() {
    if (LLex->GetNextToken(Token)) return true;
    // Past the end: no token, but the last one's place stays for the messages.
    Token.TokenType = tktNone;
    Token.ReservedWord = rwNone;
    Token.Text.clear();
    Token.ParamValue.reset();
    return false;
}

void TVexSQLCommand::RaiseAtToken(const TVexError& error) const {
    throw EVexException(error, Token.Text, Token.LineNum, Token.ColumnNum);
}

// With kinds 0 or no error given, any token will do. At the end of the text the message shows the
// last token's place, which GetNextToken leaves in Token.
void TVexSQLCommand::ExpectNextToken(uint32_t kinds, const TVexError* error) {
    if (!GetNextToken())
        throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
    if (kinds != 0 && error != nullptr && !TokenIn(Token, kinds)) RaiseAtToken(*error);
}

// After AS any name kind is accepted; without it only the two string kinds are, so any other token
// stays for the caller. When false is returned pseudonym is unchanged, so callers clear it
// beforehand.
bool TVexSQLCommand::CheckPseudonym(std::string& pseudonym) {
    if (Token.TokenType == tktNone) return false;
    if (IsReservedWord(Token, rwAS)) {
        if (!GetNextToken() || !TokenIn(Token, NameTokenKinds))
            RaiseAtToken(err::FieldPseudonymExpected);
    } else if (Token.TokenType != tktString && Token.TokenType != tktBracketedString) {
        return false;
    }
    pseudonym = Token.Text;
    GetNextToken();
    return true;
}

std::unique_ptr<TVexExpression> TVexSQLCommand::ParseValue() {
    const TToken start = Token;
    auto value = std::make_unique<TVexExpression>();
    value->FInMemory = LQuery->InMemory();
    value->ParseForValueExpression(LQuery, LLex);
    GetCurrentToken();
    if (value->Root() == nullptr) {
        // The expression parser may have moved on; going back to the first token makes the message
        // point at where the value should begin.
        Token = start;
        RaiseAtToken(err::InsertValueExpected);
    }
    return value;
}

// Returns false with Token unmoved instead of raising, so the caller can choose the message.
bool TVexSQLCommand::ParseFieldName(std::string& name) {
    if (!TokenIn(Token, NameTokenKinds)) return false;
    name = Token.Text;
    GetNextToken();
    return true;
}

// Appends to list without clearing it and requires at least one name. It stops at the first token
// after a name that is not a comma; a closing parenthesis is left to the caller.
void TVexSQLCommand::ParseFieldNameList(std::vector<std::string>& list) {
    std::string name;
    if (!ParseFieldName(name)) RaiseAtToken(err::FirstFieldNameExpected);
    list.push_back(name);
    while (Token.TokenType == tktComma) {
        GetNextToken();
        if (!TokenIn(Token, NameTokenKinds)) RaiseAtToken(err::FieldListTokenUnexpected);
        if (!ParseFieldName(name)) RaiseAtToken(err::LaterFieldNameExpected);
        list.push_back(name);
    }
}

void TVexSQLCommand::ParseTableName(std::string& databaseName, std::string& tableName,
                                    bool& inMemory, std::string& password, std::string& pseudonym) {
    databaseName.clear();
    password.clear();
    pseudonym.clear();
    inMemory = false;
    if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::TableNameExpected);
    if (IsReservedWord(Token, rwMEMORY)) {
        inMemory = true;
        ExpectNextToken(NameOrKeywordKinds, &err::TableNameAfterMemoryExpected);
    }
    tableName = Token.Text;
    GetNextToken();
    if (Token.TokenType == tktDot) {
        // Only the dot shows that the first name was a database: in Db.Orders AS O, tableName is
        // first Db, then Db moves to databaseName and Orders takes its place.
        databaseName = tableName;
        ExpectNextToken(NameOrKeywordKinds, &err::TableNameExpected);
        tableName = Token.Text;
        GetNextToken();
    }
    CheckPseudonym(pseudonym);
    if (IsReservedWord(Token, rwPASSWORD)) {
        if (!GetNextToken() ||
            (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter))
            RaiseAtToken(err::TablePasswordExpected);
        // A parameter's value is read here, during parsing, and not when the statement runs.
        password = Token.TokenType == tktParameter && Token.ParamValue
                       ? Token.ParamValue->AsAnsiString()
                       : Token.Text;
        GetNextToken();
    }
}

// The caller receives both objects. The table finds its database by name, not by pointer, so the
// session and database names must agree.
void TVexSQLCommand::CreateExternalDatabase(TVexDataSet* query, const std::string& databaseFileName,
                                            const std::string& tableName,
                                            const std::string& password, bool inMemory,
                                            std::unique_ptr<TVexTable>& table,
                                            std::unique_ptr<TVexDatabase>& database) {
    database = std::make_unique<TVexDatabase>();
    if (TVexDatabase* own = query->Database()) {
        database->SetMultiUser(own->MultiUser());
        database->SetDisableTempFiles(own->DisableTempFiles());
    }
    database->SetDatabaseFileName(databaseFileName);
    database->SetSessionName(query->SessionName());
    // A generated name keeps several references, even to the same file, apart within the session.
    database->SetDatabaseName(GenerateUniqueName("TEMP_DB"));
    database->SetPassword(password);
    database->SetSilentMode(true);
    table = std::make_unique<TVexTable>();
    table->SetSessionName(query->SessionName());
    // Without a file name the table belongs to the query's own database, and the new database
    // object is not the one it names.
    table->SetDatabaseName(databaseFileName.empty() ? query->DatabaseName()
                                                    : database->DatabaseName());
    table->SetTableName(tableName);
    table->SetInMemory(inMemory || query->InMemory());
}

}  // namespace vex::sql
