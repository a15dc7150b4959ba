// Tests of conversion between base types.
#include "engine/foundation/values/convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/values/date_routines.h"
#include "fixtures/vex_test.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace vex {
namespace {

using ::testing::HasSubstr;

// Day number of 2020-02-29: date-time number 43890 (days since 1899-12-30) + 693594.
constexpr int32_t kLeapDay2020 = 43890 + 693594;

// A converted value, freed with its guard.
struct Converted {
    Converted(void* block, int32_t size) : Block(block), Size(size) {}
    TVexBlockGuard Block;
    int32_t Size;
    // Reads from the start of the block. For a date-time that is the date, so tests load the time
    // half from offset 4 themselves.
    template <class T>
    T As() const {
        EXPECT_GE(Size, static_cast<int32_t>(sizeof(T)));
        return LoadValue<T>(Block.Get());
    }
    // Reads up to the terminator and ignores Size, so it suits narrow text results and tests check
    // Size separately.
    std::string Text() const { return std::string(static_cast<const char*>(Block.Get())); }
};

// An error raised by ConvertValue passes straight through, so a test can wrap a whole call in
// ErrorOf and compare the code.
std::unique_ptr<Converted> Convert(const void* source, int32_t size, TVexBaseFieldType from,
                                   TVexBaseFieldType to) {
    // Starts at a size that no result has, so a conversion that forgot to set it would fail the
    // size checks.
    int32_t destSize = -7;
    void* p = ConvertValue(source, size, from, to, destSize);
    return std::make_unique<Converted>(p, destSize);
}

// The source size comes from the C++ type, so T must be the type that from stands for in memory.
template <class T>
std::unique_ptr<Converted> ConvertFixed(T v, TVexBaseFieldType from, TVexBaseFieldType to) {
    return Convert(&v, sizeof v, from, to);
}

std::unique_ptr<Converted> ConvertText(const char* text, TVexBaseFieldType to) {
    // A source size of -1 means that the text runs to its terminator.
    return Convert(text, -1, bftVarchar, to);
}

// Wide text placed at an odd address, as inside a record buffer.
std::unique_ptr<Converted> ConvertWide(const std::u16string& text, TVexBaseFieldType to) {
    // For "ab" this is 1 + 3 * 2 = 7 bytes, terminator included. The buffer dies when the function
    // returns, so the converted result must be a block of its own and not point into the source.
    std::vector<uint8_t> buffer(1 + (text.size() + 1) * 2, 0);
    std::memcpy(buffer.data() + 1, text.c_str(), (text.size() + 1) * 2);
    return Convert(buffer.data() + 1, -1, bftWideVarchar, to);
}

using test::ErrorOf;

// Restores the process's format settings after a test changed them.
class SettingsGuard {
  public:
    // Takes a copy, so the guard has to be created before the test changes a setting.
    SettingsGuard() : FSaved(rtl::DefaultFormatSettings()) {}
    // The settings are shared by the whole process. Restoring them in the destructor also covers a
    // test that leaves early, so later tests do not see its formats.
    ~SettingsGuard() { rtl::DefaultFormatSettings() = FSaved; }

