// The tray under a real X server: this program starts Xvfb and trayer as the tray host, then
// checks that the tray icon is really docked and that its menu opens on a right click. With
// ZELBRIN_SCREENS set to a folder, it saves screenshots of the splash and the menu there.
// Without Xvfb, trayer or xdotool installed every test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <optional>
#include <string>

#include "app/ui/splash.h"
#include "app/ui/tray_form.h"
#include "fixtures/desktop.h"

namespace {

std::string gSkipReason;
app::testing::Desktop* gDesktop = nullptr;

using app::testing::waitUntil;

// Saves the screen's rectangle `r` as <ZELBRIN_SCREENS>/<name>.png when that folder is set.
void screenshot(const QRect& r, const char* name) {
    const QString folder = qEnvironmentVariable("ZELBRIN_SCREENS");
    if (folder.isEmpty()) return;
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(shot.save(folder + '/' + name + ".png"));
}

struct Tray {
    std::unique_ptr<ui::TPrincipal> form;
    explicit Tray(int idioma) {
        ui::TrayServices s;
        s.loadSettings = [idioma] {
            ui::SettingsLoad l;
            l.opened = true;
            l.values.Idioma = idioma;
            l.values.Cumple_Contactos = true;
            return l;
        };
        s.helpExists = [] { return true; };
        s.uptimeMs = [] { return qint64(1000); };  // just booted: no check now
        form = std::make_unique<ui::TPrincipal>(std::move(s), " Version 1.0.0.1");
        form->cargadatos();
        form->Timer1->stop();
        form->FormActivate();
        form->AYUDA1->setVisible(true);
    }
};

void skipWithoutX() {
    if (!gSkipReason.empty()) GTEST_SKIP() << gSkipReason;
}

TEST(TrayOnX, IconIsDockedAndItsMenuOpens) {
    skipWithoutX();
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    for (int idioma : {0, 1}) {
        SCOPED_TRACE(idioma);
        Tray tray(idioma);
        ui::TPrincipal& t = *tray.form;
        ASSERT_TRUE(t.Icono->isVisible());
        // Docked: the tray host's panel has grown around the icon (it is 2 pixels wide empty).
        QRect panel;
        ASSERT_TRUE(waitUntil([&] {
            panel = gDesktop->trayPanel();
            return panel.width() >= 16;
        })) << panel.width();
        waitUntil([] { return false; }, 200);  // let it paint
        if (idioma == 0) screenshot(panel.adjusted(-100, 0, 0, 8), "tray-icon");
        // Spanish: as after the user put off an offered update, with the update item shown.
        t.ACTUALIZARZELBRIN1->setVisible(idioma == 0);
        // A right click on the icon, as a user gives it, opens the tray menu.
        QProcess::execute(QStandardPaths::findExecutable("xdotool"),
                          {"mousemove", QString::number(panel.center().x()),
                           QString::number(panel.center().y()), "click", "3"});
        ASSERT_TRUE(waitUntil([&] { return t.PopupMenu1->isVisible(); }));
        waitUntil([] { return false; }, 300);  // let it paint
        const QRect menu = t.PopupMenu1->geometry();
        EXPECT_GT(menu.height(), 60);
        screenshot(menu.united(panel).adjusted(-8, 0, 0, 8),
                   idioma == 0 ? "tray-menu-es" : "tray-menu-en");
        t.PopupMenu1->hide();
        t.SALIRClick();
    }
}

TEST(TrayOnX, Splash) {
    skipWithoutX();
    ui::TSplash splash;
    splash.show();
    ASSERT_TRUE(waitUntil([&] { return splash.isVisible() && splash.windowHandle()->isExposed(); }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(splash.size(), QSize(195, 193));
    EXPECT_EQ(splash.geometry().center(), QGuiApplication::primaryScreen()->geometry().center());
    screenshot(splash.geometry().adjusted(-10, -10, 10, 10), "splash");
}

}  // namespace

int main(int argc, char** argv) {
    // The X keyboard library copies names with strndup from buffers that hold no terminating
    // zero within the length, which the sanitizer's strict string check takes for an overflow:
    // run again with that one check off.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (asan.contains("strict_string_checks=1") && !asan.endsWith(":strict_string_checks=0")) {
        qputenv("ASAN_OPTIONS", asan + ":strict_string_checks=0");
        ::execv("/proc/self/exe", argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    app::testing::Desktop desktop;
    gDesktop = &desktop;
    std::optional<QApplication> app;
    // No session bus: the tray is the X tray, not a D-Bus one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelbrin-test-bus");
    gSkipReason = desktop.start(QSize(640, 480)).toStdString();
    qputenv("QT_QPA_PLATFORM", gSkipReason.empty() ? "xcb" : "offscreen");
    app.emplace(argc, argv);
    const int rc = RUN_ALL_TESTS();
    app.reset();
    return rc;
}
