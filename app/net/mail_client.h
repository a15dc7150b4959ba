// The common face of the POP3 and IMAP4 clients: connect, log in, count, read headers, log out.
// Every call blocks until the server answers or the timeout passes; use a client on one thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "app/net/line_connection.h"
#include "app/net/mail_error.h"
#include "app/net/message_header.h"

namespace net {

// Largest header accepted; a longer one is a Protocol error.
inline constexpr qsizetype kMaxHeaderSize = 1024 * 1024;

class MailClient {
  public:
    virtual ~MailClient();

    // Connects and reads the server's greeting. Throws MailError (Connect, Tls, Protocol).
    virtual void connectToServer(const ServerOptions& options) = 0;
    // Throws MailError Login when the server refuses. The password appears in no error text.
    virtual void login(const QString& user, const QString& password) = 0;
    // Messages in the mailbox (IMAP4: INBOX, opened read-only).
    virtual int messageCount() = 0;
    // Header block of message `number` (1-based), as the server sent it, without marking the
    // message seen.
    virtual QByteArray rawHeader(int number) = 0;
    // Hands the header blocks of messages first..last to `sink` as they arrive (not always in
    // order), the same bytes as rawHeader for each; one call per message unless it throws.
    using HeaderSink = std::function<void(int number, QByteArray&& raw)>;
    virtual void readHeaders(int first, int last, const HeaderSink& sink);
    // Says goodbye and closes the connection, which is closed also when this throws.
    virtual void logout() = 0;

    MessageHeader header(int number) { return parseMessageHeader(rawHeader(number)); }
    // Results indexed from `first`; each header is parsed as soon as it arrives.
    std::vector<QByteArray> rawHeaders(int first, int last);
    std::vector<MessageHeader> headers(int first, int last);

    // Drops the connection without a word to the server.
    void disconnect() { connection_.close(); }
    bool isConnected() const { return connection_.isOpen(); }

  protected:
    LineConnection connection_;
};

}  // namespace net
