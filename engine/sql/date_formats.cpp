// Date formats: tokenizing a pattern, writing a date-time number by it and reading one back.
#include "engine/sql/date_formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/sql/errors.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format.h"

namespace vex::sql {

// Indexed by TDateFormatType: the constructor casts the index of a matching word to the token
// type, and DebugGetTotenList goes the other way. Words and enum values must therefore keep the
// same order, with dfText right after the last word.
const char* const DateFormatWords[dfText] = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM"};

namespace {

// Upper limit for the candidates the constructor tries; a longer word added to the list would not
// be found until this is raised.
constexpr size_t LongestWord = 5;  // "MONTH"

const std::array<const char*, 12> RomanMonths = {"I",   "II",   "III", "IV", "V",  "VI",
                                                 "VII", "VIII", "IX",  "X",  "XI", "XII"};

// This test and IsTimeWord depend on the enum order: date words first up to dfD, then time words
// from dfHH12 to dfAMPM, then dfText.
bool IsDateWord(TDateFormatType t) {
    return t <= dfD;
}

bool IsTimeWord(TDateFormatType t) {
    return t >= dfHH12 && t <= dfAMPM;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Pads with zeros to at least width digits and cuts nothing off: 7 with width 2 gives "07", and 12
// with width 1 gives "12".
std::string Number(int32_t v, int width) {
    return rtl::Format("%0*d", width, v);
}

// Counts bytes, not characters, so a name with accented UTF-8 letters counts for more than it
// shows. The result is at least atLeast.
template <size_t N>
size_t LongestName(const std::array<std::string, N>& names, size_t atLeast) {
    size_t n = atLeast;
    for (const std::string& s : names) n = std::max(n, s.size());
    return n;
}

// The name of the list that the text at pos starts with (letter case ignored); the longest wins.
// Its index, or -1; len is its length in the text.
template <size_t N>
int32_t MatchName(const std::array<std::string, N>& names, std::string_view text, size_t pos,
                  size_t& len) {
    int32_t best = -1;
    len = 0;
    for (size_t i = 0; i < N; ++i) {
        const std::string& name = names[i];
        // Skips names that are not longer than the best match so far, so of two equally long
        // matches the first in the list stays. The last test keeps the slice compared below within
        // the text.
        if (name.empty() || name.size() <= len || pos + name.size() > text.size()) continue;
        if (rtl::UpperCaseUtf8(text.substr(pos, name.size())) != rtl::UpperCaseUtf8(name)) continue;
        best = static_cast<int32_t>(i);
        len = name.size();
    }
    return best;
}

[[noreturn]] void NotAnInteger(std::string_view s) {
    throw rtl::EConvertError(rtl::Format("'%s' is not a valid integer value", std::string(s)));
}

int32_t ToInteger(std::string_view s) {
    // Nine digits at most keep the value within int32_t, as 999999999 is below 2147483647. Empty
    // text, signs and spaces are rejected as well.
    if (s.empty() || s.size() > 9) NotAnInteger(s);
    int32_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) NotAnInteger(s);
        v = v * 10 + (c - '0');
    }
    return v;
}

// Field readers over the text at p.
struct TReader {
    std::string_view Text;
    size_t P = 0;

    // Takes width characters, or what is left at the end of the text. P moves on by the full width
    // even then, so it can pass the end; the other readers check for that before they slice.
    int32_t Fixed(size_t width) {
        const size_t n = P < Text.size() ? std::min(width, Text.size() - P) : 0;
        const int32_t v = ToInteger(Text.substr(std::min(P, Text.size()), n));
        P += width;
        return v;
    }
    // Two characters when the second is a digit, else one.
    int32_t OneOrTwo() {
        // On "7/15" the second character is no digit, so 7 is read and P stops at the slash; on
        // "12/15" both digits are taken.
        const size_t n = P + 1 < Text.size() && IsDigit(Text[P + 1]) ? 2 : 1;
        const int32_t v = ToInteger(P < Text.size() ? Text.substr(P, n) : std::string_view());
        P += n;
        return v;
    }
    // As many digits as there are, up to maxDigits.
    int32_t Digits(size_t maxDigits) {
        size_t n = 0;
        while (P + n < Text.size() && n < maxDigits && IsDigit(Text[P + n])) ++n;
        // With no digit at P, one character is still handed over, or an empty text at the end, so
        // that ToInteger raises the error instead of returning 0.
        const int32_t v = ToInteger(Text.substr(std::min(P, Text.size()), std::max<size_t>(n, 1)));
        P += n;
        return v;
    }
    std::string_view Rest() const { return P < Text.size() ? Text.substr(P) : std::string_view(); }
};

}  // namespace

