// CREATE TABLE through the query component on a database file: every SQL type word to its column
// type and back through the definitions and the script export, columns with their constraints,
// defaults and autoincrement options, the index elements and their names, IF NOT EXISTS (also
// against other processes creating the same table), and bad definitions refused with nothing
// made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/components/sql_export.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/query/query_fixture.h"
#include "engine/sql/errors.h"
#include "engine/storage/errors.h"

namespace vex::test {
namespace {

// Runs CREATE TABLE as SQL text through a query, then checks the result from the other side, by
// opening the new table with a separate table object and reading its stored columns and indexes.
// Where a constraint or default matters, rows are appended through that table object too, so both
// the definition and its effect are tested. Refused statements are judged by the error number that
// comes back, and after each bad definition the list of tables has to be empty. One test hands the
// database file to several child processes, for which this process first closes its own
// connection.
class QueryCreateTable : public QueryFileTest {
  protected:
    void Run(const std::string& sql) { Query(sql)->ExecSQL(); }
    // A code of -1 counts as a failure of its own and reports the text, so an unexpected outcome
    // explains itself instead of showing up only as a wrong number in the caller's comparison.
    int32_t ErrorNo(const std::string& sql) {
        auto [no, text] = ErrorOf([&] { Run(sql); });
        if (no == -1) ADD_FAILURE() << text;
        return no;
    }
    // The table's column definitions as they are stored.
    TVexAdvFieldDefs Columns(const std::string& table) {
        auto t = Table(table);
        t->Open();
        // Filled as a local object because t ends with this method, while callers go on reading
        // the definitions after it has returned.
        TVexAdvFieldDefs defs;
        defs.Assign(t->AdvFieldDefs());
        t->Close();
        return defs;
    }
    TVexAdvIndexDefs Indexes(const std::string& table) {
        auto t = Table(table);
        t->Open();
        // Index definitions are asked for explicitly once the table is open. The column
        // definitions in Columns are read without such a step.
        t->UpdateIndexDefs();
        TVexAdvIndexDefs defs;
        defs.Assign(t->AdvIndexDefs(), false);
        t->Close();
        return defs;
    }
};

TEST_F(QueryCreateTable, EveryTypeWordGivesItsColumnTypeAndComesBackThroughTheScript) {
    std::vector<std::pair<std::string, TVexAdvancedFieldType>> expected;
    std::set<std::string> seen;
    // A word may stand in more than one row of SQLFieldTypes. The insert into seen succeeds only
    // the first time, so the first row of a word decides the type expected for it.
    for (const TSQLFieldType& row : SQLFieldTypes)
        if (seen.insert(row.SqlName).second)
            expected.emplace_back("C_" + std::string(row.SqlName), row.AdvancedFieldType);
    // One table per type word: a table holds one autoincrement column at most.
    size_t made = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, type] = expected[i];
        const std::string table = "T" + std::to_string(i);
        // The column name is "C_" plus the type word, and substr(2) cuts the prefix off again:
        // C_VARCHAR gives the definition "C_VARCHAR VARCHAR".
        std::string def = name + " " + name.substr(2);
        // These six types get an explicit size; for the others the word stands alone.
        const bool sized = type == aftChar || type == aftString || type == aftWideChar ||
                           type == aftWideString || type == aftBytes || type == aftVarBytes;
        if (sized) def += "(12)";
        SCOPED_TRACE(def);
        // ID comes first, so the column under test is at index 1 in all the checks below.
        Run("CREATE TABLE " + table + " (ID INTEGER, " + def + ")");
        TVexAdvFieldDefs stored = Columns(table);
        ASSERT_EQ(stored.Count(), 2);
        EXPECT_EQ(stored.Defs(1)->FName, name);
        EXPECT_EQ(stored.Defs(1)->FDataType, type);
        if (sized) {
            EXPECT_EQ(stored.Defs(1)->FSize, 12);
        }

        // Back: the script of the stored definitions makes the same column.
        auto t = Table(table);
        // The export needs both column and index definitions, so the table stays open until the
        // script has been built.
        t->Open();
        t->UpdateIndexDefs();
        TVexExportToSqlOptions options;
        // The script creates a table under another name, "BT0" for "T0", so the original stays in
        // place and there is nothing to drop.
        options.AddDropTable = false;
        std::string script;
        ExportTableToSql("B" + table, t->AdvFieldDefs(), t->AdvIndexDefs(), nullptr, options,
                         script);
        t->Close();
        Run(script);
        TVexAdvFieldDefs again = Columns("B" + table);
        ASSERT_EQ(again.Count(), 2) << script;
        EXPECT_EQ(again.Defs(1)->FDataType, type) << script;
        // Compared with the first table rather than with 12, which also covers the types whose
        // size was not written in the statement.
        EXPECT_EQ(again.Defs(1)->FSize, stored.Defs(1)->FSize) << script;
        ++made;
    }
    EXPECT_EQ(made, seen.size());
    // The number made always follows the list of words, so an emptied or shortened list would pass
    // the check above. This lower bound catches that.
    EXPECT_GE(made, 50u);
}

