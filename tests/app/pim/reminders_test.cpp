// Reminder days with a fixed "today": next occurrences across the year's end, 29 February,
// days ahead, once a day per row, texts in both languages with names escaped.
#include <gtest/gtest.h>

#include "app/pim/reminders.h"

inline void PrintTo(const QDate& d, std::ostream* os) {
    *os << d.toString(Qt::ISODate).toStdString();
}

namespace pim {
namespace {

TEST(RemindersTest, NextOccurrence) {
    struct Case {
        QDate date, today, next;
    };
    for (const Case& k : {
             Case{QDate(1990, 1, 5), QDate(2026, 12, 31), QDate(2027, 1, 5)},
             Case{QDate(2020, 3, 15), QDate(2026, 3, 15), QDate(2026, 3, 15)},
             Case{QDate(2020, 3, 15), QDate(2026, 3, 16), QDate(2027, 3, 15)},
             // 29 February: 28 February in common years, the 29th in leap years
             Case{QDate(2000, 2, 29), QDate(2026, 1, 1), QDate(2026, 2, 28)},
             Case{QDate(2000, 2, 29), QDate(2027, 3, 1), QDate(2028, 2, 29)},
             Case{QDate(2000, 2, 29), QDate(2026, 2, 28), QDate(2026, 2, 28)},
             Case{QDate(2000, 2, 29), QDate(2028, 2, 28), QDate(2028, 2, 29)},
             // far past any fixed bound
             Case{QDate(2035, 6, 1), QDate(2040, 5, 30), QDate(2040, 6, 1)},
         }) {
        EXPECT_EQ(nextOccurrence(k.date, k.today), k.next) << k.date.toString().toStdString();
    }
}

TEST(RemindersTest, DueDaysAheadAndOncePerDay) {
    const std::vector<DatedRow> events = {
        {QDate(2026, 3, 15), {}, "Taxes"},
        {QDate(2026, 3, 14), {}, "Today"},
        {QDate(2026, 3, 20), {}, "Later"},
        {{}, {}, "No date"},
    };
    ReminderRun run;
    std::vector<Reminder> r = dueEvents(events, QDate(2026, 3, 14), 1, 1, run);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].row, 0u);
    EXPECT_EQ(r[0].daysLeft, 1);
    EXPECT_EQ(r[1].daysLeft, 0);
    EXPECT_TRUE(run.anyAdded);
    EXPECT_TRUE(r[0].html.contains("SUBJECT: <U>TAXES</U>"));
    EXPECT_TRUE(r[0].html.contains("EVENT FOR 2026-03-15<BR><B><U>1 DAYS LEFT</U></B>"));

    // Same day again: rows stored as reminded today are not reminded twice in a run...
    std::vector<DatedRow> stored = events;
    stored[0].lastReminded = stored[1].lastReminded = QDate(2026, 3, 14);
    EXPECT_TRUE(dueEvents(stored, QDate(2026, 3, 14), 1, 1, run).empty());
    // ...but a new run (a restart) shows them once more; the next day they are due again.
    ReminderRun fresh;
    EXPECT_EQ(dueEvents(stored, QDate(2026, 3, 14), 1, 0, fresh).size(), 1u)
        << "the first reminder of a run is added, then the run flag holds";
    EXPECT_EQ(dueEvents(stored, QDate(2026, 3, 15), 0, 0, run).size(), 1u);
    // The day after, the event moved to next year and is not due.
    EXPECT_TRUE(dueEvents({events[0]}, QDate(2026, 3, 16), 1, 0, run).empty());
}

TEST(RemindersTest, BirthdayTextsEscapedInBothLanguages) {
    const std::vector<DatedRow> rows = {{QDate(1990, 1, 5), {}, "Ana <script>&amp; López"},
                                        {QDate(2000, 2, 29), {}, "Leap"}};
    ReminderRun run;
    const std::vector<Reminder> es = dueBirthdays(rows, QDate(2026, 12, 31), 7, 0, run);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].html,
              QString::fromUtf8("<B><FONT size=\"14\"></FONT>CUMPLEAÑOS DE <U>ANA &lt;SCRIPT&gt;"
                                "&amp;AMP; LÓPEZ</U></B><BR><BR><FONT size=\"10\"></FONT>PREVISTO "
                                "PARA EL 2027-01-05<BR>CUMPLIRÁ 37 AÑOS<BR><B><U>FALTAN 5 DIAS"
                                "</U></B>"));
    ReminderRun run2;
    const std::vector<Reminder> en = dueBirthdays(rows, QDate(2027, 2, 27), 1, 1, run2);
    ASSERT_EQ(en.size(), 1u);
    EXPECT_EQ(en[0].row, 1u);
    EXPECT_EQ(en[0].next, QDate(2027, 2, 28));
    EXPECT_EQ(en[0].html,
              "<B><FONT size=\"14\"></FONT><U>LEAP</U> BIRTHDAY</B><BR><BR>"
              "<FONT size=\"10\"></FONT>EVENT FOR 2027-02-28<BR>HAVE 27 YEARS OLD.<BR>"
              "<B><U>KEEP 1 DAYS</U></B>");
}

}  // namespace
}  // namespace pim