// Splits the pattern into words and literal texts. Between tokens, start marks the beginning of
// literal text not yet stored, and text(end) stores it if there is some. "DD.MM" gives dfDD, the
// text "." and dfMM.
TDateFormater::TDateFormater(std::string_view pattern, const rtl::FormatSettings& settings)
    : FSettings(settings) {
    size_t start = 0;
    bool inSingle = false, inDouble = false;
    auto text = [&](size_t end) {
        if (end > start)
            FDateFormat.push_back({dfText, std::string(pattern.substr(start, end - start))});
    };
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (inSingle || inDouble) {
            if ((inSingle && c == '\'') || (inDouble && c == '"')) {
                // Two quotes in a row give an empty text that writes nothing.
                FDateFormat.push_back({dfText, std::string(pattern.substr(start, i - start))});
                inSingle = inDouble = false;
                // The next literal text starts behind the closing quote, which is itself not
                // written.
                start = i + 1;
            }
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            // Stores the unquoted text before the quote; start then moves past the quote.
            text(i);
            (c == '\'' ? inSingle : inDouble) = true;
            start = ++i;
            continue;
        }
        bool matched = false;
        // Tries the longest candidate first, so that "MONTH" is not taken as "MON" and "HH24" not
        // as "HH". In "MONDAY" neither "MONDA" nor "MOND" is a word, "MON" is, and the rest then
        // matches "DAY".
        for (size_t n = std::min(LongestWord, pattern.size() - i); n >= 1 && !matched; --n) {
            std::string candidate(pattern.substr(i, n));
            for (char& ch : candidate) ch = Upper(ch);
            for (int w = 0; w < dfText; ++w) {
                if (candidate != DateFormatWords[w]) continue;
                text(i);
                FDateFormat.push_back(
                    {static_cast<TDateFormatType>(w), std::string(pattern.substr(i, n))});
                i += n;
                start = i;
                matched = true;
                break;
            }
        }
        // The character stays in the pending literal text. Since words are found anywhere outside
        // quotes, literal text that contains one, such as "d" or "s", has to be quoted.
        if (!matched) ++i;
    }
    // Stores what follows the last word. If a quote was left open, this is everything behind that
    // quote.
    text(pattern.size());
}

std::string TDateFormater::ToString(double value) const {
    int32_t year, month, day, hour, minute, second, msec;
    rtl::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    // Serves both the weekday below and the day of the year for dfDY.
    const int32_t dayNumber = rtl::DateToDayNumber(year, month, day);
    // Day 1 (0001-01-01) was a Monday.
    const int32_t dayOfWeek = (dayNumber - 1) % 7 + 1;
    std::string out;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR:
                out += Number(year, 4);
                break;
            case dfYY:
                out += Number(year % 100, 2);
                break;
            case dfQ:
                // Months 1 to 3 give 1 and months 10 to 12 give 4; for May, (5 - 1) / 3 + 1 is 2.
                out += Number((month - 1) / 3 + 1, 1);
                break;
            case dfMONTH:
                out += FSettings.LongMonthNames[static_cast<size_t>(month - 1)];
                break;
            case dfMON:
                out += FSettings.ShortMonthNames[static_cast<size_t>(month - 1)];
                break;
            case dfMM:
                out += Number(month, 2);
                break;
            case dfM:
                out += Number(month, 1);
                break;
            case dfRM:
                out += RomanMonths[static_cast<size_t>(month - 1)];
                break;
            case dfDDD:
                // dayOfWeek runs from 1 for Monday to 7 for Sunday, while the name lists begin
                // with Sunday; the remainder turns 7 into 0 and leaves the other days as they are.
                out += FSettings.ShortDayNames[static_cast<size_t>(dayOfWeek % 7)];
                break;
            case dfDD:
                out += Number(day, 2);
                break;
            case dfDAY:
                out += FSettings.LongDayNames[static_cast<size_t>(dayOfWeek % 7)];
                break;
            case dfDY:
                // The day of the year, counted from 1: for 1 February the difference to 1 January
                // is 31, so 32 is written.
                out += Number(dayNumber - rtl::DateToDayNumber(year, 1, 1) + 1, 1);
                break;
            case dfDW:
                out += Number(dayOfWeek, 1);
                break;
            case dfD:
                out += Number(day, 1);
                break;
            case dfHH12:
            case dfHH:
                // Midnight and noon both come out as 00, and 13 as 01. ToDate expects the same 00
                // to 11 when it reads AM/PM.
                out += Number(hour % 12, 2);
                break;
            case dfHH24:
                out += Number(hour, 2);
                break;
            case dfH12:
            case dfH:
                out += Number(hour % 12, 1);
                break;
            case dfH24:
                out += Number(hour, 1);
                break;
            case dfNN:
                out += Number(minute, 2);
                break;
            case dfN:
                out += Number(minute, 1);
                break;
            case dfSS:
                out += Number(second, 2);
                break;
            case dfS:
                out += Number(second, 1);
                break;
            case dfAMPM:
                out += hour >= 12 ? "PM" : "AM";
                break;
            case dfText:
                out += t.Text;
                break;
            default:
                throw rtl::Exception("Unknown DateFormatType");
        }
    }
    return out;
}

