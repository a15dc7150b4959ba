// SELECT syntax: the SELECT block's clauses in their fixed order, the select list, the
// FROM references (tables, derived tables and joins), grouping, HAVING, TOP and the sort
// columns. A parameter stands only where a value stands: never as a table, database,
// alias or column name.
#include "engine/sql/select.h"

#include <cmath>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

// Parsing happens in the constructor, so the lexer must already stand on SELECT, and a syntax
// error leaves no object behind.
TVexSQLSelect::TVexSQLSelect(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCursorCommand(lexer, query) {
    Parse();
}

TVexSQLSelect::~TVexSQLSelect() = default;

// A condition counts as applied once its expression is empty, or if there was none. ON conditions
// are not asked about here: BuildJoinedTableAO either places them in the plan or raises an error.
bool TVexSQLSelect::AllConditionsApplied() {
    return (!SearchCondition || SearchCondition->IsEmpty()) &&
           (!HavingCondition || HavingCondition->IsEmpty());
}

// Each clause parser starts with Token on its own first word and leaves it on the first token it
// did not use. That is what lets the clauses be tested one after another. A clause out of order is
// not picked up here and stays in the lexer for the caller.
void TVexSQLSelect::Parse() {
    if (!GetCurrentToken()) throw EVexException(err::SelectBlank);
    if (!IsReservedWord(Token, rwSELECT)) RaiseAtToken(err::SelectExpected);
    ExpectNextToken(0, nullptr);
    // ALL is the default, so it is read and leaves no flag.
    if (IsReservedWord(Token, rwALL)) {
        ExpectNextToken(0, nullptr);
    } else if (IsReservedWord(Token, rwDISTINCT)) {
        Distinct = true;
        ExpectNextToken(0, nullptr);
    }
    if (IsReservedWord(Token, rwTOP)) {
        ExpectNextToken(0, nullptr);
        // TOP 10, 5 gives TopRowCount 10 and FirstRowNo 5. In both, -1 means not given, which
        // KeepableShape relies on.
        TopRowCount = ParseTopNumber(err::TopIntegerExpected);
        FirstRowNo = -1;
        if (Token.TokenType == tktComma) {
            ExpectNextToken(0, nullptr);
            FirstRowNo = ParseTopNumber(err::TopFirstRowIntegerExpected);
        }
    }
    // Only a bare * is taken here, and it ends the list: a comma after it fails the FROM test
    // below. A qualified table.* goes through ParseSelectItem.
    if (Token.TokenType == tktString && Token.Text == "*") {
        AllFields = true;
        GetNextToken();
    } else {
        ParseSelectItem();
        while (Token.TokenType == tktComma) {
            ExpectNextToken(0, nullptr);
            ParseSelectItem();
        }
    }
    if (IsReservedWord(Token, rwINTO)) ParseInto();
    if (!IsReservedWord(Token, rwFROM))
        throw EVexException(err::FromExpected, "FROM", Token.Text, Token.LineNum, Token.ColumnNum);
    ParseFrom();
    if (IsReservedWord(Token, rwWHERE)) {
        ExpectNextToken(0, nullptr);
        SearchCondition = std::make_unique<TVexExpression>();
        SearchCondition->FInMemory = LQuery->InMemory();
        SearchCondition->FDatabaseName = LQuery->DatabaseName();
        SearchCondition->FSessionName = LQuery->SessionName();
        SearchCondition->ParseForBooleanExpression(LQuery, LLex);
        // Has to come after the select list is parsed, as WHERE may use its aliases. With a bare *
        // SelectList is empty, so there is nothing to replace.
        if (!AllFields) SearchCondition->ReplacePseudonyms(SelectList);
        GetCurrentToken();
    }
    if (IsReservedWord(Token, rwGROUP)) ParseGroupBy();
    // HAVING is accepted without a GROUP BY before it.
    if (IsReservedWord(Token, rwHAVING)) {
        ExpectNextToken(0, nullptr);
        HavingCondition = std::make_unique<TVexExpression>();
        HavingCondition->ParseForBooleanExpression(LQuery, LLex);
        GetCurrentToken();
    }
    ParseOrderBy();
}

// Returns a whole number from 0 to 999999999 and moves past its token. The error passed in is for
// a token of the wrong kind, while a bad value raises TopCountInvalid.
int64_t TVexSQLSelect::ParseTopNumber(const TVexError& error) {
    int64_t n = -1;
    if (Token.TokenType == tktInt) {
        // Nine digits keep a literal within the limit used for parameters and std::stoll far from
        // overflow. The digits are counted as written, so leading zeros count too.
        if (Token.Text.size() > 9) RaiseAtToken(err::TopCountInvalid);
        n = std::stoll(Token.Text);
    } else if (Token.TokenType == tktParameter) {
        const TVexVariant* v = Token.ParamValue.get();
        const bool numeric = v != nullptr && !v->IsNull() && v->IsNumericDataType();
        // A missing, NULL or non-numeric value becomes -1, so the range test below refuses it
        // together with real negatives.
        const double d = numeric ? v->AsDouble() : -1;
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well. 3.0 passes as 3, while 2.5 differs from its floor and is refused.
        if (!(d >= 0 && d <= 999999999) || d != std::floor(d))
            throw EVexException(
                err::TopCountInvalid,
                v == nullptr || v->IsNull() ? std::string("NULL") : v->AsAnsiString(),
                Token.LineNum, Token.ColumnNum);
        n = static_cast<int64_t>(d);
    } else {
        RaiseAtToken(error);
    }
    GetNextToken();
    return n;
}

void TVexSQLSelect::ParseGroupBy() {
    if (!GetNextToken() || !IsReservedWord(Token, rwBY))
        throw EVexException(err::GroupByExpected, "BY", Token.Text, Token.LineNum, Token.ColumnNum);
    ExpectNextToken(0, nullptr);
    for (bool first = true;; first = false) {
        // Plain columns only: [table.]column.
        if (!TokenIn(Token, NameOrKeywordKinds))
            RaiseAtToken(first ? err::FirstFieldNameExpected : err::LaterFieldNameExpected);
        TVexSelectListItem item;
        // The first name is taken as the column until a dot shows it was the table: for orders.id,
        // FieldName is first orders, which then moves to TableName, and FieldName becomes id.
        item.FieldName = Token.Text;
        GetNextToken();
        if (Token.TokenType == tktDot) {
            item.TableName = item.FieldName;
            ExpectNextToken(NameOrKeywordKinds, &err::LaterFieldNameExpected);
            item.FieldName = Token.Text;
            GetNextToken();
        }
        GroupByFields.push_back(std::move(item));
        if (Token.TokenType != tktComma) break;
        ExpectNextToken(0, nullptr);
    }
}

// Adds one item in one of two forms. A plain column or table.* is held by its names with ValueExpr
// null, and anything else keeps its expression with IsExpression set. Code reading SelectList must
// look at IsExpression before it uses ValueExpr.
void TVexSQLSelect::ParseSelectItem() {
    TVexSelectListItem item;
    item.ValueExpr = std::make_unique<TVexExpression>();
    item.ValueExpr->FInMemory = LQuery->InMemory();
    item.ValueExpr->FDatabaseName = LQuery->DatabaseName();
    item.ValueExpr->FSessionName = LQuery->SessionName();
    // Kept for the error below: by then the expression parser has moved on, and the message should
    // point at where the item began.
    const TToken start = Token;
    item.ValueExpr->ParseForValueExpression(LQuery, LLex);
    GetCurrentToken();
    if (item.ValueExpr->Root() == nullptr) {
        Token = start;
        RaiseAtToken(err::SelectExpressionExpected);
    }
    if (IsReservedWord(Token, rwAS)) {
        if (!GetNextToken() || !TokenIn(Token, NameTokenKinds))
            RaiseAtToken(err::SelectPseudonymExpected);
        item.Pseudonym = Token.Text;
        // An alias may follow without AS. Reserved words must not count as names here, or SELECT a
        // FROM t would take FROM as the alias of a.
        GetNextToken();
    } else if (TokenIn(Token, NameTokenKinds)) {
        item.Pseudonym = Token.Text;
        GetNextToken();
    }
    item.IsExpression = !item.ValueExpr->IsField();
    if (!item.IsExpression) {
        std::string table, field;
        item.ValueExpr->GetFieldInfo(table, field);
        bool duplicate = false;
        // The table is compared as written, so a and t.a are not duplicates even when they mean
        // the same column. A repeated table.* is not checked.
        if (field != "*")
            for (const auto& other : SelectList)
                if (!other.IsExpression && SameText(other.TableName, table) &&
                    SameText(other.FieldName, field))
                    duplicate = true;
        // A column selected again is handled as an expression: it keeps ValueExpr, and its
        // TableName and FieldName stay empty. An alias given in the text is kept; without one,
        // SELECT a, a names the second column a_1, and SELECT a_1, a, a names it a_2.
        if (duplicate) {
            item.IsExpression = true;
            item.IsDuplicatedField = true;
            if (item.Pseudonym.empty()) {
                auto taken = [&](const std::string& name) {
                    for (const auto& other : SelectList)
                        if (SameText(other.TableName, table) &&
                            (SameText(other.FieldName, name) || SameText(other.Pseudonym, name)))
                            return true;
                    return false;
                };
                for (int n = 1;; ++n) {
                    const std::string name = field + "_" + std::to_string(n);
                    if (!taken(name)) {
                        item.Pseudonym = name;
                        break;
                    }
                }
            }
        } else {
            // The names are enough for a plain column, so its parsed expression is dropped.
            item.TableName = table;
            item.FieldName = field;
            item.AllFields = field == "*";
            item.ValueExpr.reset();
        }
    }
    SelectList.push_back(std::move(item));
}

// A non-empty IntoTable is what marks the statement as having an INTO target.
void TVexSQLSelect::ParseInto() {
    ExpectNextToken(NameOrKeywordKinds, &err::IntoTableNameExpected);
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(NameOrKeywordKinds, &err::IntoTableNameExpected);
        // IMMEDIATE is a keyword only after MEMORY. Directly after INTO it is read as the table's
        // name.
        if (IsReservedWord(Token, rwIMMEDIATE)) {
            IntoImmediate = true;
            ExpectNextToken(NameOrKeywordKinds, &err::IntoTableNameExpected);
        }
    }
    IntoTable = Token.Text;
    GetNextToken();
    if (Token.TokenType == tktDot) {
        // As in INTO db.t: db was read as the table, and the dot makes it the database.
        IntoDatabase = IntoTable;
        ExpectNextToken(NameTokenKinds, &err::IntoTableAfterDotExpected);
        IntoTable = Token.Text;
        GetNextToken();
    }
}

