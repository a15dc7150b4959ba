// A process running the SQL script of sql_crash.h (statements and transactions through the
// query and database components) is killed at every write of the file and its journal. After
// each kill the file, opened by another process (or taken up by one that held it open all
// along), holds the state after the last step the worker acknowledged, or after the step whose
// commit was under way, never anything else; it is not flagged; its indexes name the rows a plain
// scan finds; and it takes the next commit. Without its journal a file cut in a commit is flagged,
// and the database component's repair, offered on opening, makes it consistent again, keeping
// every row the cut commit left alone.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "engine/components/component_fixture.h"
#include "engine/components/table.h"
#include "engine/query/sql_crash.h"
#include "fixtures/crash_child.h"

namespace vex::test {
namespace {

using sqlcrash::State;

// The worker: the program, or a fork of this process (no start-up of a sanitized program, so
// most kill points cost little). A fork is made before this process opens the file, so that it
// shares no descriptor, and so no byte lock, with it.
enum class Child { Program, Fork };
using ChildResult = CrashChild;

// A worker running step n of the script on file (which holds the state after step n - 1);
// started once ready, run in this process, has returned.
ChildResult RunWorker(Child how, const std::string& file, int64_t killAt, bool multiUser,
                      int32_t n, const std::function<void()>& ready = {}) {
    const std::string kill = std::to_string(killAt), step = std::to_string(n);
    std::vector<std::string> program;
    if (how == Child::Program)
        program = {VEXOR_SQL_WORKER, "crash", file, kill, multiUser ? "multi" : "single", step,
                   step};
    return RunCrashChild(
        [&](int out) { return sqlcrash::RunScript(file, killAt, multiUser, out, n, n); }, program,
        ready);
}

enum class Outcome { Clean, OldInCommit, NewInCommit, Repaired, Wrong };
const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Clean:
            return "no commit under way: the last acknowledged state";
        case Outcome::OldInCommit:
            return "commit under way: the state before it";
        case Outcome::NewInCommit:
            return "commit under way: the state after it";
        case Outcome::Repaired:
            return "journal lost: flagged and repaired";
        case Outcome::Wrong:
            return "wrong";
    }
    return "";
}

