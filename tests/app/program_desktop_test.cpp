// The whole program as a user meets it, in Spanish and in English: the real binary started as a
// second process on a private X server with trayer as its tray host, a dovecot on loopback with
// two accounts (IMAP over TLS and plain POP3) and the version file over HTTPS. Its icon docks in
// the tray, new mail raises alert windows, the alerts' close button and drop-down menu are driven
// with the mouse and the keyboard, the tray menu's exit ends it, and the database it leaves is
// whole. The alert text is compared with the same alert drawn here in each language. With
// ZELBRIN_SCREENS set to a folder, the alerts and the alert menu are saved there.
// Without Xvfb, trayer or xdotool installed the test is skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/mail_data.h"
#include "app/net/message_header.h"
#include "app/check/mail_check.h"
#include "app/ui/alerts/alert_menu.h"
#include "app/ui/alerts/alert_window.h"
#include "dovecot_server.h"
#include "scripted_server.h"
#include "engine/startup.h"
#include "fixtures/desktop.h"
#include "fixtures/program_sandbox.h"

namespace app {
namespace {

using testing::Desktop;
using testing::ProgramSandbox;
using testing::waitUntil;
using testing::XWindow;

Desktop* gDesktop = nullptr;
QString gSkipReason;

constexpr int kAlertWidth = 450;
constexpr QSize kScreen(1024, 768);
const QString kPassword = QStringLiteral("Pa55-word-42");

QByteArray message(const QString& id, const QString& from, const QString& subject) {
    return QStringLiteral("Message-ID: <%1>\r\nFrom: %2\r\nSubject: %3\r\n"
                          "Date: Tue, 15 Dec 2026 10:30:00 +0000\r\n\r\nbody\r\n")
        .arg(id, from, subject)
        .toUtf8();
}

// The program's alert windows, lowest first (the first alert of a check sits lowest).
std::vector<XWindow> alerts(qint64 pid) {
    auto all = gDesktop->windowsOf(pid);
    std::vector<XWindow> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [](const XWindow& w) { return w.geometry.width() == kAlertWidth; });
    std::sort(out.begin(), out.end(), [](const XWindow& a, const XWindow& b) {
        return a.geometry.y() > b.geometry.y();
    });
    return out;
}

// The program's windows that are neither alerts nor docked in the tray: a menu, a balloon.
std::vector<XWindow> otherWindows(qint64 pid) {
    const QRect panel = gDesktop->trayPanel();
    auto all = gDesktop->windowsOf(pid);
    std::vector<XWindow> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const XWindow& w) {
        return w.geometry.width() != kAlertWidth && !panel.intersects(w.geometry) &&
               w.geometry.height() > 30;
    });
    return out;
}

// Every window of the process, for a failure's message.
std::string describeWindows(qint64 pid) {
    std::string out;
    for (const XWindow& w : gDesktop->windowsOf(pid))
        out += QStringLiteral(" [%1 %2,%3 %4x%5]")
                   .arg(w.id)
                   .arg(w.geometry.x())
                   .arg(w.geometry.y())
                   .arg(w.geometry.width())
                   .arg(w.geometry.height())
                   .toStdString();
    return out;
}

// The caption bar's buttons, from the right edge: close, then the drop-down.
QPoint closeButton(const XWindow& w) {
    return {w.geometry.right() - 12, w.geometry.top() + 11};
}
QPoint dropDownButton(const XWindow& w) {
    return {w.geometry.right() - 36, w.geometry.top() + 11};
}

void saveImage(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("ZELBRIN_SCREENS");
    if (folder.isEmpty()) return;
    EXPECT_TRUE(image.save(folder + '/' + name + ".png"));
}

void saveScreen(const QRect& r, const QString& name) {
    if (!qEnvironmentVariableIsEmpty("ZELBRIN_SCREENS")) saveImage(testing::grabScreen(r), name);
}

