// SELECT through the query component on a database file: column lists, "*", aliases,
// expressions, WHERE with and without an index, ORDER BY, DISTINCT, INTO, parameters of each
// type (and texts longer than an indexed column), MIMETOBIN's BLOB column, live and copied
// results, several commands in one text, and the result's life.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/components/engine_error.h"
#include "engine/query/query_fixture.h"
#include "engine/storage/table/cursor.h"

namespace vex::test {
namespace {

using QuerySelect = QueryFileTest;

TEST_F(QuerySelect, ColumnsStarAliasesAndExpressions) {
    MakeR(20);
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        auto all = Query("SELECT * FROM R", live);
        all->Open();
        EXPECT_EQ(FieldNames(*all),
                  (std::vector<std::string>{"K", "V", "S", "F", "B", "D", "L", "C"}));
        EXPECT_EQ(all->RecordCount(), 20);

        auto some = Query("SELECT S, K AS KEY2 FROM R WHERE K > 17 ORDER BY K DESC", live);
        some->Open();
        EXPECT_EQ(FieldNames(*some), (std::vector<std::string>{"S", "KEY2"}));
        EXPECT_EQ(Column(*some, "KEY2"), (std::vector<std::string>{"20", "19", "18"}));
        EXPECT_EQ(Column(*some, "S"), (std::vector<std::string>{"s6", "s5", "s4"}));

        auto computed =
            Query("SELECT K * 2 AS TWICE, S || '!' AS BANG, K FROM R WHERE K = 3", live);
        computed->Open();
        EXPECT_EQ(FieldNames(*computed), (std::vector<std::string>{"TWICE", "BANG", "K"}));
        EXPECT_EQ(Column(*computed, "TWICE"), (std::vector<std::string>{"6"}));
        EXPECT_EQ(Column(*computed, "BANG"), (std::vector<std::string>{"s3!"}));
        EXPECT_FALSE(computed->CanModify());  // computed: never live

        // A column named twice is a computed copy named "<column>_1".
        auto twice = Query("SELECT K, K FROM R WHERE K = 4", live);
        twice->Open();
        EXPECT_EQ(FieldNames(*twice), (std::vector<std::string>{"K", "K_1"}));
        EXPECT_EQ(Column(*twice, "K_1"), (std::vector<std::string>{"4"}));
    }
}

// The reads from the file show whether an index served the condition: a condition on the key
// reads a few pages, the same row found by an unindexed column reads the whole table.
TEST_F(QuerySelect, WhereOnAnIndexedColumnReadsFarLessThanOnAnUnindexedOne) {
    constexpr int32_t Rows = 5000;
    MakeR(0);
    {
        auto t = Table("R");
        t->Open();
        Db->StartTransaction();
        for (int32_t k = 1; k <= Rows; ++k) {
            t->Append();
            t->FieldByName("K")->SetAsInteger(k);
            t->FieldByName("V")->SetAsInteger(k);
            t->FieldByName("S")->SetAsString("s" + std::to_string(k % 7));
            t->FieldByName("F")->SetAsFloat(k + 0.5);
            t->Post();
        }
        Db->Commit(true);
        t->Close();
    }
    // Read system calls of this process so far.
    auto readCalls = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        int64_t value = 0;
        while (io >> key >> value)
            if (key == "syscr:") return value;
        ADD_FAILURE() << "no syscr in /proc/self/io";
        return int64_t{0};
    };
    // Each query on a freshly opened file, so that no page is read from the cache.
    auto reads = [&](const std::string& sql) {
        Db->Close();
        DefaultSession->DropConnections();
        Db->Open();
        auto q = Query(sql);
        const int64_t before = readCalls();
        q->Open();
        EXPECT_EQ(Column(*q, "K"), (std::vector<std::string>{"4321"})) << sql;
        return readCalls() - before;
    };
    const int64_t byKey = reads("SELECT K FROM R WHERE K = 4321");
    const int64_t byUnindexed = reads("SELECT K FROM R WHERE V = 4321");
    EXPECT_GT(byUnindexed, 0);
    EXPECT_LT(byKey * 10, byUnindexed) << byKey << " against " << byUnindexed;
}

