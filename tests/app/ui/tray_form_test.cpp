// The tray form without a display: first check after boot, timers, the one-check-at-a-time rule,
// settings applied, the language switch.
#include "app/ui/tray_form.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <set>
#include <stdexcept>

#include "app/ui/images.h"

namespace {

// Runs the event loop until `done` or the time is up.
template <class Pred>
bool waitFor(Pred done, int ms = 5000) {
    // The limit only bounds a failing wait; a condition that comes true ends it early. With a
    // predicate that is always false this becomes a plain pause that still delivers timer events.
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from using a full core while no events are pending.
        QThread::msleep(2);
    }
    // Asked once more because the last round of events may have met the condition just as the time
    // ran out.
    return done();
}

// A tray wired to fake services that count calls and return what the test has set. The callbacks
// capture `this`, so a Fixture must stay where it was built. `tray` is declared last and is
// therefore destroyed first, while the members its callbacks use still exist.
struct Fixture {
    ui::Settings settings;
    // Two minutes, past the one-minute threshold, so by default the first check is not delayed.
    qint64 uptime = 120000;
    int checks = 0;
    int reminders = 0;
    int versionChecks = 0;
    std::vector<bool> autostart;
    std::vector<int> languages;
    bool alerts = false;
    bool fail = false;
    // These hooks run inside the service calls, which lets a test act on the tray in the middle of
    // a check without threads.
    std::function<void()> duringCheck;
    std::function<void()> duringVersionCheck;
    std::unique_ptr<ui::TPrincipal> tray;

    Fixture() {
        ui::TrayServices s;
        // Reads `settings` at each call, so a test changes a field and calls cargadatos() to have
        // it applied.
        s.loadSettings = [this] {
            ui::SettingsLoad l;
            l.opened = true;
            l.values = settings;
            return l;
        };
        s.startWithSession = [this](bool on) { autostart.push_back(on); };
        s.languageChanged = [this](int idioma) { languages.push_back(idioma); };
        // The count goes up before the hook and the throw, so a failed check counts as well. The
        // result tells the tray whether alerts are showing.
        s.runCheck = [this](const ui::Settings&) {
            ++checks;
            if (duringCheck) duringCheck();
            if (fail) throw std::runtime_error("no connection");
            return alerts;
        };
        s.checkVersion = [this] {
            ++versionChecks;
            if (duringVersionCheck) duringVersionCheck();
        };
        s.reminders = [this] { ++reminders; };
        s.uptimeMs = [this] { return uptime; };
        tray = std::make_unique<ui::TPrincipal>(std::move(s), " Version 1.0.0.1");
    }
};

// The delay is 60000 minus the uptime, never below zero: 1 gives 59999, and 60001 gives 0 rather
// than -1.
TEST(FirstCheck, DelayUntilTheMachineHasBeenUpAMinute) {
    struct Case {
        qint64 uptime, delay;
    };
    const Case cases[] = {{0, 60000}, {1, 59999},  {30000, 30000},
                          {59999, 1}, {60000, 0},  // up for exactly a minute: the moment has come
                          {60001, 0}, {3600000, 0}};
    for (const Case& c : cases) EXPECT_EQ(ui::firstCheckDelayMs(c.uptime), c.delay) << c.uptime;
}

TEST(FirstCheck, UpLongerThanAMinuteChecksAtOnce) {
    Fixture f;
    f.uptime = 61000;
    f.tray->FormActivate();
    // No event loop has run yet, so the check must have happened inside FormActivate itself.
    EXPECT_EQ(f.checks, 1);
    EXPECT_EQ(f.versionChecks, 1);
    EXPECT_FALSE(f.tray->FirstCheck->isActive());
    EXPECT_TRUE(f.tray->Timer1->isActive());
    EXPECT_EQ(f.tray->Timer1->interval(), 5 * 60000);
    // Later activations check nothing.
    f.tray->FormActivate();
    EXPECT_EQ(f.checks, 1);
}

TEST(FirstCheck, SoonAfterBootTheCheckWaitsForTheMinute) {
    Fixture f;
    f.uptime = 10000;
    f.tray->FormActivate();
    EXPECT_EQ(f.checks, 0);
    // The periodic timer stays off until the first check, which is due after 60000 - 10000 = 50000
    // ms.
    EXPECT_FALSE(f.tray->Timer1->isActive());
    ASSERT_TRUE(f.tray->FirstCheck->isActive());
    EXPECT_EQ(f.tray->FirstCheck->interval(), 50000);
}

