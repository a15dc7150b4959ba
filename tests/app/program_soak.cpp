// The soak run (scripts/soak.sh): the real program left running on a private desktop against a
// dovecot that receives new mail every minute, the program checking every minute. After each
// check the alerts on screen are counted against the messages delivered since the last one, then
// all are marked read through an alert's menu. Resident memory, open descriptors, CPU time and
// the database file's size are sampled each round; the totals and the figures at start and end
// are printed, and the exit code says whether every alert came exactly once.
//   program_soak <program> <minutes>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/mail_data.h"
#include "dovecot_server.h"
#include "engine/startup.h"
#include "fixtures/desktop.h"
#include "fixtures/program_sandbox.h"

namespace {

using app::testing::Desktop;
using app::testing::ProgramSandbox;
using app::testing::waitUntil;
using app::testing::XWindow;

// Each round delivers one to three messages to two dovecot mailboxes, waits for the program's own
// timer to notice them, counts its alert windows by process id and clears them through an alert's
// menu. main prepares the desktop and the environment and hands over to run, which holds the mail
// server and the sandboxed program. A round has to end with no alerts left, because the next count
// is compared with that round's messages alone. At the end the program is quit from its tray menu
// and its database is compared with what was delivered.
constexpr int kAlertWidth = 450;
const QString kPassword = QStringLiteral("Soak-pass-7");

std::vector<XWindow> alerts(const Desktop& desk, qint64 pid) {
    auto all = desk.windowsOf(pid);
    std::vector<XWindow> out;
    // Alerts are told from the program's other windows by width alone, so kAlertWidth has to match
    // the width the program gives them.
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [](const XWindow& w) { return w.geometry.width() == kAlertWidth; });
    // Largest y first puts the lowest alert on screen at index 0, which run relies on when it
    // clicks shown[0].
    std::sort(out.begin(), out.end(),
              [](const XWindow& a, const XWindow& b) { return a.geometry.y() > b.geometry.y(); });
    return out;
}

// The count once it has held for two seconds; -1 when it never held within `ms`.
int settledCount(const Desktop& desk, qint64 pid, int ms, bool wantSome) {
    QElapsedTimer held;
    held.start();
    // No count equals -1, so the first poll counts as a change and starts the two seconds afresh.
    int last = -1;
    const bool ok = waitUntil(
        [&] {
            const int now = static_cast<int>(alerts(desk, pid).size());
            if (now != last) {
                last = now;
                held.restart();
            }
            // With wantSome an empty screen does not count as settled, however long it lasts;
            // without it, two seconds of no alerts give 0.
            return (!wantSome || now > 0) && held.elapsed() > 2000;
        },
        ms);
    return ok ? last : -1;
}

struct Sample {
    qint64 rssKb;
    int fds;
    qint64 dbBytes;
    qint64 cpuMs;
};

// The process figures need a running program, so run takes its last sample before it quits the
// program.
Sample sample(const ProgramSandbox& box) {
    return {box.residentKb(), box.openDescriptors(), QFileInfo(box.databaseFile()).size(),
            box.cpuMs()};
}

// Round and number together make each Message-ID unique in a run: round 4, message 1 gives
// soak-4-1@soak. A repeated ID could not be counted as a separate message at the end.
QByteArray message(int round, int n) {
    return QStringLiteral("Message-ID: <soak-%1-%2@soak>\r\nFrom: Sender %2 <s%2@round%1.example>"
                          "\r\nSubject: round %1 message %2\r\n"
                          "Date: Tue, 15 Dec 2026 10:30:00 +0000\r\n\r\nbody\r\n")
        .arg(round)
        .arg(n)
        .toUtf8();
}

