// The stored birthdays and events: the import replaces a table whole in one transaction, and the
// reminder pass reads the rows, finds those due and stores the day each was reminded.
#pragma once

#include <QDate>
#include <vector>

#include "app/pim/calendar_import.h"
#include "app/pim/data_module.h"
#include "app/pim/reminders.h"

namespace pim {

// Days since 1899-12-30, the database's date numbers, and back.
double toDateNumber(QDate date);
QDate fromDateNumber(double value);

// Replaces every row of CUMPLEANOS (or CALENDARIO) in one transaction; when it throws, the rows
// from before are there. The database is closed afterwards.
void replaceBirthdays(TDatos& data, const std::vector<Birthday>& birthdays);
void replaceEvents(TDatos& data, const std::vector<CalendarEvent>& events);

// The rows due today; their reminder day becomes `today` (in one transaction). Rows without a
// date give none. The database stays open.
std::vector<Reminder> remindEvents(TDatos& data, QDate today, int daysAhead, int language,
                                   ReminderRun& run);
std::vector<Reminder> remindBirthdays(TDatos& data, QDate today, int daysAhead, int language,
                                      ReminderRun& run);

}  // namespace pim
