// The other table statements through the query component on a database file, each on a table
// with rows and BLOBs: DROP (a missing table is an error unless IF EXISTS), TRUNCATE, ALTER
// (ADD, DROP, MODIFY, RENAME; DROP takes only a parenthesised list or COLUMN), RENAME TABLE,
// CREATE and DROP INDEX, and the transaction statements with the DDL they refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/components/errors.h"
#include "engine/query/query_fixture.h"
#include "engine/sql/ddl.h"
#include "engine/sql/errors.h"
#include "engine/storage/errors.h"

namespace vex::test {
namespace {

using ::testing::HasSubstr;

// Runs the statements that change existing tables and compares the table before and after through
// separate table objects. Most tests start from MakePeople, whose rows can be predicted from their
// ID, so PeopleRows against ExpectedPeople shows at once whether rows and BLOBs survived a change.
// Refusals are checked on two levels: the number of the statement's own error and, inside its
// text, the number of the engine error that caused it. The tests open and close their table
// objects around each statement, and the steps within a test build on each other, so their order
// matters.
class QueryDdl : public QueryFileTest {
  protected:
    void Run(const std::string& sql) { Query(sql)->ExecSQL(); }
    // Gives the statement's error number and its message; the message is where Native finds the
    // number of the inner error.
    std::pair<int32_t, std::string> Fails(const std::string& sql) {
        return ErrorOf([&] { Run(sql); });
    }
    static std::string Native(int32_t code) { return "Native error: " + std::to_string(code); }
    std::vector<std::string> ColumnNames(const std::string& table) {
        auto t = Table(table);
        t->Open();
        std::vector<std::string> names = FieldNames(*t);
        t->Close();
        return names;
    }
    // Every row of P as id|name|blob, by ID.
    std::vector<std::string> PeopleRows(const std::string& table = "P") {
        auto t = Table(table);
        // Set before Open, so that the rows come by ID and can be compared in order with
        // ExpectedPeople. CITY and any added columns are left out of the text, which lets the same
        // comparison serve before and after an ALTER.
        t->SetIndexFieldNames("ID");
        t->Open();
        std::vector<std::string> rows;
        for (t->First(); !t->Eof(); t->Next())
            rows.push_back(t->FieldByName("ID")->AsString() + "|" +
                           t->FieldByName("NAME")->AsString() + "|" + ReadBlob(*t, "DATA"));
        t->Close();
        return rows;
    }
    // Assumes IDs from 1 to count without gaps; ID 2 gives "2|name2|" followed by BlobOf(2).
    static std::vector<std::string> ExpectedPeople(int32_t count) {
        std::vector<std::string> rows;
        for (int32_t id = 1; id <= count; ++id)
            rows.push_back(std::to_string(id) + "|name" + std::to_string(id) + "|" + BlobOf(id));
        return rows;
    }
    // The names keep the order of the definitions, and a caller that compares the whole list
    // depends on it.
    std::vector<std::string> IndexNames(const std::string& table) {
        auto t = Table(table);
        t->Open();
        t->UpdateIndexDefs();
        std::vector<std::string> names;
        for (int32_t i = 0; i < t->AdvIndexDefs().Count(); ++i)
            names.push_back(t->AdvIndexDefs().Defs(i)->FName);
        t->Close();
        return names;
    }
};

constexpr int32_t PeopleCount = 60;

TEST_F(QueryDdl, DropTableRefusesAMissingTableUnlessIfExists) {
    MakePeople(PeopleCount);
    MakePeople(3, "KEEP");
    Run("DROP TABLE P");
    EXPECT_FALSE(TableThere("P"));
    auto [no, text] = Fails("DROP TABLE P");
    EXPECT_EQ(no, err::DropTableFailed.Code);
    // The outer error only says that the DROP failed; the inner number tells that the reason was
    // the missing table.
    EXPECT_THAT(text, HasSubstr(Native(err::DeleteTableNotFound.Code)));
    Run("DROP TABLE IF EXISTS P");
    // IF EXISTS would hide a name that was not found, so only the empty table list afterwards
    // proves that "keep" matched KEEP.
    Run("drop table if exists keep");
    EXPECT_EQ(TableList(), TVexStrings{});
    EXPECT_EQ(Fails("DROP TABLE IF P").first, err::DropIfExistsExpected.Code);
    // There is no table X, yet the error is about the text left over: the statement is read to its
    // end before the table is looked for.
    EXPECT_EQ(Fails("DROP TABLE X 5").first, err::StatementTextLeft.Code);
    EXPECT_EQ(Fails("DROP TABLE").first, err::DropTableBlank.Code);
}

TEST_F(QueryDdl, TruncateEmptiesTheTableAndKeepsItsDefinition) {
    MakePeople(PeopleCount);
    MakePeople(PeopleCount, "Q");
    Run("TRUNCATE P");
    Run("TRUNCATE TABLE Q");
    for (const char* name : {"P", "Q"}) {
        EXPECT_EQ(PeopleRows(name), std::vector<std::string>{}) << name;
        EXPECT_EQ(ColumnNames(name), (std::vector<std::string>{"ID", "NAME", "CITY", "DATA"}));
        // The same four indexes that MakePeople creates; CreateAndDropIndex below lists them by
        // name.
        EXPECT_EQ(IndexNames(name).size(), 4u);
    }
    auto [no, text] = Fails("TRUNCATE P 5");
    EXPECT_EQ(no, err::StatementTextLeft.Code);
    // The message has to quote the token that was left over.
    EXPECT_THAT(text, HasSubstr("'5'"));
    EXPECT_EQ(Fails("TRUNCATE").first, err::TruncateBlank.Code);
    EXPECT_EQ(Fails("TRUNCATE NOPE").first, err::TruncateFailed.Code);
}

TEST_F(QueryDdl, AlterTableChangesColumnsAndKeepsRowsAndBlobs) {
    MakePeople(PeopleCount);
    // The new columns go to the end in the order written. Their defaults are tested further down,
    // with a row that sets neither of them.
    Run("ALTER TABLE P ADD (C VARCHAR(10) DEFAULT 'x', N INTEGER NOT NULL DEFAULT 7)");
    EXPECT_EQ(ColumnNames("P"), (std::vector<std::string>{"ID", "NAME", "CITY", "DATA", "C", "N"}));
    EXPECT_EQ(PeopleRows(), ExpectedPeople(PeopleCount));

    auto [no, text] = Fails("ALTER TABLE P ADD (C INTEGER)");
    EXPECT_EQ(no, err::AlterTableFailed.Code);
    EXPECT_THAT(text, HasSubstr(Native(err::AlterAddColumnExists.Code)));
    // IF NOT EXISTS belongs to the column after it. C is there already and is skipped, D2 is
    // added, and six columns become seven.
    Run("ALTER TABLE P ADD (IF NOT EXISTS C INTEGER, D2 INTEGER)");
    EXPECT_EQ(ColumnNames("P").size(), 7u);

    // MODIFY changes what it names and keeps the rest: C is wider and keeps its default.
    Run("ALTER TABLE P MODIFY (C VARCHAR(20))");
    {
        auto t = Table("P");
        t->Open();
        // The definition found belongs to t, so it is read before t is closed.
        const TVexAdvFieldDef* c = t->AdvFieldDefs().Find("C");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->FSize, 20);
        EXPECT_EQ(c->FDataType, aftString);
        // C and N are not set, so the values read after Post are their defaults. ID, NAME and DATA
        // follow the pattern of the other rows, because the comparison below expects 61 people.
        t->Append();
        t->FieldByName("ID")->SetAsInteger(PeopleCount + 1);
        t->FieldByName("NAME")->SetAsString("name" + std::to_string(PeopleCount + 1));
        t->FieldByName("DATA")->SetAsBytes(BlobOf(PeopleCount + 1));
        t->Post();
        EXPECT_EQ(t->FieldByName("C")->AsString(), "x");
        EXPECT_EQ(t->FieldByName("N")->AsInteger(), 7);
        t->Close();
    }
    EXPECT_EQ(PeopleRows(), ExpectedPeople(PeopleCount + 1));
    EXPECT_THAT(Fails("ALTER TABLE P MODIFY (NOPE INTEGER)").second,
                HasSubstr(Native(err::AlterModifyColumnMissing.Code)));

