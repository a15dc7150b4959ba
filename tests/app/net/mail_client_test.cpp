// The POP3 and IMAP4 clients against a real dovecot on loopback, plain and TLS.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTimeZone>
#include <algorithm>
#include <memory>

#include "app/net/imap_client.h"
#include "app/net/pop3_client.h"
#include "dovecot_server.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace net {
namespace {

using testing::DovecotServer;

enum class Protocol { Pop3, Imap };

// One way of reaching the server, and the parameter of the suites below. The client class, the
// port and the TLS option all follow from these two fields.
struct Mode {
    Protocol protocol;
    bool tls;
};

// Joins the two parts into a suffix such as "Pop3Tls" or "ImapPlain". Googletest accepts only
// letters, digits and underscores in a parameter name and needs each to be unique within an
// instantiation, so a new field in Mode must show up here too.
std::string name(const Mode& m) {
    return std::string(m.protocol == Protocol::Pop3 ? "Pop3" : "Imap") + (m.tls ? "Tls" : "Plain");
}
std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return name(info.param);
}
// Googletest finds this through the namespace of Mode and prints "ImapTls" for a failing
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const Mode& m, std::ostream* os) {
    *os << name(m);
}

// Messages of the main test mailbox with the fields the parser must find in them.
struct Sample {
    QByteArray raw;
    MessageHeader expected;
    // Flags the message is stored with, compared again after the reads; empty means not yet seen.
    QString flags;
};

// Keeps the sender's UTC offset in the value, in seconds east of UTC: -0500 is -5 * 3600 = -18000.
// The header test checks the offset as well as the instant.
QDateTime at(int y, int mo, int d, int h, int mi, int s, int offsetSeconds) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(offsetSeconds));
}

// Built on first use and kept until the process ends, so the returned reference stays valid. The
// subjects must stay distinct, because the header test sorts by them to pair results with
// expectations.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = {
        {"Message-ID: <plain.1@example.com>\r\n"
         "From: Ana Lopez <ana@example.com>\r\n"
         "Date: Mon, 01 Jan 2024 10:00:00 +0100\r\n"
         "Subject: Plain subject\r\n"
         "\r\n"
         "Body one.\r\n",
         {"plain.1@example.com", "Ana Lopez", "ana@example.com", at(2024, 1, 1, 10, 0, 0, 3600),
          "Plain subject"},
         {}},
        {"Message-ID: <utf8.2@example.com>\r\n"
         "From: =?UTF-8?B?Sm9zw6kgTcO8bGxlcg==?= <jose@example.org>\r\n"
         "Date: Tue, 2 Jan 2024 23:59:59 -0500\r\n"
         "Subject: =?UTF-8?Q?Caf=C3=A9_=E2=82=AC?=\r\n"
         "\r\n"
         "Body two.\r\n",
         {"utf8.2@example.com", QString::fromUtf8("José Müller"), "jose@example.org",
          at(2024, 1, 2, 23, 59, 59, -5 * 3600), QString::fromUtf8("Café €")},
         {}},
        {"Message-ID: <latin1.3@example.com>\r\n"
         "From: =?ISO-8859-1?Q?Fran=E7ois_B=E9r=E9nice?= <fb@example.fr>\r\n"
         "Date: Wed, 3 Jan 2024 08:30:00 +0000\r\n"
         "Subject: =?ISO-8859-1?B?QWNjZW50ZWQg6OnqIGxldHRlcnM=?=\r\n"
         "\r\n",
         {"latin1.3@example.com", QString::fromUtf8("François Bérénice"), "fb@example.fr",
          at(2024, 1, 3, 8, 30, 0, 0), QString::fromUtf8("Accented èéê letters")},
         {}},
        {"From: no-id@example.com\r\n"
         "Date: Thu, 4 Jan 2024 12:00:00 +0200\r\n"
         "Subject: No Message-ID and a bare sender\r\n"
         "\r\n",
         {"", "", "no-id@example.com", at(2024, 1, 4, 12, 0, 0, 7200),
          "No Message-ID and a bare sender"},
         {}},
        {"Message-ID:\r\n <folded.5@example.com>\r\n"
         "From: \"Folded\r\n Name\" <folded@example.com>\r\n"
         "Date: Fri, 5 Jan 2024\r\n 07:15:00 +0000\r\n"
         "Subject: A subject folded\r\n over two lines\r\n"
         "\r\n",
         {"folded.5@example.com", "Folded Name", "folded@example.com", at(2024, 1, 5, 7, 15, 0, 0),
          "A subject folded over two lines"},
         {}},
        {"Message-ID: <seen.6@example.com>\r\n"
         "From: Seen Before <seen@example.com>\r\n"
         "Date: Sat, 6 Jan 2024 09:00:00 +0000\r\n"
         "Subject: Already seen\r\n"
         "\r\n",
         {"seen.6@example.com", "Seen Before", "seen@example.com", at(2024, 1, 6, 9, 0, 0, 0),
          "Already seen"},
         "S"},
    };
    return all;
}

