// Header parsing: encoded words, addresses, dates and folding; broken fields give empty values.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/net/message_header.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace net {
namespace {

struct Case {
    const char* name;
    QByteArray raw;
    MessageHeader expected;
};

QDateTime at(int y, int mo, int d, int h, int mi, int s, int offsetSeconds) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(offsetSeconds));
}

TEST(MessageHeaderTest, Fields) {
    const Case cases[] = {
        {"encoded words in several charsets; the space between two of them goes",
         "Message-ID: <a@b>\r\nFrom: =?windows-1252?Q?=80uro?= =?KOI8-R?B?8NLJ18XU?= <x@y.z>\r\n"
         "Subject: =?UTF-8?B?5pel5pys6Kqe?= and =?ISO-8859-15?Q?=A4?=\r\n"
         "Date: Sun, 31 Dec 2023 23:00:00 -0330\r\n\r\n",
         {"a@b", QString::fromUtf8("€uroПривет"), "x@y.z", at(2023, 12, 31, 23, 0, 0, -12600),
          QString::fromUtf8("日本語 and €")}},
        {"bare address, LF line ends, body ignored",
         "From: solo@example.com\nSubject: s\n\nFrom: body@example.com\n",
         {"", "", "solo@example.com", {}, "s"}},
        {"quoted display name with an escaped quote",
         "From: \"Smith, \\\"J\\\"\" <j@example.com>\r\n\r\n",
         {"", "Smith, \"J\"", "j@example.com", {}, ""}},
        {"first mailbox of several, and inside a group",
         "From: Team: Ann <ann@example.com>, bob@example.com;, carl@example.com\r\n\r\n",
         {"", "Ann", "ann@example.com", {}, ""}},
        {"broken date and From without an address",
         "From: nobody at all\r\nDate: yesterday\r\n\r\n",
         {"", "", "", {}, ""}},
        {"no header at all", "", {}},
        {"not a header", "\x01\x02 garbage without colon\r\n", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const MessageHeader h = parseMessageHeader(k.raw);
        EXPECT_EQ(h.messageId, k.expected.messageId);
        EXPECT_EQ(h.fromName, k.expected.fromName);
        EXPECT_EQ(h.fromAddress, k.expected.fromAddress);
        EXPECT_EQ(h.date, k.expected.date);
        if (k.expected.date.isValid()) {
            EXPECT_EQ(h.date.offsetFromUtc(), k.expected.date.offsetFromUtc());
        }
        EXPECT_EQ(h.subject, k.expected.subject);
    }
}

}  // namespace
}  // namespace net
