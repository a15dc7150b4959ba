// The table's SQL script run back through the query component into another database file: a
// table of every column type (bytes and both memo widths too), named with blanks, brackets and
// keywords, holding text outside ASCII, NULLs and BLOBs of every byte value, comes back equal
// value for value, and its own script is the same script (string defaults included).
#include <fstream>
#include <sstream>

#include "engine/query/query_fixture.h"
#include "platform/db/stream.h"
#include "platform/rtl/format_settings.h"

namespace vex::test {
namespace {

// The test creates its table from Columns, Fill writes rows into it, and Values walks the same
// list to turn a table into comparable text. A type added to the list is therefore created,
// exported and compared without further code, but its value stays unset until Fill assigns one.
// Fill and the test name columns by literal, so a rename in the list has to be made there too.
class QueryExportSqlTest : public QueryFileTest {
  protected:
    struct Column {
        std::string name;
        TVexAdvancedFieldType type;
        int32_t size;
    };
    inline static const std::vector<Column> Columns = {
        {"ID", aftInteger, 0},       {"select", aftString, 30}, {"my name", aftChar, 12},
        {"a]b", aftWideString, 20},  {"Grüße", aftWideChar, 6}, {"SI", aftShortint, 0},
        {"SM", aftSmallint, 0},      {"LG", aftLargeint, 0},    {"BY", aftByte, 0},
        {"WO", aftWord, 0},          {"CA", aftCardinal, 0},    {"AI", aftAutoInc, 0},
        {"SG", aftSingle, 0},        {"DB", aftDouble, 0},      {"EX", aftExtended, 0},
        {"BO", aftBoolean, 0},       {"CU", aftCurrency, 0},    {"DA", aftDate, 0},
        {"TI", aftTime, 0},          {"DT", aftDateTime, 0},    {"TS", aftTimeStamp, 0},
        {"BL", aftBlob, 0},          {"GR", aftGraphic, 0},     {"ME", aftMemo, 0},
        {"FM", aftFormattedMemo, 0}, {"WM", aftWideMemo, 0},    {"GU", aftGuid, 0},
        {"BT", aftBytes, 6},         {"VB", aftVarBytes, 10},
    };
    static std::string AllBytes() {
        std::string b(256, '\0');
        // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and never
        // reach 256.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i);
        return b;
    }
    // With nulls set, only ID is assigned. AI is left out in both cases, so whatever the table
    // holds there has to come back equal as well.
    static void Fill(db::TDataSet& t, int32_t id, bool nulls) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(id);
        if (!nulls) {
            // The id keeps this text distinct, since the column has a unique index and rows 1 and
            // 3 would collide without it.
            t.FieldByName("select")->SetAsString("O'Neil \"x\" " + std::to_string(id));
            t.FieldByName("my name")->SetAsString("ab");
            // These are 11 characters but 23 bytes in UTF-8, more than the column's 20 if bytes
            // were counted.
            t.FieldByName("a]b")->SetAsString("Ελληνικά 日本");
            t.FieldByName("Grüße")->SetAsString("Żółw");
            t.FieldByName("SI")->SetAsInteger(-100);
            t.FieldByName("SM")->SetAsInteger(-30000);
            t.FieldByName("LG")->SetAsLargeInt(-(int64_t{1} << 50) - id);
            t.FieldByName("BY")->SetAsInteger(250);
            t.FieldByName("WO")->SetAsInteger(65000);
            // Above the int32_t maximum of 2147483647, hence the 64-bit setter for an unsigned
            // 32-bit column.
            t.FieldByName("CA")->SetAsLargeInt(4000000000LL);
            t.FieldByName("SG")->SetAsFloat(1.5);
            // 1.1 and 3.1 have no exact binary form, so the script needs enough digits for them to
            // read back alike.
            t.FieldByName("DB")->SetAsFloat(0.1 + id);
            t.FieldByName("EX")->SetAsFloat(-2.5e-300);
            t.FieldByName("BO")->SetAsBoolean(id % 2 == 1);
            t.FieldByName("CU")->SetAsFloat(1234.5678);
            t.FieldByName("DA")->SetAsDateTime(45292);
            // A time is a fraction of a day: 10:05:30 is 36330 of 86400 seconds, about 0.4205.
            t.FieldByName("TI")->SetAsDateTime((10 * 3600 + 5 * 60 + 30) / 86400.0);
            // Two seconds before midnight, where a fraction rounded up too far would change the
            // date.
            t.FieldByName("DT")->SetAsDateTime(45292 + (23 * 3600 + 59 * 60 + 58) / 86400.0);
            t.FieldByName("TS")->SetAsDateTime(36526 + 0.5);
            t.FieldByName("BL")->SetAsBytes(AllBytes());
            t.FieldByName("GR")->SetAsBytes(std::string("\x89PNG\r\n\x1a\n", 8));
            t.FieldByName("ME")->SetAsString("line 1\r\nline 'two'\n");
            t.FieldByName("FM")->SetAsString("{\\rtf1 x}");
            t.FieldByName("WM")->SetAsString("wide — memo ✓");
            t.FieldByName("GU")->SetAsString("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}");
            // The length is given because the literal starts with a zero byte, at which a plain C
            // string would end.
            t.FieldByName("BT")->SetAsBytes(std::string("\0\x01'\xff\0\x7f", 6));
            // Here \0x is a zero byte followed by the letter x, which makes five bytes; the column
            // takes ten, so the shorter length must survive too.
            t.FieldByName("VB")->SetAsBytes(std::string("\xfe\0\0x'", 5));
        }
        t.Post();
    }
    // Every value of every row as text (bytes as they are), in ID order.
    static std::vector<std::string> Values(TVexTable& t) {
        // Expects a closed table and leaves it closed with no index chosen, so it can be called
        // again and the table can be exported afterwards.
        t.Open();
        t.SetIndexName("PK");
        std::vector<std::string> all;
        for (t.First(); !t.Eof(); t.Next())
            for (const Column& c : Columns) {
                db::TField* f = t.FieldByName(c.name);
                all.push_back(c.name + "=" + (f->IsNull() ? "NULL" : f->AsString()));
            }
        t.Close();
        t.SetIndexName("");
        return all;
    }
};

TEST_F(QueryExportSqlTest, TheScriptRunsBackIntoAnEqualTable) {
    const std::string tableName = "Order [Lines] of year";
    auto t = Table(tableName);
    for (const Column& c : Columns) t->AdvFieldDefs().Add(c.name, c.type, c.size, c.name == "ID");
    t->AdvFieldDefs().Find("select")->FDefaultValue.SetAsAnsiString("it's");
    // How CREATE TABLE keeps DEFAULT '1+2': a literal, not the expression 1+2.
    t->AdvFieldDefs().Find("my name")->FDefaultValue.SetAsAnsiString("\"1+2\"");
    t->AdvFieldDefs().Find("AI")->FMinValue.SetAsInteger(1);
    t->AdvFieldDefs().Find("AI")->FMaxValue.SetAsInteger(1000000);
    t->AdvIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
    t->AdvIndexDefs().Add("by select", "select", db::ixUnique, false, "select", "");
    // Not unique, because rows 1 and 3 hold the same values in both key columns.
    t->AdvIndexDefs().Add("i]x", "my name;Grüße", 0, false, "", "my name");
    t->CreateTable();
    t->Open();
    Fill(*t, 1, false);
    Fill(*t, 2, true);
    Fill(*t, 3, false);
    // Written while the system's decimal separator is a comma.
    rtl::DefaultFormatSettings().DecimalSeparator = ',';
    EXPECT_ANY_THROW(t->ExportToSQL());  // open
    t->Close();
    t->ExportToSqlOptions().Data = true;
    t->ExportToSqlOptions().FieldNamesInInserts = true;
    t->ExportToSqlOptions().BlobSettings = true;
    // A comma taken from the settings would turn 1.5 into 1,5, which a list of values reads as
    // two.
    const std::string script = t->ExportToSQL();
    EXPECT_EQ(rtl::DefaultFormatSettings().DecimalSeparator, ',');
    rtl::DefaultFormatSettings().DecimalSeparator = '.';
    // Only the closing bracket is doubled inside a bracketed name. Searching backwards from
    // position 0 makes this a test of the script's very start.
    EXPECT_EQ(script.rfind("DROP TABLE IF EXISTS [Order [Lines]] of year];\r\n", 0), 0u) << script;
    EXPECT_NE(script.find("[select] VARCHAR(30) DEFAULT 'it''s',"), std::string::npos);
    EXPECT_NE(script.find("[my name] CHAR(12) DEFAULT '1+2',"), std::string::npos);
    // The file form holds the same bytes.
    t->ExportToSQL(Dir + "/script.sql");
    // Binary mode keeps the \r\n line ends, which text mode on Windows would turn into \n.
    std::ifstream in(Dir + "/script.sql", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), script);

