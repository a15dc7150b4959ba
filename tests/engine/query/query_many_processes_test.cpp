// Four worker processes (the sql_worker program) in multi-user mode run SQL transactions on two
// shared tables of one file for a few seconds: transfers (two UPDATEs and a two-row INSERT in a
// transaction), single UPDATE statements with CASE expressions, archiving (an UPDATE with
// correlated subqueries and a DELETE in a transaction), rolled-back transactions, and SELECTs
// with joins and aggregates that check the invariants every committed transaction keeps.
// Afterwards every table equals the model replayed from the workers' logs, by a plain scan, by
// each of its indexes and by indexed lookups, and no reader saw a transaction in part.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>

#include "engine/query/query_fixture.h"
#include "engine/query/sql_load.h"
#include "engine/sql/errors.h"
#include "engine/storage/table/cursor.h"

namespace vex::test {
namespace {

using sqlload::Model;

constexpr int32_t Workers = 4;
constexpr const char* Seconds = "4";

class QueryManyProcesses : public QueryFileTest {
  protected:
    // The workers' logs, read as they come so that no worker blocks on a full pipe.
    std::vector<std::string> RunWorkers() {
        std::vector<pid_t> pids;
        std::vector<pollfd> fds;
        for (int32_t p = 1; p <= Workers; ++p) {
            int out[2];
            EXPECT_EQ(::pipe(out), 0);
            const std::string number = std::to_string(p);
            const pid_t pid = fork();
            if (pid == 0) {
                ::dup2(out[1], STDOUT_FILENO);
                ::close(out[0]);
                ::close(out[1]);
                const char* args[] = {VEXOR_SQL_WORKER, "load",  Name.c_str(),
                                      number.c_str(),   Seconds, nullptr};
                ::execv(VEXOR_SQL_WORKER, const_cast<char* const*>(args));
                _exit(127);
            }
            ::close(out[1]);
            pids.push_back(pid);
            fds.push_back({out[0], POLLIN, 0});
        }
        std::vector<std::string> logs(Workers);
        for (size_t open = fds.size(); open > 0;) {
            if (::poll(fds.data(), fds.size(), 1000) < 0) break;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    logs[i].append(buf, static_cast<size_t>(n));
                    continue;
                }
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        for (size_t i = 0; i < pids.size(); ++i) EXPECT_EQ(Wait(pids[i]), 0) << "worker " << i + 1;
        return logs;
    }

