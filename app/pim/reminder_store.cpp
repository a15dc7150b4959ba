// The birthday and event tables; see reminder_store.h.
#include "app/pim/reminder_store.h"

#include <cmath>
#include <functional>

namespace pim {

namespace {

// Day 0 of the stored date numbers. Changing it would shift every date already in the file.
const QDate kDateZero(1899, 12, 30);

// Deletes every row of the open live query.
void deleteAll(vex::TVexQuery& q) {
    q.First();
    while (!q.Eof()) q.Delete();
}

void setDate(vex::TVexQuery& q, const char* field, QDate date) {
    // An invalid date is stored as null. Converted, it would give 0, because daysTo returns 0 for
    // it, and read back as 1899-12-30.
    if (date.isValid())
        q.FieldByName(field)->SetAsDateTime(toDateNumber(date));
    else
        q.FieldByName(field)->Clear();
}

// The reverse of setDate: null comes back as an invalid date, which means "no date" or "never
// reminded" to the reminder code.
QDate dateOf(vex::TVexQuery& q, const char* field) {
    db::TField* f = q.FieldByName(field);
    return f->IsNull() ? QDate() : fromDateNumber(f->AsDateTime());
}

// Deleting and appending share one transaction, so a failure in `append` brings the old rows back.
// The database is closed only after inTransaction has committed or rolled back, on both ways out.
void replaceAll(TDatos& data, vex::TVexQuery& q, const std::string& select,
                const std::function<void()>& append) {
    try {
        data.inTransaction([&] {
            data.openLive(q, select);
            deleteAll(q);
            append();
            q.Close();
        });
    } catch (...) {
        data.close();
        throw;
    }
    data.close();
}

using Due = std::vector<Reminder> (*)(const std::vector<DatedRow>&, QDate, int, int, ReminderRun&);

// Walks the same result twice: first to copy the rows for `due`, then to mark those it chose. The
// list is returned only once the marks are committed; if anything throws, the caller gets no
// reminders.
std::vector<Reminder> remind(TDatos& data, vex::TVexQuery& q, const std::string& select,
                             const char* dateField, const char* textField, Due due, QDate today,
                             int daysAhead, int language, ReminderRun& run) {
    std::vector<Reminder> out;
    data.inTransaction([&] {
        data.openLive(q, select);
        std::vector<DatedRow> rows;
        for (q.First(); !q.Eof(); q.Next())
            rows.push_back({dateOf(q, dateField), dateOf(q, "FECHA_AVISO"),
                            QString::fromStdString(q.FieldByName(textField)->AsString())});
        out = due(rows, today, daysAhead, language, run);
        // No key: the rows are found again by their place in the same result.
        std::vector<bool> reminded(rows.size(), false);
        // r.row is the place in `rows`, so with four rows and only row 2 due, just the third is
        // edited below.
        for (const Reminder& r : out) reminded[r.row] = true;
        size_t i = 0;
        // Relies on the order of the first walk. A select that filtered or sorted by FECHA_AVISO
        // could move rows while they are edited.
        for (q.First(); !q.Eof(); q.Next(), ++i) {
            if (i >= reminded.size() || !reminded[i]) continue;
            q.Edit();
            setDate(q, "FECHA_AVISO", today);
            q.Post();
        }
        q.Close();
    });
    return out;
}

}  // namespace

// Whole days only: 1900-01-01 is 2 and 2000-01-01 is 36526.
double toDateNumber(QDate date) {
    return static_cast<double>(kDateZero.daysTo(date));
}

QDate fromDateNumber(double value) {
    // The fraction is the time of day and is dropped: 36526.75 is still 2000-01-01.
    return kDateZero.addDays(static_cast<qint64>(std::floor(value)));
}

// FECHA_AVISO is not filled, so an import also forgets when the earlier rows were last reminded.
void replaceBirthdays(TDatos& data, const std::vector<Birthday>& birthdays) {
    vex::TVexQuery& q = *data.CUMPLE1;
    replaceAll(data, q, "select * from cumpleanos", [&] {
        for (const Birthday& b : birthdays) {
            q.Append();
            q.FieldByName("NOMBRE")->SetAsString(b.name.toStdString());
            setDate(q, "FECHA", b.date);
            q.Post();
        }
    });
}

void replaceEvents(TDatos& data, const std::vector<CalendarEvent>& events) {
    vex::TVexQuery& q = *data.Calendario1;
    replaceAll(data, q, "select * from calendario", [&] {
        for (const CalendarEvent& e : events) {
            q.Append();
            q.FieldByName("ASUNTO")->SetAsString(e.subject.toStdString());
            setDate(q, "FECHAINICIO", e.start);
            setDate(q, "FECHAFINAL", e.end);
            q.Post();
        }
    });
}

// The start date alone decides when an event is due; FECHAFINAL is not read.
std::vector<Reminder> remindEvents(TDatos& data, QDate today, int daysAhead, int language,
                                   ReminderRun& run) {
    return remind(data, *data.Calendario1, "select * from calendario", "FECHAINICIO", "ASUNTO",
                  &dueEvents, today, daysAhead, language, run);
}

std::vector<Reminder> remindBirthdays(TDatos& data, QDate today, int daysAhead, int language,
                                      ReminderRun& run) {
    return remind(data, *data.CUMPLE1, "select * from cumpleanos", "FECHA", "NOMBRE", &dueBirthdays,
                  today, daysAhead, language, run);
}

}  // namespace pim
