// Tests of date-time numbers and calendar helpers.
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

namespace chr = std::chrono;

// Independent oracle: the standard library's civil calendar.
int32_t ChronoDays(int y, unsigned m, unsigned d) {
    // Both dates become sys_days, so the difference is a plain count of days with 1899-12-30 as
    // zero: 1900-01-01 gives 2 and 1899-12-29 gives -1.
    const auto day = chr::sys_days(chr::year_month_day(chr::year(y), chr::month(m), chr::day(d)));
    const auto base = chr::sys_days(chr::year(1899) / 12 / 30);
    return static_cast<int32_t>((day - base).count());
}

TEST(DateTime, EncodesAndDecodesTheCalendar) {
    EXPECT_EQ(rtl::EncodeDate(1899, 12, 30), 0);
    // The first and last dates span 2958465 + 693593 + 1 = 3652059 days, which is the upper bound
    // of the loop below.
    EXPECT_EQ(rtl::EncodeDate(1, 1, 1), -693593);
    EXPECT_EQ(rtl::EncodeDate(9999, 12, 31), 2958465);
    // Every 97th day across the whole range, against the oracle, both ways.
    for (int32_t n = 1; n <= 3652059; n += 97) {
        int32_t y, m, d;
        rtl::DayNumberToDate(n, y, m, d);
        // Day number 1 is 0001-01-01, which the oracle puts at -693593, so DateDelta has to be
        // 693594 for this to hold.
        ASSERT_EQ(ChronoDays(y, static_cast<unsigned>(m), static_cast<unsigned>(d)),
                  n - rtl::DateDelta)
            << n;
        ASSERT_EQ(rtl::DateToDayNumber(y, m, d), n);
    }
    // The century years show the leap rule: 1600 and 2000 divide by 400 and have a February 29,
    // 1700 and 1900 do not. Going from February 28 to March 1 then takes 2 days or 1.
    for (int y : {1600, 1700, 1900, 2000, 2023, 2024}) {
        int32_t yy, m, d;
        rtl::DecodeDate(rtl::EncodeDate(y, 12, 31), yy, m, d);
        // Year, month and day are packed into one decimal number, so 2024-12-31 compares as
        // 20241231 and one check covers all three.
        EXPECT_EQ(yy * 10000 + m * 100 + d, y * 10000 + 1231);
        EXPECT_EQ(rtl::EncodeDate(y, 3, 1) - rtl::EncodeDate(y, 2, 28), rtl::IsLeapYear(y) ? 2 : 1);
    }
}

