// The tray under a real X server: this program starts Xvfb and trayer as the tray host, then
// checks that the tray icon is really docked and that its menu opens on a right click. With
// ZELBRIN_SCREENS set to a folder, it saves screenshots of the splash and the menu there.
// Without Xvfb, trayer or xdotool installed every test is skipped.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/splash.h"
#include "app/ui/tray_form.h"

namespace {

std::string gSkipReason;

template <class Pred>
bool waitFor(Pred done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// A child this program starts; ended by its own id.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// `extraFd`, when given, becomes the child's descriptor 3. The child ends with this process,
// however this process ends.
pid_t spawn(const std::vector<std::string>& args, int extraFd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        if (extraFd >= 0) ::dup2(extraFd, 3);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Starts Xvfb on a display it picks (it writes the number to descriptor 3) and trayer on it.
bool startX(Child& xvfb, Child& trayer) {
    const QString xvfbPath = QStandardPaths::findExecutable("Xvfb");
    const QString trayerPath = QStandardPaths::findExecutable("trayer");
    if (xvfbPath.isEmpty() || trayerPath.isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty()) {
        gSkipReason = "Xvfb, trayer or xdotool is not installed";
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) return false;
    xvfb.pid = spawn({xvfbPath.toStdString(), "-displayfd", "3", "-screen", "0", "640x480x24",
                      "-nolisten", "tcp"},
                     fds[1]);
    ::close(fds[1]);
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (xvfb.pid <= 0 || display.empty()) {
        gSkipReason = "Xvfb did not start";
        return false;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    trayer.pid =
        spawn({trayerPath.toStdString(), "--edge", "top", "--align", "right", "--widthtype",
               "request", "--height", "32", "--transparent", "false", "--tint", "0xd8d8d8"});
    return trayer.pid > 0;
}

// Saves the screen's rectangle `r` as <ZELBRIN_SCREENS>/<name>.png when that folder is set.
void screenshot(const QRect& r, const char* name) {
    const QString folder = qEnvironmentVariable("ZELBRIN_SCREENS");
    if (folder.isEmpty()) return;
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(shot.save(folder + '/' + name + ".png"));
}

// The tray host's panel, from the X server itself.
QRect trayPanel() {
    QProcess xdotool;
    xdotool.start(QStandardPaths::findExecutable("xdotool"),
                  {"search", "--name", "^panel$", "getwindowgeometry", "--shell", "%1"});
    if (!xdotool.waitForFinished(10000)) return {};
    QRect r;
    for (const QByteArray& line : xdotool.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2) continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X") r.moveLeft(v);
        if (kv[0] == "Y") r.moveTop(v);
        if (kv[0] == "WIDTH") r.setWidth(v);
        if (kv[0] == "HEIGHT") r.setHeight(v);
    }
    return r;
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
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    for (int idioma : {0, 1}) {
        SCOPED_TRACE(idioma);
        Tray tray(idioma);
        ui::TPrincipal& t = *tray.form;
        ASSERT_TRUE(t.Icono->isVisible());
        // Docked: the tray host's panel has grown around the icon (it is 2 pixels wide empty).
        QRect panel;
        ASSERT_TRUE(waitFor([&] {
            panel = trayPanel();
            return panel.width() >= 16;
        })) << panel.width();
        waitFor([] { return false; }, 200);  // let it paint
        if (idioma == 0) screenshot(panel.adjusted(-100, 0, 0, 8), "tray-icon");
        // Spanish: as after the user put off an offered update, with the update item shown.
        t.ACTUALIZARZELBRIN1->setVisible(idioma == 0);
        // A right click on the icon, as a user gives it, opens the tray menu.
        QProcess::execute(QStandardPaths::findExecutable("xdotool"),
                          {"mousemove", QString::number(panel.center().x()),
                           QString::number(panel.center().y()), "click", "3"});
        ASSERT_TRUE(waitFor([&] { return t.PopupMenu1->isVisible(); }));
        waitFor([] { return false; }, 300);  // let it paint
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
    ASSERT_TRUE(waitFor([&] { return splash.isVisible() && splash.windowHandle()->isExposed(); }));
    waitFor([] { return false; }, 300);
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
    Child xvfb, trayer;
    std::optional<QApplication> app;
    // No session bus: the tray is the X tray, not a D-Bus one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelbrin-test-bus");
    if (startX(xvfb, trayer)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app.emplace(argc, argv);
    const int rc = RUN_ALL_TESTS();
    app.reset();
    return rc;
}
