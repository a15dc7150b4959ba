// Date formats: how patterns split into words and text, every word written and read in English
// and in Spanish, round trips over every day of several years and over the hours of a day, the
// earliest and latest dates, and bad patterns and texts ending in clear errors.
#include "engine/sql/date_formats.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/errors.h"
#include "fixtures/vex_test.h"
#include "platform/rtl/date_time.h"

namespace vex::test {
namespace {

using sql::TDateFormater;

// Default-constructed settings, passed explicitly so that the English cases don't depend on what
// DefaultFormatSettings holds.
rtl::FormatSettings English() {
    return rtl::FormatSettings();
}

// Months run from January and days from Sunday, the order the formatter indexes them by.
// "miércoles" and "sábado" hold two-byte UTF-8 letters, so their byte length exceeds their letter
// count.
rtl::FormatSettings Spanish() {
    rtl::FormatSettings fs;
    fs.LongMonthNames = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                         "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    fs.ShortMonthNames = {"ene", "feb", "mar", "abr", "may", "jun",
                          "jul", "ago", "sep", "oct", "nov", "dic"};
    fs.LongDayNames = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
    fs.ShortDayNames = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};
    return fs;
}

// Tokens as WORD or 'text', joined by "|".
std::string Tokens(const std::string& pattern) {
    // The token type indexes DateFormatWords, so a word shows in its standard spelling whatever
    // its case in the pattern. Text is shown in quotes, which keeps an empty text token visible:
    // "''D" gives "''|D".
    TDateFormater f(pattern);
    std::string s;
    for (const sql::TDateFormatToken& t : f.Tokens()) {
        if (!s.empty()) s += "|";
        s += t.TokenType == sql::dfText ? "'" + t.Text + "'"
                                        : std::string(sql::DateFormatWords[t.TokenType]);
    }
    return s;
}

double At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    return rtl::EncodeDateTime(y, m, d, h, n, s, 0);
}

// The value read as "YYYY-MM-DD HH:NN:SS", or the error: "!" and the EVexException number, or
// "!conv" for a conversion error.
std::string Read(const std::string& pattern, const std::string& text,
                 const rtl::FormatSettings& fs = rtl::DefaultFormatSettings()) {
    // The two error kinds stay apart: a wrong AM/PM word arrives as an EVexException with its
    // number, while a text or date that doesn't convert arrives as rtl::EConvertError.
    try {
        const double d = TDateFormater(pattern, fs).ToDate(text);
        int32_t y, m, dd, h, n, s, ms;
        rtl::DecodeDateTime(d, y, m, dd, h, n, s, ms);
        char out[64];
        // Fixed widths keep early years comparable, so year 1 prints as 0001. Milliseconds are
        // decoded but not printed.
        std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", y, m, dd, h, n, s);
        return out;
    } catch (const EVexException& e) {
        return "!" + std::to_string(e.NativeError);
    } catch (const rtl::EConvertError&) {
        return "!conv";
    }
}

TEST(SqlDateFormats, PatternsSplitIntoTheLongestWords) {
    // At each position the longest word wins, and the search goes on behind it: DDDD is DDD and
    // then D, and HH12H24H is HH12, H24, H. A letter that begins no word becomes text, so AM is
    // the text A and the word M. A quote left open takes the rest of the pattern as text.
    struct Case {
        const char* pattern;
        const char* tokens;
    } cases[] = {
        {"YYYY-MM-DD", "YYYY|'-'|MM|'-'|DD"},
        {"yyyymmdd", "YYYY|MM|DD"},
        {"DDDD", "DDD|D"},
        {"HH24:NN", "HH24|':'|NN"},
        {"MONTH", "MONTH"},
        {"MON", "MON"},
        {"AM", "'A'|M"},
        {"AMPM", "AMPM"},
        {"'Day' D", "'Day'|' '|D"},
        {"\"it's\" D", "'it's'|' '|D"},
        {"'say \"hi\"'", "'say \"hi\"'"},
        {"YYYY 'unclosed DD", "YYYY|' '|'unclosed DD'"},
        {"''D", "''|D"},
        {"HH12H24H", "HH12|H24|H"},
        {"RMDYDWQ", "RM|DY|DW|Q"},
        {"YEARYY", "YEAR|YY"},
        {"xyz", "'xyz'"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.pattern), c.tokens) << c.pattern;
    // The list counts from 1, ends each entry with CR LF and keeps the pattern's own spelling,
    // here lower-case yyyy.
    EXPECT_EQ(TDateFormater("yyyy").DebugGetTotenList(), "1 <dfYYYY> = 'yyyy'\r\n");
    EXPECT_EQ(TDateFormater("D-").DebugGetTotenList(), "1 <dfD> = 'D'\r\n2 <dfText> = '-'\r\n");
}

