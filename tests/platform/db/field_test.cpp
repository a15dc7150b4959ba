// Field conversions at their limits, NULLs, native formats and BLOB fields.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/db/test_data.h"

namespace db::test {
namespace {

// One open dataset with a column of each type, in insert state.
class FieldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ds = std::make_unique<MemoryDataSet>(
            std::vector<Column>{{"S", ftString, 5}, {"FC", ftFixedChar, 4}, {"W", ftWideString, 3},
                                {"SI", ftSmallint}, {"I", ftInteger},       {"WD", ftWord},
                                {"L", ftLargeint},  {"B", ftBoolean},       {"F", ftFloat},
                                {"C", ftCurrency},  {"BCD", ftBCD, 4},      {"D", ftDate},
                                {"T", ftTime},      {"DT", ftDateTime},     {"TS", ftTimeStamp},
                                {"BY", ftBytes, 4}, {"VB", ftVarBytes, 4},  {"BL", ftBlob},
                                {"M", ftMemo},      {"WM", ftWideMemo},     {"G", ftGuid},
                                {"AI", ftAutoInc}});
        ds->Open();
        ds->Append();
    }
    TField* F(const char* name) { return ds->FieldByName(name); }
    std::unique_ptr<MemoryDataSet> ds;
};

TEST_F(FieldTest, DefaultFieldsHaveTheClassAndSizeOfTheirType) {
    EXPECT_NE(dynamic_cast<TSmallintField*>(F("SI")), nullptr);
    EXPECT_NE(dynamic_cast<TCurrencyField*>(F("C")), nullptr);
    EXPECT_NE(dynamic_cast<TSQLTimeStampField*>(F("TS")), nullptr);
    EXPECT_NE(dynamic_cast<TWideMemoField*>(F("WM")), nullptr);
    EXPECT_NE(dynamic_cast<TGuidField*>(F("G")), nullptr);
    EXPECT_NE(dynamic_cast<TAutoIncField*>(F("AI")), nullptr);
    EXPECT_TRUE(static_cast<TStringField*>(F("FC"))->FixedChar());
    EXPECT_EQ(F("S")->DataSize(), 6);
    EXPECT_EQ(F("W")->DataSize(), 8);
    EXPECT_EQ(F("B")->DataSize(), 2);
    EXPECT_EQ(F("TS")->DataSize(), 16);
    EXPECT_EQ(F("VB")->DataSize(), 6);
    EXPECT_EQ(F("BL")->DataSize(), 0);
    EXPECT_EQ(F("G")->Size(), 38);
    EXPECT_EQ(F("I")->FieldNo(), 5);
    EXPECT_EQ(F("I")->Index(), 4);
    EXPECT_EQ(F("I")->DisplayName(), "I");
    F("I")->SetDisplayLabel("Number");
    EXPECT_EQ(F("I")->DisplayName(), "Number");
}

TEST_F(FieldTest, NullReadsAsEmptyZeroAndFalse) {
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields()[i];
        SCOPED_TRACE(f->FieldName());
        EXPECT_TRUE(f->IsNull());
        EXPECT_TRUE(f->Value().IsNull());
        EXPECT_EQ(f->AsString(), "");
    }
    EXPECT_EQ(F("I")->AsInteger(), 0);
    EXPECT_EQ(F("F")->AsFloat(), 0.0);
    EXPECT_FALSE(F("B")->AsBoolean());
    EXPECT_EQ(F("DT")->AsDateTime(), 0.0);
    F("I")->SetAsInteger(3);
    F("I")->SetValue(rtl::Variant::Null());
    EXPECT_TRUE(F("I")->IsNull());
    F("I")->SetAsInteger(3);
    F("I")->SetAsString("");
    EXPECT_TRUE(F("I")->IsNull());
    F("S")->SetAsString("");
    EXPECT_FALSE(F("S")->IsNull());  // empty text is a value for a string field
    F("S")->Clear();
    EXPECT_TRUE(F("S")->IsNull());
}

