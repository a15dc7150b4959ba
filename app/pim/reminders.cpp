// Reminder dates are computed and compared as dates; names and subjects are escaped before
// they go into the rich text.
#include "app/pim/reminders.h"

namespace pim {

namespace {

QDate onDay(int year, int month, int day) {
    // QDate(2025, 2, 29) would be invalid and spoil the comparisons that follow; this gives 28
    // February 2025.
    if (month == 2 && day == 29 && !QDate::isLeapYear(year)) day = 28;
    return QDate(year, month, day);
}

QString shortDate(QDate d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

QString escapedUpper(const QString& s) {
    // Upper case comes first. Escaping "a&b" before it would turn the entity into "&AMP;"; this
    // order gives "A&amp;B".
    return s.toUpper().toHtmlEscaped();
}

// The selection shared by events and birthdays; `text` builds the message and is called for chosen
// rows only.
template <typename Text>
std::vector<Reminder> due(const std::vector<DatedRow>& rows, QDate today, int daysAhead,
                          ReminderRun& run, Text text) {
    std::vector<Reminder> out;
    // The index is kept in each reminder because the caller finds the stored row by it. Skipped
    // rows still count, so it matches the list passed in.
    for (size_t i = 0; i < rows.size(); ++i) {
        const DatedRow& row = rows[i];
        if (!row.date.isValid()) continue;
        const QDate next = nextOccurrence(row.date, today);
        // With 5 days ahead on 10 March, a row for 15 March is due, as 15 less 5 is the 10th; one
        // for 16 March waits until the 11th.
        if (next.addDays(-daysAhead) > today) continue;
        if (row.lastReminded == today && run.anyAdded) continue;
        run.anyAdded = true;
        // Lies between 0, for today itself, and daysAhead, since `next` is never before today and
        // later rows were skipped above.
        const int days = static_cast<int>(today.daysTo(next));
        out.push_back({i, next, days, text(row, next, days)});
    }
    return out;
}

}  // namespace

// Both dates must be valid; `due` skips rows without one. The year of `date` plays no part. A
// match today counts as this year's: 24 December stays on that day and moves to next year on the
// 25th. Each year is worked out anew, so for 29 February, 1 March 2023 gives 29 February 2024.
QDate nextOccurrence(QDate date, QDate today) {
    const QDate thisYear = onDay(today.year(), date.month(), date.day());
    return today > thisYear ? onDay(today.year() + 1, date.month(), date.day()) : thisYear;
}

std::vector<Reminder> dueEvents(const std::vector<DatedRow>& rows, QDate today, int daysAhead,
                                int language, ReminderRun& run) {
    return due(rows, today, daysAhead, run, [language](const DatedRow& r, QDate next, int days) {
        const QString subject = escapedUpper(r.text);
        // 1 selects the English text, any other value the Spanish one; dueBirthdays does the same.
        if (language == 1)
            return QStringLiteral(
                       "<B><FONT size=\"14\"></FONT>SUBJECT: <U>%1</U></B><BR><BR>"
                       "<FONT size=\"10\"></FONT>EVENT FOR %2<BR><B><U>%3 DAYS LEFT"
                       "</U></B>")
                .arg(subject, shortDate(next))
                .arg(days);
        return QStringLiteral(
                   "<B><FONT size=\"14\"></FONT>ASUNTO: <U>%1</U></B><BR><BR>"
                   "<FONT size=\"10\"></FONT>PREVISTO PARA EL %2<BR><B><U>FALTAN %3 "
                   "DIAS</U></B>")
            .arg(subject, shortDate(next))
            .arg(days);
    });
}

std::vector<Reminder> dueBirthdays(const std::vector<DatedRow>& rows, QDate today, int daysAhead,
                                   int language, ReminderRun& run) {
    return due(rows, today, daysAhead, run, [language](const DatedRow& r, QDate next, int days) {
        const QString name = escapedUpper(r.text);
        // The age reached on the day reminded of, not today's. For someone born on 2 January 1990,
        // a reminder on 30 December 2024 says 35, because `next` is already in 2025.
        const int age = next.year() - r.date.year();
        if (language == 1)
            return QStringLiteral(
                       "<B><FONT size=\"14\"></FONT><U>%1</U> BIRTHDAY</B><BR><BR>"
                       "<FONT size=\"10\"></FONT>EVENT FOR %2<BR>HAVE %3 YEARS OLD.<BR>"
                       "<B><U>KEEP %4 DAYS</U></B>")
                .arg(name, shortDate(next))
                .arg(age)
                .arg(days);
        return QStringLiteral(
                   "<B><FONT size=\"14\"></FONT>CUMPLEAÑOS DE <U>%1</U></B><BR><BR>"
                   "<FONT size=\"10\"></FONT>PREVISTO PARA EL %2<BR>CUMPLIRÁ %3 AÑOS"
                   "<BR><B><U>FALTAN %4 DIAS</U></B>")
            .arg(name, shortDate(next))
            .arg(age)
            .arg(days);
    });
}

}  // namespace pim