class QueryCrash : public ComponentFileTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool MultiUser() const { return GetParam(); }
    void SetUp() override {
        ComponentFileTest::SetUp();
        Base = Dir + "/base.vdb";
        Work = Dir + "/work.vdb";
        Lost = Dir + "/lost.vdb";
        States = sqlcrash::States();
        auto d = Opened(Base, "BASE");
        for (const std::string& sql : sqlcrash::Schema()) Run("BASE", sql);
        Run("BASE", sqlcrash::BaseInsert());
        ASSERT_EQ(Read("BASE"), States[0]);
    }
    void TearDown() override {
        Held.reset();
        DefaultSession->DropConnections();
        ComponentFileTest::TearDown();
    }

    // A database component named name on file, opened; on a file flagged for repair it repairs
    // when repair is true, and notes that it was asked.
    std::unique_ptr<TVexDatabase> Opened(const std::string& file, const std::string& name,
                                         bool repair = false, bool create = false) {
        auto d = std::make_unique<TVexDatabase>();
        d->SetDatabaseName(name);
        d->SetDatabaseFileName(file);
        d->SetPageSize(1024);
        d->SetMultiUser(MultiUser());
        d->OnNeedRepair = [this, repair](TVexDatabase&, bool& doRepair) {
            Asked = true;
            doRepair = repair;
        };
        if (create || !std::filesystem::exists(file)) d->CreateDatabase();
        d->Open();
        return d;
    }
    static void Run(const std::string& database, const std::string& sql) {
        TVexQuery q;
        q.SetDatabaseName(database);
        q.SetSQL(sql);
        q.ExecSQL();
    }
    // The tables by SQL; every index of ITEM must name the same rows as a plain scan, in its
    // order.
    State Read(const std::string& database) {
        State s;
        TVexQuery q;
        q.SetDatabaseName(database);
        q.SetSQL("SELECT ID, QTY, NAME FROM ITEM");
        q.Open();
        for (q.First(); !q.Eof(); q.Next())
            EXPECT_TRUE(s.Items
                            .emplace(q.FieldByName("ID")->AsInteger(),
                                     sqlcrash::Item{q.FieldByName("QTY")->AsInteger(),
                                                    q.FieldByName("NAME")->AsString()})
                            .second);
        q.Close();
        q.SetSQL("SELECT TOTAL FROM STOCK WHERE K = 1");
        q.Open();
        EXPECT_EQ(q.RecordCount(), 1);
        s.Total = q.FieldByName("TOTAL")->AsLargeInt();
        q.Close();
        for (const std::string index : {"", "BY_QTY", "BY_NAME"}) {
            TVexTable t;
            t.SetDatabaseName(database);
            t.SetTableName("ITEM");
            t.SetIndexName(index);
            t.Open();
            std::map<int32_t, sqlcrash::Item> rows;
            std::vector<sqlcrash::Item> order;
            for (t.First(); !t.Eof(); t.Next()) {
                order.push_back({t.FieldByName("QTY")->AsInteger(), t.FieldByName("NAME")->AsString()});
                rows.emplace(t.FieldByName("ID")->AsInteger(), order.back());
            }
            EXPECT_EQ(rows, s.Items) << "ITEM by '" << index << "'";
            EXPECT_EQ(order.size(), s.Items.size()) << "ITEM by '" << index << "'";
            if (index == "BY_QTY") {
                EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](auto& a, auto& b) {
                    return a.Qty < b.Qty;
                }));
            }
            if (index == "BY_NAME") {
                // Descending, letters compared without regard to case (the names are ASCII).
                auto lower = [](std::string text) {
                    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    return text;
                };
                auto it = std::is_sorted_until(order.begin(), order.end(), [&](auto& a, auto& b) {
                    return lower(a.Name) > lower(b.Name);
                });
                EXPECT_TRUE(it == order.end()) << (it - 1)->Name << " before " << it->Name;
            }
        }
        return s;
    }
    // The file takes a commit after the kill and keeps it.
    void NextCommit(std::unique_ptr<TVexDatabase>& d, const std::string& file, State expected) {
        const std::string name = d->DatabaseName();
        Run(name, "START TRANSACTION");
        Run(name, "INSERT INTO ITEM (ID, QTY, NAME) VALUES (800001, 2, 'after')");
        Run(name, "UPDATE STOCK SET TOTAL = TOTAL + 1000");
        Run(name, "COMMIT");
        d.reset();
        DefaultSession->DropConnections();
        expected.Items[800001] = {2, "after"};
        expected.Total += 1000;
        auto again = Opened(file, "AGAIN");
        EXPECT_EQ(Read("AGAIN"), expected);
        again.reset();
        DefaultSession->DropConnections();
        EXPECT_FALSE(std::filesystem::exists(JournalFileName(file)));
    }

    // The kill at write k of step n (counted from the worker's start), the file checked.
    Outcome KillAndCheck(int32_t n, int64_t k, Child how, bool loseJournal) {
        std::filesystem::copy_file(Snapshots[static_cast<size_t>(n - 1)], Work,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(JournalFileName(Work));
        const ChildResult child = RunWorker(how, Work, k, MultiUser(), n, [&] {
            if (!MultiUser()) return;
            Held = Opened(Work, "HELD");
            EXPECT_EQ(Read("HELD"), States[static_cast<size_t>(n - 1)]);
        });
        EXPECT_EQ(child.Signal, SIGKILL) << "exit " << child.ExitCode;
        const int32_t done = child.Done(), inCommit = child.InCommit();
        const State& before = States[static_cast<size_t>(done)];
        const State* after = inCommit != 0 ? &States[static_cast<size_t>(inCommit)] : nullptr;
        if (loseJournal && after != nullptr && !MultiUser()) {
            std::filesystem::copy_file(Work, Lost,
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(JournalFileName(Lost));
            if (RepairWithoutJournal(before, *after)) return Outcome::Repaired;
        }

        Asked = false;
        std::unique_ptr<TVexDatabase> d;
        if (MultiUser()) {
            // The holder takes up the file where the worker left it: its next look at the
            // header undoes the cut commit.
            d = std::move(Held);
        } else {
            d = Opened(Work, "AFTER");
            EXPECT_FALSE(d->Handle()->FRepairNeeded);
        }
        EXPECT_FALSE(Asked) << "the repair was offered";
        const State now = Read(d->DatabaseName());
        Outcome outcome = Outcome::Wrong;
        if (now == before)
            outcome = after != nullptr ? Outcome::OldInCommit : Outcome::Clean;
        else if (after != nullptr && now == *after)
            outcome = Outcome::NewInCommit;
        EXPECT_NE(outcome, Outcome::Wrong)
            << "acknowledged step " << done << ", " << now.Items.size() << " rows, total "
            << now.Total;
        if (outcome == Outcome::Wrong) return outcome;
        NextCommit(d, Work, now);
        return outcome;
    }

    // The file without its journal: when flagged, the repair offered on opening makes it
    // consistent; the rows the cut commit left alone are all there as they were, every other
    // row is there in its old or its new version or not at all. False when not flagged.
    bool RepairWithoutJournal(const State& before, const State& after) {
        Asked = false;
        ScriptedDialogs dialogs;
        auto d = Opened(Lost, "LOST", true);
        // The repair names the damaged rows it dropped; a table it could not read at all would
        // be dropped whole, which it must not be.
        for (const std::string& text : dialogs.Shown) {
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(line.empty() || line.find("damaged rows") != std::string::npos)
                    << line;
        }
        if (!Asked) {
            d.reset();
            DefaultSession->DropConnections();
            return false;
        }
        EXPECT_FALSE(d->Handle()->FRepairNeeded);
        EXPECT_FALSE(std::filesystem::exists(Lost + ".bak"));
        const State now = Read("LOST");
        EXPECT_TRUE(now.Total == before.Total || now.Total == after.Total) << now.Total;
        // Every row the cut commit left alone is there as it was, also one on a page the
        // commit took other rows from.
        for (const auto& [id, item] : before.Items) {
            auto it = after.Items.find(id);
            if (it == after.Items.end() || it->second != item) continue;
            EXPECT_TRUE(now.Items.count(id) != 0 && now.Items.at(id) == item)
                << "row " << id << " left alone by the cut commit";
        }
        for (const auto& [id, item] : now.Items) {
            const bool old = before.Items.count(id) != 0 && before.Items.at(id) == item;
            const bool fresh = after.Items.count(id) != 0 && after.Items.at(id) == item;
            EXPECT_TRUE(old || fresh) << "row " << id << " " << item.Qty << " " << item.Name;
        }
        NextCommit(d, Lost, now);
        return true;
    }

    std::string Base, Work, Lost;
    std::vector<State> States;
    std::unique_ptr<TVexDatabase> Held;
    bool Asked = false;
    // Snapshots[n]: the file after step n of the script.
    std::vector<std::string> Snapshots;
};

TEST_P(QueryCrash, KilledAtEveryWriteLeavesACommittedStateOrARepairableFile) {
    // The script step by step, each step in a worker of its own started on the file the step
    // before left: the file after each step is kept, so that a kill in step n replays nothing
    // before it.
    const auto steps = static_cast<int32_t>(sqlcrash::Script().size());
    std::filesystem::copy_file(Base, Work);
    Snapshots = {Base};
    std::vector<ChildResult> full{ChildResult{}};
    for (int32_t n = 1; n <= steps; ++n) {
        full.push_back(RunWorker(n == 1 ? Child::Program : Child::Fork, Work, 0, MultiUser(), n));
        ASSERT_EQ(full.back().ExitCode, 0) << "step " << n;
        ASSERT_EQ(full.back().Done(), n);
        Snapshots.push_back(Dir + "/after" + std::to_string(n) + ".vdb");
        std::filesystem::copy_file(Work, Snapshots.back());
    }
    {
        auto d = Opened(Work, "FULL");
        EXPECT_EQ(Read("FULL"), States.back());
    }
    DefaultSession->DropConnections();

    // Every write of every step with VEXOR_CRASH_EVERY_WRITE set; else of each step the first
    // and last two writes and the middle one; multi-user only the writes of the commits, with
    // this process holding the file. Most in a fork of this process, the first, a middle and
    // the last write of the large commit in the program.
    const bool every = std::getenv("VEXOR_CRASH_EVERY_WRITE") != nullptr;
    const int32_t large = 5;
    std::set<std::pair<int32_t, int64_t>> points;
    std::ostringstream writes;
    int64_t total = 0;
    for (int32_t n = 1; n <= steps; ++n) {
        const ChildResult& run = full[static_cast<size_t>(n)];
        const int64_t from = MultiUser() ? std::max(run.At("commit", n), run.At("rollback", n))
                                         : run.At("open", n - 1);
        const int64_t to = run.At("done", n);
        writes << " " << to - from;
        total += to - from;
        if (every)
            for (int64_t k = from + 1; k <= to; ++k) points.insert({n, k});
        if (to > from) points.insert({n, (from + 1 + to) / 2});
        for (int64_t i = 0; i < 2 && from + 1 + i <= to; ++i) {
            points.insert({n, from + 1 + i});
            points.insert({n, to - i});
        }
    }
    const ChildResult& big = full[large];
    const int64_t commit = big.At("commit", large), done = big.At("done", large);
    const std::set<int64_t> program{commit + 1, (commit + done) / 2, done};
    std::map<Outcome, int32_t> outcomes;
    std::ostringstream table;
    for (const auto& [n, k] : points) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of step " + std::to_string(n));
        const Child how = n == large && program.count(k) != 0 ? Child::Program : Child::Fork;
        Outcome o = Outcome::Wrong;
        try {
            o = KillAndCheck(n, k, how, k % 2 == 0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "after the kill: " << e.what();
        }
        Held.reset();
        DefaultSession->DropConnections();
        ++outcomes[o];
        table << "  step " << n << ", write " << k << ": " << OutcomeName(o) << "\n";
        if (HasFailure()) break;
    }
    std::cout << points.size() << " kill points of " << total << " writes (by step:"
              << writes.str() << ")\n";
    for (const auto& [o, count] : outcomes)
        std::cout << "  " << count << " x " << OutcomeName(o) << "\n";
    if (std::getenv("VEXOR_CRASH_TABLE") != nullptr) std::cout << table.str();
    EXPECT_GT(outcomes[Outcome::NewInCommit] + outcomes[Outcome::Clean], 0);
    if (!MultiUser()) {
        EXPECT_GT(outcomes[Outcome::OldInCommit], 0);
        EXPECT_GT(outcomes[Outcome::Repaired], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, QueryCrash, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "MultiUser" : "SingleUser");
});

}  // namespace
}  // namespace vex::test
