// The mail check against real dovecot instances on loopback: alerts per unseen, unblocked
// message, the known messages kept per account, accounts that fail alone, the security flags
// decided per account, and the pure pieces (alert text, reconciliation) on their own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <memory>

#include "app/check/account_security.h"
#include "app/check/check_runner.h"
#include "app/check/mail_check.h"
#include "app/net/imap_client.h"
#include "app/net/pop3_client.h"
#include "dovecot_server.h"
#include "scripted_server.h"

// Runs whole mail checks with an in-memory store on one side and mail servers on loopback on the
// other. A test fills the store with accounts, known messages and blocks, calls runCheck, then
// compares the returned alerts and balloons with what the check wrote back. Several tests change
// the store and check again, so later expectations build on earlier steps. The fixture's server is
// shared by its whole suite, and a message added by one test stays for those that follow.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace check {

// Kept in the namespace of KnownMessage and outside the unnamed one below: GoogleTest finds
// PrintTo by argument-dependent lookup, which would not look in there.
void PrintTo(const KnownMessage& m, std::ostream* os) {
    *os << "{" << m.uid.toStdString() << ", " << m.account.toStdString() << ", "
        << (m.seen ? "seen" : "unseen") << "}";
}

namespace {

using net::testing::DovecotServer;

// The stored data in memory, as the data module keeps it in the database.
class MemoryStore : public MailStore {
  public:
    std::vector<Account> accountRows;
    std::vector<KnownMessage> known;
    BlockList blocks;
    // Counts the rewrites that succeeded; a call that throws is not counted. A test can so tell an
    // unchanged list from one written again with the same rows.
    int rewrites = 0;
    bool failRewrite = false;

    std::vector<Account> accounts() override { return accountRows; }
    std::vector<KnownMessage> knownMessages() override { return known; }
    BlockList blockList() override { return blocks; }
    void replaceKnownMessages(const std::vector<KnownMessage>& messages) override {
        // Thrown before the assignment, so known still holds the old rows, as after a write that
        // was rolled back.
        if (failRewrite) throw std::runtime_error("disk full");
        known = messages;
        ++rewrites;
    }

    // What the alert actions will do through the data module.
    void markSeen(const QString& uid, const QString& account) {
        // Both fields must match, since one Message-ID can be stored under two accounts and be
        // seen in only one of them.
        for (KnownMessage& k : known)
            if (k.uid == uid && k.account == account) k.seen = true;
    }
    // The pointer goes into known and is valid only until the next check replaces that vector.
    // Null means no such row.
    const KnownMessage* find(const QString& uid, const QString& account) const {
        for (const KnownMessage& k : known)
            if (k.uid == uid && k.account == account) return &k;
        return nullptr;
    }
};

// An empty id still writes the header, as "Message-ID: <>", which the tests use for a message
// without a usable id. The three-argument arg() replaces in one pass, so a percent sign in a value
// is not taken for a placeholder.
QByteArray message(const QString& id, const QString& from, const QString& subject) {
    return QStringLiteral(
               "Message-ID: <%1>\r\nFrom: %2\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000"
               "\r\nSubject: %3\r\n\r\nbody\r\n")
        .arg(id, from, subject)
        .toUtf8();
}

const QString kPassword = QStringLiteral("Pa55-word-42");

// Gives "account/subject" per alert, in alert order. The subject runs up to the carriage return
// that ends its line. The pattern holds the Spanish label, so alerts made in another language
// would give an empty subject.
QStringList subjectsOf(const CheckResult& r) {
    QStringList out;
    for (const ui::MailAlert& a : r.alerts) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Asunto: ([^\r]*)\r")).match(a.text);
        out << a.caption + QLatin1Char('/') + m.captured(1);
    }
    return out;
}