QByteArray bulkMessage(int i) {
    return QStringLiteral(
               "Message-ID: <bulk.%1@example.com>\r\nFrom: Bulk <bulk@example.com>\r\n"
               "Date: Sun, 7 Jan 2024 10:00:00 +0000\r\nSubject: Bulk %1\r\n\r\nx\r\n")
        .arg(i)
        .toUtf8();
}

constexpr int kBulkCount = 500;
const QString kPassword = QStringLiteral("s3cret-Pa55");

// Runs each test once per Mode against one server that the whole suite shares. Tests must
// therefore leave the mailboxes as they found them, or the next mode sees the change.
class MailServerTest : public ::testing::TestWithParam<Mode> {
  protected:
    // Users come before their messages, and all mail is in place before the server starts. The
    // test CA has to be trusted before the first TLS client connects, or the valid certificate
    // would be refused as well.
    static void SetUpTestSuite() {
        server_ = new DovecotServer;
        server_->addUser("alice", kPassword);
        for (const Sample& s : samples()) server_->addMessage("alice", s.raw, s.flags);
        server_->addUser("empty", kPassword);
        server_->addUser("bulk", kPassword);
        for (int i = 1; i <= kBulkCount; ++i) server_->addMessage("bulk", bulkMessage(i));
        // Needs quoting in IMAP, and a literal for the UTF-8 one.
        server_->addUser("quoted", QStringLiteral("a \"quoted\" \\ pass"));
        server_->addUser(QString::fromUtf8("usuário"), QString::fromUtf8("contraseña€"));
        server_->start();
        testing::trustCaForThisProcess(server_->pki().caCert);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // GetParam() has a value only while a parameterized test runs, so this and options() cannot be
    // called from the suite's set-up.
    static std::unique_ptr<MailClient> client() {
        if (GetParam().protocol == Protocol::Pop3) return std::make_unique<Pop3Client>();
        return std::make_unique<ImapClient>();
    }
    static ServerOptions options(const QString& host = QStringLiteral("127.0.0.1")) {
        const bool pop3 = GetParam().protocol == Protocol::Pop3;
        const bool tls = GetParam().tls;
        ServerOptions o;
        o.host = host;
        o.tls = tls;
        // Protocol and TLS together select one of four ports: Imap without TLS gives imapPort(),
        // Pop3 with TLS gives pop3sPort().
        o.port = pop3 ? (tls ? server_->pop3sPort() : server_->pop3Port())
                      : (tls ? server_->imapsPort() : server_->imapPort());
        o.timeout = std::chrono::seconds(10);
        return o;
    }
    // Connects and logs in as `user`.
    static std::unique_ptr<MailClient> loggedIn(const QString& user, const QString& password) {
        auto c = client();
        c->connectToServer(options());
        c->login(user, password);
        return c;
    }

    static inline DovecotServer* server_ = nullptr;
};

// The order in which the server numbers the messages is not assumed, so both lists are sorted by
// subject before they are compared. A wrongly decoded subject can shift the pairs and make other
// fields fail too.
bool byContent(const MessageHeader& a, const MessageHeader& b) {
    return a.subject < b.subject;
}

TEST_P(MailServerTest, ReadsEveryHeaderWithoutMarkingAnySeen) {
    auto c = loggedIn("alice", kPassword);
    const int n = c->messageCount();
    // Stops here on a different count, since the loop below indexes both lists by the size of the
    // expected one.
    ASSERT_EQ(n, static_cast<int>(samples().size()));
    std::vector<MessageHeader> got;
    // Message numbers start at 1, not 0.
    for (int i = 1; i <= n; ++i) got.push_back(c->header(i));
    // The range read must give the very same bytes as the single reads.
    std::vector<QByteArray> single;
    for (int i = 1; i <= n; ++i) single.push_back(c->rawHeader(i));
    EXPECT_EQ(c->rawHeaders(1, n), single);
    // The session ends before the flags are read back, so that whatever it changed in the mailbox
    // can be seen there.
    c->logout();
    EXPECT_FALSE(c->isConnected());

    std::vector<MessageHeader> expected;
    for (const Sample& s : samples()) expected.push_back(s.expected);
    std::sort(got.begin(), got.end(), byContent);
    std::sort(expected.begin(), expected.end(), byContent);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].subject.toStdString());
        EXPECT_EQ(got[i].messageId, expected[i].messageId);
        EXPECT_EQ(got[i].fromName, expected[i].fromName);
        EXPECT_EQ(got[i].fromAddress, expected[i].fromAddress);
        EXPECT_EQ(got[i].date, expected[i].date);
        // QDateTime equality compares instants only. 23:59:59 -0500 equals 04:59:59 UTC on the
        // next day, so a parser that dropped the offset would pass the check above and fail this
        // one.
        EXPECT_EQ(got[i].date.offsetFromUtc(), expected[i].date.offsetFromUtc());
        EXPECT_EQ(got[i].subject, expected[i].subject);
    }

    // Compared as sorted lists because the order of the messages is not known. Five entries are
    // empty and one is "S"; a read that marked a message seen would add a second "S".
    QStringList flags = server_->messageFlags("alice");
    flags.sort();
    QStringList before;
    for (const Sample& s : samples()) before << s.flags;
    before.sort();
    EXPECT_EQ(flags, before);
}