TEST_F(QueryCreateTable, ColumnsIndexesAndTheConstraintsThatRefuseRows) {
    // Constraints are given in both forms, on the column itself (PRIMARY KEY, UNIQUE, MINVALUE)
    // and as separate elements (INDEX, UNIQUE INDEX). The first form has no index name, so the
    // engine has to make one.
    Run("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) UNIQUE, "
        "AGE INTEGER MINVALUE 0 MAXVALUE 150, CODE CHAR(3) NULL, DATA BLOB, "
        "INDEX IX (NAME NOCASE, AGE DESC), UNIQUE INDEX U (CODE))");
    TVexAdvFieldDefs cols = Columns("T");
    ASSERT_EQ(cols.Count(), 5);
    EXPECT_TRUE(cols.Defs(0)->FRequired);
    EXPECT_FALSE(cols.Defs(3)->FRequired);
    EXPECT_EQ(cols.Defs(1)->FSize, 20);
    EXPECT_EQ(cols.Defs(2)->FMinValue.AsInt64(), 0);
    EXPECT_EQ(cols.Defs(2)->FMaxValue.AsInt64(), 150);

    TVexAdvIndexDefs idx = Indexes("T");
    // Looking up by name keeps the checks independent of the order of the indexes. The pointers
    // lead into idx, which must outlive the map. Each name is asserted with count first, because
    // operator[] on a missing name would insert a null pointer that the next line dereferences.
    std::map<std::string, const TVexAdvIndexDef*> byName;
    for (int32_t i = 0; i < idx.Count(); ++i) byName[idx.Defs(i)->FName] = idx.Defs(i);
    ASSERT_TRUE(byName.count("C_PK$ID"));
    EXPECT_TRUE(byName["C_PK$ID"]->FOptions & db::ixPrimary);
    ASSERT_TRUE(byName.count("C_Unique$NAME"));
    EXPECT_TRUE(byName["C_Unique$NAME"]->FOptions & db::ixUnique);
    ASSERT_TRUE(byName.count("IX"));
    // Only the columns marked NOCASE or DESC are listed in these two fields: AGE is missing from
    // the first and NAME from the second.
    EXPECT_EQ(byName["IX"]->FCaseInsFields, "NAME");
    EXPECT_EQ(byName["IX"]->FDescFields, "AGE");
    EXPECT_FALSE(byName["IX"]->FOptions & db::ixUnique);
    ASSERT_TRUE(byName.count("U"));
    EXPECT_TRUE(byName["U"]->FOptions & db::ixUnique);

    // Rows through the table component: each constraint refuses with its number.
    auto t = Table("T");
    t->Open();
    // The message of the refusal; "" when the row is posted.
    auto add = [&](int32_t id,  // -1: none
                   const std::string& name, int32_t age, const std::string& code) {
        try {
            t->Append();
            // With -1 the ID is left unset instead of being written, which is how the missing
            // required value is produced.
            if (id >= 0) t->FieldByName("ID")->SetAsInteger(id);
            t->FieldByName("NAME")->SetAsString(name);
            t->FieldByName("AGE")->SetAsInteger(age);
            t->FieldByName("CODE")->SetAsString(code);
            t->FieldByName("DATA")->SetAsBytes(BlobOf(age));
            t->Post();
        } catch (const std::exception& e) {
            // Gives up the pending row, so that the next call can start with a new Append on the
            // same open table.
            t->Cancel();
            return std::string(e.what());
        }
        return std::string();
    };
    // The number is searched for in the message text, since add passes on only what() and not the
    // exception itself.
    auto refusedWith = [](const TVexError& error) {
        return ::testing::HasSubstr("Native error: " + std::to_string(error.Code));
    };
    EXPECT_EQ(add(1, "ann", 30, "A"), "");
    // NOT NULL is the framework's first: the field is required.
    EXPECT_THAT(add(-1, "bob", 30, "B"), ::testing::HasSubstr("Field 'ID' must have a value"));
    // Each refused row breaks one rule only, measured against the posted row (1, ann, 30, A):
    // first the ID repeats, then NAME, then AGE is -1 and 151 against the range 0 to 150, and last
    // CODE repeats.
    EXPECT_THAT(add(1, "bob", 30, "B"), refusedWith(err::PrimaryKeyDuplicate));
    EXPECT_THAT(add(2, "ann", 30, "B"), refusedWith(err::UniqueDuplicate));
    EXPECT_THAT(add(2, "bob", -1, "B"), refusedWith(err::CheckLowerViolated));
    EXPECT_THAT(add(2, "bob", 151, "B"), refusedWith(err::CheckGreaterViolated));
    EXPECT_THAT(add(2, "bob", 150, "A"), refusedWith(err::UniqueDuplicate));
    // The upper limit itself is allowed. This row uses the ID, NAME and CODE of refused attempts,
    // so it also shows that those left no index entries behind.
    EXPECT_EQ(add(2, "bob", 150, "B"), "");
    EXPECT_EQ(t->RecordCount(), 2);
    t->Close();

    // A primary key element over two columns, one descending.
    Run("CREATE TABLE K2 (A INTEGER, B INTEGER, PRIMARY KEY (A, B DESC))");
    TVexAdvIndexDefs k2 = Indexes("K2");
    ASSERT_EQ(k2.Count(), 1);
    // The generated name joins the columns with "$" in key order, and DESC does not appear in it.
    EXPECT_EQ(k2.Defs(0)->FName, "C_PK$A$B");
    EXPECT_EQ(k2.Defs(0)->FDescFields, "B");
    // Masking with both bits checks two things at once: the primary flag is set and the unique
    // flag is not.
    EXPECT_EQ(k2.Defs(0)->FOptions & (db::ixPrimary | db::ixUnique), db::ixPrimary);
}