TEST_F(QuerySelect, OrderByOneAndSeveralColumnsBothWays) {
    MakeR(30);
    // The expected orders, computed here from the rows' definition.
    std::vector<std::pair<int32_t, int32_t>> rows;  // (V, K)
    for (int32_t k = 1; k <= 30; ++k) rows.emplace_back(k % 10, k);
    auto keys = [&](bool vDesc, bool kDesc) {
        auto sorted = rows;
        std::sort(sorted.begin(), sorted.end(), [&](auto a, auto b) {
            if (a.first != b.first) return vDesc ? a.first > b.first : a.first < b.first;
            return kDesc ? a.second > b.second : a.second < b.second;
        });
        std::vector<std::string> out;
        for (auto [v, k] : sorted) out.push_back(std::to_string(k));
        return out;
    };
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        for (auto [order, vDesc, kDesc] :
             std::vector<std::tuple<std::string, bool, bool>>{{"V, K", false, false},
                                                              {"V DESC, K", true, false},
                                                              {"V ASC, K DESC", false, true},
                                                              {"2 DESC, 1 DESC", true, true}}) {
            SCOPED_TRACE(order);
            auto q = Query("SELECT K, V FROM R ORDER BY " + order, live);
            q->Open();
            EXPECT_EQ(Column(*q, "K"), keys(vDesc, kDesc));
        }
        // By an indexed column, and by one that is not selected.
        auto byS = Query("SELECT K FROM R WHERE K <= 9 ORDER BY S DESC", live);
        byS->Open();
        std::vector<std::string> s;
        for (byS->First(); !byS->Eof(); byS->Next()) s.push_back(byS->FieldByName("K")->AsString());
        ASSERT_EQ(s.size(), 9u);
        EXPECT_EQ(s.front(), "6");  // "s6" first
        EXPECT_EQ(s.back(), "7");   // "s0" last
    }
}