  private:
    rtl::FormatSettings FSaved;
};

TEST(ConvertValue, TextToIntegersParses32BitsAndTruncates) {
    EXPECT_EQ(ConvertText("12", bftSignedInt32)->As<int32_t>(), 12);
    EXPECT_EQ(ConvertText(" -12 ", bftSignedInt32)->As<int32_t>(), -12);
    // The parsed number is cut to the target's width and not refused: 300 - 256 = 44. In the same
    // way -1 becomes 65535 in 16 bits.
    EXPECT_EQ(ConvertText("300", bftUnsignedInt8)->As<uint8_t>(), 44);
    EXPECT_EQ(ConvertText("-1", bftUnsignedInt16)->As<uint16_t>(), 65535);
    // A 64-bit target parses the wider range, unlike the narrower targets below.
    EXPECT_EQ(ConvertText("4000000000", bftSignedInt64)->As<int64_t>(), 4000000000LL);
    // The 32-bit parse refuses four thousand million even for an unsigned 32-bit target.
    for (const char* bad : {"abc", "4000000000", "", "1.5", "12x"})
        EXPECT_EQ(ErrorOf([&] { ConvertText(bad, bftUnsignedInt32); }), err::CannotCastValue.Code)
            << bad;
    std::string message;
    EXPECT_EQ(ErrorOf([] { ConvertText("abc", bftSignedInt32); }, &message),
              err::CannotCastValue.Code);
    // The message names the types as STRING and INTEGER and not by their enum names.
    EXPECT_THAT(message, HasSubstr("Cannot cast from 'STRING' to 'INTEGER'"));
}

TEST(ConvertValue, TextToFloatUsesDotWhateverTheSettings) {
    SettingsGuard guard;
    for (char separator : {'.', ','}) {
        // With ',' as the user's separator "1.5" must still parse and "1,5" must still fail, so
        // stored text reads the same under other settings.
        rtl::DefaultFormatSettings().DecimalSeparator = separator;
        EXPECT_EQ(ConvertText("1.5", bftDouble)->As<double>(), 1.5);
        EXPECT_EQ(ConvertText("1.5", bftSingle)->As<float>(), 1.5f);
        EXPECT_EQ(ErrorOf([] { ConvertText("1,5", bftDouble); }), err::CannotCastValue.Code);
    }
    // The largest float is about 3.4e38. A number beyond it is an error and does not become
    // infinity.
    EXPECT_EQ(ErrorOf([] { ConvertText("1e39", bftSingle); }), err::CannotCastValue.Code);
}

TEST(ConvertValue, TextToDatesTriesLiteralFormsOnlyForAnsiText) {
    EXPECT_EQ(ConvertText("2020-02-29", bftDate)->As<int32_t>(), kLeapDay2020);
    const auto dt = ConvertText("2020-02-29 10:30:00", bftDateTime);
    EXPECT_EQ(dt->As<int32_t>(), kLeapDay2020);
    // The time follows the four-byte date and counts milliseconds: 10 * 3600000 + 30 * 60000 =
    // 37800000.
    EXPECT_EQ(LoadValue<int32_t>(static_cast<uint8_t*>(dt->Block.Get()) + 4), 37800000);
    EXPECT_EQ(ConvertText("10:30:00", bftTime)->As<int32_t>(), 37800000);
    // The form is right but the day does not exist, so the text is refused and not rolled over
    // into March.
    EXPECT_EQ(ErrorOf([] { ConvertText("2020-02-30", bftDate); }), err::CannotCastValue.Code);

    // With other user formats the literal forms still read ANSI text; wide text only the user's.
    SettingsGuard guard;
    rtl::DefaultFormatSettings().ShortDateFormat = "dd.mm.yyyy";
    rtl::DefaultFormatSettings().DateSeparator = '.';
    EXPECT_EQ(ConvertText("2020-02-29", bftDate)->As<int32_t>(), kLeapDay2020);
    // The same text succeeds as ANSI on the line before. Wide text gets no second try with the
    // literal forms.
    EXPECT_EQ(ErrorOf([] { ConvertWide(u"2020-02-29", bftDate); }), err::CannotCastValue.Code);
    EXPECT_EQ(ConvertWide(u"29.02.2020", bftDate)->As<int32_t>(), kLeapDay2020);
    EXPECT_EQ(ConvertText("29.02.2020", bftDate)->As<int32_t>(), kLeapDay2020);
}

TEST(ConvertValue, TextToLogicalNeverFails) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"1", true},
        {"yes", false}, {"", false},    {"0", false},   {"truex", false}};
    for (const auto& [text, expected] : cases) {
        const auto r = ConvertText(text, bftLogical);
        // True is stored with every bit set, not as 1. Text that is not recognised gives 0 and no
        // error, and "truex" shows that the whole word has to match.
        EXPECT_EQ(r->As<uint16_t>(), expected ? 0xFFFF : 0) << text;
    }
}