// Every word written, in both languages: Thursday 29 February 2024 13:05:09 and Sunday
// 6 August 2023 00:30:07.
TEST(SqlDateFormats, EveryWordWritesInBothLanguages) {
    // The two moments are chosen to differ in most words. DY is the day of the year: 31 + 29 = 60
    // for the leap day, and 212 + 6 = 218 for 6 August. DW counts from Monday = 1, so Thursday is
    // 4 and Sunday is 7. Month 8 falls in quarter 3.
    struct Case {
        const char* pattern;
        const char* leapDay;
        const char* sunday;
        const char* leapDayEs;
        const char* sundayEs;
    } cases[] = {
        {"YYYY", "2024", "2023", "2024", "2023"},
        {"YY", "24", "23", "24", "23"},
        {"YEAR", "2024", "2023", "2024", "2023"},
        {"Q", "1", "3", "1", "3"},
        {"MONTH", "February", "August", "febrero", "agosto"},
        {"MON", "Feb", "Aug", "feb", "ago"},
        {"MM", "02", "08", "02", "08"},
        {"M", "2", "8", "2", "8"},
        {"RM", "II", "VIII", "II", "VIII"},
        {"DDD", "Thu", "Sun", "jue", "dom"},
        {"DD", "29", "06", "29", "06"},
        {"DAY", "Thursday", "Sunday", "jueves", "domingo"},
        {"DY", "60", "218", "60", "218"},
        {"DW", "4", "7", "4", "7"},
        {"D", "29", "6", "29", "6"},
        {"HH12", "01", "00", "01", "00"},
        {"HH24", "13", "00", "13", "00"},
        {"HH", "01", "00", "01", "00"},
        {"H12", "1", "0", "1", "0"},
        {"H24", "13", "0", "13", "0"},
        {"H", "1", "0", "1", "0"},
        {"NN", "05", "30", "05", "30"},
        {"N", "5", "30", "5", "30"},
        {"SS", "09", "07", "09", "07"},
        {"S", "9", "7", "9", "7"},
        {"AMPM", "PM", "AM", "PM", "AM"},
        {"'at' HH12:NN AMPM", "at 01:05 PM", "at 00:30 AM", "at 01:05 PM", "at 00:30 AM"},
    };
    const rtl::FormatSettings en = English(), es = Spanish();
    // Hour 13 must become 01 PM and hour 0 must stay 00 AM. The single-digit day, minute and
    // seconds show the difference between padded and plain words.
    const double leap = At(2024, 2, 29, 13, 5, 9), sunday = At(2023, 8, 6, 0, 30, 7);
    for (const Case& c : cases) {
        EXPECT_EQ(TDateFormater(c.pattern, en).ToString(leap), c.leapDay) << c.pattern;
        EXPECT_EQ(TDateFormater(c.pattern, en).ToString(sunday), c.sunday) << c.pattern;
        EXPECT_EQ(TDateFormater(c.pattern, es).ToString(leap), c.leapDayEs) << c.pattern;
        EXPECT_EQ(TDateFormater(c.pattern, es).ToString(sunday), c.sundayEs) << c.pattern;
    }
    // The twelve-hour words count 00 to 11: noon is 00 PM, 21:00 is 9.
    EXPECT_EQ(TDateFormater("HH12:NN AMPM").ToString(At(2024, 1, 1, 12)), "00:00 PM");
    // Without AMPM the written hour is ambiguous: 9 and 21 both give "9", because 21 - 12 = 9.
    EXPECT_EQ(TDateFormater("H12").ToString(At(2024, 1, 1, 9)), "9");
    EXPECT_EQ(TDateFormater("H12").ToString(At(2024, 1, 1, 21)), "9");
    // 31 March and 1 April lie on either side of a quarter boundary, so the quarter must change
    // from 1 to 2 between them.
    EXPECT_EQ(TDateFormater("RM Q").ToString(At(2024, 3, 31)), "III 1");
    EXPECT_EQ(TDateFormater("Q").ToString(At(2024, 4, 1)), "2");
    EXPECT_EQ(TDateFormater("DY").ToString(At(2024, 12, 31)), "366");
    EXPECT_EQ(TDateFormater("DY").ToString(At(2023, 12, 31)), "365");
    EXPECT_EQ(TDateFormater("").ToString(At(2024, 1, 1)), "");
}

