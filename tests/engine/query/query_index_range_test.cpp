// WHERE ranges on indexed number columns that hold NULLs: each condition finds the same rows as
// the same condition on an unindexed copy of the column, whether an index run or the table read
// serves it, in ascending, descending and two-column indexes, in several integer widths and in
// reals with NaN, on a database file and in "MEMORY"; the same holds for the rows UPDATE and
// DELETE reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "engine/query/query_fixture.h"

namespace vex::test {
namespace {

// Table N: ID key; K (ascending index), KD (descending index) and KU (no index) hold the same
// value; A and B with a two-column index, and AU, BU their unindexed copies; W (LARGEINT) and
// T (SMALLINT) with indexes, WU and TU their copies. Every column but ID is NULL in some rows.
class QueryIndexRange : public QueryFileTest, public ::testing::WithParamInterface<const char*> {
  protected:
    static constexpr int32_t Rows = 3000;

    void SetUp() override {
        QueryFileTest::SetUp();
        Database = GetParam();
        Exec(
            "CREATE TABLE N (ID INTEGER PRIMARY KEY, K INTEGER, KD INTEGER, KU INTEGER, "
            "A INTEGER, B INTEGER, AU INTEGER, BU INTEGER, W LARGEINT, WU LARGEINT, "
            "T SMALLINT, TU SMALLINT, F DOUBLE, FU DOUBLE, G SINGLE, GU SINGLE)");
        Exec("CREATE INDEX BY_K ON N (K)");
        Exec("CREATE INDEX BY_KD ON N (KD DESC)");
        Exec("CREATE INDEX BY_AB ON N (A, B)");
        Exec("CREATE INDEX BY_W ON N (W)");
        Exec("CREATE INDEX BY_T ON N (T DESC)");
        Exec("CREATE INDEX BY_F ON N (F)");
        Exec("CREATE INDEX BY_G ON N (G DESC)");
        auto t = Table("N");
        t->SetDatabaseName(Database);
        t->Open();
        if (Database == "DB") Db->StartTransaction();
        const auto set = [&](const char* name, bool null, int64_t v) {
            if (null)
                t->FieldByName(name)->Clear();
            else
                t->FieldByName(name)->SetAsLargeInt(v);
        };
        for (int32_t id = 1; id <= Rows; ++id) {
            t->Append();
            t->FieldByName("ID")->SetAsInteger(id);
            const bool nullK = id % 7 == 0;
            const int64_t k = id % 1000 - 500;
            for (const char* c : {"K", "KD", "KU"}) set(c, nullK, k);
            for (const char* c : {"A", "AU"}) set(c, id % 11 == 0, id % 50);
            for (const char* c : {"B", "BU"}) set(c, id % 13 == 0, id % 100 - 50);
            for (const char* c : {"W", "WU"}) set(c, id % 5 == 0, (int64_t{1} << 40) * (k % 9));
            for (const char* c : {"T", "TU"}) set(c, id % 3 == 0, k % 300);
            // Reals: NULL in some rows, NaN (after every number in both orders) in others.
            const double nan = std::numeric_limits<double>::quiet_NaN();
            const double real = id % 17 == 0 ? nan : k / 4.0;
            for (const char* c : {"F", "FU", "G", "GU"}) {
                if (id % 9 == 0)
                    t->FieldByName(c)->Clear();
                else
                    t->FieldByName(c)->SetAsFloat(real);
            }
            t->Post();
        }
        if (Database == "DB") Db->Commit(true);
        t->Close();
    }
    void TearDown() override {
        // "MEMORY" lives as long as the process.
        if (Database != "DB") Exec("DROP TABLE N");
        QueryFileTest::TearDown();
    }

