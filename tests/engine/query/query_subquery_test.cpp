// Subqueries through the query component on a database file: scalar, IN, EXISTS and ANY/SOME/
// ALL, correlated and not, in WHERE and in the select list, nested; their errors for a wrong
// number of rows or columns; NULLs; an enclosing row's text as a key of a narrower indexed
// column; and LASTAUTOINC read through the table component.
#include <gtest/gtest.h>

#include "engine/query/query_fixture.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/subquery_node.h"

namespace vex::test {
namespace {

class QuerySubquery : public QueryFileTest {
  protected:
    // R with K 1..20 (V = K % 10), and T (ID autoincrement, RK indexed, X) with the rows
    // (RK, X): (1, 10) (1, NULL) (2, 20) (3, 30) (3, 31) (5, NULL).
    void SetUp() override {
        QueryFileTest::SetUp();
        MakeR(20);
        auto t = Table("T");
        auto& f = t->AdvFieldDefs();
        f.Add("ID", aftAutoInc, 0, false);
        f.Add("RK", aftInteger, 0, false);
        f.Add("X", aftInteger, 0, false);
        t->AdvIndexDefs().Add("BY_RK", "RK", 0);
        t->CreateTable();
        t->Open();
        const std::vector<std::pair<int32_t, int32_t>> rows{{1, 10}, {1, -1}, {2, 20},
                                                            {3, 30}, {3, 31}, {5, -1}};
        for (auto [rk, x] : rows) {
            t->Append();
            t->FieldByName("RK")->SetAsInteger(rk);
            if (x >= 0) t->FieldByName("X")->SetAsInteger(x);
            t->Post();
        }
        t->Close();
    }

