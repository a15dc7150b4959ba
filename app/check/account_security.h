// How an account's stored flags choose the protocol and the connection's security.
#pragma once

#include <QString>
#include <chrono>

#include "app/check/mail_store.h"
#include "app/net/line_connection.h"

namespace check {

// IMAP4 for "SI" only; POP3 otherwise.
bool usesImap(const Account& account);
// SEG: "SI" or "0" on, "NO" or "1" off; any other value (empty too) on. Decided per account.
bool implicitTlsOn(const QString& seg);
// SEG2: "SI" or "0" on, anything else off.
bool sslOn(const QString& seg2);
// Where and how to connect: TLS when either flag asks for it. A TLS connection never falls back
// to plain: one that cannot be made fails.
net::ServerOptions serverOptions(const Account& account, std::chrono::milliseconds timeout);

}  // namespace check