// Port 0 lets the system choose a free port. The probe closes when the function returns, so
// nothing listens there and a connection is refused, unless another program takes the port in
// between.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class MailCheckTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new DovecotServer;
        for (const char* user : {"ana", "bob", "bulk", "new"}) server_->addUser(user, kPassword);
        server_->addMessage("ana", message("m1@x", "Friend <friend@friends.example>", "m1"));
        server_->addMessage("ana", message("m2@x", "Spam <offer@spam.example>", "m2"));
        server_->addMessage("ana", message("m3@x", "The Boss <Boss@Work.example>", "m3"));
        server_->addMessage("ana", message("m4@x", "Old <old@friends.example>", "m4"));
        // This message can alert but cannot be remembered, so it comes back in each check and is
        // missing from the known count.
        server_->addMessage("ana", message("", "No Id <noid@friends.example>", "no id"));
        server_->addMessage("bob", message("m5@x", "Colleague <col@work.example>", "m5"));
        // One message sent to both accounts: the same Message-ID in each.
        server_->addMessage("bob", message("m1@x", "Friend <friend@friends.example>", "m1"));
        server_->addMessage("bob", message("m6@x", "nobody-at-all", "m6"));
        for (int i = 1; i <= kBulk; ++i)
            server_->addMessage(
                "bulk", message(QStringLiteral("bulk.%1@x").arg(i), "Bulk <bulk@bulk.example>",
                                QStringLiteral("Bulk %1").arg(i)));
        server_->start();
        // The TLS accounts verify the server's certificate, which this private authority signed;
        // without the call their connections would fail.
        net::testing::trustCaForThisProcess(server_->pki().caCert);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // The three flags after the user are imap, seg and seg2: here POP3 with TLS asked for by both
    // security flags.
    static Account pop3Tls(const QString& name, const QString& user) {
        return {name, "127.0.0.1", server_->pop3sPort(), user, "NO", "SI", "SI", kPassword};
    }
    static Account imapPlain(const QString& name, const QString& user) {
        return {name, "127.0.0.1", server_->imapPort(), user, "SI", "NO", "NO", kPassword};
    }
    static CheckOptions options() {
        CheckOptions o;
        o.timeout = std::chrono::seconds(10);
        return o;
    }

    // Large enough for alert numbers to pass from three digits to four.
    static constexpr int kBulk = 1000;
    static inline DovecotServer* server_ = nullptr;
};