    std::vector<std::string> Keys(const std::string& sql, const std::string& field = "K") {
        auto q = Query(sql);
        q->Open();
        return Column(*q, field);
    }
    static std::vector<std::string> Range(int32_t from, int32_t to) {
        std::vector<std::string> r;
        for (int32_t k = from; k <= to; ++k) r.push_back(std::to_string(k));
        return r;
    }
    using Rows = std::vector<std::string>;
    // The inner tables of the key tests: KI with an index on each column, KN alike without.
    void MakeKeyTables() {
        for (const std::string table : {"KI", "KN"}) {
            Query("CREATE TABLE " + table + " (N INTEGER, S VARCHAR(4))")->ExecSQL();
            Query("INSERT INTO " + table +
                  " VALUES (1, 'ab'), (2, 'abcd'), (NULL, NULL), (3, 'cd'), (NULL, 'zz')")
                ->ExecSQL();
        }
        Query("CREATE INDEX KIN ON KI (N)")->ExecSQL();
        Query("CREATE INDEX KIS ON KI (S)")->ExecSQL();
    }
    // Each "SELECT K FROM W WHERE <where><tail>" run once for each table of a pair, "@" in it
    // standing for that table, gives the keys expected (one table indexed, one not).
    void ExpectKeysWithEither(const std::vector<std::pair<std::string, Rows>>& cases,
                              const std::vector<std::string>& tables, const std::string& tail) {
        for (const auto& [where, expected] : cases)
            for (const std::string& table : tables) {
                std::string sql = "SELECT K FROM W WHERE " + where + tail;
                for (size_t at; (at = sql.find('@')) != std::string::npos;)
                    sql.replace(at, 1, table);
                SCOPED_TRACE(sql);
                Rows got;
                const auto [code, text] = ErrorOf([&] { got = Keys(sql); });
                EXPECT_EQ(code, 0) << text;
                EXPECT_EQ(got, expected);
            }
    }
};

TEST_F(QuerySubquery, NotCorrelatedInWhere) {
    const std::vector<std::pair<std::string, Rows>> cases{
        {"K IN (SELECT RK FROM T)", {"1", "2", "3", "5"}},
        {"K <= 6 AND K NOT IN (SELECT RK FROM T)", {"4", "6"}},
        {"K = (SELECT RK FROM T WHERE X = 20)", {"2"}},
        {"(SELECT RK FROM T WHERE X = 31) < K AND K < 6", {"4", "5"}},
        {"K < 3 AND EXISTS (SELECT * FROM T WHERE X > 30)", {"1", "2"}},
        {"EXISTS (SELECT * FROM T WHERE X > 100)", {}},
        {"K < 3 AND EXISTS ((SELECT * FROM T))", {"1", "2"}},
        {"K > ALL (SELECT RK FROM T)", Range(6, 20)},
        {"K = SOME (SELECT RK FROM T)", {"1", "2", "3", "5"}},
        {"K <= ANY (SELECT RK FROM T WHERE X IS NOT NULL)", {"1", "2", "3"}},
        {"K > ALL (SELECT RK FROM T WHERE X > 100)", Range(1, 20)},  // empty: true
        {"K > ANY (SELECT RK FROM T WHERE X > 100)", {}},            // empty: false
        // A text against a number column is that number: as texts '10' < '5'.
        {"K < 3 AND '10' > ALL (SELECT RK FROM T)", {"1", "2"}},
        // A subquery in a NOT, an OR and beside an index condition.
        {"K < 8 AND NOT (K IN (SELECT RK FROM T))", {"4", "6", "7"}},
        {"K = 19 OR K IN (SELECT RK FROM T WHERE X = 30)", {"3", "19"}},
        {"S = 's2' AND K IN (SELECT RK FROM T)", {"2"}},
    };
    for (const auto& [where, expected] : cases) {
        SCOPED_TRACE(where);
        EXPECT_EQ(Keys("SELECT K FROM R WHERE " + where), expected);
    }
}

TEST_F(QuerySubquery, CorrelatedInWhereSeesEachOuterRow) {
    const std::vector<std::pair<std::string, Rows>> cases{
        {"EXISTS (SELECT * FROM T WHERE T.RK = R.K)", {"1", "2", "3", "5"}},
        {"K <= 6 AND NOT EXISTS (SELECT * FROM T WHERE RK = K)", {"4", "6"}},
        {"EXISTS (SELECT ID FROM T WHERE T.RK = R.K AND X IS NULL)", {"1", "5"}},
        // The outer row reaches the inner one through an expression, not only a column.
        {"EXISTS (SELECT * FROM T WHERE T.X = R.K * 10 + 1)", {"3"}},
        {"K <= 3 AND K * 10 = (SELECT X FROM T WHERE T.RK = R.K AND X < 31)", {"1", "2", "3"}},
        {"K IN (SELECT RK FROM T WHERE T.X = R.V * 10)", {"1", "2", "3"}},
        // Plans that copy their rows (computed, distinct, ordered) are planned anew per row.
        {"EXISTS (SELECT RK * 2 FROM T WHERE T.RK = R.K AND X > 20)", {"3"}},
        {"K IN (SELECT DISTINCT RK FROM T WHERE T.RK = R.K)", {"1", "2", "3", "5"}},
        {"K < 4 AND K * 10 = (SELECT X FROM T WHERE T.RK = R.K AND X < 31 ORDER BY X DESC)",
         {"1", "2", "3"}},
        // Two-valued: a NULL row is lower than every value, so ALL over it holds (1, 5); ALL
        // over no row holds too (4).
        {"K <= 5 AND K * 10 >= ALL (SELECT X FROM T WHERE T.RK = R.K)", {"1", "2", "4", "5"}},
        {"K <= 5 AND K * 10 < ANY (SELECT X FROM T WHERE T.RK = R.K)", {"3"}},
    };
    for (const auto& [where, expected] : cases) {
        SCOPED_TRACE(where);
        EXPECT_EQ(Keys("SELECT K FROM R WHERE " + where), expected);
    }
    // The same table inside and outside, told apart by aliases.
    EXPECT_EQ(Keys("SELECT K FROM R A WHERE EXISTS (SELECT * FROM R B WHERE B.K = A.K + 19)"),
              (Rows{"1"}));
}

TEST_F(QuerySubquery, InTheSelectList) {
    auto q = Query(
        "SELECT K, (SELECT X FROM T WHERE T.RK = R.K AND X > 15 AND X < 31) AS XX, "
        "(SELECT X FROM T WHERE X = 20) AS TWENTY FROM R WHERE K <= 4");
    q->Open();
    EXPECT_EQ(Column(*q, "XX"), (Rows{"NULL", "20", "30", "NULL"}));
    EXPECT_EQ(Column(*q, "TWENTY"), (Rows{"20", "20", "20", "20"}));
    // In the select list one column is required, several rows are not: the first counts.
    auto first = Query("SELECT K, (SELECT RK FROM T WHERE RK = 3) AS F FROM R WHERE K = 1");
    first->Open();
    EXPECT_EQ(Column(*first, "F"), (Rows{"3"}));
}

TEST_F(QuerySubquery, AggregatesInside) {
    EXPECT_EQ(Keys("SELECT K FROM R WHERE K = (SELECT MAX(RK) FROM T)"), (Rows{"5"}));
    EXPECT_EQ(Keys("SELECT K FROM R WHERE K * 10 > (SELECT AVG(X) FROM T) AND K < 4"), (Rows{"3"}));
    auto q = Query("SELECT K, (SELECT COUNT(*) FROM T WHERE T.RK = R.K) AS N FROM R WHERE K <= 4");
    q->Open();
    EXPECT_EQ(Column(*q, "N"), (Rows{"2", "1", "2", "0"}));
    EXPECT_EQ(Keys("SELECT K FROM R WHERE 2 = (SELECT COUNT(*) FROM T WHERE T.RK = R.K)"),
              (Rows{"1", "3"}));
}

TEST_F(QuerySubquery, NestedTwoDeep) {
    EXPECT_EQ(Keys("SELECT K FROM R WHERE K IN (SELECT RK FROM T WHERE X IN "
                   "(SELECT K * 10 FROM R WHERE K > 1))"),
              (Rows{"2", "3"}));
    // Each level correlated with the level around it.
    EXPECT_EQ(Keys("SELECT K FROM R WHERE EXISTS (SELECT * FROM T WHERE T.RK = R.K AND EXISTS "
                   "(SELECT * FROM R R3 WHERE R3.K * 10 = T.X AND R3.V = 3))"),
              (Rows{"3"}));
}

TEST_F(QuerySubquery, NullsInInExistsAndQuantified) {
    const std::vector<std::pair<std::string, Rows>> cases{
        // A NULL tested value is unknown: neither IN nor NOT IN.
        {"X IN (SELECT X FROM T)", {"10", "20", "30", "31"}},
        {"X NOT IN (SELECT X FROM T)", {}},
        // NULL rows of the subquery match no value; NOT IN searches the values.
        {"X NOT IN (SELECT X FROM T WHERE RK = 1)", {"20", "30", "31"}},
        // EXISTS counts rows, whatever they hold; it is never unknown.
        {"EXISTS (SELECT X FROM T WHERE X IS NULL) AND RK = 2", {"20"}},
        {"NOT EXISTS (SELECT X FROM T WHERE X > 100) AND RK = 2", {"20"}},
        // A quantified comparison is two-valued: NULL is lower than every value and equal to
        // NULL, on either side.
        {"X >= ALL (SELECT X FROM T WHERE RK = 2)", {"20", "30", "31"}},
        {"X > ANY (SELECT X FROM T WHERE RK = 5)", {"10", "20", "30", "31"}},
        {"X < ALL (SELECT X FROM T WHERE RK = 5)", {}},
        {"X <= ALL (SELECT X FROM T WHERE RK = 5)", {"NULL", "NULL"}},
        {"X = ANY (SELECT X FROM T)", {"10", "NULL", "20", "30", "31", "NULL"}},
        {"X <> ANY (SELECT X FROM T WHERE RK = 5)", {"10", "20", "30", "31"}},
    };
    for (const auto& [where, expected] : cases) {
        SCOPED_TRACE(where);
        EXPECT_EQ(Keys("SELECT X FROM T WHERE " + where, "X"), expected);
    }
}

// The enclosing row's text, from a column wider than the inner one, as a key of the inner
// column's index: short or long, it finds what the same table without the index finds.
TEST_F(QuerySubquery, WiderOuterTextAgainstAnIndexedNarrowerColumn) {
    for (const std::string table : {"NI", "NN"}) {
        Query("CREATE TABLE " + table + " (S VARCHAR(4))")->ExecSQL();
        Query("INSERT INTO " + table + " VALUES ('ab'), ('abcd'), (NULL), ('cd')")->ExecSQL();
    }
    Query("CREATE INDEX NIS ON NI (S)")->ExecSQL();
    Query("CREATE TABLE W (K INTEGER, S VARCHAR(10))")->ExecSQL();
    Query("INSERT INTO W VALUES (1, 'ab'), (2, 'abcdefgh'), (3, NULL), (4, 'cd')")->ExecSQL();
    // "@" stands for the inner table.
    const std::vector<std::pair<std::string, Rows>> cases{
        {"EXISTS (SELECT * FROM @ WHERE @.S = W.S)", {"1", "4"}},
        {"EXISTS (SELECT * FROM @ WHERE @.S > W.S)", {"1", "2"}},
        {"EXISTS (SELECT * FROM @ WHERE @.S <= W.S)", {"1", "2", "4"}},
        {"S = ANY (SELECT S FROM @)", {"1", "3", "4"}},
        {"S > ALL (SELECT S FROM @ WHERE S < 'c')", {"2", "4"}},
    };
    ExpectKeysWithEither(cases, {"NI", "NN"}, " ORDER BY K");
}

// A correlated subquery runs its plan again for each enclosing row with that row's value as the
// key of its index condition. Values that cannot be such a key (NULL, a text longer than the
// column, a number the column cannot hold) follow ones that can, and the other way round: each
// row finds what the same table without indexes finds.
TEST_F(QuerySubquery, EachOuterRowGivesItsOwnKey) {
    MakeKeyTables();
    Query("CREATE TABLE W (K INTEGER, I INTEGER, F FLOAT, S VARCHAR(10))")->ExecSQL();
    Query("INSERT INTO W VALUES (1, 1, 1.0, 'ab'), (2, NULL, 2.5, 'abcdX'), (3, 2, 2.0, 'abcd'), "
          "(4, NULL, NULL, NULL), (5, 3, 3.5, 'cd'), (6, 4, 3.0, 'abcdY'), (7, 1, 1.0, 'ab')")
        ->ExecSQL();
    // "@" stands for the inner table.
    const std::vector<std::pair<std::string, Rows>> cases{
        {"EXISTS (SELECT * FROM @ WHERE @.N = W.I)", {"1", "3", "5", "7"}},
        {"NOT EXISTS (SELECT * FROM @ WHERE @.N = W.I)", {"2", "4", "6"}},
        {"EXISTS (SELECT * FROM @ WHERE W.I = @.N AND @.S IS NOT NULL)", {"1", "3", "5", "7"}},
        {"EXISTS (SELECT * FROM @ WHERE @.N = W.F)", {"1", "3", "6", "7"}},
        {"EXISTS (SELECT * FROM @ WHERE @.S = W.S)", {"1", "3", "5", "7"}},
        {"I = ANY (SELECT N FROM @ WHERE @.N = W.I)", {"1", "3", "5", "7"}},
        {"S IN (SELECT S FROM @ WHERE @.S = W.S)", {"1", "3", "5", "7"}},
        {"K = (SELECT COUNT(*) FROM @ WHERE @.N = W.I) + 4", {"4", "5"}},
    };
    ExpectKeysWithEither(cases, {"KI", "KN"}, "");
}

// The subquery's index is chosen once, from the first enclosing row; that row's keys are NULL
// here and the later rows' keys are not.
TEST_F(QuerySubquery, FirstOuterRowWithNullKeys) {
    MakeKeyTables();
    Query("CREATE TABLE W (K INTEGER, I INTEGER, F FLOAT, S VARCHAR(10))")->ExecSQL();
    Query("INSERT INTO W VALUES (1, NULL, NULL, NULL), (2, 1, 1.0, 'ab'), (3, 2, 2.5, 'abcdX'), "
          "(4, 3, 3.0, 'cd'), (5, 1, 1.0, 'ab'), (6, NULL, NULL, NULL)")
        ->ExecSQL();
    const std::vector<std::pair<std::string, Rows>> cases{
        {"EXISTS (SELECT * FROM @ WHERE @.N = W.I)", {"2", "3", "4", "5"}},
        {"NOT EXISTS (SELECT * FROM @ WHERE @.N = W.I)", {"1", "6"}},
        {"EXISTS (SELECT * FROM @ WHERE @.N = W.F)", {"2", "4", "5"}},
        {"EXISTS (SELECT * FROM @ WHERE @.S = W.S)", {"2", "4", "5"}},
        {"I IN (SELECT N FROM @ WHERE @.N = W.I)", {"2", "3", "4", "5"}},
        {"K = (SELECT COUNT(*) FROM @ WHERE @.N = W.I) + 1", {"1", "2"}},
    };
    ExpectKeysWithEither(cases, {"KI", "KN"}, "");
}

TEST_F(QuerySubquery, WrongNumberOfRowsOrColumns) {
    struct Case {
        std::string Where;
        int32_t Error;
        std::string Text;
    };
    const std::vector<Case> cases{
        {"K = (SELECT RK FROM T)", err::SubqueryHasSeveralRows.Code, "only one row"},
        {"K = (SELECT RK FROM T WHERE X > 100)", err::SubqueryHasNoRow.Code, "contains 0 rows"},
        {"K = (SELECT RK, X FROM T WHERE X = 20)", err::SubqueryFieldCount.Code, "FieldCount=2"},
        {"K IN (SELECT * FROM T)", err::SubqueryFieldCount.Code, "FieldCount=3"},
        {"K > ALL (SELECT RK, X FROM T)", err::SubqueryFieldCount.Code, "FieldCount=2"},
        // Correlated: the second outer row's subquery has two rows.
        {"K <= 3 AND K * 10 = (SELECT X FROM T WHERE T.RK = R.K)", err::SubqueryHasSeveralRows.Code,
         "only one row"},
        {"K = 2 AND K * 10 = (SELECT X FROM T WHERE T.RK = R.K + 2)", err::SubqueryHasNoRow.Code,
         "0 rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Where);
        auto q = Query("SELECT K FROM R WHERE " + c.Where);
        const auto [code, message] = ErrorOf([&] { q->Open(); });
        EXPECT_EQ(code, c.Error) << message;
        EXPECT_NE(message.find(c.Text), std::string::npos) << message;
        EXPECT_FALSE(q->Active());
    }
    // The query and its tables are usable after the failures.
    EXPECT_EQ(Keys("SELECT K FROM R WHERE K IN (SELECT RK FROM T WHERE X = 31)"), (Rows{"3"}));
}

TEST_F(QuerySubquery, BadText) {
    struct Case {
        std::string Sql;
        int32_t Error;
    };
    const std::vector<Case> cases{
        // Parentheses that do not pair are refused before any parsing.
        {"SELECT K FROM R WHERE EXISTS ((SELECT * FROM T)", err::MissingRightParenthesis.Code},
        {"SELECT K FROM R WHERE EXISTS (SELECT * FROM T", err::MissingRightParenthesis.Code},
        {"SELECT K FROM R WHERE EXISTS ((SELECT * FROM T) AND (K = 1))",
         err::MissingExistsParenthesis.Code},
        {"SELECT K FROM R WHERE EXISTS 5", err::QuerySelectExpected.Code},
        {"SELECT K FROM R WHERE K > ALL (1, 2)", err::QuerySelectExpected.Code},
        {"SELECT K FROM R WHERE K IN (SELECT FROM T)", err::SelectExpressionExpected.Code},
        {"SELECT K FROM R WHERE K IN (SELECT RK FROM NO_SUCH_TABLE)", -2},
        {"SELECT K FROM R WHERE K IN (SELECT NOPE FROM T)", -2},
        // A reference to no table of the query anywhere.
        {"SELECT K FROM R WHERE EXISTS (SELECT * FROM T WHERE T.RK = NOPE)", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto q = Query(c.Sql);
        const auto [code, message] = ErrorOf([&] { q->Open(); });
        if (c.Error == -2)
            EXPECT_NE(code, 0);
        else
            EXPECT_EQ(code, c.Error) << message;
    }
}

TEST_F(QuerySubquery, LastAutoincThroughTheTableComponent) {
    EXPECT_EQ(Keys("SELECT LASTAUTOINC(T, ID) AS L FROM R WHERE K = 1", "L"), (Rows{"6"}));
    auto t = Table("T");
    t->Open();
    t->Append();
    t->FieldByName("RK")->SetAsInteger(9);
    t->Post();
    t->Close();
    EXPECT_EQ(Keys("SELECT LASTAUTOINC(T, ID) AS L FROM R WHERE K = 1", "L"), (Rows{"7"}));
    auto missing = Query("SELECT LASTAUTOINC(T, NOPE) AS L FROM R");
    EXPECT_EQ(ErrorOf([&] { missing->Open(); }).first, err::LastAutoincFieldNotFound.Code);
}

TEST_F(QuerySubquery, RowSubqueryEntryPoint) {
    auto q = Query("SELECT K FROM R");
    auto parse = [&](const std::string& text, sql::TVexExpression& e) {
        sql::TVexLexer lex(text, nullptr, false);
        lex.GetNextCommand();
        e.ParseForRowSubqueryExpression(q.get(), &lex);
    };
    {
        sql::TVexExpression e;
        sql::TVexLexer lex("(SELECT RK, X FROM T WHERE X = 20)", nullptr, false);
        lex.GetNextCommand();
        e.ParseForRowSubqueryExpression(q.get(), &lex);
        ASSERT_NE(e.Root(), nullptr);
        e.Root()->ResetSubqueryFieldValues();
        ASSERT_NE(e.Root()->GetSubqueryFieldValue(1), nullptr);
        EXPECT_EQ(e.Root()->GetSubqueryFieldValue(0)->AsInteger(), 2);
        EXPECT_EQ(e.Root()->GetSubqueryFieldValue(1)->AsInteger(), 20);
        EXPECT_EQ(e.Root()->GetSubqueryFieldValue(2), nullptr);
    }
    {
        // No row: every value NULL.
        sql::TVexExpression e;
        sql::TVexLexer lex("(SELECT RK, X FROM T WHERE X = 21)", nullptr, false);
        lex.GetNextCommand();
        e.ParseForRowSubqueryExpression(q.get(), &lex);
        e.Root()->ResetSubqueryFieldValues();
        EXPECT_TRUE(e.Root()->GetSubqueryFieldValue(0)->IsNull());
        EXPECT_TRUE(e.Root()->GetSubqueryFieldValue(1)->IsNull());
    }
    sql::TVexExpression none;
    parse("(1, 2)", none);
    EXPECT_EQ(none.Root(), nullptr);
    sql::TVexLexer empty("(SELECT K FROM R)", nullptr, false);
    sql::TVexExpression e;
    EXPECT_EQ(ErrorOf([&] { e.ParseForRowSubqueryExpression(q.get(), &empty); }).first,
              err::UnexpectedEndOfRowSubquery.Code);
}

TEST_F(QuerySubquery, CorrelationIsFoundFromThePlan) {
    auto q = Query("SELECT K FROM R");
    for (auto [text, correlated] : std::vector<std::pair<std::string, bool>>{
             {"K IN (SELECT RK FROM T)", false},
             {"K IN (SELECT RK FROM T WHERE X > 10)", false},
             {"K IN (SELECT RK FROM T WHERE T.RK = R.K)", true},
             {"K IN (SELECT RK FROM T WHERE X = R.V)", true},
         }) {
        SCOPED_TRACE(text);
        sql::TVexLexer lex(text, nullptr, false);
        lex.GetNextCommand();
        sql::TVexExpression e;
        e.ParseForBooleanExpression(q.get(), &lex);
        ASSERT_NE(e.Root(), nullptr);
        auto* node = dynamic_cast<sql::TVexExprNodeSubquery*>(e.Root()->Child(1));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->IsCorrelated(), correlated);
        EXPECT_FALSE(node->FMustHaveOneRow);
        EXPECT_TRUE(node->FMustHaveOneField);
        // The lexer stands behind the subquery, at the end of the text.
        sql::TToken rest;
        EXPECT_FALSE(lex.GetCurrentToken(rest)) << rest.Text;
    }
}

TEST_F(QuerySubquery, NestedDeeply) {
    // Each level inside the one around it: the work grows with the depth, not exponentially.
    auto nested = [](int32_t depth) {
        std::string sql = "SELECT K FROM R WHERE K IN (SELECT RK FROM T WHERE X > 0";
        for (int32_t i = 0; i < depth; ++i) sql += " AND RK IN (SELECT RK FROM T WHERE X > 0";
        return sql + std::string(static_cast<size_t>(depth) + 1, ')');
    };
    EXPECT_EQ(Keys(nested(sql::MaxSubqueryDepth - 1)), (Rows{"1", "2", "3"}));
    auto tooDeep = Query(nested(sql::MaxSubqueryDepth));
    EXPECT_EQ(ErrorOf([&] { tooDeep->Open(); }).first, err::ExpressionTooDeep.Code);
}

TEST(SubqueryRoutines, ListsAndOperatorMaps) {
    using sql::SplitUpperCaseList;
    EXPECT_EQ(SplitUpperCaseList("a; b ;c"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(SplitUpperCaseList(""), (std::vector<std::string>{}));
    EXPECT_EQ(SplitUpperCaseList("a;;b"), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(SplitUpperCaseList("x\tname;"), (std::vector<std::string>{"X\tNAME"}));
    EXPECT_EQ(SplitUpperCaseList(" \tq\r\n"), (std::vector<std::string>{"Q"}));
    const std::vector<std::tuple<TVexDataOperator, TVexDataOperator, TVexDataOperator>> maps{
        {doEQ, doEQ, doNE},
        {doNE, doNE, doEQ},
        {doGT, doLT, doLE},
        {doLT, doGT, doGE},
        {doGE, doLE, doLT},
        {doLE, doGE, doGT},
        {doADD, doUNDEFINED, doUNDEFINED}};
    for (auto [op, mirrored, inverted] : maps) {
        EXPECT_EQ(sql::MirrorCompareOperator(op), mirrored);
        EXPECT_EQ(sql::InvertCompareOperator(op), inverted);
    }
}

}  // namespace
}  // namespace vex::test