// The alert as the program should draw it in `language`.
QImage expectedAlert(int language, int number, const QString& account, const QByteArray& raw) {
    const net::MessageHeader h = net::parseMessageHeader(raw);
    const QString date = h.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    ui::MailAlert alert{account, check::alertText(number, h, *check::alertLabels(language), date),
                        {number, account, h.messageId, h.fromAddress}};
    ui::AlertOptions o;
    ui::AlertWindow w(alert, o);
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The alert menu as the program should draw it for `key` in `language`.
QImage expectedMenu(int language, const ui::AlertKey& key) {
    ui::AlertMenu m;
    m.setTexts(*ui::alertMenuTexts(language));
    m.bind(key, nullptr);
    m.adjustSize();
    return m.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the database holds now, for a failure's message (the program keeps it closed between
// its steps).
std::string stored(const ProgramSandbox& box) {
    try {
        pim::TDatos d(box.databaseFile(), box.password());
        DatabaseMailStore store(d);
        std::string out = " known:";
        for (const auto& k : store.knownMessages())
            out += " " + (k.account + '/' + k.uid + (k.seen ? "+seen" : "")).toStdString();
        const check::BlockList b = store.blockList();
        out += " blocked: " + (b.senders + b.domains).join(',').toStdString();
        return out;
    } catch (const std::exception& e) {
        return std::string(" database: ") + e.what();
    }
}

// Right clicks on the tray icon until its menu opens (the tray has no menu while a check, its
// version check included, runs); the menu may touch the tray's panel.
std::optional<XWindow> openedTrayMenu(qint64 pid) {
    std::optional<XWindow> menu;
    for (int attempt = 0; attempt < 20 && !menu; ++attempt) {
        gDesktop->click(gDesktop->trayPanel().center(), 3);
        waitUntil(
            [&] {
                for (const XWindow& w : gDesktop->windowsOf(pid))
                    if (w.geometry.height() > 60 && w.geometry.width() != kAlertWidth) menu = w;
                return menu.has_value();
            },
            2000);
    }
    return menu;
}

// A balloon as the user saw it: the window and what it showed once painted.
struct SeenBalloon {
    QString id;
    QRect geometry;
    QImage image;
};

// The windows of `pid` that stand beside the tray: neither alerts nor docked in its panel.
std::vector<XWindow> balloonWindows(qint64 pid) {
    const QRect panel = gDesktop->trayPanel();
    std::vector<XWindow> out;
    for (const XWindow& w : gDesktop->windowsOf(pid))
        if (w.geometry.width() != kAlertWidth && !panel.contains(w.geometry) &&
            w.geometry.height() > 30)
            out.push_back(w);
    return out;
}

// Every balloon `pid` shows from now until one has come and gone (or `ms` pass).
std::vector<SeenBalloon> balloonsShown(qint64 pid, int ms = 30000) {
    std::vector<SeenBalloon> seen;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    while (clock.elapsed() < ms && (seen.empty() || quiet.elapsed() < 1500)) {
        const auto now = balloonWindows(pid);
        if (!now.empty()) quiet.restart();
        for (const XWindow& w : now) {
            if (std::any_of(seen.begin(), seen.end(),
                            [&](const SeenBalloon& b) { return b.id == w.id; }))
                continue;
            waitUntil([] { return false; }, 500);  // let it paint
            seen.push_back({w.id, w.geometry, testing::grabScreen(w.geometry)});
        }
        waitUntil([] { return false; }, 100);
    }
    return seen;
}

// The balloon this process shows with `title` and `text` from a tray icon of its own, as the
// program's icon shows it from the same place.
QImage expectedBalloon(const QString& title, const QString& text) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkBlue);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    const qint64 self = QCoreApplication::applicationPid();
    waitUntil([] { return gDesktop->trayPanel().width() >= 16; });
    waitUntil([] { return false; }, 500);
    icon.showMessage(title, text, QSystemTrayIcon::Critical, 10000);
    std::vector<XWindow> shown;
    waitUntil([&] { return !(shown = balloonWindows(self)).empty(); });
    waitUntil([] { return false; }, 500);
    QImage image = shown.empty() ? QImage() : testing::grabScreen(shown.front().geometry);
    icon.hide();
    waitUntil([&] { return balloonWindows(self).empty(); });
    return image;
}

// A relay to a mail server that can be turned off and on again on the same port: while it is
// off, connections are refused, as by a server that is down.
class Relay {
  public:
    Relay() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        port_ = server_.serverPort();
        server_.close();
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    }
    quint16 port() const { return port_; }
    void on(quint16 target) {
        target_ = target;
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, port_)) << port_;
    }
    void off() { server_.close(); }

  private:
    void accept() {
        while (QTcpSocket* in = server_.nextPendingConnection()) {
            auto* out = new QTcpSocket(in);
            QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
            out->connectToHost(QHostAddress::LocalHost, target_);
        }
    }

    QTcpServer server_;
    quint16 port_ = 0;
    quint16 target_ = 0;
};

