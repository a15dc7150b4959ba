// Crash safety of committed transactions: a writer child commits transactions of 1 to 500
// changed rows (with BLOBs at the cursor level) and is killed at chosen writes, flushes and size
// changes of the database file and its journal (every one of the small transactions, a sample of
// the large one). After each kill the file, opened by another process (or taken up by one that
// had it open all along), must hold every committed transaction whole and the interrupted one
// whole or not at all, and must not be flagged. Without its journal an interrupted commit leaves
// the file flagged, and a repair scan still finds every row the commit left alone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/storage/file/rollback_journal.h"
#include "engine/storage/whole/crash_workload.h"
#include "engine/storage/whole/crash_writer.h"
#include "engine/storage/whole/row_store.h"
#include "fixtures/crash_child.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::RowChange;
using test::RowOp;
using test::RowScan;
using test::RowState;
using test::RowStore;
using test::RunPlan;

// The writer runs as the crash_writer program, or (cheaper, for the sweep over every write) in
// a fork of this process, which has the engine started already.
enum class Child { Program, Fork };
using test::CrashChild;
using ChildResult = CrashChild;

ChildResult RunWriter(Child how, const std::string& file, int32_t root, int32_t first,
                      int64_t killAt, const std::string& password, bool multiUser) {
    std::vector<std::string> program;
    if (how == Child::Program) {
        program = {VEXOR_CRASH_WRITER, file, std::to_string(root), std::to_string(first),
                   std::to_string(killAt)};
        if (!password.empty() || multiUser) program.push_back(password);
        if (multiUser) program.push_back("multi");
    }
    return test::RunCrashChild(
        [&](int out) {
            return test::RunCrashWriter(file, root, static_cast<size_t>(first), killAt, password,
                                        out, multiUser);
        },
        program);
}

// What the file showed after one kill.
enum class Outcome { Clean, OldAfterKillInCommit, NewAfterKillInCommit, Flagged, Wrong };
const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Clean:
            return "no commit under way: last committed state";
        case Outcome::OldAfterKillInCommit:
            return "commit under way: the state before it";
        case Outcome::NewAfterKillInCommit:
            return "commit under way: the state after it";
        case Outcome::Flagged:
            return "flagged as needing repair";
        case Outcome::Wrong:
            return "neither the old nor the new state";
    }
    return "";
}

// The file's password and the level the writer drives the table at.
struct CrashCase {
    std::string Password;
    bool Cursor = false;
    // The writer and the checking parent open the file multi-user, the parent before the kill.
    bool MultiUser = false;
};

class CrashSafetyTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vexcrash_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Base = Dir + "/base.vdb";
        Work = Dir + "/work.vdb";
        Plan = test::MakeRunPlan();
        if (GetParam().Cursor) {
            Root = -1;
            test::CursorStore::Create(Base, Password());
            test::CursorStore store(Base, Password());
            MakeBase(store);
        } else {
            Root = RowStore::Create(Base, {1024, Password()});
            RowStore store(Base, Root, Password());
            MakeBase(store);
        }
    }
    template <class Store>
    void MakeBase(Store& store) {
        store.Scan();
        for (const RowChange& c : Plan.Transactions[0]) store.Apply(c);
        store.Commit();
    }
    const std::string& Password() const { return GetParam().Password; }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    ChildResult Kill(int64_t k, Child how) {
        std::filesystem::copy_file(Base, Work, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(JournalFileName(Work));
        if (GetParam().MultiUser) {
            // Open and read before the kill: this process takes up the file where it was left.
            Held = std::make_unique<test::CursorStore>(Work, Password(), true);
            Held->Scan();
        }
        return RunWriter(how, Work, Root, 1, k, Password(), GetParam().MultiUser);
    }

    // The rows transaction txn touched.
    std::set<int32_t> Touched(int32_t txn) const {
        std::set<int32_t> ids;
        for (const RowChange& c : Plan.Transactions[static_cast<size_t>(txn)]) ids.insert(c.ID);
        return ids;
    }

    // Checks the file after a kill and says what a reader saw.
    Outcome Check(int64_t k, const ChildResult& child) {
        if (GetParam().Cursor) {
            const bool multi = GetParam().MultiUser;
            auto store =
                multi ? std::move(Held) : std::make_unique<test::CursorStore>(Work, Password());
            return CheckStore(k, child, store, [&] {
                return std::make_unique<test::CursorStore>(Work, Password(), multi);
            });
        }
        auto store = std::make_unique<RowStore>(Work, Root, Password());
        return CheckStore(k, child, store,
                          [&] { return std::make_unique<RowStore>(Work, Root, Password()); });
    }

    template <class Store, class Reopen>
    Outcome CheckStore(int64_t k, const ChildResult& child, std::unique_ptr<Store>& store,
                       const Reopen& reopen) {
        const int32_t done = child.Done();
        const int32_t inCommit = child.InCommit();
        const RowState& before = Plan.States[static_cast<size_t>(done)];
        const RowState* after =
            inCommit != 0 ? &Plan.States[static_cast<size_t>(inCommit)] : nullptr;
        // The next transaction goes on from whichever state the file holds; in a file that was
        // open all along it comes first, as its commit is what takes the interrupted one back.
        const RowChange insert{RowOp::Insert, 900001, 1};
        const bool heldOpen = GetParam().MultiUser;
        if (heldOpen) {
            store->Apply(insert);
            store->Commit();
        } else {
            EXPECT_FALSE(store->RepairNeeded()) << "kill at write " << k;
            if (store->RepairNeeded()) return Outcome::Flagged;
        }
        RowScan scan = store->Scan();
        if (heldOpen) scan.Rows.erase(insert.ID);
        Outcome outcome = Outcome::Wrong;
        if (scan.MixedRows + scan.DuplicateRows == 0) {
            if (scan.Rows == before)
                outcome = inCommit != 0 ? Outcome::OldAfterKillInCommit : Outcome::Clean;
            else if (after != nullptr && scan.Rows == *after)
                outcome = Outcome::NewAfterKillInCommit;
        }
        EXPECT_NE(outcome, Outcome::Wrong)
            << "kill at write " << k << ": committed " << done << ", " << scan.MixedRows
            << " mixed, " << scan.DuplicateRows << " duplicate rows";
        if (outcome == Outcome::Wrong) return outcome;
        RowState expected = outcome == Outcome::NewAfterKillInCommit ? *after : before;
        const int32_t first = expected.begin()->first;
        if (!heldOpen) store->Apply(insert);
        store->Apply({RowOp::Update, first, 77});
        store->Commit();
        store.reset();
        expected[insert.ID] = 1;
        expected[first] = 77;
        EXPECT_EQ(reopen()->Scan().Rows, expected) << "next commit after the kill at write " << k;
        EXPECT_FALSE(std::filesystem::exists(JournalFileName(Work))) << "kill at write " << k;
        return outcome;
    }

    // Repair reading: the record pages themselves, found without the page index. Every row the
    // interrupted commit left alone is there as committed; a touched row is there in its old or
    // its new version, or gone where one of them is gone.
    void RepairScan(int64_t k, RowStore& store, int32_t inCommit) {
        const RowState& before = Plan.States[static_cast<size_t>(inCommit - 1)];
        const RowState& after = Plan.States[static_cast<size_t>(inCommit)];
        store.Pages().SetIgnoreCRCErrors(true);
        store.Records().RebuildRecordPageIndex(test::RowSession);
        const RowScan repaired = store.Scan();
        EXPECT_EQ(repaired.MixedRows + repaired.DuplicateRows, 0) << "kill at write " << k;
        const std::set<int32_t> touched = Touched(inCommit);
        for (const auto& [id, version] : before) {
            if (touched.count(id)) continue;
            EXPECT_EQ(repaired.Rows.count(id) ? repaired.Rows.at(id) : -1, version)
                << "row " << id << " lost by the kill at write " << k;
        }
        for (const auto& [id, version] : repaired.Rows) {
            const bool inOld = before.count(id) && before.at(id) == version;
            const bool inNew = after.count(id) && after.at(id) == version;
            EXPECT_TRUE(inOld || inNew) << "row " << id << " v" << version << " after kill " << k;
        }
    }

    std::string Dir, Base, Work;
    RunPlan Plan;
    int32_t Root = 0;
    std::unique_ptr<test::CursorStore> Held;
};

