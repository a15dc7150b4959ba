// INSERT, UPDATE and DELETE through the query component on a database file: values by position
// and by name, rows of a SELECT (also of the target itself), expressions over the row being
// changed, the rows a change moves ahead in the index, the parse errors, and all-or-nothing:
// a statement that fails at a late row leaves the table as it was, outside a transaction, inside
// one (which goes on) and on a table in memory.
#include <gtest/gtest.h>

#include <set>

#include "engine/query/query_fixture.h"
#include "engine/sql/errors.h"

namespace vex::test {
namespace {

class QueryDml : public QueryFileTest {
  protected:
    int32_t Exec(const std::string& sql) {
        auto q = Query(sql);
        q->ExecSQL();
        return q->RowsAffected();
    }
    // The error number of running sql; 0 when it passes.
    int32_t ExecError(const std::string& sql) {
        return ErrorOf([&] { Exec(sql); }).first;
    }
    std::vector<std::string> Select(const std::string& sql, const std::string& field) {
        auto q = Query(sql);
        q->Open();
        return Column(*q, field);
    }
    // Rows of R as "K:V:S", by K.
    std::vector<std::string> RowsOfR() {
        auto q = Query("SELECT K, V, S FROM R ORDER BY K");
        q->Open();
        std::vector<std::string> rows;
        for (q->First(); !q->Eof(); q->Next())
            rows.push_back(
                q->FieldByName("K")->AsString() + ":" +
                (q->FieldByName("V")->IsNull() ? "NULL" : q->FieldByName("V")->AsString()) + ":" +
                q->FieldByName("S")->AsString());
        return rows;
    }
    // U (A INTEGER, B VARCHAR(10)) without any index, and W (A INTEGER unique, B VARCHAR(10)).
    void MakeUW() {
        for (const char* name : {"U", "W"}) {
            auto t = Table(name);
            t->AdvFieldDefs().Add("A", aftInteger, 0, false);
            t->AdvFieldDefs().Add("B", aftString, 10, false);
            if (std::string(name) == "W") t->AdvIndexDefs().Add("BY_A", "A", db::ixUnique);
            t->CreateTable();
        }
    }
};

TEST_F(QueryDml, InsertValuesByPositionAndByName) {
    MakeR(0);
    EXPECT_EQ(Exec("INSERT INTO R VALUES (1, 10, 'a'), (2, 20, 'b')"), 2);
    EXPECT_EQ(Exec("INSERT INTO R (S, K) VALUES ('c', 3)"), 1);
    EXPECT_EQ(Exec("INSERT INTO R (K, V, S) VALUES (4, 2 * 20 + 1, 'd' || 'e')"), 1);
    EXPECT_EQ(RowsOfR(), (std::vector<std::string>{"1:10:a", "2:20:b", "3:NULL:c", "4:41:de"}));
    // A parameter per value.
    auto q = Query("INSERT INTO R (K, S) VALUES (:K, :S)");
    q->ParamByName("K")->SetAsInteger(5);
    q->ParamByName("S")->SetAsString("it's");
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
    EXPECT_EQ(Select("SELECT S FROM R WHERE K = 5", "S"), (std::vector<std::string>{"it's"}));
}

// Every row has as many values as the column list: a short later row is refused and no row of
// the statement goes in.
TEST_F(QueryDml, RowsWithTheWrongNumberOfValuesAreRefused) {
    MakeR(2);
    const std::vector<std::string> before = RowsOfR();
    struct Case {
        const char* Sql;
        int32_t Error;
    };
    const Case cases[] = {
        {"INSERT INTO R (K, V) VALUES (7, 2), (8)", err::InsertValueCountMismatch.Code},
        {"INSERT INTO R (K, V) VALUES (7)", err::InsertValueCountMismatch.Code},
        {"INSERT INTO R (K) VALUES (7), (8, 9)", err::InsertValueCountMismatch.Code},
        {"INSERT INTO R VALUES (7, 1, 'a', 1.5, TRUE, NULL, 1, 1, 9)",
         err::InsertTooManyValues.Code},
        {"INSERT R VALUES (7)", err::InsertIntoExpected.Code},
        {"INSERT INTO R VALUES 7", err::InsertValuesParenthesisExpected.Code},
        {"INSERT INTO R (K V) VALUES (7, 1)", err::InsertColumnListTokenExpected.Code},
        {"INSERT INTO R (K) VALUES (7 8)", err::InsertColumnListTokenExpected.Code},
        {"INSERT INTO R (K) VALUES", err::InsertValuesParenthesisExpected.Code},
        {"INSERT INTO R (K) VALUES (, 7)", err::InsertValueExpected.Code},
        {"INSERT INTO R (K) (SELECT K FROM R", err::MissingRightParenthesis.Code},
        {"INSERT INTO R (K) VALUES (7) garbage", err::EndOfCommandExpected.Code},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Error);
    }
    EXPECT_EQ(RowsOfR(), before);
    // A column the table lacks: refused, nothing in.
    EXPECT_NE(ExecError("INSERT INTO R (K, NOPE) VALUES (7, 1)"), 0);
    EXPECT_EQ(RowsOfR(), before);
}

TEST_F(QueryDml, InsertSelectReadsTheRowsAsTheyWere) {
    MakeR(3);
    MakeUW();
    EXPECT_EQ(Exec("INSERT INTO U SELECT K, S FROM R"), 3);
    EXPECT_EQ(Select("SELECT B FROM U ORDER BY A", "B"),
              (std::vector<std::string>{"s1", "s2", "s3"}));
    // The target as its own source: the rows are fixed before it changes.
    EXPECT_EQ(Exec("INSERT INTO U SELECT * FROM U"), 3);
    EXPECT_EQ(Select("SELECT A FROM U ORDER BY A", "A"),
              (std::vector<std::string>{"1", "1", "2", "2", "3", "3"}));
    // By the column list's order, never by name.
    EXPECT_EQ(Exec("INSERT INTO U (B, A) (SELECT S, K + 10 FROM R WHERE K = 1)"), 1);
    EXPECT_EQ(Select("SELECT B FROM U WHERE A = 11", "B"), (std::vector<std::string>{"s1"}));
    EXPECT_EQ(ExecError("INSERT INTO U (A) SELECT K, S FROM R"),
              err::InsertValueCountMismatch.Code);
}

// A failure of the rows' copy or of a late row raises, and the target keeps none of the rows.
TEST_F(QueryDml, InsertSelectThatFailsInsertsNothing) {
    MakeR(10);
    MakeUW();
    EXPECT_EQ(Exec("INSERT INTO W VALUES (8, 'x')"), 1);
    // The source cannot be read: no text of S is a number.
    EXPECT_NE(ExecError("INSERT INTO W (A) SELECT CAST(S AS INTEGER) FROM R"), 0);
    EXPECT_EQ(Select("SELECT A FROM W", "A"), (std::vector<std::string>{"8"}));
    // Row 8 meets the row already there.
    EXPECT_NE(ExecError("INSERT INTO W SELECT K, S FROM R"), 0);
    EXPECT_EQ(Select("SELECT A FROM W", "A"), (std::vector<std::string>{"8"}));
    // Several rows of values: the same.
    EXPECT_NE(ExecError("INSERT INTO W VALUES (1, 'a'), (2, 'b'), (8, 'c')"), 0);
    EXPECT_EQ(Select("SELECT A FROM W", "A"), (std::vector<std::string>{"8"}));
}

TEST_F(QueryDml, UpdateSetsExpressionsOfTheRowBeingChanged) {
    MakeR(5);
    EXPECT_EQ(Exec("UPDATE R SET V = V + 100, S = S || '!' WHERE K > 3"), 2);
    EXPECT_EQ(Exec("UPDATE R SET R.V = K * 2 WHERE K = 1"), 1);
    EXPECT_EQ(Exec("UPDATE R SET V = NULL WHERE K = 2"), 1);
    EXPECT_EQ(Exec("UPDATE R SET V = 0 WHERE K > 100"), 0);
    // Each value reads the row as it was: S takes the old V.
    EXPECT_EQ(Exec("UPDATE R SET V = 7, S = 'v' || CAST(V AS VARCHAR(5)) WHERE K = 3"), 1);
    EXPECT_EQ(RowsOfR(), (std::vector<std::string>{"1:2:s1", "2:NULL:s2", "3:7:v3", "4:104:s4!",
                                                   "5:105:s5!"}));
    struct Case {
        const char* Sql;
        int32_t Error;
    };
    const Case cases[] = {
        {"UPDATE R X SET X.V = 1", err::UpdateEqualsExpected.Code},
        {"UPDATE R V = 1", err::UpdateSetExpected.Code},
        {"UPDATE R SET V 1", err::UpdateEqualsExpected.Code},
        {"UPDATE R SET V = 1 S = 2", err::UpdateCommaExpected.Code},
        {"UPDATE R SET V = 1,", err::UpdateEndsAfterComma.Code},
        {"UPDATE R SET V = 1 WHERE K = 1 garbage", err::EndOfCommandExpected.Code},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(ExecError(c.Sql), c.Error);
    }
}

// A row whose new key moves it ahead in the index the rows are walked by is changed once.
TEST_F(QueryDml, UpdateChangesEachRowOnceWhenItMovesAhead) {
    MakeR(50);
    EXPECT_EQ(Exec("UPDATE R SET K = K + 1000 WHERE K > 0"), 50);
    EXPECT_EQ(Select("SELECT K FROM R WHERE K < 1001 OR K > 1050", "K"),
              std::vector<std::string>{});
    EXPECT_EQ(Exec("UPDATE R SET S = 'z' || S WHERE S >= 's'"), 50);
    EXPECT_EQ(Select("SELECT S FROM R WHERE S LIKE 'zs%'", "S").size(), 50u);
}

TEST_F(QueryDml, DeleteMatchingRowsAndAll) {
    MakeR(10);
    EXPECT_EQ(Exec("DELETE FROM R WHERE K = 1"), 1);
    EXPECT_EQ(Exec("DELETE FROM R WHERE V > 7"), 2);
    EXPECT_EQ(Exec("DELETE FROM R WHERE K > 100"), 0);
    EXPECT_EQ(Select("SELECT K FROM R ORDER BY K", "K"),
              (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "10"}));
    EXPECT_EQ(Exec("DELETE FROM R"), 7);
    EXPECT_TRUE(RowsOfR().empty());
    EXPECT_EQ(ExecError("DELETE"), err::DeleteEndsCommand.Code);
    EXPECT_EQ(ExecError("DELETE R"), err::FromExpected.Code);
}

