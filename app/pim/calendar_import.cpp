// iCalendar files through libical, and the walk over the folders the settings name.
#include "app/pim/calendar_import.h"

#include <libical/ical.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

namespace pim {

namespace {

void initLibical() {
    // The libical switch holds for the whole process, and parses may start in several threads;
    // call_once sets it a single time before the first of them goes on.
    static std::once_flag once;
    // Broken input must give a null result, never end the process.
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

// A DATE is the day itself; a DATE-TIME with a zone (or UTC) is taken to `local`; a floating
// time is local already.
QDate localDate(icaltimetype t, const QTimeZone& local) {
    // Converting these would be wrong: a plain date could slip to the neighbouring day. A zoned
    // time may really change day: 23:30 UTC on 9 March is 10 March at UTC+2.
    if (t.is_date || t.zone == nullptr) return QDate(t.year, t.month, t.day);
    const time_t utc = icaltime_as_timet_with_zone(t, t.zone);
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(utc), local).date();
}

void readEvent(icalcomponent* event, const QTimeZone& local, const QString& source,
               Imported<CalendarEvent>& out) {
    const icaltimetype start = icalcomponent_get_dtstart(event);
    if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) {
        // An event without a summary gives a null pointer, which fromUtf8 turns into an empty
        // string.
        const char* summary = icalcomponent_get_summary(event);
        out.problems.push_back(
            {source, QStringLiteral("%1: no valid start").arg(QString::fromUtf8(summary))});
        return;
    }
    icaltimetype end = icalcomponent_get_dtend(event);
    CalendarEvent e;
    e.start = localDate(start, local);
    // A missing or invalid end makes a one-day event instead of a problem. For an all-day event
    // from 10 to 12 March the end is first the 12th, then the 11th after the step below; an end
    // equal to the start stays, so the end is not moved before the start.
    e.end = icaltime_is_null_time(end) || !icaltime_is_valid_time(end) ? e.start
                                                                       : localDate(end, local);
    // An all-day event's DTEND is the day after its last day.
    if (end.is_date && e.end > e.start) e.end = e.end.addDays(-1);
    e.subject = QString::fromUtf8(icalcomponent_get_summary(event)).trimmed();
    // QDate has its own check: a day that does not exist, such as 30 February, gives an invalid
    // date. Such an event is reported and not stored.
    if (!e.start.isValid()) {
        out.problems.push_back({source, QStringLiteral("%1: no valid start").arg(e.subject)});
        return;
    }
    out.items.push_back(e);
}

// Runs `parse` on each matching file and joins the results. A missing folder, an oversized file or
// one that cannot be opened becomes a problem entry, and the walk goes on with the next.
template <typename T, typename Parse>
Imported<T> readFolders(const QStringList& folders, const QString& suffix, Parse parse) {
    Imported<T> out;
    for (const QString& folder : folders) {
        // A blank entry is skipped without a problem, since it names no folder.
        if (folder.trimmed().isEmpty()) continue;
        if (!QFileInfo(folder).isDir()) {
            out.problems.push_back({folder, QStringLiteral("folder not found")});
            continue;
        }
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (f.endsWith(suffix, Qt::CaseInsensitive)) files << f;
        }
        // QDirIterator promises no order. Sorting full paths within each folder makes the result
        // repeatable, while the folders keep the order given.
        files.sort();
        for (const QString& f : files) {
            QFile file(f);
            // Tested before opening, so an oversized file is never loaded into memory. A file of
            // exactly 32 MiB still passes.
            if (file.size() > kMaxImportFileSize) {
                out.problems.push_back({f, QStringLiteral("file too large")});
                continue;
            }
            if (!file.open(QIODevice::ReadOnly)) {
                out.problems.push_back({f, file.errorString()});
                continue;
            }
            Imported<T> one = parse(file.readAll(), f);
            std::move(one.items.begin(), one.items.end(), std::back_inserter(out.items));
            std::move(one.problems.begin(), one.problems.end(), std::back_inserter(out.problems));
        }
    }
    return out;
}

}  // namespace

Imported<CalendarEvent> parseICalendar(QByteArrayView data, const QString& source,
                                       const QTimeZone& local) {
    initLibical();
    Imported<CalendarEvent> out;
    const QByteArray text = data.toByteArray();  // zero-terminated
    // The tree belongs to this function until icalcomponent_free. The events found below are parts
    // of it, and readEvent copies their texts into QStrings, so nothing in `out` points into it
    // afterwards.
    icalcomponent* root = icalparser_parse_string(text.constData());
    if (root == nullptr) {
        out.problems.push_back({source, QStringLiteral("not an iCalendar file")});
        return out;
    }
    int events = 0;
    // A file may hold a bare VEVENT without a calendar around it; the root is then the event
    // itself and has to be read directly.
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        readEvent(root, local, source, out);
        ++events;
    } else {
        for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
             c != nullptr; c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
            readEvent(c, local, source, out);
            ++events;
        }
    }
    // `events` also counts those reported without a start. A VCALENDAR with no events is therefore
    // a valid empty result, while another root without an event is a problem.
    if (events == 0 && icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT)
        out.problems.push_back({source, QStringLiteral("not an iCalendar file")});
    icalcomponent_free(root);
    return out;
}

// The suffix is compared without regard to case, so "A.VCF" is read as well.
Imported<Birthday> readBirthdays(const QStringList& folders) {
    return readFolders<Birthday>(
        folders, QStringLiteral(".vcf"),
        [](const QByteArray& d, const QString& f) { return parseVCards(d, f); });
}

// `local` is captured by reference, which holds because readFolders calls the parser only before
// it returns.
Imported<CalendarEvent> readEvents(const QStringList& folders, const QTimeZone& local) {
    return readFolders<CalendarEvent>(
        folders, QStringLiteral(".ics"),
        [&](const QByteArray& d, const QString& f) { return parseICalendar(d, f, local); });
}

}  // namespace pim
