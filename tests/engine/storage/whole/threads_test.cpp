// Several threads of one process, each with its own session and cursors, on one database: writers
// with and without transactions and readers in index order both ways, single- and multi-user,
// on a database file, "MEMORY" and "TEMP"; every run checked against a model of the committed
// rows. Also: a wait for another session's lock ends when that session releases, and other
// sessions go on working meanwhile. Built under ThreadSanitizer too (scripts/tsan.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "fixtures/db_file_test.h"

namespace vex::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* Table = "ROWS";

std::string NameOf(int32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "k%07d", 9999999 - id);  // the reverse of ID order
    return text;
}

std::vector<uint8_t> DataOf(int32_t id) {
    // Every fifth row a BLOB larger than a page.
    const size_t size = id % 5 == 0 ? 5000 : 40 + static_cast<size_t>(id % 200);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(id * 31 + i * 7);
    return data;
}

// The rows whose commit (or post outside a transaction) has returned.
class Model {
  public:
    void Add(const std::vector<int32_t>& ids) {
        std::lock_guard lock(FMutex);
        FIds.insert(ids.begin(), ids.end());
    }
    void Remove(int32_t id) {
        std::lock_guard lock(FMutex);
        FIds.erase(id);
    }
    std::set<int32_t> Ids() {
        std::lock_guard lock(FMutex);
        return FIds;
    }

  private:
    std::mutex FMutex;
    std::set<int32_t> FIds;
};

// ID INTEGER (unique index BY_ID), NAME VARCHAR(40) (index BY_NAME), DATA BLOB.
class RowCursor : public TTestCursor {
  public:
    using TTestCursor::TTestCursor;

    void CreateWithTwoIndexes() {
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        MakeTestDefs(fields, indexes, constraints, true);
        TVexIndexDef* byName = indexes.AddCreated();
        byName->SetName("BY_NAME");
        byName->SetColumnCount(1);
        byName->GetIndexColumn(0)->FFieldName = "NAME";
        CreateTable(fields, indexes, constraints);
    }
    int32_t InsertRow(int32_t id, bool withData = true) {
        InternalInitRecord(Buffers.FCurrentRecordBuffer, true);
        InternalInsert();
        SetId(id);
        SetName(NameOf(id));
        if (withData) WriteData(DataOf(id), true);
        InternalPost(true);
        return Buffers.FErrorCode;
    }
    // The IDs in the order of an index ("" for physical order), forward or backward.
    std::vector<int32_t> Scan(const std::string& index, bool backward) {
        SetIndexName(index);
        std::vector<int32_t> ids;
        if (backward) {
            InternalLast();
            while (Read(grmPrior) == grrOK) ids.push_back(Id());
        } else {
            InternalFirst();
            while (Read(grmNext) == grrOK) ids.push_back(Id());
        }
        return ids;
    }
};

std::unique_ptr<TVexLocalSession> Connected(const std::string& fileName, bool multiUser) {
    auto s = FileSession(fileName, multiUser);
    s->SetConnected(true);
    return s;
}

bool IsLockError(int32_t code) {
    return code >= err::ReadRecordTableLocked.Code && code <= err::InternalGetRecNoTableLocked.Code;
}

// Reads of one reader thread: every scan in order, any failure but a lock error counted.
struct ReaderResult {
    int32_t Scans = 0;
    int32_t LockErrors = 0;
    std::vector<std::string> Faults;
};

// Checks a scan against the order of its index.
void CheckOrder(const std::vector<int32_t>& ids, const std::string& index, bool backward,
                ReaderResult& result) {
    for (size_t i = 1; i < ids.size(); ++i) {
        // BY_NAME runs against ID order.
        const bool ascendingIds = (index == "BY_ID") != backward;
        const bool inOrder = ascendingIds ? ids[i - 1] < ids[i] : ids[i - 1] > ids[i];
        if (!inOrder) {
            result.Faults.push_back("out of order in " + index);
            return;
        }
    }
}

// Rows of transactions are written in batches of ten consecutive IDs: a reader that holds ltS
// sees whole batches only.
void CheckWholeBatches(const std::vector<int32_t>& ids, ReaderResult& result) {
    std::map<int32_t, int32_t> batches;
    for (const int32_t id : ids) ++batches[id / 10];
    for (const auto& [batch, count] : batches)
        if (count != 10) {
            result.Faults.push_back("part of a transaction seen: batch " + std::to_string(batch));
            return;
        }
}

