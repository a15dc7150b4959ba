// POP3 client (RFC 1939): USER/PASS login, STAT, TOP n 0 and QUIT. Nothing it sends changes
// the mailbox. Ranges of headers are pipelined (RFC 2449) when the server offers it.
#pragma once

#include <optional>

#include "app/net/mail_client.h"

namespace net {

class Pop3Client final : public MailClient {
  public:
    void connectToServer(const ServerOptions& options) override;
    void login(const QString& user, const QString& password) override;
    int messageCount() override;
    QByteArray rawHeader(int number) override;
    void readHeaders(int first, int last, const HeaderSink& sink) override;
    void logout() override;

  private:
    // Sends one command and returns the text after "+OK"; "-ERR" throws `refusal`.
    QByteArray command(QByteArrayView line, MailErrorKind refusal, const QString& what);
    QByteArray readStatus(MailErrorKind refusal, const QString& what);
    static QByteArray topCommand(int number);
    // The reply to one TOP: the header block, dot-stuffing undone.
    QByteArray readTop(int number);
    bool supportsPipelining();  // asks CAPA once per connection

    std::optional<bool> pipelining_;
};

}  // namespace net
