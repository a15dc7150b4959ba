// IMAP4rev1 client (RFC 3501): LOGIN, EXAMINE INBOX (read-only, so checking never changes the
// mailbox), FETCH BODY.PEEK[HEADER] (never sets \Seen) for one message or a range, LOGOUT.
#pragma once

#include <QByteArray>
#include <functional>
#include <optional>
#include <vector>

#include "app/net/mail_client.h"

namespace net {

class ImapClient final : public MailClient {
  public:
    void connectToServer(const ServerOptions& options) override;
    void login(const QString& user, const QString& password) override;
    // Opens INBOX read-only and returns its EXISTS count.
    int messageCount() override;
    QByteArray rawHeader(int number) override;
    // One FETCH command for the whole range.
    void readHeaders(int first, int last, const HeaderSink& sink) override;
    void logout() override;

    // One server response: text runs with the literals that stood between them
    // (segments.size() == literals.size() + 1).
    struct Response {
        std::vector<QByteArray> segments;
        std::vector<QByteArray> literals;
    };

  private:
    struct Piece {
        QByteArray text;
        std::optional<QByteArray> literal;  // sent after the text, once the server asks for it
    };
    struct Status {
        QByteArray word;  // OK, NO or BAD
        QString text;
    };
    using UntaggedHandler = std::function<void(const Response&)>;

    Response readResponse();
    // Sends a command (its first piece starts after the tag) and reads until its tagged status.
    Status execute(std::vector<Piece> pieces, const UntaggedHandler& untagged, bool byeExpected);

    int tag_ = 0;
    bool preauthenticated_ = false;
};

}  // namespace net
