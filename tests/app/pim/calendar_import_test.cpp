// Birthdays and events from vCard and iCalendar files in real folders: versions and encodings,
// time zones, 29 February, markup and characters outside ASCII, broken files reported while the
// rest is imported, and no fixed bound on the dates.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/pim/calendar_import.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace pim {

void PrintTo(const Birthday& b, std::ostream* os) {
    *os << b.name.toStdString() << " " << b.date.toString(Qt::ISODate).toStdString();
}
void PrintTo(const CalendarEvent& e, std::ostream* os) {
    *os << e.subject.toStdString() << " " << e.start.toString(Qt::ISODate).toStdString() << ".."
        << e.end.toString(Qt::ISODate).toStdString();
}

namespace {

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(VCardTest, VersionsEncodingsAndNames) {
    const QByteArray cards =
        // 3.0, folded, escaped comma, markup in the name
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana <b>L\xC3\xB3pez</b>\\, \r\n jr.\r\n"
        "BDAY:1990-01-05\r\nEND:VCARD\r\n"
        // 2.1, quoted-printable in Latin-1 over a soft break, a grouped property, compact date
        "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Jos=E9 M=\n"
        "=FCller\nitem1.BDAY:19840229\nEND:VCARD\n"
        // 4.0, name from N, a date with a time, no FN
        "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Smith;John;;Dr.;\r\nBDAY:2031-12-31T00:00:00Z\r\n"
        "END:VCARD\r\n"
        // no birthday: skipped quietly
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nobody\r\nEND:VCARD\r\n"
        // broken or yearless birthdays: reported
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:No Year\r\nBDAY:--0412\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bad Date\r\nBDAY:1990-02-30\r\nEND:VCARD\r\n";
    const Imported<Birthday> r = parseVCards(cards, "cards.vcf");
    EXPECT_EQ(r.items, (std::vector<Birthday>{
                           {QString::fromUtf8("Ana <b>López</b>, jr."), QDate(1990, 1, 5)},
                           {QString::fromUtf8("José Müller"), QDate(1984, 2, 29)},
                           {"Dr. John Smith", QDate(2031, 12, 31)},
                       }));
    ASSERT_EQ(r.problems.size(), 2u);
    EXPECT_TRUE(r.problems[0].message.contains("No Year"));
    EXPECT_TRUE(r.problems[1].message.contains("Bad Date"));
    EXPECT_EQ(r.problems[1].source, "cards.vcf");
}

TEST(VCardTest, BrokenFilesAreReported) {
    for (const QByteArray& bad : {QByteArray(), QByteArray("\x00\xff\xfe garbage", 12),
                                  QByteArray("BEGIN:VCARD\r\nFN:Cut\r\nBDAY:2000-01-01\r\n")}) {
        const Imported<Birthday> r = parseVCards(bad, "bad.vcf");
        EXPECT_TRUE(r.items.empty());
        EXPECT_EQ(r.problems.size(), 1u);
    }
}

const QByteArray kCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Custom/Minus10\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:-1000\r\nTZOFFSETTO:-1000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    // 20:00 at UTC-10 is 06:00 next day in Madrid (UTC+1 in March)
    "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Late call\r\nDTSTART;TZID=Custom/Minus10:20260314T200000\r\n"
    "DTEND;TZID=Custom/Minus10:20260314T210000\r\nEND:VEVENT\r\n"
    // UTC, after the old fixed bound
    "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:Dentist <Dr. \xC3\x91\x75\xC3\xB1\x65z>\r\n"
    "DTSTART:20310101T233000Z\r\nDURATION:PT2H\r\nEND:VEVENT\r\n"
    // all-day, two days
    "BEGIN:VEVENT\r\nUID:3\r\nSUMMARY:Leap day trip\r\nDTSTART;VALUE=DATE:20240229\r\n"
    "DTEND;VALUE=DATE:20240302\r\nEND:VEVENT\r\n"
    // a system time zone by name, floating end missing
    "BEGIN:VEVENT\r\nUID:4\r\nSUMMARY:NY breakfast\r\nDTSTART;TZID=America/New_York:"
    "20250704T080000\r\nEND:VEVENT\r\n"
    // no start: reported
    "BEGIN:VEVENT\r\nUID:5\r\nSUMMARY:Someday\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(ICalendarTest, EventsInTheLocalZone) {
    const QTimeZone madrid("Europe/Madrid");
    ASSERT_TRUE(madrid.isValid());
    const Imported<CalendarEvent> r = parseICalendar(kCalendar, "cal.ics", madrid);
    EXPECT_EQ(r.items,
              (std::vector<CalendarEvent>{
                  {QDate(2026, 3, 15), QDate(2026, 3, 15), "Late call"},
                  {QDate(2031, 1, 2), QDate(2031, 1, 2), QString::fromUtf8("Dentist <Dr. Ñuñez>")},
                  {QDate(2024, 2, 29), QDate(2024, 3, 1), "Leap day trip"},
                  {QDate(2025, 7, 4), QDate(2025, 7, 4), "NY breakfast"},
              }));
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_TRUE(r.problems[0].message.contains("Someday"));

    // The same file seen from UTC-10's own zone keeps the day as written.
    const Imported<CalendarEvent> there =
        parseICalendar(kCalendar, "cal.ics", QTimeZone(-10 * 3600));
    EXPECT_EQ(there.items[0].start, QDate(2026, 3, 14));
    EXPECT_EQ(there.items[1].start, QDate(2031, 1, 1));
}

TEST(ICalendarTest, BrokenFilesAreReported) {
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("garbage\r\nmore garbage"),
          QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2026-99-99\r\nSUMMARY:x\r\n")}) {
        const Imported<CalendarEvent> r = parseICalendar(bad, "bad.ics");
        EXPECT_TRUE(r.items.empty());
        EXPECT_GE(r.problems.size(), 1u) << bad.toStdString();
    }
}

TEST(FolderImportTest, EveryFileOfTheNamedFoldersTheBrokenOnesReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write(dir.filePath("contacts/a.vcf"),
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana\r\nBDAY:1990-01-05\r\nEND:VCARD\r\n");
    write(dir.filePath("contacts/sub/B.VCF"),
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bea\r\nBDAY:2000-02-29\r\nEND:VCARD\r\n");
    write(dir.filePath("contacts/broken.vcf"), "not a card");
    write(dir.filePath("contacts/notes.txt"), "BEGIN:VCARD\r\nFN:Ignored\r\n");
    write(dir.filePath("calendar/c.ics"), kCalendar);
    write(dir.filePath("calendar/broken.ics"), "BEGIN:NOTHING");

    const Imported<Birthday> b =
        readBirthdays({dir.filePath("contacts"), dir.filePath("missing"), QString()});
    EXPECT_EQ(b.items,
              (std::vector<Birthday>{{"Ana", QDate(1990, 1, 5)}, {"Bea", QDate(2000, 2, 29)}}));
    ASSERT_EQ(b.problems.size(), 2u);
    EXPECT_TRUE(b.problems[0].source.endsWith("broken.vcf"));
    EXPECT_EQ(b.problems[1].message, "folder not found");

    const Imported<CalendarEvent> e = readEvents({dir.filePath("calendar")});
    EXPECT_EQ(e.items.size(), 4u);
    EXPECT_EQ(e.problems.size(), 2u);  // the broken file and the event without a start
}

}  // namespace
}  // namespace pim