TEST_F(MailCheckTest, AlertsPerUnseenUnblockedMessageAndTheNextCheckSeesEveryChange) {
    MemoryStore store;
    // The row in the middle has no host. It is passed over without a balloon and not counted,
    // hence accountsRead is 2 below.
    store.accountRows = {pop3Tls("Personal", "ana"),
                         {"Disabled", "", 110, "x", "", "", "", ""},
                         imapPlain("Work", "bob")};
    // Stored in other cases than the mail carries them.
    store.blocks.domains = {"SPAM.EXAMPLE"};
    store.blocks.senders = {"boss@work.example", "nobody-at-all"};
    store.known = {{"m4@x", "Personal", true}, {"gone@x", "Personal", false}};

    CheckResult r = runCheck(store, options());
    EXPECT_TRUE(r.balloons.empty());
    EXPECT_EQ(r.accountsRead, 2);
    // Of the eight messages on the server four are held back: m2 by its domain, m3 and m6 by their
    // senders, m4 because it was seen. The address of m6 has no "@" and is matched as a whole.
    EXPECT_EQ(subjectsOf(r), (QStringList{"Personal/m1", "Personal/no id", "Work/m5", "Work/m1"}));
    for (size_t i = 0; i < r.alerts.size(); ++i) {
        const ui::MailAlert& a = r.alerts[i];
        // Numbers start at 1 and run on across accounts, so the first alert of Work is 3, not 1.
        EXPECT_EQ(a.key.number, static_cast<int>(i) + 1);
        EXPECT_TRUE(a.text.startsWith(QStringLiteral(" ID: 00%1\r").arg(i + 1)))
            << a.text.toStdString();
        EXPECT_EQ(a.key.account, a.caption);
    }
    EXPECT_EQ(r.alerts[0].key.messageId, "m1@x");
    EXPECT_EQ(r.alerts[0].key.sender, "friend@friends.example");
    // Every read message with an id is known, per account; the one gone from the server is not.
    EXPECT_TRUE(r.knownRewritten);
    EXPECT_EQ(store.rewrites, 1);
    // Eight messages less the one without an id. Blocked messages are stored too; being blocked
    // does not keep them out of the list.
    EXPECT_EQ(store.known.size(), 7u);
    ASSERT_NE(store.find("m4@x", "Personal"), nullptr);
    EXPECT_TRUE(store.find("m4@x", "Personal")->seen);
    EXPECT_NE(store.find("m1@x", "Work"), nullptr);
    EXPECT_EQ(store.find("gone@x", "Personal"), nullptr);

    // Nothing changed: the same alerts, nothing rewritten.
    r = runCheck(store, options());
    EXPECT_EQ(r.alerts.size(), 4u);
    // The second check found the same rows, so the store is not written again.
    EXPECT_EQ(store.rewrites, 1);

    // Seen in one account only: the same message still alerts in the other.
    store.markSeen("m1@x", "Work");
    r = runCheck(store, options());
    EXPECT_EQ(subjectsOf(r), (QStringList{"Personal/m1", "Personal/no id", "Work/m5"}));

    // Written in another case than the mail carries, so this also tests that senders match without
    // regard to case. It holds back m5.
    store.blocks.senders << "COL@work.example";
    r = runCheck(store, options());
    EXPECT_EQ(subjectsOf(r), (QStringList{"Personal/m1", "Personal/no id"}));
    store.blocks.domains << "Friends.Example";
    r = runCheck(store, options());
    EXPECT_TRUE(r.alerts.empty());

    // A message that arrives between two checks alerts once in the next.
    store.blocks.domains.clear();
    store.markSeen("m1@x", "Personal");
    store.markSeen("m5@x", "Work");
    server_->addMessage("bob", message("m7@x", "Late <late@late.example>", "m7"));
    r = runCheck(store, options());
    EXPECT_EQ(subjectsOf(r), (QStringList{"Personal/m2", "Personal/no id", "Work/m7"}));
    ASSERT_NE(store.find("m7@x", "Work"), nullptr);
    EXPECT_FALSE(store.find("m7@x", "Work")->seen);
}

// A client that stops its server once it has counted the messages: the server goes away in the
// middle of the account's check.
class StoppingClient : public net::MailClient {
  public:
    StoppingClient(std::unique_ptr<net::MailClient> inner, DovecotServer& server)
        : inner_(std::move(inner)), server_(server) {}
    void connectToServer(const net::ServerOptions& o) override { inner_->connectToServer(o); }
    void login(const QString& u, const QString& p) override { inner_->login(u, p); }
    // The count is taken first, while the server still answers. The stop then makes the header
    // reading that follows fail, after a login and a count that both succeeded.
    int messageCount() override {
        const int n = inner_->messageCount();
        server_.stop();
        return n;
    }
    QByteArray rawHeader(int number) override { return inner_->rawHeader(number); }
    void readHeaders(int first, int last, const HeaderSink& sink) override {
        inner_->readHeaders(first, last, sink);
    }
    void logout() override { inner_->logout(); }

  private:
    std::unique_ptr<net::MailClient> inner_;
    // Not owned: the server must outlive the client that stops it.
    DovecotServer& server_;
};

