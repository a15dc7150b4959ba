// Set operations through the query component on a database file: UNION, INTERSECT and EXCEPT
// (MINUS) with and without ALL over duplicates and NULLs, empty inputs, CORRESPONDING [BY],
// precedence and parentheses, ORDER BY of the whole, and inputs that cannot be combined.
#include <gtest/gtest.h>

#include <map>

#include "engine/query/sql_tables.h"

namespace vex::test {
namespace {

using V = std::vector<std::string>;

class QuerySetOp : public SqlTablesTest {
  protected:
    void SetUp() override {
        SqlTablesTest::SetUp();
        Make("A", {{"N"}, {"T", aftString, 5}},
             {{"3", "c"}, {"1", "a"}, {"2", "b"}, {"NULL", "n"}, {"2", "b"}});
        Make("B", {{"N"}, {"T", aftString, 8}},
             {{"4", "d"}, {"NULL", "n"}, {"2", "b"}, {"NULL", "n"}});
        Make("E", {{"N"}, {"T", aftString, 5}}, {});
        Make("W", {{"T", aftString, 5}, {"X"}, {"N"}}, {{"b", "7", "2"}, {"z", "8", "9"}});
    }
};

TEST_F(QuerySetOp, EachOperationWithAndWithoutAll) {
    // Left 1, 2, 2, 3, NULL and right 2, 4, NULL, NULL; two NULLs are equal.
    const std::string a = "SELECT N, T FROM A", b = "SELECT N, T FROM B";
    EXPECT_EQ(Sorted(a + " UNION ALL " + b),
              Sort({"1|a", "2|b", "2|b", "3|c", "NULL|n", "4|d", "NULL|n", "2|b", "NULL|n"}));
    EXPECT_EQ(Sorted(a + " UNION " + b), Sort({"1|a", "2|b", "3|c", "4|d", "NULL|n"}));
    EXPECT_EQ(Sorted(a + " INTERSECT " + b), Sort({"2|b", "NULL|n"}));
    EXPECT_EQ(Sorted(a + " EXCEPT " + b), Sort({"1|a", "3|c"}));
    EXPECT_EQ(Sorted(a + " MINUS " + b), Sort({"1|a", "3|c"}));
    // With ALL each left copy is tested on its own: kept by INTERSECT ALL when the right has
    // the row at all, dropped by EXCEPT ALL when it has.
    EXPECT_EQ(Sorted(a + " INTERSECT ALL " + b), Sort({"2|b", "2|b", "NULL|n"}));
    EXPECT_EQ(Sorted(a + " EXCEPT ALL " + b), Sort({"1|a", "3|c"}));
    EXPECT_EQ(Sorted(b + " INTERSECT ALL " + a), Sort({"2|b", "NULL|n", "NULL|n"}));
    EXPECT_EQ(Sorted(b + " EXCEPT ALL " + a), Sort({"4|d"}));
    // One column; the order of the whole result.
    EXPECT_EQ(Rows("SELECT N FROM A UNION SELECT N FROM B ORDER BY N DESC"),
              (V{"4", "3", "2", "1", "NULL"}));
    EXPECT_EQ(Rows("SELECT N FROM B UNION ALL SELECT N FROM A ORDER BY 1"),
              (V{"NULL", "NULL", "NULL", "1", "2", "2", "2", "3", "4"}));
    // Result columns are named and typed after the left input, sized for both.
    auto q = Query("SELECT N AS NUM, T FROM A UNION SELECT N, T FROM B");
    q->Open();
    EXPECT_EQ(FieldNames(*q), (V{"NUM", "T"}));
    EXPECT_EQ(q->FieldByName("T")->Size(), 8);
    EXPECT_FALSE(q->CanModify());
}

// A value m times on the left and n times on the right, for m and n from 0 to 3: INTERSECT ALL
// keeps all m copies when the right has the value at all, EXCEPT ALL keeps all m only when it
// has none; each left copy is tested on its own.
TEST_F(QuerySetOp, AllKeepsEveryLeftCopyByWhetherTheRightHasTheValue) {
    std::vector<Row> left, right;
    for (int m = 0; m <= 3; ++m)
        for (int n = 0; n <= 3; ++n) {
            const std::string value = std::to_string(10 * m + n);
            for (int i = 0; i < m; ++i) left.push_back({value});
            for (int i = 0; i < n; ++i) right.push_back({value});
        }
    Make("ML", {{"N"}}, left);
    Make("MR", {{"N"}}, right);
    auto counts = [&](const std::string& op) {
        std::map<int, int> seen;
        for (const std::string& row : Rows("SELECT N FROM ML " + op + " SELECT N FROM MR"))
            ++seen[std::stoi(row)];
        return seen;
    };
    const std::map<int, int> intersect = counts("INTERSECT ALL"), except = counts("EXCEPT ALL");
    for (int m = 1; m <= 3; ++m)
        for (int n = 0; n <= 3; ++n) {
            SCOPED_TRACE("m " + std::to_string(m) + ", n " + std::to_string(n));
            const int value = 10 * m + n;
            EXPECT_EQ(intersect.count(value) ? intersect.at(value) : 0, n > 0 ? m : 0);
            EXPECT_EQ(except.count(value) ? except.at(value) : 0, n > 0 ? 0 : m);
        }
}

TEST_F(QuerySetOp, EmptyInputsPrecedenceAndParentheses) {
    const std::string a = "SELECT N FROM A", e = "SELECT N FROM E";
    EXPECT_EQ(Sorted(e + " UNION " + a), Sort({"1", "2", "3", "NULL"}));
    EXPECT_EQ(Sorted(e + " UNION ALL " + a), Sort({"1", "2", "2", "3", "NULL"}));
    EXPECT_EQ(Rows(e + " INTERSECT " + a), V{});
    EXPECT_EQ(Rows(e + " EXCEPT " + a), V{});
    EXPECT_EQ(Rows(a + " INTERSECT " + e), V{});
    EXPECT_EQ(Sorted(a + " EXCEPT ALL " + e), Sort({"1", "2", "2", "3", "NULL"}));
    // INTERSECT first: A UNION (B INTERSECT W) against (A UNION B) INTERSECT W.
    const std::string b = "SELECT N FROM B", w = "SELECT N FROM W";
    EXPECT_EQ(Sorted(a + " UNION " + b + " INTERSECT " + w), Sort({"1", "2", "3", "NULL"}));
    EXPECT_EQ(Sorted("(" + a + " UNION " + b + ") INTERSECT " + w), V{"2"});
    EXPECT_EQ(Sorted(a + " EXCEPT " + b + " UNION " + w), Sort({"1", "3", "2", "9"}));
    EXPECT_EQ(Sorted(a + " EXCEPT (" + b + " UNION " + w + ")"), Sort({"1", "3"}));
    EXPECT_EQ(Rows("(SELECT N FROM W) ORDER BY N DESC"), (V{"9", "2"}));
    // One table on both sides, each side ordered on its own.
    EXPECT_EQ(Sorted(a + " INTERSECT " + a), Sort({"1", "2", "3", "NULL"}));
    EXPECT_EQ(Rows(a + " EXCEPT " + a), V{});
    EXPECT_EQ(Sorted("SELECT N FROM A WHERE N > 1 UNION ALL SELECT N FROM A WHERE N < 3"),
              Sort({"2", "2", "3", "1", "2", "2"}));
}

TEST_F(QuerySetOp, CorrespondingPairsColumnsByName) {
    // W is (T, X, N): by name only T and N pair with A's columns, in A's order.
    auto q = Query("SELECT * FROM A UNION CORRESPONDING SELECT * FROM W");
    q->Open();
    EXPECT_EQ(FieldNames(*q), (V{"N", "T"}));
    EXPECT_EQ(Sorted("SELECT * FROM A UNION CORRESPONDING SELECT * FROM W"),
              Sort({"1|a", "2|b", "3|c", "NULL|n", "9|z"}));
    EXPECT_EQ(Sorted("SELECT * FROM A INTERSECT CORRESPONDING BY (T) SELECT * FROM W"), V{"b"});
    EXPECT_EQ(Sorted("SELECT * FROM W EXCEPT ALL CORRESPONDING BY (N, X) SELECT * FROM A"), V{"9"});
    // Names on one side only leave no pair.
    EXPECT_EQ(
        ErrorOf([&] { Rows("SELECT * FROM A UNION CORRESPONDING BY (X) SELECT * FROM W"); }).first,
        10339);
}

TEST_F(QuerySetOp, TextInEitherCaseAndJoinedInputs) {
    // Letter case makes rows different; equal rows meet however the texts sort.
    Make("C1", {{"T", aftString, 5}}, {{"b"}, {"A"}, {"a"}, {"B"}, {"a"}, {"NULL"}});
    Make("C2", {{"T", aftString, 5}}, {{"B"}, {"c"}, {"a"}, {"C"}, {"NULL"}});
    const std::string c1 = "SELECT T FROM C1", c2 = "SELECT T FROM C2";
    EXPECT_EQ(Sorted(c1 + " UNION " + c2), Sort({"A", "B", "C", "NULL", "a", "b", "c"}));
    EXPECT_EQ(Sorted(c1 + " INTERSECT " + c2), Sort({"B", "NULL", "a"}));
    EXPECT_EQ(Sorted(c1 + " INTERSECT ALL " + c2), Sort({"B", "NULL", "a", "a"}));
    EXPECT_EQ(Sorted(c1 + " EXCEPT " + c2), Sort({"A", "b"}));
    // A join on either side of a set operation.
    EXPECT_EQ(Sorted("SELECT A.N, B.T FROM A JOIN B ON A.N = B.N UNION SELECT N, T FROM W"),
              Sort({"2|b", "9|z"}));
    EXPECT_EQ(Sorted("SELECT N FROM A EXCEPT SELECT W.N FROM W JOIN B ON W.N = B.N"),
              Sort({"1", "3", "NULL"}));
}

// A result column takes its value from either input, stored alike or not (another type, a
// longer text), and NULL from either; each input read live is what the result must hold.
TEST_F(QuerySetOp, EveryColumnComesOverFromEitherInput) {
    Make("TL", {{"I"}, {"F", aftDouble}, {"S", aftString, 6}, {"D", aftDate}, {"B", aftBoolean}},
         {{"1", "1.5", "ab", "2024-01-02", "True"},
          {"NULL", "NULL", "NULL", "NULL", "NULL"},
          {"-7", "-0.25", "", "1999-12-31", "False"}});
    Make("TR",
         {{"I", aftLargeint},
          {"F", aftDouble},
          {"S", aftString, 12},
          {"D", aftDate},
          {"B", aftBoolean}},
         {{"2", "2.5", "longer text", "2030-06-30", "False"},
          {"1", "1.5", "ab", "2024-01-02", "True"},
          {"NULL", "3", "NULL", "NULL", "True"}});
    auto live = [&](const std::string& sql) { return Rows(sql, true); };
    const std::string l = "SELECT I, F, S, D, B FROM TL", r = "SELECT I, F, S, D, B FROM TR";
    const V left = live(l), right = live(r);
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(right.size(), 3u);
    V all = left;
    all.insert(all.end(), right.begin(), right.end());
    EXPECT_EQ(Rows(l + " UNION ALL " + r), all);
    EXPECT_EQ(Sorted(l + " UNION " + r), Sort({left[0], left[1], left[2], right[0], right[2]}));
    EXPECT_EQ(Sorted(r + " UNION " + l), Sort({left[0], left[1], left[2], right[0], right[2]}));
    EXPECT_EQ(Sorted(l + " EXCEPT " + r), Sort({left[1], left[2]}));
    EXPECT_EQ(Rows(l + " INTERSECT " + r), V{left[0]});
    // The copy of a plain table and of a join, NULLs of a missing partner among them.
    EXPECT_EQ(Rows(l), left);
    auto field = [](const std::string& row, int n) {
        size_t from = 0;
        for (int i = 0; i < n; ++i) from = row.find('|', from) + 1;
        return row.substr(from, row.find('|', from) - from);
    };
    EXPECT_EQ(Sorted("SELECT TL.I, TL.S, TR.S, TR.D FROM TL LEFT JOIN TR ON TL.I = TR.I"),
              Sort({"1|ab|ab|" + field(right[1], 3), "NULL|NULL|NULL|NULL",
                    "-7|" + field(left[2], 2) + "|NULL|NULL"}));
}

TEST_F(QuerySetOp, InputsThatCannotBeCombinedAreRefused) {
    // Unequal column counts are never cut to the shorter input.
    for (const std::string op : {"UNION", "UNION ALL", "INTERSECT", "EXCEPT ALL"}) {
        SCOPED_TRACE(op);
        auto [code, text] = ErrorOf([&] { Rows("SELECT N, T FROM A " + op + " SELECT N FROM B"); });
        EXPECT_EQ(code, 30690);
        EXPECT_NE(text.find("2 and 1"), std::string::npos) << text;
    }
    // Columns that cannot be ordered are refused where the rows are compared, never left out.
    Make("BL", {{"N"}, {"D", aftBlob}, {"Y", aftBytes, 4}, {"G", aftGuid}},
         {{"1", "x", "NULL", "NULL"}, {"1", "y", "NULL", "NULL"}});
    for (const std::string column : {"D", "Y", "G"}) {
        for (const std::string op : {"UNION", "INTERSECT", "EXCEPT", "INTERSECT ALL"}) {
            SCOPED_TRACE(column + " " + op);
            auto [code, text] = ErrorOf([&] {
                Rows("SELECT N, " + column + " FROM BL " + op + " SELECT N, " + column +
                     " FROM BL");
            });
            EXPECT_EQ(code, 30691);
            EXPECT_NE(text.find("'" + column + "'"), std::string::npos) << text;
        }
    }
    // UNION ALL compares nothing: the BLOB column comes through.
    EXPECT_EQ(Sorted("SELECT N, D FROM BL UNION ALL SELECT N, D FROM BL"),
              Sort({"1|x", "1|y", "1|x", "1|y"}));
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT N INTO X FROM A UNION SELECT N FROM B"); }).first, 20272);
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT N FROM A UNION SELECT N FROM NOTABLE"); }).first != 0,
              true);
    EXPECT_EQ(
        ErrorOf([&] { Rows("SELECT N FROM A UNION CORRESPONDING BY N SELECT N FROM B"); }).first,
        30193);
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT N FROM A UNION UPDATE"); }).first, 30194);
}

}  // namespace
}  // namespace vex::test
