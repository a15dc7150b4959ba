// Tests of formatting and parsing with the user's settings.
#include "platform/rtl/format_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

// Checks that numbers, dates and times are written and read by the rules in a FormatSettings
// value, or by the defaults when none is given. Tables of fixed texts pin down the accepted and
// refused forms. Other tests send a value through writing and reading and compare it with the
// start, and random decimal texts are held against the C library.
TEST(FormatSettings, WritesFloatsInGeneralFormat) {
    // At most 15 significant digits are written. The exponent form starts at 1E15 above and below
    // 0.0001, without a plus sign or leading zeros in the exponent.
    const struct {
        long double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2, "-2"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {-1.5e20, "-1.5E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {2.5e-300, "2.5E-300"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(rtl::FloatToStr(c.value), c.text);
    // Currency rounds to four decimals and drops trailing zeros; a negative amount that rounds to
    // zero loses its sign.
    EXPECT_EQ(rtl::CurrToStr(1.23456), "1.2346");
    EXPECT_EQ(rtl::CurrToStr(10.5), "10.5");
    EXPECT_EQ(rtl::CurrToStr(2), "2");
    EXPECT_EQ(rtl::CurrToStr(-0.00001), "0");
}

TEST(FormatSettings, ReadsFloatsStrictly) {
    // Spaces may surround the number but not split it, and digits on one side of the point are
    // enough. A lone point, an unfinished exponent, hexadecimal and a value too large for a double
    // are refused.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},   {" -2e3 ", true, -2000}, {".5", true, 0.5}, {"5.", true, 5},
        {"+7E-1", true, 0.7}, {"1,5", false, 0},       {"", false, 0},    {".", false, 0},
        {"1e", false, 0},     {"abc", false, 0},       {"1 2", false, 0}, {"1e400", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(rtl::TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    rtl::FormatSettings comma;
    comma.DecimalSeparator = ',';
    double v;
    EXPECT_TRUE(rtl::TryStrToFloat("1,5", v, comma));
    EXPECT_EQ(v, 1.5);
    // The separator in the settings replaces the point instead of being accepted beside it.
    EXPECT_FALSE(rtl::TryStrToFloat("1.5", v, comma));
    EXPECT_EQ(rtl::FloatToStr(1.5, comma), "1,5");
    EXPECT_TRUE(rtl::TryStrToCurr("2,00004", v, comma));
    EXPECT_EQ(v, 2.0);  // four decimals
}

TEST(FormatSettings, ReadsDoublesCorrectlyRounded) {
    // The C library's reader (the tests keep the "C" locale) as the oracle.
    std::mt19937_64 rng(7);
    // Each text has 20 digits, more than a double can keep, so the result depends on rounding.
    // Exponents run from -300 to 299, which stays below overflow, and the fixed seed repeats the
    // same texts in each run.
    for (int i = 0; i < 20000; ++i) {
        std::string text = std::to_string(rng() % 10) + ".";
        for (int d = 0; d < 19; ++d) text += static_cast<char>('0' + rng() % 10);
        text += "e" + std::to_string(static_cast<int>(rng() % 600) - 300);
        double v = 0;
        ASSERT_TRUE(rtl::TryStrToFloat(text, v)) << text;
        ASSERT_EQ(v, std::strtod(text.c_str(), nullptr)) << text;
    }
}

TEST(FormatSettings, FloatTextParsesBack) {
    for (long double x : {1.0L / 3, -2.5e-7L, 6.02214076e23L, 1e15L, 0.0001L, 99999999999999.9L}) {
        long double back;
        ASSERT_TRUE(rtl::TryStrToFloat(rtl::FloatToStr(x), back)) << rtl::FloatToStr(x);
        // Only 15 digits are written, so the value comes back close but not exact; the ratio makes
        // the tolerance relative for large and small values alike.
        EXPECT_NEAR(static_cast<double>(back / x), 1.0, 1e-14);
    }
}

TEST(FormatSettings, WritesAndReadsDatesAndTimes) {
    const double leapNoon = 45351.5;  // 2024-02-29 12:00
    EXPECT_EQ(rtl::DateToStr(leapNoon), "2024-02-29");
    EXPECT_EQ(rtl::TimeToStr(leapNoon), "12:00:00");
    EXPECT_EQ(rtl::DateTimeToStr(leapNoon), "2024-02-29 12:00:00");
    EXPECT_EQ(rtl::DateTimeToStr(45351), "2024-02-29");  // no time at midnight
    EXPECT_EQ(rtl::DateTimeToStr(-1.25), "1899-12-29 06:00:00");
    // The first m is the month, the one after h the minute. The slash is written as the date
    // separator of the settings, quoted parts are copied, and z gives the 7 milliseconds.
    EXPECT_EQ(rtl::FormatDateTime("d/m/yy h:m 'at' s\"s\" z", 45351.5 + 7.0 / 86400000),
              "29-2-24 12:0 at 0s 7");

    // The fractions are halves and quarters, exact in binary, so the values can be compared for
    // equality. 2958465.5 and -693593 lie on the last and first days of the calendar.
    for (double v : {leapNoon, 45351.0, -1.25, 0.75, 2958465.5, -693593.0}) {
        double back;
        ASSERT_TRUE(rtl::TryStrToDateTime(rtl::DateTimeToStr(v), back)) << v;
        EXPECT_EQ(back, v);
    }
    double t;
    ASSERT_TRUE(rtl::TryStrToTime(" 6:05 ", t));
    EXPECT_EQ(t, rtl::EncodeTime(6, 5, 0, 0));
    ASSERT_TRUE(rtl::TryStrToTime("06:05:07.25", t));
    // The digits after the point are a count of milliseconds, not a decimal fraction: .25 is 25
    // ms, not 250.
    EXPECT_EQ(t, rtl::EncodeTime(6, 5, 7, 25));
    // A slash is accepted on input although these settings write a dash, and month and day may
    // have one digit.
    ASSERT_TRUE(rtl::TryStrToDate("2024/2/9", t));
    EXPECT_EQ(t, rtl::EncodeDate(2024, 2, 9));
    // Each text must be refused by both readers, so a date alone or a date with a bad time does
    // not pass as a time either.
    for (const char* bad : {"2024-02-30", "2024-02", "2024-02-29x", "20240-02-01", "24:00:00",
                            "2024-02-29 25:00", "12:60", ""}) {
        EXPECT_FALSE(rtl::TryStrToDateTime(bad, t)) << bad;
        EXPECT_FALSE(rtl::TryStrToTime(bad, t)) << bad;
    }
}

TEST(FormatSettings, OtherSettingsParseBack) {
    rtl::FormatSettings fs;
    fs.ShortDateFormat = "dd.mm.yyyy";
    // The slash does not appear in the output because the date pattern has literal dots; the
    // reader must still follow the pattern and accept them.
    fs.DateSeparator = '/';
    fs.LongTimeFormat = "hh:nn:ss.zzz";
    const double v = rtl::EncodeDateTime(2024, 2, 29, 13, 4, 5, 67);
    const std::string text = rtl::DateTimeToStr(v, fs);
    EXPECT_EQ(text, "29.02.2024 13:04:05.067");
    double back;
    ASSERT_TRUE(rtl::TryStrToDateTime(text, back, fs));
    EXPECT_EQ(back, v);
}

}  // namespace