TEST_F(MailCheckTest, EachFailingAccountFailsAloneAndKeepsItsKnownMessages) {
    // A server of its own, as this one is stopped during the check and the shared one must go on
    // serving the other accounts.
    DovecotServer doomed;
    doomed.addUser("carl", kPassword);
    for (int i = 1; i <= 3; ++i)
        doomed.addMessage("carl", message(QStringLiteral("c%1@x").arg(i), "c@c.example", "c"));
    doomed.start();

    MemoryStore store;
    Account wrong = imapPlain("WrongPassword", "bob");
    wrong.password = QStringLiteral("not-the-Pa55-word");
    Account stopped{"Stopped", "127.0.0.1", doomed.pop3Port(), "carl", "NO", "NO", "NO", kPassword};
    Account closed{"Closed", "127.0.0.1", closedPort(), "bob", "NO", "NO", "NO", kPassword};
    // Above 65535, the highest TCP port, so the account must fail by itself instead of reaching a
    // port with a truncated number.
    Account badPort{"BadPort", "127.0.0.1", 70000, "bob", "NO", "NO", "NO", kPassword};
    // The working account comes last, so it is reached only if the four failures before it do not
    // end the check.
    store.accountRows = {wrong, stopped, closed, badPort, pop3Tls("Personal", "ana")};
    store.known = {{"w@x", "WrongPassword", true},
                   {"c1@x", "Stopped", true},
                   {"k@x", "Closed", false},
                   {"m4@x", "Personal", true}};

    CheckOptions o = options();
    o.language = 1;
    o.makeClient = [&](const Account& a) -> std::unique_ptr<net::MailClient> {
        // Both branches are wrapped in the base pointer type, as the conditional operator needs a
        // common type and the two clients are unrelated to each other.
        auto inner = usesImap(a) ? std::unique_ptr<net::MailClient>(new net::ImapClient)
                                 : std::unique_ptr<net::MailClient>(new net::Pop3Client);
        if (a.name == "Stopped") return std::make_unique<StoppingClient>(std::move(inner), doomed);
        return inner;
    };
    const CheckResult r = runCheck(store, o);

    EXPECT_EQ(r.failedAccounts, (QStringList{"WrongPassword", "Stopped", "Closed", "BadPort"}));
    ASSERT_EQ(r.balloons.size(), 4u);
    EXPECT_EQ(r.balloons[0].title, "WARNING");
    EXPECT_EQ(r.balloons[0].text, "UNABLE TO CONNECT <WrongPassword>");
    EXPECT_EQ(r.balloons[1].text, "UNABLE TO CONNECT <Stopped>");
    // Both passwords in use contain "Pa55", so this one search covers the right and the wrong one.
    for (const Balloon& b : r.balloons)
        EXPECT_FALSE(b.text.contains("Pa55")) << b.text.toStdString();
    // The account that worked was checked in full.
    EXPECT_EQ(r.accountsRead, 1);
    // Five messages less m4, which is known as seen. Nothing is blocked in this store, so m2 and
    // m3 alert here.
    EXPECT_EQ(r.alerts.size(), 4u);
    for (const ui::MailAlert& a : r.alerts) EXPECT_EQ(a.caption, "Personal");
    // The known messages of the failed accounts are all still there, unchanged.
    for (const KnownMessage& k :
         {KnownMessage{"w@x", "WrongPassword", true}, KnownMessage{"c1@x", "Stopped", true},
          KnownMessage{"k@x", "Closed", false}}) {
        const KnownMessage* found = store.find(k.uid, k.account);
        ASSERT_NE(found, nullptr) << k.uid.toStdString();
        EXPECT_EQ(*found, k);
    }
}

TEST_F(MailCheckTest, SecurityDecidedPerAccountAndTlsNeverFallsBack) {
    MemoryStore store;
    const quint16 plain = server_->pop3Port();
    const quint16 tls = server_->pop3sPort();
    store.accountRows = {
        {"PlainOk", "127.0.0.1", plain, "ana", "NO", "NO", "NO", kPassword},
        // After a plain account, an unknown value still asks for TLS: on the plain port it fails.
        {"UnknownOnPlain", "127.0.0.1", plain, "ana", "NO", "X", "", kPassword},
        {"UnknownOnTls", "127.0.0.1", tls, "ana", "NO", "X", "", kPassword},
        {"SslOnPlain", "127.0.0.1", plain, "ana", "NO", "NO", "SI", kPassword},
        {"TlsZeroOnTls", "127.0.0.1", tls, "ana", "NO", "0", "NO", kPassword},
        {"OffByOneOnPlain", "127.0.0.1", plain, "ana", "NO", "1", "NO", kPassword},
    };
    CheckOptions o = options();
    // Two rows ask for TLS on a plain port; a shorter limit keeps a stalled handshake from holding
    // up the test.
    o.timeout = std::chrono::seconds(3);
    const CheckResult r = runCheck(store, o);
    // The user and password are right in each row, so falling back to plain text would let these
    // two succeed and bring accountsRead to 6 instead of 4.
    EXPECT_EQ(r.failedAccounts, (QStringList{"UnknownOnPlain", "SslOnPlain"}));
    EXPECT_EQ(r.accountsRead, 4);
}

