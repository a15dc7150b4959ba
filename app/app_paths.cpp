// The data folder and its modes; see app_paths.h.
#include "app/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace app {

// Builds the paths under the user's generic data location and keeps what lies there private
// through POSIX modes. prepareDataFolder() works from the outside in, base, program folder, data
// folder, and then tests that the last one can be written. Failures come back as a text for the
// user, an empty one meaning success.
QString dataFolderPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/' +
           QLatin1String(kProgramName) + '/' + QLatin1String(kDataFolderName);
}

QString databaseFilePath() {
    return dataFolderPath() + '/' + QLatin1String(kDatabaseFileName);
}

namespace {

// Reads errno, so call it straight after the failing system call, before another call can
// overwrite it.
QString osError(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// One folder, made 0700; an existing one loses group and other rights.
QString ensurePrivateFolder(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    // EEXIST is let through; the stat below then decides whether the existing entry is a folder.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return osError(QStringLiteral("cannot create the folder"), path);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0) return osError(QStringLiteral("cannot read"), path);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 exists and is not a folder").arg(path);
    // Only the permission bits are compared: a folder at 0755 is set to 0700, one already at 0700
    // is left alone.
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0)
        return osError(QStringLiteral("cannot restrict the folder"), path);
    return {};
}

}  // namespace

QString prepareDataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir().mkpath(base)) return QStringLiteral("cannot create the folder %1").arg(base);
    const QString program = base + '/' + QLatin1String(kProgramName);
    QString error = ensurePrivateFolder(program);
    // The parent has to come first, since mkdir creates a single level.
    if (error.isEmpty()) error = ensurePrivateFolder(dataFolderPath());
    if (error.isEmpty()) {
        // A folder we cannot write is reported now, not as a failing database later.
        if (::access(QFile::encodeName(dataFolderPath()).constData(), W_OK | X_OK) != 0)
            error = osError(QStringLiteral("cannot write in"), dataFolderPath());
    }
    return error;
}

QString restrictFileToUser(const QString& path) {
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        return osError(QStringLiteral("cannot restrict the file"), path);
    return {};
}

}  // namespace app