enum class MenuItem { MarkAccount, MarkAll, BlockSender, BlockDomain };

// Where `item` sits in the alert menu bound to `key`, from the menu's top-left corner.
QPoint menuItemCenter(int language, const ui::AlertKey& key, MenuItem item) {
    ui::AlertMenu m;
    m.setTexts(*ui::alertMenuTexts(language));
    m.bind(key, nullptr);
    m.adjustSize();
    QAction* actions[] = {m.markAccountAction(), m.markAllAction(), m.blockSenderAction(),
                          m.blockDomainAction()};
    return m.actionGeometry(actions[static_cast<int>(item)]).center();
}

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gSkipReason.isEmpty()) GTEST_SKIP() << gSkipReason.toStdString();
    }

    // The count of alerts once it has held for a while (a check shows its alerts together).
    static bool settlesAt(qint64 pid, size_t count, int ms = 30000) {
        QElapsedTimer held;
        held.start();
        size_t last = SIZE_MAX;
        const bool settled = waitUntil(
            [&] {
                const size_t now = alerts(pid).size();
                if (now != last) {
                    last = now;
                    held.restart();
                }
                return now == count && held.elapsed() > 1500;
            },
            ms);
        // What the screen showed instead, for the failure's reader.
        if (!settled) saveScreen(QRect(QPoint(0, 0), kScreen), QStringLiteral("failure"));
        return settled;
    }

    // Opens the drop-down menu of `alert` and returns the menu's window.
    static std::optional<XWindow> openMenu(qint64 pid, const XWindow& alert) {
        gDesktop->click(dropDownButton(alert));
        std::optional<XWindow> menu;
        waitUntil([&] {
            const auto w = otherWindows(pid);
            if (!w.empty()) menu = w.front();
            return menu.has_value();
        });
        waitUntil([] { return false; }, 300);  // let it paint
        return menu;
    }
};

class ProgramOnDesktop : public DesktopTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramOnDesktop, AlertsTheirActionsAndTheTrayInTheUsersLanguage) {
    const int language = GetParam();
    const char* tag = language == 0 ? "es" : "en";
    net::testing::DovecotServer mail;
    mail.addUser("ana", kPassword);
    mail.addUser("ben", kPassword);
    const QByteArray m1 = message("m1@e2e", "Luis <luis@friends.example>", "Cena");
    mail.addMessage("ana", m1);
    mail.addMessage("ana", message("m2@e2e", "Offers <offers@junk.example>", "Oferta"));
    mail.addMessage("ben", message("m3@e2e", "Boss <boss@work.example>", "Informe"));
    mail.addMessage("ben", message("m4@e2e", "Promo <promo@junk.example>", "Promo"));
    mail.start();

    testing::VersionServer version;
    ASSERT_EQ(version.start(mail.pki().serverCert, mail.pki().serverKey,
                            "1.0.0.1\r\n1000000001\r\n"),
              QString());

    vex::EngineGuard engine;
    ProgramSandbox box;
    box.writeSettings({{"Idioma", QString::number(language)},
                       {"MINUTOS_CHECKMAIL", "60"},
                       {"SEGUNDOS_AVISO", "600"},
                       {"Sonido_Aviso", "0"},
                       {"Iniciar_Windows", "0"},
                       {"Check_Email", "0"},
                       {"Direccion_Actualizacion", "https://127.0.0.1:9/u"},
                       {"Direccion_Texto_Actualizacion", version.url()}});
    // Casa over TLS where the program can be made to trust the test CA.
    const bool tls = ProgramSandbox::canUseMountNamespaces();
    box.addAccounts({{"Casa", "127.0.0.1", tls ? mail.imapsPort() : mail.imapPort(), "ana",
                      kPassword, true, tls},
                     {"Trabajo", "127.0.0.1", mail.pop3Port(), "ben", kPassword, false, false}});

    QElapsedTimer started;
    started.start();
    ASSERT_EQ(box.start(ZELBRIN_PROGRAM, mail.pki().caCert), QString());
    const qint64 pid = box.pid();

