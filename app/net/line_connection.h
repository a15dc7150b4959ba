// A blocking, line-oriented connection to a mail server, plain or TLS from the first byte.
// Not thread-safe: create, use and destroy it on one thread (which needs no event loop).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <memory>

#include "app/net/mail_error.h"

class QSslSocket;

namespace net {

// Where and how to connect. `timeout` bounds the connection, the TLS handshake and every reply.
struct ServerOptions {
    QString host;
    quint16 port = 0;
    bool tls = false;  // TLS from the first byte, verified against the system's CA store
    std::chrono::milliseconds timeout{30000};
};

class LineConnection {
  public:
    LineConnection();
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Connects (and completes the TLS handshake when asked). Throws MailError Connect or Tls;
    // a certificate that fails verification always fails, with the verifier's reasons.
    void open(const ServerOptions& options);
    // Drops the connection without a word to the server. Safe to call at any time.
    void close();
    bool isOpen() const;

    // Starts the time allowed for the next reply; every read below fails once it has passed.
    void startReply();
    // The next line without its line end (CRLF or a bare LF). The view lives until the next
    // read. A line longer than `maxLength` is a Protocol error; silence past the reply's time
    // and a closed connection are Connect errors. Every error closes the connection.
    QByteArrayView readLine(qsizetype maxLength);
    // Exactly `n` bytes, for IMAP literals.
    QByteArray readBytes(qsizetype n);
    void write(QByteArrayView data);

    // Closes the connection and throws MailError.
    [[noreturn]] void fail(MailErrorKind kind, const QString& message);

  private:
    void fill();

    std::unique_ptr<QSslSocket> socket_;
    QByteArray buffer_;
    qsizetype start_ = 0;    // first unread byte of buffer_
    qsizetype scanned_ = 0;  // bytes after start_ known to hold no line feed
    std::chrono::milliseconds timeout_{30000};
    QDeadlineTimer deadline_;
};

}  // namespace net