TEST_F(QuerySelect, DistinctOnLiveAndCopiedResults) {
    MakeR(40);
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        auto q = Query("SELECT DISTINCT V FROM R ORDER BY V", live);
        q->Open();
        EXPECT_EQ(Column(*q, "V"),
                  (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        auto pairs = Query("SELECT DISTINCT B, V FROM R WHERE V < 3", live);
        pairs->Open();
        EXPECT_EQ(pairs->RecordCount(), 3);  // V decides B: (T,0) (F,1) (T,2)
    }
}

TEST_F(QuerySelect, ParametersOfEachType) {
    MakeR(10);
    struct Case {
        std::string column;
        std::function<void(db::TParam&)> set;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"K", [](db::TParam& p) { p.SetAsInteger(4); }, {"4"}},
        {"V", [](db::TParam& p) { p.SetAsSmallInt(3); }, {"3"}},
        {"S", [](db::TParam& p) { p.SetAsString("s2"); }, {"2", "9"}},
        {"S", [](db::TParam& p) { p.SetAsWideString(u"s1"); }, {"1", "8"}},
        {"F", [](db::TParam& p) { p.SetAsFloat(5.5); }, {"5"}},
        {"B", [](db::TParam& p) { p.SetAsBoolean(true); }, {"2", "4", "6", "8", "10"}},
        {"D", [](db::TParam& p) { p.SetAsDate(45007); }, {"7"}},
        {"L", [](db::TParam& p) { p.SetAsLargeInt(int64_t{1} << 40 | 9); }, {"9"}},
        {"K", [](db::TParam& p) { p.Clear(); }, {}},  // = NULL: no row
        {"S", [](db::TParam& p) { p.SetAsMemo("s3"); }, {"3", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        auto q = Query("SELECT K FROM R WHERE " + c.column + " = :P ORDER BY K");
        ASSERT_EQ(q->ParamCount(), 1);
        c.set(*q->ParamByName("P"));
        q->Open();
        EXPECT_EQ(Column(*q, "K"), c.keys);
    }
    // A parameter's text is a value, never SQL.
    auto q = Query("SELECT K FROM R WHERE S = :P");
    q->ParamByName("P")->SetAsString("x' OR 'a' = 'a");
    q->Open();
    EXPECT_EQ(q->RecordCount(), 0);
    // The same query run again with another value.
    auto again = Query("SELECT K FROM R WHERE K = :P");
    again->ParamByName("P")->SetAsInteger(1);
    again->Open();
    EXPECT_EQ(Column(*again, "K"), (std::vector<std::string>{"1"}));
    again->Close();
    again->ParamByName("P")->SetAsInteger(2);
    again->Open();
    EXPECT_EQ(Column(*again, "K"), (std::vector<std::string>{"2"}));
}

// A text longer than an indexed text column can equal none of its values and bounds a range
// like any text: the index gives the rows the same table without it gives.
TEST_F(QuerySelect, TextLongerThanAnIndexedColumn) {
    for (const std::string table : {"NI", "NN"}) {
        Query("CREATE TABLE " + table + " (K INTEGER, S VARCHAR(4))")->ExecSQL();
        Query("INSERT INTO " + table + " VALUES (1, 'ab'), (2, 'abcd'), (3, NULL), (4, 'cd')")
            ->ExecSQL();
    }
    Query("CREATE INDEX NIS ON NI (S)")->ExecSQL();
    struct Case {
        std::string op;
        std::function<void(db::TParam&)> set;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"=", [](db::TParam& p) { p.SetAsString("abcdefgh"); }, {}},
        {"=", [](db::TParam& p) { p.SetAsString("abcde"); }, {}},
        {"=", [](db::TParam& p) { p.SetAsWideString(u"abcdefgh"); }, {}},
        {"=", [](db::TParam& p) { p.SetAsMemo("abcdefgh"); }, {}},
        {"=", [](db::TParam& p) { p.SetAsString("abcd"); }, {"2"}},
        {"=", [](db::TParam& p) { p.SetAsString("ab"); }, {"1"}},
        // A column against a text compares two-valued: NULL is lowest.
        {"<", [](db::TParam& p) { p.SetAsString("abcdefgh"); }, {"1", "2", "3"}},
        {">=", [](db::TParam& p) { p.SetAsString("abcdefgh"); }, {"4"}},
    };
    for (const auto& c : cases)
        for (const std::string table : {"NI", "NN"}) {
            SCOPED_TRACE(table + " S " + c.op + " " + std::to_string(&c - cases.data()));
            auto q = Query("SELECT K FROM " + table + " WHERE S " + c.op + " :P ORDER BY K");
            c.set(*q->ParamByName("P"));
            const auto [code, text] = ErrorOf([&] { q->Open(); });
            ASSERT_EQ(code, 0) << text;
            EXPECT_EQ(Column(*q, "K"), c.keys);
        }
}

// MIMETOBIN's value is bytes, not text: its result column is a BLOB holding them all.
TEST_F(QuerySelect, MimeToBinIsABlobColumnOfTheDecodedBytes) {
    MakeR(2);
    const std::string bytes{'\0', '\xff', 'a', '\n', '\0'};
    for (bool live : {false, true}) {
        SCOPED_TRACE(live);
        auto q = Query("SELECT K, MIMETOBIN('AP9hCgA=') AS M FROM R ORDER BY K", live);
        q->Open();
        ASSERT_EQ(q->RecordCount(), 2);
        EXPECT_EQ(q->FieldByName("M")->DataType(), db::ftBlob);
        for (q->First(); !q->Eof(); q->Next()) EXPECT_EQ(q->FieldByName("M")->AsBytes(), bytes);
    }
}

TEST_F(QuerySelect, LiveResultEditsTheTableCopiedResultRefuses) {
    MakeR(10);
    auto live = Query("SELECT K, S FROM R WHERE V = 3", true);
    live->Open();
    ASSERT_TRUE(live->CanModify());
    EXPECT_EQ(live->RecordCount(), 1);
    live->Edit();
    live->FieldByName("S")->SetAsString("edited");
    live->Post();
    live->Close();
    auto check = Query("SELECT S FROM R WHERE K = 3");
    check->Open();
    EXPECT_EQ(Column(*check, "S"), (std::vector<std::string>{"edited"}));
    // The copy: read-only, and the table is unchanged.
    EXPECT_FALSE(check->CanModify());
    EXPECT_NE(ErrorOf([&] { check->Edit(); }).first, 0);
    EXPECT_EQ(Column(*check, "S"), (std::vector<std::string>{"edited"}));
    EXPECT_EQ(check->RowsAffected(), 0);
    // Refresh of a copy runs the statement again.
    live->Open();
    live->Edit();
    live->FieldByName("S")->SetAsString("again");
    live->Post();
    check->Refresh();
    EXPECT_EQ(Column(*check, "S"), (std::vector<std::string>{"again"}));
}

TEST_F(QuerySelect, IntoMakesANewTableAndNeverReplacesOne) {
    MakeR(10);
    auto into = Query("SELECT K, S AS NAME INTO Q FROM R WHERE K < 4");
    into->Open();
    EXPECT_EQ(into->RecordCount(), 3);
    into->Close();
    ASSERT_TRUE(TableThere("Q"));
    auto q = Query("SELECT * FROM Q ORDER BY K");
    q->Open();
    EXPECT_EQ(FieldNames(*q), (std::vector<std::string>{"K", "NAME"}));
    EXPECT_EQ(Column(*q, "NAME"), (std::vector<std::string>{"s1", "s2", "s3"}));
    q->Close();

    // An existing target, the statement's own source included: refused, nothing changed.
    for (const std::string sql : {"SELECT K INTO Q FROM R", "SELECT * INTO R FROM R WHERE K = 1",
                                  "SELECT K * 2 AS X INTO R FROM R"}) {
        SCOPED_TRACE(sql);
        auto again = Query(sql, true);
        const auto [code, text] = ErrorOf([&] { again->Open(); });
        EXPECT_EQ(code, 30247);
        EXPECT_NE(text.find("already exists"), std::string::npos);
    }
    auto r = Query("SELECT K FROM R");
    r->Open();
    EXPECT_EQ(r->RecordCount(), 10);
    q->Open();
    EXPECT_EQ(q->RecordCount(), 3);
    // A SELECT that fails leaves no target behind.
    auto failing = Query("SELECT NOPE INTO Z FROM R");
    EXPECT_EQ(ErrorOf([&] { failing->Open(); }).first, 10305);
    EXPECT_FALSE(TableThere("Z"));
}

TEST_F(QuerySelect, SeveralCommandsAndTheResultsLife) {
    MakeR(10);
    auto q = Query("SELECT * FROM R;\nSELECT K FROM R WHERE K = 5");
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (std::vector<std::string>{"5"}));
    EXPECT_EQ(q->RowsAffected(), 0);
    // The copied result is a temporary table of "TEMP" that goes with the query's run.
    const std::string temp = q->Handle()->Table.FTableName;
    EXPECT_EQ(temp.rfind("TEMPORARY_TABLE_{", 0), 0u) << temp;
    auto tempTable = std::make_unique<TVexTable>();
    tempTable->SetTemporary(true);
    tempTable->SetTableName(temp);
    EXPECT_TRUE(tempTable->Exists());
    q->Close();
    EXPECT_FALSE(q->Prepared());
    EXPECT_FALSE(tempTable->Exists());
    // Run again, and prepared once then opened twice.
    q->Prepare();
    for (int run = 0; run < 2; ++run) {
        q->Open();
        EXPECT_EQ(Column(*q, "K"), (std::vector<std::string>{"5"}));
        q->Close();
    }
    EXPECT_TRUE(q->Prepared());
    q->UnPrepare();
    // ExecSQL of a SELECT runs it for nothing.
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 0);
    EXPECT_FALSE(q->Active());
}