    // COLUMN is optional here. The column keeps its place through both renames, as the list of
    // names shows.
    Run("ALTER TABLE P RENAME C TO C2");
    Run("ALTER TABLE P RENAME COLUMN C2 TO C3");
    EXPECT_EQ(ColumnNames("P"),
              (std::vector<std::string>{"ID", "NAME", "CITY", "DATA", "C3", "N", "D2"}));

    Run("ALTER TABLE P DROP (C3, N)");
    Run("ALTER TABLE P DROP COLUMN D2");
    EXPECT_EQ(ColumnNames("P"), (std::vector<std::string>{"ID", "NAME", "CITY", "DATA"}));
    EXPECT_EQ(PeopleRows(), ExpectedPeople(PeopleCount + 1));
    EXPECT_THAT(Fails("ALTER TABLE P DROP (NOPE)").second, HasSubstr(Native(30349)));

    // DROP with neither parentheses nor COLUMN: a parser error, and nothing is dropped.
    for (const char* sql : {"ALTER TABLE P DROP NAME CITY", "ALTER TABLE P DROP CITY",
                            "ALTER TABLE P DROP (CITY NAME)", "ALTER TABLE P DROP"}) {
        SCOPED_TRACE(sql);
        // NAME and CITY both exist, so these statements fail because of their form and not for a
        // missing column. Either of the two parser errors is accepted.
        const int32_t e = Fails(sql).first;
        EXPECT_TRUE(e == err::AlterDropListExpected.Code || e == err::AlterDropListClose.Code) << e;
    }
    EXPECT_EQ(ColumnNames("P"), (std::vector<std::string>{"ID", "NAME", "CITY", "DATA"}));