TEST_F(FieldTest, IntegerRangesAreTheNativeTypes) {
    struct Case {
        const char* field;
        int64_t low, high;
    };
    for (const Case c :
         {Case{"SI", -32768, 32767}, Case{"WD", 0, 65535}, Case{"I", INT32_MIN, INT32_MAX}}) {
        SCOPED_TRACE(c.field);
        F(c.field)->SetAsLargeInt(c.low);
        EXPECT_EQ(F(c.field)->AsLargeInt(), c.low);
        F(c.field)->SetAsLargeInt(c.high);
        EXPECT_EQ(F(c.field)->AsLargeInt(), c.high);
        EXPECT_THROW(F(c.field)->SetAsLargeInt(c.high + 1), EDatabaseError);
        EXPECT_THROW(F(c.field)->SetAsLargeInt(c.low - 1), EDatabaseError);
        EXPECT_EQ(F(c.field)->AsLargeInt(), c.high);  // a refused value changes nothing
    }
    try {
        F("SI")->SetAsInteger(40000);
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(
            e.what(),
            "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767");
    }
    auto* narrow = static_cast<TIntegerField*>(F("I"));
    narrow->SetMinValue(1);
    narrow->SetMaxValue(10);
    EXPECT_THROW(narrow->SetAsInteger(11), EDatabaseError);
    narrow->SetAsInteger(10);

    F("L")->SetAsLargeInt(INT64_MIN);
    EXPECT_EQ(F("L")->AsLargeInt(), INT64_MIN);
    EXPECT_EQ(F("L")->AsString(), "-9223372036854775808");
    EXPECT_THROW(F("L")->AsInteger(), EDatabaseError);  // never silently cut
    F("L")->SetAsString("9223372036854775807");
    EXPECT_EQ(F("L")->AsLargeInt(), INT64_MAX);
    EXPECT_THROW(F("L")->SetAsString("9223372036854775808"), rtl::EConvertError);
    EXPECT_THROW(F("I")->SetAsString("12x"), rtl::EConvertError);
    F("I")->SetAsFloat(2.5);
    EXPECT_EQ(F("I")->AsInteger(), 2);  // halves to even
    F("I")->SetAsFloat(3.5);
    EXPECT_EQ(F("I")->AsInteger(), 4);
}

TEST_F(FieldTest, TextConversionsAndAccessErrors) {
    F("S")->SetAsString("abcdefgh");
    EXPECT_EQ(F("S")->AsString(), "abcde");
    F("S")->SetAsString("ab\xC3\xA9\xC3\xA9");  // "abéé": 6 bytes, cut before the last é
    EXPECT_EQ(F("S")->AsString(), "ab\xC3\xA9");
    F("S")->SetAsString("42");
    EXPECT_EQ(F("S")->AsInteger(), 42);
    F("S")->SetAsString("x");
    EXPECT_THROW(F("S")->AsInteger(), rtl::EConvertError);
    F("FC")->SetAsString("ab  ");
    EXPECT_EQ(F("FC")->AsString(), "ab");
    F("W")->SetAsString("\xC3\xA9xyz");
    EXPECT_EQ(F("W")->AsWideString(), u"\u00e9xy");
    EXPECT_EQ(F("W")->Value().VarType(), rtl::varOleStr);

    F("B")->SetAsString("tr");
    EXPECT_TRUE(F("B")->AsBoolean());
    EXPECT_EQ(F("B")->AsString(), "True");
    F("B")->SetAsString("FALSE");
    EXPECT_FALSE(F("B")->AsBoolean());
    try {
        F("B")->SetAsString("maybe");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value for field 'B'");
    }
    try {
        (void)F("B")->AsDateTime();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot access field 'B' as type DateTime");
    }
    uint16_t raw = 0;
    F("B")->SetAsBoolean(true);
    ASSERT_TRUE(F("B")->GetData(&raw));
    EXPECT_EQ(raw, 0xFFFF);
}

TEST_F(FieldTest, FloatCurrencyAndBcd) {
    F("F")->SetAsString("1.5");
    EXPECT_EQ(F("F")->AsFloat(), 1.5);
    EXPECT_EQ(F("F")->AsString(), "1.5");
    EXPECT_EQ(F("F")->AsCurrency(), 15000);
    F("F")->SetAsFloat(1e300);
    EXPECT_THROW(F("F")->AsInteger(), EDatabaseError);
    EXPECT_THROW(F("F")->SetAsString("1,5"), rtl::EConvertError);
    F("C")->SetAsCurrency(12345);
    EXPECT_DOUBLE_EQ(F("C")->AsFloat(), 1.2345);
    F("BCD")->SetAsFloat(2.34567);
    EXPECT_EQ(F("BCD")->AsCurrency(), 23457);
    EXPECT_EQ(F("BCD")->AsString(), "2.3457");
    EXPECT_EQ(F("BCD")->Value().VarType(), rtl::varCurrency);
}