void TVexSQLSelect::ParseFrom() {
    if (!GetNextToken())
        throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
    if (!TokenIn(Token, NameOrKeywordKinds) && Token.TokenType != tktLeftParenthesis)
        RaiseAtToken(err::FromTableNameExpected);
    ParseTableReference();
    while (Token.TokenType == tktComma) {
        if (!GetNextToken())
            throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
        if (!TokenIn(Token, NameOrKeywordKinds) && Token.TokenType != tktLeftParenthesis)
            RaiseAtToken(err::FromLaterTableNameExpected);
        ParseTableReference();
    }
}

// Joins are folded into their entry before it is added, so JOIN binds tighter than the comma: FROM
// a, b JOIN c, d gives three entries, the second being the join of b and c.
void TVexSQLSelect::ParseTableReference() {
    std::unique_ptr<TVexTableReference> ref = ParseTablePrimary();
    ParseJoins(*ref);
    FromTables.push_back(std::move(ref));
}

// Reads one table or derived table with its alias and leaves the joins to ParseJoins. Parentheses
// are accepted around a SELECT only, so a table name or a join inside them is refused.
std::unique_ptr<TVexTableReference> TVexSQLSelect::ParseTablePrimary() {
    auto ref = std::make_unique<TVexTableReference>();
    // The query's own setting is the default, and MEMORY before the name turns it on for this
    // table alone.
    ref->InMemory = LQuery->InMemory();
    const bool parenthesised = Token.TokenType == tktLeftParenthesis;
    if (parenthesised) ExpectNextToken(0, nullptr);
    if (IsReservedWord(Token, rwSELECT)) {
        // A derived table: the subquery parses itself from here on the same tokens.
        ref->TableType = attSubQuery;
        // Parsed as a TVexSQLUnion, so a derived table may also be a set operation. It shares the
        // lexer, so the current token must be reloaded before the closing parenthesis is checked.
        ref->SubQuery = std::make_unique<TVexSQLUnion>(LLex, LQuery);
        GetCurrentToken();
        if (parenthesised) {
            if (Token.TokenType != tktRightParenthesis)
                RaiseAtToken(err::ParenthesisedTableExpected);
            GetNextToken();
        }
        // The alias follows the closing parenthesis. A derived table returns here, so a database
        // name, MEMORY or PASSWORD is not read for it.
        CheckPseudonym(ref->Pseudonym);
        return ref;
    }
    if (parenthesised) RaiseAtToken(err::ParenthesisedTableExpected);
    if (IsReservedWord(Token, rwMEMORY)) {
        ref->InMemory = true;
        ExpectNextToken(NameOrKeywordKinds, &err::FromTableNameExpected);
    }
    ref->TableName = Token.Text;
    GetNextToken();
    if (Token.TokenType == tktDot) {
        ref->DatabaseName = ref->TableName;
        ExpectNextToken(NameOrKeywordKinds, &err::FromTableNameExpected);
        ref->TableName = Token.Text;
        GetNextToken();
    }
    CheckPseudonym(ref->Pseudonym);
    if (IsReservedWord(Token, rwPASSWORD)) {
        // A password is a value: a parameter keeps it out of the text.
        if (!GetNextToken() ||
            (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter))
            RaiseAtToken(err::PasswordExpected);
        ref->Password = Token.TokenType == tktParameter && Token.ParamValue
                            ? Token.ParamValue->AsAnsiString()
                            : Token.Text;
        GetNextToken();
    }
    return ref;
}