TEST(SqlDateFormats, EveryWordReadsInBothLanguages) {
    // Two-digit years turn at 30: 29 reads as 2029 and 30 as 1930. A quarter without a month word
    // gives its first month, so quarter 2 is April. VIII has to be taken whole and not as V or
    // VII. Names match in either letter case, accented letters included, as in MIÉ. PM adds 12 to
    // the hour: 07 PM is 19:00 and 0:00 PM is noon. A time alone lands on 1899-12-30, day 0 of the
    // date value.
    struct Case {
        const char* pattern;
        const char* text;
        const char* textEs;
        const char* result;
    } cases[] = {
        {"YYYY-MM-DD", "2024-02-29", "2024-02-29", "2024-02-29 00:00:00"},
        {"YEAR/M/D", "2020/3/4", "2020/3/4", "2020-03-04 00:00:00"},
        {"M/D/YYYY", "12/25/2020", "12/25/2020", "2020-12-25 00:00:00"},
        {"YY-MM-DD", "29-01-15", "29-01-15", "2029-01-15 00:00:00"},
        {"YY-MM-DD", "30-01-15", "30-01-15", "1930-01-15 00:00:00"},
        {"YYYY Q DD", "2020 2 15", "2020 2 15", "2020-04-15 00:00:00"},
        {"DD MONTH YYYY", "05 September 2020", "05 septiembre 2020", "2020-09-05 00:00:00"},
        {"DD MONTH YYYY", "05 MAY 2020", "05 MAYO 2020", "2020-05-05 00:00:00"},
        {"MON DD YYYY", "Aug 06 2023", "ago 06 2023", "2023-08-06 00:00:00"},
        {"RM.DD.YYYY", "VIII.06.2023", "viii.06.2023", "2023-08-06 00:00:00"},
        {"RM.DD.YYYY", "XII.06.2023", "XII.06.2023", "2023-12-06 00:00:00"},
        {"DAY, DD.MM.YYYY", "Wednesday, 06.03.2024", "miércoles, 06.03.2024",
         "2024-03-06 00:00:00"},
        {"DDD DD.MM.YYYY", "Wed 06.03.2024", "MIÉ 06.03.2024", "2024-03-06 00:00:00"},
        {"YYYY-MM-DD DY DW", "2024-12-31 366 2", "2024-12-31 366 2", "2024-12-31 00:00:00"},
        {"YYYY-MM-DD HH24:NN:SS", "2024-02-29 23:59:58", "2024-02-29 23:59:58",
         "2024-02-29 23:59:58"},
        {"HH24:NN:SS", "07:08:09", "07:08:09", "1899-12-30 07:08:09"},
        {"H24:N:S", "7:8:9", "7:8:9", "1899-12-30 07:08:09"},
        {"HH12 AMPM", "07 PM", "07 pm", "1899-12-30 19:00:00"},
        {"HH AMPM", "11 AM", "11 am", "1899-12-30 11:00:00"},
        {"H12:NN AMPM", "0:30 AM", "0:30 AM", "1899-12-30 00:30:00"},
        {"H:NN AMPM", "0:00 PM", "0:00 PM", "1899-12-30 12:00:00"},
        // AM/PM counts wherever it stands in the pattern.
        {"AMPM HH12:NN", "PM 07:15", "PM 07:15", "1899-12-30 19:15:00"},
    };
    const rtl::FormatSettings en = English(), es = Spanish();
    // The pattern and the expected moment are shared by both languages; only the names in the text
    // change.
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.pattern, c.text, en), c.result) << c.pattern << " / " << c.text;
        EXPECT_EQ(Read(c.pattern, c.textEs, es), c.result) << c.pattern << " / " << c.textEs;
    }
    // The script export's time template reads back.
    EXPECT_EQ(Read("HH24:NN:SS", "13:45:00"), "1899-12-30 13:45:00");
}