// Walks the tokens and the text side by side, each token moving r.P past what it read. The fields
// are collected first and put together after the loop, because words may stand in any order, such
// as AMPM before the hour.
double TDateFormater::ToDate(std::string_view text) const {
    TReader r{text};
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool hasYear = false, hasMonth = false, hasDay = false, hasDateWord = false,
         hasTimeWord = false, twelveHour = false, pm = false, ampm = false;
    for (const TDateFormatToken& t : FDateFormat) {
        hasDateWord = hasDateWord || IsDateWord(t.TokenType);
        hasTimeWord = hasTimeWord || IsTimeWord(t.TokenType);
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR:
                year = r.Fixed(4);
                hasYear = true;
                break;
            case dfYY: {
                const int32_t v = r.Fixed(2);
                // Two digits fall into 1930 to 2029: 29 becomes 2029 and 30 becomes 1930.
                year = v < 30 ? 2000 + v : 1900 + v;
                hasYear = true;
                break;
            }
            case dfQ:
                // A quarter stands for its first month, so 3 gives (3 - 1) * 3 + 1 = 7, July.
                month = (r.Fixed(1) - 1) * 3 + 1;
                hasMonth = true;
                break;
            case dfMONTH:
            case dfMON:
            case dfRM: {
                // Names and numerals are read by their own length, whatever the pattern's.
                size_t len = 0;
                int32_t index = -1;
                if (t.TokenType == dfRM) {
                    for (size_t i = 0; i < RomanMonths.size(); ++i) {
                        const size_t n = std::strlen(RomanMonths[i]);
                        // Keeps the longest numeral that fits, since the shorter ones are prefixes
                        // of others. "VIII" also matches V, VI and VII on the way, and ends with
                        // index 7 and so month 8.
                        if (n > len &&
                            rtl::UpperCaseUtf8(r.Rest().substr(0, n)) == RomanMonths[i]) {
                            index = static_cast<int32_t>(i);
                            len = n;
                        }
                    }
                } else {
                    // Gets the whole text with the position, since MatchName does its own bounds
                    // check.
                    index = MatchName(t.TokenType == dfMONTH ? FSettings.LongMonthNames
                                                             : FSettings.ShortMonthNames,
                                      text, r.P, len);
                }
                if (index < 0)
                    throw rtl::EConvertError(
                        rtl::Format("'%s' does not start with a month", std::string(r.Rest())));
                month = index + 1;
                hasMonth = true;
                r.P += len;
                break;
            }
            case dfMM:
                month = r.Fixed(2);
                hasMonth = true;
                break;
            case dfM:
                month = r.OneOrTwo();
                hasMonth = true;
                break;
            case dfDDD:
            case dfDAY: {
                size_t len = 0;
                // The day name must be one of the list, but it is only read past: it is not
                // compared with the date that the other words give.
                const int32_t index = MatchName(
                    t.TokenType == dfDAY ? FSettings.LongDayNames : FSettings.ShortDayNames, text,
                    r.P, len);
                if (index < 0)
                    throw rtl::EConvertError(
                        rtl::Format("'%s' does not start with a day name", std::string(r.Rest())));
                r.P += len;
                break;
            }
            case dfDD:
                day = r.Fixed(2);
                hasDay = true;
                break;
            case dfDY:
                // The day of the year is consumed and dropped, as is the weekday number below.
                // Neither sets hasDay, so a pattern still needs DD or D to give a date.
                r.Digits(3);
                break;
            case dfDW:
                r.Digits(1);
                break;
            case dfD:
                day = r.OneOrTwo();
                hasDay = true;
                break;
            case dfHH12:
            case dfHH:
            case dfH12:
            case dfH:
                hour = r.OneOrTwo();
                // If a pattern has several hour words, the last one sets both the hour and whether
                // it counts as twelve-hour.
                twelveHour = true;
                break;
            case dfHH24:
                hour = r.Fixed(2);
                twelveHour = false;
                break;
            case dfH24:
                hour = r.OneOrTwo();
                twelveHour = false;
                break;
            case dfNN:
                minute = r.Fixed(2);
                break;
            case dfN:
                minute = r.OneOrTwo();
                break;
            case dfSS:
                second = r.Fixed(2);
                break;
            case dfS:
                second = r.OneOrTwo();
                break;
            case dfAMPM: {
                // An earlier fixed-width read may have moved P past the end, where substr would
                // throw std::out_of_range; the check leads to the AM/PM error instead.
                const std::string word =
                    rtl::UpperCaseUtf8(r.P < text.size() ? text.substr(r.P, 2) : "");
                if (word != "AM" && word != "PM")
                    throw EVexException(err::AmPmWordExpected,
                                        std::string(r.P < text.size() ? text.substr(r.P, 2) : ""));
                ampm = true;
                pm = word == "PM";
                r.P += 2;
                break;
            }
            case dfText:
                // Literal text is skipped by its length without being compared, so the pattern
                // "DD.MM.YYYY" also reads "05/12/2024".
                r.P += t.Text.size();
                break;
            default:
                throw rtl::Exception("Unknown DateFormatType");
        }
    }
    // AM/PM counts the twelve-hour words' 00 to 11, wherever it stands in the pattern.
    if (ampm && twelveHour) {
        // 01 with PM becomes 13 and 00 with PM becomes 12, which is noon; an hour of 12 is refused
        // here.
        if (hour > 11) throw rtl::EConvertError("Invalid argument to time encode");
        if (pm) hour += 12;
    } else if (ampm && pm) {
        hour += 12;
    }
    if (!hasDateWord && !hasTimeWord)
        throw rtl::EConvertError("A date format without date or time words reads no date");
    // Stays 0 for a pattern with time words only, so the result is then just the fraction of a
    // day.
    double date = 0;
    if (hasDateWord) {
        // One date word makes year, month and day all required; the message names the first one
        // missing in that order.
        if (!hasYear || !hasMonth || !hasDay)
            throw rtl::EConvertError(rtl::Format("'%s' gives no %s", std::string(text),
                                                 !hasYear    ? "year"
                                                 : !hasMonth ? "month"
                                                             : "day"));
        date = rtl::EncodeDate(year, month, day);
    }
    const double time = rtl::EncodeTime(hour, minute, second, 0);
    // In a date-time number the fraction counts away from zero, also before day 0. With date -1
    // and 06:00, which is 0.25, the result is -1.25, not -0.75.
    return date < 0 ? date - time : date + time;
}

