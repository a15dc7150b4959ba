// CopyFieldToField between fields of the framework's datasets.

#include <gtest/gtest.h>

#include "engine/components/field_copy.h"
#include "platform/db/test_data.h"

namespace db::test {
namespace {

// Copies values between two in-memory datasets and reads them back through the typed accessors of
// the destination. Both have the same columns, so a test can pair source and destination types
// freely by field name. SetUp leaves each dataset on one appended record with nothing set; S()
// then gives the source field to fill, Copy() runs vex::CopyFieldToField, and D() gives the
// destination field to check.
class FieldCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<Column> columns{
            {"I", ftInteger},      {"L", ftLargeint}, {"S", ftString, 10}, {"W", ftWideString, 10},
            {"VB", ftVarBytes, 8}, {"BL", ftBlob},    {"G", ftGraphic},    {"M", ftMemo},
            {"WM", ftWideMemo},    {"F", ftFloat},    {"D", ftDate}};
        src = std::make_unique<MemoryDataSet>(columns);
        dst = std::make_unique<MemoryDataSet>(columns);
        src->Open();
        dst->Open();
        // Fields can be written only while their dataset is inserting or editing, so both sides
        // start with an open record.
        src->Append();
        dst->Append();
    }
    void Copy(const char* from, const char* to) {
        vex::CopyFieldToField(src->FieldByName(from), dst->FieldByName(to));
    }
    TField* S(const char* n) { return src->FieldByName(n); }
    TField* D(const char* n) { return dst->FieldByName(n); }

    std::unique_ptr<MemoryDataSet> src, dst;
};

TEST_F(FieldCopyTest, ConvertsBetweenScalarTypes) {
    S("I")->SetAsInteger(-5);
    Copy("I", "L");
    EXPECT_EQ(D("L")->AsLargeInt(), -5);  // sign-extended
    Copy("I", "S");
    EXPECT_EQ(D("S")->AsString(), "-5");
    S("L")->SetAsLargeInt(int64_t{1} << 40);
    Copy("L", "L");
    EXPECT_EQ(D("L")->AsLargeInt(), int64_t{1} << 40);
    EXPECT_THROW(Copy("L", "I"), EDatabaseError);  // the field's own assignment refuses it
    S("L")->SetAsLargeInt(77);
    Copy("L", "I");
    EXPECT_EQ(D("I")->AsInteger(), 77);
    S("S")->SetAsString("2.5");
    Copy("S", "F");
    EXPECT_EQ(D("F")->AsFloat(), 2.5);
    S("S")->SetAsString("oops");
    // The text cannot be read as a date, so the conversion fails with EConvertError, unlike the
    // range refusal above, which is an EDatabaseError.
    EXPECT_THROW(Copy("S", "D"), rtl::EConvertError);
    S("D")->SetAsDateTime(rtl::EncodeDate(2024, 5, 6));
    Copy("D", "S");
    EXPECT_EQ(D("S")->AsString(), "2024-05-06");
}

TEST_F(FieldCopyTest, NullSourceClearsTheDestination) {
    for (const char* name : {"I", "L", "S", "W", "BL", "WM", "F"}) {
        SCOPED_TRACE(name);
        // Both possible destinations get a value in each round, because the round before may have
        // cleared them; without it a null at the end would prove nothing.
        D("I")->SetAsInteger(1);
        D("L")->SetAsLargeInt(1);
        // The integer source goes to L and the others go to I, so each round converts between two
        // different types.
        Copy(name, name == std::string("I") ? "L" : "I");
        EXPECT_TRUE(D(name == std::string("I") ? "L" : "I")->IsNull());
    }
    D("BL")->SetAsString("x");
    Copy("BL", "BL");
    EXPECT_TRUE(D("BL")->IsNull());
}

TEST_F(FieldCopyTest, VarBytesAreWrittenOnlyWhenTheyDiffer) {
    S("VB")->SetAsBytes("abc");
    int changes = 0;
    D("VB")->OnChange = [&](TField*) { ++changes; };
    Copy("VB", "VB");
    EXPECT_EQ(D("VB")->AsBytes(), "abc");
    EXPECT_EQ(changes, 1);
    // The bytes already match, so the second copy must not assign the field: the count stays at 1.
    Copy("VB", "VB");
    EXPECT_EQ(changes, 1);
}

TEST_F(FieldCopyTest, BlobsCopyTheirBytesAndDropAGraphicHeader) {
    // Eight header bytes and the three of PNG make 11. The length is given because the literal
    // contains zero bytes and would otherwise end at the first one.
    std::string picture("\x01\x00\x00\x01\x03\x00\x00\x00PNG", 11);
    S("G")->SetAsBytes(picture);
    Copy("G", "BL");
    EXPECT_EQ(D("BL")->AsBytes(), "PNG");
    // Only the size byte differs from the picture above: it says 9 while three bytes follow, so
    // all 11 bytes must arrive as data.
    std::string notHeader("\x01\x00\x00\x01\x09\x00\x00\x00PNG", 11);  // size does not fit
    S("G")->SetAsBytes(notHeader);
    Copy("G", "BL");
    EXPECT_EQ(D("BL")->AsBytes(), notHeader);

    S("M")->SetAsString("caf\xC3\xA9");
    Copy("M", "WM");
    EXPECT_EQ(D("WM")->AsWideString(), u"caf\u00e9");
    S("WM")->SetAsWideString(u"\u00e9t\u00e9");
    Copy("WM", "S");
    EXPECT_EQ(D("S")->AsString(), "\xC3\xA9t\xC3\xA9");
}

TEST_F(FieldCopyTest, WideStringsAndBlobsExchangeUtf16Units) {
    S("W")->SetAsWideString(u"h\u00e9");
    Copy("W", "BL");
    // Each UTF-16 unit is stored low byte first: h is 68 00 and U+00E9 is E9 00, four bytes in
    // all.
    EXPECT_EQ(D("BL")->AsBytes(), std::string("h\0\xE9\0", 4));
    S("BL")->SetAsBytes(std::string("o\0k\0!", 5));  // an odd last byte is no unit
    Copy("BL", "W");
    EXPECT_EQ(D("W")->AsWideString(), u"ok");
}

TEST_F(FieldCopyTest, ErrorsOfTheDestinationPassThrough) {
    dst->Cancel();  // browse state: the destination refuses writes
    S("I")->SetAsInteger(1);
    EXPECT_THROW(Copy("I", "I"), EDatabaseError);
    // The blob copy is tried as well as the integer one, so that neither kind of copy hides the
    // refusal.
    S("BL")->SetAsBytes("data");
    EXPECT_THROW(Copy("BL", "BL"), EDatabaseError);
}

}  // namespace
}  // namespace db::test