// The rows of a join or a derived table are a temporary copy: changing them would be lost.
TEST_F(QueryDml, OnlyAStoredTableIsChanged) {
    MakeR(4);
    MakeUW();
    Exec("INSERT INTO U VALUES (1, 'u')");
    const std::vector<std::string> before = RowsOfR();
    for (const char* sql : {"DELETE FROM R, U WHERE R.K = U.A", "DELETE FROM (SELECT * FROM R)",
                            "DELETE FROM R JOIN U ON R.K = U.A", "UPDATE R, U SET V = 1",
                            "DELETE FROM R GROUP BY K"}) {
        SCOPED_TRACE(sql);
        EXPECT_NE(ExecError(sql), 0);
    }
    // A derived table is refused as such before anything is read.
    EXPECT_EQ(ExecError("DELETE FROM (SELECT * FROM R) WHERE K = 1"),
              err::ChangeNeedsBaseTable.Code);
    EXPECT_EQ(RowsOfR(), before);
    // A subquery in the condition only reads another table: the stored rows change.
    EXPECT_EQ(Exec("UPDATE R SET V = 7 WHERE K IN (SELECT A FROM U) OR K = 2"), 2);
    EXPECT_EQ(Select("SELECT K FROM R WHERE V = 7 ORDER BY K", "K"),
              (std::vector<std::string>{"1", "2"}));
}

