// Field values through the dataset on every kind of store: every column type written and read
// back (NULL, limits, a date before 1900, text outside ASCII), text longer than its column, the
// typed values the SQL engine uses (BLOBs of the value's own size), and a database that closes
// under open datasets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/components/adv_defs.h"
#include "engine/components/dataset_fixture.h"
#include "engine/components/errors.h"
#include "engine/foundation/values/sql_field_types.h"
#include "fixtures/vex_test.h"
#include "platform/db/field.h"
#include "platform/rtl/date_time.h"

namespace vex::test {
namespace {

// Runs f and returns the text of the std::exception it throws, or an empty string if it returns
// normally. Comparing the result with an expected message therefore also fails when nothing was
// thrown. An exception of another kind passes through to the test.
std::string ErrorMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// One column of the all-types table together with a matched pair of functions: Set writes a sample
// value and Check expects the same value back. Type and Size go straight into the field
// definition, so a sample that should come back whole has to fit Size.
struct Column {
    const char* Name;
    TVexAdvancedFieldType Type;
    int32_t Size;
    std::function<void(db::TField*)> Set;
    std::function<void(const db::TField*)> Check;
};

// Lies before the zero day of TDateTime (1899-12-30), so the value is negative: -18198.
const rtl::TDateTime OldDate = rtl::EncodeDate(1850, 3, 4);
// One day before the zero day and with a time part, so both the negative day and its fraction have
// to survive storage.
const rtl::TDateTime OldDateTime = rtl::EncodeDateTime(1899, 12, 29, 6, 30, 0, 0);
// A leap day in its last second, with milliseconds, so rounding up would show as a different day.
const rtl::TDateTime LeapStamp = rtl::EncodeDateTime(2024, 2, 29, 23, 59, 59, 123);
const rtl::TDateTime NoonTime = rtl::EncodeTime(13, 14, 15, 250);

std::vector<Column> Columns() {
    return {
        {"C_CHAR", aftChar, 5, [](db::TField* f) { f->SetAsString("abcde"); },
         [](const db::TField* f) { EXPECT_EQ(f->AsString(), "abcde"); }},
        {"C_STRING", aftString, 12,
         [](db::TField* f) { f->SetAsString("h\xC3\xA9llo\xE2\x82\xAC"); },
         [](const db::TField* f) { EXPECT_EQ(f->AsString(), "h\xC3\xA9llo\xE2\x82\xAC"); }},
        {"C_WIDESTRING", aftWideString, 8,
         [](db::TField* f) { f->SetAsWideString(u"Gr\u00FC\u00DFe \u6F22"); },
         [](const db::TField* f) { EXPECT_EQ(f->AsWideString(), u"Gr\u00FC\u00DFe \u6F22"); }},
        {"C_WIDECHAR", aftWideChar, 3,
         [](db::TField* f) { f->SetAsWideString(u"\u00E4\u00F6\u00FC"); },
         [](const db::TField* f) { EXPECT_EQ(f->AsWideString(), u"\u00E4\u00F6\u00FC"); }},
        {"C_SHORTINT", aftShortint, 0, [](db::TField* f) { f->SetAsInteger(-128); },
         [](const db::TField* f) { EXPECT_EQ(f->AsInteger(), -128); }},
        {"C_SMALLINT", aftSmallint, 0, [](db::TField* f) { f->SetAsInteger(-32768); },
         [](const db::TField* f) { EXPECT_EQ(f->AsInteger(), -32768); }},
        {"C_INTEGER", aftInteger, 0, [](db::TField* f) { f->SetAsInteger(INT32_MIN); },
         [](const db::TField* f) { EXPECT_EQ(f->AsInteger(), INT32_MIN); }},
        {"C_LARGEINT", aftLargeint, 0, [](db::TField* f) { f->SetAsLargeInt(INT64_MAX); },
         [](const db::TField* f) { EXPECT_EQ(f->AsLargeInt(), INT64_MAX); }},
        {"C_BYTE", aftByte, 0, [](db::TField* f) { f->SetAsInteger(255); },
         [](const db::TField* f) { EXPECT_EQ(f->AsInteger(), 255); }},
        {"C_WORD", aftWord, 0, [](db::TField* f) { f->SetAsInteger(65535); },
         [](const db::TField* f) { EXPECT_EQ(f->AsInteger(), 65535); }},
        {"C_CARDINAL", aftCardinal, 0, [](db::TField* f) { f->SetAsLargeInt(4294967295LL); },
         [](const db::TField* f) { EXPECT_EQ(f->AsLargeInt(), 4294967295LL); }},
        {"C_SINGLE", aftSingle, 0, [](db::TField* f) { f->SetAsFloat(1.5); },
         [](const db::TField* f) { EXPECT_EQ(f->AsFloat(), 1.5); }},
        {"C_DOUBLE", aftDouble, 0, [](db::TField* f) { f->SetAsFloat(-1e300); },
         [](const db::TField* f) { EXPECT_EQ(f->AsFloat(), -1e300); }},
        {"C_EXTENDED", aftExtended, 0, [](db::TField* f) { f->SetAsFloat(1.25); },
         [](const db::TField* f) { EXPECT_EQ(f->AsFloat(), 1.25); }},
        {"C_BOOLEAN", aftBoolean, 0, [](db::TField* f) { f->SetAsBoolean(true); },
         [](const db::TField* f) { EXPECT_TRUE(f->AsBoolean()); }},
        {"C_CURRENCY", aftCurrency, 0, [](db::TField* f) { f->SetAsFloat(12345.6789); },
         [](const db::TField* f) { EXPECT_DOUBLE_EQ(f->AsFloat(), 12345.6789); }},
        {"C_DATE", aftDate, 0, [](db::TField* f) { f->SetAsDateTime(OldDate); },
         [](const db::TField* f) { EXPECT_EQ(f->AsDateTime(), OldDate); }},
        {"C_TIME", aftTime, 0, [](db::TField* f) { f->SetAsDateTime(NoonTime); },
         [](const db::TField* f) { EXPECT_NEAR(f->AsDateTime(), NoonTime, 1e-9); }},
        {"C_DATETIME", aftDateTime, 0, [](db::TField* f) { f->SetAsDateTime(OldDateTime); },
         [](const db::TField* f) { EXPECT_NEAR(f->AsDateTime(), OldDateTime, 1e-9); }},
        {"C_TIMESTAMP", aftTimeStamp, 0, [](db::TField* f) { f->SetAsDateTime(LeapStamp); },
         [](const db::TField* f) { EXPECT_NEAR(f->AsDateTime(), LeapStamp, 1e-9); }},
        {"C_BYTES", aftBytes, 4,
         [](db::TField* f) { f->SetAsBytes(std::string("\x01\x00\xFF\x7F", 4)); },
         [](const db::TField* f) { EXPECT_EQ(f->AsBytes(), std::string("\x01\x00\xFF\x7F", 4)); }},
        {"C_BLOB", aftBlob, 0, [](db::TField* f) { f->SetAsBytes(std::string("\x00\x01\x02", 3)); },
         [](const db::TField* f) { EXPECT_EQ(f->AsBytes(), std::string("\x00\x01\x02", 3)); }},
        {"C_MEMO", aftMemo, 0, [](db::TField* f) { f->SetAsString("memo \xE2\x82\xAC text"); },
         [](const db::TField* f) { EXPECT_EQ(f->AsString(), "memo \xE2\x82\xAC text"); }},
        {"C_WIDEMEMO", aftWideMemo, 0,
         [](db::TField* f) { f->SetAsWideString(u"wide \u6F22\u5B57"); },
         [](const db::TField* f) { EXPECT_EQ(f->AsWideString(), u"wide \u6F22\u5B57"); }},
        {"C_GUID", aftGuid, 38,
         [](db::TField* f) { f->SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}"); },
         [](const db::TField* f) {
             // The text must return with its braces and upper-case digits: 36 characters plus two
             // braces fill the declared size of 38.
             EXPECT_EQ(f->AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
         }},
    };
}

// Adds a second, wide table to what the store fixture provides and removes it itself. Each test
// runs once per store, and GetParam() tells which one it is on.
class ValuesTest : public StoreTest {
  protected:
    // Table ALLTYPES with a column of each type, after ID (INTEGER, unique index).
    void MakeAllTypes() {
        TVexAdvFieldDefs fields;
        fields.Add("ID", aftInteger, 0, false);
        // These columns have to accept NULL, since tests post rows in which just ID, or a few
        // columns, are set.
        for (const Column& c : Columns()) fields.Add(c.Name, c.Type, c.Size, false);
        db::TFieldDefs vcl(nullptr);
        PrepareAdvFieldDefs(fields);
        CheckAdvFieldDefs(fields, "ALLTYPES");
        // Fills vcl, which the index conversion below takes as input, so this has to come before
        // it.
        AdvFieldDefsToFieldDefs(fields, vcl);
        TVexAdvIndexDefs indexes;
        indexes.Add("BY_ID", "ID", db::ixUnique);
        TVexIndexDefs vexIndexes;
        TVexFieldDefs vexFields;
        TVexConstraintDefs constraints;
        // Runs before the field conversion because that call is handed vexIndexes too.
        AdvIndexDefsToVexIndexDefs(indexes, vexIndexes, vcl);
        AdvFieldDefsToVexDefs(fields, vexFields, vexIndexes, constraints, false);
        TTestCursor c(Local(), AllTypes());
        c.CreateTable(vexFields, vexIndexes, constraints);
    }
    // Derived from the fixture's table name, so the two tables never share a name.
    std::string AllTypes() const { return "ALLTYPES_" + Table; }
    void TearDown() override {
        {
            // The inner block destroys this cursor before the base TearDown runs.
            TTestCursor c(Local(), AllTypes());
            try {
                // Not every test creates the table, so a failed delete is swallowed here and the
                // base TearDown still runs.
                c.DeleteTable();
            } catch (const std::exception&) {
            }
        }
        StoreTest::TearDown();
    }
};

TEST_P(ValuesTest, EveryColumnTypeWrittenAndReadBack) {
    MakeAllTypes();
    {
        // This dataset is destroyed at the end of the block, so the checks below read through a
        // fresh dataset and not from the row buffer that was written.
        TTestDataSet d(DatabaseName, AllTypes(), "BY_ID");
        d.Open();
        d.Append();
        d.FieldByName("ID")->SetAsInteger(1);
        for (const Column& c : Columns()) {
            // The expectations sit in shared lambdas, so the trace is what names the failing
            // column.
            SCOPED_TRACE(c.Name);
            c.Set(d.FieldByName(c.Name));
        }
        d.Post();
        // The second row sets ID alone; every other column has to read back as NULL.
        d.Append();
        d.FieldByName("ID")->SetAsInteger(2);
        d.Post();
    }
    TTestDataSet d(DatabaseName, AllTypes(), "BY_ID");
    d.Open();
    // BY_ID orders the rows by ID, so First lands on the filled row and Next on the empty one.
    d.First();
    for (const Column& c : Columns()) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(d.FieldByName(c.Name)->IsNull());
        c.Check(d.FieldByName(c.Name));
    }
    d.Next();
    for (const Column& c : Columns()) EXPECT_TRUE(d.FieldByName(c.Name)->IsNull()) << c.Name;
    // The native forms: a date is the day count from 0001-01-01.
    d.First();
    int32_t days = 0;
    // Reads the stored form directly, without conversion to TDateTime; the buffer is a four-byte
    // integer.
    ASSERT_TRUE(d.FieldByName("C_DATE")->GetData(&days));
    // 693594 is the day number of 1899-12-30 when 0001-01-01 is day 1. For 1850-03-04 this gives
    // -18198 + 693594 = 675396.
    EXPECT_EQ(days, static_cast<int32_t>(OldDate) + 693594);
}

TEST_P(ValuesTest, TextLongerThanItsColumnIsCutNeverPastTheBuffer) {
    MakeAllTypes();
    TTestDataSet d(DatabaseName, AllTypes(), "BY_ID");
    d.Open();
    d.Append();
    d.FieldByName("ID")->SetAsInteger(1);
    // Sixteen characters for a column of five; the setter shortens the text instead of throwing.
    d.FieldByName("C_CHAR")->SetAsString("abcdefghijklmnop");
    // Five bytes hold "ab" and one two-byte character, not half of the next one.
    d.FieldByName("C_STRING")->SetAsString(std::string(11, 'x') + "\xC3\xA9");
    d.FieldByName("C_WIDECHAR")->SetAsWideString(u"abcdef");
    d.Post();
    d.First();
    EXPECT_EQ(d.FieldByName("C_CHAR")->AsString().size(), 5u);
    // The text is 11 + 2 = 13 bytes for a column of 12. A cut at byte 12 would split the two-byte
    // character, so it is dropped whole and 11 bytes remain.
    EXPECT_EQ(d.FieldByName("C_STRING")->AsString(), std::string(11, 'x'));
    // The wide column counts characters, not bytes: three of the six are kept.
    EXPECT_EQ(d.FieldByName("C_WIDECHAR")->AsWideString(), u"abc");
    // A value of the wrong type, or outside what the column stores, is refused and the row
    // stays as it was.
    if (GetParam() == Store::Temp) {
        d.Append();  // rows of temporary tables are not edited
        d.FieldByName("ID")->SetAsInteger(2);
    } else {
        d.Edit();
    }
    EXPECT_ANY_THROW(d.FieldByName("C_DATE")->SetAsString("not a date"));
    // The message has to name the value, the field and the allowed range, so the full text is
    // compared.
    EXPECT_EQ(ErrorMessage([&] { d.FieldByName("C_SHORTINT")->SetAsInteger(1000); }),
              "1000 is not a valid value for field 'C_SHORTINT'. The allowed range is -128 to 127");
    // One above the largest byte value, 255; the next line tries one below the smallest unsigned
    // value.
    EXPECT_ANY_THROW(d.FieldByName("C_BYTE")->SetAsInteger(256));
    EXPECT_ANY_THROW(d.FieldByName("C_CARDINAL")->SetAsLargeInt(-1));
    // Drops the pending edit or insert, so First returns to the row posted above. Its date and
    // small integer were never set, and a refused value that leaked through would make them
    // non-NULL.
    d.Cancel();
    d.First();
    EXPECT_TRUE(d.FieldByName("C_DATE")->IsNull());
    EXPECT_TRUE(d.FieldByName("C_SHORTINT")->IsNull());
}

TEST_P(ValuesTest, TypedValuesForTheSqlEngine) {
    MakeAllTypes();
    TTestDataSet d(DatabaseName, AllTypes(), "BY_ID");
    d.Open();
    // FieldNo counts from 1, while SetFieldValue, GetFieldValue and CopyFieldValue take numbers
    // from 0.
    const int32_t blobNo = d.FieldByName("C_BLOB")->FieldNo() - 1;
    const int32_t intNo = d.FieldByName("C_INTEGER")->FieldNo() - 1;
    d.Append();
    d.FieldByName("ID")->SetAsInteger(1);
    // A value whose buffer is larger than the value: only the value's bytes are stored.
    TVexVariant value;
    // The literal has 20 characters but the length passed is 10, so the read below must give 10
    // bytes ending in "9".
    value.SetData("0123456789ABCDEFGHIJ", 10, bftBlob, true);
    d.SetFieldValue(value, blobNo, false);
    TVexVariant number;
    number.SetAsInteger(77);
    d.SetFieldValue(number, intNo, false);
    d.Post();
    d.First();
    TVexVariant read;
    d.GetFieldValue(read, blobNo, false);
    ASSERT_FALSE(read.IsNull());
    EXPECT_EQ(read.DataSize(), 10);
    EXPECT_EQ(std::string(static_cast<const char*>(read.pData()), 10), "0123456789");
    // Reuses the variant that just held the BLOB, so its former type and content have to be
    // replaced.
    d.GetFieldValue(read, intNo, true);
    EXPECT_EQ(read.AsInteger(), 77);
    // One dataset's field into another's row being inserted; a NULL stays NULL.
    TTestDataSet dest(DatabaseName, AllTypes(), "BY_ID");
    dest.Open();
    dest.Append();
    dest.FieldByName("ID")->SetAsInteger(2);
    d.CopyFieldValue(intNo, false, intNo, &dest);
    // C_DATE was never set in row 1, so this copies a NULL.
    d.CopyFieldValue(d.FieldByName("C_DATE")->FieldNo() - 1, true,
                     dest.FieldByName("C_DATE")->FieldNo() - 1, &dest);
    dest.Post();
    EXPECT_EQ(dest.FieldByName("C_INTEGER")->AsInteger(), 77);
    EXPECT_TRUE(dest.FieldByName("C_DATE")->IsNull());
    // A missing destination and a closed one are reported with different codes: the first has no
    // dataset, the second a dataset without a cursor.
    EXPECT_EQ(ErrorOf([&] { d.CopyFieldValue(intNo, false, intNo, nullptr); }),
              err::NoDestDatasetCopyFieldValue.Code);
    dest.Close();
    EXPECT_EQ(ErrorOf([&] { d.CopyFieldValue(intNo, false, intNo, &dest); }),
              err::NoDestCursorCopyFieldValue.Code);
    // Rows of temporary tables are not edited, so the clearing step below cannot run there.
    if (GetParam() == Store::Temp) return;
    // An empty BLOB reads as NULL; a NULL value clears it.
    d.Edit();
    // Carries the BLOB type but no data, which makes it a typed NULL.
    TVexVariant null(bftBlob);
    d.SetFieldValue(null, blobNo, false);
    d.Post();
    d.GetFieldValue(read, blobNo, false);
    EXPECT_TRUE(read.IsNull());
}

TEST_P(ValuesTest, ProjectionReopensOnTheSameCursor) {
    MakeAllTypes();
    TTestDataSet d(DatabaseName, AllTypes(), "BY_ID");
    d.Open();
    d.Append();
    d.FieldByName("ID")->SetAsInteger(5);
    d.FieldByName("C_STRING")->SetAsString("kept");
    d.Post();
    // Kept to show that the projection leaves the same cursor in place.
    TVexCursor* cursor = d.Handle();
    // The two lists run in parallel: source columns, then their new names. An empty name keeps the
    // column's own, so C_STRING becomes TEXT and ID stays ID. List order sets field order.
    d.ApplyProjection({"C_STRING", "ID"}, {"TEXT", ""});
    EXPECT_EQ(d.Handle(), cursor);
    // Stops the test on a wrong count, because the next line indexes into the fields.
    ASSERT_EQ(d.FieldCount(), 2);
    EXPECT_EQ(d.Fields().Fields(0)->FieldName(), "TEXT");
    d.First();
    EXPECT_EQ(d.FieldByName("TEXT")->AsString(), "kept");
    EXPECT_EQ(d.FieldByName("ID")->AsInteger(), 5);
    d.Close();
}

TEST_P(ValuesTest, DatasetsHoldTheirDatabaseAndCloseWithIt) {
    if (GetParam() != Store::Disk) GTEST_SKIP() << "one store is enough";
    TTestDataSet unnamed("", Table);
    // Searches for part of the message; if Open did not throw, the text is empty and the search
    // fails as well.
    EXPECT_NE(
        std::string(ErrorMessage([&] { unnamed.Open(); })).find("DatabaseName property is blank"),
        std::string::npos);
    // References held before the datasets open are taken as a baseline; each open dataset then
    // adds one.
    const int32_t before = Db->RefCount();
    auto a = Open();
    auto b = Open("BY_ID");
    EXPECT_EQ(Db->RefCount(), before + 2);
    EXPECT_EQ(Db->DataSetCount(), 2);
    EXPECT_EQ(a->Database(), Db.get());
    // The database name is fixed while a dataset is open.
    EXPECT_EQ(ErrorMessage([&] { a->SetDatabaseName("OTHER"); }),
              "Cannot perform this operation on an open dataset");
    // Closing the database disconnects every dataset on it.
    Db->Close();
    EXPECT_FALSE(a->Active());
    EXPECT_FALSE(b->Active());
    EXPECT_EQ(Db->DataSetCount(), 0);
    EXPECT_EQ(a->Database(), nullptr);
    // Reopening opens the database again.
    a->Open();
    EXPECT_TRUE(Db->Connected());
    TVexStrings names;
    a->GetDatabaseNameList(names);
    EXPECT_NE(std::find(names.begin(), names.end(), DatabaseName), names.end());
    // a was opened without an index name, so no index is active until SwitchIndex.
    EXPECT_FALSE(a->IsDistinctApplied());
    EXPECT_FALSE(a->HasActiveIndex());
    EXPECT_FALSE(a->FieldByName("ID")->IsIndexField());
    a->SwitchIndex("BY_ID");
    EXPECT_TRUE(a->HasActiveIndex());
    EXPECT_TRUE(a->FieldByName("ID")->IsIndexField());
    EXPECT_FALSE(a->FieldByName("NAME")->IsIndexField());
    // A failed switch does not fall back to BY_ID: the dataset is left with no active index.
    EXPECT_EQ(ErrorOf([&] { a->SwitchIndex("NO_SUCH_INDEX"); }), err::IndexOfCursorNotFound.Code);
    EXPECT_FALSE(a->HasActiveIndex());
    // The database name alone, in any case as the lower-case form shows, marks a dataset as
    // in-memory; it is never opened here.
    TTestDataSet memory("memory", "X");
    EXPECT_TRUE(memory.InMemory());
    memory.SetInMemory(false);
    // Switching the flag off and on again sets the name to its upper-case form.
    memory.SetInMemory(true);
    EXPECT_EQ(memory.DatabaseName(), "MEMORY");
}

// Runs every test above on all four stores; the name function puts the store into the test name,
// so a failure shows where it happened.
INSTANTIATE_TEST_SUITE_P(Stores, ValuesTest,
                         ::testing::Values(Store::Memory, Store::Temp, Store::Disk,
                                           Store::MultiUserDisk),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace vex::test
