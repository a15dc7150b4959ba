// Version check; see version_check.h.
#include "app/version_check.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "app/version.h"

namespace app {

// Fetches a two-line version file over HTTPS, compares its number with the local one and, when the
// server's is higher, offers or starts the updater. Comprueba_Versiones() drives this:
// fetchVersionFile() waits in a local event loop and passes the body to parseVersionFile(), and
// the hooks carry out the result. Other events of the thread are handled during that wait, so a
// caller must be ready to be entered again.
QString versionText() {
    return QString::fromLatin1(kVersionText);
}

QString versionCaption() {
    const QString text = versionText();
    return text.isEmpty() ? QString() : QStringLiteral(" Version ") + text;
}

qint64 versionNumber(const QString& text) {
    const QStringList parts = text.split('.');
    if (parts.size() != 4) return 0;
    qint64 n = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint v = part.toUInt(&ok);
        if (!ok || v > 65535) return 0;
        n = n * 1000 + v;  // 65535 parts overlap their neighbours, as the numbering always has
    }
    // n was built in base 1000: major x 10^9 + minor x 10^6 + release x 10^3 + build.
    return n;
}

FetchResult parseVersionFile(const QByteArray& body) {
    FetchResult out;
    out.status = FetchStatus::Ignored;
    QByteArray text = body;
    // Just one final line break is forgiven: "A\n5\n" has two lines, while "A\n5\n\n" has three
    // and is ignored.
    if (text.endsWith('\n')) text.chop(1);
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() != 2) return out;
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    const QString first = QString::fromUtf8(lines[0]).trimmed();
    // Validity is tested on the raw bytes, because fromUtf8 replaces bad sequences and would hide
    // them. Since the first line is judged before the number, a file with both lines bad is
    // ignored and does not throw.
    if (first.isEmpty() || first.size() > 64 || !lines[0].isValidUtf8()) return out;
    for (QChar c : first)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return out;
    bool ok = false;
    const qint64 number = lines[1].trimmed().toLongLong(&ok, 10);
    if (!ok) throw VersionCheckError("the version file's second line is not a number");
    out.status = FetchStatus::Ok;
    out.file = {first, number};
    return out;
}

FetchResult fetchVersionFile(const QUrl& url, int timeoutMs) {
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw VersionCheckError("the version file's address must be an https address");
    FetchResult out;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Mozilla/4.0"));
    request.setRawHeader("Cache-Control", "no-cache");
    request.setTransferTimeout(timeoutMs);
    // Declared after the manager so that it is destroyed first; the manager is the reply's parent
    // and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    bool tooLarge = false;
    bool timedOut = false;
    auto check = [&](qint64 received, qint64 total) {
        // total is -1 while the length is unknown, and then only the received count can stop the
        // transfer.
        if (received > kMaxVersionFileBytes || total > kMaxVersionFileBytes) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, check);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer timeout counts silence; this one bounds a server that drips.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeoutMs);
    // If the reply has already finished, its signal will not come again and the loop would wait
    // for a quit that never arrives.
    if (!reply->isFinished()) loop.exec();
    // Both aborts end in OperationCanceledError, so the size flag is tested first; otherwise a
    // file too large would be reported as a timeout.
    if (tooLarge) {
        out.error = QStringLiteral("the version file is too large");
        return out;
    }
    if (timedOut || reply->error() == QNetworkReply::OperationCanceledError) {
        out.error = QStringLiteral("the update server did not answer in time");
        return out;
    }
    if (reply->error() != QNetworkReply::NoError) {
        out.error = reply->errorString();
        return out;
    }
    if (reply->url().scheme() != QLatin1String("https")) {
        out.error = QStringLiteral("the update server redirected away from https");
        return out;
    }
    // One byte more than the limit is asked for, to tell a body of exactly 4096 bytes, which
    // passes, from a longer one.
    const QByteArray body = reply->read(kMaxVersionFileBytes + 1);
    if (body.size() > kMaxVersionFileBytes || !reply->atEnd()) {
        out.error = QStringLiteral("the version file is too large");
        return out;
    }
    return parseVersionFile(body);
}

bool Comprueba_Versiones(VersionCheckSender sender, const QUrl& url, qint64 localNumber,
                         const QString& localText, const VersionCheckHooks& hooks, int timeoutMs) {
    const FetchResult r = fetchVersionFile(url, timeoutMs);
    // Failed and Ignored end alike here, and r.error is not passed on.
    if (r.status != FetchStatus::Ok) return false;
    if (localNumber >= r.file.number) return false;
    const QString text = QStringLiteral("Versión actual: ") + localText + QChar(13) +
                         QStringLiteral("Versión Servidor: ") + r.file.text + QChar(13) +
                         QStringLiteral("Quieres descargar la nueva versión");
    const QString title = QStringLiteral("Descargar actualización");
    if (sender == VersionCheckSender::UpdateMenuItem) {
        if (hooks.startUpdater) hooks.startUpdater();
    } else if (!(hooks.updateItemVisible && hooks.updateItemVisible())) {
        if (hooks.askYesNo && hooks.askYesNo(title, text)) {
            if (hooks.startUpdater) hooks.startUpdater();
        } else if (hooks.showUpdateItem) {
            hooks.showUpdateItem();
        }
    }
    return true;
}

bool startUpdater(const QString& programFolder) {
    const QFileInfo updater(programFolder + '/' + QLatin1String(kUpdaterFileName));
    // A relative folder is refused, as it would be resolved against the current directory.
    if (!updater.isAbsolute() || !updater.isFile() || !updater.isExecutable()) return false;
    return QProcess::startDetached(updater.absoluteFilePath(), {});
}

}  // namespace app
