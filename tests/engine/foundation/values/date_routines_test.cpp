// Tests of stored dates and date-time numbers.
#include "engine/foundation/values/date_routines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using rtl::MSecsPerDay;

// Checks the conversions between floating-point dates, counted in days from 1899-12-30, and the
// stored pair of an integer day number and milliseconds of the day, then the parsers that turn
// text into the floating-point form. The two day counts differ by the constant 693594, and the
// time is the day's fraction times MSecsPerDay. Expected values are fixed numbers or come from the
// rtl encoders. The parsers answer false for text of the wrong shape and raise when the shape fits
// but no such date or time exists.
TEST(DateRoutines, ConvertsStoredForms) {
    EXPECT_EQ(vex::TDateToVexDate(0), 693594);
    EXPECT_EQ(vex::VexDateToTDate(1), -693593);  // 0001-01-01
    EXPECT_EQ(vex::TDateToVexDate(rtl::EncodeDate(2024, 2, 29)), rtl::DateToDayNumber(2024, 2, 29));
    EXPECT_EQ(vex::TTimeToVexTime(0.5), MSecsPerDay / 2);
    EXPECT_EQ(vex::VexTimeToTTime(MSecsPerDay / 4), 0.25);

    const double leap = rtl::EncodeDateTime(2024, 2, 29, 10, 30, 0, 0);
    const vex::TVexDateTime dt = vex::TDateTimeToVexDateTime(leap);
    EXPECT_EQ(dt.Date, 738945);
    EXPECT_EQ(dt.Time, 37800000);
    EXPECT_DOUBLE_EQ(vex::VexDateTimeToTDateTime(dt), leap);

    // Before 1899-12-30 the stored time is negative, and the value comes back unchanged.
    const vex::TVexDateTime old = vex::TDateTimeToVexDateTime(-1.25);
    // The whole part and the fraction are both cut toward zero: -1.25 gives day -1, stored as
    // 693593, and -0.25 of a day, stored as -21600000 ms.
    EXPECT_EQ(old.Date, 693593);
    EXPECT_EQ(old.Time, -MSecsPerDay / 4);
    EXPECT_EQ(vex::VexDateTimeToTDateTime(old), -1.25);

    // Out-of-range numbers wrap like the stored 32 bits instead of overflowing.
    EXPECT_EQ(vex::TDateToVexDate(4294967296.0), 693594);
    EXPECT_EQ(vex::TDateToVexDate(std::nan("")), 693594);
    EXPECT_EQ(vex::TTimeToVexTime(std::nan("")), 0);
}

TEST(DateRoutines, TimeJustBeforeMidnightCarriesToTheNextDay) {
    // The fraction is 86399999.6 ms, so it rounds to a full day, which no stored time may hold.
    // The day goes forward by one even for negative values, because their fraction still counts
    // time after midnight: -1 - lastMoment has day -1 and becomes day 0.
    const double lastMoment = (MSecsPerDay - 0.4) / MSecsPerDay;  // rounds to 24:00:00.000
    const struct {
        double value;
        int32_t date;
        double back;
    } cases[] = {
        {45351 + lastMoment, 738946, 45352},  // 2024-02-29 -> 2024-03-01 00:00
        {-1 - lastMoment, 693594, 0},         // 1899-12-29 -> 1899-12-30 00:00
        {-lastMoment, 693595, 1},             // 1899-12-30 -> 1899-12-31 00:00
    };
    for (const auto& c : cases) {
        const vex::TVexDateTime dt = vex::TDateTimeToVexDateTime(c.value);
        EXPECT_EQ(dt.Date, c.date) << c.value;
        EXPECT_EQ(dt.Time, 0) << c.value;
        EXPECT_EQ(vex::VexDateTimeToTDateTime(dt), c.back) << c.value;
        EXPECT_EQ(vex::TTimeToVexTime(c.value), 0) << c.value;  // a time alone is midnight
    }
    // 86399999.4 ms rounds down, so the last millisecond of the day stays and does not wrap to 0.
    EXPECT_EQ(vex::TTimeToVexTime(1 - 0.6 / MSecsPerDay), MSecsPerDay - 1);
}

// A group ends at one character, and one may follow the last group, however many bytes the
// character takes.
TEST(DateRoutines, ParsesStrictLiterals) {
    const struct {
        const char* text;
        bool ok;
    } dates[] = {
        {"2024-02-29", true},
        {"2024/02/29", true},
        {"2024-02-29x", true},
        {"2024-2-29", false},
        {"24-02-29", false},
        {"2024-02-29xy", false},
        {"2024-02-290", false},
        {"", false},
        {"2024-02-29 12:30:45", false},
        {"2024\u00B702\u00B729", true},
        {"2024-02-29\u00E9", true},
        {"2024-02-29\u00E9x", false},
    };
    for (const auto& c : dates) {
        double v = 0;
        EXPECT_EQ(vex::TryParseDateString(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, rtl::EncodeDate(2024, 2, 29)) << c.text;
        }
    }
    double v = 0;
    // 2023 is no leap year, so this text has the right shape and still raises instead of returning
    // false. Callers have to handle both outcomes.
    EXPECT_THROW(vex::TryParseDateString("2023-02-29", v), rtl::EConvertError);
    EXPECT_THROW(vex::TryParseDateString("0000-01-01", v), rtl::EConvertError);

    ASSERT_TRUE(vex::TryParseTimeString("12:30:45", v));
    EXPECT_EQ(v, rtl::EncodeTime(12, 30, 45, 0));
    EXPECT_FALSE(vex::TryParseTimeString("12:30", v));
    EXPECT_FALSE(vex::TryParseTimeString("1:30:45", v));
    EXPECT_THROW(vex::TryParseTimeString("25:00:00", v), rtl::EConvertError);

    ASSERT_TRUE(vex::TryParseDateTimeString("2024-02-29 12:30:45", v));
    EXPECT_EQ(v, rtl::EncodeDateTime(2024, 2, 29, 12, 30, 45, 0));
    ASSERT_TRUE(vex::TryParseDateTimeString("1899-12-29T06:00:00", v));
    // The day is -1 and 06:00 is a quarter of a day, taken away from zero: -1 - 0.25. Adding the
    // quarter would give -0.75, which is another moment.
    EXPECT_EQ(v, -1.25);
    EXPECT_FALSE(vex::TryParseDateTimeString("2024-02-29", v));
    EXPECT_THROW(vex::TryParseDateTimeString("2024-02-29 12:60:00", v), rtl::EConvertError);
}

}  // namespace