// The file as it is after every session closed, against the model.
void ExpectFileHolds(const std::string& fileName, bool multiUser, const std::set<int32_t>& model,
                     bool withData) {
    auto session = Connected(fileName, multiUser);
    RowCursor c(*session, Table);
    c.Open();
    const std::vector<int32_t> expected(model.begin(), model.end());
    std::vector<int32_t> physical = c.Scan("", false);
    std::sort(physical.begin(), physical.end());
    EXPECT_EQ(physical, expected) << "rows lost or invented";
    EXPECT_EQ(c.Scan("BY_ID", false), expected);
    const std::vector<int32_t> byName = c.Scan("BY_NAME", true);
    EXPECT_EQ(byName, expected);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(expected.size()));
    c.SetIndexName("BY_ID");
    c.InternalFirst();
    while (c.Read(grmNext) == grrOK) {
        EXPECT_EQ(c.Name(), NameOf(c.Id()));
        if (withData) {
            EXPECT_EQ(c.ReadData(), DataOf(c.Id())) << "row " << c.Id();
        }
    }
    c.Close();
}

struct WorkloadParam {
    bool MultiUser;
    bool Transactions;
};

class ThreadsTest : public DBFileTest, public ::testing::WithParamInterface<WorkloadParam> {
  protected:
    void CreateFile(const std::string& fileName, bool multiUser) {
        FileSession(fileName, multiUser)->CreateDatabase();
        auto s = Connected(fileName, multiUser);
        RowCursor c(*s, Table);
        c.CreateWithTwoIndexes();
        c.Close();
    }
};

// Four writers, each its own keys; readers in both index orders, with and without ltS.
TEST_P(ThreadsTest, WritersKeepEachOthersRowsAndReadersSeeCommittedStates) {
    const auto [multiUser, transactions] = GetParam();
    CreateFile(Name, multiUser);
    // Holds the file open, so the threads' sessions come and go on one open database.
    auto holder = Connected(Name, multiUser);
    Model model;
    constexpr int32_t Writers = 4, Rounds = 6, Batch = 10;
    std::atomic<int32_t> writersLeft{Writers};
    std::vector<std::string> writerFaults(Writers);

    auto writer = [&](int32_t w) {
        try {
            auto session = Connected(Name, multiUser);
            RowCursor c(*session, Table);
            c.Open();
            for (int32_t round = 0; round < Rounds; ++round) {
                std::vector<int32_t> ids;
                for (int32_t k = 0; k < Batch; ++k) ids.push_back((w * 100 + round) * 10 + k);
                if (transactions) session->StartTransaction();
                for (const int32_t id : ids) {
                    const int32_t code = c.InsertRow(id);
                    if (code != ceOK) throw std::runtime_error("insert " + std::to_string(code));
                    if (!transactions) model.Add({id});
                }
                if (!transactions) continue;
                // Every third transaction is rolled back: its rows must never show up.
                if (round % 3 == 2) {
                    session->Rollback();
                } else {
                    session->Commit(false);
                    model.Add(ids);
                }
            }
            c.Close();
        } catch (const std::exception& e) {
            writerFaults[static_cast<size_t>(w)] = e.what();
        }
        --writersLeft;
    };

    // A reader scans until the writers are done (at least a few times); withS holds ltS
    // around each scan.
    auto reader = [&](const std::string& index, bool backward, bool withS) {
        ReaderResult result;
        try {
            auto session = Connected(Name, multiUser);
            RowCursor c(*session, Table);
            c.Open();
            while (writersLeft > 0 || result.Scans < 3) {
                if (withS && !c.LockTable(ltS, 900, 100, false)) {
                    ++result.LockErrors;
                    continue;
                }
                try {
                    const std::vector<int32_t> ids = c.Scan(index, backward);
                    CheckOrder(ids, index, backward, result);
                    if (withS && multiUser && transactions) CheckWholeBatches(ids, result);
                } catch (const EVexException& e) {
                    if (IsLockError(e.NativeError))
                        ++result.LockErrors;
                    else
                        result.Faults.push_back(e.what());
                }
                if (withS) c.UnlockTable(ltS, false);
                ++result.Scans;
                if (result.Scans > 200) break;
            }
            c.Close();
        } catch (const std::exception& e) {
            result.Faults.push_back(e.what());
        }
        return result;
    };

    std::vector<std::thread> threads;
    for (int32_t w = 0; w < Writers; ++w) threads.emplace_back(writer, w);
    auto r1 = std::async(std::launch::async, reader, "BY_ID", false, false);
    auto r2 = std::async(std::launch::async, reader, "BY_NAME", true, false);
    auto r3 = std::async(std::launch::async, reader, "BY_ID", true, true);
    auto r4 = std::async(std::launch::async, reader, "BY_NAME", false, true);
    for (auto& t : threads) t.join();
    for (auto* r : {&r1, &r2, &r3, &r4}) {
        const ReaderResult result = r->get();
        EXPECT_TRUE(result.Faults.empty()) << result.Faults.front();
        EXPECT_GE(result.Scans, 3);
    }
    for (const auto& fault : writerFaults) EXPECT_EQ(fault, "");
    holder.reset();
    ExpectFileHolds(Name, multiUser, model.Ids(), true);
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadsTest,
                         ::testing::Values(WorkloadParam{false, true}, WorkloadParam{false, false},
                                           WorkloadParam{true, true}, WorkloadParam{true, false}),
                         [](const auto& info) {
                             return std::string(info.param.MultiUser ? "MultiUser" : "SingleUser") +
                                    (info.param.Transactions ? "Transactions" : "NoTransactions");
                         });

