// Joins of a SELECT block: the join syntax of a FROM entry, and the plan of the FROM clause
// (table leaves, joined tables with their key pairs and conditions, comma lists joined on the
// column equalities of WHERE).
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/plan_table.h"
#include "engine/sql/select.h"

namespace vex::sql {

namespace {

bool IsOneOf(const TToken& t, std::initializer_list<TReservedWord> words) {
    for (TReservedWord w : words)
        if (IsReservedWord(t, w)) return true;
    return false;
}

}  // namespace

// Defined here because the struct in the header holds a unique_ptr to TVexSQLUnion, which is only
// forward declared at that point. Deleting the subquery needs the complete type.
TVexTableReference::~TVexTableReference() = default;

// Works in place: the old contents move down into a new left node and this object becomes the join
// above it, so the reference ParseJoins holds stays the root. For A JOIN B JOIN C the first call
// makes (A, B), the second ((A, B), C). The database name, table name and alias are copied, not
// cleared, so a join node still carries those of its leftmost table, and the USING keys in
// BuildJoinedTableAO read them there.
void TVexTableReference::MakeJoin(std::unique_ptr<TVexTableReference> right, TVexJoinType joinType,
                                  bool isNatural, std::vector<std::string> usingFields,
                                  std::unique_ptr<TVexExpression> onCondition) {
    auto left = std::make_unique<TVexTableReference>();
    left->TableType = TableType;
    left->DatabaseName = DatabaseName;
    left->TableName = TableName;
    left->Pseudonym = Pseudonym;
    left->Password = Password;
    left->InMemory = InMemory;
    left->NaturalJoin = NaturalJoin;
    left->JoinType = JoinType;
    // The owned parts must move out before the members are given the new join's values below.
    // Assigning LeftTable first would destroy the subtree of an earlier join.
    left->LeftTable = std::move(LeftTable);
    left->RightTable = std::move(RightTable);
    left->UsingFields = std::move(UsingFields);
    left->SearchCondition = std::move(SearchCondition);
    left->SubQuery = std::move(SubQuery);
    left->ExternalDBToFree = std::move(ExternalDBToFree);
    LeftTable = std::move(left);
    RightTable = std::move(right);
    TableType = attJoinedTable;
    JoinType = joinType;
    NaturalJoin = isNatural;
    UsingFields = std::move(usingFields);
    SearchCondition = std::move(onCondition);
}

// Entered with Token just after a table. Each pass reads one join and folds it into ref, and the
// loop ends on the first token that cannot begin a join.
void TVexSQLSelect::ParseJoins(TVexTableReference& ref) {
    while (
        IsOneOf(Token, {rwCROSS, rwNATURAL, rwINNER, rwLEFT, rwRIGHT, rwFULL, rwOUTER, rwJOIN})) {
        bool natural = false;
        TVexJoinType type = ajtInner;
        // Each word before JOIN must be followed by another reserved word. The error passed in
        // names the word just read, and the end of the text raises it too.
        auto nextKeyword = [&](const TVexError& error) {
            if (!GetNextToken() || Token.TokenType != tktReservedWord) RaiseAtToken(error);
        };
        auto optionalOuter = [&] {
            if (IsReservedWord(Token, rwOUTER)) nextKeyword(err::OuterKeywordExpected);
        };
        // CROSS stands alone: NATURAL and the kinds are read in the other branch, so CROSS NATURAL
        // JOIN stops at the JOIN test below.
        if (IsReservedWord(Token, rwCROSS)) {
            type = ajtCross;
            nextKeyword(err::CrossKeywordExpected);
        } else {
            // NATURAL comes before the kind. NATURAL LEFT OUTER JOIN sets natural, then
            // ajtLeftOuter, skips OUTER and arrives at JOIN. With no kind word, type stays
            // ajtInner.
            if (IsReservedWord(Token, rwNATURAL)) {
                natural = true;
                nextKeyword(err::NaturalKeywordExpected);
            }
            if (IsReservedWord(Token, rwINNER)) {
                nextKeyword(err::InnerKeywordExpected);
            } else if (IsReservedWord(Token, rwLEFT)) {
                type = ajtLeftOuter;
                nextKeyword(err::LeftKeywordExpected);
                optionalOuter();
            } else if (IsReservedWord(Token, rwRIGHT)) {
                type = ajtRightOuter;
                nextKeyword(err::RightKeywordExpected);
                optionalOuter();
            } else if (IsReservedWord(Token, rwFULL)) {
                type = ajtFullOuter;
                nextKeyword(err::FullKeywordExpected);
                optionalOuter();
            } else {
                optionalOuter();
            }
        }
        if (!IsReservedWord(Token, rwJOIN))
            throw EVexException(err::JoinExpected, "JOIN", Token.Text, Token.LineNum,
                                Token.ColumnNum);
        if (!GetNextToken())
            throw EVexException(err::UnexpectedEndOfCommand, Token.LineNum, Token.ColumnNum);
        if (!TokenIn(Token, NameOrKeywordKinds) && Token.TokenType != tktLeftParenthesis)
            RaiseAtToken(err::JoinTableExpected);
        std::unique_ptr<TVexTableReference> right = ParseTablePrimary();
        std::vector<std::string> usingFields;
        std::unique_ptr<TVexExpression> on;
        // ON and USING exclude each other, and neither is required. The expression parser moves
        // the shared lexer on by itself, so Token is stale afterwards until GetCurrentToken
        // reloads it.
        if (IsReservedWord(Token, rwON)) {
            ExpectNextToken(0, nullptr);
            on = std::make_unique<TVexExpression>();
            on->FInMemory = LQuery->InMemory();
            on->ParseForBooleanExpression(LQuery, LLex);
            GetCurrentToken();
        } else if (IsReservedWord(Token, rwUSING)) {
            if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
                throw EVexException(err::UsingParenthesisExpected, "(", Token.Text, Token.LineNum,
                                    Token.ColumnNum);
            GetNextToken();
            ParseFieldNameList(usingFields);
            if (Token.TokenType == tktRightParenthesis) GetNextToken();
        }
        ref.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
    }
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TVexAOBase> TVexSQLSelect::BuildJoinedTableAO(TVexDataSet* query,
                                                              TVexTableReference& ref,
                                                              vex::TVexAO* parentQueryAO,
                                                              TVexCursor* parentCursor,
                                                              bool allowNotAppliedConditions) {
    // Both sides are built first because the key search below needs the two finished plans to tell
    // which side a column belongs to. A side that is itself a join comes back here through
    // BuildTableReferenceAO.
    std::unique_ptr<TVexAOBase> left = BuildTableReferenceAO(
        query, *ref.LeftTable, parentQueryAO, parentCursor, allowNotAppliedConditions);
    std::unique_ptr<TVexAOBase> right = BuildTableReferenceAO(
        query, *ref.RightTable, parentQueryAO, parentCursor, allowNotAppliedConditions);
    const bool outer = ref.JoinType == ajtLeftOuter || ref.JoinType == ajtRightOuter ||
                       ref.JoinType == ajtFullOuter;
    TVexJoinFields keys1, keys2;
    // A natural join hands its flag to TVexAOJoin instead of key pairs, and a cross join has no
    // keys. An ON given with either is still dealt with further down.
    if (!ref.NaturalJoin && ref.JoinType != ajtCross) {
        if (!ref.UsingFields.empty()) {
            // By the alias where there is one: a table joined to itself has two.
            auto nameOf = [](const TVexTableReference& r) {
                return r.Pseudonym.empty() ? r.TableName : r.Pseudonym;
            };
            // One pair per name: L JOIN R USING (id, day) gives L.id with R.id and L.day with
            // R.day. Position i of keys1 belongs to position i of keys2.
            for (const std::string& name : ref.UsingFields) {
                keys1.emplace_back(nameOf(*ref.LeftTable), name);
                keys2.emplace_back(nameOf(*ref.RightTable), name);
            }
        } else {
            if (ref.SearchCondition)
                ref.SearchCondition->ExtractJoinConditions(left.get(), right.get(), keys1, keys2);
            // WHERE may supply keys for an inner join only. In a LEFT JOIN, WHERE a.x = b.x has to
            // drop the unmatched rows of a, while the same equality used as a key would keep them
            // with NULLs.
            if (ref.JoinType == ajtInner && SearchCondition)
                SearchCondition->ExtractJoinConditions(left.get(), right.get(), keys1, keys2);
        }
    }
    std::unique_ptr<TVexExpression> condition;
    // What remains of an outer join's ON has to be tested while rows are matched, since a row that
    // fails it is kept with NULLs and not dropped. The move takes the condition out of the parse
    // tree and leaves ref.SearchCondition null.
    if (outer && ref.SearchCondition && !ref.SearchCondition->IsEmpty())
        condition = std::move(ref.SearchCondition);
    auto join = std::make_unique<TVexAOJoin>(std::move(left), std::move(right), ref.JoinType,
                                             ref.NaturalJoin, keys1, keys2, std::move(condition));
    // For inner and cross joins, testing ON during the match or on the joined rows gives the same
    // result, so the rest is applied as a filter. Anything still left after that is an error.
    if (!outer && ref.SearchCondition) {
        ref.SearchCondition->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        if (!ref.SearchCondition->IsEmpty()) {
            // A column that exists nowhere is named by the binding's own error.
            ref.SearchCondition->AssignAO(join.get(), nullptr, nullptr);
            throw EVexException(err::OnConditionNotApplicable);
        }
    }
    return join;
}

// Folds the comma list from left to right, each new table joined to everything before it. With
// FROM a, b, c WHERE a.id = b.id AND b.k = c.k, the first step joins a and b on id and the second
// joins that result with c on k.
std::unique_ptr<TVexAOBase> TVexSQLSelect::BuildFromListAO(TVexDataSet* query,
                                                           vex::TVexAO* parentQueryAO,
                                                           TVexCursor* parentCursor,
                                                           bool allowNotAppliedConditions) {
    std::unique_ptr<TVexAOBase> ao = BuildTableReferenceAO(query, *FromTables.at(0), parentQueryAO,
                                                           parentCursor, allowNotAppliedConditions);
    for (size_t i = 1; i < FromTables.size(); ++i) {
        std::unique_ptr<TVexAOBase> right = BuildTableReferenceAO(
            query, *FromTables[i], parentQueryAO, parentCursor, allowNotAppliedConditions);
        TVexJoinFields keys1, keys2;
        if (SearchCondition)
            SearchCondition->ExtractJoinConditions(ao.get(), right.get(), keys1, keys2);
        // No equality between the tables so far and the next one means a cross join. The order of
        // the list therefore matters: FROM a, c, b with the same WHERE starts with a cross join of
        // a and c.
        const TVexJoinType type = keys1.empty() ? ajtCross : ajtInner;
        ao = std::make_unique<TVexAOJoin>(std::move(ao), std::move(right), type, false, keys1,
                                          keys2, nullptr);
    }
    return ao;
}

}  // namespace vex::sql
