// The account test over the mail library's clients; see account_probe.h.
#include "app/ui/account_probe.h"

#include <memory>

#include "app/net/account_flags.h"
#include "app/net/imap_client.h"
#include "app/net/pop3_client.h"

namespace ui {

ProbeResult probeAccount(const AccountRow& row, std::chrono::milliseconds timeout) {
    ProbeResult out;
    out.imap = net::imapFlagOn(row.imap);
    if (row.puerto <= 0 || row.puerto > 65535) {
        out.reason = QStringLiteral("port %1 is out of range").arg(row.puerto);
        return out;
    }
    net::ServerOptions o;
    o.host = row.pop.trimmed();
    o.port = static_cast<quint16>(row.puerto);
    // TLS when either flag asks for it, never falling back to plain: as the mail check.
    o.tls = net::implicitTlsFlagOn(row.seg) || net::sslFlagOn(row.seg2);
    o.timeout = timeout;
    std::unique_ptr<net::MailClient> client;
    if (out.imap)
        client = std::make_unique<net::ImapClient>();
    else
        client = std::make_unique<net::Pop3Client>();
    try {
        client->connectToServer(o);
        client->login(row.usuario, row.clave);
        out.connected = true;
        client->logout();
    } catch (const net::MailError& e) {
        // A failed goodbye after a good login still proves the account.
        if (!out.connected) out.reason = e.message();
        client->disconnect();
    }
    return out;
}

}  // namespace ui
