// Date-time numbers: calendar arithmetic and the 80-bit extended-float form.
#include "platform/rtl/date_time.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

namespace rtl {

namespace {

constexpr int32_t MaxDayNumber = 3652059;  // 9999-12-31
// Row 1 is for leap years. Column m holds the days up to the end of month m, so column m - 1 gives
// the days before it; column 0 spares January a special case.
constexpr int32_t CumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

}  // namespace

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// An impossible month gives 0 days. For February 2024 the result is 60 - 31 = 29.
int32_t DaysInMonth(int32_t year, int32_t month) {
    if (month < 1 || month > 12) return 0;
    const int leap = IsLeapYear(year) ? 1 : 0;
    return CumulativeDays[leap][month] - CumulativeDays[leap][month - 1];
}

// Counts the days of all full years before this one, then the months before this month, then the
// day. For 1899-12-30, y is 1898: 692770 + 474 - 18 + 4 + 334 + 30 = 693594, which is DateDelta.
// The day is taken as given; TryEncodeDate checks it beforehand.
int32_t DateToDayNumber(int32_t year, int32_t month, int32_t day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        throw EConvertError("Invalid argument to date encode");
    const int32_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 +
           CumulativeDays[IsLeapYear(year) ? 1 : 0][month - 1] + day;
}

void DayNumberToDate(int32_t dayNumber, int32_t& year, int32_t& month, int32_t& day) {
    if (dayNumber < 1 || dayNumber > MaxDayNumber)
        throw EConvertError("Date out of range: day number " + std::to_string(dayNumber));
    // Counting from zero lets plain division peel off cycles of 400 years (146097 days), 100 years
    // (36524), 4 years (1461) and single years.
    int32_t t = dayNumber - 1;
    const int32_t c400 = t / 146097;
    t %= 146097;
    int32_t c100 = t / 36524;
    // The fourth century of a cycle is one day longer, so its last day would divide to 4. Day
    // number 146097 gives t = 146096 and c100 = 4, cut to 3; c1 is cut likewise below, and the
    // result is 0400-12-31.
    if (c100 == 4) c100 = 3;  // the last day of a 400-year cycle
    t -= c100 * 36524;
    const int32_t c4 = t / 1461;
    t %= 1461;
    int32_t c1 = t / 365;
    if (c1 == 4) c1 = 3;  // the last day of a leap year
    t -= c1 * 365;
    year = c400 * 400 + c100 * 100 + c4 * 4 + c1 + 1;
    // The last column, 365 or 366, is greater than any t left here, so the month search stops at
    // 12 at the latest.
    const int32_t* cum = CumulativeDays[IsLeapYear(year) ? 1 : 0];
    month = 1;
    while (t >= cum[month]) ++month;
    day = t - cum[month - 1] + 1;
}

// On false, value keeps what it held before.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& value) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    value = DateToDayNumber(year, month, day) - DateDelta;
    return true;
}

bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec, TDateTime& value) {
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
        msec >= 1000)
        return false;
    // The largest sum, 86,399,999, fits in 32 bits. The cast makes the division a floating-point
    // one: 06:00 is 21,600,000 / 86,400,000 = 0.25.
    value = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int32_t year, int32_t month, int32_t day) {
    TDateTime v;
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec) {
    TDateTime v;
    if (!TryEncodeTime(hour, min, sec, msec, v))
        throw EConvertError("Invalid argument to time encode");
    return v;
}

TDateTime EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min,
                         int32_t sec, int32_t msec) {
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, min, sec, msec);
    return d < 0 ? d - t : d + t;
}

TimeStamp DateTimeToTimeStamp(TDateTime value) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. It also keeps the cast to int32_t in range. The margin of one day is needed because
    // -693593.75 is 18:00 on the first valid day, although it lies below MinDateTime.
    if (!(value > MinDateTime - 1 && value < MaxDateTime + 1))
        throw EConvertError("Invalid date-time value");
    // Truncation goes towards zero, unlike floor: -1.25 splits into day -1 and 0.25, so the date
    // is 693593 and the time 21,600,000 ms.
    const double whole = std::trunc(value);
    auto date = static_cast<int32_t>(whole) + DateDelta;
    auto time = static_cast<int32_t>(std::nearbyint(std::fabs(value - whole) * MSecsPerDay));
    if (time >= MSecsPerDay) {  // rounds up to the next midnight
        time = 0;
        ++date;
    }
    // Checked again because the wide range above lets day 2958466 through, and because rounding up
    // can move 9999-12-31 to the day after.
    if (date < 1 || date > MaxDayNumber) throw EConvertError("Invalid date-time value");
    return {date, time};
}