// Adds up an upper bound in bytes for what ToString writes, token by token. The sum is kept in 64
// bits so that the check at the end sees a total too large for int32_t.
int32_t TDateFormater::GetStringMaxSize() const {
    int64_t size = 0;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR:
            case dfRM:
                // Four digits for a year, and four letters for "VIII", the longest Roman month.
                size += 4;
                break;
            case dfQ:
                size += 1;
                break;
            case dfMONTH:
                // The bound follows the names in the settings but does not go below 9, the length
                // of "September".
                size += static_cast<int64_t>(LongestName(FSettings.LongMonthNames, 9));
                break;
            case dfMON:
                size += static_cast<int64_t>(LongestName(FSettings.ShortMonthNames, 3));
                break;
            case dfDDD:
                size += static_cast<int64_t>(LongestName(FSettings.ShortDayNames, 3));
                break;
            case dfDAY:
                size += static_cast<int64_t>(LongestName(FSettings.LongDayNames, 12));
                break;
            case dfDY:
                // The day of the year goes up to 366.
                size += 3;
                break;
            case dfText:
                size += static_cast<int64_t>(t.Text.size());
                break;
            default:
                if (t.TokenType > dfText) throw rtl::Exception("Unknown DateFormatType");
                // The remaining words write at most two characters. That includes M, D and H24,
                // which are not padded but can still give values such as 12.
                size += 2;
                break;
        }
    }
    if (size > INT32_MAX) throw EVexException(err::IntegerOverflow, "TOSTRING");
    return static_cast<int32_t>(size);
}

// Both kinds of words, or none at all, give aftDateTime.
TVexAdvancedFieldType TDateFormater::GetDataType() const {
    bool date = false, time = false;
    for (const TDateFormatToken& t : FDateFormat) {
        date = date || IsDateWord(t.TokenType);
        time = time || IsTimeWord(t.TokenType);
    }
    if (date && !time) return aftDate;
    if (time && !date) return aftTime;
    return aftDateTime;
}

// False for an empty pattern and for one of literal text only, the patterns from which ToDate
// reads no date.
bool TDateFormater::HasWords() const {
    return std::any_of(FDateFormat.begin(), FDateFormat.end(),
                       [](const TDateFormatToken& t) { return t.TokenType != dfText; });
}

// Writes one numbered line per token, so "DD.MM" begins with 1 <dfDD> = 'DD'.
std::string TDateFormater::DebugGetTotenList() const {
    std::string out;
    int32_t n = 0;
    for (const TDateFormatToken& t : FDateFormat) {
        out += std::to_string(++n);
        // dfText needs its own branch because DateFormatWords has no entry for it; its index is
        // one past the end.
        out += t.TokenType == dfText ? std::string(" <dfText> = '")
                                     : " <df" + std::string(DateFormatWords[t.TokenType]) + "> = '";
        out += t.Text + "'\r\n";
    }
    return out;
}

}  // namespace vex::sql
