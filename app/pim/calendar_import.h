// Birthdays and calendar events read from the vCard (.vcf) and iCalendar (.ics) files of the
// folders the settings name; they stand in for the groupware suite's contacts and calendar.
#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <vector>

namespace pim {

struct Birthday {
    QString name;
    QDate date;  // with the birth year

    bool operator==(const Birthday&) const = default;
};

struct CalendarEvent {
    QDate start;  // in the local time zone
    QDate end;
    QString subject;

    bool operator==(const CalendarEvent&) const = default;
};

// A file or entry that could not be read, and why; the rest is imported.
struct ImportProblem {
    QString source;  // file (or folder) path
    QString message;
};

template <typename T>
struct Imported {
    std::vector<T> items;
    std::vector<ImportProblem> problems;
};

// Larger files are refused.
inline constexpr qint64 kMaxImportFileSize = 32 * 1024 * 1024;

// Every contact with a full birthday (FN, or N when FN is missing); entries without a usable
// birthday are skipped, those with a broken one reported.
Imported<Birthday> parseVCards(QByteArrayView data, const QString& source = {});
// Every event with a start (dates and times with a time zone or in UTC taken to `local`; an
// event without an end ends on its start day). A text that is no calendar is one problem.
Imported<CalendarEvent> parseICalendar(QByteArrayView data, const QString& source = {},
                                       const QTimeZone& local = QTimeZone::systemTimeZone());

// The .vcf (or .ics) files of each folder and its subfolders, in name order.
Imported<Birthday> readBirthdays(const QStringList& folders);
Imported<CalendarEvent> readEvents(const QStringList& folders,
                                   const QTimeZone& local = QTimeZone::systemTimeZone());

}  // namespace pim