TDateTime TimeStampToDateTime(TimeStamp ts) {
    // In double: a stored day number near the 32-bit limit would overflow the difference.
    const double d = static_cast<double>(ts.Date) - DateDelta;
    const double t = static_cast<double>(ts.Time) / MSecsPerDay;
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day) {
    DayNumberToDate(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec) {
    // Time is below one day, so the hour needs no remainder: 21,600,000 ms becomes 21,600 s, then
    // 360 min, then hour 6.
    int32_t t = DateTimeToTimeStamp(value).Time;
    msec = t % 1000;
    t /= 1000;
    sec = t % 60;
    t /= 60;
    min = t % 60;
    hour = t / 60;
}

void DecodeDateTime(TDateTime value, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                    int32_t& min, int32_t& sec, int32_t& msec) {
    // Both calls round the same value in the same way, so a time that rounds to midnight comes out
    // as 00:00 with the next day's date.
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

// Extended: bytes 0-7 significand (bit 63 the explicit integer bit), bytes 8-9 sign and biased
// exponent (bias 16383).
void LongDoubleToExtended(long double value, void* bytes) {
    // A zero value takes none of the branches below and keeps both fields 0; its sign is still
    // stored, so -0.0 survives.
    uint64_t mantissa = 0;
    uint32_t exponent = 0;
    const uint32_t sign = std::signbit(value) ? 0x8000u : 0u;
    if (std::isnan(value)) {
        exponent = 0x7FFF;
        // Bit 62 beside the integer bit marks a quiet NaN. With bit 63 alone the pattern would be
        // infinity.
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(value)) {
        exponent = 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (value != 0) {
        int e = 0;
        const long double m = std::frexp(std::fabs(value), &e);  // [0.5, 1)
        // 64 significant bits are exact for the x87 format; coarser long doubles round nothing.
        mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
        // frexp gives a fraction from 0.5, one power of two below the format's 1.x form, hence e -
        // 1. For 1.0, m is 0.5 and e is 1: the significand is 2^63 and the biased exponent 16383.
        int biased = e - 1 + 16383;
        if (biased <= 0) {  // subnormal: no integer bit, exponent field 0
            const int shift = 1 - biased;
            // Shifting a 64-bit value by 64 or more is undefined in C++, so such tiny values
            // become zero explicitly.
            mantissa = shift >= 64 ? 0 : mantissa >> shift;
            biased = 0;
        } else if (biased >= 0x7FFF) {
            biased = 0x7FFF;
            mantissa = 0x8000000000000000ull;
        }
        exponent = static_cast<uint32_t>(biased);
    }
    // The target needs room for ExtendedSize bytes but no alignment. Shifting out single bytes
    // gives the same layout on any host: 1.0 ends in 80 FF 3F.
    auto* out = static_cast<uint8_t*>(bytes);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
    const uint32_t top = sign | exponent;
    out[8] = static_cast<uint8_t>(top);
    out[9] = static_cast<uint8_t>(top >> 8);
}

void LongDoubleToExtended(long double value, uint8_t (&bytes)[ExtendedSize]) {
    LongDoubleToExtended(value, static_cast<void*>(bytes));
}

long double ExtendedToLongDouble(const void* bytes) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | in[i];
    const uint32_t top = in[8] | (static_cast<uint32_t>(in[9]) << 8);
    const bool negative = (top & 0x8000u) != 0;
    const int exponent = static_cast<int>(top & 0x7FFFu);
    long double v;
    if (exponent == 0x7FFF) {
        // The shift drops the integer bit, so only the fraction decides between infinity and NaN.
        v = (mantissa << 1) == 0 ? HUGE_VALL : NAN;
    } else if (exponent != 0 && (mantissa >> 63) == 0) {
        v = NAN;  // unnormal: the processor rejects it as an invalid operand
    } else {
        // Subnormals (exponent 0) scale as exponent 1 without the integer bit.
        v = std::ldexp(static_cast<long double>(mantissa),
                       (exponent == 0 ? 1 : exponent) - 16383 - 63);
    }
    // The sign is applied last, so it also reaches zero and infinity.
    return negative ? -v : v;
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm counts years from 1900 and months from 0. A leap second, reported as 60, is held at 59
    // because EncodeTime would raise for it. Nanoseconds are cut, not rounded, so milliseconds
    // stay at 999 or less.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                          static_cast<int32_t>(ts.tv_nsec / 1000000));
}

}  // namespace rtl
