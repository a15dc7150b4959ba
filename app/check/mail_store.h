// What the mail check reads and writes of the stored data, as a small interface: the data
// module implements it over the database; tests implement it in memory.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace check {

// One row of the accounts table, its texts as stored.
struct Account {
    QString name;  // DENOMINACION: the alerts' caption and the key of the known messages
    QString host;  // POP; an account without a host is skipped
    int port = 0;
    QString user;
    QString imap;  // "SI": IMAP4; anything else: POP3
    QString seg;   // implicit TLS: "SI"/"0" on, "NO"/"1" off, anything else on
    QString seg2;  // SSL: "SI"/"0" on
    QString password;
};

// The known messages keep at most this many bytes of a Message-ID (UTF-8, cut between
// characters, as the table's column does). The check keys every message by the same cut, so a
// longer id is still known at the next check and its seen mark still found.
inline constexpr int kStoredMessageIdBytes = 200;
QString storedMessageId(const QString& messageId);

// One known message: seen for its account or not.
struct KnownMessage {
    QString uid;      // the Message-ID
    QString account;  // the account's name
    bool seen = false;

    bool operator==(const KnownMessage&) const = default;
};

struct BlockList {
    QStringList senders;  // addresses (code "E")
    QStringList domains;  // domains (code "D")
};

class MailStore {
  public:
    virtual ~MailStore() = default;
    // In table order. Each may throw; the check then ends without changing anything.
    virtual std::vector<Account> accounts() = 0;
    virtual std::vector<KnownMessage> knownMessages() = 0;
    virtual BlockList blockList() = 0;
    // Replaces every known message at once, in one transaction: when it throws, the stored
    // messages are those from before.
    virtual void replaceKnownMessages(const std::vector<KnownMessage>& messages) = 0;
};

}  // namespace check