TEST_F(FieldTest, DatesKeepTheirNativeForms) {
    const rtl::TDateTime y2k = rtl::EncodeDate(2000, 1, 1);
    F("D")->SetAsDateTime(y2k + 0.75);  // the time part is dropped by a date field
    int32_t days = 0;
    ASSERT_TRUE(F("D")->GetData(&days));
    EXPECT_EQ(days, 730120);
    EXPECT_EQ(F("D")->AsDateTime(), y2k);
    EXPECT_EQ(F("D")->AsString(), "2000-01-01");

    F("T")->SetAsString("12:30:45");
    int32_t msecs = 0;
    ASSERT_TRUE(F("T")->GetData(&msecs));
    EXPECT_EQ(msecs, (12 * 3600 + 30 * 60 + 45) * 1000);

    F("DT")->SetAsDateTime(y2k + 0.5);
    double native = 0;
    ASSERT_TRUE(F("DT")->GetData(&native));
    EXPECT_EQ(native, (730120.0 + 0.5) * 86400000.0);
    EXPECT_EQ(F("DT")->AsString(), "2000-01-01 12:00:00");

    F("TS")->SetAsDateTime(rtl::EncodeDateTime(1850, 6, 7, 8, 9, 10, 11));  // before day 0
    TSQLTimeStamp ts{};
    ASSERT_TRUE(F("TS")->GetData(&ts));
    EXPECT_EQ(ts.Year, 1850);
    EXPECT_EQ(ts.Day, 7);
    EXPECT_EQ(ts.Fractions, 11u);
    EXPECT_EQ(F("TS")->AsDateTime(), rtl::EncodeDateTime(1850, 6, 7, 8, 9, 10, 11));

    EXPECT_THROW(F("D")->SetAsString("2023-02-29"), rtl::EConvertError);
    EXPECT_THROW(F("DT")->SetAsDateTime(1e9), rtl::EConvertError);
}

TEST_F(FieldTest, BytesFields) {
    F("BY")->SetAsBytes(std::string("\x01\x02", 2));
    EXPECT_EQ(F("BY")->AsBytes(), std::string("\x01\x02\x00\x00", 4));
    F("VB")->SetAsBytes("abcdef");
    EXPECT_EQ(F("VB")->AsBytes(), "abcd");
    const rtl::Variant v = F("VB")->Value();
    EXPECT_EQ(v.VarType(), rtl::varArray | rtl::varByte);
    EXPECT_EQ(v.Bytes(), "abcd");
}

TEST_F(FieldTest, BlobFieldsGoThroughStreams) {
    auto* blob = static_cast<TBlobField*>(F("BL"));
    TMemoryStream source(std::string("hello\0world", 11));
    blob->LoadFromStream(source);
    EXPECT_EQ(blob->BlobSize(), 11);
    TMemoryStream out;
    blob->SaveToStream(out);
    EXPECT_EQ(out.Data(), std::string("hello\0world", 11));

    // A value taken from a larger buffer stores its own length only.
    const std::string block(4096, 'z');
    blob->SetBlobData(block.data(), 3);
    EXPECT_EQ(blob->BlobSize(), 3);
    EXPECT_EQ(blob->AsBytes(), "zzz");

    auto* memo = static_cast<TMemoField*>(F("M"));
    memo->SetAsString("text");
    EXPECT_EQ(memo->Value().StringValue(), "text");
    F("WM")->SetAsWideString(u"\u00e9t\u00e9");
    EXPECT_EQ(F("WM")->AsString(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(static_cast<TBlobField*>(F("WM"))->BlobSize(), 6);

    const auto path = std::filesystem::temp_directory_path() / "db_field_test_blob.bin";
    {
        std::ofstream file(path, std::ios::binary);
        file << "from file";
    }
    blob->LoadFromFile(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(blob->AsString(), "from file");
    EXPECT_THROW(blob->LoadFromFile(path.string()), EStreamError);
    EXPECT_EQ(blob->AsString(), "from file");  // a failed load loses nothing

    ds->Post();
    EXPECT_EQ(blob->AsString(), "from file");
    EXPECT_EQ(memo->AsString(), "text");
    EXPECT_THROW(blob->Clear(), EDatabaseError);  // outside edit state
    EXPECT_FALSE(blob->IsNull());
}

TEST_F(FieldTest, VariantAssignmentConvertsOrRefuses) {
    F("I")->SetValue(rtl::Variant::FromString("17"));
    EXPECT_EQ(F("I")->AsInteger(), 17);
    F("I")->SetValue(rtl::Variant::FromDouble(1.5));
    EXPECT_EQ(F("I")->AsInteger(), 2);
    EXPECT_THROW(F("I")->SetValue(rtl::Variant::FromInt64(int64_t{1} << 40)), EDatabaseError);
    EXPECT_THROW(F("I")->SetValue(rtl::Variant::FromString("x")), rtl::EConvertError);
    F("S")->SetValue(rtl::Variant::FromInteger(-12));
    EXPECT_EQ(F("S")->AsString(), "-12");
    F("DT")->SetValue(rtl::Variant::FromString("2024-02-29 10:00:00"));
    EXPECT_EQ(F("DT")->AsDateTime(), rtl::EncodeDateTime(2024, 2, 29, 10, 0, 0, 0));
    F("B")->SetValue(rtl::Variant::FromInteger(0));
    EXPECT_FALSE(F("B")->AsBoolean());
    F("L")->Assign(*F("I"));
    EXPECT_EQ(F("L")->AsLargeInt(), 2);
}

}  // namespace
}  // namespace db::test