    EXPECT_EQ(Fails("ALTER TABLE P DELETE").first, err::AlterActionWrong.Code);
    EXPECT_EQ(Fails("ALTER TABLE P 5").first, err::AlterActionExpected.Code);
    // C is long gone by now, but the missing TO is reported first, while the statement is being
    // read.
    EXPECT_EQ(Fails("ALTER TABLE P RENAME C FROM D").first, err::AlterRenameToExpected.Code);
    EXPECT_EQ(Fails("ALTER TABLE").first, err::AlterTableBlank.Code);
    EXPECT_EQ(Fails("ALTER TABLE NOPE ADD (A INTEGER)").first, err::AlterTableFailed.Code);
}

TEST_F(QueryDdl, RenameTableInBothForms) {
    MakePeople(PeopleCount);
    // With TO directly after RENAME the table itself is renamed; a name in between would make it a
    // column rename.
    Run("ALTER TABLE P RENAME TO Q");
    EXPECT_EQ(TableList(), TVexStrings{"Q"});
    Run("RENAME TABLE Q TO R2");
    // The word TABLE can be left out. The table gets its old name back, so that PeopleRows reads P
    // again.
    Run("RENAME R2 TO P");
    EXPECT_EQ(TableList(), TVexStrings{"P"});
    EXPECT_EQ(PeopleRows(), ExpectedPeople(PeopleCount));
    EXPECT_EQ(Fails("RENAME P U").first, err::RenameToExpected.Code);
    EXPECT_EQ(Fails("RENAME").first, err::RenameEndsCommand.Code);
}

TEST_F(QueryDdl, CreateAndDropIndex) {
    MakePeople(PeopleCount);
    Run("CREATE UNIQUE INDEX IX ON P (NAME DESC, CITY NOCASE)");
    {
        auto t = Table("P");
        t->Open();
        t->UpdateIndexDefs();
        const TVexAdvIndexDef* ix = t->AdvIndexDefs().Find("IX");
        ASSERT_NE(ix, nullptr);
        EXPECT_TRUE(ix->FOptions & db::ixUnique);
        EXPECT_EQ(ix->FDescFields, "NAME");
        EXPECT_EQ(ix->FCaseInsFields, "CITY");
        // The table is closed before the index is chosen and opened again, so that it is read
        // through IX from the start.
        t->Close();
        t->SetIndexName("IX");
        t->Open();
        t->First();
        // Names compare as text, so among name1 to name60 the highest is name9: its "9" is greater
        // than the "6" of name60.
        EXPECT_EQ(t->FieldByName("NAME")->AsString(), "name9");  // descending
        t->Close();
    }
    Run("CREATE INDEX BY_CITY2 ON P (CITY)");
    // A unique index over values that repeat is refused with the engine's error.
    EXPECT_NE(Fails("CREATE UNIQUE INDEX U ON P (CITY)").first, 0);
    EXPECT_THAT(Fails("CREATE INDEX " + std::string(300, 'x') + " ON P (CITY)").second,
                HasSubstr(Native(30646)));
    EXPECT_EQ(Fails("CREATE INDEX IX2 ON P 5").first, err::IndexColumnsExpected.Code);
    // A plain name after UNIQUE and another keyword after it are told apart: IX gives
    // IndexKeywordExpected, TABLE gives IndexKeywordWrong.
    EXPECT_EQ(Fails("CREATE UNIQUE IX ON P (A)").first, err::IndexKeywordExpected.Code);
    EXPECT_EQ(Fails("CREATE UNIQUE TABLE P (A)").first, err::IndexKeywordWrong.Code);
    EXPECT_EQ(Fails("CREATE INDEX IX2 FOR P (A)").first, err::OnKeywordWrong.Code);

    // An index is addressed as table.index; the bare name IX is refused below with an error of its
    // own.
    Run("DROP INDEX P.IX");
    Run("DROP INDEX P.BY_CITY2");
    // IX and BY_CITY2 are gone and the four original indexes remain, which also shows that the
    // refused CREATE INDEX statements left nothing behind.
    EXPECT_EQ(IndexNames("P"),
              (std::vector<std::string>{"PK_ID", "BY_NAME", "BY_CITY_NAME", "BY_NAME_DESC"}));
    EXPECT_EQ(Fails("DROP INDEX IX").first, err::DropIndexTableExpected.Code);
    EXPECT_EQ(Fails("DROP INDEX").first, err::DropIndexBlank.Code);
    EXPECT_NE(Fails("DROP INDEX P.NOPE").first, 0);
    EXPECT_EQ(PeopleRows(), ExpectedPeople(PeopleCount));
}

TEST_F(QueryDdl, TransactionsAndTheDdlTheyRefuse) {
    MakePeople(PeopleCount);
    Run("START TRANSACTION");
    // Each Run uses a new query object, so the transaction must belong to the database and not to
    // the query that started it.
    EXPECT_TRUE(Db->InTransaction());
    EXPECT_NE(Fails("START TRANSACTION").first, 0);

    // Every definition change but TRUNCATE is refused inside, and nothing changes.
    struct Case {
        std::string Sql;
        int32_t Error;  // 0: the component's own, passed on
    };
    for (const Case& c :
         std::vector<Case>{{"CREATE TABLE N (A INTEGER)", err::CreateTableFailed.Code},
                           {"DROP TABLE P", err::DropTableFailed.Code},
                           {"ALTER TABLE P ADD (Z INTEGER)", err::AlterTableFailed.Code},
                           {"ALTER TABLE P DROP (CITY)", err::AlterTableFailed.Code},
                           {"ALTER TABLE P RENAME CITY TO TOWN", err::AlterTableFailed.Code},
                           {"RENAME TABLE P TO Q", err::AlterTableFailed.Code},
                           {"CREATE INDEX IX ON P (CITY)", 0},
                           {"DROP INDEX P.BY_NAME", 0}}) {
        SCOPED_TRACE(c.Sql);
        auto [no, text] = Fails(c.Sql);
        if (c.Error != 0)
            EXPECT_EQ(no, c.Error) << text;
        else
            EXPECT_NE(no, 0);
        // Ties the refusal to the open transaction; the number alone could stand for another
        // cause.
        EXPECT_THAT(text, HasSubstr("transaction"));
        // A refused statement must not end the transaction, or the later cases would be run
        // outside one.
        EXPECT_TRUE(Db->InTransaction());
    }
    EXPECT_EQ(TableList(), TVexStrings{"P"});
    EXPECT_EQ(ColumnNames("P"), (std::vector<std::string>{"ID", "NAME", "CITY", "DATA"}));
    EXPECT_EQ(IndexNames("P").size(), 4u);

    // PeopleCount added in the transaction are gone after ROLLBACK from another query.
    {
        auto t = Table("P");
        t->Open();
        AddRow(*t, PeopleCount + 1, "late", "Oslo");
        t->Close();
    }
    // Another table object already sees the added row inside the transaction, 61 in all.
    EXPECT_EQ(PeopleRows().size(), static_cast<size_t>(PeopleCount + 1));
    Run("ROLLBACK");
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(PeopleRows(), ExpectedPeople(PeopleCount));

    // COMMIT keeps them; TRUNCATE runs inside a transaction.
    Run("START TRANSACTION; TRUNCATE TABLE P; COMMIT WORK FLUSH");
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(PeopleRows(), std::vector<std::string>{});
    Run("START TRANSACTION");
    {
        auto t = Table("P");
        t->Open();
        // These values have to match ExpectedPeople(1), the BLOB included, because the table is
        // compared with it after the commit.
        AddRow(*t, 1, "name1", "Oslo");
        t->Close();
    }
    Run("COMMIT");
    EXPECT_EQ(PeopleRows(), ExpectedPeople(1));

    EXPECT_NE(Fails("COMMIT").first, 0);  // outside a transaction
    EXPECT_EQ(Fails("START").first, err::StartEndsCommand.Code);
    EXPECT_EQ(Fails("START WORK").first, err::TransactionExpected.Code);
}

// The statements on a table in memory and on one of another database file.
TEST_F(QueryDdl, TablesInMemoryAndInAnotherFile) {
    Run("CREATE TABLE MEMORY M (A INTEGER, B BLOB)");
    Run("ALTER TABLE MEMORY M ADD (C INTEGER)");
    {
        TVexTable m;
        // The database name MEMORY reaches the same table that the statements address with the
        // word MEMORY.
        m.SetDatabaseName("MEMORY");
        m.SetTableName("M");
        m.Open();
        EXPECT_EQ(FieldNames(m), (std::vector<std::string>{"A", "B", "C"}));
        m.Append();
        m.FieldByName("A")->SetAsInteger(1);
        m.Post();
        m.Close();
    }
    Run("TRUNCATE MEMORY M");
    Run("DROP TABLE MEMORY M");
    // The table is already gone: IF EXISTS accepts that, and the plain DROP on the next line does
    // not.
    Run("DROP TABLE IF EXISTS MEMORY M");
    EXPECT_EQ(Fails("DROP TABLE MEMORY M").first, err::DropTableFailed.Code);

    const std::string other = Dir + "/other.vdb";
    {
        // The block ends this database object before the statements below address the file by its
        // path.
        TVexDatabase d;
        d.SetDatabaseName("OTHERDB");
        d.SetDatabaseFileName(other);
        d.CreateDatabase();
    }
    // The path of the database file stands in brackets before the table name, so the statement
    // works on that file although the query belongs to DB.
    Run("CREATE TABLE [" + other + "].T (A INTEGER, B VARCHAR(5))");
    Run("CREATE INDEX IB ON [" + other + "].T (B)");
    // IB is over column B, so the index is dropped first and the column after it.
    Run("DROP INDEX [" + other + "].T.IB");
    Run("ALTER TABLE [" + other + "].T DROP COLUMN B");
    // Nothing may have been created in the test's own database; that T is in the other file is
    // checked next.
    EXPECT_EQ(TableList(), TVexStrings{});
    {
        TVexDatabase d;
        d.SetDatabaseName("OTHERDB");
        d.SetDatabaseFileName(other);
        d.Open();
        EXPECT_TRUE(d.TableExists("T"));
    }
    Run("DROP TABLE [" + other + "].T");
}

TEST(QueryDdlParse, CommitFlushAnywhereAfterCommit) {
    for (auto [sql, flush] : std::vector<std::pair<std::string, bool>>{
             {"COMMIT", false}, {"COMMIT FLUSH", true}, {"COMMIT WORK FLUSH", true}}) {
        sql::TVexLexer lexer(sql, nullptr, true);
        ASSERT_TRUE(lexer.GetNextCommand());
        // Parsing happens in the constructor, which is why FFlush can be read at once. The lexer
        // must have been moved to the command with GetNextCommand before. No query is passed, so
        // nothing is committed here.
        sql::TVexSQLCommit commit(&lexer, nullptr);
        EXPECT_EQ(commit.FFlush, flush) << sql;
    }
}

}  // namespace
}  // namespace vex::test
