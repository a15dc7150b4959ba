// What a mail alert carries: its caption and text, and the key of its message, which the alert's
// actions use (the text is for the user only and is never parsed back).
#pragma once

#include <QString>

namespace ui {

struct AlertKey {
    int number = 0;     // the alert's number in its check, from 1; 0 for a test alert
    QString account;    // DENOMINACION of the account the message was read from
    QString messageId;  // empty when the message has none
    QString sender;     // the sender's address

    bool operator==(const AlertKey&) const = default;
};

struct MailAlert {
    QString caption;  // the account
    QString text;     // lines ending with a carriage return
    AlertKey key;
};

// The part of an address after its first "@"; the whole address when it has none.
inline QString domainOf(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? address : address.mid(at + 1);
}

}  // namespace ui
