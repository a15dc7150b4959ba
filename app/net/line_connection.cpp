// Blocking line reads over QSslSocket, bounded in time and size.
#include "app/net/line_connection.h"

#include <QSslSocket>
#include <QStringList>

namespace net {

namespace {

// Bounded blocking input for a mail connection: the socket feeds one growing buffer, from which
// callers take lines or counted bytes. Once the buffer runs short, the reads call the refill step,
// which waits on the socket until the deadline that startReply sets. That deadline starts out
// expired, so startReply must come before a read that has to wait. Failures go through one exit
// that closes the connection before throwing, so no half-read reply is left behind.
QString seconds(std::chrono::milliseconds t) {
    return QString::number(static_cast<double>(t.count()) / 1000.0) + QStringLiteral(" s");
}

// Qt's wait calls take an int, so a longer remaining time is capped at INT_MAX.
int waitMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

}  // namespace

LineConnection::LineConnection() = default;
LineConnection::~LineConnection() {
    close();
}

void LineConnection::open(const ServerOptions& options) {
    close();
    timeout_ = options.timeout;
    const QString where = options.host + QLatin1Char(':') + QString::number(options.port);
    if (options.tls && !QSslSocket::supportsSsl())
        fail(MailErrorKind::Tls, QStringLiteral("TLS is not available on this system"));

    socket_ = std::make_unique<QSslSocket>();
    socket_->setPeerVerifyMode(QSslSocket::VerifyPeer);
    // One deadline covers both steps: with a 30 s timeout, a connect that takes 12 s leaves 18 s
    // for the handshake.
    QDeadlineTimer deadline(timeout_);
    if (options.tls)
        socket_->connectToHostEncrypted(options.host, options.port);
    else
        socket_->connectToHost(options.host, options.port);

    if (!socket_->waitForConnected(waitMs(deadline))) {
        const QString why = socket_->error() == QAbstractSocket::SocketTimeoutError
                                ? QStringLiteral("no answer within ") + seconds(timeout_)
                                : socket_->errorString();
        fail(MailErrorKind::Connect, QStringLiteral("Cannot connect to %1: %2").arg(where, why));
    }
    if (options.tls && !socket_->waitForEncrypted(waitMs(deadline))) {
        QStringList reasons;
        for (const QSslError& e : socket_->sslHandshakeErrors()) reasons << e.errorString();
        // The list holds certificate problems only, so a handshake that failed otherwise needs its
        // reason from the deadline or the socket.
        if (reasons.isEmpty()) {
            reasons << (deadline.hasExpired()
                            ? QStringLiteral("no handshake within ") + seconds(timeout_)
                            : socket_->errorString());
        }
        fail(MailErrorKind::Tls, QStringLiteral("TLS failure with %1: %2")
                                     .arg(where, reasons.join(QStringLiteral("; "))));
    }
}

void LineConnection::close() {
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
}

bool LineConnection::isOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void LineConnection::startReply() {
    deadline_.setRemainingTime(timeout_);
}

// Callers build the message from the socket's error text first, since close() destroys the socket.
void LineConnection::fail(MailErrorKind kind, const QString& message) {
    close();
    throw MailError(kind, message);
}

void LineConnection::fill() {
    if (!socket_) fail(MailErrorKind::Connect, QStringLiteral("Not connected"));
    qint64 available = socket_->bytesAvailable();
    // Bytes already received skip this loop, so data that came before the server closed is still
    // delivered.
    while (available == 0) {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            fail(MailErrorKind::Connect, QStringLiteral("The server closed the connection"));
        if (deadline_.hasExpired() || !socket_->waitForReadyRead(waitMs(deadline_))) {
            if (deadline_.hasExpired() || socket_->error() == QAbstractSocket::SocketTimeoutError)
                fail(MailErrorKind::Connect,
                     QStringLiteral("The server did not answer within ") + seconds(timeout_));
            fail(MailErrorKind::Connect,
                 QStringLiteral("Connection lost: ") + socket_->errorString());
        }
        available = socket_->bytesAvailable();
    }
    // Consumed bytes are dropped when nothing is unread, or once 64 KiB of them pile up, which
    // avoids moving the rest after each line. scanned_ counts from start_, so it stays right.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= 65536) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    const qsizetype old = buffer_.size();
    buffer_.resize(old + available);
    const qint64 got = socket_->read(buffer_.data() + old, available);
    // Trims the buffer to what was really read; a failed read (-1) adds nothing.
    buffer_.resize(old + std::max<qint64>(got, 0));
}

QByteArrayView LineConnection::readLine(qsizetype maxLength) {
    for (;;) {
        // The search resumes after the bytes already checked, so a line arriving in many chunks is
        // not rescanned.
        const qsizetype end = buffer_.indexOf('\n', start_ + scanned_);
        if (end >= 0) {
            qsizetype length = end - start_;
            if (length > 0 && buffer_[end - 1] == '\r') --length;
            if (length > maxLength) break;
            QByteArrayView line(buffer_.constData() + start_, length);
            start_ = end + 1;
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size() - start_;
        // The extra byte allows for a CR whose LF has not arrived: with a limit of 10, 11 bytes
        // may still be a valid line, 12 cannot.
        if (scanned_ > maxLength + 1) break;
        fill();
    }
    fail(MailErrorKind::Protocol,
         QStringLiteral("The server sent a line longer than %1 bytes").arg(maxLength));
}

QByteArray LineConnection::readBytes(qsizetype n) {
    while (buffer_.size() - start_ < n) fill();
    QByteArray bytes(buffer_.constData() + start_, n);
    start_ += n;
    // The count was relative to the old start_; keeping it could skip a line feed.
    scanned_ = 0;
    return bytes;
}

void LineConnection::write(QByteArrayView data) {
    if (!isOpen()) fail(MailErrorKind::Connect, QStringLiteral("Not connected"));
    if (socket_->write(data.data(), data.size()) != data.size())
        fail(MailErrorKind::Connect, QStringLiteral("Connection lost: ") + socket_->errorString());
    socket_->flush();
}

}  // namespace net
