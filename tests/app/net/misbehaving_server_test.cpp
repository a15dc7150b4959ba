// Replies no real server sends, played by a scripted loopback server: every one must end the
// call with a clear error in bounded time, never a hang or an unbounded buffer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>

#include "app/net/imap_client.h"
#include "app/net/pop3_client.h"
#include "scripted_server.h"

namespace net {
namespace {

using testing::ScriptedServer;
using testing::ScriptPeer;

// The timeout bounds how long a stuck client can hold up a test; cases that wait for it to run out
// pass a shorter one.
ServerOptions local(const ScriptedServer& s,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return {QStringLiteral("127.0.0.1"), s.port(), false, timeout};
}

// Runs `call` and returns the error it must throw.
template <typename F>
MailError errorOf(F&& call) {
    try {
        call();
    } catch (const MailError& e) {
        return e;
    }
    // ADD_FAILURE records the failure without returning, which lets this non-void function go on;
    // FAIL would not compile here. The placeholder error below may satisfy the caller's later
    // checks, but the test has already failed.
    ADD_FAILURE() << "no error";
    return MailError(MailErrorKind::Protocol, {});
}

// A POP3 server that logs anyone in, counts one message and answers TOP with `topReply`.
ScriptedServer::Script pop3Serving(QByteArray topReply) {
    // The reply is captured by value because the script runs after this function has returned and
    // its parameter is gone.
    return [topReply](ScriptPeer& p) {
        p.send("+OK ready\r\n");
        while (true) {
            const QByteArray line = p.readLine();
            if (line.isEmpty()) return;
            if (line.startsWith("TOP")) {
                p.send(topReply);
                // The connection stays open after the reply, so the client has to fail on the
                // content or on its own timeout, not because the server hung up.
                p.waitForClose();
                return;
            }
            p.send(line.startsWith("STAT") ? "+OK 1 100\r\n" : "+OK\r\n");
        }
    };
}

MailError pop3HeaderError(const QByteArray& topReply, std::chrono::milliseconds timeout) {
    ScriptedServer server(pop3Serving(topReply));
    Pop3Client c;
    c.connectToServer(local(server, timeout));
    c.login("u", "p");
    EXPECT_EQ(c.messageCount(), 1);
    MailError e = errorOf([&] { c.rawHeader(1); });
    // After a broken reply the rest of its bytes may still arrive and would be taken for the
    // answer to the next command, so the client has to drop the connection.
    EXPECT_FALSE(c.isConnected());
    return e;
}

TEST(MisbehavingServerTest, Pop3RangeFromAServerWithoutCapabilities) {
    // Knows no CAPA, so the range goes one command at a time; dot-stuffed lines come back whole.
    ScriptedServer server([](ScriptPeer& p) {
        p.send("+OK ready\r\n");
        for (QByteArray line = p.readLine(); !line.isEmpty(); line = p.readLine()) {
            if (line == "CAPA") {
                p.send("-ERR unknown command\r\n");
            } else if (line.startsWith("TOP ")) {
                // The message number is cut out between the first and second space: "TOP 2 0" has
                // its second space at 5, so 5 - 4 = 1 character, "2", is taken. This relies on TOP
                // carrying a line count. Echoing the number shows up any header that lands in the
                // wrong slot.
                p.send("+OK\r\nSubject: " + line.sliced(4, line.indexOf(' ', 4) - 4) +
                       "\r\n..dot\r\n.\r\n");
            } else {
                p.send("+OK\r\n");
                if (line == "QUIT") return;
            }
        }
    });
    Pop3Client c;
    c.connectToServer(local(server));
    const std::vector<QByteArray> headers = c.rawHeaders(1, 3);
    EXPECT_EQ(headers, (std::vector<QByteArray>{"Subject: 1\r\n.dot\r\n", "Subject: 2\r\n.dot\r\n",
                                                "Subject: 3\r\n.dot\r\n"}));
    c.logout();
}

TEST(MisbehavingServerTest, Pop3ReplyCutInTheMiddle) {
    // The script answers by position, not by command: two replies serve the login and the third
    // line read is the header request. A further command during login would put it out of step.
    ScriptedServer server([](ScriptPeer& p) {
        p.send("+OK ready\r\n");
        p.readLine();
        p.send("+OK\r\n");
        p.readLine();
        p.send("+OK\r\n");
        p.readLine();
        p.send("+OK\r\nSubject: cut sho");  // and the connection closes
    });
    Pop3Client c;
    c.connectToServer(local(server));
    c.login("u", "p");
    const MailError e = errorOf([&] { c.rawHeader(1); });
    EXPECT_EQ(e.kind(), MailErrorKind::Connect) << e.what();
    EXPECT_TRUE(e.message().contains(QLatin1String("closed"))) << e.what();
}

TEST(MisbehavingServerTest, Pop3EndlessLineAndOversizedHeader) {
    // This reply never ends its line, so the limit has to act while the line is still being read.
    const QByteArray endless = "+OK\r\nSubject: " + QByteArray(kMaxHeaderSize + 1000, 'x');
    QByteArray big = "+OK\r\n";
    // Every line is short and properly ended, so only the total is wrong: 1100 * (10 + 1000 + 2) =
    // 1113200 bytes. The case holds as long as kMaxHeaderSize stays below that.
    for (int i = 0; i < 1100; ++i) big += "X-Filler: " + QByteArray(1000, 'y') + "\r\n";
    big += ".\r\n";
    for (const QByteArray& reply : {endless, big}) {
        const MailError e = pop3HeaderError(reply, std::chrono::seconds(5));
        // A timeout would be reported as Connect, so Protocol shows that the client stopped at the
        // limit rather than waiting for more.
        EXPECT_EQ(e.kind(), MailErrorKind::Protocol) << e.what();
    }
}

TEST(MisbehavingServerTest, ServerThatStopsAnsweringTimesOut) {
    // Silent from the start, and silent in the middle of a header.
    const auto silent = [](ScriptPeer& p) { p.waitForClose(); };
    ScriptedServer mute(silent);
    QElapsedTimer clock;
    clock.start();
    ImapClient imap;
    const MailError greeting =
        errorOf([&] { imap.connectToServer(local(mute, std::chrono::milliseconds(300))); });
    EXPECT_EQ(greeting.kind(), MailErrorKind::Connect) << greeting.what();
    EXPECT_TRUE(greeting.message().contains(QLatin1String("did not answer"))) << greeting.what();

    // The line is complete but the closing "." never comes, so the client is left waiting inside
    // the reply.
    const MailError middle =
        pop3HeaderError("+OK\r\nSubject: half\r\n", std::chrono::milliseconds(300));
    EXPECT_EQ(middle.kind(), MailErrorKind::Connect) << middle.what();
    // The clock covers both waits, about 2 * 300 ms, with room for a slow machine; falling back to
    // the default of five seconds would exceed it.
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(MisbehavingServerTest, TlsAgainstAPlainServerIsATlsFailure) {
    ScriptedServer server([](ScriptPeer& p) {
        p.send("+OK plain greeting\r\n");
        // Holding the connection open leaves the plain text greeting, not a hang-up, as the cause
        // of the failed handshake.
        p.waitForClose();
    });
    ServerOptions o = local(server);
    o.tls = true;
    Pop3Client c;
    const MailError e = errorOf([&] { c.connectToServer(o); });
    EXPECT_EQ(e.kind(), MailErrorKind::Tls) << e.what();
    EXPECT_FALSE(c.isConnected());
}

// An IMAP server that logs in, opens INBOX with `exists` messages and answers the first FETCH
// with `fetchReply`, its "TAG" replaced by the command's tag; a reply without one is cut short
// and the server hangs up.
ScriptedServer::Script imapServing(int exists, QByteArray fetchReply) {
    return [exists, fetchReply](ScriptPeer& p) {
        p.send("* OK ready\r\n");
        while (true) {
            const QByteArray line = p.readLine();
            if (line.isEmpty()) return;
            const QByteArray tag = line.left(line.indexOf(' '));
            if (line.contains(" EXAMINE ")) {
                p.send("* FLAGS (\\Seen)\r\n* " + QByteArray::number(exists) +
                       " EXISTS\r\n* 0 RECENT\r\n" + tag + " OK [READ-ONLY] done\r\n");
            } else if (line.contains(" FETCH ")) {
                // The lambda is not mutable, so its captured reply is const and the tag is put
                // into a copy.
                QByteArray reply = fetchReply;
                reply.replace("TAG", tag);
                p.send(reply);
                // The test looks at the captured template, since the copy no longer contains the
                // placeholder.
                if (!fetchReply.contains("TAG")) return;  // a reply cut short: hang up
            } else if (line.contains(" LOGOUT")) {
                p.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                p.send(tag + " OK done\r\n");
            }
        }
    };
}

TEST(MisbehavingServerTest, ImapFetchResponsesInAnyShape) {
    // Out of order, extra items before and after, a quoted header, a nested list holding a
    // literal, and an unsolicited FETCH for a message outside the range.
    const QByteArray h1 = "Subject: one\r\nMessage-ID: <1@x>\r\n\r\n";
    // The lengths in braces count bytes: h1 has 14 + 19 + 2 = 35, and its line breaks, the blank
    // line included, are data rather than the end of the response. The nested item holds a
    // bracketed literal and an escaped quote, which a search for the next quote or parenthesis
    // would trip over.
    const QByteArray reply =
        "* 2 FETCH (UID 7 FLAGS (\\Seen \\Answered) BODY[HEADER] \"Subject: two\")\r\n"
        "* 9 FETCH (FLAGS ())\r\n"
        "* 1 FETCH (X-ITEM ({3}\r\nabc \"q\\\"\") BODY[HEADER] {" +
        QByteArray::number(h1.size()) + "}\r\n" + h1 + " UID 6)\r\nTAG OK done\r\n";
    ScriptedServer server(imapServing(2, reply));
    ImapClient c;
    c.connectToServer(local(server));
    c.login("u", "p");
    ASSERT_EQ(c.messageCount(), 2);
    const std::vector<QByteArray> headers = c.rawHeaders(1, 2);
    // Message 9 must not take a slot, and message 2 goes second although it arrived first.
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], h1);
    EXPECT_EQ(headers[1], "Subject: two");
    EXPECT_EQ(parseMessageHeader(headers[0]).messageId, "1@x");
    c.logout();
}

TEST(MisbehavingServerTest, ImapRepliesThatMustFail) {
    struct Case {
        const char* name;
        QByteArray reply;
        MailErrorKind kind;
    };
    // Replies without TAG are followed by a hang-up, yet the oversized literal and the endless
    // line must still give Protocol: the announced or received size decides before the close does.
    // A fetch that ends in OK without the message is an error too, not an empty header.
    const Case cases[] = {
        {"literal over the header limit",
         "* 1 FETCH (BODY[HEADER] {" + QByteArray::number(kMaxHeaderSize + 1) + "}\r\n",
         MailErrorKind::Protocol},
        {"message left out", "TAG OK done\r\n", MailErrorKind::Protocol},
        {"fetch refused", "TAG NO no such message\r\n", MailErrorKind::Protocol},
        {"unterminated quoted string", "* 1 FETCH (BODY[HEADER] \"Subject: x)\r\nTAG OK done\r\n",
         MailErrorKind::Protocol},
        {"endless line", "* 1 FETCH (BODY[HEADER] \"" + QByteArray(256 * 1024, 'z'),
         MailErrorKind::Protocol},
        {"session ended", "* BYE shutting down\r\n", MailErrorKind::Connect},
        {"reply cut in a literal", "* 1 FETCH (BODY[HEADER] {100}\r\nSubject: sh",
         MailErrorKind::Connect},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedServer server([&](ScriptPeer& p) { imapServing(1, k.reply)(p); });
        ImapClient c;
        c.connectToServer(local(server, std::chrono::seconds(2)));
        c.login("u", "p");
        ASSERT_EQ(c.messageCount(), 1);
        const MailError e = errorOf([&] { c.rawHeader(1); });
        EXPECT_EQ(e.kind(), k.kind) << e.what();
        // This holds even for the refused fetch, whose reply is complete.
        EXPECT_FALSE(c.isConnected());
    }
}

TEST(MisbehavingServerTest, ImapLoginSendsLiteralsAndRefusalKeepsThePasswordOut) {
    // Declared before the server because the script writes to it by reference.
    QByteArray seen;
    const QString password = QString::fromUtf8("clave\"ñ\\");
    ScriptedServer server([&](ScriptPeer& p) {
        p.send("* OK ready\r\n");
        QByteArray line = p.readLine();
        seen = line + "\n";
        // A line ending in a brace announces a literal, and the client has to wait for the "+"
        // before it sends the bytes.
        while (line.endsWith('}')) {
            p.send("+ go ahead\r\n");
            line = p.readLine();
            seen += line + "\n";
        }
        // The tag is fixed, so LOGIN has to be the first command of the session.
        p.send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        p.waitForClose();
    });
    ImapClient c;
    c.connectToServer(local(server));
    const MailError e = errorOf([&] { c.login(QStringLiteral("us er"), password); });
    EXPECT_EQ(e.kind(), MailErrorKind::Login);
    EXPECT_FALSE(e.message().contains(password));
    // The space in the user name needs only quotes. The password goes as a literal counted in
    // UTF-8 bytes: 5 letters, a quote, 2 for ñ and a backslash make 9, though it has 8 characters.
    EXPECT_EQ(seen, "A1 LOGIN \"us er\" {9}\n" + password.toUtf8() + "\n");
}

TEST(MisbehavingServerTest, Pop3RefusesLineBreaksInCredentials) {
    ScriptedServer server([](ScriptPeer& p) {
        p.send("+OK ready\r\n");
        p.waitForClose();
    });
    Pop3Client c;
    c.connectToServer(local(server));
    // A line break would end the password command and make the server read DELE 1 as a command of
    // its own. The script answers nothing after its greeting, so a Login error can only come from
    // the client's own check; waiting for a reply would end as Connect.
    const MailError e = errorOf([&] { c.login("u", QStringLiteral("x\r\nDELE 1")); });
    EXPECT_EQ(e.kind(), MailErrorKind::Login);
    EXPECT_FALSE(e.message().contains(QLatin1String("DELE")));
}

}  // namespace
}  // namespace net