TEST(ConvertValue, FloatToIntegerTruncatesTowardZeroWithinRange) {
    EXPECT_EQ(ConvertFixed(2.9, bftDouble, bftSignedInt32)->As<int32_t>(), 2);
    EXPECT_EQ(ConvertFixed(-2.9, bftDouble, bftSignedInt32)->As<int32_t>(), -2);
    // Two steps: 300.7 loses its fraction and becomes 300, then the cut to eight bits leaves 44.
    EXPECT_EQ(ConvertFixed(300.7, bftDouble, bftUnsignedInt8)->As<uint8_t>(), 44);
    // In C++ the result of casting such values to an integer is undefined, so they have to be
    // caught before the cast.
    for (double bad : {1e30, -1e30, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(ErrorOf([&] { ConvertFixed(bad, bftDouble, bftSignedInt32); }),
                  err::CannotCastValue.Code)
            << bad;
    EXPECT_EQ(ErrorOf([] { ConvertFixed(1e300, bftDouble, bftSingle); }),
              err::CannotCastValue.Code);
}

TEST(ConvertValue, FloatToDateAndTimeCountDaysAndMilliseconds) {
    // The whole part counts days and the fraction is a share of a day: 0.75 * 24 gives 18 hours.
    const auto dt = ConvertFixed(3.75, bftDouble, bftDateTime);
    EXPECT_EQ(dt->Size, 8);
    EXPECT_EQ(dt->As<int32_t>(), 3);
    EXPECT_EQ(LoadValue<int32_t>(static_cast<uint8_t*>(dt->Block.Get()) + 4), 18 * 3600000);
    // With a plain time as target the number counts milliseconds, not days, so 3.75 gives 3.
    EXPECT_EQ(ConvertFixed(3.75, bftDouble, bftTime)->As<int32_t>(), 3);
    // A day has 86400000 milliseconds. The value wraps round at that limit and leaves 1.
    EXPECT_EQ(ConvertFixed(86400001.0, bftDouble, bftTime)->As<int32_t>(), 1);

    // Going back, 12 of 24 hours make the fraction 0.5, so day 10 at noon reads as 10.5.
    const TVexDateTime noon{10, 12 * 3600000};
    EXPECT_EQ(ConvertFixed(noon, bftDateTime, bftDouble)->As<double>(), 10.5);
    EXPECT_EQ(ConvertFixed(noon, bftDateTime, bftSingle)->As<float>(), 10.5f);
    const auto ext = ConvertFixed(noon, bftDateTime, bftExtended);
    EXPECT_EQ(ext->Size, 10);
    EXPECT_EQ(rtl::ExtendedToLongDouble(ext->Block.Get()), 10.5L);
    // An integer target gets the day number and drops the time.
    EXPECT_EQ(ConvertFixed(noon, bftDateTime, bftSignedInt32)->As<int32_t>(), 10);
}

TEST(ConvertValue, EmptyDateIsEmptyTextButMidnightIsATime) {
    EXPECT_EQ(ConvertFixed(EmptyVexDate, bftDate, bftVarchar)->Text(), "");
    // The empty date also counts as false when read as a logical.
    EXPECT_FALSE(ConvertFixed(EmptyVexDate, bftDate, bftLogical)->As<uint16_t>());
    EXPECT_EQ(ConvertFixed(kLeapDay2020, bftDate, bftVarchar)->Text(), "2020-02-29");
    // The day after the empty date is not itself empty, but it cannot be written as a date, so it
    // raises an error and does not give empty text.
    EXPECT_EQ(ErrorOf([] { ConvertFixed(EmptyVexDate + 1, bftDate, bftVarchar); }),
              err::CannotCastValue.Code);
    // Midnight must not turn into '' (which a setter stores as NULL).
    const auto midnight = ConvertFixed(int32_t{0}, bftTime, bftVarchar);
    EXPECT_EQ(midnight->Text(), "00:00:00");
    // The text must read back as the same time, which an empty string could not do.
    EXPECT_EQ(ConvertText(midnight->Text().c_str(), bftTime)->As<int32_t>(), 0);
    EXPECT_EQ(ConvertFixed(int32_t{37800000}, bftTime, bftVarchar)->Text(), "10:30:00");
    const TVexDateTime emptyDateTime{EmptyVexDate, 0};
    EXPECT_EQ(ConvertFixed(emptyDateTime, bftDateTime, bftVarchar)->Text(), "");
    // A time without a date shows the time alone, which reads back as a time.
    const TVexDateTime timeOnly{EmptyVexDate, 37800000};
    EXPECT_EQ(ConvertFixed(timeOnly, bftDateTime, bftVarchar)->Text(), "10:30:00");
    const TVexDateTime atMidnight{kLeapDay2020, 0};
    // A time of zero is left out when there is a date, so midnight on that day prints like a plain
    // date.
    EXPECT_EQ(ConvertFixed(atMidnight, bftDateTime, bftVarchar)->Text(), "2020-02-29");
    const TVexDateTime withTime{kLeapDay2020, 37800000};
    EXPECT_EQ(ConvertFixed(withTime, bftDateTime, bftVarchar)->Text(), "2020-02-29 10:30:00");
}

TEST(ConvertValue, IntegersWidenBySignednessAndTruncate) {
    // The source's sign decides how it widens: -1 fills the upper bits with ones and gives 65535,
    // while the unsigned 255 two lines below stays 255 in 32 bits.
    EXPECT_EQ(ConvertFixed(int8_t{-1}, bftSignedInt8, bftUnsignedInt16)->As<uint16_t>(), 65535);
    EXPECT_EQ(ConvertFixed(uint8_t{255}, bftUnsignedInt8, bftSignedInt8)->As<int8_t>(), -1);
    EXPECT_EQ(ConvertFixed(uint8_t{255}, bftUnsignedInt8, bftSignedInt32)->As<int32_t>(), 255);
    // The low 32 bits are kept as the day number: 0x100000005 leaves 5.
    EXPECT_EQ(ConvertFixed(int64_t{0x100000005}, bftSignedInt64, bftDate)->As<int32_t>(), 5);
    EXPECT_EQ(ConvertFixed(uint32_t{4294967295u}, bftUnsignedInt32, bftVarchar)->Text(),
              "4294967295");
    // The smallest 64-bit number has no positive counterpart, so code that negates it before
    // printing the digits would overflow.
    EXPECT_EQ(ConvertFixed(int64_t{INT64_MIN}, bftSignedInt64, bftVarchar)->Text(),
              "-9223372036854775808");
}

TEST(ConvertValue, ShortFixedSourceIsNotReadPastItsSize) {
    const auto byte = std::make_unique<uint8_t>(7);  // one byte on the heap: ASan sees overruns
    // The given size of 1 wins over the four bytes of the type. The missing three have to count as
    // zero for the result to be 7.
    EXPECT_EQ(Convert(byte.get(), 1, bftSignedInt32, bftVarchar)->Text(), "7");
}

TEST(ConvertValue, TextResultsCountTheTerminator) {
    const auto ansi = ConvertFixed(int32_t{-42}, bftSignedInt32, bftVarchar);
    // Sizes are in bytes with the terminator: three characters and one make 4 in narrow text and 8
    // in wide text.
    EXPECT_EQ(ansi->Size, 4);
    const auto wide = ConvertFixed(int32_t{-42}, bftSignedInt32, bftWideVarchar);
    EXPECT_EQ(wide->Size, 8);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wide->Block.Get())), u"-42");
    const auto fromWide = ConvertWide(u"h\u00e9llo", bftVarchar);
    EXPECT_EQ(fromWide->Text(), "h\xc3\xa9llo");
    // The accented letter takes two bytes in UTF-8, so five characters make six bytes, plus the
    // terminator.
    EXPECT_EQ(fromWide->Size, 7);
}