TEST(SqlDateFormats, EveryDayOfSeveralYearsRoundTrips) {
    // Every pattern names a full date, and some add words that repeat it, such as DAY, DY, DW or
    // Q. Those must not disturb the date: Q beside RM must not pull August back to July. The last
    // pattern has no separators, so its words are split by width alone.
    const char* patterns[] = {
        "YYYY-MM-DD", "DAY, DD MONTH YYYY", "DDD D MON YEAR DY DW", "Q RM/D/YYYY", "yyyymmdd",
    };
    const rtl::FormatSettings settings[] = {English(), Spanish()};
    // 1 and 9999 are the ends of the range, 1899 holds day 0, where the date value changes sign,
    // 1900 is a century year without a leap day and 2000 is one with it.
    const int years[] = {1, 1899, 1900, 1999, 2000, 2023, 2024, 9999};
    for (const rtl::FormatSettings& fs : settings) {
        for (const char* pattern : patterns) {
            // One formatter serves all the days of a pattern, so it must carry nothing over from
            // one conversion to the next.
            TDateFormater f(pattern, fs);
            for (int year : years) {
                const double first = rtl::EncodeDate(year, 1, 1);
                const int days = rtl::IsLeapYear(year) ? 366 : 365;
                for (int i = 0; i < days; ++i) {
                    // A date value counts whole days, so adding i moves i days on. Whole numbers
                    // of this size are exact in a double, which allows the comparison with ==
                    // below.
                    const double day = first + i;
                    const std::string text = f.ToString(day);
                    // If ToDate throws, EXPECT_NO_THROW reports it and back keeps -1. That is
                    // itself a date, 1899-12-29, so the comparison alone would not catch a throw
                    // on that day. A mismatch ends the test at once instead of repeating through
                    // about 29,000 round trips.
                    double back = -1;
                    EXPECT_NO_THROW(back = f.ToDate(text)) << pattern << " " << text;
                    ASSERT_EQ(back, day) << pattern << " " << text;
                }
            }
        }
    }
    // Two-digit years come back within 1930 .. 2029.
    TDateFormater yy("YY-MM-DD");
    // 1930 and 2029 are the ends of the window, and 1999 and 2000 sit on either side of the
    // century. Any year outside it would come back shifted by a hundred years or more.
    for (int year : {1930, 1999, 2000, 2029})
        EXPECT_EQ(yy.ToDate(yy.ToString(rtl::EncodeDate(year, 6, 30))),
                  rtl::EncodeDate(year, 6, 30));
}

TEST(SqlDateFormats, TimesOfADayRoundTrip) {
    const char* patterns[] = {"YYYY-MM-DD HH24:NN:SS", "YYYY-MM-DD H12:N:S AMPM",
                              "AMPM HH:NN:SS YYYY-MM-DD", "DD.MM.YYYY H24.N.S"};
    for (const char* pattern : patterns) {
        TDateFormater f(pattern);
        // A step of 7 shares no factor with 60, so every second and minute value comes up without
        // trying all 86,400 seconds. For example, 47250 is 13 hours, 7 minutes and 30 seconds.
        for (int second = 0; second < 86400; second += 7) {
            const double t = At(2024, 2, 29, second / 3600, second / 60 % 60, second % 60);
            const std::string text = f.ToString(t);
            // A time is a fraction of a day and rarely exact in a double, hence the tolerance.
            // 1e-9 of a day is under a tenth of a millisecond, while one second is about 1.2e-5,
            // so a slip of a second still fails.
            ASSERT_NEAR(f.ToDate(text), t, 1e-9) << pattern << " " << text;
        }
    }
}