    // Docked: the tray host's panel grows around the icon.
    ASSERT_TRUE(waitUntil([] { return gDesktop->trayPanel().width() >= 16; }, 30000))
        << box.errors().constData();
    std::printf("[ figures ] %s: tray icon docked %lld ms after start\n", tag,
                static_cast<long long>(started.elapsed()));

    // The first check: one alert per message, Casa's first.
    ASSERT_TRUE(settlesAt(pid, 4)) << describeWindows(pid) << box.errors().constData();
    gDesktop->moveMouse({0, 0});
    waitUntil([] { return false; }, 500);
    std::vector<XWindow> shown = alerts(pid);
    // What the lowest alert shows is the first message in this language, not the other one.
    {
        const QImage real = testing::grabScreen(shown[0].geometry);
        const double same = testing::pixelDifference(real, expectedAlert(language, 1, "Casa", m1));
        const double other =
            testing::pixelDifference(real, expectedAlert(1 - language, 1, "Casa", m1));
        EXPECT_LT(same, 0.01) << "other language: " << other;
        EXPECT_GT(other, same);
    }
    if (box.trustedCa()) {
        // The check went on to the version file, fetched over a verified connection.
        EXPECT_TRUE(waitUntil([&] { return version.served() >= 1; }));
    }

    // The close button marks that message seen; the others stay.
    gDesktop->click(closeButton(shown[0]));
    ASSERT_TRUE(settlesAt(pid, 3)) << alerts(pid).size();

    // The drop-down menu of the offers' alert: block that sender. Every alert closes and the
    // check runs again at once.
    shown = alerts(pid);
    {
        const auto menu = openMenu(pid, shown[0]);
        ASSERT_TRUE(menu.has_value());
        gDesktop->moveMouse({0, 0});
        waitUntil([] { return false; }, 300);
        const QImage real = testing::grabScreen(menu->geometry);
        const ui::AlertKey key{2, "Casa", "m2@e2e", "offers@junk.example"};
        const double same = testing::pixelDifference(real, expectedMenu(language, key));
        const double other = testing::pixelDifference(real, expectedMenu(1 - language, key));
        EXPECT_LT(same, 0.02) << "other language: " << other;
        EXPECT_GT(other, same);
        QRect all = menu->geometry;
        for (const XWindow& w : shown) all = all.united(w.geometry);
        saveScreen(all.adjusted(-8, -8, 8, 8), QStringLiteral("program-alerts-%1").arg(tag));
        gDesktop->click(menu->geometry.topLeft() +
                        menuItemCenter(language, key, MenuItem::BlockSender));
    }
    // Left: the boss's and the promotion (Trabajo).
    ASSERT_TRUE(settlesAt(pid, 2)) << describeWindows(pid) << stored(box)
                                   << box.errors().constData();

    // The promotion's alert: block its whole domain.
    shown = alerts(pid);
    {
        const auto menu = openMenu(pid, shown[1]);
        ASSERT_TRUE(menu.has_value());
        gDesktop->click(menu->geometry.topLeft() +
                        menuItemCenter(language, {2, "Trabajo", "m4@e2e", "promo@junk.example"},
                                       MenuItem::BlockDomain));
    }
    ASSERT_TRUE(settlesAt(pid, 1)) << alerts(pid).size();

    // The boss's alert: mark its account read.
    shown = alerts(pid);
    {
        const auto menu = openMenu(pid, shown[0]);
        ASSERT_TRUE(menu.has_value());
        gDesktop->click(menu->geometry.topLeft() +
                        menuItemCenter(language, {1, "Trabajo", "m3@e2e", "boss@work.example"},
                                       MenuItem::MarkAccount));
    }
    ASSERT_TRUE(settlesAt(pid, 0)) << alerts(pid).size();

    // New mail, and a double click on the tray icon checks at once.
    const QByteArray m5 = message("m5@e2e", "Luis <luis@friends.example>", "Otra");
    mail.addMessage("ana", m5);
    const QRect panel = gDesktop->trayPanel();
    gDesktop->click(panel.center(), 1, 2);
    ASSERT_TRUE(settlesAt(pid, 1)) << alerts(pid).size();