TEST(FirstCheck, RunsWhenTheMinuteComes) {
    Fixture f;
    f.uptime = 59900;  // 100 ms to go
    QElapsedTimer clock;
    // Started before the activation, so the measured time cannot be shorter than the timer's own
    // wait.
    clock.start();
    f.tray->FormActivate();
    EXPECT_EQ(f.checks, 0);
    ASSERT_TRUE(waitFor([&] { return f.checks == 1; }));
    // The 10 ms of slack is needed because Qt's default coarse timers may fire slightly early.
    EXPECT_GE(clock.elapsed(), 90);
    EXPECT_TRUE(f.tray->Timer1->isActive());
}

TEST(FirstCheck, AUserCheckBeforeTheMinuteReplacesIt) {
    Fixture f;
    f.uptime = 59950;
    f.tray->FormActivate();
    f.tray->IconoDblClick();
    EXPECT_EQ(f.checks, 1);
    EXPECT_FALSE(f.tray->FirstCheck->isActive());
    EXPECT_TRUE(f.tray->Timer1->isActive());
    // The first check was due 50 ms after activation, so 200 ms is enough for a timer left running
    // to show up as a second check. The result is ignored, as this is only a pause.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(f.checks, 1);
}

TEST(Tray, OneCheckAtATime) {
    Fixture f;
    // A tick, a double click and the exit item that come while a check runs do nothing.
    f.duringCheck = [&] {
        // These calls re-enter the tray from within its own check. Without the guard, Timer1Timer
        // would call runCheck again, and this hook with it, without end.
        EXPECT_TRUE(f.tray->checkRunning());
        EXPECT_EQ(f.tray->Icono->contextMenu(), nullptr);
        EXPECT_EQ(f.tray->trayImage(), ui::kTrayChecking);
        f.tray->Timer1Timer();
        f.tray->IconoDblClick();
        f.tray->SALIRClick();
    };
    f.tray->Timer1Timer();
    // One check in total: the refused calls are dropped, not queued for later. Recheck differs in
    // this, as the next test shows.
    EXPECT_EQ(f.checks, 1);
    EXPECT_FALSE(f.tray->checkRunning());
    EXPECT_EQ(f.tray->Icono->contextMenu(), f.tray->PopupMenu1.get());
    EXPECT_EQ(f.tray->trayImage(), ui::kTrayIdle);
}

TEST(Tray, ARecheckAskedWhileTheVersionCheckRunsComesRightAfterIt) {
    Fixture f;
    // An alert action after the mail check, while the version check still runs: its alerts are
    // closed and the data changed, so the check it asks for must come.
    bool asked = false;
    // The repeated check brings its own version check, which would ask again. The flag limits the
    // request to one, or the checks would never stop.
    f.duringVersionCheck = [&] {
        if (asked) return;
        asked = true;
        f.tray->Recheck();
    };
    f.tray->Timer1Timer();
    // The request does not run nested inside the version check. It is still pending when
    // Timer1Timer returns and needs the event loop to be carried out.
    EXPECT_EQ(f.checks, 1);
    ASSERT_TRUE(waitFor([&] { return f.checks == 2; }, 3000));
    EXPECT_FALSE(f.tray->checkRunning());
    // With no check running it checks at once.
    f.tray->Recheck();
    EXPECT_EQ(f.checks, 3);
    // Lets the delayed follow-up run: the reminder call and the restart of the periodic timer.
    ASSERT_TRUE(waitFor([&] { return f.reminders >= 1 && f.tray->Timer1->isActive(); }, 3000));
}

TEST(Tray, ReminderAndTimerASecondAfterTheCheck) {
    Fixture f;
    f.tray->Timer1Timer();
    // The reminder is not part of the check call; it comes later through the event loop, so the
    // wait below must exceed a second.
    EXPECT_EQ(f.reminders, 0);
    ASSERT_TRUE(waitFor([&] { return f.reminders == 1; }, 3000));
    EXPECT_TRUE(f.tray->Timer1->isActive());
}

TEST(Tray, AlertsMakeTheIconBlinkUntilACheckShowsNone) {
    Fixture f;
    f.alerts = true;
    f.tray->Timer1Timer();
    EXPECT_TRUE(f.tray->Timer2->isActive());
    EXPECT_EQ(f.tray->Timer2->interval(), 500);
    // Calling the handler directly steps the blinking without waiting for the 500 ms interval.
    f.tray->Timer2Timer();
    EXPECT_EQ(f.tray->trayImage(), ui::kTrayBlink);
    f.tray->Timer2Timer();
    EXPECT_EQ(f.tray->trayImage(), ui::kTrayIdle);
    f.alerts = false;
    // A check without alerts must also put the idle image back, as the blinking could have been
    // stopped on the other one.
    f.tray->Timer1Timer();
    EXPECT_FALSE(f.tray->Timer2->isActive());
    EXPECT_EQ(f.tray->trayImage(), ui::kTrayIdle);
}

