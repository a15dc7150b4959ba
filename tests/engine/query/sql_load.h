// The SQL load of the many-process test, known to the worker program (sql_worker) and to the
// checking test alike: accounts whose balances move by transfers (a transaction of two UPDATEs
// and an INSERT of two ledger rows), by single UPDATE statements and by archiving a transfer
// (its ledger rows deleted, its amounts moved into BASE); and the invariants every reader checks.
// Engine-free: the test replays the workers' logs into the model without the code under test.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vex::test::sqlload {

inline constexpr int32_t Accounts = 12;
inline constexpr int64_t Opening = 1000;  // BAL and BASE of every account at the start
inline constexpr int64_t Total = Accounts * Opening;

// ACCT: BAL = BASE + the sum of the account's ledger rows, always. LEDG: two rows per transfer
// (its amount taken from one account and given to another), their sum 0.
inline const std::vector<std::string>& Schema() {
    static const std::vector<std::string> statements{
        "CREATE TABLE ACCT (ID INTEGER NOT NULL PRIMARY KEY, BAL INTEGER, BASE INTEGER, "
        "NAME VARCHAR(30))",
        "CREATE INDEX BY_BAL ON ACCT (BAL)",
        "CREATE TABLE LEDG (ID INTEGER NOT NULL PRIMARY KEY, XFER INTEGER, ACC INTEGER, "
        "AMT INTEGER, NOTE VARCHAR(24))",
        "CREATE INDEX BY_XFER ON LEDG (XFER)",
        "CREATE INDEX BY_ACC ON LEDG (ACC, AMT DESC)",
    };
    return statements;
}

// The ledger rows of a transfer and their note.
inline int32_t DebitRow(int32_t xfer) { return xfer * 2; }
inline int32_t CreditRow(int32_t xfer) { return xfer * 2 + 1; }
inline std::string Note(int32_t xfer) { return "xfer " + std::to_string(xfer); }
// Transfers of worker p are numbered p * XferBase + n.
inline constexpr int32_t XferBase = 100000;

// One line of a worker's log, written once what it names has committed (or was seen):
//   X <xfer> <from> <to> <amount>   a transfer in a transaction
//   M <from> <to> <amount>          a single UPDATE moving BAL and BASE
//   A <xfer>                        the transfer archived
//   C <kind> <count>                checks of a kind that passed
//   B <text>                        an invariant a reader found broken
//   E <code> <text>                 a statement refused (a lock is expected now and then)
//   R <count>                       transactions rolled back on purpose
//   T <kind> <count> <ms>           operations of a kind tried, and the time they took
struct Model {
    struct Account {
        int64_t Bal = Opening;
        int64_t Base = Opening;
        bool operator==(const Account&) const = default;
    };
    struct Ledger {
        int32_t Xfer = 0;
        int32_t Acc = 0;
        int64_t Amt = 0;
        bool operator==(const Ledger&) const = default;
    };
    std::map<int32_t, Account> Acct;
    std::map<int32_t, Ledger> Ledg;  // by ledger row ID

    Model() {
        for (int32_t id = 1; id <= Accounts; ++id) Acct[id];
    }
};

// What the logs said beside the changes.
struct LogSummary {
    std::map<std::string, int64_t> Counts;  // X, M, A, R and checks by kind
    std::vector<std::string> Broken;        // B lines
    std::map<int32_t, int64_t> Errors;      // E lines by code
    std::vector<std::string> ErrorTexts;    // one text per code
    std::vector<std::string> Unreadable;    // lines that did not parse
    std::map<std::string, std::pair<int64_t, int64_t>> Timing;  // operations and milliseconds
};

// Applies one worker's log. The changes commute (sums and own rows), so the logs of all
// workers may be replayed one after the other.
inline void Replay(const std::string& log, Model& model, LogSummary& summary) {
    std::map<int32_t, std::tuple<int32_t, int32_t, int64_t>> transfers;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "X") {
            int32_t xfer = 0, from = 0, to = 0;
            int64_t amount = 0;
            if (!(in >> xfer >> from >> to >> amount)) {
                summary.Unreadable.push_back(line);
                continue;
            }
            model.Acct[from].Bal -= amount;
            model.Acct[to].Bal += amount;
            model.Ledg[DebitRow(xfer)] = {xfer, from, -amount};
            model.Ledg[CreditRow(xfer)] = {xfer, to, amount};
            transfers[xfer] = {from, to, amount};
            ++summary.Counts["X"];
        } else if (kind == "M") {
            int32_t from = 0, to = 0;
            int64_t amount = 0;
            if (!(in >> from >> to >> amount)) {
                summary.Unreadable.push_back(line);
                continue;
            }
            for (auto [id, delta] : {std::pair{from, -amount}, std::pair{to, amount}}) {
                model.Acct[id].Bal += delta;
                model.Acct[id].Base += delta;
            }
            ++summary.Counts["M"];
        } else if (kind == "A") {
            int32_t xfer = 0;
            if (!(in >> xfer) || transfers.count(xfer) == 0) {
                summary.Unreadable.push_back(line);
                continue;
            }
            const auto [from, to, amount] = transfers[xfer];
            model.Acct[from].Base -= amount;
            model.Acct[to].Base += amount;
            model.Ledg.erase(DebitRow(xfer));
            model.Ledg.erase(CreditRow(xfer));
            ++summary.Counts["A"];
        } else if (kind == "C" || kind == "R") {
            std::string what = kind;
            int64_t n = 0;
            if (kind == "C") in >> what;
            if (!(in >> n)) {
                summary.Unreadable.push_back(line);
                continue;
            }
            summary.Counts[what] += n;
        } else if (kind == "T") {
            std::string what;
            int64_t n = 0, ms = 0;
            if (!(in >> what >> n >> ms)) {
                summary.Unreadable.push_back(line);
                continue;
            }
            summary.Timing[what].first += n;
            summary.Timing[what].second += ms;
        } else if (kind == "B") {
            summary.Broken.push_back(line);
        } else if (kind == "E") {
            int32_t code = 0;
            in >> code;
            if (summary.Errors[code]++ == 0) summary.ErrorTexts.push_back(line);
        } else {
            summary.Unreadable.push_back(line);
        }
    }
}

}  // namespace vex::test::sqlload
