// Value-to-text formatting and parsing with the user's settings.
#include "platform/rtl/format_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace rtl {

namespace {

// Converts numbers, amounts and date-times to text and back under the settings the caller passes.
// Output lets snprintf do the rounding and then edits its digits, while the date functions feed a
// format from the settings to FormatDateTime. Parsing trims blanks and walks the text with a
// position that small readers advance, and succeeds only when that position reaches the end, so
// trailing characters make it fail. Parsers report bad text by returning false.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Changes ASCII letters only, whatever the locale, so bytes of UTF-8 text pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The width is a minimum, not a limit: 7 with width 2 gives "07", while 12345 with width 4 keeps
// all five digits. An int32_t needs at most 11 characters, so the buffer holds it.
void AppendNumber(std::string& out, int32_t v, int width) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out.append(buf, static_cast<size_t>(n));
}

// Reads 1 to maxDigits digits at text[pos].
bool ReadNumber(std::string_view text, size_t& pos, size_t maxDigits, int32_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - start < maxDigits)
        value = value * 10 + (text[pos++] - '0');
    // A further digit after maxDigits is a failure, so "123" read with a limit of 2 is refused
    // instead of giving 12 and leaving "3" behind.
    return pos > start && (pos == text.size() || !IsDigit(text[pos]));
}

// Leaves pos where it was when no separator is there, which lets ParseTime use it to probe for
// optional parts.
bool ReadSeparator(std::string_view text, size_t& pos, std::string_view separators) {
    if (pos >= text.size() || separators.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

// The separators a date text may use: the settings' own and those the format writes.
std::string DateSeparators(const FormatSettings& fs) {
    std::string seps(1, fs.DateSeparator);
    seps += '/';
    // Letters, digits, blanks and quotes are passed over, so "dd.mm.yyyy" adds only its dots.
    // Duplicates do no harm because the result is only searched.
    for (char c : fs.ShortDateFormat)
        if (!IsBlank(c) && !IsDigit(c) && Lower(c) == c && (c < 'a' || c > 'z') && c != '"' &&
            c != '\'')
            seps += c;
    return seps;
}

bool ParseDate(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    // Field order as the short date format gives it.
    char order[3];
    // Each letter counts at its first appearance: "dd/mm/yyyy" gives d, m, y, and the repeated
    // letters are skipped.
    int fields = 0;
    for (char c : fs.ShortDateFormat) {
        c = Lower(c);
        if ((c == 'y' || c == 'm' || c == 'd') && fields < 3 &&
            std::string_view(order, static_cast<size_t>(fields)).find(c) == std::string_view::npos)
            order[fields++] = c;
    }
    // A format that lacks one of the three fields cannot give an order, so year, month, day is
    // used.
    if (fields != 3) {
        order[0] = 'y';
        order[1] = 'm';
        order[2] = 'd';
    }
    const std::string seps = DateSeparators(fs);
    int32_t y = 0, m = 0, d = 0;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !ReadSeparator(text, pos, seps)) return false;
        int32_t& target = order[i] == 'y' ? y : order[i] == 'm' ? m : d;
        if (!ReadNumber(text, pos, order[i] == 'y' ? 4 : 2, target)) return false;
    }
    return pos == text.size() && TryEncodeDate(y, m, d, value);
}

bool ParseTime(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    const char seps[] = {fs.TimeSeparator, ':', 0};
    int32_t h = 0, n = 0, s = 0, ms = 0;
    size_t pos = 0;
    if (!ReadNumber(text, pos, 2, h) || !ReadSeparator(text, pos, seps) ||
        !ReadNumber(text, pos, 2, n))
        return false;
    // Seconds are optional, but once their separator is read a number must follow: "12:30" passes
    // and "12:30:" fails. Milliseconds can only follow seconds.
    if (ReadSeparator(text, pos, seps)) {
        if (!ReadNumber(text, pos, 2, s)) return false;
        const char msSeps[] = {fs.DecimalSeparator, '.', 0};
        if (ReadSeparator(text, pos, msSeps) && !ReadNumber(text, pos, 3, ms)) return false;
    }
    return pos == text.size() && TryEncodeTime(h, n, s, ms, value);
}

}  // namespace

