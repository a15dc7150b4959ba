// The mail check's comparison of the accounts' messages with the known ones.
#include "app/check/mail_check.h"

#include <QHash>
#include <exception>

#include "app/check/account_security.h"
#include "app/net/imap_client.h"
#include "app/net/pop3_client.h"

namespace check {

namespace {

using MessageKey = std::pair<QString, QString>;  // account, Message-ID

// Decides which messages raise an alert and which known messages remain after a check. runCheck()
// chains loadCheckInput(), readAccounts() and finishCheck(); the middle step gets no store, which
// lets it run on another thread. Messages are matched by account and Message-ID, the ID cut by
// storedMessageId() on the way in so that it equals the stored form. finishCheck() gathers the
// alerts, hands what was read to reconcileKnown(), and rewrites the store only when that reports a
// change.
QString defaultDate(const QDateTime& d) {
    return d.isValid() ? d.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                       : QString();
}

std::unique_ptr<net::MailClient> defaultClient(const Account& account) {
    if (usesImap(account)) return std::make_unique<net::ImapClient>();
    return std::make_unique<net::Pop3Client>();
}

// Block lists compared in upper case.
struct Blocks {
    QSet<QString> senders;
    QSet<QString> domains;

    explicit Blocks(const BlockList& list) {
        for (const QString& s : list.senders) senders.insert(s.toUpper());
        for (const QString& d : list.domains) domains.insert(d.toUpper());
    }
    bool blocks(const QString& sender) const {
        return senders.contains(sender.toUpper()) ||
               domains.contains(ui::domainOf(sender).toUpper());
    }
};

}  // namespace

QString storedMessageId(const QString& messageId) {
    QByteArray bytes = messageId.toUtf8();
    // The column's text also ends at a zero byte.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero < 0 && bytes.size() <= kStoredMessageIdBytes) return messageId;
    if (zero >= 0) bytes.truncate(zero);
    if (bytes.size() > kStoredMessageIdBytes) {
        // bytes[cut] is the first byte to drop. If it continues a UTF-8 character, cut steps back
        // to that character's first byte: a two-byte character at 199 and 200 moves cut from 200
        // to 199, and 199 bytes remain.
        qsizetype cut = kStoredMessageIdBytes;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.truncate(cut);
    }
    return QString::fromUtf8(bytes);
}

std::optional<AlertLabels> alertLabels(int language) {
    switch (language) {
        case 0:
            return AlertLabels{QStringLiteral("Desde: "), QStringLiteral("Fecha/Hora: "),
                               QStringLiteral("Asunto: ")};
        case 1:
            return AlertLabels{QStringLiteral("From: "), QStringLiteral("Date/Time: "),
                               QStringLiteral("Subject: ")};
        default:
            return std::nullopt;
    }
}

Balloon unreachableBalloon(const QString& account, int language) {
    // Every language but 1 gets the Spanish text, unlike alertLabels(), which returns nothing for
    // an unknown one.
    if (language == 1)
        return {QStringLiteral("WARNING"), QStringLiteral("UNABLE TO CONNECT <%1>").arg(account)};
    return {QStringLiteral("ATENCION"), QStringLiteral("IMPOSIBLE CONECTAR CON <%1>").arg(account)};
}

Balloon communicationBalloon(int language) {
    if (language == 1) return {QStringLiteral("WARNING"), QStringLiteral("Communication Problems")};
    return {QStringLiteral("ATENCION"), QStringLiteral("Hubo problemas en la comunicacion")};
}

QString alertText(int number, const net::MessageHeader& header, const AlertLabels& labels,
                  const QString& formattedDate) {
    const QChar cr(13);
    // Padded with zeros to three places: 7 gives 007, while 1234 keeps its four digits.
    return QStringLiteral(" ID: ") + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0')) +
           cr + QLatin1Char(' ') + labels.date + QLatin1Char(' ') + formattedDate + cr +
           QLatin1Char(' ') + labels.from + header.fromName + QLatin1Char('<') +
           header.fromAddress + QLatin1Char('>') + cr + QLatin1Char(' ') + labels.subject +
           header.subject + cr;
}

std::vector<net::MessageHeader> readAccount(const Account& account, const CheckOptions& options) {
    // Tested before serverOptions() narrows the port to 16 bits, where 65616 would turn into 80.
    if (account.port <= 0 || account.port > 65535)
        throw net::MailError(net::MailErrorKind::Connect,
                             QStringLiteral("Port %1 is out of range").arg(account.port));
    std::unique_ptr<net::MailClient> client =
        options.makeClient ? options.makeClient(account) : defaultClient(account);
    client->connectToServer(serverOptions(account, options.timeout));
    client->login(account.user, account.password);
    const int count = client->messageCount();
    // One slot per message, and none for a negative count. A message whose header is not delivered
    // leaves its slot empty, and the empty bytes are still parsed below.
    std::vector<QByteArray> raw(static_cast<size_t>(std::max(count, 0)));
    if (count > 0) {
        client->readHeaders(1, count, [&](int number, QByteArray&& bytes) {
            // Message numbers start at 1 and slots at 0; a number outside the range would write
            // past the vector.
            if (number >= 1 && number <= count)
                raw[static_cast<size_t>(number - 1)] = std::move(bytes);
        });
    }
    try {
        client->logout();
    } catch (const net::MailError&) {
        // Every header is in: a server that drops the goodbye loses nothing (the connection
        // is closed either way).
    }
    std::vector<net::MessageHeader> headers;
    headers.reserve(raw.size());
    for (const QByteArray& r : raw) headers.push_back(net::parseMessageHeader(r));
    return headers;
}

Reconciled reconcileKnown(const std::vector<KnownMessage>& stored,
                          const std::vector<ReadMessage>& read,
                          const QSet<QString>& failedAccounts) {
    Reconciled out;
    // Read headers by message and account; true once a stored row has claimed them.
    QHash<MessageKey, bool> readSeen;
    QHash<MessageKey, bool> claimed;
    for (const ReadMessage& r : read) {
        // Without a Message-ID a header cannot be matched at a later check, so it is kept out of
        // the known messages.
        if (r.uid.isEmpty()) continue;
        const MessageKey key{r.account, r.uid};
        // One account may hold the same Message-ID twice; it counts as seen when either copy does.
        readSeen[key] = readSeen.value(key) || r.seen;
    }
    for (const KnownMessage& row : stored) {
        // Nothing was read for a failed account, so a missing header does not mean that the
        // message is gone.
        if (failedAccounts.contains(row.account)) {
            out.messages.push_back(row);
            continue;
        }
        const MessageKey key{row.account, row.uid};
        const auto it = readSeen.constFind(key);
        // Dropping a row does not set changed. When nothing else differs, finishCheck() writes
        // nothing and the row stays stored until a later check rewrites the list.
        if (it == readSeen.constEnd()) continue;  // gone from the server
        KnownMessage kept = row;
        // The mark only goes from unseen to seen; a stored seen row is never turned back.
        if (!kept.seen && it.value()) {
            kept.seen = true;
            out.changed = true;
        }
        claimed.insert(key, true);
        out.messages.push_back(kept);
    }
    for (const ReadMessage& r : read) {
        if (r.uid.isEmpty()) continue;
        const MessageKey key{r.account, r.uid};
        if (claimed.contains(key)) continue;
        // Claimed at once, so a second copy of the same new message further on adds no second row.
        claimed.insert(key, true);
        out.messages.push_back({r.uid, r.account, readSeen.value(key)});
        out.changed = true;
    }
    return out;
}

CheckInput loadCheckInput(MailStore& store) {
    CheckInput in;
    // All three reads come before any server is contacted, so a failing store ends the check here.
    in.blocks = store.blockList();
    in.known = store.knownMessages();
    in.accounts = store.accounts();
    return in;
}

std::vector<AccountRead> readAccounts(const std::vector<Account>& accounts,
                                      const CheckOptions& options) {
    std::vector<AccountRead> out;
    for (const Account& account : accounts) {
        // A skipped account yields no AccountRead and is neither read nor failed. reconcileKnown()
        // therefore treats its known messages as gone.
        if (account.host.trimmed().isEmpty()) continue;
        AccountRead r;
        r.account = account.name;
        try {
            // Caught for each account so that the loop goes on to the next one. On a worker thread
            // an exception that got out would also end the program.
            r.headers = readAccount(account, options);
        } catch (const std::exception& e) {
            r.failed = true;
            r.error = QString::fromUtf8(e.what());
        }
        out.push_back(std::move(r));
    }
    return out;
}

CheckResult finishCheck(MailStore& store, const CheckInput& input,
                        const std::vector<AccountRead>& accounts, const CheckOptions& options) {
    const Blocks blocks(input.blocks);
    // Seen marks as stored when the check began, by message and account.
    QHash<MessageKey, bool> seenAtStart;
    for (const KnownMessage& k : input.known) {
        const MessageKey key{k.account, k.uid};
        // When the stored rows repeat a key, the first one decides.
        if (!seenAtStart.contains(key)) seenAtStart.insert(key, k.seen);
    }
    const auto format = options.formatDate ? options.formatDate : defaultDate;

    CheckResult result;
    std::vector<ReadMessage> read;
    QSet<QString> failed;
    for (const AccountRead& account : accounts) {
        if (account.failed) {
            // This account alone fails: its known messages stay, the others are checked.
            failed.insert(account.account);
            result.failedAccounts << account.account;
            result.failures << account.error;
            result.balloons.push_back(unreachableBalloon(account.account, options.language));
            continue;
        }
        ++result.accountsRead;
        for (const net::MessageHeader& h : account.headers) {
            const QString uid = storedMessageId(h.messageId);
            const bool seen = seenAtStart.value({account.account, uid}, false);
            // Added before the filter below, so seen and blocked messages count as present too.
            // Otherwise reconcileKnown() would drop their rows, and a seen message would raise an
            // alert again at a later check.
            read.push_back({uid, account.account, seen});
            if (seen || blocks.blocks(h.fromAddress)) continue;
            // Counts alerts, not messages: after two alerts the next is number 3, however many
            // seen or blocked messages lie between.
            const int number = static_cast<int>(result.alerts.size()) + 1;
            result.alerts.push_back({account.account,
                                     alertText(number, h, options.labels, format(h.date)),
                                     {number, account.account, uid, h.fromAddress}});
        }
    }

    // When no account could be read there is nothing to compare, and the known messages stay
    // untouched.
    if (result.accountsRead > 0) {
        // Read again: marks the user set while the check ran count too.
        const Reconciled r = reconcileKnown(store.knownMessages(), read, failed);
        if (r.changed) {
            store.replaceKnownMessages(r.messages);
            result.knownRewritten = true;
        }
    }
    return result;
}

CheckResult runCheck(MailStore& store, const CheckOptions& options) {
    const CheckInput input = loadCheckInput(store);
    return finishCheck(store, input, readAccounts(input.accounts, options), options);
}

}  // namespace check
