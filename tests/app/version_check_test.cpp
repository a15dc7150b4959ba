// The version check against a small HTTPS server on loopback with a test CA made at test time:
// a newer version offered, the same or an older one not, a wrong host or an unknown authority
// refused, garbage, huge and late answers refused; the updater started only from its folder.
#include "app/version_check.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include "fixtures/xdg_sandbox.h"
#include "test_pki.h"

namespace {

using app::FetchStatus;
using app::testing::readAll;

// Answers every GET on the thread of the test (the check's own event loop serves it).
class HttpsServer : public QTcpServer {
  public:
    // Reply sends `response` as it stands and closes. Silent counts the request but sends nothing
    // back, so only the client's own time limit can end the exchange. Stream sends a long body
    // whose length is not announced.
    enum class Mode { Reply, Silent, Stream };
    // Port 0 lets the system pick a free port, which url() reads back, so several servers can run
    // at once. value(0) gives a null certificate instead of an out-of-range access when the path
    // yields none.
    HttpsServer(const QString& cert, const QString& key, const QHostAddress& address)
        : cert_(QSslCertificate::fromPath(cert).value(0)) {
        QFile k(key);
        k.open(QIODevice::ReadOnly);
        // The algorithm has to match the key file: QSslKey gives a null key for PEM data of
        // another kind, and then no handshake can succeed.
        key_ = QSslKey(k.readAll(), QSsl::Ec);
        listen(address, 0);
    }
    Mode mode = Mode::Reply;
    QByteArray response;  // the whole HTTP answer for Reply
    // Counted only once a whole request header has come through the encryption. A count of 0 after
    // a failed fetch therefore shows that the client sent no request over the connection.
    int requests = 0;
    QByteArray lastRequest;

    QString url(const char* path = "/version.txt") const {
        return QStringLiteral("https://%1:%2%3")
            .arg(serverAddress().toString())
            .arg(serverPort())
            .arg(QLatin1String(path));
    }

  protected:
    // Takes the raw descriptor in place of QTcpServer's plain socket and never queues it as a
    // pending connection; the lambdas below do all the serving. The certificate and key must be
    // set before the encryption starts, since the handshake presents them.
    void incomingConnection(qintptr fd) override {
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        s->setLocalCertificate(cert_);
        s->setPrivateKey(key_);
        // One buffer for each connection, shared by the lambdas. It is freed when the socket is
        // destroyed, which follows the disconnect through deleteLater, so readyRead can't use it
        // after that.
        auto* got = new QByteArray;
        connect(s, &QObject::destroyed, [got] { delete got; });
        connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QSslSocket::readyRead, s, [this, s, got] {
            *got += s->readAll();
            // A request may arrive in pieces. Nothing is counted or answered until the blank line
            // that ends the header is in the buffer.
            if (!got->contains("\r\n\r\n")) return;
            ++requests;
            lastRequest = *got;
            // Emptied so that later bytes on the same connection start a new request instead of
            // counting this one again.
            got->clear();
            if (mode == Mode::Reply) {
                s->write(response);
                // The socket closes only after the data still waiting has been written, so the
                // answer is not cut off.
                s->disconnectFromHost();
            } else if (mode == Mode::Stream) {
                // No length given: a megabyte of text until the client gives up.
                s->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
                // Each write is 4096 letters and a line feed, so 256 of them make 1,048,832 bytes.
                // The state test stops the loop once the socket is no longer connected.
                for (int i = 0; i < 256 && s->state() == QAbstractSocket::ConnectedState; ++i)
                    s->write(QByteArray(4096, 'x') + '\n');
                s->disconnectFromHost();
            }
        });
        s->startServerEncryption();
    }

  private:
    QSslCertificate cert_;
    QSslKey key_;
};

// The length is taken from the byte array, not from a terminating zero, so a body with zero bytes
// inside is announced correctly.
QByteArray ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The keys and certificates are made once for the suite and shared by its tests, while each test
// gets a new server with its own port, counters and answer.
class VersionCheck : public ::testing::Test {
  protected:
    // The folder must exist first because the PKI files are written there. The CA is trusted for
    // the whole process, before the first test opens a connection.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        pki_ = new net::testing::TestPki(net::testing::makeTestPki(dir_->path()));
        net::testing::trustCaForThisProcess(pki_->caCert);
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete dir_;
    }
    // Built for each test after SetUpTestSuite, so pki_ is already set. The other members are
    // static and do not depend on the order here.
    HttpsServer server{pki_->serverCert, pki_->serverKey, QHostAddress("127.0.0.1")};
    static QTemporaryDir* dir_;
    static net::testing::TestPki* pki_;
};
QTemporaryDir* VersionCheck::dir_ = nullptr;
net::testing::TestPki* VersionCheck::pki_ = nullptr;