TEST_F(QueryDml, SubqueriesInTheStatements) {
    MakeR(4);
    MakeUW();
    EXPECT_EQ(Exec("INSERT INTO U VALUES (2, 'two'), (3, 'three')"), 2);
    EXPECT_EQ(Exec("UPDATE R SET V = 50 WHERE K IN (SELECT A FROM U)"), 2);
    EXPECT_EQ(Exec("DELETE FROM R WHERE K NOT IN (SELECT A FROM U) AND K > 3"), 1);
    EXPECT_EQ(RowsOfR(), (std::vector<std::string>{"1:1:s1", "2:50:s2", "3:50:s3"}));
    // The row form takes the subquery's first row for every row changed.
    EXPECT_EQ(Exec("UPDATE R SET (V, S) = (SELECT A, B FROM U WHERE A = 3) WHERE K < 3"), 2);
    EXPECT_EQ(RowsOfR(), (std::vector<std::string>{"1:3:three", "2:3:three", "3:50:s3"}));
    EXPECT_EQ(ExecError("UPDATE R SET (V, S) = (SELECT A FROM U)"), err::AssignedValueIsNull.Code);
    EXPECT_EQ(Exec("UPDATE R SET (V, S) = (SELECT A, B FROM U WHERE A > 100) WHERE K = 3"), 1);
    EXPECT_EQ(RowsOfR(), (std::vector<std::string>{"1:3:three", "2:3:three", "3:NULL:"}));
    EXPECT_EQ(ExecError("UPDATE R SET (V, S V) = (SELECT A, B FROM U)"),
              err::UpdateRowParenthesisExpected.Code);
    EXPECT_EQ(ExecError("UPDATE R SET (V, S) (SELECT A, B FROM U)"),
              err::UpdateRowEqualsExpected.Code);
    EXPECT_EQ(Exec("INSERT INTO U SELECT K, S FROM R WHERE K IN (SELECT A FROM U)"), 2);
}