TEST(DateTime, RefusesImpossibleValues) {
    // Each row breaks one rule: a leap day in a common year, the years just outside 1 to 9999,
    // month 13, and day 31 in a month of 30.
    const int dates[][3] = {{2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 13, 1}, {2024, 4, 31}};
    for (const auto& d : dates) {
        rtl::TDateTime v;
        // The Try form reports the bad date by its result, while the plain form throws for the
        // same input.
        EXPECT_FALSE(rtl::TryEncodeDate(d[0], d[1], d[2], v));
        EXPECT_THROW(rtl::EncodeDate(d[0], d[1], d[2]), rtl::EConvertError);
    }
    const int times[][4] = {
        {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : times)
        EXPECT_THROW(rtl::EncodeTime(t[0], t[1], t[2], t[3]), rtl::EConvertError);
    // No failure is needed for the case where nothing is thrown, because the loop above already
    // demands the exception for this same date.
    try {
        rtl::EncodeDate(2023, 2, 29);
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
    int32_t y, m, d;
    // 2958466 is the day after 9999-12-31 and -693594 the day before 0001-01-01; 1e10 does not
    // even fit a 32-bit day count.
    for (double bad : {std::nan(""), 1e10, -1e10, 2958466.0, -693594.0})
        EXPECT_THROW(rtl::DecodeDate(bad, y, m, d), rtl::EConvertError) << bad;
}

TEST(DateTime, DaysBeforeDayZeroCarryTheirTimeAsAFraction) {
    // The fraction is a magnitude on both sides of zero: 6:00 on day -1 is -1.25, not -0.75.
    EXPECT_EQ(rtl::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_EQ(rtl::EncodeDateTime(1900, 1, 1, 18, 0, 0, 0), 2.75);
    // -0.5 is noon of day zero itself, the same moment as 0.5. The last two rows lie 0.4 ms before
    // a midnight, so rounding to whole milliseconds must carry into the next day, also when the
    // day is negative.
    const struct {
        double value;
        int32_t ymd, hms, ms;
    } cases[] = {
        {-1.25, 18991229, 60000, 0},
        {2.75, 19000101, 180000, 0},
        {-0.5, 18991230, 120000, 0},
        {45351.5 + 1.0 / rtl::MSecsPerDay, 20240229, 120000, 1},
        {1.0 - 0.4 / rtl::MSecsPerDay, 18991231, 0, 0},  // rounds to the next midnight
        {-1.0 - (rtl::MSecsPerDay - 0.4) / rtl::MSecsPerDay, 18991230, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t y, mo, d, h, mi, s, ms;
        rtl::DecodeDateTime(c.value, y, mo, d, h, mi, s, ms);
        EXPECT_EQ(y * 10000 + mo * 100 + d, c.ymd) << c.value;
        EXPECT_EQ(h * 10000 + mi * 100 + s, c.hms) << c.value;
        EXPECT_EQ(ms, c.ms) << c.value;
    }
    EXPECT_EQ(rtl::TimeStampToDateTime(rtl::DateTimeToTimeStamp(-1.25)), -1.25);
    // A stored day number at the 32-bit limit: the difference is taken without overflow.
    EXPECT_EQ(rtl::TimeStampToDateTime({INT32_MIN, 0}),
              static_cast<double>(INT32_MIN) - rtl::DateDelta);
}

TEST(DateTime, ExtendedRoundTrips) {
    // Published layout: 1.0 is 3FFF 8000000000000000.
    uint8_t one[rtl::ExtendedSize];
    rtl::LongDoubleToExtended(1.0L, one);
    // The bytes run from the lowest up: eight of significand, whose top byte 0x80 is the explicit
    // integer bit, then 0x3FFF as FF 3F.
    const uint8_t expected[] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_EQ(std::memcmp(one, expected, sizeof expected), 0);

    using L = std::numeric_limits<long double>;
    const long double values[] = {
        0.0L,     -0.0L,    1.0L,     -2.5L,           1.0L / 3,     3.14159L,      1e300L,
        -1e-300L, L::max(), L::min(), L::denorm_min(), L::min() / 3, L::infinity(), -L::infinity()};
    for (long double v : values) {
        uint8_t b[rtl::ExtendedSize];
        rtl::LongDoubleToExtended(v, b);
        const long double back = rtl::ExtendedToLongDouble(b);
        EXPECT_EQ(back, v);
        // -0.0 equals 0.0 in the comparison above, so a lost sign shows only here.
        EXPECT_EQ(std::signbit(back), std::signbit(v));
#if defined(__x86_64__) || defined(__i386__)
        // Here long double is the same format in memory: an independent check of the bytes.
        uint8_t native[sizeof(long double)];
        std::memcpy(native, &v, sizeof v);
        // Only the first ExtendedSize bytes are compared, as the rest of the native object is
        // padding with no defined content.
        EXPECT_EQ(std::memcmp(b, native, rtl::ExtendedSize), 0) << static_cast<double>(v);
#endif
    }
    // NaN never equals itself, so it cannot go through the loop above.
    uint8_t nan[rtl::ExtendedSize];
    rtl::LongDoubleToExtended(L::quiet_NaN(), nan);
    EXPECT_TRUE(std::isnan(rtl::ExtendedToLongDouble(nan)));
    // An exponent without the integer bit (unnormal) is no valid number.
    const uint8_t unnormal[] = {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F};
    EXPECT_TRUE(std::isnan(rtl::ExtendedToLongDouble(unnormal)));
}

}  // namespace