// The static is built on the first call, so other static initialisers can use it too. The caller
// gets a reference to the one shared object, and nothing here locks it.
FormatSettings& DefaultFormatSettings() {
    static FormatSettings settings;
    return settings;
}

std::string FloatToStr(long double value, const FormatSettings& fs) {
    // NaN and infinities must leave here, since the digit handling below needs text with an
    // exponent. The zero test also turns negative zero into "0".
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    char buf[64];  // "-d.dddddddddddddde+dddd"
    // One digit plus 14 decimals makes the 15 significant digits. Rounding happens here, before
    // the exponent is read, so a carry is already counted: 999999999999999.9 becomes
    // 1.00000000000000e+15 and is written as "1E15".
    std::snprintf(buf, sizeof buf, "%.14Le", value);
    std::string_view text(buf);
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    // Keeps the digits without the point, and the exponent apart: 1234.5 gives "12345" and 3. At
    // least one digit survives the removal of trailing zeros.
    std::string digits;
    for (char c : text.substr(0, e))
        if (IsDigit(c)) digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    if (exponent >= 15 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += fs.DecimalSeparator;
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        // With exponent 3 the first four digits are the integer part, so "12345" becomes "1234",
        // separator, "5". For 1200 the digits "12" are first padded back to "1200".
        const auto intDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() < intDigits) digits.append(intDigits - digits.size(), '0');
        out.append(digits, 0, intDigits);
        if (digits.size() > intDigits) {
            out += fs.DecimalSeparator;
            out.append(digits, intDigits);
        }
    } else {
        // For 0.00012 the exponent is -4, so three zeros go between the separator and "12".
        out += '0';
        out += fs.DecimalSeparator;
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string CurrToStr(double amount, const FormatSettings& fs) {
    if (!std::isfinite(amount)) return FloatToStr(amount, fs);
    // The largest double has 309 integer digits; with sign, point, four decimals and the
    // terminator it still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.4f", amount);
    std::string out(buf);
    const size_t dot = out.find('.');
    // Trimming stops at the point, so "100.0000" keeps its integer zeros and becomes "100". The
    // user's separator goes in last because the tests here look for '.'.
    if (dot != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.')
            out.pop_back();
        else
            out[dot] = fs.DecimalSeparator;
    }
    // A small negative amount such as -0.00001 rounds to "-0.0000" and is trimmed to "-0", so the
    // sign is dropped here.
    if (out == "-0") out = "0";
    return out;
}

namespace {

// Checks the text and parses it straight into T (no double rounding through a wider type).
template <class T>
bool ParseFloat(std::string_view text, T& value, const FormatSettings& fs) {
    text = Trim(text);
    if (EqualsNoCase(text, "NAN")) {
        value = std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    if (EqualsNoCase(text, "INF") || EqualsNoCase(text, "+INF") || EqualsNoCase(text, "-INF")) {
        value = text.front() == '-' ? -std::numeric_limits<T>::infinity()
                                    : std::numeric_limits<T>::infinity();
        return true;
    }
    // Rewritten with "." for the locale-independent parser.
    std::string norm;
    size_t pos = 0;
    // A leading plus is accepted but not copied, because from_chars refuses one there.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (text[pos] == '-') norm += '-';
        ++pos;
    }
    size_t digits = 0;
    while (pos < text.size() && IsDigit(text[pos])) norm += text[pos++], ++digits;
    if (pos < text.size() && text[pos] == fs.DecimalSeparator) {
        norm += '.';
        ++pos;
        while (pos < text.size() && IsDigit(text[pos])) norm += text[pos++], ++digits;
    }
    // Digits on either side of the separator are enough: "5." and ".5" pass, while a lone sign or
    // separator fails.
    if (digits == 0) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        norm += 'e';
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) norm += text[pos++];
        const size_t start = pos;
        while (pos < text.size() && IsDigit(text[pos])) norm += text[pos++];
        // "1E" has to be refused here.
        if (pos == start) return false;
    }
    if (pos != text.size()) return false;
    // Parsing into a local leaves the caller's value untouched on failure, for example when
    // "1E999" is out of range.
    T v = 0;
    const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    if (r.ec != std::errc() || r.ptr != norm.data() + norm.size()) return false;
    value = v;
    return true;
}

}  // namespace

bool TryStrToFloat(std::string_view text, long double& value, const FormatSettings& fs) {
    return ParseFloat(text, value, fs);
}

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& fs) {
    return ParseFloat(text, value, fs);
}

