// Faults the statement generator found, each kept as the smallest statements that showed it, on
// "MEMORY" tables through the query component: NULL keys in index ranges below a key, numbers
// an integer column cannot hold, DISTINCT over a grouped join, the lowest day number, and one
// column name from two tables under TOP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/session.h"
#include "engine/query/query.h"
#include "engine/sql/errors.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"
#include "tests/fixtures/vex_test.h"

namespace vex::test {
namespace {

class QueryStatementFaults : public ::testing::Test {
  protected:
    void TearDown() override {
        TVexStrings names;
        DefaultSession->GetTableNames("MEMORY", names);
        for (const auto& name : names) Run("DROP TABLE [" + name + "]");
    }
    static void Run(const std::string& sql) {
        TVexQuery q;
        q.SetDatabaseName("MEMORY");
        q.SetSQL(sql);
        q.ExecSQL();
    }
    // The rows of a SELECT, columns joined by "|", in the result's order.
    static std::vector<std::string> Rows(const std::string& sql) {
        TVexQuery q;
        q.SetDatabaseName("MEMORY");
        q.SetSQL(sql);
        q.Open();
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int32_t i = 0; i < q.FieldCount(); ++i) {
                db::TField* f = q.Fields()[i];
                row += (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// A comparison with a number is False for a NULL column; an index, where NULL keys sort
// lowest, must not hand those rows to "column < key" (nor, descending, "key > column").
TEST_F(QueryStatementFaults, IndexRangesBelowAKeyLeaveNullKeysOut) {
    Run("CREATE TABLE T (A INTEGER, B VARCHAR(8))");
    Run("INSERT INTO T VALUES (-1, 'x'), (100, 'y'), (NULL, 'z'), (5, 'w')");
    const std::vector<std::string> conditions{
        "A < 100", "A <= 5",  "100 > A",           "5 >= A",        "A > 1",
        "A >= 5",  "A = 5",   "A < 100 AND A > 0", "NOT (A < 100)", "A < 100 OR B = 'z'",
        "B < 'y'", "B <= 'w'"};
    std::vector<std::vector<std::string>> plain;
    for (const auto& c : conditions)
        plain.push_back(Rows("SELECT B FROM T WHERE " + c + " ORDER BY B"));
    // Without an index the rows are those the comparison holds for.
    EXPECT_EQ(plain[0], (std::vector<std::string>{"w", "x"}));
    EXPECT_EQ(plain[1], (std::vector<std::string>{"w", "x"}));
    EXPECT_EQ(plain[8], (std::vector<std::string>{"y", "z"}));
    for (const std::string index : {"A", "A DESC", "B", "B DESC"}) {
        SCOPED_TRACE(index);
        Run("CREATE INDEX I ON T (" + index + ")");
        for (size_t i = 0; i < conditions.size(); ++i)
            EXPECT_EQ(Rows("SELECT B FROM T WHERE " + conditions[i] + " ORDER BY B"), plain[i])
                << conditions[i];
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM T WHERE A < 100"), (std::vector<std::string>{"2"}));
        Run("DROP INDEX T.I");
    }
}

// A number outside what an integer column holds is refused and nothing is stored; it was
// wrapped round (9223372036854775807 became -1).
TEST_F(QueryStatementFaults, IntegerColumnsRefuseNumbersTheyCannotHold) {
    Run("CREATE TABLE T (A INTEGER, S SMALLINT, Y BYTE, L LARGEINT)");
    Run("INSERT INTO T VALUES (1, 1, 1, 1)");
    const int32_t range = err::ValueOutOfColumnRange.Code;
    for (const std::string sql :
         {"INSERT INTO T (A) VALUES (9223372036854775807)", "INSERT INTO T (A) VALUES (2147483648)",
          "INSERT INTO T (A) VALUES (-2147483649)", "INSERT INTO T (A) VALUES (3e9)",
          "INSERT INTO T (S) VALUES (32768)", "INSERT INTO T (Y) VALUES (256)",
          "INSERT INTO T (Y) VALUES (-1)",
          "INSERT INTO T VALUES (2, 2, 2, 2), (5000000000, 3, 3, 3)",
          "INSERT INTO T (A) SELECT L * 5000000000 FROM T", "UPDATE T SET A = L + 2147483647",
          "UPDATE T SET S = -40000"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(ErrorOf([&] { Run(sql); }), range);
    }
    EXPECT_EQ(Rows("SELECT A, S, Y, L FROM T"), (std::vector<std::string>{"1|1|1|1"}));
    // The limits themselves, a fraction cut toward zero and a wide column still go in.
    Run("INSERT INTO T VALUES (2147483647, 32767, 255, 9223372036854775807)");
    Run("INSERT INTO T VALUES (-2147483648, -32768, 0, 5000000000)");
    Run("INSERT INTO T (A) VALUES (2.9)");
    EXPECT_EQ(
        Rows("SELECT A, S, Y, L FROM T ORDER BY A"),
        (std::vector<std::string>{"-2147483648|-32768|0|5000000000", "1|1|1|1", "2|NULL|NULL|NULL",
                                  "2147483647|32767|255|9223372036854775807"}));
}

// Values read from narrow integer columns (SMALLINT, BYTE, WORD, INTEGER) are judged by what
// they hold in their own type.
TEST_F(QueryStatementFaults, IntegerColumnsJudgeNarrowSourcesByTheirValue) {
    Run("CREATE TABLE N (S SMALLINT, Y BYTE, W WORD, A INTEGER)");
    Run("INSERT INTO N VALUES (-32768, 255, 65535, -2147483648)");
    Run("CREATE TABLE T (S SMALLINT, Y BYTE, W WORD, A INTEGER)");
    const int32_t range = err::ValueOutOfColumnRange.Code;
    for (const std::string sql :
         {"INSERT INTO T (Y) SELECT S FROM N", "INSERT INTO T (S) SELECT W FROM N",
          "INSERT INTO T (Y) SELECT W FROM N", "INSERT INTO T (S) SELECT A FROM N",
          "INSERT INTO T (W) SELECT S FROM N"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(ErrorOf([&] { Run(sql); }), range);
    }
    Run("INSERT INTO T (S, Y, W, A) SELECT Y, Y, Y, S FROM N");
    Run("INSERT INTO T (S, Y, W, A) SELECT S, Y, W, W FROM N");
    EXPECT_EQ(Rows("SELECT S, Y, W, A FROM T ORDER BY S"),
              (std::vector<std::string>{"-32768|255|65535|65535", "255|255|255|-32768"}));
}

// Arithmetic on narrow integer columns, row after row (the result value's block is reused):
// each row's result is its own, whatever the width of the operands.
TEST_F(QueryStatementFaults, NarrowIntegerArithmeticRowAfterRow) {
    Run("CREATE TABLE N (S SMALLINT, Y BYTE, W WORD, A INTEGER)");
    Run("INSERT INTO N VALUES (7, 3, 9, 11)");
    Run("INSERT INTO N VALUES (-2, 0, 1, 2000000000)");
    Run("INSERT INTO N VALUES (-100, 100, 200, -5)");
    Run("UPDATE N SET S = S + S, Y = Y + Y, W = W * W, A = A + S");
    EXPECT_EQ(Rows("SELECT S, Y, W, A, S - S, W - W FROM N ORDER BY A"),
              (std::vector<std::string>{"-200|200|40000|-105|0|0", "14|6|81|18|0|0",
                                        "-4|0|1|1999999998|0|0"}));
}

// DISTINCT over a grouped join with a column named twice mapped the second to a hidden column
// of the join's input, which the join had already freed (a use after free).
TEST_F(QueryStatementFaults, DistinctOverAGroupedJoinWithARepeatedColumn) {
    Run("CREATE TABLE T (A INTEGER, E LARGEINT, F BOOLEAN)");
    Run("INSERT INTO T VALUES (1, 5, TRUE), (2, 5, FALSE), (3, 6, TRUE)");
    EXPECT_EQ(Rows("SELECT DISTINCT a.F, a.F FROM T a, T b GROUP BY a.F"),
              (std::vector<std::string>{"False|False", "True|True"}));
    EXPECT_EQ(Rows("SELECT DISTINCT a.F, b.E FROM T a, T b GROUP BY a.F, b.E"),
              (std::vector<std::string>{"False|5", "False|6", "True|5", "True|6"}));
}

// A day number at the 32-bit limit stored in a DATE column: reading it overflowed the date
// arithmetic; now the value is refused as a date-time with a clear error.
TEST_F(QueryStatementFaults, LowestDayNumberInADateColumnReadsBack) {
    Run("CREATE TABLE T (D DATE, K INTEGER)");
    Run("INSERT INTO T VALUES (-2147483648, 1)");
    EXPECT_EQ(Rows("SELECT K FROM T WHERE D IS NOT NULL"), (std::vector<std::string>{"1"}));
    try {
        Rows("SELECT D FROM T");
        ADD_FAILURE() << "a day number before year 1 read as a date";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid date-time value");
    }
}

// Two select items of one name from two tables (a.n, b.n), or one repeated: under TOP, a derived
// table or a join's own result the names clashed ("Duplicate field name") and the query failed.
TEST_F(QueryStatementFaults, OneColumnNameFromTwoTablesOrRepeated) {
    Run("CREATE TABLE T (N INTEGER)");
    Run("INSERT INTO T VALUES (1), (2), (3)");
    const std::string join = " FROM T a JOIN T b ON a.N = b.N";
    struct Case {
        std::string Sql;
        std::vector<std::string> Rows;
    };
    const Case cases[] = {
        {"SELECT TOP 2 a.N, b.N" + join + " ORDER BY a.N DESC", {"3|3", "2|2"}},
        {"SELECT * FROM (SELECT a.N, b.N" + join + ") x WHERE x.N > 1 ORDER BY 1 DESC",
         {"3|3", "2|2"}},
        {"SELECT a.N, b.N AS M, b.N" + join + " WHERE a.N = 2", {"2|2|2"}},
        {"SELECT a.N, b.N, b.N" + join + " WHERE a.N = 2", {"2|2|2"}},
        {"SELECT TOP 1 a.N, b.N, b.N" + join + " ORDER BY a.N", {"1|1|1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        try {
            EXPECT_EQ(Rows(c.Sql), c.Rows);
        } catch (const rtl::Exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // With TOP or without, the columns keep one set of names.
    auto names = [](const std::string& sql) {
        TVexQuery q;
        q.SetDatabaseName("MEMORY");
        q.SetSQL(sql);
        q.Open();
        std::vector<std::string> list;
        for (int32_t i = 0; i < q.FieldCount(); ++i) list.push_back(q.Fields()[i]->FieldName());
        return list;
    };
    const std::vector<std::string> expected{"N", "M", "N_1"};
    EXPECT_EQ(names("SELECT TOP 1 a.N, b.N AS M, b.N" + join), expected);
    EXPECT_EQ(names("SELECT a.N, b.N AS M, b.N" + join), expected);
}

}  // namespace
}  // namespace vex::test