int run(const Desktop& desk, const QString& program, int minutes) {
    // Declared before the sandbox, so the server object is destroyed after it.
    net::testing::DovecotServer mail;
    mail.addUser("ana", kPassword);
    mail.addUser("ben", kPassword);
    mail.start();

    vex::EngineGuard engine;
    ProgramSandbox box;
    // The check interval is one minute, and both update addresses are on the loopback interface,
    // so requests to them stay on this machine.
    box.writeSettings({{"Idioma", "1"},
                       {"MINUTOS_CHECKMAIL", "1"},
                       {"SEGUNDOS_AVISO", "600"},
                       {"Sonido_Aviso", "0"},
                       {"Iniciar_Windows", "0"},
                       {"Check_Email", "0"},
                       {"Direccion_Actualizacion", "https://127.0.0.1:9/u"},
                       {"Direccion_Texto_Actualizacion", "https://127.0.0.1:9/v.txt"}});
    // One account reads ana's mailbox over IMAP and the other ben's over POP3, so both protocols
    // are exercised in the same run.
    box.addAccounts({{"Casa", "127.0.0.1", mail.imapPort(), "ana", kPassword, true, false},
                     {"Trabajo", "127.0.0.1", mail.pop3Port(), "ben", kPassword, false, false}});

    // Started before the program, this clock gives the start-up time and also limits the run, so
    // start-up and the first pause count towards the minutes asked for.
    QElapsedTimer clock;
    clock.start();
    if (const QString e = box.start(program); !e.isEmpty()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(e));
        return 2;
    }
    const qint64 pid = box.pid();
    // A tray panel at least 16 pixels wide is taken as the sign that the icon has arrived.
    if (!waitUntil([&] { return desk.trayPanel().width() >= 16; }, 30000)) {
        std::fprintf(stderr, "soak: no tray icon\n%s\n", box.errors().constData());
        return 1;
    }
    std::printf("start-up to tray icon: %lld ms\n", static_cast<long long>(clock.elapsed()));
    // The first check finds nothing; let it end.
    waitUntil([] { return false; }, 5000);
    // Sampled after the first check, so the starting figures already include what start-up and an
    // empty check cost.
    const Sample first = sample(box);
    std::printf("round  elapsed_s  delivered  alerts  rss_kb  fds  db_bytes  idle_cpu_%%\n");
    std::printf("%5d  %9lld  %9d  %6d  %6lld  %3d  %8lld  %s\n", 0,
                static_cast<long long>(clock.elapsed() / 1000), 0, 0,
                static_cast<long long>(first.rssKb), first.fds,
                static_cast<long long>(first.dbBytes), "-");
    std::fflush(stdout);

    int delivered = 0, seen = 0, wrongRounds = 0, round = 0;
    double idleCpuSum = 0;
    int idleSamples = 0;
    // Widened before multiplying, since a 32-bit product would overflow above 35791 minutes.
    const qint64 end = static_cast<qint64>(minutes) * 60000;
    // The time is tested between rounds, so a round begun just before the end still runs to
    // completion. The loop also stops if the program has ended.
    while (clock.elapsed() < end && box.process().state() == QProcess::Running) {
        ++round;
        // The number delivered cycles through 2, 3 and 1 for rounds 1, 2 and 3, so an alert count
        // left over from the round before does not match.
        const int k = 1 + round % 3;
        // Odd messages go to ana and even ones to ben: three messages are two for ana and one for
        // ben.
        for (int n = 1; n <= k; ++n) mail.addMessage(n % 2 ? "ana" : "ben", message(round, n));
        delivered += k;
        // Idle until the timer's check: CPU over 30 seconds of it.
        const qint64 cpu0 = box.cpuMs();
        QElapsedTimer idle;
        idle.start();
        // The condition is never true, so this is a pause for the full time.
        waitUntil([] { return false; }, 30000);
        // Divided by the time measured, not the 30 seconds asked for: 300 ms of CPU over 30000 ms
        // is 1 %.
        const double idleCpu = 100.0 * static_cast<double>(box.cpuMs() - cpu0) /
                               static_cast<double>(idle.elapsed());
        // Two minutes leave room for a whole check interval, the check itself and the two seconds
        // of holding still.
        const int got = settledCount(desk, pid, 120000, true);
        // A count that did not settle is -1; it is kept out of the total but still makes the round
        // wrong below.
        if (got > 0) seen += got;
        if (got != k) {
            ++wrongRounds;
            std::printf("round %d: %d messages delivered, %d alerts shown\n", round, k, got);
        } else {
            idleCpuSum += idleCpu;
            ++idleSamples;
        }
        // Mark all read through the lowest alert's menu: every alert closes, a check follows.
        const auto shown = alerts(desk, pid);
        // When nothing is shown there is no menu to open, and the round goes on to its sample.
        if (!shown.empty()) {
            desk.click({shown[0].geometry.right() - 36, shown[0].geometry.top() + 11});
            waitUntil([] { return false; }, 700);
            desk.keys({"Down", "Down", "Return"});
        }
        // Both leftover alerts and a count that did not settle (-1) are reported here, without
        // changing the exit code by themselves.
        if (settledCount(desk, pid, 60000, false) != 0)
            std::printf("round %d: alerts left after marking all read\n", round);
        const Sample s = sample(box);
        std::printf("%5d  %9lld  %9d  %6d  %6lld  %3d  %8lld  %.3f\n", round,
                    static_cast<long long>(clock.elapsed() / 1000), k, got,
                    static_cast<long long>(s.rssKb), s.fds, static_cast<long long>(s.dbBytes),
                    idleCpu);
        std::fflush(stdout);
    }
    const Sample last = sample(box);

    // Quit from the tray menu, then read what the database holds.
    const QRect panel = desk.trayPanel();
    // Button 3 is the right mouse button in X11.
    desk.click(panel.center(), 3);
    waitUntil([] { return false; }, 1000);
    std::optional<XWindow> menu;
    for (const XWindow& w : desk.windowsOf(pid))
        if (w.geometry.height() > 60 && w.geometry.width() != kAlertWidth) menu = w;
    // The click lands 10 pixels above the menu's bottom edge, on its last entry. If no menu was
    // found, nothing is clicked and the wait below runs out.
    if (menu) desk.click({menu->geometry.center().x(), menu->geometry.bottom() - 10});
    const bool ended =
        waitUntil([&] { return box.process().state() == QProcess::NotRunning; }, 20000);
    const bool clean = ended && box.process().exitStatus() == QProcess::NormalExit &&
                       box.process().exitCode() == 0;

    int rows = 0, unseenRows = 0;
    {
        // Opened after the wait for the program to end; the inner block closes the store and the
        // database before the report.
        pim::TDatos d(box.databaseFile(), box.password());
        app::DatabaseMailStore store(d);
        for (const auto& k : store.knownMessages()) {
            ++rows;
            if (!k.seen) ++unseenRows;
        }
    }
    std::printf("\nrounds: %d over %lld s\n", round, static_cast<long long>(clock.elapsed() / 1000));
    std::printf("alerts expected: %d, shown: %d, rounds with a wrong count: %d\n", delivered, seen,
                wrongRounds);
    std::printf("resident memory: %lld KiB at start, %lld KiB at end\n",
                static_cast<long long>(first.rssKb), static_cast<long long>(last.rssKb));
    std::printf("open descriptors: %d at start, %d at end\n", first.fds, last.fds);
    std::printf("database file: %lld bytes at start, %lld bytes at end\n",
                static_cast<long long>(first.dbBytes), static_cast<long long>(last.dbBytes));
    std::printf("CPU time: %lld ms in all; idle between checks: %.3f %% of one core on average\n",
                static_cast<long long>(last.cpuMs),
                idleSamples ? idleCpuSum / idleSamples : 0.0);
    std::printf("known messages stored: %d (%d unseen); quit from the tray: %s\n", rows,
                unseenRows, clean ? "clean" : "NOT clean");
    // Success needs four things at once: correct counts in each round, a normal exit with code 0,
    // as many stored rows as deliveries, and no row left unseen.
    return wrongRounds == 0 && clean && rows == delivered && unseenRows == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <program> <minutes>\n", argv[0]);
        // Code 2 means the run could not be set up; 1 means it started but did not meet its
        // conditions.
        return 2;
    }
    // Set before anything is started, so this process and its children inherit a bus address where
    // nobody answers.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelbrin-test-bus");
    Desktop desk;
    const QString why = desk.start();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(why));
        return 2;
    }
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt is shown the program name alone and leaves the two arguments for run. It keeps a
    // reference to this variable, which must outlive the application object.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    return run(desk, QString::fromLocal8Bit(argv[1]), std::atoi(argv[2]));
}
