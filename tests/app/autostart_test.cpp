// The start-with-session entry: quoted so that any program path starts, removed when off.
#include "app/autostart.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "fixtures/xdg_sandbox.h"

namespace {

using app::testing::readAll;
using app::testing::XdgSandbox;

// The Exec value unescaped as the desktop entry rules say, written apart from the code under
// test: first the string escapes, then the argument quoting.
QStringList execArguments(const QString& value) {
    // First pass, over the whole value. A backslash in a quoted argument is written as four: this
    // pass turns them into two, and the quoting pass below turns those into one. The order
    // matters, as the second pass relies on seeing the halved backslashes.
    QString s;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            s += n == 's'   ? QChar(' ')
                 : n == 'n' ? QChar('\n')
                 : n == 't' ? QChar('\t')
                 : n == 'r' ? QChar('\r')
                            : n;
        } else {
            s += value[i];
        }
    }
    QStringList args;
    QString cur;
    // An argument may be empty, so cur alone cannot tell whether one has begun. With any, a pair
    // of quotes gives one empty argument, while two blanks in a row give none.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the argument and an escaped dollar sign loses its backslash.
            if (c == '\\' && i + 1 < s.size()) {
                cur += s[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
                cur += '%';
                ++i;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) args << cur;
            cur.clear();
            any = false;
        } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
            cur += '%';
            ++i;
            any = true;
        } else {
            cur += c;
            any = true;
        }
    }
    // The last argument has no blank after it to push it out.
    if (any) args << cur;
    return args;
}

TEST(Autostart, ExecQuotesEveryPath) {
    const QString paths[] = {
        "/usr/bin/zelbrin",
        "/home/ana maria/Mis programas/zelbrin",
        "/opt/a\"b/$HOME/`id`/100%/back\\slash/zelbrin",
        "/opt/tab\there/zelbrin",
    };
    for (const QString& p : paths) {
        const QString exec = app::desktopExecValue(p);
        EXPECT_TRUE(exec.startsWith('"')) << exec.toStdString();
        // One argument equal to the path shows that neither blanks nor quotes split it and that no
        // escape was left over or lost.
        EXPECT_EQ(execArguments(exec), QStringList{p}) << exec.toStdString();
        // A desktop entry is read line by line, so a raw line break would cut the value short.
        EXPECT_FALSE(exec.contains('\n'));
    }
}

TEST(Autostart, EntryWrittenAndRemoved) {
    XdgSandbox xdg;
    const QString program = "/home/ana maria/bin/zelbrin";
    const QString entry = app::autostartEntryPath(program);
    EXPECT_EQ(entry, xdg.config() + "/autostart/zelbrin.desktop");
    // Another program's entry stays as it is.
    QDir().mkpath(xdg.config() + "/autostart");
    QFile other(xdg.config() + "/autostart/other.desktop");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nExec=other\n");
    other.close();

    ASSERT_EQ(app::applyAutostart(true, program), QString());
    const QByteArray text = readAll(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The line breaks on both sides pin the whole line, so extra arguments or text after the
    // closing quote would fail here.
    EXPECT_TRUE(text.contains("\nExec=\"/home/ana maria/bin/zelbrin\"\n")) << text.toStdString();
    ASSERT_EQ(app::applyAutostart(true, program), QString());  // again: the same entry
    EXPECT_EQ(readAll(entry), text);

    ASSERT_EQ(app::applyAutostart(false, program), QString());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(app::applyAutostart(false, program), QString());  // nothing to remove
    EXPECT_EQ(readAll(xdg.config() + "/autostart/other.desktop"), "[Desktop Entry]\nExec=other\n");
}

TEST(Autostart, ALauncherStartsAProgramWithBlanksInItsPath) {
    // GLib's launcher reads the entry as a session's autostart would.
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) GTEST_SKIP() << "gio is not installed";
    XdgSandbox xdg;
    // (A "%" is left out: GLib looks for the program before it undoes "%%".)
    const QString folder = xdg.root() + "/my programs/$HOME \"x\" back\\slash";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/zelbrin";
    const QString marker = xdg.root() + "/started";
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes $0, the path it was started by, into the marker file. Single quotes keep
    // the shell from splitting the marker's path.
    script.write(("#!/bin/sh\necho \"$0\" > '" + marker + "'\n").toUtf8());
    // Closed before the launch: the text must be on disk, and Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(app::applyAutostart(true, program), QString());

    QProcess launcher;
    launcher.start(gio, {"launch", app::autostartEntryPath(program)});
    ASSERT_TRUE(launcher.waitForFinished(20000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    // The launcher may exit before the script has run, so its exit code is not enough. The loop
    // also waits while the marker exists but is empty, as the shell creates it before echo writes.
    QDeadlineTimer deadline(20000);
    while (readAll(marker).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_EQ(readAll(marker).trimmed(), program.toUtf8());
}

}  // namespace
