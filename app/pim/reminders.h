// The dates and texts of the birthday and event reminders: when a stored date is next due, how
// many days remain, and the rich text the reminder window shows. The caller reads the rows and
// stores the day each was reminded.
#pragma once

#include <QDate>
#include <QString>
#include <vector>

namespace pim {

// The next day with the month and day of `date`, this year or, when that has passed, next
// year. 29 February falls on 28 February in a year without it.
QDate nextOccurrence(QDate date, QDate today);

// One stored birthday or event: its date, the day it was last reminded (null if never) and its
// name or subject.
struct DatedRow {
    QDate date;
    QDate lastReminded;
    QString text;
};

struct Reminder {
    size_t row;    // index into the rows given
    QDate next;    // the day reminded of
    int daysLeft;  // whole days from today to next
    QString html;  // the reminder window's message
};

// The reminder run: until the first reminder of the program's run has been added, rows already
// reminded today are reminded again (so a restart shows today's reminders once more).
struct ReminderRun {
    bool anyAdded = false;
};

// Rows due today (next occurrence minus `daysAhead` not after today) and not yet reminded today
// (or the run has reminded nothing yet). Rows without a date are never due. Sets
// run.anyAdded when it returns any; the caller stores `today` as each row's reminder day.
std::vector<Reminder> dueEvents(const std::vector<DatedRow>& rows, QDate today, int daysAhead,
                                int language, ReminderRun& run);
std::vector<Reminder> dueBirthdays(const std::vector<DatedRow>& rows, QDate today, int daysAhead,
                                   int language, ReminderRun& run);

// The reminder window's picture for each kind.
inline constexpr int kBirthdayImage = 0;
inline constexpr int kEventImage = 1;

}  // namespace pim