TEST_F(QueryCreateTable, DefaultsReadBackAsWrittenAndAutoincrementOptions) {
    // The defaults cover the ways to write a value: double quotes inside single ones, a doubled
    // single quote that stands for one, a text that looks like a sum, a real sum, the word now, a
    // double-quoted text and NULL.
    Run("CREATE TABLE D (ID AUTOINC(LARGEINT, INCREMENT 10, STARTVALUE 100, CYCLED), "
        "Q VARCHAR(30) DEFAULT 'say \"hi\"', O VARCHAR(30) DEFAULT 'O''Neil', "
        "E VARCHAR(30) DEFAULT '1+2', N INTEGER DEFAULT 1+2, W DATETIME DEFAULT 'now', "
        "X VARCHAR(5) DEFAULT \"x\", Z INTEGER DEFAULT NULL)");
    TVexAdvFieldDefs cols = Columns("D");
    ASSERT_EQ(cols.Count(), 8);
    EXPECT_EQ(cols.Defs(0)->FDataType, aftAutoIncLargeint);
    EXPECT_EQ(cols.Defs(0)->FAutoincIncrement, 10);
    EXPECT_EQ(cols.Defs(0)->FAutoincInitialValue, 100);
    EXPECT_TRUE(cols.Defs(0)->FAutoincCycled);
    // A string default is its text; one that would read as an expression is kept as a string
    // literal, so that it stays text.
    EXPECT_EQ(cols.Defs(1)->FDefaultValue.AsAnsiString(), "say \"hi\"");
    EXPECT_EQ(cols.Defs(2)->FDefaultValue.AsAnsiString(), "O'Neil");
    EXPECT_EQ(cols.Defs(3)->FDefaultValue.AsAnsiString(), "\"1+2\"");
    EXPECT_EQ(cols.Defs(6)->FDefaultValue.AsAnsiString(), "x");
    // Without quotes 1+2 is evaluated and 3 is stored, whereas the quoted '1+2' in column E stays
    // text.
    EXPECT_EQ(cols.Defs(4)->FDefaultValue.AsInt64(), 3);
    // The word is stored, not the time at which the table was created; the time is filled in for
    // the row, as the check of W below shows.
    EXPECT_EQ(cols.Defs(5)->FDefaultValue.AsAnsiString(), "NOW");
    EXPECT_TRUE(cols.Defs(7)->FDefaultValue.IsNull());

    auto t = Table("D");
    t->Open();
    for (int i = 0; i < 2; ++i) {
        // No field is set, so every value read back comes from the autoincrement or a default.
        t->Append();
        t->Post();
    }
    t->First();
    // Read after the rows were posted, so W can only be compared with a tolerance; 1.0 / 24 of a
    // day is one hour.
    const double before = rtl::Now();
    // STARTVALUE is the value before the first one handed out: 100 + 10 gives 110 for the first
    // row and 120 for the second.
    EXPECT_EQ(t->FieldByName("ID")->AsLargeInt(), 110);
    EXPECT_EQ(t->FieldByName("Q")->AsString(), "say \"hi\"");
    EXPECT_EQ(t->FieldByName("O")->AsString(), "O'Neil");
    EXPECT_EQ(t->FieldByName("E")->AsString(), "1+2");
    EXPECT_EQ(t->FieldByName("N")->AsInteger(), 3);
    EXPECT_NEAR(t->FieldByName("W")->AsDateTime(), before, 1.0 / 24);
    EXPECT_EQ(t->FieldByName("X")->AsString(), "x");
    EXPECT_TRUE(t->FieldByName("Z")->IsNull());
    t->Next();
    EXPECT_EQ(t->FieldByName("ID")->AsLargeInt(), 120);
    t->Close();

    // The other autoincrement widths, chosen by a word after AUTOINC.
    for (auto [word, type] : std::vector<std::pair<std::string, TVexAdvancedFieldType>>{
             {"SHORTINT", aftAutoIncShortint},
             {"SMALLINT", aftAutoIncSmallint},
             {"INTEGER", aftAutoInc},
             {"BYTE", aftAutoIncByte},
             {"WORD", aftAutoIncWord},
             {"CARDINAL", aftAutoIncCardinal},
             {"AUTOINCWORD", aftAutoIncWord}}) {
        SCOPED_TRACE(word);
        // MAXVALUE and NOCYCLED are separated by a space here, while the options of table D had
        // commas between them; both ways are accepted.
        Run("CREATE TABLE A_" + word + " (ID AUTOINC(" + word + ", MAXVALUE 50 NOCYCLED))");
        TVexAdvFieldDefs a = Columns("A_" + word);
        EXPECT_EQ(a.Defs(0)->FDataType, type);
        EXPECT_EQ(a.Defs(0)->FAutoincMaxValue, 50);
    }
}

