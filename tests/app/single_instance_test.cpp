// One copy per user, with real processes: a later start hands over and ends; a copy that died
// leaves nothing that stops the next one; the real program does the same.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "fixtures/xdg_sandbox.h"

namespace {

using app::testing::XdgSandbox;

// Starts the child and waits for its first line.
void startChild(QProcess& p, const QString& name, QByteArray* firstLine) {
    p.start(SINGLE_INSTANCE_CHILD, {name});
    ASSERT_TRUE(p.waitForStarted(10000));
    QDeadlineTimer deadline(20000);
    while (!p.canReadLine() && !deadline.hasExpired())
        p.waitForReadyRead(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1)));
    *firstLine = p.readLine().trimmed();
}

TEST(SingleInstance, ASecondStartHandsOverAndEnds) {
    XdgSandbox xdg;
    const QString name = xdg.runtime() + "/test.instance";
    QProcess first, second;
    QByteArray line;
    startChild(first, name, &line);
    ASSERT_EQ(line, "primary");
    startChild(second, name, &line);
    EXPECT_EQ(line, "handed over");
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 3);
    // The first copy got the request and ends on it.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.readAll().trimmed(), "restore");
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(SingleInstance, ACopyThatDiedDoesNotBlockTheNext) {
    XdgSandbox xdg;
    const QString name = xdg.runtime() + "/test.instance";
    QProcess first;
    QByteArray line;
    startChild(first, name, &line);
    ASSERT_EQ(line, "primary");
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_TRUE(QFile::exists(name));  // the socket is left behind
    QProcess next;
    startChild(next, name, &line);
    EXPECT_EQ(line, "primary");
    next.kill();
    next.waitForFinished(20000);
}

TEST(SingleInstance, OtherUsersCannotReachTheSocket) {
    XdgSandbox xdg;
    app::SingleInstance instance(xdg.runtime() + "/test.instance");
    QString error;
    ASSERT_EQ(instance.claim(&error), app::SingleInstance::Role::Primary) << error.toStdString();
    EXPECT_EQ(app::testing::modeOf(xdg.runtime() + "/test.instance") & 077, 0);
    EXPECT_EQ(app::testing::modeOf(xdg.runtime() + "/test.instance.lock"), 0600);
}

TEST(SingleInstance, TheRealProgramStartsOnce) {
    XdgSandbox xdg;
    // No check reaches the network: the version file's address is a closed loopback port.
    QFile settings(xdg.config() + "/ZELBRIN_CORREO.ini");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(
        "[General]\nDireccion_Actualizacion=https://127.0.0.1:9/u\n"
        "Direccion_Texto_Actualizacion=https://127.0.0.1:9/v.txt\nIniciar_Windows=0\n");
    settings.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString socket = xdg.runtime() + "/Zelbrin.instance";

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(ZELBRIN_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(socket) && !deadline.hasExpired()) QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(socket));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(ZELBRIN_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first copy lived through the request (it runs a check): a third start hands over too.
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(ZELBRIN_PROGRAM, {});
    EXPECT_TRUE(third.waitForFinished(60000));
    EXPECT_EQ(third.exitCode(), 0);
    if (third.state() != QProcess::NotRunning) third.kill();
    third.waitForFinished(20000);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(20000)) {
        first.kill();
        first.waitForFinished(20000);
    }
}

TEST(SingleInstance, TheRealProgramWithoutADisplaySaysSo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(ZELBRIN_PROGRAM, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.exitCode(), 0);
    const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("no display")) << lines[0].toStdString();
}

}  // namespace