TEST(Tray, BlinkingShowsTheSameTwoIconsSoNothingPilesUpInThePixmapCache) {
    Fixture f;
    f.alerts = true;
    f.tray->Timer1Timer();
    std::set<qint64> shown;
    for (int i = 0; i < 20; ++i) {
        f.tray->Timer2Timer();
        // The cache key identifies the icon's contents, so an icon built anew at each tick would
        // add a new key. Twenty ticks must leave just two.
        shown.insert(f.tray->Icono->icon().cacheKey());
    }
    // A new icon at each change would be scaled and cached anew at each paint.
    EXPECT_EQ(shown.size(), 2u);
    // The icon set at the end of a check must also be one of those two, not a fresh copy.
    f.tray->Timer1Timer();
    EXPECT_EQ(shown.count(f.tray->Icono->icon().cacheKey()), 1u);
}

// The exception must not leave Timer1Timer, or the test itself would fail. The version check is
// skipped, but the menu returns and the periodic timer restarts, so one failure does not end the
// checking.
TEST(Tray, AFailedCheckStillRestoresTheTray) {
    Fixture f;
    f.fail = true;
    f.tray->Timer1Timer();
    EXPECT_EQ(f.versionChecks, 0);
    EXPECT_FALSE(f.tray->checkRunning());
    EXPECT_EQ(f.tray->Icono->contextMenu(), f.tray->PopupMenu1.get());
    ASSERT_TRUE(waitFor([&] { return f.tray->Timer1->isActive(); }, 3000));
}

TEST(Tray, SettingsAreApplied) {
    Fixture f;
    f.settings.MINUTOS_CHECKMAIL = 7;
    f.settings.Iniciar_Windows = false;
    f.tray->cargadatos();
    EXPECT_EQ(f.tray->Timer1->interval(), 7 * 60000);
    EXPECT_TRUE(f.tray->Timer1->isActive());
    EXPECT_EQ(f.autostart, std::vector<bool>{false});
    // The import item is enabled only when birthdays or calendar events are turned on; both are
    // off by default.
    EXPECT_FALSE(f.tray->ADQUIRIRDATOSOUTLOOK1->isEnabled());
    f.settings.Eventos_Calendario = true;
    f.settings.Iniciar_Windows = true;
    f.tray->cargadatos();
    EXPECT_TRUE(f.tray->ADQUIRIRDATOSOUTLOOK1->isEnabled());
    // The session start setting is passed on at each cargadatos(), whether on or off. The outer
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(f.autostart, (std::vector<bool>{false, true}));
    // No minutes: no tick ever comes; checks only when the user asks.
    f.settings.MINUTOS_CHECKMAIL = 0;
    f.tray->cargadatos();
    EXPECT_FALSE(f.tray->Timer1->isActive());
}

// The language callback sees 0 from construction, then one value for each cargadatos(): 1, 2 and
// 0. The unknown 2 is still passed on, although the menu texts stay in English.
TEST(Tray, LanguageSwitch) {
    Fixture f;
    // The version text brings its own leading blank, hence the two blanks after the dash.
    EXPECT_EQ(f.tray->Icono->toolTip(), "ZELBRIN -  Version 1.0.0.1");
    EXPECT_EQ(f.tray->SALIR->text(), "SALIR");
    EXPECT_EQ(f.tray->ACTUALIZARZELBRIN1->text(), "** ACTUALIZAR VERSION **");
    EXPECT_FALSE(f.tray->ACTUALIZARZELBRIN1->isVisible());
    f.settings.Idioma = 1;
    f.tray->cargadatos();
    EXPECT_EQ(f.tray->SALIR->text(), "EXIT");
    EXPECT_EQ(f.tray->C2->text(), "CONFIGURATION");
    EXPECT_EQ(f.tray->ADQUIRIRDATOSOUTLOOK1->text(), "ACQUIRE DATA OUTLOOK");
    // A language the program does not have keeps what is shown.
    f.settings.Idioma = 2;
    f.tray->cargadatos();
    EXPECT_EQ(f.tray->SALIR->text(), "EXIT");
    f.settings.Idioma = 0;
    f.tray->cargadatos();
    EXPECT_EQ(f.tray->AYUDA1->text(), "AYUDA");
    // The alerts are told each time, the first time before any setting was read.
    EXPECT_EQ(f.languages, (std::vector<int>{0, 1, 2, 0}));
}