TEST_F(MailCheckTest, AThousandMessagesAlertWithTheirOwnKeys) {
    MemoryStore store;
    store.accountRows = {imapPlain("Bulk", "bulk")};
    CheckResult r = runCheck(store, options());
    ASSERT_EQ(r.alerts.size(), static_cast<size_t>(kBulk));
    const QRegularExpression subject(QStringLiteral("Asunto: Bulk (\\d+)\r"));
    for (const ui::MailAlert& a : r.alerts) {
        // The subject and the id carry the same number, so an alert paired with a neighbour's key
        // would show at once.
        const QString n = subject.match(a.text).captured(1);
        ASSERT_EQ(a.key.messageId, QStringLiteral("bulk.%1@x").arg(n));
    }
    // A copy, not a reference: r is assigned again below, and the key is still needed after that.
    const ui::MailAlert last = r.alerts.back();
    EXPECT_EQ(last.key.number, 1000);
    EXPECT_TRUE(last.text.startsWith(" ID: 1000\r")) << last.text.toStdString();
    // Index 998 is alert 999, the last that fits three digits; the next one grows to four and is
    // not cut.
    EXPECT_TRUE(r.alerts[998].text.startsWith(" ID: 999\r"));
    EXPECT_EQ(store.known.size(), static_cast<size_t>(kBulk));

    // Alert 1000 marked seen acts on its own message only.
    store.markSeen(last.key.messageId, last.key.account);
    r = runCheck(store, options());
    EXPECT_EQ(r.alerts.size(), static_cast<size_t>(kBulk - 1));
    for (const ui::MailAlert& a : r.alerts) ASSERT_NE(a.key.messageId, last.key.messageId);
}

