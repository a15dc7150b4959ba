// The account's connection choices, from the flag texts as app/net/account_flags.h decodes
// them for the check, the account test and the settings grid alike.
#include "app/check/account_security.h"

#include "app/net/account_flags.h"

namespace check {

bool usesImap(const Account& account) {
    return net::imapFlagOn(account.imap);
}

bool implicitTlsOn(const QString& seg) {
    return net::implicitTlsFlagOn(seg);
}

bool sslOn(const QString& seg2) {
    return net::sslFlagOn(seg2);
}

net::ServerOptions serverOptions(const Account& account, std::chrono::milliseconds timeout) {
    net::ServerOptions o;
    o.host = account.host.trimmed();
    o.port = static_cast<quint16>(account.port);
    o.tls = implicitTlsOn(account.seg) || sslOn(account.seg2);
    o.timeout = timeout;
    return o;
}

}  // namespace check
