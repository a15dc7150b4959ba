// Single instance over a lock file and a local socket; see single_instance.h.
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>

namespace app {

namespace {

// Makes sure that one process per instance name does the work, and lets later ones wake it. The
// file lock alone decides who is first; the local socket only carries a one-line request and a
// one-line answer. Both sides compare whole lines including the line feed, so the two constants
// must stay in step between the listening and the connecting half of claim(). The winner keeps the
// lock descriptor open for as long as the object lives.
const QByteArray kRequest = "RESTORE\n";
const QByteArray kAnswer = "OK\n";

}  // namespace

QString defaultInstanceName() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QFile::decodeName(runtime) + QStringLiteral("/Zelbrin.instance");
    // The temporary folder is shared between users, so the user id keeps their names apart.
    return QDir::tempPath() + QStringLiteral("/Zelbrin-%1.instance").arg(::getuid());
}

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

// The server closes while the lock is still held, so the next owner of the lock does not meet a
// socket that is still listening. The lock file itself stays on disk.
SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

SingleInstance::Role SingleInstance::claim(QString* error, int waitMs) {
    const QByteArray lockPath = QFile::encodeName(name_ + QStringLiteral(".lock"));
    // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited copy would
    // hold the lock after this process ended. O_NOFOLLOW refuses a symbolic link in place of the
    // file.
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        if (error) *error = QStringLiteral("cannot open %1").arg(QFile::decodeName(lockPath));
        return Role::Failed;
    }
    // The lock goes with the process, however it ends: a socket left behind by a crash is stale.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        // Only the holder of the lock gets here, so the socket file removed cannot belong to a
        // running copy. Without this, listen() would fail on a leftover one.
        QLocalServer::removeServer(name_);
        server_ = std::make_unique<QLocalServer>();
        // Must come before listen(), which creates the socket with these options.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_->listen(name_)) {
            if (error) *error = server_->errorString();
            return Role::Failed;
        }
        QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
            while (QLocalSocket* peer = server_->nextPendingConnection()) {
                QObject::connect(peer, &QLocalSocket::disconnected, peer,
                                 &QLocalSocket::deleteLater);
                QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                    if (!peer->canReadLine()) {
                        // A request may arrive in pieces, so a short one without a line feed waits
                        // for the next readyRead; more than 64 bytes without one is no request.
                        if (peer->bytesAvailable() > 64) peer->abort();
                        return;
                    }
                    const QByteArray line = peer->readLine(64);
                    if (line == kRequest) {
                        peer->write(kAnswer);
                        peer->flush();
                        // Later, from the event loop: the request may run a check that turns
                        // the loop, which may free this peer.
                        QMetaObject::invokeMethod(
                            server_.get(),
                            [this] {
                                // Tested when the call runs, so the handler may be set after
                                // claim() has returned.
                                if (onRestoreRequest) onRestoreRequest();
                            },
                            Qt::QueuedConnection);
                    }
                    peer->disconnectFromServer();
                });
            }
        });
        return Role::Primary;
    }
    ::close(lockFd_);
    // Keeps the destructor from closing a descriptor number that may by then belong to something
    // else.
    lockFd_ = -1;
    // The holder may still be starting: try until it listens and answers.
    QDeadlineTimer deadline(waitMs);
    QString last;
    // Tries at least once, even with a wait of 0, and with a fresh socket each time.
    do {
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (socket.waitForConnected(500)) {
            socket.write(kRequest);
            socket.waitForBytesWritten(500);
            // The qMax keeps the timeout above zero once the deadline has passed, as a negative
            // one would make Qt wait without end.
            while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(
                                                qMax<qint64>(deadline.remainingTime(), 1)))) {
            }
            if (socket.readLine(64) == kAnswer) return Role::HandedOver;
        }
        last = socket.errorString();
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    if (error) *error = QStringLiteral("another copy runs but does not answer: %1").arg(last);
    return Role::Failed;
}

}  // namespace app