    // Run through the SQL engine in another database file, where the table does not exist yet.
    auto other = std::make_unique<TVexDatabase>();
    other->SetDatabaseName("DB2");
    other->SetDatabaseFileName(Dir + "/other.vdb");
    other->SetPageSize(1024);
    other->CreateDatabase();
    other->Open();
    auto q = std::make_unique<TVexQuery>();
    q->SetDatabaseName("DB2");
    q->SetSQL(script);
    ASSERT_EQ(ErrorOf([&] { q->ExecSQL(); }), (std::pair<int32_t, std::string>{0, ""})) << script;
    q.reset();
    auto copy = std::make_unique<TVexTable>();
    copy->SetDatabaseName("DB2");
    copy->SetTableName(tableName);
    // Three rows of 29 columns give 87 strings a side, each with its column name so that a
    // mismatch shows where it is.
    EXPECT_EQ(Values(*copy), Values(*t));
    copy->Open();
    copy->SetIndexName("PK");
    copy->First();
    // Checked against the literals because the comparison above would also pass if both tables had
    // lost the same bytes. The first row by PK is ID 1, one of the filled ones.
    EXPECT_EQ(copy->FieldByName("BT")->AsBytes(), std::string("\0\x01'\xff\0\x7f", 6));
    EXPECT_EQ(copy->FieldByName("VB")->AsBytes(), std::string("\xfe\0\0x'", 5));
    EXPECT_EQ(copy->FieldByName("WM")->AsString(), "wide — memo ✓");
    EXPECT_EQ(copy->FieldByName("ME")->AsString(), "line 1\r\nline 'two'\n");
    EXPECT_EQ(copy->FieldByName("BL")->AsBytes(), AllBytes());
    // Closed because the script about to run begins by dropping this table.
    copy->Close();
    copy->SetIndexName("");
    // Run again: the script replaces the table it made.
    q = std::make_unique<TVexQuery>();
    q->SetDatabaseName("DB2");
    q->SetSQL(script);
    ASSERT_EQ(ErrorOf([&] { q->ExecSQL(); }).first, 0);
    EXPECT_EQ(Values(*copy), Values(*t));
    // The copy's own script is the same script.
    copy->ExportToSqlOptions() = t->ExportToSqlOptions();
    EXPECT_EQ(copy->ExportToSQL(), script);
}

}  // namespace
}  // namespace vex::test
