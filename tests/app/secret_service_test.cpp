// The database password in a real Secret Service: a private session bus and keyring daemon,
// started by the test (skipped where they are not installed).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "app/database_password.h"
#include "fixtures/xdg_sandbox.h"

namespace {

using app::testing::readAll;
using app::testing::XdgSandbox;

// Children of this test, ended by their own ids.
struct Daemon {
    QProcess process;
    ~Daemon() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
};

TEST(SecretService, PasswordKeptThereAndNowhereElse) {
    const QString busDaemon = QStandardPaths::findExecutable("dbus-daemon");
    const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
    if (busDaemon.isEmpty() || keyring.isEmpty())
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    XdgSandbox xdg;
    Daemon bus, secrets;
    bus.process.start(busDaemon, {"--session", "--nofork", "--print-address=1",
                                  "--address=unix:dir=" + xdg.runtime()});
    ASSERT_TRUE(bus.process.waitForReadyRead(20000));
    const QByteArray address = bus.process.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    secrets.process.setProcessEnvironment(env);
    secrets.process.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
    ASSERT_TRUE(secrets.process.waitForStarted(20000));
    secrets.process.write("keyring test password");
    secrets.process.closeWriteChannel();

    auto service = app::makeKeychainStore(5000);
    // The keyring is there once it answers; until then the service counts as missing.
    QDeadlineTimer deadline(30000);
    app::SecretRead first;
    do {
        first = service->read();
        if (first.status != app::SecretStatus::Unavailable) break;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    ASSERT_EQ(first.status, app::SecretStatus::Missing) << first.error.toStdString();

    auto file = app::makeFileStore(app::passwordFilePath());
    const app::PasswordResult made = app::obtainDatabasePassword(*service, *file, false);
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    EXPECT_EQ(made.where, "the Secret Service");
    EXPECT_TRUE(app::isDatabasePasswordForm(made.password));
    EXPECT_FALSE(QFile::exists(app::passwordFilePath()));
    // The next start finds it there.
    const app::PasswordResult again = app::obtainDatabasePassword(*service, *file, true);
    EXPECT_EQ(again.password, made.password);
    EXPECT_FALSE(QFile::exists(app::passwordFilePath()));
    // No file of the user's folders holds it in the clear (the keyring's file is encrypted).
    QDirIterator it(xdg.root(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(readAll(path).contains(made.password.toLatin1())) << path.toStdString();
    }
}

}  // namespace
