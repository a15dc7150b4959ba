// One mail check: reads the headers of every account, raises an alert for each message that is
// neither seen for its account nor blocked, and brings the known messages up to date. Showing
// the alerts, the sound and the tray are the caller's; this part needs no windows.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/check/mail_store.h"
#include "app/net/mail_client.h"
#include "app/ui/alerts/mail_alert.h"

namespace check {

// The labels of the alert text in one language.
struct AlertLabels {
    QString from;
    QString date;
    QString subject;
};
// 0 Spanish, 1 English; nothing for any other language (the caller keeps what it had).
std::optional<AlertLabels> alertLabels(int language);

// A tray balloon, always shown as an error.
struct Balloon {
    QString title;
    QString text;
};
// "IMPOSIBLE CONECTAR CON <account>" / "UNABLE TO CONNECT <account>".
Balloon unreachableBalloon(const QString& account, int language);
// For a check that could not even start (the block list) or a failed version check.
Balloon communicationBalloon(int language);

// The alert text: four lines, each ending with a carriage return; the first is " ID: " and the
// alert number, three digits at least.
QString alertText(int number, const net::MessageHeader& header, const AlertLabels& labels,
                  const QString& formattedDate);

struct CheckOptions {
    int language = 0;
    AlertLabels labels = *alertLabels(0);
    std::chrono::milliseconds timeout{30000};
    // Makes the client for an account; the default makes the POP3 or IMAP4 client.
    std::function<std::unique_ptr<net::MailClient>(const Account&)> makeClient;
    // The message date as the alert shows it; the default is local time, "yyyy-MM-dd hh:mm:ss".
    std::function<QString(const QDateTime&)> formatDate;
};

// A header as read in this check, with the account it came from.
struct ReadMessage {
    QString uid;
    QString account;
    bool seen = false;  // as the stored messages said when it was read
};

struct CheckResult {
    std::vector<ui::MailAlert> alerts;  // in the order raised, numbered from 1
    std::vector<Balloon> balloons;      // one per account that failed
    QStringList failedAccounts;
    QStringList failures;  // why each failed, for the log (never with the password)
    int accountsRead = 0;
    bool knownRewritten = false;
};

// Reads every header of one account (connect, log in, count, headers, log out). Throws
// net::MailError; the connection is closed either way.
std::vector<net::MessageHeader> readAccount(const Account& account, const CheckOptions& options);

// The known messages after a check: rows of accounts read in this check stay when a header of
// the same message and account was read (seen when either says so) and go otherwise; rows of
// accounts that failed stay as they are; new headers with a Message-ID are added once.
// `changed` is set when a row was added or newly marked seen.
struct Reconciled {
    std::vector<KnownMessage> messages;
    bool changed = false;
};
Reconciled reconcileKnown(const std::vector<KnownMessage>& stored,
                          const std::vector<ReadMessage>& read,
                          const QSet<QString>& failedAccounts);

// The whole check. Failures of the store propagate (nothing has been written then); an account
// that fails gives a balloon and the others are checked.
CheckResult runCheck(MailStore& store, const CheckOptions& options);

// The check in its three steps, so the network part can run on a worker thread while the store
// is used on its own thread only.
struct CheckInput {
    BlockList blocks;
    std::vector<KnownMessage> known;
    std::vector<Account> accounts;
};
struct AccountRead {
    QString account;
    bool failed = false;
    QString error;  // for the log; never holds the password
    std::vector<net::MessageHeader> headers;
};
CheckInput loadCheckInput(MailStore& store);
// Accounts without a host are skipped. Touches no store: safe on any thread.
std::vector<AccountRead> readAccounts(const std::vector<Account>& accounts,
                                      const CheckOptions& options);
CheckResult finishCheck(MailStore& store, const CheckInput& input,
                        const std::vector<AccountRead>& accounts, const CheckOptions& options);

}  // namespace check