TEST_P(CrashSafetyTest, EveryCommittedTransactionSurvivesAKillAtAnyWrite) {
    // A run to the end counts the writes of each step.
    const ChildResult full = Kill(0, Child::Program);
    Held.reset();
    ASSERT_EQ(full.ExitCode, 0);
    const auto txns = static_cast<int32_t>(Plan.Transactions.size() - 1);
    ASSERT_EQ(full.Done(), txns);
    {
        if (GetParam().Cursor) {
            test::CursorStore store(Work, Password(), GetParam().MultiUser);
            EXPECT_FALSE(store.RepairNeeded());
            EXPECT_EQ(store.Scan().Rows, Plan.States.back());
        } else {
            RowStore store(Work, Root, Password());
            EXPECT_FALSE(store.RepairNeeded());
            EXPECT_EQ(store.Scan().Rows, Plan.States.back());
        }
    }

    // Every write of the small transactions (in the encrypted and the multi-user file those of
    // their commits); of the large one a few writes before its commit, the first and last writes
    // of its commit and a few between.
    const bool everyWrite = Password().empty() && !GetParam().MultiUser;
    std::set<int64_t> points;
    const int32_t large = 3;
    for (int32_t t = 1; t <= txns; ++t) {
        const int64_t from = full.At("begin", t) + 1, commit = full.At("commit", t) + 1,
                      to = full.At("done", t);
        if (t != large) {
            for (int64_t k = everyWrite ? from : commit; k <= to; ++k) points.insert(k);
            continue;
        }
        points.insert({from, (from + commit) / 2, commit - 1});
        for (int64_t i = 0; i < 3; ++i) {
            points.insert(std::min(commit + i, to));
            points.insert(std::max(to - i, commit));
        }
        for (int64_t k = commit; k <= to; k += std::max<int64_t>(1, (to - commit) / 4))
            points.insert(k);
    }

    // A few of them hit the writer as a program of its own: the first write of the large
    // transaction and the first and last writes of its commit.
    const std::set<int64_t> program{full.At("begin", large) + 1, full.At("commit", large) + 1,
                                    full.At("done", large)};
    // Its pages written, their flush, the "done" header and the journal's removal still to
    // come: the file is flagged there however many calls the pages took.
    const int64_t lostJournalAt = full.At("done", large) - 2;
    points.insert(lostJournalAt);
    std::map<Outcome, int32_t> outcomes;
    std::ostringstream table;
    for (const int64_t k : points) {
        const ChildResult child = Kill(k, program.count(k) ? Child::Program : Child::Fork);
        ASSERT_EQ(child.Signal, SIGKILL) << "kill at write " << k << ", exit " << child.ExitCode;
        SCOPED_TRACE("kill at write " + std::to_string(k) + ", steps " + child.Text());
        if (k == lostJournalAt && !GetParam().Cursor) {
            // A copy without the journal: flagged as before the journal, and repair reading
            // still finds every row the commit left alone.
            const std::string lost = Dir + "/lost.vdb";
            std::filesystem::copy_file(Work, lost,
                                       std::filesystem::copy_options::overwrite_existing);
            RowStore store(lost, Root, Password());
            EXPECT_TRUE(store.RepairNeeded());
            RepairScan(k, store, child.InCommit());
        }
        Outcome o = Outcome::Wrong;
        try {
            o = Check(k, child);
        } catch (const EVexException& e) {
            ADD_FAILURE() << "reading after the kill raised " << e.what();
        }
        ++outcomes[o];

        table << "  write " << k << " (txn " << child.Done() + 1 << ", "
              << (child.InCommit() != 0 ? "in commit" : "before commit") << "): " << OutcomeName(o)
              << "\n";
        if (HasFailure()) break;
    }
    std::ostringstream summary;
    summary << points.size() << " kill points, writes per commit:";
    for (int32_t t = 1; t <= txns; ++t)
        summary << " txn " << t << " (" << Plan.Transactions[static_cast<size_t>(t)].size()
                << " rows) " << full.At("begin", t) - full.At("open", 0) << "+"
                << full.At("commit", t) - full.At("begin", t) << "+"
                << full.At("done", t) - full.At("commit", t);
    summary << "\n";
    for (const auto& [o, n] : outcomes) summary << "  " << n << " x " << OutcomeName(o) << "\n";
    std::cout << summary.str();
    if (std::getenv("VEXOR_CRASH_TABLE") != nullptr) std::cout << table.str();
}

// The record manager level and the local cursor level (table data, indexes, BLOBs, metadata and
// counters in the file), plain and encrypted; the cursor level multi-user.
INSTANTIATE_TEST_SUITE_P(Levels, CrashSafetyTest,
                         ::testing::Values(CrashCase{"", false}, CrashCase{"s3cret", false},
                                           CrashCase{"", true}, CrashCase{"s3cret", true},
                                           CrashCase{"", true, true}),
                         [](const auto& info) {
                             return std::string(info.param.Cursor ? "Cursor" : "Records") +
                                    (info.param.Password.empty() ? "Plain" : "Encrypted") +
                                    (info.param.MultiUser ? "MultiUser" : "");
                         });

}  // namespace
}  // namespace vex