// Belongs to the shared base class, so that a SELECT block and a set operation can use the same
// syntax. Without ORDER it returns at once and OrderBySpecs stays empty.
void TVexSQLCursorCommand::ParseOrderBy() {
    if (!IsReservedWord(Token, rwORDER)) return;
    if (!GetNextToken() || !IsReservedWord(Token, rwBY))
        throw EVexException(err::OrderByExpected, "BY", Token.Text, Token.LineNum, Token.ColumnNum);
    // A sort column may also be an integer, which is stored as text in ColumnName: ORDER BY 2 DESC
    // gives ColumnName "2" with Descending set.
    constexpr uint32_t specKinds = NameOrKeywordKinds | TokenTypeBit(tktInt);
    if (!GetNextToken()) RaiseAtToken(err::FirstSortColumnExpected);
    for (bool first = true;; first = false) {
        // A parameter gets an error of its own because a sort column has to be written in the
        // text.
        if (!TokenIn(Token, specKinds))
            RaiseAtToken(Token.TokenType == tktParameter ? err::OrderByFieldNameExpected
                         : first                         ? err::FirstSortColumnExpected
                                                         : err::LaterSortColumnExpected);
        TVexSortSpecification item;
        item.ColumnName = Token.Text;
        GetNextToken();
        if (Token.TokenType == tktDot) {
            item.TableName = item.ColumnName;
            ExpectNextToken(NameOrKeywordKinds, &err::OrderByColumnAfterDot);
            item.ColumnName = Token.Text;
            GetNextToken();
        }
        if (IsReservedWord(Token, rwASC)) {
            GetNextToken();
        } else if (IsReservedWord(Token, rwDESC)) {
            item.Descending = true;
            GetNextToken();
        }
        OrderBySpecs.push_back(std::move(item));
        if (Token.TokenType != tktComma) break;
        if (!GetNextToken()) RaiseAtToken(err::LaterSortColumnExpected);
        // A wrong token after a comma is reported here, before the test at the top of the loop
        // sees it. A text that ends after the comma gets LaterSortColumnExpected instead.
        if (!TokenIn(Token, specKinds)) RaiseAtToken(err::OrderByTokenUnexpected);
    }
}

// Accepts a SELECT over one plain table. TOP rules a plan out because a parameter there was
// already turned into a number while parsing, so a later value would not reach it. HAVING does
// because only the WHERE condition is handed back, and its parameters would be missed. The
// condition is set even when the answer is false, and is nullptr without a WHERE.
bool TVexSQLSelect::KeepableShape(TVexExpression*& condition) {
    condition = SearchCondition.get();
    return IntoTable.empty() && !Distinct && TopRowCount == -1 && FirstRowNo == -1 &&
           !HavingCondition && FromTables.size() == 1 && FromTables[0]->TableType == attTable;
}

}  // namespace vex::sql
