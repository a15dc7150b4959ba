// One mail check cycle of the program over five accounts of 1,000 messages each against a private
// dovecot on loopback (three over POP3, two over IMAP4, all with TLS): the stored data read from
// the database, every header read by the clients, the comparison with the known messages and the
// block lists (the alert texts made), and the known messages rewritten in the database. Each step
// is timed on its own and given as its share of the cycle; the peak memory of the process during
// the cycle (VmHWM, reset before it) is a counter beside the resident memory before it. "First"
// starts from an empty table of known messages, so all 5,000 are new and rewritten; "Steady" checks
// again with nothing changed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <string>

#include "app/check/mail_check.h"
#include "app/mail_data.h"
#include "dovecot_server.h"
#include "engine/startup.h"

namespace {

constexpr int kAccounts = 5;
constexpr int kMessages = 1000;
const QString kPassword = QStringLiteral("bench-Pa55");
net::testing::DovecotServer* server = nullptr;
pim::TDatos* datos = nullptr;

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

QByteArray message(int account, int i) {
    QByteArray m;
    for (int hop = 0; hop < 3; ++hop)
        m += "Received: from relay" + QByteArray::number(hop) +
             ".example.net (relay.example.net [192.0.2." + QByteArray::number(hop + 1) +
             "])\r\n\tby mx.example.com with ESMTPS id " + QByteArray::number(i * 7 + hop, 16) +
             "\r\n\tfor <user@example.com>; Mon, 8 Jan 2024 10:1" + QByteArray::number(hop) +
             ":00 +0000\r\n";
    m += "Message-ID: <" + QByteArray::number(i) + "." + QByteArray::number(account) +
         ".bench@example.com>\r\n";
    m += i % 3 == 0 ? QByteArray("From: =?UTF-8?Q?Jos=C3=A9_Mu=C3=B1oz?= <jose@example.org>\r\n")
                    : "From: Sender " + QByteArray::number(i) + " <sender" + QByteArray::number(i) +
                          "@example.com>\r\n";
    m += "To: user@example.com\r\nDate: Mon, 8 Jan 2024 10:15:" + QByteArray::number(10 + i % 50) +
         " +0100\r\nSubject: Weekly report number " + QByteArray::number(i) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello.\r\n";
    return m;
}

// Peak resident memory since the last reset, in bytes.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double statusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) * 1024;
    return 0;
}
double peakMemoryBytes() {
    return statusBytes("VmHWM:");
}
double residentBytes() {
    return statusBytes("VmRSS:");
}

// Times the rewrite apart from the rest of the finishing step.
class TimedStore : public check::MailStore {
  public:
    explicit TimedStore(check::MailStore& inner) : inner_(inner) {}
    std::vector<check::Account> accounts() override { return inner_.accounts(); }
    std::vector<check::KnownMessage> knownMessages() override { return inner_.knownMessages(); }
    check::BlockList blockList() override { return inner_.blockList(); }
    void replaceKnownMessages(const std::vector<check::KnownMessage>& m) override {
        const auto t = Clock::now();
        inner_.replaceKnownMessages(m);
        rewriteMs += msSince(t);
    }
    double rewriteMs = 0;

  private:
    check::MailStore& inner_;
};

void cycle(benchmark::State& state, bool first) {
    app::DatabaseMailStore db(*datos);
    TimedStore store(db);
    check::CheckOptions options;
    options.timeout = std::chrono::seconds(60);
    double load = 0, clients = 0, compare = 0, rewrite = 0, peak = 0, before = 0;
    size_t alerts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db.replaceKnownMessages({});
        if (!first) {
            auto input = check::loadCheckInput(db);
            check::finishCheck(db, input, check::readAccounts(input.accounts, options), options);
        }
        store.rewriteMs = 0;
        resetPeakMemory();
        before = std::max(before, residentBytes());
        state.ResumeTiming();

        auto t = Clock::now();
        const check::CheckInput input = check::loadCheckInput(store);
        load += msSince(t);
        t = Clock::now();
        const auto read = check::readAccounts(input.accounts, options);
        clients += msSince(t);
        t = Clock::now();
        const check::CheckResult r = check::finishCheck(store, input, read, options);
        compare += msSince(t) - store.rewriteMs;
        rewrite += store.rewriteMs;
        peak = std::max(peak, peakMemoryBytes());
        alerts = r.alerts.size();
        if (r.accountsRead != kAccounts) state.SkipWithError("an account failed");
    }
    const double n = static_cast<double>(state.iterations());
    const double total = load + clients + compare + rewrite;
    state.counters["alerts"] = static_cast<double>(alerts);
    state.counters["load_ms"] = load / n;
    state.counters["clients_ms"] = clients / n;
    state.counters["compare_ms"] = compare / n;
    state.counters["rewrite_ms"] = rewrite / n;
    state.counters["load_%"] = 100 * load / total;
    state.counters["clients_%"] = 100 * clients / total;
    state.counters["compare_%"] = 100 * compare / total;
    state.counters["rewrite_%"] = 100 * rewrite / total;
    state.counters["peak_MiB"] = peak / (1024 * 1024);
    state.counters["before_MiB"] = before / (1024 * 1024);
    state.SetItemsProcessed(state.iterations() * kAccounts * kMessages);
}

void addAccounts(pim::TDatos& d) {
    vex::TVexQuery& q = *d.CUENTAS1;
    d.openLive(q, "SELECT * FROM CUENTAS");
    for (int a = 0; a < kAccounts; ++a) {
        const bool imap = a % 2 == 1;
        q.Append();
        q.FieldByName("DENOMINACION")->SetAsString("Account " + std::to_string(a));
        q.FieldByName("POP")->SetAsString("127.0.0.1");
        q.FieldByName("PUERTO")->SetAsInteger(imap ? server->imapsPort() : server->pop3sPort());
        q.FieldByName("USUARIO")->SetAsString("user" + std::to_string(a));
        q.FieldByName("IMAP")->SetAsString(imap ? "SI" : "NO");
        q.FieldByName("SEG")->SetAsString("SI");
        q.FieldByName("SEG2")->SetAsString("SI");
        q.FieldByName("CLAVE")->SetAsString(kPassword.toStdString());
        q.Post();
    }
    q.Close();
    d.close();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    vex::EngineGuard engine;
    net::testing::DovecotServer dovecot;
    for (int a = 0; a < kAccounts; ++a) {
        const QString user = QStringLiteral("user%1").arg(a);
        dovecot.addUser(user, kPassword);
        for (int i = 1; i <= kMessages; ++i) dovecot.addMessage(user, message(a, i));
    }
    dovecot.start();
    net::testing::trustCaForThisProcess(dovecot.pki().caCert);
    server = &dovecot;
    QTemporaryDir dir;
    {
        pim::TDatos d(dir.filePath("Zelbrin.DAT"), QStringLiteral("123456789012"));
        datos = &d;
        addAccounts(d);
        for (const auto& [name, first] :
             {std::pair{"CheckCycle/First", true}, std::pair{"CheckCycle/Steady", false}})
            benchmark::RegisterBenchmark(name, cycle, first)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5)
                ->UseRealTime();
        benchmark::RunSpecifiedBenchmarks();
        datos = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