TEST_F(QuerySelect, BadInputGivesAClearErrorWithItsPlace) {
    MakeR(3);
    struct Case {
        std::string sql;
        int32_t code;
        std::string text;
    };
    const std::vector<Case> cases{
        {"SELECT * FROM R WHER K = 1", 20260, "'K' found at line 1, column 22"},
        {"SELECT *\n  FROM R\n  ORDER BY K extra", 20260, "'extra' found at line 3, column 14"},
        {"SELECT * R", 30184, "Token 'FROM' expected, but 'R' found at line 1, column 10"},
        {"SELECT FROM R", 30160, "at line 1, column 8"},
        {"SELECT K FROM R ORDER K", 30188, "Token 'BY' expected"},
        {"SELECT K FROM R ORDER BY ,", 30191, "Sort column expected"},
        {"SELECT K FROM", 30161, "Unexpected end of SQL command"},
        {"SELECT K FROM :T", 30180, "Table name expected, but 'T' found at line 1, column 15"},
        {"SELECT K FROM R AS :A", 30177, "Field pseudonym expected"},
        {"SELECT K FROM :D.R", 30180, "Table name expected"},
        {"SELECT K INTO :X FROM R", 30165, "Table name expected"},
        {"SELECT K FROM R ORDER BY :C", 30187, "Field name expected"},
        {"   ", 30145, "Blank SQL command"},
        {"GRANT ALL", 30153, "SQL token expected, but 'GRANT'"},
        {"12", 30154, "SQL token expected, but '12'"},
        {"DROP VIEW V", 30149, "Object type keyword expected, but 'VIEW'"},
        {"CREATE", 30148, "Unexpected end of SQL command"},
        {"DELETE FROM R WHER K = 1", 20260, "but 'K' found at line 1, column 20"},
        {"SELECT K FROM R LEFT S", 30171, "Unexpected token 'S'"},
        {"SELECT K FROM R UNION SELECT K, V FROM R", 30690, "different numbers of columns"},
        {"SELECT NOPE FROM R", 10305, "Cannot find field NOPE"},
        {"SELECT K FROM R ORDER BY NOPE", 30195, "Column 'NOPE' from ORDER BY clause not found"},
        {"SELECT K FROM R ORDER BY 3", 20243, "Invalid field number in ORDER BY clause: 3"},
        {"SELECT X.K FROM R", 30327, "tname = X"},
        {"SELECT K FROM R WHERE " + std::string(300, '(') + "K = 1" + std::string(300, ')'), 30601,
         "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql.substr(0, 60));
        auto q = Query(c.sql);
        const auto [code, text] = ErrorOf([&] { q->Open(); });
        EXPECT_EQ(code, c.code) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_FALSE(q->Active());
    }
    // A missing table: the table's own error is passed on, with the table named.
    auto missing = Query("SELECT * FROM NOWHERE");
    const auto [code, text] = ErrorOf([&] { missing->Open(); });
    EXPECT_NE(code, 20225);
    EXPECT_NE(code, 0);
    EXPECT_NE(text.find("Error on opening table \"NOWHERE\""), std::string::npos) << text;
    // Nothing was changed by any of it.
    auto r = Query("SELECT K FROM R");
    r->Open();
    EXPECT_EQ(r->RecordCount(), 3);
}

}  // namespace
}  // namespace vex::test