// An UPDATE of many rows that meets a duplicate key half way leaves every row as it was;
// inside a transaction the statement's rows go and the transaction goes on.
TEST_F(QueryDml, UpdateThatFailsHalfWayChangesNothing) {
    constexpr int32_t Rows = 10000;
    MakeUW();
    {
        auto t = Table("W");
        t->Open();
        Db->StartTransaction();
        for (int32_t a = 1; a <= Rows; ++a) {
            t->Append();
            t->FieldByName("A")->SetAsInteger(a);
            t->FieldByName("B")->SetAsString("b");
            t->Post();
        }
        // The row that row 5,000 will meet once it is changed.
        t->Append();
        t->FieldByName("A")->SetAsInteger(5000 + 2 * Rows);
        t->Post();
        Db->Commit(true);
    }
    auto values = [&] { return Select("SELECT A FROM W ORDER BY A", "A"); };
    const std::vector<std::string> before = values();
    const char* failing = "UPDATE W SET A = A + 20000, B = 'c' WHERE A <= 10000";
    EXPECT_NE(ExecError(failing), 0);
    EXPECT_EQ(values(), before);
    EXPECT_TRUE(Select("SELECT B FROM W WHERE B = 'c'", "B").empty());

    Db->StartTransaction();
    EXPECT_EQ(Exec("UPDATE W SET B = 'one' WHERE A = 1"), 1);
    EXPECT_NE(ExecError(failing), 0);
    EXPECT_EQ(Exec("UPDATE W SET B = 'two' WHERE A = 2"), 1);
    Db->Commit(true);
    EXPECT_EQ(values(), before);
    EXPECT_EQ(Select("SELECT B FROM W WHERE A < 4 ORDER BY A", "B"),
              (std::vector<std::string>{"one", "two", "b"}));
}

// Inside a transaction each failing statement leaves none of its rows and the others stay; a
// rollback takes them all.
TEST_F(QueryDml, FailingStatementsInsideATransaction) {
    MakeR(10);
    MakeUW();
    Exec("INSERT INTO W VALUES (5, 'x')");
    Db->StartTransaction();
    EXPECT_EQ(Exec("INSERT INTO W VALUES (20, 'a'), (21, 'b')"), 2);
    EXPECT_NE(ExecError("INSERT INTO W SELECT K, S FROM R"), 0);  // meets 5 half way
    EXPECT_NE(ExecError("INSERT INTO W VALUES (30, 'c'), (20, 'd')"), 0);
    EXPECT_EQ(Exec("DELETE FROM R WHERE K > 8"), 2);
    EXPECT_NE(ExecError("UPDATE W SET A = 21 WHERE A >= 5"), 0);
    EXPECT_EQ(Select("SELECT A FROM W ORDER BY A", "A"),
              (std::vector<std::string>{"5", "20", "21"}));
    EXPECT_EQ(Select("SELECT B FROM W ORDER BY A", "B"), (std::vector<std::string>{"x", "a", "b"}));
    Db->Rollback();
    EXPECT_EQ(Select("SELECT A FROM W", "A"), (std::vector<std::string>{"5"}));
    EXPECT_EQ(RowsOfR().size(), 10u);

    Db->StartTransaction();
    EXPECT_EQ(Exec("INSERT INTO W VALUES (20, 'a')"), 1);
    EXPECT_NE(ExecError("INSERT INTO W VALUES (30, 'c'), (20, 'd')"), 0);
    EXPECT_EQ(Exec("DELETE FROM W WHERE A = 5"), 1);
    Db->Commit(true);
    EXPECT_EQ(Select("SELECT A FROM W", "A"), (std::vector<std::string>{"20"}));
}

