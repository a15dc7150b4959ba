// Decoding of the accounts table's flag texts; see account_flags.h.
#include "app/net/account_flags.h"

namespace net {

namespace {

QString flag(const QString& value) {
    return value.trimmed().toUpper();
}

}  // namespace

bool imapFlagOn(const QString& imap) {
    return flag(imap) == QLatin1String("SI");
}

bool implicitTlsFlagOn(const QString& seg) {
    const QString v = flag(seg);
    return !(v == QLatin1String("NO") || v == QLatin1String("1"));
}

bool sslFlagOn(const QString& seg2) {
    const QString v = flag(seg2);
    return v == QLatin1String("SI") || v == QLatin1String("0");
}

}  // namespace net