// Only `quit` is provided, so this also shows that the tray activates with its other services
// unset.
TEST(Tray, ExitEndsTheProgram) {
    bool quit = false;
    ui::TrayServices s;
    s.quit = [&] { quit = true; };
    ui::TPrincipal tray(std::move(s), QString());
    tray.FormActivate();
    // Triggering the action tests its connection to the handler too, which calling SALIRClick
    // directly would not.
    tray.SALIR->trigger();
    EXPECT_TRUE(quit);
    EXPECT_FALSE(tray.Icono->isVisible());
    EXPECT_FALSE(tray.Timer1->isActive());
}

}  // namespace

namespace {

TEST(SettingsFormItem, OpensTheFormWithTheTimerStoppedThenChecks) {
    ui::Settings settings;
    int checks = 0;
    // This and the -1 below are values the expectations reject, so the test fails if `configure`
    // is never called.
    bool timerDuringForm = true;
    int checksBeforeForm = -1;
    // The callbacks need the tray, which is built from them. The pointer is filled in after
    // construction and before any action that uses it.
    ui::TPrincipal* tray = nullptr;
    ui::TrayServices t;
    t.loadSettings = [&settings] {
        ui::SettingsLoad l;
        l.opened = true;
        l.values = settings;
        return l;
    };
    t.runCheck = [&checks](const ui::Settings&) {
        ++checks;
        return false;
    };
    // The form runs inside configure; the tray checks with what it saved once it closes.
    t.configure = [&] {
        timerDuringForm = tray->Timer1->isActive();
        checksBeforeForm = checks;
    };
    auto owner = std::make_unique<ui::TPrincipal>(std::move(t), " Version 1.0.0.1");
    tray = owner.get();
    tray->cargadatos();
    ASSERT_TRUE(tray->Timer1->isActive());
    tray->C2->trigger();
    EXPECT_FALSE(timerDuringForm);
    EXPECT_EQ(checksBeforeForm, 0);
    // The check comes after the form closes and before trigger() returns; the periodic timer may
    // restart later, so that is waited for.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(waitFor([&] { return tray->Timer1->isActive(); }));
}

}  // namespace

namespace {

TEST(ImportItem, RunsOnlyWithAReminderOnShowingItsImageWithoutTheMenu) {
    ui::Settings settings;
    ui::TPrincipal* tray = nullptr;
    int imports = 0;
    // Starts at a value that fails the later comparison, as `menuDuring` does, in case the import
    // never runs.
    int imageDuring = -1;
    bool menuDuring = true;
    ui::TrayServices t;
    t.loadSettings = [&settings] {
        ui::SettingsLoad l;
        l.opened = true;
        l.values = settings;
        return l;
    };
    t.acquireOutlook = [&] {
        ++imports;
        imageDuring = tray->trayImage();
        menuDuring = tray->Icono->contextMenu() != nullptr;
        // A second start meanwhile does nothing.
        tray->ADQUIRIRDATOSOUTLOOK1Click();
        // The first import succeeds and the second throws after the same nested start. If that
        // start were not refused, the count would already exceed 1 after the first import.
        if (imports == 2) throw std::runtime_error("cannot read the folder");
    };
    auto owner = std::make_unique<ui::TPrincipal>(std::move(t), QString());
    tray = owner.get();
    tray->cargadatos();
    // A disabled action ignores trigger(), so the handler is called directly to show that it
    // checks the settings itself.
    tray->ADQUIRIRDATOSOUTLOOK1Click();
    EXPECT_EQ(imports, 0);
    settings.Cumple_Contactos = true;
    tray->cargadatos();
    tray->ADQUIRIRDATOSOUTLOOK1->trigger();
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(imageDuring, ui::kTrayImport);
    EXPECT_FALSE(menuDuring);
    EXPECT_EQ(tray->trayImage(), ui::kTrayIdle);
    EXPECT_EQ(tray->Icono->contextMenu(), tray->PopupMenu1.get());
    // A failure that gets through still gives the tray back.
    tray->ADQUIRIRDATOSOUTLOOK1Click();
    EXPECT_EQ(imports, 2);
    // The exception does not reach the test, and the busy state is cleared, so later checks and
    // imports are not blocked.
    EXPECT_FALSE(tray->checkRunning());
    EXPECT_EQ(tray->Icono->contextMenu(), tray->PopupMenu1.get());
}

}  // namespace
