// The stored flags are texts; the decoding lives in one place so the check and the account
// test agree.
#include "app/check/account_security.h"

namespace check {

namespace {

QString flag(const QString& value) {
    return value.trimmed().toUpper();
}

}  // namespace

bool usesImap(const Account& account) {
    return flag(account.imap) == QLatin1String("SI");
}

bool implicitTlsOn(const QString& seg) {
    const QString v = flag(seg);
    return !(v == QLatin1String("NO") || v == QLatin1String("1"));
}

bool sslOn(const QString& seg2) {
    const QString v = flag(seg2);
    return v == QLatin1String("SI") || v == QLatin1String("0");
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