// Threads open and close sessions on three files at once, each inserting one row a session.
TEST_F(ThreadsTest, SessionsComeAndGoOnSeveralFiles) {
    const std::vector<std::string> files = {Dir + "/a.vdb", Dir + "/b.vdb", Dir + "/c.vdb"};
    const std::vector<bool> multiUser = {false, true, false};
    for (size_t f = 0; f < files.size(); ++f) CreateFile(files[f], multiUser[f]);
    std::vector<Model> models(files.size());
    constexpr int32_t Threads = 6, Sessions = 8;
    std::vector<std::string> faults(Threads);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            try {
                for (int32_t i = 0; i < Sessions; ++i) {
                    const size_t f = static_cast<size_t>(t + i) % files.size();
                    auto session = Connected(files[f], multiUser[f]);
                    RowCursor c(*session, Table);
                    c.Open();
                    const int32_t id = t * 100 + i;
                    if (c.InsertRow(id, i % 2 == 0) != ceOK) throw std::runtime_error("insert");
                    models[f].Add({id});
                    c.Close();
                    session->SetConnected(false);
                }
            } catch (const std::exception& e) {
                faults[static_cast<size_t>(t)] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& fault : faults) EXPECT_EQ(fault, "");
    for (size_t f = 0; f < files.size(); ++f) {
        auto session = Connected(files[f], multiUser[f]);
        RowCursor c(*session, Table);
        c.Open();
        const std::set<int32_t> expected = models[f].Ids();
        EXPECT_EQ(c.Scan("BY_ID", false), std::vector<int32_t>(expected.begin(), expected.end()));
        c.Close();
    }
}