TEST_F(QueryCreateTable, IfNotExistsKeepsTheTableAndWithoutItTheCreateIsRefused) {
    MakeR(5);
    // The definition differs from that of R on purpose: if the table were replaced it would have
    // one column instead of eight.
    Run("CREATE TABLE IF NOT EXISTS R (OTHER INTEGER)");
    EXPECT_EQ(Columns("R").Count(), 8);
    EXPECT_EQ(ErrorNo("CREATE TABLE R (OTHER INTEGER)"), err::CreateTableExists.Code);
    // Keywords and table name in lower case must find the same existing table.
    EXPECT_EQ(ErrorNo("create table r (OTHER INTEGER)"), err::CreateTableExists.Code);
    auto q = Query("SELECT K FROM R");
    q->Open();
    EXPECT_EQ(q->RecordCount(), 5);
}

// Several processes create the same table with IF NOT EXISTS and add a row each, many times
// over: a table made by one is never replaced by another, so no row is ever lost.
TEST_F(QueryCreateTable, IfNotExistsInSeveralProcessesNeverReplacesATable) {
    constexpr int Workers = 4;
    constexpr int Rounds = 25;
    Db->Close();
    // The children open Db themselves, so this process closes it and drops the session's
    // connections before it spawns them.
    DefaultSession->DropConnections();
    std::vector<pid_t> pids;
    for (int w = 0; w < Workers; ++w)
        pids.push_back(Spawn([&, w] {
            Db->Open();
            for (int r = 0; r < Rounds; ++r) {
                const std::string table = "S" + std::to_string(r);
                // All workers go through the same table names in the same order, so they are
                // likely to meet at the same CREATE. Whoever comes second has to keep the table
                // and add its row to it.
                Query("CREATE TABLE IF NOT EXISTS " + table + " (W INTEGER, R INTEGER)")->ExecSQL();
                TVexTable t;
                t.SetDatabaseName("DB");
                t.SetTableName(table);
                t.Open();
                t.Append();
                t.FieldByName("W")->SetAsInteger(w);
                t.FieldByName("R")->SetAsInteger(r);
                t.Post();
                t.Close();
            }
            return 0;
        }));
    for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);
    Db->Open();
    for (int r = 0; r < Rounds; ++r) {
        auto t = Table("S" + std::to_string(r));
        t->Open();
        // Each worker adds one row to each table, so 4 rows are expected. A table that was made
        // anew after a worker had posted would hold fewer.
        EXPECT_EQ(t->RecordCount(), Workers) << r;
        t->Close();
    }
}

