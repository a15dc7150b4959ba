// CREATE TABLE and what the table statements share: the column and index element grammar, the
// copy of a written column onto the component's definitions, and the table component a run uses.
#include <charconv>
#include <climits>

#include "engine/components/adv_defs.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/core/containers.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/data_operator.h"
#include "engine/sql/ddl.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

namespace {

// Reads CREATE TABLE and creates the table, and supplies the column grammar and run helpers of the
// table statements. The constructor parses at once, filling SQLFieldDefs and Indexes; ExecSQL
// later copies them onto a temporary table component, which makes the table. The parse methods
// share Token as their position: an element method starts on the first token of its element and
// leaves Token on the first one after it. The "given" flags set while parsing decide which
// properties SQLFieldDefToAdvFieldDef copies.
bool ParseInt64(const std::string& text, int64_t& value) {
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && at == end;
}

// Types for which ParseColumnType demands a length in parentheses. A type added here makes the
// length mandatory in column definitions.
bool IsSizedType(TVexAdvancedFieldType type) {
    switch (type) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftBytes:
        case aftVarBytes:
            return true;
        default:
            return false;
    }
}

// The autoincrement type of a width word after AUTOINC; aftUnknown for any other word.
TVexAdvancedFieldType AutoincWidth(TVexAdvancedFieldType type) {
    switch (type) {
        case aftShortint:
            return aftAutoIncShortint;
        case aftSmallint:
            return aftAutoIncSmallint;
        case aftInteger:
            return aftAutoInc;
        case aftLargeint:
            return aftAutoIncLargeint;
        case aftByte:
            return aftAutoIncByte;
        case aftWord:
            return aftAutoIncWord;
        case aftCardinal:
            return aftAutoIncCardinal;
        default:
            // A name that already means an autoincrement type is taken unchanged. The caller turns
            // aftUnknown into an error.
            return IsAutoIncAdvancedFieldType(type) ? type : aftUnknown;
    }
}