    // ACCT and LEDG as the rows of a statement.
    std::map<int32_t, Model::Account> Accounts(const std::string& sql) {
        auto q = Query(sql);
        q->Open();
        std::map<int32_t, Model::Account> rows;
        for (q->First(); !q->Eof(); q->Next())
            EXPECT_TRUE(rows.emplace(q->FieldByName("ID")->AsInteger(),
                                     Model::Account{q->FieldByName("BAL")->AsLargeInt(),
                                                    q->FieldByName("BASE")->AsLargeInt()})
                            .second)
                << sql;
        return rows;
    }
    std::map<int32_t, Model::Ledger> LedgerRows(db::TDataSet& d) {
        std::map<int32_t, Model::Ledger> rows;
        for (d.First(); !d.Eof(); d.Next()) {
            const int32_t xfer = d.FieldByName("XFER")->AsInteger();
            EXPECT_EQ(d.FieldByName("NOTE")->AsString(), sqlload::Note(xfer));
            EXPECT_TRUE(rows.emplace(d.FieldByName("ID")->AsInteger(),
                                     Model::Ledger{xfer, d.FieldByName("ACC")->AsInteger(),
                                                   d.FieldByName("AMT")->AsLargeInt()})
                            .second);
        }
        return rows;
    }
};

TEST_F(QueryManyProcesses, FourWorkersTransactionsEndAsTheirLogsSayAndNoReaderSeesAPart) {
    for (const std::string& sql : sqlload::Schema()) Query(sql)->ExecSQL();
    for (int32_t id = 1; id <= sqlload::Accounts; ++id)
        Query("INSERT INTO ACCT VALUES (" + std::to_string(id) + ", " +
              std::to_string(sqlload::Opening) + ", " + std::to_string(sqlload::Opening) +
              ", 'account " + std::to_string(id) + "')")
            ->ExecSQL();
    Db->Close();
    DefaultSession->DropConnections();

    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> logs = RunWorkers();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    Model model;
    sqlload::LogSummary summary;
    for (const std::string& log : logs) sqlload::Replay(log, model, summary);
    std::cout << "workers ran " << took.count() << " ms:";
    for (const auto& [kind, n] : summary.Counts) std::cout << " " << kind << " " << n;
    for (const auto& [code, n] : summary.Errors) std::cout << ", error " << code << " x " << n;
    std::cout << "\n";
    for (const auto& [kind, t] : summary.Timing)
        std::cout << "  " << kind << ": " << t.first << " in " << t.second << " ms\n";
    for (const std::string& line : summary.ErrorTexts) std::cout << "  " << line << "\n";
    EXPECT_EQ(summary.Broken, std::vector<std::string>{});
    EXPECT_EQ(summary.Unreadable, std::vector<std::string>{});
    // Only another worker's work may refuse a statement: a lock it holds, or a row it changed
    // between the statement's read and its lock (inside a transaction a statement is not tried
    // again). Taking back the statement's own earlier rows never fails (30661): the refused row
    // is not among them.
    const std::set<int32_t> othersWork{err::ChangeTableIsLocked.Code,
                                       err::InsertTableIsLocked.Code,
                                       err::TableIsLocked.Code,
                                       ceRecordLocked,
                                       ceTableLocked,
                                       ceChangedOnUpdate,
                                       ceChangedOnDelete,
                                       ceDeletedOnUpdate,
                                       ceDeletedOnDelete};
    for (const auto& [code, n] : summary.Errors)
        EXPECT_TRUE(othersWork.count(code) != 0) << "error " << code << " x " << n;
    for (const char* kind : {"X", "M", "A", "R", "sums", "join", "pairs", "ledger"})
        EXPECT_GT(summary.Counts[kind], 0) << kind;

    Db->Open();
    // ACCT: a plain scan, ordered by its indexes, and looked up by them.
    EXPECT_EQ(Accounts("SELECT ID, BAL, BASE FROM ACCT"), model.Acct);
    EXPECT_EQ(Accounts("SELECT * FROM ACCT ORDER BY BAL DESC"), model.Acct);
    {
        auto q = Query("SELECT ID, BAL FROM ACCT ORDER BY BAL");
        q->Open();
        std::vector<int64_t> order;
        for (q->First(); !q->Eof(); q->Next()) order.push_back(q->FieldByName("BAL")->AsLargeInt());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(order.size(), model.Acct.size());
    }
    auto byId = Query("SELECT BAL, BASE FROM ACCT WHERE ID = :I");
    auto byBal = Query("SELECT COUNT(*) AS N FROM ACCT WHERE BAL = :B");
    for (const auto& [id, account] : model.Acct) {
        byId->ParamByName("I")->SetAsInteger(id);
        byId->Open();
        EXPECT_EQ(byId->RecordCount(), 1) << "account " << id;
        EXPECT_EQ(byId->FieldByName("BAL")->AsLargeInt(), account.Bal) << "account " << id;
        EXPECT_EQ(byId->FieldByName("BASE")->AsLargeInt(), account.Base) << "account " << id;
        byId->Close();
        byBal->ParamByName("B")->SetAsInteger(static_cast<int32_t>(account.Bal));
        byBal->Open();
        EXPECT_EQ(byBal->FieldByName("N")->AsInteger(),
                  std::count_if(model.Acct.begin(), model.Acct.end(),
                                [&](const auto& a) { return a.second.Bal == account.Bal; }))
            << "balance " << account.Bal;
        byBal->Close();
    }

    // LEDG: the table component by no index and by each index, in that index's order.
    for (const std::string index : {"", "BY_XFER", "BY_ACC"}) {
        auto t = Table("LEDG");
        t->SetIndexName(index);
        t->Open();
        EXPECT_EQ(LedgerRows(*t), model.Ledg) << "LEDG by '" << index << "'";
        std::vector<std::pair<int32_t, int64_t>> keys;
        for (t->First(); !t->Eof(); t->Next())
            keys.emplace_back(t->FieldByName(index == "BY_ACC" ? "ACC" : "XFER")->AsInteger(),
                              index == "BY_ACC" ? -t->FieldByName("AMT")->AsLargeInt() : 0);
        if (!index.empty()) {
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << index;
        }
    }
    {
        auto all = Query("SELECT * FROM LEDG WHERE AMT <> 0");
        all->Open();
        EXPECT_EQ(LedgerRows(*all), model.Ledg);
    }
    auto byXfer = Query("SELECT COUNT(*) AS N, SUM(AMT) AS S FROM LEDG WHERE XFER = :T");
    std::set<int32_t> transfers;
    for (const auto& [id, row] : model.Ledg) transfers.insert(row.Xfer);
    for (const int32_t xfer : transfers) {
        byXfer->ParamByName("T")->SetAsInteger(xfer);
        byXfer->Open();
        EXPECT_EQ(byXfer->FieldByName("N")->AsInteger(), 2) << "transfer " << xfer;
        EXPECT_EQ(byXfer->FieldByName("S")->AsInteger(), 0) << "transfer " << xfer;
        byXfer->Close();
    }
    auto byAcc = Query("SELECT COUNT(*) AS N FROM LEDG WHERE ACC = :A AND AMT < 0");
    for (const auto& [acc, account] : model.Acct) {
        byAcc->ParamByName("A")->SetAsInteger(acc);
        byAcc->Open();
        EXPECT_EQ(
            byAcc->FieldByName("N")->AsInteger(),
            std::count_if(model.Ledg.begin(), model.Ledg.end(),
                          [&](const auto& r) { return r.second.Acc == acc && r.second.Amt < 0; }))
            << "account " << acc;
        byAcc->Close();
    }
}

}  // namespace
}  // namespace vex::test
