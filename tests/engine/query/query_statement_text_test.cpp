// The text of every statement kind through the query component on a database file: words left
// over after a statement are an error before anything runs (a misspelt clause must never be read
// as an alias or dropped), and a parameter stands only where a value stands, never where a table,
// column or index name does. Either way nothing in the database changes.
#include <gtest/gtest.h>

#include "engine/query/query_fixture.h"
#include "engine/sql/errors.h"
#include "platform/db/params.h"

namespace vex::test {
namespace {

class QueryStatementText : public QueryFileTest {
  protected:
    void SetUp() override {
        QueryFileTest::SetUp();
        MakeR(5);
    }
    // Everything a statement could have changed: tables, R's columns, indexes and rows.
    std::string State() {
        std::string state;
        for (const std::string& name : TableList()) state += name + ";";
        auto t = Table("R");
        t->Open();
        for (const std::string& name : FieldNames(*t)) state += name + ",";
        t->UpdateIndexDefs();
        for (int32_t i = 0; i < t->AdvIndexDefs().Count(); ++i)
            state += t->AdvIndexDefs().Defs(i)->FName + ",";
        t->Close();
        auto q = Query("SELECT * FROM R ORDER BY K");
        q->Open();
        for (q->First(); !q->Eof(); q->Next())
            for (int32_t i = 0; i < q->FieldCount(); ++i)
                state += "|" + q->Fields()[i]->AsString();
        return state;
    }
    // The error of running sql with every parameter set to value.
    std::pair<int32_t, std::string> Run(const std::string& sql, const std::string& value = "") {
        auto q = Query(sql);
        for (int32_t i = 0; i < q->ParamCount(); ++i) q->Params()[i]->SetAsString(value);
        return ErrorOf([&] { q->ExecSQL(); });
    }
};

TEST_F(QueryStatementText, WordsLeftOverAfterAnyStatementAreRefusedBeforeItRuns) {
    const std::string before = State();
    for (const std::string sql : {
             "SELECT K FROM R WHERE K = 1 x",
             "SELECT K INTO N FROM R WHERE K = 1 x",
             "INSERT INTO R (K) VALUES (100) x",
             "INSERT INTO R (K) SELECT K + 100 FROM R WHERE K = 1 x",
             "UPDATE R SET V = 99 WHERE K = 1 x",
             "DELETE FROM R WHERE K = 1 x",
             "CREATE TABLE N (A INTEGER) x",
             "CREATE INDEX IX ON R (V) x",
             "CREATE UNIQUE INDEX IX ON R (L) x",
             "DROP INDEX R.BY_S a x",
             "DROP TABLE R a x",
             "TRUNCATE R a x",
             "ALTER TABLE R ADD (N INTEGER) x",
             "ALTER TABLE R MODIFY (S VARCHAR(30)) x",
             "ALTER TABLE R DROP (V) x",
             "ALTER TABLE R DROP COLUMN V x",
             "ALTER TABLE R RENAME V TO W x",
             "ALTER TABLE R RENAME TO Q x",
             "RENAME TABLE R TO Q x",
             "START TRANSACTION x",
             "ROLLBACK x",
         }) {
        SCOPED_TRACE(sql);
        const auto [code, text] = Run(sql);
        EXPECT_TRUE(code == err::EndOfCommandExpected.Code || code == err::StatementTextLeft.Code)
            << code << " " << text;
        EXPECT_NE(text.find("'x'"), std::string::npos) << text;
        EXPECT_FALSE(Db->InTransaction());
        EXPECT_EQ(State(), before);
    }
}

TEST_F(QueryStatementText, AParameterWhereANameStandsIsAParserError) {
    const std::string before = State();
    // Each parameter holds a name that exists, so a parameter taken as a name would act.
    struct Case {
        std::string Sql;
        std::string Value;
    };
    for (const Case& c : std::vector<Case>{
             {"SELECT K FROM :T", "R"},
             {"SELECT K INTO :T FROM R", "N"},
             {"SELECT K FROM R JOIN :T ON R.K = K", "R"},
             {"INSERT INTO :T (K) VALUES (100)", "R"},
             {"INSERT INTO R (:C) VALUES (100)", "K"},
             {"UPDATE :T SET V = 1", "R"},
             {"UPDATE R SET :C = 1", "V"},
             {"DELETE FROM :T", "R"},
             {"CREATE TABLE :T (A INTEGER)", "N"},
             {"CREATE TABLE N (:C INTEGER)", "A"},
             {"DROP TABLE :T", "R"},
             {"TRUNCATE :T", "R"},
             {"ALTER TABLE :T ADD (N INTEGER)", "R"},
             {"ALTER TABLE R DROP (:C)", "V"},
             {"ALTER TABLE R RENAME TO :T", "Q"},
             {"ALTER TABLE R RENAME :C TO W", "V"},
             {"RENAME TABLE R TO :T", "Q"},
             {"CREATE INDEX :I ON R (V)", "IX"},
             {"CREATE INDEX IX ON :T (V)", "R"},
             {"CREATE INDEX IX ON R (:C)", "V"},
             {"DROP INDEX :T.BY_S", "R"},
             {"DROP INDEX R.:I", "BY_S"},
             {"SELECT LASTAUTOINC(:T, K) FROM R", "R"},
         }) {
        SCOPED_TRACE(c.Sql);
        const auto [code, text] = Run(c.Sql, c.Value);
        EXPECT_GT(code, 0) << text;
        EXPECT_FALSE(TableThere("N"));
        EXPECT_FALSE(TableThere("Q"));
        EXPECT_EQ(State(), before);
    }
    // Where a value stands the same parameter is a value, whatever its text.
    auto q = Query("SELECT K FROM R WHERE S = :T");
    q->ParamByName("T")->SetAsString("R");
    q->Open();
    EXPECT_EQ(q->RecordCount(), 0);
}

}  // namespace
}  // namespace vex::test