TEST_P(MailServerTest, EmptyMailboxCountsZero) {
    auto c = loggedIn("empty", kPassword);
    EXPECT_EQ(c->messageCount(), 0);
    // An empty mailbox makes the range 1 to 0, which must give an empty result and not an error.
    EXPECT_TRUE(c->headers(1, 0).empty());
    c->logout();
}

TEST_P(MailServerTest, ReadsFiveHundredHeaders) {
    auto c = loggedIn("bulk", kPassword);
    ASSERT_EQ(c->messageCount(), kBulkCount);
    std::vector<MessageHeader> got = c->headers(1, kBulkCount);
    ASSERT_EQ(got.size(), static_cast<size_t>(kBulkCount));
    QStringList subjects;
    for (const MessageHeader& h : got) subjects << h.subject;
    subjects.sort();
    // The size check alone would pass if one message came twice and another not at all; then 499
    // distinct subjects would remain here.
    subjects.removeDuplicates();
    EXPECT_EQ(subjects.size(), kBulkCount);
    c->logout();
}

TEST_P(MailServerTest, WrongPasswordIsRefusedWithoutShowingIt) {
    const QString wrong = QStringLiteral("not-the-Pa55word");
    auto c = client();
    c->connectToServer(options());
    try {
        c->login("alice", wrong);
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below sees only what login() threw.
        FAIL() << "login succeeded";
    } catch (const MailError& e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Login);
        EXPECT_FALSE(e.message().contains(wrong)) << e.what();
    }
}

TEST_P(MailServerTest, PasswordsThatNeedQuotingOrLiterals) {
    // Quotes and backslashes must be escaped inside an IMAP quoted string. A successful login
    // proves the server received the exact password, and the count shows that the session works.
    auto c = loggedIn("quoted", QStringLiteral("a \"quoted\" \\ pass"));
    EXPECT_EQ(c->messageCount(), 0);
    c->logout();
    c = loggedIn(QString::fromUtf8("usuário"), QString::fromUtf8("contraseña€"));
    EXPECT_EQ(c->messageCount(), 0);
    c->logout();
}

// The TLS-only cases.
class MailTlsTest : public MailServerTest {};

TEST_P(MailTlsTest, CertificateChecks) {
    struct Case {
        const char* host;
        // Text that the error must contain, in either letter case. Both cases give the same error
        // kind, so only this shows that the intended check refused the certificate.
        const char* reason;
    };
    // 127.0.0.2 serves a certificate for another host, 127.0.0.3 one from an unknown CA.
    for (const Case& k : {Case{"127.0.0.2", "host name"}, Case{"127.0.0.3", "issuer"}}) {
        SCOPED_TRACE(k.host);
        auto c = client();
        try {
            c->connectToServer(options(QString::fromLatin1(k.host)));
            FAIL() << "connected despite a bad certificate";
        } catch (const MailError& e) {
            EXPECT_EQ(e.kind(), MailErrorKind::Tls);
            EXPECT_TRUE(e.message().contains(QLatin1String(k.reason), Qt::CaseInsensitive))
                << e.what();
        }
        // A refused handshake must not leave the client looking connected.
        EXPECT_FALSE(c->isConnected());
    }
}

TEST_P(MailTlsTest, TlsClientOnPlainPortFailsInsteadOfFallingBack) {
    ServerOptions o = options();
    // Replaces the TLS port with the plain one while o.tls stays true. The server there does not
    // speak TLS, and the client must report that instead of going on in clear text.
    o.port = GetParam().protocol == Protocol::Pop3 ? server_->pop3Port() : server_->imapPort();
    // Shorter than the usual ten seconds, to limit the wait should the handshake stall.
    o.timeout = std::chrono::seconds(3);
    auto c = client();
    try {
        c->connectToServer(o);
        FAIL() << "connected";
    } catch (const MailError& e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Tls) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(All, MailServerTest,
                         ::testing::Values(Mode{Protocol::Pop3, false}, Mode{Protocol::Pop3, true},
                                           Mode{Protocol::Imap, false}, Mode{Protocol::Imap, true}),
                         modeName);
// Only the tests written for MailTlsTest run here; those of MailServerTest are not repeated
// through inheritance. The inherited set-up does run again, with a new server for this suite.
INSTANTIATE_TEST_SUITE_P(Tls, MailTlsTest,
                         ::testing::Values(Mode{Protocol::Pop3, true}, Mode{Protocol::Imap, true}),
                         modeName);

TEST(MailConnectTest, ClosedPortIsAConnectError) {
    QTcpServer probe;
    // Port 0 lets the system pick a free port, so no fixed number can clash with a running
    // service.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    Pop3Client c;
    try {
        c.connectToServer({QStringLiteral("127.0.0.1"), port, false, std::chrono::seconds(2)});
        FAIL() << "connected";
    } catch (const MailError& e) {
        // The refusal comes before any greeting or login, so it must be told apart from the Tls
        // and Login kinds.
        EXPECT_EQ(e.kind(), MailErrorKind::Connect) << e.what();
    }
}

}  // namespace
}  // namespace net
