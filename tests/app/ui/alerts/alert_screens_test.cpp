// Pictures of a mail alert and of its open drop-down menu, for a person to look at. Headless
// runs grab the windows themselves; under a real X server (scripts/screens.sh runs one) the
// screen around them is grabbed. ZELBRIN_SCREENSHOT_DIR names where the PNG files go.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/ui/alerts/alert_actions.h"
#include "app/ui/alerts/reminder_window.h"

namespace ui {
namespace {

// One test shows an alert, opens its menu by a click and then shows the reminder window, saving a
// picture at each stage. Between showing and grabbing, pause runs the event loop so that the
// windows can be laid out and painted. grabArea chooses between the screen and a single widget, so
// the same steps work on both kinds of platform.
void pause(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool onRealScreen() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Without a real screen the area is ignored and `alone` is drawn by itself, so the caller passes
// the widget that matters most in the picture.
QPixmap grabArea(const QRect& area, QWidget* alone) {
    if (onRealScreen())
        return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                            area.height());
    return alone->grab();
}

TEST(AlertScreensTest, AlertAndItsMenu) {
    // The folder is removed when the test ends, so pictures outlast the run just when the
    // environment variable names another place.
    QTemporaryDir temp;
    const QString out = qEnvironmentVariableIsEmpty("ZELBRIN_SCREENSHOT_DIR")
                            ? temp.path()
                            : qEnvironmentVariable("ZELBRIN_SCREENSHOT_DIR");
    ASSERT_TRUE(QDir().mkpath(out));

    AlertMenu menu;
    menu.setTexts(*alertMenuTexts(1));
    // The effects are left empty because the test opens the menu without triggering an entry.
    AlertActions actions(menu, AlertEffects{});
    auto manager = AlertManager::create();
    AlertOptions o;
    // With no animation the window is at its final place when its frame is read for the grab.
    o.animationMs = 0;
    o.skin = QStringLiteral("Blueprint");
    manager->setOptions(o);
    actions.attach(manager);
    const QString sender = QStringLiteral("ana.lopez@example.org");
    manager->show({QStringLiteral("Work mail"),
                   QStringLiteral(" ID: 1000\r Date/Time:  2026-12-17 15:42:10\r"
                                  " From: Ana López<%1>\r Subject: Café at five? ☕ — agenda\r")
                       .arg(sender),
                   {1000, QStringLiteral("Work mail"), QStringLiteral("a1@example.org"), sender}});
    ASSERT_EQ(manager->windows().size(), 1);
    AlertWindow* w = manager->windows().front();
    pause(300);
    const QPixmap alertShot = grabArea(w->frameGeometry().adjusted(-10, -10, 10, 10), w);
    ASSERT_FALSE(alertShot.isNull());
    ASSERT_TRUE(alertShot.save(QDir(out).filePath("alert-window.png")));

    QTest::mouseClick(w->dropDownButton(), Qt::LeftButton);
    pause(300);
    ASSERT_TRUE(menu.isVisible());
    // On a real screen this covers the alert and its menu together with a 10-pixel margin;
    // elsewhere the picture holds the menu alone.
    const QRect both = w->frameGeometry().united(menu.frameGeometry()).adjusted(-10, -10, 10, 10);
    QPixmap menuShot = grabArea(both, &menu);
    ASSERT_FALSE(menuShot.isNull());
    ASSERT_TRUE(menuShot.save(QDir(out).filePath("alert-menu.png")));
    // Hidden first, so that the open popup does not cover the reminder window in a screen grab.
    menu.hide();

    ReminderWindow reminders;
    reminders.addMessage(
        "<B><FONT size=\"14\"></FONT><U>ANA LÓPEZ</U> BIRTHDAY</B><BR><BR><FONT size=\"10\"></FONT>"
        "EVENT FOR 2026-12-18<BR>HAVE 37 YEARS OLD.<BR><B><U>KEEP 1 DAYS</U></B>",
        ReminderWindow::Birthday);
    reminders.addMessage("<B>SUBJECT: <U>DENTIST</U></B>", ReminderWindow::Event);
    reminders.showMessages();
    pause(300);
    const QPixmap reminderShot =
        grabArea(reminders.frameGeometry().adjusted(-10, -10, 10, 10), &reminders);
    ASSERT_TRUE(reminderShot.save(QDir(out).filePath("reminder-window.png")));
}

}  // namespace
}  // namespace ui
