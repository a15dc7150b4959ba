// The accounts table keeps its protocol and security choices as texts ("SI", "NO", and the "0"
// a new row gets). They are decoded here only, so the mail check, the account test and the
// settings grid's check boxes all read a row the same way.
#pragma once

#include <QString>

namespace net {

// IMAP: "SI" means IMAP4; anything else, the "0" of a new row too, POP3.
bool imapFlagOn(const QString& imap);
// SEG (implicit TLS): "NO" or "1" off; "SI", "0" and any other value on.
bool implicitTlsFlagOn(const QString& seg);
// SEG2 (SSL): "SI" or "0" on; anything else off.
bool sslFlagOn(const QString& seg2);
// What a checked and an unchecked box store.
inline QString flagText(bool on) {
    return on ? QStringLiteral("SI") : QStringLiteral("NO");
}

}  // namespace net