TEST(ConvertValue, FloatTextParsesBack) {
    for (double v : {0.1, -1234.5678, 1e20, 1.5e-7, 123456789012345.0, 0.0}) {
        const auto text = ConvertFixed(v, bftDouble, bftVarchar);
        // Compared exactly and without a tolerance, so the text must carry enough digits to
        // restore the same double.
        EXPECT_EQ(ConvertText(text->Text().c_str(), bftDouble)->As<double>(), v) << text->Text();
    }
    EXPECT_EQ(ConvertFixed(1.5, bftCurrency, bftVarchar)->Text(), "1.5");
    EXPECT_EQ(ConvertFixed(2.0, bftCurrency, bftVarchar)->Text(), "2");
    // Currency keeps four decimal places, so 1.23456 is rounded to 1.2346.
    EXPECT_EQ(ConvertText("1.23456", bftCurrency)->As<double>(), 1.2346);
}

TEST(ConvertValue, LogicalAndCurrencyMeetNoDates) {
    std::string message;
    // The code differs from the one for bad values: here the pair of types is refused, whatever
    // the value.
    EXPECT_EQ(ErrorOf([] { ConvertFixed(uint16_t{0xFFFF}, bftLogical, bftDate); }, &message),
              err::CannotCastTypes.Code);
    EXPECT_THAT(message, HasSubstr("Cannot cast from 'LOGICAL' to 'DATE'"));
    EXPECT_EQ(ErrorOf([] { ConvertFixed(1.0, bftCurrency, bftTime); }), err::CannotCastTypes.Code);
    EXPECT_EQ(ConvertFixed(uint16_t{1}, bftLogical, bftVarchar)->Text(), "True");
    // Converting to the same type copies the stored value, so 7 stays 7 and is not turned into
    // 0xFFFF.
    EXPECT_EQ(ConvertFixed(uint16_t{7}, bftLogical, bftLogical)->As<uint16_t>(), 7);
    EXPECT_EQ(ConvertFixed(uint16_t{0}, bftLogical, bftDouble)->As<double>(), 0.0);
}