// A string default that would read as an expression is kept as a string literal of the
// default-value expressions, so that a text such as '1+2' stays text. The quote is doubled
// inside: the text reads back as written.
std::string StringLiteral(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // For example, the text a"b becomes "a""b" with the outer quotes.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

// The name is copied without a flag. Any other property that was not written keeps the value
// advDef already has, so a new property needs its own flag test here.
void SQLFieldDefToAdvFieldDef(TVexAdvFieldDef& advDef, const TSQLFieldDef& sqlDef) {
    advDef.FName = sqlDef.FieldName;
    if (sqlDef.newFieldType) advDef.FDataType = sqlDef.FieldType;
    if (sqlDef.newLength) advDef.FSize = sqlDef.Length;
    if (sqlDef.newRequired) advDef.FRequired = sqlDef.Required;
    if (sqlDef.newAutoincIncrement) advDef.FAutoincIncrement = sqlDef.AutoincIncrement;
    if (sqlDef.newAutoincLastValue) advDef.FAutoincInitialValue = sqlDef.AutoincLastValue;
    if (sqlDef.newAutoincMinValue) advDef.FAutoincMinValue = sqlDef.AutoincMinValue;
    if (sqlDef.newAutoincMaxValue) advDef.FAutoincMaxValue = sqlDef.AutoincMaxValue;
    if (sqlDef.newAutoincCycled) advDef.FAutoincCycled = sqlDef.AutoincCycled;
    if (sqlDef.newBlobBlockSize) advDef.FBLOBBlockSize = sqlDef.BlobBlockSize;
    if (sqlDef.newBlobCompressionAlgorithm)
        advDef.FBLOBCompressionAlgorithm =
            VexCompressionToCompressionAlgorithm(sqlDef.BlobCompressionAlgorithm);
    if (sqlDef.newBlobCompressionMode) advDef.FBLOBCompressionMode = sqlDef.BlobCompressionMode;
    if (sqlDef.newDefaultValue) advDef.FDefaultValue.Assign(sqlDef.DefaultValue, true);
    // A set flag can come with an empty value: NOMINVALUE and NOMAXVALUE clear the bound and set
    // the flag, and so take an existing bound off the column.
    if (sqlDef.newMinValue) advDef.FMinValue.Assign(sqlDef.MinValue, true);
    if (sqlDef.newMaxValue) advDef.FMaxValue.Assign(sqlDef.MaxValue, true);
}

// ---------------------------------------------------------------------------------------------
// The shared grammar

void TVexDDLTableManipulation::CheckNothingFollows() {
    // tktNone is the kind of the token once the statement text is used up.
    if (Token.TokenType != tktNone) RaiseAtToken(err::StatementTextLeft);
}

void TVexDDLTableManipulation::ParseStatementTableName() {
    // DatabaseName stays empty unless the reference names a database file; CreateStatementTable
    // tests this to choose between its own database component and that of the query.
    ParseTableName(DatabaseName, TableName, IntoMemory, Password, TableAlias);
}

void TVexDDLTableManipulation::ParseColumnDefinitions() {
    if (Token.TokenType != tktLeftParenthesis)
        throw EVexException(err::ElementListExpected, "(", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    do {
        // This steps over the opening parenthesis on the first pass and over a comma on later
        // ones. A name or keyword must follow, so an empty list and a trailing comma both raise.
        if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
            RaiseAtToken(err::ElementNameExpected);
        // These words are tested before a column is considered, so as reserved words they open a
        // key or index element and cannot be column names here.
        if (IsReservedWord(Token, rwPRIMARY))
            ParsePrimaryKeyElement();
        else if (IsReservedWord(Token, rwUNIQUE) || IsReservedWord(Token, rwINDEX))
            ParseIndexElement();
        else
            ParseColumnDefinition();
    } while (Token.TokenType == tktComma);
    // An element can also end because the text ran out; this test catches the missing parenthesis.
    if (Token.TokenType != tktRightParenthesis) RaiseAtToken(err::ColumnClauseTokenUnexpected);
    GetNextToken();
}

void TVexDDLTableManipulation::ParsePrimaryKeyElement() {
    TVexIndex index;
    index.Primary = true;
    GetNextToken();
    // KEY may be left out: PRIMARY (A) and PRIMARY KEY (A) read alike.
    if (IsReservedWord(Token, rwKEY)) GetNextToken();
    // A token between the keyword and the parenthesis is the index name. At the end of the text
    // nothing is taken as a name, and ParseIndexColumnList raises the error.
    if (Token.TokenType != tktLeftParenthesis && Token.TokenType != tktNone) {
        index.IndexName = Token.Text;
        GetNextToken();
    }
    ParseIndexColumnList(index);
    Indexes.push_back(std::move(index));
}

void TVexDDLTableManipulation::ParseIndexElement() {
    TVexIndex index;
    if (IsReservedWord(Token, rwUNIQUE)) {
        // UNIQUE must be followed by INDEX here. The two tests give different errors for a token
        // that is no keyword and for the wrong keyword.
        index.Unique = true;
        if (!GetNextToken() || Token.TokenType != tktReservedWord)
            RaiseAtToken(err::IndexKeywordExpected);
        if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(err::IndexKeywordWrong);
    }
    GetNextToken();
    // The name is optional. Without it IndexName stays empty and AddStatementIndexDefs makes one
    // from the columns.
    if (Token.TokenType != tktLeftParenthesis) {
        if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::IndexNameExpected);
        index.IndexName = Token.Text;
        GetNextToken();
    }
    ParseIndexColumnList(index);
    Indexes.push_back(std::move(index));
}

void TVexDDLTableManipulation::ParseIndexColumnList(TVexIndex& index) {
    if (Token.TokenType != tktLeftParenthesis)
        throw EVexException(err::ElementListExpected, "(", Token.Text, Token.LineNum,
                            Token.ColumnNum);
    do {
        if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
            RaiseAtToken(err::IndexColumnNameExpected);
        TVexIndexField field;
        field.FieldName = Token.Text;
        // Modifiers may come in any order and number, and the last of a pair wins: A DESC NOCASE
        // ASC gives an ascending, case-insensitive column. An unknown keyword leaves the loop with
        // Token still on it, so the checks after the column list reject it.
        for (GetNextToken(); Token.TokenType == tktReservedWord; GetNextToken()) {
            if (Token.ReservedWord == rwDESC)
                field.desc = true;
            else if (Token.ReservedWord == rwASC)
                field.desc = false;
            else if (Token.ReservedWord == rwNOCASE)
                field.nocase = true;
            else if (Token.ReservedWord == rwCASE)
                field.nocase = false;
            else
                break;
        }
        index.IndexFields.push_back(std::move(field));
    } while (Token.TokenType == tktComma);
    if (Token.TokenType != tktRightParenthesis) RaiseAtToken(err::ColumnClauseTokenUnexpected);
    GetNextToken();
}

void TVexDDLTableManipulation::ParseColumnDefinition() {
    auto def = std::make_unique<TSQLFieldDef>();
    // The reserved word IF in first place is read as the start of IF NOT EXISTS, never as the
    // column name. The name must then follow EXISTS.
    if (IsReservedWord(Token, rwIF)) {
        if (!GetNextToken() || !IsReservedWord(Token, rwNOT))
            throw EVexException(err::ColumnIfNotExpected, "NOT", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS))
            throw EVexException(err::ColumnIfExistsExpected, "EXISTS", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds))
            RaiseAtToken(err::ElementNameExpected);
        def->CreateIfNotExists = true;
    }
    def->FieldName = Token.Text;
    if (!GetNextToken() ||
        !TokenIn(Token, TokenTypeBit(tktString) | TokenTypeBit(tktBracketedString) |
                            TokenTypeBit(tktReservedWord)))
        RaiseAtToken(err::FieldTypeExpected);
    ParseColumnType(*def);

    // Kept for the whole column, so that a second expression default raises. Clock words and
    // quoted texts do not set it; for these a later DEFAULT replaces the earlier one.
    bool expressionDefaultSeen = false;
    // End of text stops the loop only right after the type or after an expression default. After
    // any other clause the token check at the bottom of the loop raises first.
    while (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis &&
           Token.TokenType != tktNone) {
        // Set when a clause has already moved Token past itself. Other clauses stop on their last
        // token, and the step at the bottom moves on. A new clause must follow one of the two
        // ways, or a token is skipped or read twice.
        bool advanced = false;
        // A token that is no reserved word is mapped to rwNone, so its ReservedWord field is not
        // consulted.
        switch (Token.TokenType == tktReservedWord ? Token.ReservedWord : rwNone) {
            case rwNOT:
                if (!GetNextToken())
                    throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum,
                                        Token.ColumnNum);
                if (!IsReservedWord(Token, rwNULL))
                    RaiseAtToken(Token.TokenType == tktReservedWord ? err::NullKeywordExpected
                                                                    : err::NullExpected);
                def->Required = true;
                def->newRequired = true;
                break;
            case rwNULL:
                // The flag is set although the value is the default, so that MODIFY with NULL can
                // lift an earlier NOT NULL.
                def->Required = false;
                def->newRequired = true;
                break;
            case rwBLOBBLOCKSIZE: {
                const int64_t v = ParseIntegerValue();
                // The value is read as 64 bits but stored in 32, so anything above 2147483647 is
                // refused before the cast.
                if (v > INT32_MAX) RaiseAtToken(err::AutoincIntegerOutOfRange);
                def->BlobBlockSize = static_cast<int32_t>(v);
                def->newBlobBlockSize = true;
                break;
            }
            case rwBLOBCOMPRESSIONMODE:
                def->BlobCompressionMode = static_cast<uint8_t>(ParseIntegerValue() & 0xFF);
                def->newBlobCompressionMode = true;
                break;
            case rwBLOBCOMPRESSIONALGORITHM:
                ExpectNextToken(0, nullptr);
                // Upper case first, so the algorithm may be written in any case.
                def->BlobCompressionAlgorithm =
                    StrToCompressionAlgorithm(AsciiUpperCase(Token.Text));
                def->newBlobCompressionAlgorithm = true;
                break;
            case rwDEFAULT:
                advanced = ParseDefaultClause(*def, expressionDefaultSeen);
                break;
            case rwMINVALUE:
            case rwMAXVALUE: {
                // Must be read before ExpectNextToken, which moves Token from the keyword to the
                // value.
                const bool isMin = Token.ReservedWord == rwMINVALUE;
                ExpectNextToken(0, nullptr);
                TVexVariant& bound = isMin ? def->MinValue : def->MaxValue;
                bound.Clear(bftUnknown);
                bound.SetAsAnsiString(Token.Text);
                bound.Cast(bftSignedInt64);
                // Bounds are held as signed 64-bit integers whatever the column's type. The type
                // after the cast is what decides whether the value is accepted.
                if (bound.DataType() != bftSignedInt64) RaiseAtToken(err::AutoincIntegerExpected);
                (isMin ? def->newMinValue : def->newMaxValue) = true;
                break;
            }
            case rwNOMINVALUE:
            case rwNOMAXVALUE: {
                const bool isMin = Token.ReservedWord == rwNOMINVALUE;
                (isMin ? def->MinValue : def->MaxValue).Clear(bftUnknown);
                (isMin ? def->newMinValue : def->newMaxValue) = true;
                break;
            }
            case rwPRIMARY: {
                // A key written on the column becomes an unnamed one-column index, the same as a
                // separate PRIMARY KEY element. For a column ID it is later named C_PK$ID.
                TVexIndex index;
                index.Primary = true;
                index.IndexFields.push_back({def->FieldName, false, false});
                Indexes.push_back(std::move(index));
                TToken next;
                // KEY is optional, so it is looked at before it is taken. Stepping ahead blindly
                // would lose the next clause, because the bottom of the loop advances once more.
                if (LLex->LookNextToken(next) && IsReservedWord(next, rwKEY)) GetNextToken();
                break;
            }
            case rwUNIQUE: {
                // Likewise an unnamed one-column index: for a column Code the name becomes
                // C_Unique$Code.
                TVexIndex index;
                index.Unique = true;
                index.IndexFields.push_back({def->FieldName, false, false});
                Indexes.push_back(std::move(index));
                break;
            }
            default:
                break;  // a word that starts no clause is passed over
        }
        // After a clause there must be another word, a comma or the closing parenthesis; the end
        // of the text raises here.
        if (!advanced) {
            if (!GetNextToken() || !TokenIn(Token, NameOrKeywordKinds | TokenTypeBit(tktComma) |
                                                       TokenTypeBit(tktRightParenthesis)))
                RaiseAtToken(err::ColumnClauseTokenUnexpected);
        }
    }
    // Stored last, so a column whose clauses raise is never added to the list.
    SQLFieldDefs.push_back(std::move(def));
}

