// The user's format settings and the value-to-text conversions that use them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/rtl/date_time.h"

namespace rtl {

// The "user's settings" of every value-to-text conversion (and of the text conversions that
// follow them). Text written with a set of settings always parses back with the same set.
// Date and time formats use y (year), m (month; minute right after h), d, h, n (minute),
// s, z (milliseconds); doubled letters pad with zeros, "yy" gives two year digits; other
// characters and text in quotes are copied.
struct FormatSettings {
    char DecimalSeparator = '.';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
    // Month names January first, day names Sunday first; the SQL engine's date formats write
    // and read them. A program in another language sets its own.
    std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
};

// The process's settings; change them only before the engine runs.
FormatSettings& DefaultFormatSettings();

// General format with 15 significant digits: no trailing zeros, exponent form ("1.5E20",
// "1E-7") when the decimal exponent is 15 or more or below -4. NaN and infinities give
// "NAN", "INF", "-INF".
std::string FloatToStr(long double value, const FormatSettings& fs = DefaultFormatSettings());
// At most four decimals, rounded; no trailing zeros.
std::string CurrToStr(double amount, const FormatSettings& fs = DefaultFormatSettings());

// Optional blanks, sign, digits with at most one decimal separator, optional exponent
// (E or e, sign, digits), optional blanks; nothing else. Out-of-range values fail.
bool TryStrToFloat(std::string_view text, long double& value,
                   const FormatSettings& fs = DefaultFormatSettings());
bool TryStrToFloat(std::string_view text, double& value,
                   const FormatSettings& fs = DefaultFormatSettings());
// As TryStrToFloat, rounded to four decimals.
bool TryStrToCurr(std::string_view text, double& value,
                  const FormatSettings& fs = DefaultFormatSettings());

// Date-time to text: ShortDateFormat, LongTimeFormat; DateTimeToStr leaves the time out at
// midnight. Raise EConvertError outside the valid dates.
std::string DateToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
std::string DateTimeToStr(TDateTime value, const FormatSettings& fs = DefaultFormatSettings());
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const FormatSettings& fs = DefaultFormatSettings());

// Text to date-time: the date as three numbers in the order of ShortDateFormat separated by
// DateSeparator; the time as hours, minutes, optional seconds and optional milliseconds
// (after "."), separated by TimeSeparator; a date-time is a date, blanks, and an optional time.
// Blanks around the text are ignored. False for text of another shape or an impossible value.
bool TryStrToDate(std::string_view text, TDateTime& value,
                  const FormatSettings& fs = DefaultFormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const FormatSettings& fs = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const FormatSettings& fs = DefaultFormatSettings());

}  // namespace rtl
