// The SQL script of a table: names bracketed whenever they are not plain identifiers, the
// structure lines, and the rows with text outside ASCII, NULLs and BLOBs, whatever the process's
// decimal separator.
#include "engine/components/sql_export.h"

#include "engine/components/adv_defs.h"
#include "engine/components/dataset_fixture.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/reserved_words.h"
#include "platform/db/field.h"
#include "platform/rtl/format_settings.h"

namespace vex::test {
namespace {

// Checks the script text made from table definitions and rows, character by character.
// KeywordsInstalled connects the SQL engine's reserved words to name quoting for one scope and
// removes them at its end, so each test that expects bare names creates one first. The tests build
// up from single names to a CREATE TABLE script made from definitions alone, and then to INSERT
// lines read from a real dataset.
struct KeywordsInstalled {
    KeywordsInstalled() {
        SetSqlKeywordLookup([](std::string_view w) { return sql::FindReservedWord(w) >= 0; });
    }
    ~KeywordsInstalled() { SetSqlKeywordLookup(nullptr); }
};

TEST(SqlExportNames, OnlyPlainIdentifiersStayBare) {
    KeywordsInstalled keywords;
    // A closing bracket inside a name is doubled and an opening one is not: [x] becomes [[x]]],
    // which is the outer pair around "[x" and two closing brackets.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PEOPLE", "PEOPLE"}, {"order", "[order]"},       {"MY TABLE", "[MY TABLE]"},
        {"a]b", "[a]]b]"},    {"O'Neil x", "[O'Neil x]"}, {"x-y", "[x-y]"},
        {"1st", "[1st]"},     {"Grüße", "[Grüße]"},       {"", "[]"},
        {"[x]", "[[x]]]"},
    };
    for (const auto& [name, quoted] : cases) EXPECT_EQ(QuoteSqlName(name), quoted) << name;
    // Without the SQL engine's keyword list every name is bracketed.
    SetSqlKeywordLookup(nullptr);
    EXPECT_EQ(QuoteSqlName("PEOPLE"), "[PEOPLE]");
}

TEST(SqlExportStructure, ColumnsIndexesDefaultsAndDrop) {
    KeywordsInstalled keywords;
    TVexAdvFieldDefs fields;
    fields.Add("ID", aftInteger, 0, true);
    TVexAdvFieldDef* name = fields.Add("NAME", aftString, 30, false);
    // The quote inside the default must come out doubled, as 'O''Neil'.
    name->FDefaultValue.SetAsAnsiString("O'Neil");
    fields.Add("select", aftBlob, 0, false, caZLIB, 5);
    TVexAdvIndexDefs indexes;
    // The primary index has no name and is written as PRIMARY KEY rather than as a named INDEX.
    indexes.Add("", "ID", db::ixPrimary | db::ixUnique);
    // The last two arguments pick columns out of the key: NAME is descending and select ignores
    // case, which gives DESC and NOCASE on just those two.
    indexes.Add("BY NAME", "NAME;select", 0, false, "NAME", "select");
    TVexExportToSqlOptions options;
    // The only option changed here; the structure and the DROP line in the expected script come
    // from the defaults.
    options.BlobSettings = true;
    std::string script;
    // No dataset is passed, since the structure is written from the definitions alone.
    ExportTableToSql("MY TABLE", fields, indexes, nullptr, options, script);
    // Type names and the block size are taken from the library, so the expected text follows its
    // values instead of repeating them.
    const std::string blob = AdvancedFieldTypeToString(aftBlob);
    const std::string integer = AdvancedFieldTypeToString(aftInteger);
    EXPECT_EQ(script,
              "DROP TABLE IF EXISTS [MY TABLE];\r\n"
              "CREATE TABLE [MY TABLE] (\r\n"
              "  ID " +
                  integer +
                  " NOT NULL,\r\n"
                  "  NAME VARCHAR(30) DEFAULT 'O''Neil',\r\n"
                  "  [select] " +
                  blob + " BLOBBlockSize " + std::to_string(fields.Defs(2)->FBLOBBlockSize) +
                  " BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 5, \r\n"
                  "  PRIMARY KEY (ID), \r\n"
                  "  INDEX [BY NAME] (NAME DESC, [select] NOCASE)\r\n"
                  ");\r\n"
                  "\r\n");
}

class SqlExportRows : public StoreTest {};

TEST_P(SqlExportRows, RowsAsInsertsWithUtf8TextNullsAndBlobs) {
    KeywordsInstalled keywords;
    auto d = Open("BY_ID");
    // The last value starts with a zero byte, so its length of 2 is stated. The bytes 00 FF become
    // AP8= in Base64, and abc becomes YWJj.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"O'Neil", "abc"}, {"Grüße 日本", ""}, {"plain", std::string("\0\xff", 2)}};
    int32_t id = 0;
    for (const auto& [text, data] : rows) {
        d->Append();
        d->FieldByName("ID")->SetAsInteger(++id);
        d->FieldByName("NAME")->SetAsString(text);
        // Empty data leaves the field unset, which is why row 2 exports NULL and not an empty
        // BLOB.
        if (!data.empty()) d->FieldByName("DATA")->SetAsBytes(data);
        d->Post();
    }
    TVexAdvFieldDefs fields;
    fields.Add("ID", aftInteger, 0, false);
    fields.Add("NAME", aftString, 40, true);
    fields.Add("DATA", aftBlob, 0, false);
    TVexAdvIndexDefs indexes;
    TVexExportToSqlOptions options;
    // Without the structure the script holds only the INSERT lines and the closing blank line, so
    // the required flag on NAME does not show.
    options.Structure = false;
    options.Data = true;
    options.FieldNamesInInserts = true;
    // The process's own separator is left alone and does not reach the script.
    rtl::DefaultFormatSettings().DecimalSeparator = ',';
    std::string script;
    ExportTableToSql("order", fields, indexes, d.get(), options, script);
    EXPECT_EQ(rtl::DefaultFormatSettings().DecimalSeparator, ',');
    // The settings belong to the whole process, so the point is put back before the comparison for
    // the tests that follow.
    rtl::DefaultFormatSettings().DecimalSeparator = '.';
    EXPECT_EQ(script,
              "INSERT INTO [order] (ID, NAME, DATA) values (1, 'O''Neil', MimeToBin('YWJj'));\r\n"
              "INSERT INTO [order] (ID, NAME, DATA) values (2, 'Grüße 日本', NULL);\r\n"
              "INSERT INTO [order] (ID, NAME, DATA) values (3, 'plain', MimeToBin('AP8='));\r\n"
              "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Stores, SqlExportRows, ::testing::Values(Store::Disk),
                         [](const auto& info) { return std::string(StoreName(info.param)); });

}  // namespace
}  // namespace vex::test