TEST(SqlDateFormats, EarliestAndLatestDates) {
    TDateFormater f("YYYY-MM-DD HH24:NN:SS");
    EXPECT_EQ(f.ToString(rtl::MinDateTime), "0001-01-01 00:00:00");
    EXPECT_EQ(f.ToString(At(9999, 12, 31, 23, 59, 59)), "9999-12-31 23:59:59");
    EXPECT_EQ(Read("YYYY-MM-DD HH24:NN:SS", "0001-01-01 00:00:00"), "0001-01-01 00:00:00");
    EXPECT_EQ(Read("YYYY-MM-DD HH24:NN:SS", "9999-12-31 23:59:59"), "9999-12-31 23:59:59");
    // A time on a day before 1899-12-30 keeps its time of day.
    EXPECT_EQ(Read("YYYY-MM-DD HH24:NN", "1800-06-01 18:30"), "1800-06-01 18:30:00");
    // Year 0 lies before the earliest date and is refused when read. The two checks below show
    // that writing refuses values a day outside the range too.
    EXPECT_EQ(Read("YYYY-MM-DD", "0000-01-01"), "!conv");
    EXPECT_THROW(f.ToString(rtl::MaxDateTime + 1), rtl::EConvertError);
    EXPECT_THROW(f.ToString(rtl::MinDateTime - 1), rtl::EConvertError);
}

TEST(SqlDateFormats, LeapDays) {
    EXPECT_EQ(Read("YYYY-MM-DD", "2024-02-29"), "2024-02-29 00:00:00");
    EXPECT_EQ(Read("YYYY-MM-DD", "2000-02-29"), "2000-02-29 00:00:00");
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 above.
    EXPECT_EQ(Read("YYYY-MM-DD", "1900-02-29"), "!conv");
    EXPECT_EQ(Read("YYYY-MM-DD", "2023-02-29"), "!conv");
    EXPECT_EQ(Read("YYYY-MM-DD", "2024-04-31"), "!conv");
    EXPECT_EQ(Read("YYYY-MM-DD", "2024-13-01"), "!conv");
    EXPECT_EQ(TDateFormater("DY DAY").ToString(At(2024, 2, 29)), "60 Thursday");
    // 1 March is day 31 + 29 + 1 = 61 in a leap year and day 60 in others, so DY must take the
    // year into account.
    EXPECT_EQ(TDateFormater("DY").ToString(At(2024, 3, 1)), "61");
    EXPECT_EQ(TDateFormater("DY").ToString(At(2023, 3, 1)), "60");
}

// A date text without a year, month or day is refused instead of reading as 1899-12-30; a
// pattern of time words alone keeps that date, as times do.
TEST(SqlDateFormats, MissingDatePartsAreRefused) {
    EXPECT_EQ(Read("YYYY-MM", "2020-05"), "!conv");
    EXPECT_EQ(Read("Q", "2"), "!conv");
    EXPECT_EQ(Read("MM-DD", "05-01"), "!conv");
    EXPECT_EQ(Read("MONTH YYYY", "March 2020"), "!conv");
    EXPECT_EQ(Read("DD MONTH", "01 March"), "!conv");
    // A day of 00 counts as missing, and the hour in the pattern doesn't excuse it: once a date
    // word is present, the year, month and day are all needed.
    EXPECT_EQ(Read("YYYY-MM-DD HH24", "2020-05-00 10"), "!conv");
    EXPECT_EQ(Read("HH24:NN", "10:30"), "1899-12-30 10:30:00");
    try {
        // Read reduces the error to "!conv", so the formatter is called directly here to check
        // that the message names the missing part.
        TDateFormater("YYYY-MM").ToDate("2020-05");
        FAIL();
    } catch (const rtl::EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("day"), std::string::npos) << e.what();
    }
}

