// One mail check of a 1,000-message mailbox over TLS (count and every header, parsed) against
// a private dovecot: our clients per message and by range (POP3 pipelined, IMAP4 one FETCH),
// and Python's poplib and imaplib doing the same against the same server in the same run.
// Rates are per wall-clock second.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <stdexcept>

#include "app/net/imap_client.h"
#include "app/net/pop3_client.h"
#include "dovecot_server.h"

namespace {

constexpr int kMessages = 1000;
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-Pa55");
net::testing::DovecotServer* server = nullptr;

// A header of a common size and shape: a few Received lines, encoded words now and then.
QByteArray message(int i) {
    QByteArray m;
    for (int hop = 0; hop < 3; ++hop)
        m += "Received: from relay" + QByteArray::number(hop) +
             ".example.net (relay.example.net [192.0.2." + QByteArray::number(hop + 1) +
             "])\r\n\tby mx.example.com with ESMTPS id " + QByteArray::number(i * 7 + hop, 16) +
             "\r\n\tfor <user@example.com>; Mon, 8 Jan 2024 10:" + QByteArray::number(10 + hop) +
             ":00 +0000\r\n";
    m += "Message-ID: <" + QByteArray::number(i) + ".bench@example.com>\r\n";
    m += i % 3 == 0 ? QByteArray("From: =?UTF-8?Q?Jos=C3=A9_Mu=C3=B1oz?= <jose@example.org>\r\n")
                    : "From: Sender " + QByteArray::number(i) + " <sender" + QByteArray::number(i) +
                          "@example.com>\r\n";
    m += "To: user@example.com\r\nDate: Mon, 8 Jan 2024 10:15:" + QByteArray::number(10 + i % 50) +
         " +0100\r\n";
    m += i % 2 == 0
             ? "Subject: =?ISO-8859-1?Q?Reuni=F3n_n=FAmero_" + QByteArray::number(i) + "?=\r\n"
             : "Subject: Weekly report number " + QByteArray::number(i) + "\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello.\r\n";
    return m;
}

enum class Mode { Pop3PerMessage, Pop3Range, ImapPerMessage, ImapRange };

void check(benchmark::State& state, Mode mode) {
    for (auto _ : state) {
        std::unique_ptr<net::MailClient> c;
        net::ServerOptions o{QStringLiteral("127.0.0.1"), 0, true, std::chrono::seconds(30)};
        const bool pop3 = mode == Mode::Pop3PerMessage || mode == Mode::Pop3Range;
        if (pop3) {
            c = std::make_unique<net::Pop3Client>();
            o.port = server->pop3sPort();
        } else {
            c = std::make_unique<net::ImapClient>();
            o.port = server->imapsPort();
        }
        c->connectToServer(o);
        c->login(kUser, kPassword);
        const int n = c->messageCount();
        std::vector<net::MessageHeader> headers;
        if (mode == Mode::ImapRange || mode == Mode::Pop3Range) {
            headers = c->headers(1, n);
        } else {
            for (int i = 1; i <= n; ++i) headers.push_back(c->header(i));
        }
        c->logout();
        if (static_cast<int>(headers.size()) != kMessages) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(headers.data());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// The script times its own runs; starting the interpreter is not counted.
void python(benchmark::State& state, const char* mode) {
    const bool pop3 = QByteArray(mode) == "pop3";
    const int runs = static_cast<int>(state.max_iterations);
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral(ZELBRIN_MAIL_BENCH_SCRIPT), QString::fromLatin1(mode), "--port",
             QString::number(pop3 ? server->pop3sPort() : server->imapsPort()), "--user", kUser,
             "--password", kPassword, "--cafile", server->pki().caCert, "--runs",
             QString::number(runs), "--expect", QString::number(kMessages)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        state.SkipWithError(("python failed: " + p.readAllStandardError()).constData());
        return;
    }
    const QList<QByteArray> times = p.readAllStandardOutput().trimmed().split('\n');
    qsizetype i = 0;
    for (auto _ : state) state.SetIterationTime(times.value(i++).toDouble());
    state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    net::testing::DovecotServer dovecot;
    dovecot.addUser(kUser, kPassword);
    for (int i = 1; i <= kMessages; ++i) dovecot.addMessage(kUser, message(i));
    dovecot.start();
    net::testing::trustCaForThisProcess(dovecot.pki().caCert);
    server = &dovecot;

    const auto unit = benchmark::kMillisecond;
    const std::pair<const char*, Mode> ours[] = {{"Cpp/Pop3Tls/PerMessage", Mode::Pop3PerMessage},
                                                 {"Cpp/Pop3Tls/Range", Mode::Pop3Range},
                                                 {"Cpp/ImapTls/PerMessage", Mode::ImapPerMessage},
                                                 {"Cpp/ImapTls/Range", Mode::ImapRange}};
    for (const auto& [name, mode] : ours)
        benchmark::RegisterBenchmark(name, check, mode)->Unit(unit)->Iterations(5)->UseRealTime();
    for (const char* mode : {"pop3", "imap", "imap-range"})
        benchmark::RegisterBenchmark((std::string("Python/") + mode).c_str(), python, mode)
            ->Unit(unit)
            ->Iterations(5)
            ->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
