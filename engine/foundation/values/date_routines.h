// Stored dates and date-times and their conversion to date-time numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/date_time.h"

namespace vex {

// Stored dates count days from 0001-01-01 (day 1); date-time number 0 (1899-12-30) is this day.
constexpr int32_t VexDateDelta = rtl::DateDelta;

// A stored date-time: Date as a stored date, Time as milliseconds since midnight.
struct TVexDateTime {
    int32_t Date;
    int32_t Time;
};

// Trunc(value) + 693594 (wrapping to 32 bits like the stored number; NaN counts as 0).
int32_t TDateToVexDate(double value);
// date - 693594.
double VexDateToTDate(int32_t date);
// Frac(value) * 86,400,000 rounded half to even, taken modulo one day: a time within half a
// millisecond of midnight is midnight (0). Before 1899-12-30 the time is negative, as the
// fraction is.
int32_t TTimeToVexTime(double value);
// Frac(time / 86,400,000).
double VexTimeToTTime(int32_t time);
// Date and time as above; a time that rounds to a whole day moves to the next day.
TVexDateTime TDateTimeToVexDateTime(double value);
double VexDateTimeToTDateTime(const TVexDateTime& value);

// Strict literal forms YYYY-MM-DD, HH:NN:SS and YYYY-MM-DD HH:NN:SS: digit groups of exactly
// that many digits, each ended by any one character or the end; at most one character may
// follow the last group. False for any other shape; a well-shaped impossible date or time
// raises rtl::EConvertError.
bool TryParseDateString(std::string_view text, double& value);
bool TryParseTimeString(std::string_view text, double& value);
bool TryParseDateTimeString(std::string_view text, double& value);

}  // namespace vex
