// Date-time numbers (days since 1899-12-30 with the time as fraction) and calendar helpers.
#pragma once

#include <cstdint>

#include "platform/rtl/exception.h"

namespace rtl {

// A date-time number: days since 1899-12-30 (day 0), the time of day as the fraction. Before day 0
// the whole number counts days backwards and the fraction still adds a time of day: -1.25 is
// 1899-12-29 06:00. Valid dates run from 0001-01-01 to 9999-12-31.
using TDateTime = double;

constexpr int32_t SecsPerDay = 24 * 60 * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int32_t DateDelta = 693594;
constexpr TDateTime MinDateTime = -693593.0;         // 0001-01-01
constexpr TDateTime MaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

// Raised for impossible dates and times and text that does not convert.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

bool IsLeapYear(int32_t year);
int32_t DaysInMonth(int32_t year, int32_t month);

// False (no value) for an impossible date or time.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& value);
bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec, TDateTime& value);
// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int32_t year, int32_t month, int32_t day);
TDateTime EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec);
// Before day 0 the time is subtracted, so that the fraction still adds a time of day.
TDateTime EncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t min,
                         int32_t sec, int32_t msec);

// A date-time number split into a day number (0001-01-01 is 1) and milliseconds since midnight
// (0 to 86,399,999). The time is rounded to the nearest millisecond; a time that rounds to
// midnight moves to the next day. Raises EConvertError outside the valid range (and for NaN).
struct TimeStamp {
    int32_t Date;
    int32_t Time;
};
TimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(TimeStamp ts);

// The local date and time of the system clock, to the millisecond.
TDateTime Now();

void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day);
void DecodeTime(TDateTime value, int32_t& hour, int32_t& min, int32_t& sec, int32_t& msec);
void DecodeDateTime(TDateTime value, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                    int32_t& min, int32_t& sec, int32_t& msec);
// Day number (0001-01-01 is 1) to and from the calendar; DayNumberToDate raises EConvertError
// outside 0001-01-01 .. 9999-12-31.
int32_t DateToDayNumber(int32_t year, int32_t month, int32_t day);
void DayNumberToDate(int32_t dayNumber, int32_t& year, int32_t& month, int32_t& day);

// The 10-byte x87 extended format (little-endian: 64-bit significand with explicit integer bit,
// then sign and 15-bit exponent).
constexpr int ExtendedSize = 10;
void LongDoubleToExtended(long double value, uint8_t (&bytes)[ExtendedSize]);
void LongDoubleToExtended(long double value, void* bytes);
long double ExtendedToLongDouble(const void* bytes);

}  // namespace rtl