// Names longer than the usual widths are written whole, sized by the longest name, and read by
// their own length.
TEST(SqlDateFormats, NamesSizeByTheLongestName) {
    const rtl::FormatSettings en = English(), es = Spanish();
    EXPECT_EQ(TDateFormater("MONTH", en).GetStringMaxSize(), 9);
    EXPECT_EQ(TDateFormater("MONTH", es).GetStringMaxSize(), 10);  // septiembre
    EXPECT_EQ(TDateFormater("DAY, DD MONTH YYYY", en).GetStringMaxSize(), 31);
    EXPECT_EQ(TDateFormater("DDD", es).GetStringMaxSize(), 4);  // "mié" in UTF-8
    rtl::FormatSettings wide = English();
    // Index 3 is Wednesday, since the days start at Sunday, and index 8 is September. 4 September
    // 2024 is a Wednesday, so the text below uses both long names at once.
    wide.LongDayNames[3] = "Mittwochabendessen";   // 18
    wide.LongMonthNames[8] = "Septemberzeitraum";  // 17
    TDateFormater f("DAY DD MONTH YYYY", wide);
    // The parts in pattern order, spaces included, add up to 44 bytes, which the text below fills
    // exactly. A fixed column width per word would cut the names or make the size too small.
    EXPECT_EQ(f.GetStringMaxSize(), 18 + 1 + 2 + 1 + 17 + 1 + 4);
    const std::string text = f.ToString(At(2024, 9, 4));
    EXPECT_EQ(text, "Mittwochabendessen 04 Septemberzeitraum 2024");
    EXPECT_LE(static_cast<int32_t>(text.size()), f.GetStringMaxSize());
    EXPECT_EQ(f.ToDate(text), rtl::EncodeDate(2024, 9, 4));
    // Sizes are in bytes and come from the longest name of the language, so each of the twelve
    // months must fit.
    for (int m = 1; m <= 12; ++m) {
        const std::string s = TDateFormater("MONTH", es).ToString(At(2024, m, 1));
        EXPECT_LE(static_cast<int32_t>(s.size()), TDateFormater("MONTH", es).GetStringMaxSize());
    }
}

// The twelve-hour words count 00 to 11 as written: 12 with AM or PM is no such hour.
TEST(SqlDateFormats, TwelveHourClock) {
    EXPECT_EQ(Read("HH12 AMPM", "12 PM"), "!conv");
    EXPECT_EQ(Read("HH12 AMPM", "12 AM"), "!conv");
    // PM adds 12 to an hour from 0 to 11, so 00 PM is noon and 00 AM is midnight. This is why a
    // written 12 has no meaning with these words.
    EXPECT_EQ(Read("HH12 AMPM", "00 PM"), "1899-12-30 12:00:00");
    EXPECT_EQ(Read("HH12 AMPM", "00 AM"), "1899-12-30 00:00:00");
    EXPECT_EQ(Read("HH12 AMPM", "07 XM"), "!" + std::to_string(err::AmPmWordExpected.Code));
    // A text that ends before the AM/PM word gives the same error as a wrong word.
    EXPECT_EQ(Read("HH12 AMPM", "07"), "!" + std::to_string(err::AmPmWordExpected.Code));
    // AMPM also shifts an hour read by HH24: 07 PM is 7 + 12 = 19.
    EXPECT_EQ(Read("HH24 AMPM", "07 PM"), "1899-12-30 19:00:00");
    EXPECT_EQ(Read("HH24", "24"), "!conv");
    EXPECT_EQ(Read("HH24:NN", "10:60"), "!conv");
    try {
        TDateFormater("HH12 AMPM").ToDate("07 XM");
    } catch (const EVexException& e) {
        EXPECT_NE(std::string(e.what()).find("'XM'"), std::string::npos) << e.what();
    }
}

TEST(SqlDateFormats, SizesAndTypes) {
    // A word counts with the width of its output, not of its name: HH24:NN is 2 + 1 + 2 = 5. RM
    // takes 4 for VIII and DY takes 3 for 366. Date words alone give aftDate, time words alone
    // aftTime; a mix of both, or no words at all, gives aftDateTime.
    struct Case {
        const char* pattern;
        int32_t size;
        TVexAdvancedFieldType type;
    } cases[] = {
        {"", 0, aftDateTime},          {"xyz", 3, aftDateTime},
        {"YYYY", 4, aftDate},          {"HH24:NN", 5, aftTime},
        {"YYYY HH24", 7, aftDateTime}, {"RM Q DY DW", 4 + 1 + 1 + 1 + 3 + 1 + 2, aftDate},
        {"AMPM", 2, aftTime},          {"MON DDD", 7, aftDate},
    };
    for (const Case& c : cases) {
        TDateFormater f(c.pattern);
        EXPECT_EQ(f.GetStringMaxSize(), c.size) << c.pattern;
        EXPECT_EQ(f.GetDataType(), c.type) << c.pattern;
    }
}

