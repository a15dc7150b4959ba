// Mail alerts on (offscreen) screens: placing and queueing, the caption buttons and the menu
// acting on the alert they were opened from, the manager's lifetime, the mail program and the
// reminder window's pager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <vector>

#include "app/ui/alerts/alert_actions.h"
#include "app/ui/alerts/alert_manager.h"
#include "app/ui/alerts/alert_menu.h"
#include "app/ui/alerts/mail_program.h"
#include "app/ui/alerts/reminder_window.h"
#include "app/ui/alerts/skins.h"

// The tests show real windows, send them mouse events and read the result back from the manager,
// the menu or the reminder window. For the actions, Recorder supplies the callbacks that
// AlertActions calls and notes each call, so a test can compare what the application would have
// been told. The fixture ties one recorder, one menu and one manager together. Window removal is
// partly deferred, so tests call settle or waitUntil before checking that something has gone.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace ui {
namespace {

// The condition is tested before the deadline, so even a wait of 0 ms looks once. Events are
// processed between looks, without which timers and windows would make no progress.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets deferred deletions and queued calls run.
void settle() {
    // Deferred deletions are sent explicitly because processEvents alone does not carry them out
    // here. The passes are repeated since handling one event can post another.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

MailAlert alert(int number, const QString& account = QStringLiteral("Work")) {
    const QString sender = QStringLiteral("sender%1@host%1.example").arg(number);
    return {account,
            QStringLiteral(" ID: %1\r Date/Time:  2026-01-02 10:00:00\r From: S <%2>\r"
                           " Subject: Message %1\r")
                .arg(number, 3, 10, QLatin1Char('0'))
                .arg(sender),
            {number, account, QStringLiteral("m%1@example").arg(number), sender}};
}

// No animation puts windows in place at once, and a minute of display time keeps them from hiding
// by themselves during a test.
AlertOptions quick() {
    AlertOptions o;
    o.animationMs = 0;
    o.displayTimeMs = 60000;
    return o;
}

TEST(AlertManagerTest, WindowsThatFitTheScreen) {
    struct Case {
        int height;
        int windows;
    };
    // (h - 25) / 120, halves to even: 7.5 -> 8, 8.5 -> 8, 9.5 -> 10.
    for (const Case& k : {Case{1080, 9}, Case{925, 8}, Case{865, 7}, Case{1045, 8}, Case{1165, 10},
                          Case{100, 1}, Case{0, 1}}) {
        // A height of 1080 gives 1055 / 120 = 8.79 and so 9 windows. Heights of 100 and 0 give
        // 0.63 and a value below zero; the result is still one window, so an alert can be shown on
        // however small a screen.
        EXPECT_EQ(maxAlertWindows(k.height), k.windows) << k.height;
    }
}

TEST(AlertManagerTest, StacksFromTheCornerAndQueuesTheRest) {
    // The area is given explicitly, so the result does not depend on the size of the test
    // platform's screen.
    auto m = AlertManager::create(QRect(0, 0, 1920, 1080));
    m->setOptions(quick());
    ASSERT_GE(m->maxWindows(), 1);
    // Three more than fit: with room for 9, alerts 1 to 9 are shown and 10 to 12 wait.
    const int total = m->maxWindows() + 3;
    for (int i = 1; i <= total; ++i) m->show(alert(i));
    QList<AlertWindow*> shown = m->windows();
    ASSERT_EQ(shown.size(), m->maxWindows());
    EXPECT_EQ(m->queued(), 3);
    for (int i = 0; i < shown.size(); ++i) {
        AlertWindow* w = shown[i];
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(w->width(), 450);
        EXPECT_GE(w->height(), 100);
        EXPECT_LE(w->height(), kMaxAlertHeight);
        // QRect's right edge is inclusive, so the last column of a 1920-pixel area is 1919.
        EXPECT_LE(w->geometry().right(), 1919);
        EXPECT_EQ(w->key().number, i + 1);
        // Each later alert lies wholly above the one before it.
        if (i > 0) {
            EXPECT_LT(w->geometry().bottom(), shown[i - 1]->geometry().top()) << "overlap";
        }
    }
    // The first alert starts the stack at the bottom, less than one pitch from the edge.
    EXPECT_GE(shown[0]->geometry().bottom(), 1080 - kAlertPitch);

    // A closed alert frees its place for the first one waiting, in the same place.
    const QRect place = shown[1]->geometry();
    shown[1]->dismiss();
    settle();
    // The list is read again because the dismissed window's pointer may no longer be valid after
    // settling.
    shown = m->windows();
    EXPECT_EQ(m->queued(), 2);
    ASSERT_EQ(shown.size(), m->maxWindows());
    // With room for 9, alert 10 takes the second place; the others keep theirs.
    EXPECT_EQ(shown[1]->key().number, m->maxWindows() + 1);
    EXPECT_EQ(shown[1]->geometry(), place);

    m->closeAll();
    EXPECT_TRUE(m->windows().isEmpty());
    // Closing all drops the waiting alerts too, where dismissing one would have brought the next
    // forward.
    EXPECT_EQ(m->queued(), 0);
}

TEST(AlertManagerTest, AlertHidesAfterItsDisplayTimeButNotWhileHot) {
    auto m = AlertManager::create(QRect(0, 0, 800, 600));
    AlertOptions o = quick();
    o.displayTimeMs = 50;
    o.waitingOpacity = 170;
    o.hotOpacity = 250;
    m->setOptions(o);
    m->show(alert(1));
    AlertWindow* w = m->windows().value(0);
    ASSERT_NE(w, nullptr);
    // Opacity options run from 0 to 255 and the window's from 0 to 1: 170 becomes about 0.67 and
    // 250 about 0.98.
    EXPECT_NEAR(w->windowOpacity(), 170 / 255.0, 0.01);
    // The enter event is sent by hand, so the test does not depend on where the pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &enter);
    EXPECT_NEAR(w->windowOpacity(), 250 / 255.0, 0.01);
    // Three times the display time, so an alert that ignored the mouse would have gone by now.
    QTest::qWait(150);
    EXPECT_EQ(m->windows().size(), 1) << "hid while the mouse was over it";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    // Once the mouse has left, the alert hides by itself, with nothing closing it.
    EXPECT_TRUE(waitUntil([&] { return m->windows().isEmpty(); }));
}

TEST(AlertManagerTest, SkinsByNameWithoutRegardToCase) {
    const QStringList names = alertSkinNames();
    ASSERT_TRUE(names.contains("Blue"));
    ASSERT_TRUE(names.contains("Blueprint"));
    EXPECT_EQ(alertSkin("BLUEPRINT").name, "Blueprint");
    // An unknown name falls back to the first skin in the list.
    EXPECT_EQ(alertSkin("no such skin").name, names.front());
}

// The application side of the actions, recorded.
struct Recorder {
    std::vector<AlertKey> seen;
    QStringList accountsSeen;
    int allSeen = 0;
    std::vector<std::pair<QString, char>> blocked;
    int rechecks = 0;
    // Holds the argument of each checkTimer call in order, so a test can see the timer being
    // stopped and started again.
    std::vector<bool> timer;
    int blinkStops = 0;
    QStringList errors;
    // When set, markSeen and block throw before recording anything, as a failing database would;
    // the other callbacks keep working.
    bool failEffects = false;

    // The callbacks capture this recorder's address, so it has to outlive the AlertActions that
    // holds them.
    AlertEffects effects() {
        AlertEffects e;
        e.markSeen = [this](const AlertKey& k) {
            if (failEffects) throw std::runtime_error("database is locked");
            seen.push_back(k);
        };
        e.markAccountSeen = [this](const QString& a) { accountsSeen << a; };
        e.markAllSeen = [this] { ++allSeen; };
        e.block = [this](const QString& w, char c) {
            if (failEffects) throw std::runtime_error("database is locked");
            blocked.emplace_back(w, c);
        };
        e.recheck = [this] { ++rechecks; };
        e.checkTimer = [this](bool on) { timer.push_back(on); };
        e.stopBlinking = [this] { ++blinkStops; };
        e.showError = [this](const QString& m) { errors << m; };
        return e;
    }
};

class AlertActionsTest : public ::testing::Test {
  protected:
    // The actions are attached after the manager's options are set and before a test shows its
    // first alert.
    void SetUp() override {
        actions = std::make_unique<AlertActions>(menu, rec.effects());
        manager = AlertManager::create(QRect(0, 0, 1920, 1080));
        manager->setOptions(quick());
        actions->attach(manager);
    }
    void TearDown() override {
        // An open menu keeps its manager alive, so it is hidden before the manager is released.
        // Settling then runs the deferred deletions while the menu and actions still exist.
        menu.hide();
        manager.reset();
        settle();
    }
    // Looks among the shown windows, not the waiting alerts, and gives nullptr when none has that
    // number.
    AlertWindow* window(int number) {
        for (AlertWindow* w : manager->windows())
            if (w->key().number == number) return w;
        return nullptr;
    }
    // A failed ASSERT leaves this helper but not the test that called it.
    void openMenuOf(AlertWindow* w) {
        QTest::mouseClick(w->dropDownButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    }

    // Members are destroyed in reverse order, so the recorder goes last, after the actions whose
    // callbacks point to it.
    Recorder rec;
    AlertMenu menu;
    std::unique_ptr<AlertActions> actions;
    std::shared_ptr<AlertManager> manager;
};

// Numbers past 999 are no different: the window carries its message, nothing is parsed back.
TEST_F(AlertActionsTest, CloseButtonMarksThatAlertsMessageInItsAccount) {
    manager->show(alert(999, "Home"));
    manager->show(alert(1000, "Work"));
    manager->show(alert(100, "Work"));
    // The alert clicked is neither first nor last and shares its account with another, so acting
    // on the wrong window would show in the key.
    QTest::mouseClick(window(1000)->closeButton(), Qt::LeftButton);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], alert(1000, "Work").key);
    EXPECT_EQ(rec.timer, std::vector<bool>{true});
    EXPECT_EQ(rec.blinkStops, 1);
    settle();
    EXPECT_EQ(window(1000), nullptr);
    EXPECT_NE(window(100), nullptr);
}

TEST_F(AlertActionsTest, CloseWithoutMarkingOrWithoutMessageId) {
    AlertBehaviour b;
    // With marking off the close button still stops the blinking, but no message is reported as
    // seen.
    b.closeMarksSeen = false;
    actions->setBehaviour(b);
    manager->show(alert(1));
    QTest::mouseClick(window(1)->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_EQ(rec.blinkStops, 1);

    actions->setBehaviour(AlertBehaviour{});
    MailAlert noId = alert(2);
    // Marking is on again, but without a message ID there is nothing to mark the message by, so
    // the callback is not called.
    noId.key.messageId.clear();
    manager->show(noId);
    manager->show(alert(3));
    QTest::mouseClick(window(2)->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(rec.seen.empty());
    // The next alert's button still works.
    QTest::mouseClick(window(3)->closeButton(), Qt::LeftButton);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].number, 3);
}

TEST_F(AlertActionsTest, TestAlertWithoutNumberHasNoActions) {
    // Number 0 stands for a test alert: its close button marks nothing and its drop-down button
    // opens no menu.
    MailAlert preview = alert(0);
    manager->show(preview);
    QTest::mouseClick(window(0)->closeButton(), Qt::LeftButton);
    QTest::mouseClick(window(0)->dropDownButton(), Qt::LeftButton);
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_EQ(rec.blinkStops, 0);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(AlertActionsTest, MenuNamesAndActsOnTheAlertItWasOpenedFrom) {
    menu.setTexts(*alertMenuTexts(1));
    manager->show(alert(7, "Home"));
    // The angle brackets in the account name would mislead code that took the name back out of the
    // menu's text.
    manager->show(alert(1000, "Work <main>"));
    openMenuOf(window(1000));
    // Opening the menu stops the check timer.
    EXPECT_EQ(rec.timer, std::vector<bool>{false});
    EXPECT_EQ(menu.markAccountAction()->text(), "Mark read Alerts <Work <main>>");
    EXPECT_EQ(menu.blockSenderAction()->text(),
              "Block Alerts from this sender <sender1000@host1000.example>");
    EXPECT_EQ(menu.blockDomainAction()->text(), "Bloquear avisos de <host1000.example>");
    EXPECT_EQ(menu.markAllAction()->text(), "Mark all read Alerts");

    menu.markAccountAction()->trigger();
    EXPECT_EQ(rec.accountsSeen, QStringList{"Work <main>"}) << "the whole account name";
    // Marking an account also asks for a new check, and the alerts of the other account close with
    // it.
    EXPECT_EQ(rec.rechecks, 1);
    EXPECT_TRUE(manager->windows().isEmpty()) << "every alert closes";

    // The first pass blocks a sender and the second a domain, each from a fresh alert because an
    // action closes those shown.
    for (int i : {1, 2}) {
        manager->show(alert(1000 + i));
        openMenuOf(window(1000 + i));
        (i == 1 ? menu.blockSenderAction() : menu.blockDomainAction())->trigger();
    }
    ASSERT_EQ(rec.blocked.size(), 2u);
    // The letter tells the callback what kind of value it gets: E for a full address, D for the
    // domain after the @.
    EXPECT_EQ(rec.blocked[0], std::make_pair(QString("sender1001@host1001.example"), 'E'));
    EXPECT_EQ(rec.blocked[1], std::make_pair(QString("host1002.example"), 'D'));

    manager->show(alert(5));
    openMenuOf(window(5));
    menu.markAllAction()->trigger();
    EXPECT_EQ(rec.allSeen, 1);
    // One for the account, two for the blocks and one for marking all.
    EXPECT_EQ(rec.rechecks, 4);
}

// A check that replaces the manager while the menu is open: the menu keeps acting on the alert
// it named, and the old manager lives until the menu has closed.
TEST_F(AlertActionsTest, MenuOpenDuringACheckKeepsItsAlertAndManager) {
    manager->show(alert(12));
    openMenuOf(window(12));
    // A weak pointer watches the manager without keeping it alive, so it shows when the last owner
    // has let go.
    std::weak_ptr<AlertManager> old = manager;

    // The check starts: actions are off, the manager is replaced by one with other alerts.
    actions->setCheckRunning(true);
    EXPECT_FALSE(menu.blockSenderAction()->isEnabled());
    // Triggering a disabled action does nothing in Qt, so no block is recorded while the check
    // runs.
    menu.blockSenderAction()->trigger();
    EXPECT_TRUE(rec.blocked.empty());
    manager->closeAll();
    manager = AlertManager::create(QRect(0, 0, 1920, 1080));
    manager->setOptions(quick());
    // The fixture has let go of the old manager and the actions now follow the new one, which
    // leaves the open menu to keep the old one alive.
    actions->attach(manager);
    manager->show(alert(1, "Other"));
    settle();
    EXPECT_FALSE(old.expired()) << "freed while the menu still uses it";
    QTest::mouseClick(window(1)->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(rec.seen.empty()) << "caption buttons act during a check";

    actions->setCheckRunning(false);
    EXPECT_TRUE(menu.blockSenderAction()->isEnabled());
    // The entry still blocks the sender of alert 12, although that window is closed and another
    // manager is attached.
    menu.blockSenderAction()->trigger();
    menu.hide();
    ASSERT_EQ(rec.blocked.size(), 1u);
    EXPECT_EQ(rec.blocked[0].first, "sender12@host12.example");
    // The old manager is released after the menu has closed, once pending events have run.
    settle();
    EXPECT_TRUE(old.expired());
    EXPECT_FALSE(menu.bound().has_value());
}

TEST_F(AlertActionsTest, FailedEffectIsShownAndSkipsTheRest) {
    rec.failEffects = true;
    manager->show(alert(3));
    manager->show(alert(4));
    QTest::mouseClick(window(3)->closeButton(), Qt::LeftButton);
    openMenuOf(window(4));
    menu.blockSenderAction()->trigger();
    // One error comes from marking through the close button and one from blocking through the
    // menu.
    EXPECT_EQ(rec.errors.size(), 2);
    EXPECT_TRUE(rec.errors[0].contains("locked"));
    EXPECT_EQ(rec.rechecks, 0);
    // Only the true entries are counted, because opening the menu records a false. A failed action
    // does not start the timer again.
    EXPECT_EQ(std::count(rec.timer.begin(), rec.timer.end(), true), 0);
}

// The mail program setting names a program; nothing in it reaches a shell.
TEST(MailProgramTest, StartedAsAProgramWithoutAShell) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("started");
    const QString injected = dir.filePath("injected");
    // The file name holds a space and a semicolon: a shell would split it and run the second half
    // as a command of its own.
    const QString program = dir.filePath("mail client; touch injected");
    {
        // The inner block closes the script before it is started, so that its text is written out
        // and the file is not open for writing.
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(marker).toUtf8());
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The command hidden in the name uses a relative path, so it would leave its file in this
    // folder, where the last check looks.
    QDir::setCurrent(dir.path());
    EXPECT_TRUE(startMailProgram(program));
    // The script's shell creates the file before echo fills it, so existence alone would be too
    // early to read.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) && QFileInfo(marker).size() > 0; }));
    QFile m(marker);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    EXPECT_EQ(m.readAll().trimmed(), "0") << "no arguments";

    // A command line is no program.
    EXPECT_FALSE(startMailProgram(QStringLiteral("/bin/sh -c 'touch %1'").arg(injected)));
    EXPECT_FALSE(startMailProgram(QString()));
    // A file that should not appear cannot be waited for, so a stray process gets a short time to
    // create it.
    QTest::qWait(100);
    EXPECT_FALSE(QFile::exists(injected));
}

TEST(AlertMenuTest, TextsByLanguage) {
    EXPECT_EQ(alertMenuTexts(0)->markRead, "Marcar como Leidos");
    EXPECT_EQ(alertMenuTexts(1)->blockHost, "Block Alerts from this host");
    // A language number without texts gives an empty optional, so callers have to check before
    // dereferencing.
    EXPECT_FALSE(alertMenuTexts(2).has_value());
    AlertMenu menu;
    menu.setTexts(*alertMenuTexts(1));
    // Until an alert is bound, the entry has its general wording without a host name.
    EXPECT_EQ(menu.blockDomainAction()->text(), "Block Alerts from this host");
    menu.bind(alert(1).key, nullptr);
    // Changing the language while an alert is bound keeps its account and host in the new texts.
    menu.setTexts(*alertMenuTexts(0));
    EXPECT_EQ(menu.markAccountAction()->text(), "Marcar como Leidos <Work>");
    EXPECT_EQ(menu.blockDomainAction()->text(), "Bloquear avisos de <host1.example>");
}

TEST(ReminderWindowTest, PagerDeleteAndPlace) {
    ReminderWindow w;
    w.setDisplayTime(60000);
    w.showMessages();
    // Showing an empty list leaves the window hidden.
    EXPECT_FALSE(w.isVisible()) << "nothing to show";
    w.addMessage("<B>CUMPLEAÑOS DE <U>ANA</U></B>", ReminderWindow::Birthday);
    w.addMessage("<B>SUBJECT: <U>DENTIST</U></B>", ReminderWindow::Event);
    w.addMessage("<B>third</B>", ReminderWindow::Event);
    w.showMessages();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.positionText(), "1 of 3");
    // Three steps from the first of three messages stop at the last one instead of starting over.
    w.next();
    w.next();
    w.next();
    EXPECT_EQ(w.positionText(), "3 of 3");
    w.previous();
    EXPECT_TRUE(w.currentHtml().contains("DENTIST"));
    // Deleting the second of three brings the one after it into view, at the same position.
    w.deleteCurrent();
    EXPECT_EQ(w.positionText(), "2 of 2");
    EXPECT_TRUE(w.currentHtml().contains("third"));
    // With no later message, deleting the last falls back to the one before it; deleting that one
    // empties the list and hides the window.
    w.deleteCurrent();
    w.deleteCurrent();
    EXPECT_EQ(w.count(), 0);
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace ui
