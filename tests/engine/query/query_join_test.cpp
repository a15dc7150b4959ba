// Joins through the query component on a database file: every join kind over keys with NULLs,
// duplicates, empty inputs and no match, with and without an index on the key; conditions in
// ON and in WHERE over several tables; natural joins, USING, self joins; and bad join input.
#include <gtest/gtest.h>

#include "engine/query/sql_tables.h"
#include "engine/sql/plan_table.h"
#include "engine/storage/btree/entry_sorter.h"
#include "engine/storage/temp/temporary_memory.h"

namespace vex::test {
namespace {

using V = std::vector<std::string>;

// A small working memory for the sorted copies of join inputs while it lives; the copies are
// made or not as asked.
struct SortedCopies {
    explicit SortedCopies(bool made) {
        sql::TVexAOTable::SortedCopyWorkingBytes = 64 * 1024;
        sql::TVexAOTable::SortedCopies = made;
    }
    ~SortedCopies() {
        sql::TVexAOTable::SortedCopyWorkingBytes = TVexEntryRuns::DefaultWorkingBytes;
        sql::TVexAOTable::SortedCopies = true;
    }
};

class QueryJoin : public SqlTablesTest {
  protected:
    void SetUp() override {
        SqlTablesTest::SetUp();
        // Left keys 1, 2, 2, 4, NULL; right keys 2, 2, 3, 4, NULL; the same again with indexes.
        for (const std::string suffix : {"", "I"}) {
            const std::vector<std::string> index =
                suffix.empty() ? std::vector<std::string>{} : std::vector<std::string>{"K"};
            Make("L" + suffix, {{"K"}, {"A", aftString, 10}},
                 {{"1", "a1"}, {"2", "a2"}, {"2", "a3"}, {"4", "a4"}, {"NULL", "a5"}}, index);
            Make("R" + suffix, {{"K"}, {"B", aftString, 10}},
                 {{"2", "b1"}, {"4", "b4"}, {"NULL", "b5"}, {"2", "b2"}, {"3", "b3"}}, index);
        }
        Make("E", {{"K"}, {"B", aftString, 10}}, {});
        Make("N", {{"K"}, {"B", aftString, 10}}, {{"7", "n1"}, {"8", "n2"}});
        Make("T1", {{"K"}, {"X"}}, {{"1", "10"}, {"2", "20"}, {"3", "30"}, {"4", "40"}});
        Make("T2", {{"K"}, {"Y", aftString, 5}}, {{"1", "p"}, {"2", "q"}, {"2", "r"}, {"3", "s"}});
        Make("T3", {{"Y", aftString, 5}, {"Z"}},
             {{"p", "100"}, {"q", "200"}, {"s", "300"}, {"s", "301"}});
    }
};

TEST_F(QueryJoin, EachKindOverNullAndDuplicateKeys) {
    const V inner = {"a2|b1", "a2|b2", "a3|b1", "a3|b2", "a4|b4"};
    auto with = [&](V extra) {
        V all = inner;
        all.insert(all.end(), extra.begin(), extra.end());
        return Sort(all);
    };
    for (const std::string suffix : {"", "I"}) {
        SCOPED_TRACE(suffix.empty() ? "no index" : "indexed keys");
        const std::string l = "L" + suffix, r = "R" + suffix;
        const std::string cols = "SELECT " + l + ".A, " + r + ".B FROM " + l;
        const std::string on = " ON " + l + ".K = " + r + ".K";
        EXPECT_EQ(Sorted(cols + " JOIN " + r + on), Sort(inner));
        EXPECT_EQ(Sorted(cols + " INNER JOIN " + r + on), Sort(inner));
        EXPECT_EQ(Sorted(cols + ", " + r + " WHERE " + l + ".K = " + r + ".K"), Sort(inner));
        EXPECT_EQ(Sorted(cols + " LEFT JOIN " + r + on), with({"a1|NULL", "a5|NULL"}));
        EXPECT_EQ(Sorted(cols + " LEFT OUTER JOIN " + r + on), with({"a1|NULL", "a5|NULL"}));
        EXPECT_EQ(Sorted(cols + " RIGHT JOIN " + r + on), with({"NULL|b3", "NULL|b5"}));
        EXPECT_EQ(Sorted(cols + " FULL OUTER JOIN " + r + on),
                  with({"a1|NULL", "a5|NULL", "NULL|b3", "NULL|b5"}));
        // The right input written first: the same pairs.
        EXPECT_EQ(Sorted("SELECT " + l + ".A, " + r + ".B FROM " + r + " JOIN " + l + on),
                  Sort(inner));
        EXPECT_EQ(Sorted(cols + " CROSS JOIN " + r).size(), 25u);
        EXPECT_EQ(Sorted("SELECT * FROM " + l + ", " + r).size(), 25u);
    }
    // Every column of both inputs; the second K is renamed.
    auto all = Query("SELECT * FROM L JOIN R ON L.K = R.K ORDER BY A, B");
    all->Open();
    EXPECT_EQ(FieldNames(*all), (V{"K", "A", "K_1", "B"}));
    EXPECT_EQ(Rows("SELECT * FROM L JOIN R ON L.K = R.K ORDER BY A, B"),
              (V{"2|a2|2|b1", "2|a2|2|b2", "2|a3|2|b1", "2|a3|2|b2", "4|a4|4|b4"}));
    EXPECT_FALSE(all->CanModify());
}

TEST_F(QueryJoin, MergeOrderAndOrderByColumnsOutsideTheSelectList) {
    Make("LK", {{"K"}, {"A", aftString, 5}}, {{"4", "a4"}, {"2", "a2"}, {"1", "a1"}, {"2", "a3"}});
    Make("RK", {{"K"}, {"B", aftString, 5}}, {{"3", "b3"}, {"2", "b1"}, {"4", "b4"}, {"2", "b2"}});
    // Rows come out in key order: each left row of a run with every right row of it.
    EXPECT_EQ(Rows("SELECT LK.A, RK.B FROM LK FULL JOIN RK ON LK.K = RK.K"),
              (V{"a1|NULL", "a2|b1", "a2|b2", "a3|b1", "a3|b2", "NULL|b3", "a4|b4"}));
    // A cross join is left-major and knows its size.
    EXPECT_EQ(Rows("SELECT T1.X, LK.A FROM T1 CROSS JOIN LK WHERE T1.X < 30"),
              (V{"10|a4", "10|a2", "10|a1", "10|a3", "20|a4", "20|a2", "20|a1", "20|a3"}));
    EXPECT_EQ(Rows("SELECT LK.A FROM LK JOIN RK ON LK.K = RK.K ORDER BY RK.B DESC, LK.A"),
              (V{"a4", "a2", "a3", "a2", "a3"}));
}

TEST_F(QueryJoin, EmptyInputsAndNoMatch) {
    EXPECT_EQ(Rows("SELECT L.A, E.B FROM L JOIN E ON L.K = E.K"), V{});
    EXPECT_EQ(Rows("SELECT L.A, E.B FROM E JOIN L ON L.K = E.K"), V{});
    EXPECT_EQ(Sorted("SELECT L.A, E.B FROM L LEFT JOIN E ON L.K = E.K"),
              (V{"a1|NULL", "a2|NULL", "a3|NULL", "a4|NULL", "a5|NULL"}));
    EXPECT_EQ(Rows("SELECT L.A, E.B FROM E LEFT JOIN L ON L.K = E.K"), V{});
    EXPECT_EQ(Sorted("SELECT E.B, R.B FROM E FULL JOIN R ON E.K = R.K"),
              (V{"NULL|b1", "NULL|b2", "NULL|b3", "NULL|b4", "NULL|b5"}));
    EXPECT_EQ(Sorted("SELECT E.B, R.B FROM E RIGHT JOIN R ON E.K = R.K").size(), 5u);
    EXPECT_EQ(Rows("SELECT * FROM L CROSS JOIN E"), V{});
    EXPECT_EQ(Rows("SELECT * FROM E, L"), V{});
    // Keys on both sides, none equal.
    EXPECT_EQ(Rows("SELECT L.A, N.B FROM L JOIN N ON L.K = N.K"), V{});
    EXPECT_EQ(Sorted("SELECT L.A, N.B FROM L FULL JOIN N ON L.K = N.K"),
              (V{"NULL|n1", "NULL|n2", "a1|NULL", "a2|NULL", "a3|NULL", "a4|NULL", "a5|NULL"}));
    EXPECT_EQ(Sorted("SELECT L.A, N.B FROM L RIGHT JOIN N ON L.K = N.K"),
              (V{"NULL|n1", "NULL|n2"}));
}

TEST_F(QueryJoin, SeveralTablesWithConditionsInOnAndWhere) {
    const V inner = {"20|200", "30|300", "30|301"};
    EXPECT_EQ(Sorted("SELECT T1.X, T3.Z FROM T1 JOIN T2 ON T1.K = T2.K JOIN T3 ON T2.Y = T3.Y "
                     "WHERE T1.X > 10"),
              inner);
    EXPECT_EQ(Sorted("SELECT T1.X, T3.Z FROM T1, T2, T3 WHERE T1.K = T2.K AND T2.Y = T3.Y AND "
                     "T1.X > 10"),
              inner);
    EXPECT_EQ(Sorted("SELECT T1.X, T3.Z FROM T1 JOIN T2 ON T1.K = T2.K AND T1.X > 10 JOIN T3 "
                     "ON T2.Y = T3.Y"),
              inner);
    // The equalities in WHERE make the keys of joins written without ON.
    EXPECT_EQ(Sorted("SELECT T1.X, T3.Z FROM T1 JOIN T2 JOIN T3 WHERE T2.Y = T3.Y AND T1.K = "
                     "T2.K AND T1.X > 10"),
              inner);
    const std::string outer =
        "SELECT T1.X, T3.Z FROM T1 LEFT JOIN T2 ON T1.K = T2.K LEFT JOIN T3 ON T2.Y = T3.Y";
    EXPECT_EQ(Sorted(outer), (V{"10|100", "20|200", "20|NULL", "30|300", "30|301", "40|NULL"}));
    // WHERE applies after the outer join, ON while pairing.
    EXPECT_EQ(Sorted(outer + " WHERE T3.Z IS NULL"), (V{"20|NULL", "40|NULL"}));
    EXPECT_EQ(Sorted("SELECT T1.X, T2.Y FROM T1 LEFT JOIN T2 ON T1.K = T2.K AND T2.Y <> 'q'"),
              (V{"10|p", "20|r", "30|s", "40|NULL"}));
    EXPECT_EQ(Sorted("SELECT T1.X, T2.Y FROM T1 JOIN T2 ON T1.K = T2.K WHERE T2.Y <> 'q'"),
              (V{"10|p", "20|r", "30|s"}));
    // No equality between the inputs: every pair is tried.
    EXPECT_EQ(Sorted("SELECT T1.X, T3.Z FROM T1 LEFT JOIN T3 ON T1.X >= 30 AND T3.Z = 300"),
              (V{"10|NULL", "20|NULL", "30|300", "40|300"}));
    EXPECT_EQ(Sorted("SELECT a.X, b.X FROM T1 a JOIN T1 b ON a.K = b.K - 1"),
              (V{"10|20", "20|30", "30|40"}));
    // A full outer join with a condition beyond the key: unpaired rows of both sides once.
    EXPECT_EQ(Sorted("SELECT T1.X, T2.Y FROM T1 FULL JOIN T2 ON T1.K = T2.K AND T2.Y <> 'q'"),
              (V{"10|p", "20|r", "30|s", "40|NULL", "NULL|q"}));
    EXPECT_EQ(Sorted("SELECT T1.X, T3.Z FROM T1 FULL JOIN T3 ON T1.X * 10 = T3.Z"),
              (V{"10|100", "20|200", "30|300", "40|NULL", "NULL|301"}));
}

TEST_F(QueryJoin, NaturalUsingAndComputedColumns) {
    const V pairs = {"10|p", "20|q", "20|r", "30|s"};
    EXPECT_EQ(Sorted("SELECT X, Y FROM T1 NATURAL JOIN T2"), pairs);
    auto natural = Query("SELECT * FROM T1 NATURAL JOIN T2");
    natural->Open();
    EXPECT_EQ(FieldNames(*natural), (V{"K", "X", "K_1", "Y"}));
    EXPECT_EQ(Sorted("SELECT T1.X, T2.Y FROM T1 JOIN T2 USING (K)"), pairs);
    EXPECT_EQ(Sorted("SELECT a.X, b.X FROM T1 a JOIN T1 b USING (K)"),
              (V{"10|10", "20|20", "30|30", "40|40"}));
    EXPECT_EQ(Rows("SELECT T1.X + T3.Z AS S, T2.Y || '!' AS E FROM T1 JOIN T2 ON T1.K = T2.K "
                   "JOIN T3 ON T3.Y = T2.Y ORDER BY S"),
              (V{"110|p!", "220|q!", "330|s!", "331|s!"}));
    EXPECT_EQ(Rows("SELECT DISTINCT T1.X FROM T1 JOIN T2 ON T1.K = T2.K ORDER BY 1"),
              (V{"10", "20", "30"}));
}

TEST_F(QueryJoin, TextKeysMatchExactlyInEitherCase) {
    Make("S1", {{"S", aftString, 5}, {"N"}},
         {{"b", "1"}, {"C", "2"}, {"a", "3"}, {"B", "4"}, {"NULL", "5"}});
    Make("S2", {{"S", aftString, 5}, {"M"}},
         {{"B", "10"}, {"a", "20"}, {"c", "30"}, {"b", "40"}, {"A", "50"}});
    EXPECT_EQ(Sorted("SELECT S1.N, S2.M FROM S1 JOIN S2 ON S1.S = S2.S"),
              (V{"1|40", "3|20", "4|10"}));
    EXPECT_EQ(Sorted("SELECT S1.N, S2.M FROM S1 FULL JOIN S2 ON S1.S = S2.S"),
              (V{"1|40", "2|NULL", "3|20", "4|10", "5|NULL", "NULL|30", "NULL|50"}));
}

// A key no index serves is read from a sorted copy of the table: every kind of join must give the
// rows in exactly the order the same table gives through an index on the key, ties included, on
// a table whose rows no longer lie in the order they were added (deletions, slots used again,
// keys changed), with NULL, negative, 64-bit and date keys, two key columns, a filter, a sort
// larger than its working memory and a copy that goes to temporary files.
TEST_F(QueryJoin, AKeyWithoutIndexJoinsInTheOrderAnIndexGives) {
    const std::vector<Column> columns = {
        {"ID"}, {"K"}, {"J"}, {"W", aftLargeint}, {"D", aftDate}, {"PAD", aftString, 300}};
    auto fill = [&](const std::string& name, const std::vector<std::string>& indexes, int32_t rows,
                    int32_t seed) {
        auto t = Table(name);
        for (const auto& c : columns) t->AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
        for (const auto& fields : indexes)
            t->AdvIndexDefs().Add("I_" + std::to_string(t->AdvIndexDefs().Count()), fields, 0);
        t->CreateTable();
        t->Open();
        Db->Handle()->StartTransaction();
        auto set = [&](int32_t i) {
            t->FieldByName("ID")->SetAsInteger(i);
            if (i % 53 == 0)
                t->FieldByName("K")->Clear();
            else
                t->FieldByName("K")->SetAsInteger((i * seed) % 41 - 20);
            t->FieldByName("J")->SetAsInteger(i % 3);
            t->FieldByName("W")->SetAsLargeInt((int64_t{(i * seed) % 7} - 3) * 10000000000LL);
            if (i % 31 != 0) t->FieldByName("D")->SetAsDateTime(40000.0 + (i * seed) % 23);
            t->FieldByName("PAD")->SetAsString(std::string(static_cast<size_t>(i % 290), 'p'));
        };
        for (int32_t i = 0; i < rows; ++i) {
            t->Append();
            set(i);
            t->Post();
        }
        Db->Handle()->Commit(true);
        t->Close();
        // Holes, slots used again and changed keys: stored order is no longer the order of IDs.
        for (const std::string& change :
             {"DELETE FROM " + name + " WHERE ID BETWEEN 100 AND 399",
              "DELETE FROM " + name + " WHERE ID > 800 AND ID < 830",
              "UPDATE " + name + " SET K = 3 WHERE ID BETWEEN 600 AND 700"})
            Query(change)->ExecSQL();
        t->Open();
        Db->Handle()->StartTransaction();
        for (int32_t i = rows; i < rows + rows / 10; ++i) {
            t->Append();
            set(i);
            t->Post();
        }
        Db->Handle()->Commit(true);
        t->Close();
    };
    // An index on ID alone lets a filter read the rows in another order than they are stored.
    fill("U", {"ID"}, 1200, 37);
    fill("S", {}, 300, 13);
    const std::vector<std::string> queries = {
        "SELECT A.ID, B.ID FROM {A} A {KIND} {B} B ON A.K = B.K",
        "SELECT A.ID, A.PAD, B.J FROM {A} A {KIND} {B} B ON A.K = B.K AND A.J = B.J",
        "SELECT B.ID, A.ID, A.K FROM {A} A {KIND} {B} B ON A.W = B.W WHERE A.ID > 700",
        "SELECT A.ID, B.ID FROM {B} B {KIND} {A} A ON B.K = A.K AND A.ID < B.ID * 20",
        "SELECT A.ID, B.ID FROM {A} A {KIND} {B} B ON A.K = B.K WHERE A.ID >= 300 AND A.ID <= 1100",
        "SELECT A.ID, B.ID FROM {A} A {KIND} {A} B ON A.K = B.J WHERE A.ID < 400",
        "SELECT A.ID, B.ID, A.D FROM {A} A {KIND} {B} B ON A.D = B.D AND A.J = B.J",
    };
    auto text = [](std::string sql, const std::string& a, const std::string& b,
                   const std::string& kind) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"{A}", a}, {"{B}", b},
                                {"{KIND}", kind}})
            for (size_t at; (at = sql.find(from)) != std::string::npos;)
                sql.replace(at, from.size(), to);
        return sql;
    };
    for (const int64_t memory : {DefaultStatementTempMemory, int64_t{0}}) {
        SetStatementTempMemory(memory);
        for (const std::string kind : {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"})
            for (const auto& sql : queries) {
                SCOPED_TRACE(text(sql, "U", "S", kind) + " memory " + std::to_string(memory));
                const std::string query = text(sql, "U", "S", kind);
                V indexed, copied;
                {
                    const SortedCopies none(false);
                    indexed = Rows(query);
                }
                {
                    // The big side's sort goes past its working memory: runs, merged.
                    const SortedCopies made(true);
                    copied = Rows(query);
                }
                EXPECT_GT(copied.size(), 100u);
                EXPECT_EQ(copied, indexed);
            }
    }
    SetStatementTempMemory(DefaultStatementTempMemory);
}

TEST_F(QueryJoin, BadJoinInputIsRefusedClearly) {
    for (const std::string kind : {"JOIN", "LEFT JOIN", "FULL JOIN"}) {
        SCOPED_TRACE(kind);
        auto [code, text] =
            ErrorOf([&] { Rows("SELECT * FROM L " + kind + " R ON L.K = R.NOSUCH"); });
        EXPECT_EQ(code, 30197);
        EXPECT_NE(text.find("NOSUCH"), std::string::npos) << text;
    }
    auto [usingCode, usingText] = ErrorOf([&] { Rows("SELECT * FROM L JOIN R USING (NOSUCH)"); });
    EXPECT_EQ(usingCode, 10331);
    EXPECT_NE(usingText.find("NOSUCH"), std::string::npos) << usingText;
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT * FROM L JOIN NOTABLE ON L.K = NOTABLE.K"); }).first != 0,
              true);
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT * FROM L LEFT R ON L.K = R.K"); }).first, 30171);
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT * FROM L LEFT OUTER R ON L.K = R.K"); }).first, 30174);
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT * FROM L LEFT OUTER WHERE L.K = 1"); }).first, 30175);
    EXPECT_EQ(ErrorOf([&] { Rows("SELECT * FROM L JOIN R USING K"); }).first, 30167);
    // A column name both inputs have, not qualified: which one is meant is unknown.
    EXPECT_NE(ErrorOf([&] { Rows("SELECT * FROM L JOIN R ON K = B"); }).first, 0);
}

}  // namespace
}  // namespace vex::test