void TVexDDLTableManipulation::ParseColumnType(TSQLFieldDef& def) {
    // Copied because Token moves on before the word is compared with AUTOINC below.
    const std::string word = Token.Text;
    def.FieldType = FindFieldTypeByName(word);
    if (def.FieldType == aftUnknown) RaiseAtToken(err::UnknownFieldType);
    def.newFieldType = true;
    // newLength stays false for a type without a length, so this zero is not copied onto a column.
    def.Length = 0;
    if (IsSizedType(def.FieldType)) {
        if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
            RaiseAtToken(err::SizeParenthesisExpected);
        if (!GetNextToken() || Token.TokenType != tktInt) RaiseAtToken(err::SizeExpected);
        int64_t size = 0;
        // VARCHAR(20), for example, sets Length to 20. Digits that do not fit 64 bits fail in
        // ParseInt64, and sizes from 2147483648 up fail the second test.
        if (!ParseInt64(Token.Text, size) || size > INT32_MAX) RaiseAtToken(err::SizeOutOfRange);
        def.Length = static_cast<int32_t>(size);
        def.newLength = true;
        if (!GetNextToken() || Token.TokenType != tktRightParenthesis)
            RaiseAtToken(err::SizeCloseExpected);
        GetNextToken();
        return;
    }
    GetNextToken();
    // Options in parentheses belong to autoincrement types. For other types, or with no
    // parenthesis, Token already stands on the token after the type, as the caller expects.
    if (!IsAutoIncAdvancedFieldType(def.FieldType) || Token.TokenType != tktLeftParenthesis) return;
    // A width may be given only with the plain word AUTOINC. A type name that already fixes the
    // width takes the other options but no width.
    const bool widthAllowed = AsciiUpperCase(word) == "AUTOINC";
    for (;;) {
        if (!GetNextToken())
            throw EVexException(err::AutoincOptionsEnd, Token.LineNum, Token.ColumnNum);
        // Commas are skipped wherever they stand, so options may be separated by commas or just by
        // spaces.
        if (Token.TokenType == tktComma) continue;
        if (Token.TokenType == tktRightParenthesis) break;
        switch (Token.TokenType == tktReservedWord ? Token.ReservedWord : rwNone) {
            case rwINCREMENT:
                // ParseIntegerValue leaves Token on the number, and the next pass of the loop
                // steps over it.
                def.AutoincIncrement = ParseIntegerValue();
                def.newAutoincIncrement = true;
                break;
            case rwINITIALVALUE:
            case rwSTARTVALUE:
                def.AutoincLastValue = ParseIntegerValue();
                def.newAutoincLastValue = true;
                break;
            case rwMINVALUE:
                def.AutoincMinValue = ParseIntegerValue();
                def.newAutoincMinValue = true;
                break;
            case rwNOMINVALUE:
                // There is no separate mark for "no limit": no minimum is stored as 0, and no
                // maximum below as the largest 64-bit integer.
                def.AutoincMinValue = 0;
                def.newAutoincMinValue = true;
                break;
            case rwMAXVALUE:
                def.AutoincMaxValue = ParseIntegerValue();
                def.newAutoincMaxValue = true;
                break;
            case rwNOMAXVALUE:
                def.AutoincMaxValue = INT64_MAX;
                def.newAutoincMaxValue = true;
                break;
            case rwCYCLED:
                def.AutoincCycled = true;
                def.newAutoincCycled = true;
                break;
            case rwNOCYCLED:
                def.AutoincCycled = false;
                def.newAutoincCycled = true;
                break;
            // A token that is no option must be a width. AUTOINC(INTEGER, INCREMENT 2) sets
            // FieldType to aftAutoInc here and then the increment to 2.
            default: {
                if (!widthAllowed) RaiseAtToken(err::AutoincTokenUnexpected);
                const TVexAdvancedFieldType width = AutoincWidth(FindFieldTypeByName(Token.Text));
                if (width == aftUnknown) RaiseAtToken(err::AutoincTypeUnsupported);
                def.FieldType = width;
            }
        }
    }
    // Steps over the closing parenthesis, so that both kinds of type leave Token on the first
    // column clause.
    GetNextToken();
}

