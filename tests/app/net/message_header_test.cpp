// Header parsing: encoded words, addresses, dates and folding; broken fields give empty values.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/net/message_header.h"

// googletest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace, where QString lives; inside net it would not be found.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace net {
namespace {

// The rows fill expected by position: message id, sender name, sender address, date, subject.
// Reordering the members of MessageHeader would shift these values without a compile error
// wherever the types still match.
struct Case {
    const char* name;
    QByteArray raw;
    MessageHeader expected;
};

// The offset counts seconds east of UTC, so a zone of -0330 becomes -(3 * 3600 + 30 * 60) =
// -12600.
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
        // QDateTime compares instants, so 23:00 at -0330 equals 02:30 UTC on the next day. Two
        // invalid dates compare equal too, which is how the rows without a usable date pass.
        EXPECT_EQ(h.date, k.expected.date);
        // The instant alone would not show a lost zone, so the offset is compared as well; an
        // invalid date has no offset worth comparing.
        if (k.expected.date.isValid()) {
            EXPECT_EQ(h.date.offsetFromUtc(), k.expected.date.offsetFromUtc());
        }
        EXPECT_EQ(h.subject, k.expected.subject);
    }
}

// Each encoded word decodes on its own; the bytes of neighbouring words of one charset join
// before they become text; what still is no text shows as U+FFFD.
TEST(MessageHeaderTest, EncodedWordsOneByOne) {
    struct Words {
        const char* name;
        const char* raw;
        const char* expected;  // UTF-8
    };
    // Joining depends on the charset: the byte AC completes the euro sign after a UTF-8 word, but
    // is a ¬ of its own in ISO-8859-1, leaving the cut UTF-8 bytes as U+FFFD. Some expected
    // strings are split before a letter because a C++ hex escape takes in every hex digit that
    // follows: \xBD directly before b would be read as one escape.
    const Words cases[] = {
        {"padded base64 words", "=?UTF-8?B?YWI=?= =?UTF-8?B?Y2Q=?=", "abcd"},
        {"unpadded base64 words", "=?UTF-8?B?YWI?= =?UTF-8?B?Y2Q?= =?UTF-8?B?ZQ?=", "abcde"},
        {"Q and B mixed, charset names in any case",
         "=?UTF-8?Q?a?= =?UTF-8?B?YmM=?= =?utf-8?q?_d?=", "abc d"},
        {"two charsets",
         "=?ISO-8859-1?Q?caf=E9?= =?KOI8-R?B?8NLJ18XU?= =?ISO-8859-1?B?6Q==?=", "caféПриветé"},
        {"a character split across a B and a Q word", "=?UTF-8?B?4oI=?= =?UTF-8?Q?=AC?=", "€"},
        {"a character split across folded words", "=?UTF-8?B?5pc=?=\r\n =?UTF-8?B?pQ==?= end",
         "日 end"},
        {"text between words stays", "=?UTF-8?B?YWI=?= and =?UTF-8?B?Y2Q=?=", "ab and cd"},
        {"a split character does not join across charsets",
         "=?UTF-8?B?4oI=?= =?ISO-8859-1?Q?=AC?=", "\xEF\xBF\xBD\xEF\xBF\xBD¬"},
        {"bytes that form no character", "=?UTF-8?B?/w==?= x =?US-ASCII?Q?a=FFb?=",
         "\xEF\xBF\xBD x a\xEF\xBF\xBD"
         "b"},
        {"a character cut short at the end", "=?UTF-8?B?YeKC?= =?UTF-16BE?B?AGEA?=",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "a\xEF\xBF\xBD"},
        {"language suffix", "=?UTF-8*es?Q?a=C3=B1o?=", "año"},
    };
    for (const Words& k : cases) {
        SCOPED_TRACE(k.name);
        // The same words go through both the address parser and the plain text path, which have to
        // decode alike. In the folded row the line break therefore falls inside From as well.
        const QByteArray raw =
            QByteArray("From: ") + k.raw + " <x@example.com>\r\nSubject: " + k.raw + "\r\n\r\n";
        const MessageHeader h = parseMessageHeader(raw);
        EXPECT_EQ(h.subject, QString::fromUtf8(k.expected));
        EXPECT_EQ(h.fromName, QString::fromUtf8(k.expected));
        EXPECT_EQ(h.fromAddress, "x@example.com");
    }
}

TEST(MessageHeaderTest, EncodedWordsQuotedGluedLongOrOfUnknownCharset) {
    // Lenient cases: words inside quotes are decoded, and so are words glued to letters. The long
    // word has 72 base64 characters, giving 72 / 4 * 3 = 54 letters. The space after y stays
    // because y is ordinary text, while the spaces between encoded words go. With an unknown
    // charset the ASCII part survives and FF becomes U+FFFD.
    const MessageHeader h = parseMessageHeader(
        "From: \"=?UTF-8?B?YWI=?= =?UTF-8?B?Y2Q=?=\" <x@example.com>\r\n"
        "Subject: x=?UTF-8?Q?a?=y =?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh"
        "YWFhYWFhYWFhYWFhYWFh?= =?UTF-8?B?YWI=?= =?no-such-charset?Q?ok=FF?=\r\n\r\n");
    EXPECT_EQ(h.fromName, "abcd");
    EXPECT_EQ(h.subject, QString::fromUtf8("xay ") + QString(54, QLatin1Char('a')) +
                             QString::fromUtf8("abok\xEF\xBF\xBD"));
}

TEST(MessageHeaderTest, DecodedNameNeverSplitsTheAddress) {
    // Here =2C, =3C, =40 and =3E stand for a comma, <, @ and >. Decoding before the mailboxes are
    // split would end the name at the comma and offer fake@evil as the address, so the split has
    // to come first.
    const MessageHeader h = parseMessageHeader(
        "From: =?UTF-8?Q?Smith=2C_J_=3Cfake=40evil=3E?= =?UTF-8?B?Ig==?= <j@example.com>, "
        "other@example.com\r\n\r\n");
    EXPECT_EQ(h.fromName, QString::fromUtf8("Smith, J <fake@evil>\""));
    EXPECT_EQ(h.fromAddress, "j@example.com");
}

}  // namespace
}  // namespace net