    std::unique_ptr<TVexQuery> On(const std::string& sql, bool live = false) {
        auto q = Query(sql, live);
        q->SetDatabaseName(Database);
        return q;
    }
    void Exec(const std::string& sql) { On(sql)->ExecSQL(); }
    int64_t Affected(const std::string& sql) {
        auto q = On(sql);
        q->ExecSQL();
        return q->RowsAffected();
    }
    std::vector<std::string> Ids(const std::string& where, bool live = false) {
        auto q = On("SELECT ID FROM N WHERE " + where, live);
        q->Open();
        std::vector<std::string> ids = Column(*q, "ID");
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The condition with each indexed column named by its unindexed copy.
    static std::string Unindexed(std::string where) {
        const std::pair<const char*, const char*> copies[] = {
            {"KD", "KU"}, {"K", "KU"}, {"A", "AU"}, {"B", "BU"},
            {"W", "WU"},  {"T", "TU"}, {"F", "FU"}, {"G", "GU"}};
        std::string out;
        for (size_t i = 0; i < where.size();) {
            bool replaced = false;
            for (const auto& [from, to] : copies) {
                const size_t n = std::char_traits<char>::length(from);
                const bool starts = where.compare(i, n, from) == 0;
                const bool before =
                    i == 0 || !std::isalnum(static_cast<unsigned char>(where[i - 1]));
                const bool after = i + n >= where.size() ||
                                   !std::isalnum(static_cast<unsigned char>(where[i + n]));
                if (starts && before && after) {
                    out += to;
                    i += n;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) out += where[i++];
        }
        return out;
    }

    std::string Database;
};

TEST_P(QueryIndexRange, RangesFindTheRowsOfTheSameConditionWithoutIndex) {
    const std::vector<std::string> conditions = {
        // One bound each way round, towards the NULL keys and away from them, in ascending and
        // descending indexes; selective ones take the index run, wide ones read the table.
        "K < -480", "K <= -480", "K > 490", "K >= 490", "-480 > K", "490 < K", "K < -500",
        "K < 600", "K > 600", "K <= -501", "K < 0", "KD < -480", "KD <= -480", "KD > 490",
        "KD >= 490", "-480 >= KD", "KD < 0",
        // Both ends, and a bound beside other conditions of the same index.
        "K < -470 AND K > -480", "K <= -470 AND K >= -480", "KD < -470 AND KD > -480",
        "K < -480 AND K IS NOT NULL", "KD < -480 AND KD IS NOT NULL", "K < -480 AND K IS NULL",
        "K < -480 AND K < -490", "K <= -480 AND K >= -480", "KD <= -480 AND KD >= -480",
        "K < -480 AND K = -490", "K < -480 AND K > 0", "K BETWEEN -490 AND -480",
        "K NOT BETWEEN -490 AND 480", "K < -480 OR K > 495", "NOT (K < 400)",
        "K < -480 AND KD > -495", "K < -480 AND ID < 1000", "K < -480 AND KU IS NULL",
        // Two-column index: a range on its first column, an equality extended to the second.
        "A < 2", "A <= 1", "A > 47", "A < 2 AND B < 0", "A = 3 AND B < 0", "A = 3 AND B = -47",
        "A < 2 AND A IS NOT NULL", "A = 3", "A IS NULL AND B < -45",
        // Other widths, and constants of another type.
        "W < -4398046511104", "W <= 0", "W > 4398046511104", "T < -280", "T >= 280",
        "T < -280 AND T > -290", "K < -479.0", "K < 2.5", "T < 100000", "W < 5000000000",
        // Reals, in an ascending and a descending index, against reals and integers.
        "F < -120.5", "F <= -120", "F > 120.25", "F >= 124", "-120.5 > F", "F < 1e300",
        "F > -1e300", "F < -120 AND F > -124.5", "F < -120 AND F IS NOT NULL", "F < 0",
        "G < -120.5", "G <= -120", "G > 120.25", "G >= 124", "G < -120 AND G > -124.5", "G > 1e300",
        "G < 16777217", "F < 9007199254740993"};
    for (const std::string& where : conditions) {
        SCOPED_TRACE(where);
        const std::vector<std::string> expected = Ids(Unindexed(where));
        EXPECT_EQ(Ids(where), expected);
        EXPECT_EQ(Ids(where, true), expected);
        auto count = On("SELECT COUNT(*) AS N FROM N WHERE " + where);
        count->Open();
        EXPECT_EQ(count->FieldByName("N")->AsInteger(), static_cast<int32_t>(expected.size()));
    }
    // The table holds NULLs wherever a range would reach them, and NaN above every number.
    EXPECT_EQ(Ids("K IS NULL").size(), static_cast<size_t>(Rows / 7));
    EXPECT_FALSE(Ids("FU > 1e300").empty());
}

TEST_P(QueryIndexRange, UpdateAndDeleteReachTheRowsOfTheSameConditionWithoutIndex) {
    for (const std::string where : {"K < -490", "K < -470 AND K > -480", "KD <= -480", "A < 2",
                                    "T < -280", "F < -110", "G <= -100"}) {
        SCOPED_TRACE(where);
        const std::vector<std::string> expected = Ids(Unindexed(where));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Affected("UPDATE N SET BU = -1000 WHERE " + where),
                  static_cast<int64_t>(expected.size()));
        EXPECT_EQ(Ids("BU = -1000"), expected);
        EXPECT_EQ(Affected("DELETE FROM N WHERE " + where), static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(Ids("BU = -1000").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, QueryIndexRange, ::testing::Values("DB", "MEMORY"));

}  // namespace
}  // namespace vex::test