// Moves to the next token itself, so it is called with Token on the keyword, and it leaves Token
// on the number. The whole text must convert: 9223372036854775808 is one too large and raises.
int64_t TVexDDLTableManipulation::ParseIntegerValue() {
    if (!GetNextToken() || Token.TokenType != tktInt) RaiseAtToken(err::AutoincIntegerExpected);
    int64_t value = 0;
    if (!ParseInt64(Token.Text, value)) RaiseAtToken(err::AutoincIntegerOutOfRange);
    return value;
}

// Tries three forms in turn: a clock word, a quoted text, then an expression that is evaluated
// now. The first two return false with Token still on the default, the last returns true with
// Token after it.
bool TVexDDLTableManipulation::ParseDefaultClause(TSQLFieldDef& def, bool& expressionDefaultSeen) {
    if (!GetNextToken())
        throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
    std::string word = AsciiUpperCase(Token.Text);
    // Single quotes around the word are dropped for the comparison. As this comes before the test
    // for a quoted string, DEFAULT 'now' is also taken as the clock word NOW.
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'')
        word = word.substr(1, word.size() - 2);
    def.newDefaultValue = true;
    // The flag is set and the value cleared before any form is tried. An expression that gives
    // null therefore leaves an empty default marked as given, which clears an existing one in
    // MODIFY.
    def.DefaultValue.Clear(bftUnknown);
    for (const char* clock :
         {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"})
        if (word == clock) {
            // A default-value expression, evaluated for every new row.
            def.DefaultValue.SetAsAnsiString(word);
            return false;
        }
    if (Token.TokenType == tktQuotedString) {
        // The text is the default as it stands. Only a text the table engine would evaluate
        // instead ('1+2', '2024-01-02') is kept as a string literal, so that it stays text.
        def.DefaultValue.SetAsAnsiString(Token.Text);
        if (IsDefaultValueExpression(def.DefaultValue))
            def.DefaultValue.SetAsAnsiString(StringLiteral(Token.Text));
        return false;
    }
    // A copy, because reading the expression moves Token; the error then names the place where the
    // default starts.
    const TToken first = Token;
    auto invalid = [&] {
        throw EVexException(err::DefaultValueInvalid, first.Text, first.LineNum, first.ColumnNum);
    };
    TVexExpression expression;
    expression.ParseForValueExpression(nullptr, LLex);
    // The expression parser reads from the same lexer, so Token is out of date until it is fetched
    // again.
    GetCurrentToken();
    if (expression.IsEmpty()) invalid();
    if (expressionDefaultSeen) throw EVexException(err::DefaultDeclaredTwice, def.FieldName);
    expressionDefaultSeen = true;
    TVexVariant* value = nullptr;
    try {
        // The expression is evaluated once, while the statement is parsed: 2+3 is stored as the
        // text 5. An exception in the evaluation is reported as an invalid default.
        value = expression.GetValue(true);
    } catch (const std::exception&) {
        invalid();
    }
    // Constants are kept as text and take the column's type when the table is made.
    if (value != nullptr && !value->IsNull())
        def.DefaultValue.SetAsAnsiString(value->AsAnsiString());
    return true;
}

// ---------------------------------------------------------------------------------------------
// The table component of a run

void TVexDDLTableManipulation::CreateStatementTable(TVexDataSet* query,
                                                    std::unique_ptr<TVexTable>& table,
                                                    std::unique_ptr<TVexDatabase>& database,
                                                    bool copyFieldDefs) {
    // Both components go to the caller, who owns them. The table finds its database by name, so
    // the database component must live as long as the table is used.
    table = std::make_unique<TVexTable>();
    if (!DatabaseName.empty()) {
        database = std::make_unique<TVexDatabase>();
        // A generated name keeps this component apart from the other databases of the session,
        // which the table looks up by name.
        database->SetDatabaseName(GenerateUniqueName("ExternalDb"));
        database->SetSessionName(query->SessionName());
        database->SetDatabaseFileName(DatabaseName);
        // The external database takes over the temporary-file setting of the query's own database,
        // if the query has one.
        if (TVexDatabase* own = query->Database())
            database->SetDisableTempFiles(own->DisableTempFiles());
        database->SetSilentMode(true);
        database->SetPassword(Password);
        table->SetDatabaseName(database->DatabaseName());
    } else {
        table->SetDatabaseName(query->DatabaseName());
    }
    table->SetSessionName(query->SessionName());
    table->SetTableName(TableName);
    // Either the statement or the query can ask for a table in memory.
    if (IntoMemory || query->InMemory()) table->SetInMemory(true);
    if (!copyFieldDefs) return;
    TVexAdvFieldDefs& defs = table->AdvFieldDefs();
    defs.Clear();
    // Definitions are added in the order written, which is the column order of the table.
    for (const auto& def : SQLFieldDefs) SQLFieldDefToAdvFieldDef(*defs.AddFieldDef(), *def);
}

void TVexDDLTableManipulation::AddStatementIndexDefs(TVexTable& table) {
    table.IndexDefs().Clear();
    for (const TVexIndex& index : Indexes) {
        std::string name = index.IndexName;
        if (name.empty()) {
            // Primary is tested first, so a primary key gets the C_PK prefix whatever its Unique
            // flag says.
            name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
            for (const TVexIndexField& f : index.IndexFields) name += "$" + f.FieldName;
        }
        // Three comma-separated lists describe the columns, the last two being subsets of the
        // first. INDEX (A, B DESC NOCASE) gives "A,B" as fields and "B" in both of the others.
        std::string fields, descFields, caseInsFields;
        auto append = [](std::string& list, const std::string& field) {
            if (!list.empty()) list += ",";
            list += field;
        };
        for (const TVexIndexField& f : index.IndexFields) {
            append(fields, f.FieldName);
            if (f.desc) append(descFields, f.FieldName);
            if (f.nocase) append(caseInsFields, f.FieldName);
        }
        db::TIndexOptions options = 0;
        if (index.Unique) options |= db::ixUnique;
        if (index.Primary) options |= db::ixPrimary;
        // The same definition goes into both lists, so a change to the arguments has to be made in
        // both calls.
        table.AdvIndexDefs().Add(name, fields, options, false, descFields, caseInsFields);
        table.RestructureIndexDefs().Add(name, fields, options, false, descFields, caseInsFields);
    }
}

// ---------------------------------------------------------------------------------------------
// CREATE TABLE

TVexDDLCreateTable::TVexDDLCreateTable(TVexLexer* lexer, TVexDataSet* query)
    : TVexDDLTableManipulation(lexer, query) {
    // Parsing happens during construction, so a syntax error leaves the constructor as an
    // exception and no statement object results.
    Parse();
}

void TVexDDLCreateTable::Parse() {
    GetCurrentToken();  // TABLE
    if (!GetNextToken()) throw EVexException(err::CreateTableBlank);
    if (IsReservedWord(Token, rwIF)) {
        if (!GetNextToken() || !IsReservedWord(Token, rwNOT))
            throw EVexException(err::CreateIfNotExpected, "NOT", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        if (!GetNextToken() || !IsReservedWord(Token, rwEXISTS))
            throw EVexException(err::CreateIfExistsExpected, "EXISTS", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        // Moves from EXISTS to the table name, where ParseStatementTableName starts.
        GetNextToken();
        FCreateIfNotExists = true;
    }
    ParseStatementTableName();
    // The column list is not optional: without an opening parenthesis after the table name this
    // raises.
    ParseColumnDefinitions();
    CheckNothingFollows();
}

void TVexDDLCreateTable::ExecSQL(TVexDataSet* query, bool, bool, bool&, vex::TVexAO*, TVexCursor*) {
    // Declared before the table, so it is destroyed after it; the table is bound to this database
    // by name.
    std::unique_ptr<TVexDatabase> database;
    std::unique_ptr<TVexTable> table;
    CreateStatementTable(query, table, database, true);
    // Tested before any definition is made. With IF NOT EXISTS an existing table ends the run
    // quietly, and its columns are not compared with the statement.
    if (table->Exists()) {
        if (FCreateIfNotExists) return;
        throw EVexException(err::CreateTableExists, TableName);
    }
    bool created = false;
    // Failures while adding the indexes and while creating the table are both reported as
    // CreateTableFailed with the original message.
    try {
        AddStatementIndexDefs(*table);
        // Never a replace: a table that another process makes meanwhile is kept.
        created = table->CreateTableIfNotExists();
    } catch (const std::exception& e) {
        throw EVexException(err::CreateTableFailed, e.what());
    }
    // False means the table appeared after the Exists test. This stands outside the try block, so
    // the error reaches the caller as CreateTableExists and is not wrapped as CreateTableFailed.
    if (!created && !FCreateIfNotExists) throw EVexException(err::CreateTableExists, TableName);
}

}  // namespace vex::sql