TEST(VersionNumber, FourPartsInSixtyFourBits) {
    struct Case {
        const char* text;
        qint64 number;
    };
    const Case cases[] = {
        {"1.2.3.4", 1002003004},
        {"1.0.0.12", 1000000012},
        {"0.0.0.0", 0},
        {"2.148.0.0", 2148000000},  // past 32 bits: no wrap to a negative number
        {"99.999.999.999", 99999999999},
        {"1.2.3", 0},
        {"1.2.3.x", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(app::versionNumber(c.text), c.number) << c.text;
    EXPECT_EQ(app::versionNumber(app::versionText()), 1000000001);
    EXPECT_EQ(app::versionCaption(), " Version 1.0.0.1");
}

TEST(VersionFile, ParsedInMemory) {
    struct Case {
        QByteArray body;
        FetchStatus status;
        const char* text;
        qint64 number;
    };
    const Case cases[] = {
        {"1.0.0.2\n1000000002\n", FetchStatus::Ok, "1.0.0.2", 1000000002},
        {"1.0.0.2\r\n1000000002", FetchStatus::Ok, "1.0.0.2", 1000000002},
        {"5.0\n5000000000000\n", FetchStatus::Ok, "5.0", 5000000000000},
        {"1.0.0.2\n1000000002\nmore\n", FetchStatus::Ignored, "", 0},  // three lines
        {"1000000002\n", FetchStatus::Ignored, "", 0},
        {"", FetchStatus::Ignored, "", 0},
        {"\n1000000002\n", FetchStatus::Ignored, "", 0},
        {QByteArray("1.0\x07\n5\n"), FetchStatus::Ignored, "", 0},      // control character
        {QByteArray(200, 'v') + "\n5\n", FetchStatus::Ignored, "", 0},  // no short text
        {"\xff\xfe\n5\n", FetchStatus::Ignored, "", 0},                 // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const app::FetchResult r = app::parseVersionFile(c.body);
        EXPECT_EQ(r.status, c.status);
        // Text and number are compared only for an accepted file; for an ignored one the status
        // alone counts.
        if (c.status == FetchStatus::Ok) {
            EXPECT_EQ(r.file.text, c.text);
            EXPECT_EQ(r.file.number, c.number);
        }
    }
    // With two lines and a good text, a bad number is an error and not an ignored file: letters,
    // twenty nines, which exceed 64 bits, or an empty line.
    for (const char* bad : {"1.0\nabc\n", "1.0\n99999999999999999999\n", "1.0\n\n"})
        EXPECT_THROW(app::parseVersionFile(bad), app::VersionCheckError) << bad;
}

TEST_F(VersionCheck, FetchedOverHttps) {
    server.response = ok("1.0.0.2\n1000000002\n");
    const app::FetchResult r = app::fetchVersionFile(QUrl(server.url()), 10000);
    ASSERT_EQ(r.status, FetchStatus::Ok) << r.error.toStdString();
    EXPECT_EQ(r.file.number, 1000000002);
    // The raw request is compared, so this fixes the exact header spelling the client sends.
    EXPECT_TRUE(server.lastRequest.startsWith("GET /version.txt HTTP/1.1\r\n"));
    EXPECT_TRUE(server.lastRequest.contains("User-Agent: Mozilla/4.0\r\n"));
    EXPECT_TRUE(server.lastRequest.contains("Cache-Control: no-cache\r\n"));
    // Nothing is written to the working folder.
    EXPECT_FALSE(QFile::exists("version.txt"));
}

// A failure of the server or the transfer comes back as a Failed result with an error text and not
// as an exception. The two huge answers test the size limit with and without a Content-Length to
// warn of it.
TEST_F(VersionCheck, RefusedAnswers) {
    struct Case {
        const char* what;
        QByteArray response;
        HttpsServer::Mode mode;
    };
    const Case cases[] = {
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         HttpsServer::Mode::Reply},
        {"not found",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nno\n",
         HttpsServer::Mode::Reply},
        {"huge with length", ok(QByteArray(100000, '7')), HttpsServer::Mode::Reply},
        {"huge without length", {}, HttpsServer::Mode::Stream},
        {"garbage", "\x16\x03garbage\r\n\r\n", HttpsServer::Mode::Reply},
        {"redirect to http",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/version.txt\r\nContent-Length: "
         "0\r\nConnection: close\r\n\r\n",
         HttpsServer::Mode::Reply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.mode = c.mode;
        server.response = c.response;
        const app::FetchResult r = app::fetchVersionFile(QUrl(server.url()), 10000);
        EXPECT_EQ(r.status, FetchStatus::Failed);
        EXPECT_FALSE(r.error.isEmpty());
    }
}

TEST_F(VersionCheck, GarbageBodyIsNotAnOffer) {
    // The length is given because the literal holds a zero byte, at which a plain conversion would
    // stop after the first line. The text 1.0 is acceptable, so the unreadable second line makes
    // the check throw.
    server.response = ok(QByteArray("1.0\n\x00\x01\x02garbage\xff\n", 16));
    app::VersionCheckHooks hooks;
    int asked = 0;
    // The comma expression counts the question and then answers yes. An offer wrongly made would
    // show up in `asked`.
    hooks.askYesNo = [&](const QString&, const QString&) { return ++asked, true; };
    EXPECT_THROW(app::Comprueba_Versiones(app::VersionCheckSender::MailCheck, QUrl(server.url()), 1,
                                          "0.0.0.1", hooks, 10000),
                 app::VersionCheckError);
    // Three lines make the file ignored, so the check returns false without throwing. The local
    // version number is only 1, so nearly any number accepted from the server would count as
    // newer.
    server.response = ok("<html>\n<body>nothing here</body>\n</html>\n");
    EXPECT_FALSE(app::Comprueba_Versiones(app::VersionCheckSender::MailCheck, QUrl(server.url()), 1,
                                          "0.0.0.1", hooks, 10000));
    // Here the first line holds control characters, so the file is ignored before its second line
    // matters.
    server.response = ok(QByteArray("\x00\x01\x02garbage\n\xff\n", 13));
    EXPECT_FALSE(app::Comprueba_Versiones(app::VersionCheckSender::MailCheck, QUrl(server.url()), 1,
                                          "0.0.0.1", hooks, 10000));
    EXPECT_EQ(asked, 0);
}

// The limit is 300 ms, while 5000 ms leaves room for a slow machine. One request counted shows
// that the handshake was complete and that the client was waiting for the answer when time ran
// out.
TEST_F(VersionCheck, Timeout) {
    server.mode = HttpsServer::Mode::Silent;
    QElapsedTimer clock;
    clock.start();
    const app::FetchResult r = app::fetchVersionFile(QUrl(server.url()), 300);
    EXPECT_EQ(r.status, FetchStatus::Failed);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(server.requests, 1);
}

TEST_F(VersionCheck, CertificatesThatAreRefused) {
    {
        // Signed by the trusted CA, but for another host.
        HttpsServer other(pki_->otherHostCert, pki_->otherHostKey, QHostAddress("127.0.0.1"));
        // The answer would be a valid offer, so only the certificate can make the fetch fail. With
        // no request counted, the refusal came before any HTTP was sent.
        other.response = ok("9.0.0.0\n9000000000\n");
        const app::FetchResult r = app::fetchVersionFile(QUrl(other.url()), 10000);
        EXPECT_EQ(r.status, FetchStatus::Failed);
        EXPECT_EQ(other.requests, 0);
    }
    {
        // The right host, from an authority nobody trusts.
        HttpsServer rogue(pki_->unknownCaCert, pki_->unknownCaKey, QHostAddress("127.0.0.3"));
        ASSERT_TRUE(rogue.isListening());
        rogue.response = ok("9.0.0.0\n9000000000\n");
        const app::FetchResult r = app::fetchVersionFile(QUrl(rogue.url()), 10000);
        EXPECT_EQ(r.status, FetchStatus::Failed);
        EXPECT_EQ(rogue.requests, 0);
    }
}

TEST_F(VersionCheck, OnlyHttpsAddresses) {
    // An unusable address throws before any transfer, unlike a network failure, which gives a
    // Failed result. The last two cases have no scheme and no host.
    for (const char* url :
         {"http://127.0.0.1:9/version.txt", "ftp://127.0.0.1/v", "version.txt", "https:///v"})
        EXPECT_THROW(app::fetchVersionFile(QUrl(url), 1000), app::VersionCheckError) << url;
}

TEST_F(VersionCheck, OfferAndUpdater) {
    // Records what the check asks for and keeps it between calls, so the menu item shown by one
    // check is seen by the next. The lambdas from get() hold `this`, so the object must outlive
    // them.
    struct Hooks {
        bool visible = false;
        bool answer = false;
        int asked = 0, started = 0;
        QString text;
        app::VersionCheckHooks get() {
            app::VersionCheckHooks h;
            h.updateItemVisible = [this] { return visible; };
            h.showUpdateItem = [this] { visible = true; };
            h.askYesNo = [this](const QString& title, const QString& t) {
                EXPECT_EQ(title, "Descargar actualización");
                text = t;
                ++asked;
                return answer;
            };
            h.startUpdater = [this] { ++started; };
            return h;
        }
    };
    server.response = ok("2.0.0.0\n2000000000\n");
    const QUrl url(server.url());
    const auto mail = app::VersionCheckSender::MailCheck;
    const auto menu = app::VersionCheckSender::UpdateMenuItem;
    {
        // Same or newer here: nothing asked, nothing started.
        Hooks h;
        // An equal number is not newer, so 2000000000 against 2000000000 makes no offer.
        EXPECT_FALSE(app::Comprueba_Versiones(mail, url, 2000000000, "2.0.0.0", h.get(), 10000));
        EXPECT_FALSE(app::Comprueba_Versiones(mail, url, 3000000000, "3.0.0.0", h.get(), 10000));
        EXPECT_FALSE(app::Comprueba_Versiones(menu, url, 2000000000, "2.0.0.0", h.get(), 10000));
        EXPECT_EQ(h.asked + h.started, 0);
    }
    {
        // Newer: asked; No shows the menu item, after which the mail check asks no more and the
        // menu item starts the updater without a question.
        Hooks h;
        // True means that the server has a newer version, whatever the user answers; here the
        // answer is No.
        EXPECT_TRUE(app::Comprueba_Versiones(mail, url, 1000000001, "1.0.0.1", h.get(), 10000));
        EXPECT_EQ(h.asked, 1);
        // The lines of the question are separated by a carriage return alone.
        EXPECT_EQ(h.text, QString("Versión actual: 1.0.0.1\rVersión Servidor: 2.0.0.0\r"
                                  "Quieres descargar la nueva versión"));
        EXPECT_TRUE(h.visible);
        EXPECT_EQ(h.started, 0);
        EXPECT_TRUE(app::Comprueba_Versiones(mail, url, 1000000001, "1.0.0.1", h.get(), 10000));
        EXPECT_EQ(h.asked, 1);
        EXPECT_TRUE(app::Comprueba_Versiones(menu, url, 1000000001, "1.0.0.1", h.get(), 10000));
        EXPECT_EQ(h.asked, 1);
        EXPECT_EQ(h.started, 1);
    }
    {
        Hooks h;
        h.answer = true;
        // Yes starts the updater at once and leaves the menu item hidden, as there is nothing to
        // put off.
        EXPECT_TRUE(app::Comprueba_Versiones(mail, url, 1000000001, "1.0.0.1", h.get(), 10000));
        EXPECT_EQ(h.started, 1);
        EXPECT_FALSE(h.visible);
    }
}

TEST(Updater, StartedOnlyFromTheProgramsFolder) {
    QTemporaryDir dir;
    // The space in the name shows that the path is not split into words when the program is
    // started.
    const QString folder = dir.path() + "/my program";
    QDir().mkpath(folder);
    const QString marker = dir.path() + "/started";
    const QString updater = folder + "/UPGRADE.EXE";
    // Not there yet, and a copy in the working folder is never taken.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QFile local(dir.path() + "/UPGRADE.EXE");
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(("#!/bin/sh\necho local > '" + marker + "'\n").toUtf8());
    local.close();
    // The copy in the working folder is made executable, so its permissions can't be the reason it
    // is not started.
    local.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(app::startUpdater(folder));
    EXPECT_FALSE(app::startUpdater("my program"));  // a relative folder is refused
    QDir::setCurrent(cwd);

    QFile f(updater);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes the path it was started by and the number of its arguments, which the last
    // line of the test compares.
    f.write(("#!/bin/sh\necho \"$0 $#\" > '" + marker + "'\n").toUtf8());
    f.close();
    EXPECT_FALSE(app::startUpdater(folder));  // not executable
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(app::startUpdater(folder));
    // The updater runs on its own, so its output is polled for up to 20 seconds. An empty marker
    // counts as not ready, since the shell creates the file before echo writes to it.
    QDeadlineTimer deadline(20000);
    while (readAll(marker).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_EQ(readAll(marker).trimmed(), (updater + " 0").toUtf8());
}

}  // namespace
