// SELECT syntax: the SELECT block's clauses in their fixed order, the select list, the
// FROM references and the sort specifications. Forms whose operators this engine does not run
// yet (derived tables, grouping, TOP) are refused while parsing, before anything is read. A
// parameter stands only where a value stands: never as a table, database, alias or column name.
#include "engine/sql/select.h"

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

namespace {

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

void TVexSQLSelect::NotSupported(const std::string& what) const {
    throw EVexException(err::StatementNotSupported, what, Token.LineNum, Token.ColumnNum);
}

TVexSQLSelect::TVexSQLSelect(TVexLexer* lexer, TVexDataSet* query)
    : TVexSQLCursorCommand(lexer, query) {
    Parse();
}

TVexSQLSelect::~TVexSQLSelect() = default;

bool TVexSQLSelect::AllConditionsApplied() {
    return (!SearchCondition || SearchCondition->IsEmpty()) &&
           (!HavingCondition || HavingCondition->IsEmpty());
}

void TVexSQLSelect::Parse() {
    if (!GetCurrentToken()) throw EVexException(err::SelectBlank);
    if (!IsReservedWord(Token, rwSELECT)) RaiseAtToken(err::SelectExpected);
    ExpectNextToken(0, nullptr);
    if (IsReservedWord(Token, rwALL)) {
        ExpectNextToken(0, nullptr);
    } else if (IsReservedWord(Token, rwDISTINCT)) {
        Distinct = true;
        ExpectNextToken(0, nullptr);
    }
    if (IsReservedWord(Token, rwTOP)) NotSupported("TOP");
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
        SearchCondition->ParseForBooleanExpression(LQuery, LLex);
        GetCurrentToken();
    }
    if (IsReservedWord(Token, rwGROUP)) NotSupported("GROUP BY");
    if (IsReservedWord(Token, rwHAVING)) NotSupported("HAVING");
    ParseOrderBy();
}

void TVexSQLSelect::ParseSelectItem() {
    TVexSelectListItem item;
    item.ValueExpr = std::make_unique<TVexExpression>();
    item.ValueExpr->FInMemory = LQuery->InMemory();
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
        if (field != "*")
            for (const auto& other : SelectList)
                if (!other.IsExpression && SameText(other.TableName, table) &&
                    SameText(other.FieldName, field))
                    duplicate = true;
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
            item.TableName = table;
            item.FieldName = field;
            item.AllFields = field == "*";
            item.ValueExpr.reset();
        }
    }
    SelectList.push_back(std::move(item));
}

void TVexSQLSelect::ParseInto() {
    ExpectNextToken(NameOrKeywordKinds, &err::IntoTableNameExpected);
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(NameOrKeywordKinds, &err::IntoTableNameExpected);
        if (IsReservedWord(Token, rwIMMEDIATE)) {
            IntoImmediate = true;
            ExpectNextToken(NameOrKeywordKinds, &err::IntoTableNameExpected);
        }
    }
    IntoTable = Token.Text;
    GetNextToken();
    if (Token.TokenType == tktDot) {
        IntoDatabase = IntoTable;
        ExpectNextToken(NameTokenKinds, &err::IntoTableAfterDotExpected);
        IntoTable = Token.Text;
        GetNextToken();
    }
}

void TVexSQLSelect::ParseFrom() {
    if (!GetNextToken())
        throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
    if (Token.TokenType == tktLeftParenthesis || IsReservedWord(Token, rwSELECT))
        NotSupported("A derived table");
    if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::FromTableNameExpected);
    ParseTableReference();
    while (Token.TokenType == tktComma) {
        if (!GetNextToken())
            throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
        if (Token.TokenType == tktLeftParenthesis || IsReservedWord(Token, rwSELECT))
            NotSupported("A derived table");
        if (!TokenIn(Token, NameOrKeywordKinds)) RaiseAtToken(err::FromLaterTableNameExpected);
        ParseTableReference();
    }
}

void TVexSQLSelect::ParseTableReference() {
    std::unique_ptr<TVexTableReference> ref = ParseTablePrimary();
    ParseJoins(*ref);
    FromTables.push_back(std::move(ref));
}

std::unique_ptr<TVexTableReference> TVexSQLSelect::ParseTablePrimary() {
    auto ref = std::make_unique<TVexTableReference>();
    ref->InMemory = LQuery->InMemory();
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

void TVexSQLCursorCommand::ParseOrderBy() {
    if (!IsReservedWord(Token, rwORDER)) return;
    if (!GetNextToken() || !IsReservedWord(Token, rwBY))
        throw EVexException(err::OrderByExpected, "BY", Token.Text, Token.LineNum, Token.ColumnNum);
    constexpr uint32_t specKinds = NameOrKeywordKinds | TokenTypeBit(tktInt);
    if (!GetNextToken())
        throw EVexException(err::FirstSortSpecExpected, Token.Text, Token.LineNum, Token.ColumnNum);
    for (bool first = true;; first = false) {
        if (!TokenIn(Token, specKinds))
            RaiseAtToken(Token.TokenType == tktParameter ? err::OrderByFieldNameExpected
                         : first                         ? err::FirstSortSpecExpected
                                                         : err::LaterSortSpecExpected);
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
        if (!GetNextToken())
            throw EVexException(err::LaterSortSpecExpected, Token.Text, Token.LineNum,
                                Token.ColumnNum);
        if (!TokenIn(Token, specKinds)) RaiseAtToken(err::OrderByTokenUnexpected);
    }
}

}  // namespace vex::sql