// The servers are read on a worker while the caller's event loop runs; a second check does not
// start while one runs; the result and failures arrive on the caller's thread.
TEST_F(MailCheckTest, RunnerChecksOneAtATimeOffTheCallersThread) {
    MemoryStore store;
    store.accountRows = {imapPlain("Bulk", "bulk"), pop3Tls("Personal", "ana")};
    CheckRunner runner;
    std::optional<CheckResult> result;
    QStringList failures;
    const Qt::HANDLE caller = QThread::currentThreadId();
    Qt::HANDLE deliveredOn = nullptr;
    Qt::HANDLE clientsMadeOn = nullptr;
    CheckOptions o = options();
    o.makeClient = [&](const Account& a) -> std::unique_ptr<net::MailClient> {
        // Written on the worker and read below once the result has arrived, so the two threads do
        // not touch it at the same time.
        clientsMadeOn = QThread::currentThreadId();
        if (usesImap(a)) return std::make_unique<net::ImapClient>();
        return std::make_unique<net::Pop3Client>();
    };
    const auto done = [&](const CheckResult& r) {
        deliveredOn = QThread::currentThreadId();
        result = r;
    };
    const auto failed = [&](const QString& m) { failures << m; };
    ASSERT_TRUE(runner.start(store, o, done, failed));
    EXPECT_TRUE(runner.running());
    // No events have been processed since start, so a result here could only come from a check run
    // inside start itself.
    EXPECT_FALSE(result.has_value()) << "the check ran on the caller's thread";
    EXPECT_FALSE(runner.start(store, o, done, failed)) << "a second check started";
    QDeadlineTimer deadline(60000);
    // Delivery goes through this thread's event loop, so waiting without processing events would
    // end at the deadline. A reported failure also ends the wait.
    while (!result && failures.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(deliveredOn, caller);
    EXPECT_NE(clientsMadeOn, caller);
    EXPECT_TRUE(result->failedAccounts.isEmpty()) << result->failures.join("; ").toStdString();
    // The store began with no known messages and no blocks, so all five of ana's messages alert
    // beside the bulk ones.
    EXPECT_EQ(result->alerts.size(), static_cast<size_t>(kBulk) + 5);
    EXPECT_EQ(store.known.size(), static_cast<size_t>(kBulk) + 4);  // one has no Message-ID

    // The store fails before any server is asked: reported, and the next check may start.
    class FailingStore : public MemoryStore {
        BlockList blockList() override { throw std::runtime_error("database is locked"); }
    } broken;
    result.reset();
    // start still returns true: the failure arrives through the callback, and before start
    // returns, since no events are processed ahead of the next check.
    EXPECT_TRUE(runner.start(broken, o, done, failed));
    EXPECT_EQ(failures, QStringList{"database is locked"});
    EXPECT_FALSE(runner.running());
    // Shows that the failed run left the runner free. The outcome of this last check is not
    // awaited.
    EXPECT_TRUE(runner.start(store, o, done, failed));
}

TEST_F(MailCheckTest, FailuresOfTheStoreEndTheCheckWithNothingWritten) {
    MemoryStore store;
    store.accountRows = {pop3Tls("Personal", "ana")};
    store.known = {{"m4@x", "Personal", true}};
    store.failRewrite = true;
    // The store's own exception leaves runCheck; it is not turned into a balloon as an account's
    // failure is.
    EXPECT_THROW(runCheck(store, options()), std::runtime_error);
    EXPECT_EQ(store.known, (std::vector<KnownMessage>{{"m4@x", "Personal", true}}));

    // No account read: the known messages are not touched at all.
    store.failRewrite = false;
    store.accountRows = {{"Closed", "127.0.0.1", closedPort(), "x", "NO", "NO", "NO", "p"}};
    const CheckResult r = runCheck(store, options());
    EXPECT_EQ(r.accountsRead, 0);
    EXPECT_FALSE(r.knownRewritten);
    // Still 0 after both parts: the first attempt threw before it was counted, and the second
    // check did not try to write.
    EXPECT_EQ(store.rewrites, 0);
}

// A server that hangs up at the goodbye: the headers were all read, so the account counts.
TEST(MailCheckScriptedTest, ServerThatDropsTheGoodbyeStillCounts) {
    net::testing::ScriptedServer server([](net::testing::ScriptPeer& p) {
        p.send("+OK ready\r\n");
        // An empty line means that the client has gone, which ends the script if no QUIT arrives.
        for (QByteArray line = p.readLine(); !line.isEmpty(); line = p.readLine()) {
            if (line.startsWith("QUIT")) return;  // hangs up without a word
            // Refusing CAPA makes the client go on without a capability list. STAT announces one
            // message, and the TOP reply ends with a dot on a line of its own, as POP3 requires
            // for multi-line replies. Other commands, the login among them, get a plain +OK.
            if (line.startsWith("CAPA"))
                p.send("-ERR\r\n");
            else if (line.startsWith("STAT"))
                p.send("+OK 1 100\r\n");
            else if (line.startsWith("TOP"))
                p.send("+OK\r\n" + message("q@x", "q@q.example", "q") + ".\r\n");
            else
                p.send("+OK\r\n");
        }
    });
    MemoryStore store;
    store.accountRows = {{"Rude", "127.0.0.1", server.port(), "u", "NO", "NO", "NO", "p"}};
    CheckOptions o;
    o.timeout = std::chrono::seconds(5);
    const CheckResult r = runCheck(store, o);
    EXPECT_TRUE(r.failedAccounts.isEmpty());
    ASSERT_EQ(r.alerts.size(), 1u);
    EXPECT_EQ(r.alerts[0].key.messageId, "q@x");
}

TEST(AccountSecurityTest, FlagsDecodedPerAccount) {
    struct Case {
        const char* seg;
        const char* seg2;
        bool tls;
    };
    // TLS is on when either flag asks for it, but they read values differently. In seg only "NO",
    // "no" and "1" turn it off here, while an empty or unknown value turns it on. In seg2 "SI" and
    // "0" turn it on, while an empty or unknown value does not. So "1" with "0" gives TLS and "no"
    // with "x" does not.
    for (const Case& k : {Case{"SI", "NO", true}, Case{"0", "NO", true}, Case{"NO", "NO", false},
                          Case{"1", "", false}, Case{"X", "NO", true}, Case{"", "", true},
                          Case{"NO", "SI", true}, Case{"1", "0", true}, Case{"no", "x", false}}) {
        // The port is 995 in each case, so the result depends on the flags and not on the port.
        Account a{"a", "h", 995, "u", "NO", k.seg, k.seg2, "p"};
        EXPECT_EQ(serverOptions(a, std::chrono::seconds(1)).tls, k.tls) << k.seg << "/" << k.seg2;
    }
    // Unlike seg, an unknown or empty value here means no: the account is read by POP3.
    for (const char* imap : {"NO", "0", "", "X"})
        EXPECT_FALSE(usesImap({"a", "h", 1, "u", imap, "", "", ""})) << imap;
    EXPECT_TRUE(usesImap({"a", "h", 1, "u", "SI", "", "", ""}));
}

TEST(AlertTextTest, FourLinesWithTheNumberFirst) {
    net::MessageHeader h;
    h.fromName = "Ana";
    h.fromAddress = "ana@example.com";
    h.subject = "Hola";
    // The number is padded to three digits, so 7 becomes 007. Each line starts with a blank and
    // ends in a bare carriage return, the last one included; subjectsOf relies on that ending.
    EXPECT_EQ(alertText(7, h, *alertLabels(0), "2024-01-01 10:00:00"),
              " ID: 007\r Fecha/Hora:  2024-01-01 10:00:00\r Desde: Ana<ana@example.com>\r"
              " Asunto: Hola\r");
    EXPECT_TRUE(alertText(1000, h, *alertLabels(1), "d").startsWith(" ID: 1000\r Date/Time:  d\r"));
    // A language without labels gives no value, so a caller must test the result before using it.
    EXPECT_FALSE(alertLabels(2).has_value());
    EXPECT_EQ(communicationBalloon(0).text, "Hubo problemas en la comunicacion");
    EXPECT_EQ(unreachableBalloon("Gmail", 0).text, "IMPOSIBLE CONECTAR CON <Gmail>");
}

TEST(ReconcileTest, KnownMessagesAfterACheck) {
    const std::vector<KnownMessage> stored = {
        {"a", "A", false},  // read again, now seen in this check's reading
        {"b", "A", true},   // read again
        {"c", "A", false},  // gone from the server
        {"a", "B", false},  // same id in another account, not read there
        {"d", "F", false},  // an account that failed
    };
    // "e" is read twice and must be stored once, and the row without an id must be dropped. "b" in
    // account C is new although A has a "b", as a message is identified by id and account
    // together.
    const std::vector<ReadMessage> read = {
        {"a", "A", true},  {"b", "A", false}, {"e", "A", false},
        {"e", "A", false}, {"", "A", false},  {"b", "C", false},
    };
    const Reconciled r = reconcileKnown(stored, read, {"F"});
    EXPECT_TRUE(r.changed);
    // Stored rows come first in their old order, then new ones in reading order. "b" stays seen
    // although this reading says unseen. ("a", "B") goes, as B was neither read nor listed as
    // failed, while ("d", "F") stays because F failed.
    EXPECT_EQ(r.messages, (std::vector<KnownMessage>{{"a", "A", true},
                                                     {"b", "A", true},
                                                     {"d", "F", false},
                                                     {"e", "A", false},
                                                     {"b", "C", false}}));
    // Nothing new and nothing newly seen: no change (a row gone alone waits for a change).
    const Reconciled same =
        reconcileKnown({{"a", "A", true}, {"c", "A", false}}, {{"a", "A", true}}, {});
    EXPECT_FALSE(same.changed);
    // The list already leaves out "c" although changed is false, so a caller that skips the write
    // on false keeps that row stored for now.
    EXPECT_EQ(same.messages, (std::vector<KnownMessage>{{"a", "A", true}}));
}

}  // namespace
}  // namespace check