// "MEMORY" and "TEMP": one table shared by four sessions, transactions committed and rolled back.
class ProcessStoreThreadsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessStoreThreadsTest, SessionsKeepEachOthersRows) {
    const std::string database = GetParam();
    const bool temp = database == "TEMP";
    auto holder = ConnectedSession(database);
    const std::string table = "THREADS_" + database;
    {
        RowCursor make(*holder, table);
        make.CreateWithTwoIndexes();
        make.Close();
    }
    Model model;
    constexpr int32_t Writers = 4, Rounds = 6;
    std::vector<std::string> faults(Writers);
    std::vector<std::thread> threads;
    for (int32_t w = 0; w < Writers; ++w)
        threads.emplace_back([&, w] {
            try {
                auto session = ConnectedSession(database);
                RowCursor c(*session, table);
                c.Open();
                for (int32_t round = 0; round < Rounds; ++round) {
                    std::vector<int32_t> ids;
                    for (int32_t k = 0; k < 10; ++k) ids.push_back((w * 100 + round) * 10 + k);
                    // TEMP keeps what a rollback cannot take back: no transactions there.
                    const bool rollback = !temp && round % 3 == 2;
                    if (!temp) session->StartTransaction();
                    for (const int32_t id : ids)
                        if (c.InsertRow(id) != ceOK) throw std::runtime_error("insert");
                    if (rollback) {
                        session->Rollback();
                        continue;
                    }
                    if (!temp) session->Commit(false);
                    model.Add(ids);
                    // A reader of the same store in between, in index order.
                    const std::vector<int32_t> seen = c.Scan("BY_ID", round % 2 == 1);
                    if (!std::is_sorted(seen.begin(), seen.end()) &&
                        !std::is_sorted(seen.rbegin(), seen.rend()))
                        throw std::runtime_error("out of order");
                }
                c.Close();
            } catch (const std::exception& e) {
                faults[static_cast<size_t>(w)] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& fault : faults) EXPECT_EQ(fault, "");
    RowCursor c(*holder, table);
    c.Open();
    const std::set<int32_t> expected = model.Ids();
    EXPECT_EQ(c.Scan("BY_ID", false), std::vector<int32_t>(expected.begin(), expected.end()));
    c.SetIndexName("BY_ID");
    c.InternalFirst();
    while (c.Read(grmNext) == grrOK) EXPECT_EQ(c.ReadData(), DataOf(c.Id()));
    c.Close();
    c.DeleteTable();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProcessStoreThreadsTest, ::testing::Values("MEMORY", "TEMP"));

// --- waits ---

// Runs f on a thread of its own; Done() tells whether it finished within the time.
class Background {
  public:
    template <class F>
    explicit Background(F&& f) : FFuture(std::async(std::launch::async, std::forward<F>(f))) {}
    bool Done(milliseconds within) { return FFuture.wait_for(within) == std::future_status::ready; }
    void Get() { FFuture.get(); }

  private:
    std::future<void> FFuture;
};

// Lets a thread that was just started reach its wait; nothing observable marks that moment.
void LetItStartWaiting() {
    std::this_thread::sleep_for(milliseconds(150));
}

class WaitTest : public ThreadsTest {};

// Single-user: a change waits while another session's transaction has changed the file, and goes
// on as soon as that commits; readers are not held up meanwhile.
TEST_F(WaitTest, SingleUserChangeWaitsForAnotherSessionsTransaction) {
    CreateFile(Name, false);
    auto a = Connected(Name, false);
    auto b = Connected(Name, false);
    auto c = Connected(Name, false);
    RowCursor ca(*a, Table), cb(*b, Table), cc(*c, Table);
    ca.Open();
    cb.Open();
    cc.Open();
    a->StartTransaction();
    ASSERT_EQ(ca.InsertRow(1), ceOK);

    Clock::time_point posted;
    int32_t code = -100;
    Background other([&] {
        code = cb.InsertRow(2);
        posted = Clock::now();
    });
    LetItStartWaiting();
    EXPECT_FALSE(other.Done(milliseconds(0))) << "the change did not wait";
    // A reader goes on meanwhile and sees only what was committed.
    Background reader([&] { EXPECT_EQ(cc.Scan("BY_ID", false), std::vector<int32_t>{}); });
    EXPECT_TRUE(reader.Done(milliseconds(10000))) << "the reader was held up by the wait";
    reader.Get();

    const auto committed = Clock::now();
    a->Commit(false);
    ASSERT_TRUE(other.Done(milliseconds(10000)));
    other.Get();
    EXPECT_EQ(code, ceOK);
    EXPECT_LT(posted - committed, milliseconds(1000));
    EXPECT_EQ(cc.Scan("BY_ID", false), (std::vector<int32_t>{1, 2}));
}

// A wait that runs out ends in "Table is locked", and the transaction's rows stay its own.
TEST_F(WaitTest, SingleUserWaitRunsOutAsTableLocked) {
    CreateFile(Name, false);
    auto a = Connected(Name, false);
    auto b = Connected(Name, false);
    RowCursor ca(*a, Table), cb(*b, Table);
    ca.Open();
    cb.Open();
    a->StartTransaction();
    ASSERT_EQ(ca.InsertRow(1), ceOK);
    auto& disk = static_cast<TVexDiskDatabaseData&>(*b->FDatabaseData);
    EXPECT_FALSE(disk.AcquireWrite(b->FSessionID, false, 3, 10));
    EXPECT_TRUE(disk.AcquireWrite(a->FSessionID, true, 1, 0));  // the writer itself, at once
    a->Rollback();
    EXPECT_FALSE(disk.AcquireWrite(b->FSessionID, false, 0, 0));  // no attempt asked for
    EXPECT_TRUE(disk.AcquireWrite(b->FSessionID, false, 3, 10));
    // Kept, the writer shuts the others out until it lets go; without keep nobody is kept.
    EXPECT_TRUE(disk.AcquireWrite(b->FSessionID, true, 1, 0));
    EXPECT_FALSE(disk.AcquireWrite(a->FSessionID, false, 2, 10));
    disk.ReleaseWrite(b->FSessionID);
    EXPECT_TRUE(disk.AcquireWrite(a->FSessionID, false, 1, 0));
    EXPECT_TRUE(disk.AcquireWrite(b->FSessionID, false, 1, 0));
    ASSERT_EQ(cb.InsertRow(2), ceOK);
    EXPECT_EQ(cb.Scan("BY_ID", false), std::vector<int32_t>{2});
}

// Multi-user: an edit waiting for another session's record lock gets its answer as soon as that
// session posts, while a third session reads.
TEST_F(WaitTest, MultiUserRecordLockWaitEndsAtThePost) {
    CreateFile(Name, true);
    auto a = Connected(Name, true);
    auto b = Connected(Name, true);
    auto c = Connected(Name, true);
    RowCursor ca(*a, Table), cb(*b, Table), cc(*c, Table);
    ca.Open();
    cb.Open();
    cc.Open();
    ASSERT_EQ(ca.InsertRow(1), ceOK);
    ASSERT_TRUE(ca.Seek(1));
    ASSERT_TRUE(cb.Seek(1));
    ASSERT_EQ(ca.Edit(), ceOK);

    Clock::time_point answered;
    int32_t code = -100;
    Background other([&] {
        code = cb.Edit();
        answered = Clock::now();
    });
    LetItStartWaiting();
    Background reader([&] { EXPECT_EQ(cc.Scan("BY_ID", false), std::vector<int32_t>{1}); });
    EXPECT_TRUE(reader.Done(milliseconds(10000))) << "the reader was held up by the wait";
    reader.Get();
    ca.SetName("changed");
    const auto posted = Clock::now();
    ASSERT_EQ(ca.Post(), ceOK);
    ASSERT_TRUE(other.Done(milliseconds(10000)));
    other.Get();
    // The row changed under the waiting edit: it is told so, not that the record is locked.
    EXPECT_EQ(code, ceChangedOnUpdate);
    EXPECT_LT(answered - posted, milliseconds(1000));
}

// Multi-user: a commit waiting for readers that hold ltS finishes as soon as they let go, and the
// readers can read meanwhile.
TEST_F(WaitTest, MultiUserCommitWaitsForSharedLockHolders) {
    CreateFile(Name, true);
    auto a = Connected(Name, true);
    auto r = Connected(Name, true);
    RowCursor ca(*a, Table), cr(*r, Table);
    ca.Open();
    cr.Open();
    ASSERT_TRUE(cr.LockTable(ltS, 10, 10, false));
    a->StartTransaction();
    ASSERT_EQ(ca.InsertRow(1), ceOK);
    Clock::time_point committed;
    Background commit([&] {
        a->Commit(false);
        committed = Clock::now();
    });
    LetItStartWaiting();
    EXPECT_FALSE(commit.Done(milliseconds(0))) << "the commit did not wait for ltS";
    Background reader([&] { EXPECT_EQ(cr.Scan("BY_ID", false), std::vector<int32_t>{}); });
    EXPECT_TRUE(reader.Done(milliseconds(10000))) << "the reader was held up by the commit";
    reader.Get();
    const auto released = Clock::now();
    ASSERT_TRUE(cr.UnlockTable(ltS, false));
    ASSERT_TRUE(commit.Done(milliseconds(10000)));
    commit.Get();
    EXPECT_LT(committed - released, milliseconds(1000));
    EXPECT_EQ(cr.Scan("BY_ID", false), std::vector<int32_t>{1});
}

}  // namespace
}  // namespace vex::test
