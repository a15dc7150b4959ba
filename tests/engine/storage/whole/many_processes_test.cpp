// Four real processes in multi-user mode insert, update and delete rows of two shared tables,
// each change committed on its own and logged only once it succeeded; a change refused for a
// lock is tried again a bounded number of times. Afterwards the tables hold exactly what the
// logs say, no row lost or doubled, and the ID index names the same rows as a full scan.
#include <unistd.h>

#include <csignal>

#include <map>
#include <sstream>
#include <string>

#include "engine/storage/file/crash_point.h"
#include "engine/storage/whole/cursor_store.h"
#include "fixtures/db_file_test.h"

namespace vex {
namespace {

using test::RowName;
using test::RowState;
using test::TTestCursor;

constexpr int32_t kProcesses = 4;
constexpr int32_t kRounds = 24;
const char* const kTables[] = {"UNO", "DOS"};

std::unique_ptr<TVexLocalSession> MultiUserSession(const std::string& file,
                                                   const std::string& name) {
    auto s = test::CursorStore::Session(file, "");
    s->FMaxSessionCount = 8;
    s->FMultiUser = true;
    s->FSessionName = name;
    return s;
}

class ManyProcessesTest : public test::DBFileTest {};

// One writer: in round r it inserts row p*10000+r into table r%2, raises the version of its row
// of two rounds before and, every fourth round, deletes its row of four rounds before (both in
// the same table). Each change that succeeded is written to the log as "<op> <table> <id> <v>".
int Writer(const std::string& file, int32_t p, int logFd) {
    auto session = MultiUserSession(file, "P" + std::to_string(p));
    session->SetConnected(true);
    TTestCursor uno(*session, kTables[0]), dos(*session, kTables[1]);
    uno.Open();
    dos.Open();
    auto log = [&](char op, int32_t table, int32_t id, int32_t version) {
        const std::string line = std::string(1, op) + " " + std::to_string(table) + " " +
                                 std::to_string(id) + " " + std::to_string(version) + "\n";
        (void)!::write(logFd, line.data(), line.size());
    };
    // A change in a transaction of its own, tried until it commits, at most 200 times 5 ms
    // apart; a refused one is rolled back.
    auto attempt = [&](const std::function<bool()>& change) {
        for (int i = 0; i < 200; ++i) {
            session->StartTransaction();
            try {
                if (change()) {
                    session->Commit(false);
                    return true;
                }
            } catch (const EVexException&) {
            }
            session->Rollback();
            usleep(5000);
        }
        return false;
    };
    for (int32_t r = 0; r < kRounds; ++r) {
        const int32_t t = r % 2;
        TTestCursor& c = t == 0 ? uno : dos;
        const int32_t id = p * 10000 + r;
        if (!attempt([&] { return c.Insert(id, RowName(id, 1)) == 0; })) return 5;
        log('I', t, id, 1);
        if (r >= 2) {
            const int32_t old = id - 2;
            if (!attempt([&] {
                    if (!c.Seek(old) || c.Edit() != 0) return false;
                    c.SetName(RowName(old, 2));
                    return c.Post() == 0;
                }))
                return 6;
            log('U', t, old, 2);
        }
        if (r % 4 == 3 && r >= 4) {
            const int32_t gone = id - 4;
            if (!attempt([&] { return c.Seek(gone) && c.Delete() == 0; })) return 7;
            log('D', t, gone, 0);
        }
    }
    uno.Close();
    dos.Close();
    return 0;
}

TEST_F(ManyProcessesTest, FourWritersOnTwoTablesEndAsTheirLogsSay) {
    {
        MultiUserSession(Name, "Maker")->CreateDatabase();
        auto session = MultiUserSession(Name, "Maker");
        session->SetConnected(true);
        for (const char* table : kTables) {
            TTestCursor make(*session, table);
            make.Create(true);
            make.Close();
        }
    }
    std::vector<pid_t> writers;
    std::vector<int> logs;
    for (int32_t p = 1; p <= kProcesses; ++p) {
        int fd[2];
        ASSERT_EQ(::pipe(fd), 0);
        writers.push_back(test::Spawn([&, p] {
            ::close(fd[0]);
            return Writer(Name, p, fd[1]);
        }));
        ::close(fd[1]);
        logs.push_back(fd[0]);
    }
    RowState expected[2];
    for (size_t i = 0; i < writers.size(); ++i) {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(logs[i], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        ::close(logs[i]);
        EXPECT_EQ(test::Wait(writers[i]), 0) << "writer " << i + 1;
        std::istringstream lines(text);
        char op = 0;
        int32_t table = 0, id = 0, version = 0;
        while (lines >> op >> table >> id >> version) {
            if (op == 'D')
                expected[table].erase(id);
            else
                expected[table][id] = version;
        }
    }
    EXPECT_GT(expected[0].size() + expected[1].size(), size_t{kProcesses * kRounds / 2});

    auto session = MultiUserSession(Name, "Checker");
    session->SetConnected(true);
    for (int32_t t = 0; t < 2; ++t) {
        TTestCursor c(*session, kTables[t]);
        c.Open();
        // The count kept with the table's counters, which every writer reloads before a change.
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(expected[t].size())) << kTables[t];
        for (const std::string index : {"", "BY_ID"}) {
            c.SetIndexName(index);
            RowState found;
            int32_t doubled = 0;
            c.InternalFirst();
            while (c.Read(grmNext) == grrOK) {
                const std::string name = c.Name();
                const int32_t version = std::atoi(name.c_str() + name.find('v') + 1);
                EXPECT_EQ(name, RowName(c.Id(), version));
                if (!found.emplace(c.Id(), version).second) ++doubled;
            }
            EXPECT_EQ(found, expected[t]) << kTables[t] << " by '" << index << "'";
            EXPECT_EQ(doubled, 0);
        }
        c.Close();
    }
}

// A reader keeps its session, cursor and cache while other processes commit to its table, and
// while commits killed at each of their writes are put back by a third process that opens the
// file anew: after each, the reader reads what that process read, its row count included.
TEST_F(ManyProcessesTest, AKeptReaderSeesEveryCommitAndEveryUndoneOne) {
    {
        MultiUserSession(Name, "Maker")->CreateDatabase();
        auto session = MultiUserSession(Name, "Maker");
        session->SetConnected(true);
        TTestCursor make(*session, kTables[0]);
        make.Create(true);
        make.Close();
    }
    const auto read = [](TTestCursor& c) {
        RowState rows;
        c.InternalFirst();
        while (c.Read(grmNext) == grrOK) {
            const std::string name = c.Name();
            rows[c.Id()] = std::atoi(name.c_str() + name.find('v') + 1);
        }
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(rows.size()));
        return rows;
    };
    // Row id inserted, or given the version when it is there, by a process of its own killed
    // before its k-th write of the file (0: never).
    const auto change = [&](int32_t id, int32_t version, int64_t k) {
        return test::Wait(test::Spawn([&] {
            auto session = MultiUserSession(Name, "Writer");
            session->SetConnected(true);
            TTestCursor c(*session, kTables[0]);
            c.Open();
            session->StartTransaction();
            int32_t code = 0;
            if (c.Seek(id)) {
                code = c.Edit();
                c.SetName(RowName(id, version));
                if (code == 0) code = c.Post();
            } else {
                code = c.Insert(id, RowName(id, version));
            }
            if (code != 0) return 3;
            SetCrashAtWrite(k);
            session->Commit(false);
            SetCrashAtWrite(0);
            c.Close();
            return 0;
        }));
    };
    // What a process opening the file anew reads; its open puts back a commit left undone.
    const auto fresh = [&] {
        test::Pipe rows;
        const pid_t pid = test::Spawn([&] {
            auto session = MultiUserSession(Name, "Fresh");
            session->SetConnected(true);
            TTestCursor c(*session, kTables[0]);
            c.Open();
            for (const auto& [id, version] : read(c)) {
                const int32_t pair[2] = {id, version};
                (void)!::write(rows.Fd[1], pair, sizeof pair);
            }
            c.Close();
            return 0;
        });
        ::close(rows.Fd[1]);
        rows.Fd[1] = -1;
        RowState found;
        for (int32_t pair[2]; ::read(rows.Fd[0], pair, sizeof pair) == sizeof pair;)
            found[pair[0]] = pair[1];
        EXPECT_EQ(test::Wait(pid), 0);
        return found;
    };

    auto session = MultiUserSession(Name, "Reader");
    session->SetConnected(true);
    TTestCursor reader(*session, kTables[0]);
    reader.Open();
    EXPECT_TRUE(read(reader).empty());
    for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(change(id, 1, 0), 0);
    EXPECT_EQ(read(reader), (RowState{{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(read(reader), (RowState{{1, 1}, {2, 1}, {3, 1}}));
    ASSERT_EQ(change(2, 2, 0), 0);
    EXPECT_EQ(read(reader), (RowState{{1, 1}, {2, 2}, {3, 1}}));
    for (int64_t k = 1; k <= 12; ++k) {
        SCOPED_TRACE("killed at write " + std::to_string(k));
        const int status = change(k % 2 == 0 ? 2 : 10 + static_cast<int32_t>(k), 3 + k, k);
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
        const RowState now = fresh();
        EXPECT_EQ(read(reader), now);
    }
    reader.Close();
}

}  // namespace
}  // namespace vex
