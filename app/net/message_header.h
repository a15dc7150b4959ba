// The fields the mail check takes from a message header, and their parser.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace net {

// Decoded header fields. A field that is missing or cannot be parsed is empty (or, for the
// date, invalid); it never makes the whole header fail.
struct MessageHeader {
    QString messageId;    // without the angle brackets
    QString fromName;     // display name of the first sender, RFC 2047 words decoded
    QString fromAddress;  // address of the first sender
    QDateTime date;       // with the offset the header gave
    QString subject;      // RFC 2047 words decoded

    bool operator==(const MessageHeader&) const = default;
};

// Parses an RFC 5322 header block (the text up to the empty line; a body after it is ignored).
// Thread-safe.
MessageHeader parseMessageHeader(QByteArrayView raw);

}  // namespace net