    // The tray menu's last item ends the program.
    const std::optional<XWindow> trayMenu = openedTrayMenu(pid);
    ASSERT_TRUE(trayMenu.has_value()) << describeWindows(pid);
    waitUntil([] { return false; }, 300);
    gDesktop->click({trayMenu->geometry.center().x(), trayMenu->geometry.bottom() - 10});
    ASSERT_TRUE(waitUntil([&] { return box.process().state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(box.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(box.process().exitCode(), 0) << box.errors().constData();

    // The file it leaves is closed and whole: no journal, and every table reads back.
    EXPECT_FALSE(QFileInfo::exists(box.databaseFile() + "-journal"));
    pim::TDatos d(box.databaseFile(), box.password());
    DatabaseMailStore store(d);
    auto known = store.knownMessages();
    std::sort(known.begin(), known.end(),
              [](const auto& a, const auto& b) { return a.uid < b.uid; });
    EXPECT_EQ(known, (std::vector<check::KnownMessage>{{"m1@e2e", "Casa", true},
                                                       {"m2@e2e", "Casa", false},
                                                       {"m3@e2e", "Trabajo", true},
                                                       {"m4@e2e", "Trabajo", true},
                                                       {"m5@e2e", "Casa", false}}));
    const check::BlockList blocks = store.blockList();
    EXPECT_EQ(blocks.senders, QStringList{"offers@junk.example"});
    EXPECT_EQ(blocks.domains, QStringList{"junk.example"});
    EXPECT_EQ(store.accounts().size(), 2u);
}

// Faults met while the program runs: servers that refuse, stall or break off, a database another
// process holds or that is damaged, a full disk. The program stays up, the good account's mail is
// still alerted, and what it knew is still there afterwards.
class ProgramFaults : public DesktopTest {
  protected:
    // The program with one good account "Casa" (and `more`) and one unseen message in it.
    void startWith(const std::vector<testing::ProgramAccount>& more,
                   std::map<QString, QString> settings = {}, int dataFolderKb = 0) {
        mail_.addUser("ana", kPassword);
        mail_.addMessage("ana", message("f1@e2e", "Luis <luis@friends.example>", "Cena"));
        mail_.start();
        settings.insert({{"Idioma", "1"},
                         {"MINUTOS_CHECKMAIL", "60"},
                         {"SEGUNDOS_AVISO", "600"},
                         {"Sonido_Aviso", "0"},
                         {"Iniciar_Windows", "0"},
                         {"Check_Email", "0"},
                         {"Direccion_Actualizacion", "https://127.0.0.1:9/u"},
                         {"Direccion_Texto_Actualizacion", "https://127.0.0.1:9/v.txt"}});
        box_.emplace();
        box_->writeSettings(settings);
        std::vector<testing::ProgramAccount> accounts{
            {"Casa", "127.0.0.1", mail_.imapPort(), "ana", kPassword, true, false}};
        accounts.insert(accounts.end(), more.begin(), more.end());
        box_->addAccounts(accounts);
        ASSERT_EQ(box_->start(ZELBRIN_PROGRAM, {}, dataFolderKb), QString());
        ASSERT_TRUE(waitUntil([] { return gDesktop->trayPanel().width() >= 16; }, 30000));
    }

    // A double click on the tray icon: a check at once.
    void checkNow() { gDesktop->click(gDesktop->trayPanel().center(), 1, 2); }

    bool running() { return box_->process().state() == QProcess::Running; }

    void quit() {
        const std::optional<XWindow> menu = openedTrayMenu(box_->pid());
        ASSERT_TRUE(menu.has_value()) << describeWindows(box_->pid());
        waitUntil([] { return false; }, 300);
        gDesktop->click({menu->geometry.center().x(), menu->geometry.bottom() - 10});
        ASSERT_TRUE(
            waitUntil([&] { return box_->process().state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(box_->process().exitCode(), 0) << box_->errors().constData();
    }

    std::vector<check::KnownMessage> known() {
        pim::TDatos d(box_->databaseFile(), box_->password());
        DatabaseMailStore store(d);
        return store.knownMessages();
    }

    net::testing::DovecotServer mail_;
    vex::EngineGuard engine_;
    std::optional<ProgramSandbox> box_;
};

TEST_F(ProgramFaults, ServersThatRefuseStallOrBreakOffFailAloneAndTheProgramGoesOn) {
    // Refused: a port nobody listens on any more.
    quint16 refused = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        refused = gone.serverPort();
    }
    // Stalled: the connection is taken but nothing is ever said.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();
    // Broken off: the server goes in the middle of the message count.
    net::testing::ScriptedServer cut([](net::testing::ScriptPeer& peer) {
        peer.send("+OK ready\r\n");
        peer.readLine();
        peer.send("+OK\r\n");
        peer.readLine();
        peer.send("+OK logged in\r\n");
        peer.readLine();
        peer.send("+OK 3 4");
    });
    QElapsedTimer took;
    took.start();
    startWith({{"Cerrado", "127.0.0.1", refused, "x", "y", false, false},
               {"Lento", "127.0.0.1", silent.serverPort(), "x", "y", false, false},
               {"Cortado", "127.0.0.1", cut.port(), "x", "y", false, false}});
    // The good account's mail comes through once the stalled one has timed out.
    ASSERT_TRUE(settlesAt(box_->pid(), 1, 90000)) << box_->errors().constData();
    std::printf("[ figures ] check with a stalled server took %lld ms\n",
                static_cast<long long>(took.elapsed()));
    EXPECT_TRUE(running());
    quit();
    EXPECT_EQ(known(), (std::vector<check::KnownMessage>{{"f1@e2e", "Casa", false}}));
}

TEST_F(ProgramFaults, EveryAccountThatFailsIsToldAtEachCheckItFailsAndNotOnceItIsBack) {
    quint16 refused = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        refused = gone.serverPort();
    }
    // "Vaiven" reaches the POP3 server through a relay that is off at first.
    Relay relay;
    mail_.addUser("ben", kPassword);
    startWith({{"Cerrado", "127.0.0.1", refused, "x", "y", false, false},
               {"Vaiven", "127.0.0.1", relay.port(), "ben", kPassword, false, false}});
    const qint64 pid = box_->pid();
    const std::pair<QString, QString> both{"WARNING",
                                           "UNABLE TO CONNECT <Cerrado>\nUNABLE TO CONNECT <Vaiven>"};
    const std::pair<QString, QString> one{"WARNING", "UNABLE TO CONNECT <Cerrado>"};
    // What each check showed: the first check, a check while both still fail, one once
    // "Vaiven" is back, and one after it has failed again.
    std::vector<std::vector<SeenBalloon>> checks;
    checks.push_back(balloonsShown(pid));
    checkNow();
    checks.push_back(balloonsShown(pid));
    relay.on(mail_.pop3Port());
    checkNow();
    checks.push_back(balloonsShown(pid));
    relay.off();
    checkNow();
    checks.push_back(balloonsShown(pid));
    ASSERT_TRUE(running());
    quit();
    if (!checks[0].empty()) saveImage(checks[0][0].image, QStringLiteral("program-balloon-en"));

    const QImage expectBoth = expectedBalloon(both.first, both.second);
    const QImage expectOne = expectedBalloon(one.first, one.second);
    ASSERT_FALSE(expectBoth.isNull());
    ASSERT_FALSE(expectOne.isNull());
    const std::vector<const QImage*> expected{&expectBoth, &expectBoth, &expectOne, &expectBoth};
    for (size_t c = 0; c < checks.size(); ++c) {
        SCOPED_TRACE("check " + std::to_string(c + 1));
        // One balloon a check, and it names every account that failed in it.
        ASSERT_EQ(checks[c].size(), 1u);
        const QImage& shown = checks[c][0].image;
        const QImage& other = expected[c] == &expectBoth ? expectOne : expectBoth;
        EXPECT_EQ(shown.size(), expected[c]->size());
        EXPECT_LT(testing::pixelDifference(shown, *expected[c]), 0.02);
        EXPECT_LT(testing::pixelDifference(shown, *expected[c]),
                  testing::pixelDifference(shown, other));
    }
    EXPECT_EQ(known(), (std::vector<check::KnownMessage>{{"f1@e2e", "Casa", false}}));
}

TEST_F(ProgramFaults, ADatabaseHeldByAnotherProcessOrDamagedLosesNothing) {
    startWith({}, {{"Cumple_Contactos", "1"}});
    ASSERT_TRUE(settlesAt(box_->pid(), 1)) << box_->errors().constData();
    const QString file = box_->databaseFile();

    // Another process asks for the file for itself alone. The program keeps it open between
    // checks, so the other gets it read-only and shared, and the program's checks go on.
    {
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(DATABASE_HOLDER, {file, box_->password()});
        ASSERT_TRUE(holder.waitForReadyRead(20000));
        ASSERT_EQ(holder.readLine().trimmed(), "open read-only");
        checkNow();
        waitUntil([] { return false; }, 5000);
        EXPECT_TRUE(running());
        // Asked again while it is still held.
        checkNow();
        waitUntil([] { return false; }, 5000);
        EXPECT_TRUE(running());
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(20000));
    }
    // Whatever it told is dismissed, the next check is whole again.
    gDesktop->keys({"Return"});
    waitUntil([] { return false; }, 1000);
    checkNow();
    ASSERT_TRUE(settlesAt(box_->pid(), 1, 30000));

    // Damaged: the file's first page overwritten while the program has it closed.
    QByteArray saved;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        saved = f.read(4096);
        f.seek(0);
        f.write(QByteArray(4096, 'x'));
    }
    checkNow();
    waitUntil([] { return false; }, 5000);
    EXPECT_TRUE(running());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The program left the damaged file as it was.
        EXPECT_EQ(f.read(4096), QByteArray(4096, 'x'));
        f.seek(0);
        f.write(saved);
    }
    gDesktop->keys({"Return"});
    waitUntil([] { return false; }, 1000);
    checkNow();
    ASSERT_TRUE(settlesAt(box_->pid(), 1, 30000));
    quit();
    EXPECT_EQ(known(), (std::vector<check::KnownMessage>{{"f1@e2e", "Casa", false}}));
}

TEST_F(ProgramFaults, AFullDiskUnderTheDataFolderLosesNothing) {
    if (!ProgramSandbox::canUseMountNamespaces())
        GTEST_SKIP() << "a small data folder needs root and mount namespaces";
    startWith({}, {}, 4096);
    ASSERT_TRUE(settlesAt(box_->pid(), 1)) << box_->errors().constData();
    const QString folder = box_->dataFolderSeenByProgram();
    {
        QFile filler(folder + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (const int block : {65536, 512, 1})
            while (filler.write(QByteArray(block, 'f')) == block) {
            }
    }
    mail_.addMessage("ana", message("f2@e2e", "Boss <boss@work.example>", "Informe"));
    checkNow();
    waitUntil([] { return false; }, 8000);
    EXPECT_TRUE(running()) << box_->errors().constData();
    std::printf("[ figures ] alerts shown while the disk was full: %zu\n",
                alerts(box_->pid()).size());
    ASSERT_TRUE(QFile::remove(folder + "/filler"));
    gDesktop->keys({"Return"});
    checkNow();
    ASSERT_TRUE(settlesAt(box_->pid(), 2, 30000)) << alerts(box_->pid()).size();
    // The file as it stands in the program's small folder (the folder goes with the program).
    waitUntil([] { return false; }, 1000);
    QTemporaryDir copy;
    const QString db = copy.filePath("Zelbrin.DAT");
    ASSERT_TRUE(QFile::copy(folder + "/Zelbrin.DAT", db));
    EXPECT_FALSE(QFileInfo::exists(folder + "/Zelbrin.DAT-journal"));
    quit();
    pim::TDatos d(db, box_->password());
    DatabaseMailStore store(d);
    auto k = store.knownMessages();
    std::sort(k.begin(), k.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
    EXPECT_EQ(k, (std::vector<check::KnownMessage>{{"f1@e2e", "Casa", false},
                                                   {"f2@e2e", "Casa", false}}));
}

INSTANTIATE_TEST_SUITE_P(Languages, ProgramOnDesktop, ::testing::Values(0, 1),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "Spanish" : "English");
                         });

}  // namespace
}  // namespace app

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
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelbrin-test-bus");
    qunsetenv("https_proxy");
    qunsetenv("HTTPS_PROXY");
    app::testing::Desktop desktop;
    app::gSkipReason = desktop.start();
    qputenv("QT_QPA_PLATFORM", app::gSkipReason.isEmpty() ? "xcb" : "offscreen");
    app::gDesktop = &desktop;
    std::optional<QApplication> application;
    application.emplace(argc, argv);
    const int rc = RUN_ALL_TESTS();
    application.reset();
    return rc;
}