// A table in memory has no batch to cancel: the statement takes its own rows back.
TEST_F(QueryDml, TablesInMemoryChangeAllRowsOrNone) {
    auto t = std::make_unique<TVexTable>();
    t->SetDatabaseName("MEMORY");
    t->SetTableName("M");
    t->AdvFieldDefs().Add("A", aftInteger, 0, false);
    t->AdvFieldDefs().Add("B", aftString, 10, false);
    t->AdvIndexDefs().Add("BY_A", "A", db::ixUnique);
    t->CreateTable();
    auto run = [&](const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("MEMORY");
        q->SetSQL(sql);
        return ErrorOf([&] { q->ExecSQL(); }).first;
    };
    auto values = [&] {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("MEMORY");
        q->SetSQL("SELECT A, B FROM M ORDER BY A");
        q->Open();
        std::vector<std::string> rows;
        for (q->First(); !q->Eof(); q->Next())
            rows.push_back(q->FieldByName("A")->AsString() + q->FieldByName("B")->AsString());
        return rows;
    };
    EXPECT_EQ(run("INSERT INTO M VALUES (1, 'a'), (2, 'b'), (3, 'c'), (10, 'd')"), 0);
    const std::vector<std::string> before{"1a", "2b", "3c", "10d"};
    EXPECT_EQ(values(), before);
    EXPECT_NE(run("UPDATE M SET A = A + 7, B = 'x'"), 0);  // 3 meets 10
    EXPECT_EQ(values(), before);
    EXPECT_NE(run("INSERT INTO M SELECT A + 1, B FROM M"), 0);  // 2 is there
    EXPECT_EQ(values(), before);
    EXPECT_NE(run("INSERT INTO M VALUES (4, 'e'), (3, 'f')"), 0);
    EXPECT_EQ(values(), before);
    EXPECT_EQ(run("DELETE FROM M WHERE A > 2"), 0);
    EXPECT_EQ(values(), (std::vector<std::string>{"1a", "2b"}));
    t->DeleteTable();
}

// Keys that come in order are checked and entered at the end of the key's tree from the place the
// last one left. Refused rows (the last key again; a new key refused by NOT NULL after its key
// passed), rows out of order, deletes of the last row, commits and rollbacks between them must
// leave the table as the statements say, single-user and multi-user alike.
TEST_F(QueryDml, PrimaryKeyRowsInOrderAmongRefusalsDeletesAndRollbacks) {
    for (const bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
        Db.reset();
        DefaultSession->DropConnections();
        Db = Database("", "DB");
        Db->SetMultiUser(multiUser);
        Db->Open();
        const std::string table = multiUser ? "PM" : "PS";
        {
            auto t = Table(table);
            t->AdvFieldDefs().Add("K", aftInteger, 0, true);
            t->AdvFieldDefs().Add("V", aftInteger, 0, true);
            t->AdvIndexDefs().Add("PK_" + table, "K", db::ixPrimary | db::ixUnique);
            t->CreateTable();
        }
        auto insert = Query("INSERT INTO " + table + " VALUES (:K, :V)");
        insert->Prepare();  // the table stays open from run to run
        const auto put = [&](int32_t k, bool withV) {
            insert->ParamByName("K")->SetAsInteger(k);
            if (withV)
                insert->ParamByName("V")->SetAsInteger(k % 7);
            else
                insert->ParamByName("V")->Clear();
            return ErrorOf([&] { insert->ExecSQL(); });
        };
        std::set<int32_t> rows, committed;
        Db->StartTransaction();
        for (int32_t i = 1; i <= 1200; ++i) {
            ASSERT_EQ(put(10 * i, true).first, 0) << i;
            rows.insert(10 * i);
            if (i % 50 == 0) {
                EXPECT_NE(put(10 * i, true).first, 0) << i;  // the last key again
            }
            if (i % 70 == 0) {
                EXPECT_NE(put(10 * i + 1, false).first, 0) << i;  // its key passes, V does not
            }
            if (i % 90 == 0) {
                EXPECT_EQ(put(10 * i - 5, true).first, 0) << i;
                rows.insert(10 * i - 5);
            }
            if (i % 110 == 0) {
                EXPECT_EQ(Exec("DELETE FROM " + table + " WHERE K = " + std::to_string(10 * i)), 1);
                rows.erase(10 * i);
            }
            if (i % 400 == 0) {
                Db->Commit(true);
                committed = rows;
                Db->StartTransaction();
            }
            if (i % 1000 == 0) {
                Db->Rollback();
                rows = committed;
                Db->StartTransaction();
            }
        }
        Db->Commit(true);
        std::vector<std::string> expected;
        for (const int32_t k : rows) expected.push_back(std::to_string(k));
        EXPECT_EQ(Select("SELECT K FROM " + table + " ORDER BY K", "K"), expected);
        // The key's tree from its end, as a search on it reads it.
        std::vector<std::string> high;
        for (auto k = rows.rbegin(); k != rows.rend() && *k >= 11000; ++k)
            high.push_back(std::to_string(*k));
        EXPECT_EQ(Select("SELECT K FROM " + table + " WHERE K >= 11000 ORDER BY K DESC", "K"), high);
    }
}

}  // namespace
}  // namespace vex::test