TEST(ConvertValue, UnsupportedPairsRaise30052) {
    const uint8_t bytes[16] = {'a', 'b', 0};
    for (TVexBaseFieldType to : {bftVarchar, bftSignedInt32, bftBlob, bftDouble})
        EXPECT_EQ(ErrorOf([&] { Convert(bytes, 3, bftBlob, to); }), err::CannotCastTypes.Code)
            << int(to);
    // These targets are refused even when the source is readable text. bftBlob is not in the list
    // because text does convert to it.
    for (TVexBaseFieldType to : {bftUnknown, bftClob, bftWideClob, bftBytes, bftVarBytes, bftBFile})
        EXPECT_EQ(ErrorOf([&] { Convert(bytes, 3, bftVarchar, to); }), err::CannotCastTypes.Code)
            << int(to);
    // An integer cannot become a blob, so that target depends on the source type.
    EXPECT_EQ(ErrorOf([&] { Convert(bytes, 4, bftSignedInt32, bftBlob); }),
              err::CannotCastTypes.Code);
}

TEST(ConvertValue, ClobReadsItsSizeNotPastIt) {
    const char data[] = {'a', 'b', 'c', 'X', 'Y'};  // no terminator after the three bytes
    const auto r = Convert(data, 3, bftClob, bftVarchar);
    EXPECT_EQ(r->Text(), "abc");
    EXPECT_EQ(r->Size, 4);
    const char16_t wide[] = {u'4', u'2', u'9'};
    // The size of a wide clob is in bytes: 4 bytes cover '4' and '2' and leave out the '9'.
    EXPECT_EQ(Convert(wide, 4, bftWideClob, bftSignedInt32)->As<int32_t>(), 42);
    EXPECT_EQ(Convert(wide, 4, bftWideClob, bftVarchar)->Text(), "42");
}

TEST(ConvertValue, TextToBlobKeepsTheTerminator) {
    const auto ansi = ConvertText("ab", bftBlob);
    // Two characters and the terminator give 3 bytes, and 6 in wide text, so a blob made from text
    // is longer than the visible characters.
    EXPECT_EQ(ansi->Size, 3);
    const auto wide = ConvertWide(u"ab", bftBlob);
    EXPECT_EQ(wide->Size, 6);
}

}  // namespace
}  // namespace vex
