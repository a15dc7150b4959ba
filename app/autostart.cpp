// The autostart entry; see autostart.h.
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace app {

// Switches starting with the session on by writing a desktop entry into the user's autostart
// folder, and off by deleting it. The entry's name comes from the executable's file name alone, so
// equal names in different folders share one entry. The path passes through two layers of escaping
// in desktopExecValue() before it goes into the Exec line.
QString autostartEntryPath(const QString& executablePath) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + QFileInfo(executablePath).fileName() +
           QStringLiteral(".desktop");
}

QString desktopExecValue(const QString& executablePath) {
    // Inside double quotes a backslash escapes ", `, $ and \ itself; a field code needs %%.
    QString quoted = QStringLiteral("\"");
    for (QChar c : executablePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The value is a string first, and a string escapes a backslash once more.
    QString value;
    // A path /a$b is "/a\$b" after the first pass and "/a\\$b" after this one; a reader undoes the
    // two layers in reverse order.
    for (QChar c : quoted) {
        if (c == '\n') {
            value += QStringLiteral("\\n");
        } else if (c == '\t') {
            value += QStringLiteral("\\t");
        } else if (c == '\r') {
            value += QStringLiteral("\\r");
        } else {
            if (c == '\\') value += '\\';
            value += c;
        }
    }
    return value;
}

QString applyAutostart(bool on, const QString& executablePath) {
    const QString path = autostartEntryPath(executablePath);
    if (!on) {
        // An entry that is already gone counts as success.
        if (QFile::exists(path) && !QFile::remove(path))
            return QStringLiteral("cannot remove ") + path;
        return {};
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create ") + QFileInfo(path).absolutePath();
    // QSaveFile replaces the target only in commit(), so a failure leaves the previous entry
    // whole. commit() also reports a failed write, which is why write() is not tested by itself.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + path;
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Zelbrin\n"
                             "Exec=%1\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopExecValue(executablePath));
    f.write(text.toUtf8());
    if (!f.commit()) return QStringLiteral("cannot write ") + path;
    return {};
}

}  // namespace app
