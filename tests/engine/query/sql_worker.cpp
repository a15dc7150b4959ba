// The SQL tests' worker, a program of its own so that each worker is a real process sharing
// nothing with the test but the database file:
//   sql_worker load FILE P SECONDS   runs the load of sql_load.h as worker P (multi-user) for
//                                    SECONDS and writes its log to stdout
//   sql_worker crash FILE KILL_AT [multi|single [FROM TO]]
//                                    runs the script of sql_crash.h (its steps FROM to TO); KILL_AT
//                                    > 0 kills the process at that write of the database file
//                                    (see crash_point.h)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_error.h"
#include "engine/query/query.h"
#include "engine/query/sql_crash.h"
#include "engine/query/sql_load.h"
#include "engine/startup.h"
#include "engine/storage/file/crash_point.h"
#include "engine/storage/whole/crash_workload.h"
#include "platform/db/field.h"

namespace vex::test {
namespace {

// One line to fd in one unbuffered write, so that a kill right after it loses nothing of it.
void Say(int fd, const std::string& line) {
    // The newline joins the text before the call, so a line and its end go out together; Replay in
    // sql_load.h splits the log at newlines.
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// Only sets the query up: the caller prepares, opens or executes it and owns it. In
// Query(...)->ExecSQL() the object lives until the end of that statement.
std::unique_ptr<TVexQuery> Query(const std::string& database, const std::string& sql) {
    auto q = std::make_unique<TVexQuery>();
    q->SetDatabaseName(database);
    q->SetSQL(sql);
    return q;
}

// --- the load ---

class LoadWorker {
  public:
    // The seed depends on p alone, so each worker number gets its own sequence of choices. FDb is
    // opened before the first Prepared call, since the queries reach the database by its name
    // LOAD.
    LoadWorker(const std::string& file, int32_t p, int fd) : FP(p), FFd(fd), FMix(7919u * p) {
        FDb.SetDatabaseName("LOAD");
        FDb.SetDatabaseFileName(file);
        FDb.SetMultiUser(true);
        FDb.Open();
        FDebit = Prepared("UPDATE ACCT SET BAL = BAL - :X WHERE ID = :A");
        FCredit = Prepared("UPDATE ACCT SET BAL = BAL + :X WHERE ID = :B");
        // One amount feeds both rows: with X = 50 the debit row D holds -50 and the credit row C
        // holds 50, so the pair sums to 0. T and N are bound once and used in both rows.
        FLedger = Prepared(
            "INSERT INTO LEDG (ID, XFER, ACC, AMT, NOTE) VALUES (:D, :T, :A, -:X, :N), "
            "(:C, :T, :B, 0 + :X, :N)");
        // Account A loses X and account B gains it in a single statement. BAL and BASE of a row
        // change by the same amount, so BAL = BASE + ledger sum holds without a ledger row.
        FMove = Prepared(
            "UPDATE ACCT SET BAL = BAL + CASE WHEN ID = :A THEN -:X ELSE :X END, "
            "BASE = BASE + CASE ID WHEN :A THEN 0 - :X ELSE :X END "
            "WHERE ID = :A OR ID = :B");
        // The transfer's amounts come back from its ledger rows.
        FArchive = Prepared(
            "UPDATE ACCT SET BASE = BASE + (SELECT SUM(L.AMT) FROM LEDG L "
            "WHERE L.XFER = :T AND L.ACC = ACCT.ID) "
            "WHERE ID IN (SELECT ACC FROM LEDG WHERE XFER = :T)");
        // Runs after FArchive in the same transaction, because FArchive reads the very rows this
        // deletes. The IN condition of FArchive also keeps other accounts out: for them the SUM
        // would be NULL, and so would BASE.
        FDrop = Prepared("DELETE FROM LEDG WHERE XFER = :T");
        FSumBal = Prepared("SELECT SUM(BAL) AS S FROM ACCT");
    }

    // Failed operations are logged and the loop goes on, so the result is 0 whatever the log says;
    // the verdict comes from the log's lines.
    int Run(double seconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        // Each kind (and each of the four checks) once first, however long that takes on a
        // loaded machine, then a random mix.
        static const char* const first[] = {"transfer", "move",  "archive", "rollback",
                                            "check",    "check", "check",   "check"};
        // The clock is looked at between operations only, so one that has begun runs to its end
        // even past the deadline.
        for (size_t op = 0; op < std::size(first) || std::chrono::steady_clock::now() < end;
             ++op) {
            // Drawn in the fixed first round too, because its parity picks how a transfer opens
            // its transaction. In the random mix the twenty values give 7 transfers, 3 moves, 2
            // archives, 1 rollback and 7 checks.
            const uint32_t r = FMix.Below(20);
            const std::string kind = op < std::size(first) ? first[op]
                                     : r < 7               ? "transfer"
                                     : r < 10              ? "move"
                                     : r < 12              ? "archive"
                                     : r < 13              ? "rollback"
                                                           : "check";
            const auto began = std::chrono::steady_clock::now();
            // Handlers are tried in order, so the two engine types, which carry an error code,
            // stand before std::exception, which is logged with code -1.
            try {
                if (kind == "transfer")
                    Transfer(r % 2 == 0);
                else if (kind == "move")
                    Move();
                else if (kind == "archive")
                    Archive();
                else if (kind == "rollback")
                    RolledBack();
                else
                    Check();
            } catch (const EVexException& e) {
                Failed(kind, e.NativeError, e.what());
            } catch (const EVexEngineError& e) {
                Failed(kind, e.FErrorCode, e.what());
            } catch (const std::exception& e) {
                Failed(kind, -1, e.what());
            }
            // Counts tries, not successes: a failed operation is included, with the time its
            // rollback took, and so is an archive that found nothing to do.
            auto& [ops, ms] = FTimes[kind];
            ++ops;
            ms += std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - began)
                      .count();
        }
        // The totals are written once, after the loop, so a worker that ends early leaves none of
        // them. A check that never passed has no C line.
        for (const auto& [kind, n] : FChecks) Say(FFd, "C " + kind + " " + std::to_string(n));
        for (const auto& [kind, t] : FTimes)
            Say(FFd, "T " + kind + " " + std::to_string(t.first) + " " + std::to_string(t.second));
        Say(FFd, "R " + std::to_string(FRolledBack));
        FDb.Close();
        return 0;
    }

  private:
    // Prepared once and run many times with new parameter values; the database must be open
    // already.
    std::unique_ptr<TVexQuery> Prepared(const std::string& sql) {
        auto q = Query("LOAD", sql);
        q->Prepare();
        return q;
    }
    // A wrong row count is logged as broken but not thrown, so the surrounding transaction carries
    // on and may commit. An exception from ExecSQL passes through to Run.
    void Exec(TVexQuery& q, int32_t rows, const char* what) {
        q.ExecSQL();
        if (q.RowsAffected() != rows)
            Broken(std::string(what) + " changed " + std::to_string(q.RowsAffected()) +
                   " rows, not " + std::to_string(rows));
    }
    // Called from the handlers in Run. An open transaction is ended first, so that the next
    // operation does not start inside it.
    void Failed(const std::string& kind, int32_t code, const std::string& text) {
        if (FDb.InTransaction()) {
            try {
                FDb.Rollback();
            } catch (const std::exception& e) {
                // Caught here because an exception leaving this method would also leave Run's
                // handler and end the worker.
                Say(FFd, "B rollback after a failure raised: " + std::string(e.what()));
            }
        }
        // A log record is one line, so line breaks inside an error text become spaces; otherwise
        // Replay would take the rest of the text for further records.
        std::string line = text;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        Say(FFd, "E " + std::to_string(code) + " " + kind + ": " + line);
    }
    void Broken(const std::string& text) { Say(FFd, "B " + text); }

    // Two different accounts and an amount.
    void Pick(int32_t& from, int32_t& to, int32_t& amount) {
        from = static_cast<int32_t>(FMix.Below(sqlload::Accounts)) + 1;
        // Drawn from one account fewer and then moved past from, which makes the two differ
        // without a second draw. With from = 5, draws 1 to 4 stay and 5 to 11 become 6 to 12.
        to = static_cast<int32_t>(FMix.Below(sqlload::Accounts - 1)) + 1;
        if (to >= from) ++to;
        amount = static_cast<int32_t>(FMix.Below(300)) + 1;
    }
    static void Set(TVexQuery& q, const char* name, int32_t value) {
        q.ParamByName(name)->SetAsInteger(value);
    }
    int64_t SumOfBalances() {
        // Opened and closed each time, so every call runs the SELECT anew; inside a transaction it
        // is meant to see that transaction's own changes.
        FSumBal->Open();
        const int64_t sum = FSumBal->FieldByName("S")->AsLargeInt();
        FSumBal->Close();
        return sum;
    }

    // Debit, a look at the half-done transfer from inside, credit, the two ledger rows, commit;
    // by the SQL statements or the database component.
    void Transfer(bool bySql) {
        int32_t from = 0, to = 0, amount = 0;
        Pick(from, to, amount);
        // The first transfer of worker 2 is 200001, with ledger rows 400002 and 400003. Workers'
        // numbers stay apart while each makes fewer than 100000 transfers. A failed transfer uses
        // its number up, so no later one repeats it.
        const int32_t xfer = FP * sqlload::XferBase + ++FTransfers;
        if (bySql)
            Query("LOAD", "START TRANSACTION")->ExecSQL();
        else
            FDb.StartTransaction();
        Set(*FDebit, "X", amount);
        Set(*FDebit, "A", from);
        Exec(*FDebit, 1, "the debit");
        // The debit is done and the credit is not, so an amount of 50 must leave 11950 of the
        // 12000. Another sum means that the query misses this debit or sees a change from
        // elsewhere.
        const int64_t halfway = SumOfBalances();
        if (halfway != sqlload::Total - amount)
            Broken("inside a transfer of " + std::to_string(amount) + " the balances sum to " +
                   std::to_string(halfway));
        Set(*FCredit, "X", amount);
        Set(*FCredit, "B", to);
        Exec(*FCredit, 1, "the credit");
        Set(*FLedger, "D", sqlload::DebitRow(xfer));
        Set(*FLedger, "C", sqlload::CreditRow(xfer));
        Set(*FLedger, "T", xfer);
        Set(*FLedger, "A", from);
        Set(*FLedger, "B", to);
        Set(*FLedger, "X", amount);
        // The ledger check rebuilds this text in SQL from XFER and compares it, so the two forms
        // must stay the same.
        FLedger->ParamByName("N")->SetAsString(sqlload::Note(xfer));
        Exec(*FLedger, 2, "the ledger insert");
        if (bySql)
            Query("LOAD", "COMMIT")->ExecSQL();
        else
            FDb.Commit(false);
        // Written only after the commit has returned; a failure before that throws past this line,
        // so the model never gets a transfer that did not commit.
        Say(FFd, "X " + std::to_string(xfer) + " " + std::to_string(from) + " " +
                     std::to_string(to) + " " + std::to_string(amount));
        // From here on Archive may pick it.
        FLive.push_back(xfer);
    }

    // One statement outside a transaction moves an amount in BAL and BASE alike.
    void Move() {
        int32_t from = 0, to = 0, amount = 0;
        Pick(from, to, amount);
        Set(*FMove, "A", from);
        Set(*FMove, "B", to);
        Set(*FMove, "X", amount);
        // Pick gave two different accounts, so exactly two rows must match.
        Exec(*FMove, 2, "the move");
        Say(FFd, "M " + std::to_string(from) + " " + std::to_string(to) + " " +
                     std::to_string(amount));
    }

    // One of this worker's transfers leaves the ledger; its amounts go into BASE.
    void Archive() {
        // Happens when no transfer of this worker has committed yet or all are archived.
        if (FLive.empty()) return;
        const size_t at = FMix.Below(static_cast<uint32_t>(FLive.size()));
        const int32_t xfer = FLive[at];
        Query("LOAD", "START TRANSACTION")->ExecSQL();
        Set(*FArchive, "T", xfer);
        // The transfer's two accounts differ, so two rows change: for 50 moved from 3 to 7, BASE
        // of 3 falls by 50 and BASE of 7 rises by 50, just what the deleted ledger rows stood for.
        Exec(*FArchive, 2, "the archive update");
        Set(*FDrop, "T", xfer);
        Exec(*FDrop, 2, "the archive delete");
        Query("LOAD", "COMMIT")->ExecSQL();
        // Replay accepts this line only after the X line of the same transfer in the same log,
        // which holds because a worker archives only its own transfers.
        Say(FFd, "A " + std::to_string(xfer));
        // Removed only after the commit, so a transfer whose archiving failed can be picked again.
        FLive.erase(FLive.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // A transfer taken back: nothing of it may stay.
    void RolledBack() {
        int32_t from = 0, to = 0, amount = 0;
        Pick(from, to, amount);
        // Begun by the database component and ended below by an SQL ROLLBACK, so the two ways must
        // act on the same transaction.
        FDb.StartTransaction();
        Set(*FDebit, "X", amount);
        Set(*FDebit, "A", from);
        Exec(*FDebit, 1, "the debit");
        // Takes every ledger row of the account, those of other workers' transfers included. Their
        // number varies and may be 0, so it is not checked through Exec.
        auto q = Query("LOAD", "DELETE FROM LEDG WHERE ACC = " + std::to_string(to));
        q->ExecSQL();
        Query("LOAD", "ROLLBACK")->ExecSQL();
        ++FRolledBack;
        // A debit that stayed would show here as a sum below 12000. Ledger rows that stayed
        // deleted do not change this sum; the join and pairs checks can show them.
        const int64_t sum = SumOfBalances();
        if (sum != sqlload::Total)
            Broken("after a rollback the balances sum to " + std::to_string(sum));
    }

    // Only passes are counted; a failure becomes a B line with the kind and the values read.
    void Checked(const char* kind, bool ok, const std::string& what) {
        if (ok)
            ++FChecks[kind];
        else
            Broken(std::string(kind) + ": " + what);
    }

    // The invariants, each read by one SELECT outside any transaction.
    void Check() {
        // The four checks take turns, so the four check entries in Run's first round cover one
        // each. The number advances before the query runs, so a check that throws is not repeated
        // at the next turn.
        switch (FCheckNo++ % 4) {
            case 0: {
                auto q = Query("LOAD",
                               "SELECT COUNT(*) AS N, SUM(BAL) AS S, SUM(BASE) AS B, "
                               "MIN(BAL + 0) AS LO FROM ACCT");
                q->Open();
                const int64_t n = q->FieldByName("N")->AsLargeInt(),
                              s = q->FieldByName("S")->AsLargeInt(),
                              b = q->FieldByName("B")->AsLargeInt();
                // Transfers, moves and archives each take from one account what they give to
                // another, so BAL and BASE both keep their sum of 12000 over the 12 accounts.
                Checked("sums", n == sqlload::Accounts && s == sqlload::Total && b == s,
                        std::to_string(n) + " accounts, BAL " + std::to_string(s) + ", BASE " +
                            std::to_string(b));
                break;
            }
            case 1: {
                // Every account by a join with its ledger rows, grouped.
                auto q = Query("LOAD",
                               "SELECT A.ID, A.BAL, A.BASE, COUNT(L.ID) AS N, SUM(L.AMT) AS S "
                               "FROM ACCT A LEFT JOIN LEDG L ON L.ACC = A.ID "
                               "GROUP BY A.ID, A.BAL, A.BASE ORDER BY A.ID");
                q->Open();
                int32_t rows = 0;
                std::string bad;
                for (q->First(); !q->Eof(); q->Next()) {
                    ++rows;
                    const int64_t bal = q->FieldByName("BAL")->AsLargeInt();
                    const int64_t base = q->FieldByName("BASE")->AsLargeInt();
                    const int64_t n = q->FieldByName("N")->AsLargeInt();
                    // An account without ledger rows still comes out of the LEFT JOIN, with
                    // COUNT(L.ID) 0 and a NULL sum; the two must occur together, and the sum then
                    // counts as 0.
                    const bool none = q->FieldByName("S")->IsNull();
                    const int64_t s = none ? 0 : q->FieldByName("S")->AsLargeInt();
                    // Sorted IDs run from 1 without gaps, so each equals the count of rows so far;
                    // a missing or doubled account breaks that. A debit of 50 alone gives BAL 950
                    // = BASE 1000 + (-50).
                    if (bal != base + s || none != (n == 0) ||
                        q->FieldByName("ID")->AsInteger() != rows)
                        bad += " account " + q->FieldByName("ID")->AsString() + ": BAL " +
                               std::to_string(bal) + ", BASE " + std::to_string(base) +
                               ", ledger " + std::to_string(s) + " in " + std::to_string(n);
                }
                Checked("join", rows == sqlload::Accounts && bad.empty(),
                        std::to_string(rows) + " rows" + bad);
                break;
            }
            case 2: {
                // No transfer with one row, or two that do not cancel.
                auto q = Query("LOAD",
                               "SELECT XFER, COUNT(*) AS N, SUM(AMT) AS S FROM LEDG "
                               "GROUP BY XFER HAVING COUNT(*) <> 2 OR SUM(AMT) <> 0");
                q->Open();
                std::string bad;
                // The HAVING clause lets only faulty transfers through, so an empty result passes;
                // each one found is listed as number:rows:sum.
                for (q->First(); !q->Eof(); q->Next())
                    bad += " " + q->FieldByName("XFER")->AsString() + ":" +
                           q->FieldByName("N")->AsString() + ":" +
                           q->FieldByName("S")->AsString();
                Checked("pairs", bad.empty(), "transfers" + bad);
                break;
            }
            default: {
                // Every ledger row has its account, and the notes follow their transfers.
                auto q = Query("LOAD",
                               "SELECT COUNT(*) AS N, SUM(L.AMT) AS S, "
                               "MAX(CASE WHEN L.NOTE = 'xfer ' || CAST(L.XFER AS VARCHAR(12)) "
                               "THEN 0 ELSE 1 END) AS W FROM LEDG L JOIN ACCT A ON A.ID = L.ACC");
                q->Open();
                auto all = Query("LOAD", "SELECT COUNT(*) AS N FROM LEDG");
                all->Open();
                const int64_t joined = q->FieldByName("N")->AsLargeInt();
                // On an empty ledger SUM and MAX are NULL, which is a valid state and counts as 0.
                const int64_t sum = q->FieldByName("S")->IsNull() ? 0 : q->FieldByName("S")->AsLargeInt();
                const int64_t wrong = q->FieldByName("W")->IsNull() ? 0 : q->FieldByName("W")->AsLargeInt();
                const int64_t rows = all->FieldByName("N")->AsLargeInt();
                // Another commit may come between the two statements: only the first is whole.
                Checked("ledger", sum == 0 && joined % 2 == 0 && wrong == 0,
                        std::to_string(joined) + " joined rows summing to " +
                            std::to_string(sum) + ", " + std::to_string(wrong) + " wrong notes");
                // This count is not compared with the joined one, but it must be even by itself,
                // as each commit adds or removes ledger rows in pairs.
                if (rows % 2 != 0) Broken("ledger: " + std::to_string(rows) + " rows");
                break;
            }
        }
    }

    // Declared before the queries, so it is destroyed after them.
    TVexDatabase FDb;
    const int32_t FP;
    const int FFd;
    Mix FMix;
    int32_t FTransfers = 0;
    int64_t FRolledBack = 0;
    // Transfers this worker has committed and not yet archived.
    std::vector<int32_t> FLive;
    std::map<std::string, int64_t> FChecks;
    std::map<std::string, std::pair<int64_t, int64_t>> FTimes;  // operations and milliseconds
    uint32_t FCheckNo = 0;
    std::unique_ptr<TVexQuery> FDebit, FCredit, FLedger, FMove, FArchive, FDrop, FSumBal;
};

}  // namespace
}  // namespace vex::test

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // A load takes exactly its three arguments, while a crash run needs only the file and KILL_AT.
    if (!((mode == "load" && argc == 5) || (mode == "crash" && argc >= 4))) {
        std::fprintf(stderr,
                     "usage: sql_worker load FILE P SECONDS | sql_worker crash FILE KILL_AT "
                     "[multi|single [FROM TO]]\n");
        return 2;
    }
    // Stands outside the try block, so it outlives the worker and its database, also when an
    // exception unwinds them.
    vex::EngineGuard engine;
    try {
        if (mode == "load") {
            vex::test::LoadWorker worker(argv[2], std::atoi(argv[3]), STDOUT_FILENO);
            return worker.Run(std::atof(argv[4]));
        }
        // FROM and TO count only when both are given; otherwise the whole script runs, as 1 and 0
        // mean from the first step to the last. Any fourth argument other than multi, or none,
        // means single-user.
        return vex::test::sqlcrash::RunScript(
            argv[2], std::atoll(argv[3]), argc > 4 && std::string(argv[4]) == "multi",
            STDOUT_FILENO, argc > 6 ? std::atoi(argv[5]) : 1, argc > 6 ? std::atoi(argv[6]) : 0);
    } catch (const std::exception& e) {
        // Goes to stderr because stdout carries the log or the step reports. Exit code 4 tells
        // this apart from 2, a wrong command line.
        std::fprintf(stderr, "sql_worker: %s\n", e.what());
        return 4;
    }
}