bool TryStrToCurr(std::string_view text, double& value, const FormatSettings& fs) {
    double v;
    // TryStrToFloat accepts "NAN" and "INF", but an amount must be finite.
    if (!TryStrToFloat(text, v, fs) || !std::isfinite(v)) return false;
    // Scales, rounds to a whole number and scales back: 1.23456 becomes 12345.6, then 12346, then
    // 1.2346.
    value = std::nearbyint(v * 10000) / 10000;
    return true;
}

std::string FormatDateTime(std::string_view format, TDateTime value, const FormatSettings& fs) {
    const TimeStamp ts = DateTimeToTimeStamp(value);
    int32_t year, month, day;
    DayNumberToDate(ts.Date, year, month, day);
    // The time is a count of milliseconds since midnight: 45296789 splits into 12 hours, 34
    // minutes, 56 seconds and 789 milliseconds.
    const int32_t msec = ts.Time % 1000, sec = ts.Time / 1000 % 60, min = ts.Time / 60000 % 60,
                  hour = ts.Time / 3600000;
    std::string out;
    bool afterHour = false;  // "m" right after an hour means minutes
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        const char lc = Lower(c);
        if (c == '"' || c == '\'') {
            // Quoted text is copied without its quotes and ends at the same kind of quote that
            // opened it. Without a closing quote it runs to the end of the format.
            const size_t close = format.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? format.size() : close;
            out.append(format.substr(i + 1, end - i - 1));
            i = end == format.size() ? end : end + 1;
            continue;
        }
        // A run is the same letter repeated in either case, and its length selects the padding, so
        // "Yyyy" is one four-letter year.
        size_t run = 1;
        while (i + run < format.size() && Lower(format[i + run]) == lc) ++run;
        const int width = run >= 2 ? 2 : 1;
        switch (lc) {
            case 'y':
                if (run <= 2)
                    AppendNumber(out, year % 100, 2);
                else
                    AppendNumber(out, year, 4);
                break;
            case 'm':
                AppendNumber(out, afterHour ? min : month, width);
                break;
            case 'd':
                AppendNumber(out, day, width);
                break;
            case 'h':
                AppendNumber(out, hour, width);
                break;
            case 'n':
                AppendNumber(out, min, width);
                break;
            case 's':
                AppendNumber(out, sec, width);
                break;
            case 'z':
                AppendNumber(out, msec, run >= 3 ? 3 : 1);
                break;
            case '/':
                // '/' and ':' stand for the user's separators, whereas a '-' in the format is
                // copied as it is.
                out.append(run, fs.DateSeparator);
                break;
            case ':':
                out.append(run, fs.TimeSeparator);
                break;
            default:
                out.append(format.substr(i, run));
                break;
        }
        // Only letters change the flag, so it survives the colon in "hh:mm" and the "mm" gives
        // minutes. In "hh:nn mm" the "n" clears it and "mm" gives the month.
        if (lc >= 'a' && lc <= 'z') afterHour = lc == 'h';
        i += run;
    }
    return out;
}

std::string DateToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& fs) {
    std::string out = DateToStr(value, fs);
    // Midnight is judged on whole milliseconds, the same count FormatDateTime prints from.
    if (DateTimeToTimeStamp(value).Time != 0) {
        out += ' ';
        out += TimeToStr(value, fs);
    }
    return out;
}

bool TryStrToDate(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    return ParseDate(Trim(text), value, fs);
}

bool TryStrToTime(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    return ParseTime(Trim(text), value, fs);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    text = Trim(text);
    // The first blank ends the date, so the date part cannot contain blanks itself. The text is
    // already trimmed, so a blank found here has a time after it that must parse.
    size_t blank = 0;
    while (blank < text.size() && !IsBlank(text[blank])) ++blank;
    TDateTime date, time = 0;
    if (!ParseDate(text.substr(0, blank), date, fs)) return false;
    if (blank < text.size() && !ParseTime(Trim(text.substr(blank)), time, fs)) return false;
    // Before day zero the fraction still counts forward in the day as a magnitude: day -2 at 06:00
    // is -2.25, not -1.75.
    value = date < 0 ? date - time : date + time;
    return true;
}

}  // namespace rtl
