// The one error type of the mail library. Its text is meant for the user and never carries a
// password or anything the client sent.
#pragma once

#include <QString>
#include <stdexcept>

namespace net {

// What went wrong, coarse enough for the application to choose its message per account.
enum class MailErrorKind {
    Connect,   // no connection, connection lost, or the server stopped answering
    Tls,       // handshake failed or the certificate did not verify
    Login,     // the server refused the user name or password
    Protocol,  // a reply that breaks the protocol or the size limits
};

class MailError : public std::runtime_error {
  public:
    MailError(MailErrorKind kind, const QString& message);

    MailErrorKind kind() const { return kind_; }
    QString message() const { return QString::fromUtf8(what()); }

  private:
    MailErrorKind kind_;
};

}  // namespace net