TEST(SqlDateFormats, BadPatternsAndTextsEndInErrors) {
    // A pattern without words reads nothing: refused, not 1899-12-30.
    EXPECT_EQ(Read("", "2024-01-01"), "!conv");
    EXPECT_EQ(Read("xyz", "xyz"), "!conv");
    EXPECT_FALSE(TDateFormater("").HasWords());
    // Quoting turns a word into plain text, and a single Y is no word, so neither of these
    // patterns has anything to read.
    EXPECT_FALSE(TDateFormater("'YYYY'").HasWords());
    EXPECT_FALSE(TDateFormater("x Y").HasWords());
    // Garbage texts.
    for (const char* text : {"", "abcd-ef-gh", "2024-0x-01", "-024-01-01", "2024", "\xff\xfe\xfd",
                             "2024-01-0", "+2024-01-01"})
        EXPECT_EQ(Read("YYYY-MM-DD", text), "!conv") << text;
    EXPECT_EQ(Read("DD MONTH YYYY", "01 Smarch 2020"), "!conv");
    EXPECT_EQ(Read("DAY YYYY-MM-DD", "Funday 2020-01-01"), "!conv");
    EXPECT_EQ(Read("RM YYYY DD", "XIII 2020 01"), "!conv");  // XII, then "I" meets the year
    // 10,000-character patterns: words, text and quotes.
    const std::string words = [] {
        // The 11-character piece is repeated 910 times, which gives 10,010 characters.
        std::string s;
        while (s.size() < 10000) s += "YYYY-MM-DD ";
        return s;
    }();
    TDateFormater big(words);
    const std::string text = big.ToString(At(2024, 5, 6));
    // The repeated words all carry the same date, so reading them one after another still ends at
    // that date. Each of them has a fixed width, which is why the size below matches exactly and
    // not just as an upper bound.
    EXPECT_EQ(big.ToDate(text), rtl::EncodeDate(2024, 5, 6));
    EXPECT_EQ(static_cast<int32_t>(text.size()), big.GetStringMaxSize());
    TDateFormater plain(std::string(10000, 'x'));
    EXPECT_EQ(plain.ToString(0), std::string(10000, 'x'));
    EXPECT_THROW(plain.ToDate("x"), rtl::EConvertError);
    // Random patterns and texts: a value or an error, never a crash.
    std::mt19937 gen(35);
    // Mixes letters that begin words, digits, separators, both quote characters and the two bytes
    // of é. The bytes are drawn one by one, so patterns also contain broken UTF-8. The fixed seed
    // makes each run try the same patterns.
    const std::string alphabet = "YMDHNSQRWAPyq24-/: '\"x\xc3\xa9";
    for (int i = 0; i < 3000; ++i) {
        std::string pattern, input;
        const int plen = static_cast<int>(gen() % 24), tlen = static_cast<int>(gen() % 24);
        for (int k = 0; k < plen; ++k) pattern += alphabet[gen() % alphabet.size()];
        // The literal has 20 characters, and the remainder by 21 also reaches its closing zero
        // byte, so some inputs contain a NUL in the middle.
        for (int k = 0; k < tlen; ++k)
            input += static_cast<char>("0123456789 -:APMapm\xff"[gen() % 21]);
        TDateFormater f(pattern);
        // Only reading may fail, and only with these two error types; anything else leaves the
        // test and fails it. Building the formatter, writing and sizing stay outside the try, so
        // they must accept every pattern.
        try {
            (void)f.ToDate(input);
        } catch (const EVexException&) {
        } catch (const rtl::EConvertError&) {
        }
        (void)f.ToString(At(2024, 2, 29, 13, 5, 9));
        (void)f.GetStringMaxSize();
    }
}

}  // namespace
}  // namespace vex::test