TEST_F(QueryCreateTable, BadDefinitionsAreRefusedAndNothingIsMade) {
    const std::string longName(300, 'n');
    struct Case {
        std::string Sql;
        int32_t Error;  // the statement's own, or the one inside 30248
        // At 0 the text is not searched, and only the outer number has to match.
        int32_t Inner = 0;
    };
    // Sizes are refused at two stages. 1099511627776 does not fit in 32 bits and fails while the
    // statement is read, with SizeOutOfRange. 2147483647 does fit, so it is only refused when the
    // table is created, with the same inner number 30453 as size 0.
    const std::vector<Case> cases{
        {"CREATE TABLE X (A NOSUCHTYPE)", err::UnknownFieldType.Code},
        {"CREATE TABLE X (A VARCHAR(0))", err::CreateTableFailed.Code, 30453},
        {"CREATE TABLE X (A VARCHAR(1099511627776))", err::SizeOutOfRange.Code},
        {"CREATE TABLE X (A VARCHAR(99999999999999999999999))", err::SizeOutOfRange.Code},
        {"CREATE TABLE X (A INTEGER, a VARCHAR(5))", err::CreateTableFailed.Code},
        {"CREATE TABLE " + longName + " (A INTEGER)", err::CreateTableFailed.Code},
        {"CREATE TABLE X (" + longName + " INTEGER)", err::CreateTableFailed.Code, 30644},
        {"CREATE TABLE X (A VARCHAR(2147483647))", err::CreateTableFailed.Code, 30453},
        {"CREATE TABLE X (A WIDESTRING(1073741822))", err::CreateTableFailed.Code},
        {"CREATE TABLE X (A VARCHAR(1073741822), B VARCHAR(1073741822), C BYTES(1073741822))",
         err::CreateTableFailed.Code},
        {"CREATE TABLE X (A INTEGER, INDEX " + longName + " (A))", err::CreateTableFailed.Code,
         30646},
        {"CREATE TABLE X (A INTEGER, PRIMARY KEY (B))", err::CreateTableFailed.Code, 20050},
        {"CREATE TABLE X (A INTEGER, INDEX I (A, B))", err::CreateTableFailed.Code, 20050},
        {"CREATE TABLE X (A VARCHAR)", err::SizeParenthesisExpected.Code},
        {"CREATE TABLE X (A VARCHAR(x))", err::SizeExpected.Code},
        {"CREATE TABLE X ()", err::ElementNameExpected.Code},
        {"CREATE TABLE X (A INTEGER) Y", err::StatementTextLeft.Code},
        {"CREATE TABLE X (A INTEGER NOT NULL 5)", err::ColumnClauseTokenUnexpected.Code},
        {"CREATE TABLE X (A INTEGER FOO 5)", err::ColumnClauseTokenUnexpected.Code},
        {"CREATE TABLE X (A INTEGER NOT 5)", err::NullExpected.Code},
        {"CREATE TABLE X (A INTEGER NOT DEFAULT)", err::NullKeywordExpected.Code},
        {"CREATE TABLE X (A INTEGER, UNIQUE (A))", err::IndexKeywordExpected.Code},
        {"CREATE TABLE X (A AUTOINCINTEGER(LARGEINT))", err::AutoincTokenUnexpected.Code},
        {"CREATE TABLE X (A AUTOINC(VARCHAR))", err::AutoincTypeUnsupported.Code},
        {"CREATE TABLE X (A AUTOINC(INCREMENT -1))", err::AutoincIntegerExpected.Code},
        {"CREATE TABLE X (A AUTOINC(INCREMENT 99999999999999999999))",
         err::AutoincIntegerOutOfRange.Code},
        {"CREATE TABLE X (A INTEGER DEFAULT 1 DEFAULT 2)", err::DefaultDeclaredTwice.Code},
        {"CREATE TABLE X (A INTEGER DEFAULT 1/0)", err::DefaultValueInvalid.Code},
        {"CREATE TABLE X (A BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 0)",
         err::CreateTableFailed.Code, 20257},
        {"CREATE TABLE IF X (A INTEGER)", err::CreateIfNotExpected.Code},
        {"CREATE TABLE", err::CreateTableBlank.Code},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto [no, text] = ErrorOf([&] { Run(c.Sql); });
        EXPECT_EQ(no, c.Error) << text;
        if (c.Inner != 0) {
            EXPECT_NE(text.find(std::to_string(c.Inner)), std::string::npos) << text;
        }
        // Checked after each case, so a table left behind is reported under the statement that
        // made it.
        EXPECT_EQ(TableList(), TVexStrings{});
    }
    // Accepted: a word that starts no clause is passed over.
    Run("CREATE TABLE X (A INTEGER FOO, B INTEGER 5)");
    EXPECT_EQ(Columns("X").Count(), 2);
}

}  // namespace
}  // namespace vex::test
