// The database component's maintenance: transactions, compact, repair and re-key read back row
// for row, the swap that leaves the old file or the new one whole when the process is killed or
// the disk is full, delete and rename refused by the system, and the executable database.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/components/component_fixture.h"
#include "engine/components/errors.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/database_file_format.h"

namespace vex::test {
namespace {

class MaintenanceTest : public ComponentFileTest {
  protected:
    // Tables T and U (ID, NAME, DATA with BLOBs of a few pages; unique index BY_ID).
    void MakeBigFile(const std::string& password = "") {
        auto d = Database(password);
        d->CreateDatabase();
        d->Open();
        for (const char* table : {"T", "U"}) {
            TTestCursor c(Local(*d), table);
            c.Create();
            c.Open();
            for (int32_t i = 1; i <= 30; ++i) {
                c.InternalInitRecord(c.Buffers.FCurrentRecordBuffer, true);
                c.SetId(i);
                c.SetName(std::string(table) + "row" + std::to_string(i));
                c.WriteData(Blob(i), true);
                c.InternalPost(true);
                ASSERT_EQ(c.Buffers.FErrorCode, 0);
            }
            // Deleted rows leave free pages for the compact to drop.
            for (int32_t i = 2; i <= 30; i += 3) {
                ASSERT_TRUE(c.Seek(i));
                ASSERT_EQ(c.Delete(), 0);
            }
        }
        d->Close();
    }
    static std::vector<uint8_t> Blob(int32_t i) {
        std::vector<uint8_t> b(static_cast<size_t>(i * 97 % 3000));
        for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k * 31 + i);
        return b;
    }
    // Every row of T and U with its BLOB, in index order.
    static std::string Contents(TVexDatabase& d) {
        std::string all;
        for (const char* table : {"T", "U"}) {
            TTestCursor c(Local(d), table);
            c.Open();
            c.SetIndexName("BY_ID");
            c.InternalFirst();
            while (c.Read(grmNext) == grrOK) {
                const std::vector<uint8_t> data = c.ReadData();
                all += std::to_string(c.Id()) + "|" + c.Name() + "|" +
                       std::string(data.begin(), data.end()) + "\n";
            }
        }
        return all;
    }
    // "T 5" -> "Trow5|<BLOB bytes>" for every row of T and U.
    std::map<std::string, std::string> RowsOf(const std::string& password) {
        auto d = Database(password);
        d->SetSilentMode(true);
        d->Open();
        std::map<std::string, std::string> rows;
        for (const char* table : {"T", "U"}) {
            TTestCursor c(Local(*d), table);
            c.Open();
            c.InternalFirst();
            while (c.Read(grmNext) == grrOK) {
                const std::vector<uint8_t> data = c.ReadData();
                rows[std::string(table) + " " + std::to_string(c.Id())] =
                    c.Name() + "|" + std::string(data.begin(), data.end());
            }
        }
        d->Close();
        return rows;
    }
    std::string ContentsOf(const std::string& password) {
        auto d = Database(password);
        d->SetSilentMode(true);
        d->Open();
        std::string all = Contents(*d);
        d->Close();
        return all;
    }
};

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(MaintenanceTest, TransactionsRollBackAndCommitThroughTheComponent) {
    MakeFile();
    auto d = Database();
    EXPECT_NE(MessageOf([&] { d->StartTransaction(); }).find(msg::DatabaseClosed),
              std::string::npos);
    d->Open();
    EXPECT_EQ(ErrorOf([&] { d->Commit(true); }), err::NotInTransaction.Code);
    EXPECT_EQ(ErrorOf([&] { d->Rollback(); }), err::NotInTransaction.Code);
    {
        TTestCursor c(Local(*d), "T");
        c.Open();
        d->StartTransaction();
        EXPECT_TRUE(d->InTransaction());
        EXPECT_EQ(MessageOf([&] { d->StartTransaction(); }), msg::InTransaction);
        ASSERT_EQ(c.Insert(10, "gone"), 0);
        d->Rollback();
        EXPECT_FALSE(d->InTransaction());
        EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2, 3}));
        d->StartTransaction();
        ASSERT_EQ(c.Insert(11, "kept"), 0);
        d->Commit(true);
        EXPECT_FALSE(d->InTransaction());
    }
    d->FlushBuffers();
    EXPECT_GT(d->GetDBFileConnectionsCount(), 0);
    d->Close();
    d->Open();
    EXPECT_EQ(Rows(*d), (std::vector<int32_t>{1, 2, 3, 11}));
}

TEST_F(MaintenanceTest, CompactRepairAndRekeyKeepEveryRowAndBlob) {
    MakeBigFile();
    const std::string original = ContentsOf("");
    ASSERT_FALSE(original.empty());
    const auto sizeBefore = std::filesystem::file_size(Name);
    struct Step {
        const char* what;
        std::function<void(TVexDatabase&)> run;
        std::string passwordAfter;
    };
    const std::vector<Step> steps = {
        {"compact in place", [](TVexDatabase& d) { EXPECT_TRUE(d.CompactDatabase()); }, ""},
        {"repair in place", [](TVexDatabase& d) { EXPECT_EQ(d.RepairDatabase(), ""); }, ""},
        {"plain to encrypted", [](TVexDatabase& d) { EXPECT_EQ(d.ChangePassword("k1"), ""); },
         "k1"},
        {"new password", [](TVexDatabase& d) { EXPECT_EQ(d.ChangePassword("k2"), ""); }, "k2"},
        {"compact encrypted", [](TVexDatabase& d) { EXPECT_TRUE(d.CompactDatabase()); }, "k2"},
        {"encrypted to plain", [](TVexDatabase& d) { EXPECT_EQ(d.ChangePassword(""), ""); }, ""},
    };
    std::string password;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        auto d = Database(password);
        int progressCalls = 0;
        d->OnCompactProgress = d->OnRepairProgress =
            d->OnChangePasswordProgress = [&](void*, int32_t, bool&) { ++progressCalls; };
        step.run(*d);
        EXPECT_GT(progressCalls, 0);
        password = step.passwordAfter;
        // The component already holds the new password.
        d->Open();
        EXPECT_EQ(Contents(*d), original);
        d->Close();
        EXPECT_FALSE(std::filesystem::exists(Name + ".tmp"));
        EXPECT_FALSE(std::filesystem::exists(Name + ".bak"));
        if (!password.empty()) {
            EXPECT_EQ(ErrorOf([&] { ContentsOf("wrong"); }), err::IncorrectPassword.Code);
        }
    }
    EXPECT_LT(std::filesystem::file_size(Name), sizeBefore);
    // A compacted copy under a new name leaves the original alone.
    auto d = Database();
    const std::vector<char> before = FileBytes(Name);
    EXPECT_TRUE(d->CompactDatabase(Dir + "/copy.vdb"));
    EXPECT_EQ(FileBytes(Name), before);
    d->SetDatabaseFileName(Dir + "/copy.vdb");
    d->Open();
    EXPECT_EQ(Contents(*d), original);
}

TEST_F(MaintenanceTest, GuardsAndRefusedFileOperationsRaise) {
    MakeFile();
    auto d = Database();
    const std::vector<char> before = FileBytes(Name);
    std::string log;
    EXPECT_EQ(
        ErrorOf([&] { d->ChangeDatabaseSettings(log, false, "", craRijndael_128, 1024, 8, 0); }),
        err::MaxConnectionsNotPositive.Code);
    EXPECT_FALSE(std::filesystem::exists(Name + ".tmp"));
    d->Open();
    EXPECT_NE(MessageOf([&] { d->CompactDatabase(); }).find(msg::DatabaseOpen), std::string::npos);
    d->Close();
    // A compact aborted through its progress event removes the new file and raises.
    d->OnCompactProgress = [](void*, int32_t, bool& c) { c = false; };
    EXPECT_EQ(ErrorOf([&] { d->CompactDatabase(Dir + "/aborted.vdb"); }),
              err::OperationFailed.Code);
    EXPECT_FALSE(std::filesystem::exists(Dir + "/aborted.vdb"));
    EXPECT_EQ(ErrorOf([&] { d->CompactDatabase(); }), err::OperationFailed.Code);
    EXPECT_EQ(FileBytes(Name), before);
    // Rename into a missing folder and delete of a missing file are refused by the system.
    EXPECT_EQ(ErrorOf([&] { d->RenameDatabase(Dir + "/none/x.vdb"); }),
              err::DatabaseFileOperationFailed.Code);
    EXPECT_EQ(d->DatabaseFileName(), Name);
    d->RenameDatabase(Dir + "/moved.vdb");
    EXPECT_EQ(d->DatabaseFileName(), Dir + "/moved.vdb");
    EXPECT_FALSE(std::filesystem::exists(Name));
    d->DeleteDatabase();
    EXPECT_FALSE(std::filesystem::exists(Dir + "/moved.vdb"));
    EXPECT_EQ(ErrorOf([&] { d->DeleteDatabase(); }), err::DatabaseFileOperationFailed.Code);
}

TEST_F(MaintenanceTest, ExecutableDatabaseIsTheStubFollowedByTheFile) {
    MakeFile();
    {
        std::ofstream stub(Dir + "/stub", std::ios::binary);
        stub << "#!stub program bytes";
    }
    auto d = Database();
    d->MakeExecutableDatabase(Dir + "/stub", Dir + "/db.exe");
    std::vector<char> expected = FileBytes(Dir + "/stub");
    const std::vector<char> db = FileBytes(Name);
    expected.insert(expected.end(), db.begin(), db.end());
    EXPECT_EQ(FileBytes(Dir + "/db.exe"), expected);
    EXPECT_EQ(ErrorOf([&] { d->MakeExecutableDatabase(Dir + "/none", Dir + "/x.exe"); }),
              err::DatabaseFileOperationFailed.Code);
    EXPECT_FALSE(std::filesystem::exists(Dir + "/x.exe"));
}

// A child killed at a write of compact, repair or re-key leaves either the old file or the new
// one whole at the database's name.
TEST_F(MaintenanceTest, KilledMidOperationLeavesTheOldFileOrTheNewOne) {
    MakeBigFile();
    const std::string original = ContentsOf("");
    const std::vector<char> clean = FileBytes(Name);
    struct Op {
        const char* what;
        std::function<void(TVexDatabase&)> run;
        std::string newPassword;
    };
    const std::vector<Op> ops = {
        {"compact", [](TVexDatabase& d) { d.CompactDatabase(); }, ""},
        {"repair", [](TVexDatabase& d) { d.RepairDatabase(); }, ""},
        {"rekey", [](TVexDatabase& d) { d.ChangePassword("pw"); }, "pw"},
    };
    std::srand(12345);
    for (const Op& op : ops) {
        // Writes of one whole run, counted once in a child that finishes.
        const pid_t counter = Spawn([&] {
            auto d = Database();
            const int64_t start = DatabaseFileWriteCount();
            op.run(*d);
            return static_cast<int>(std::min<int64_t>(DatabaseFileWriteCount() - start, 250));
        });
        const int total = Wait(counter);
        ASSERT_GT(total, 5) << op.what;
        for (int round = 0; round < 6; ++round) {
            {
                std::ofstream out(Name, std::ios::binary | std::ios::trunc);
                out.write(clean.data(), static_cast<std::streamsize>(clean.size()));
            }
            const int64_t k = 1 + std::rand() % total;
            SCOPED_TRACE(std::string(op.what) + " killed at write " + std::to_string(k));
            const pid_t child = Spawn([&] {
                auto d = Database();
                SetCrashAtWrite(k);
                op.run(*d);
                return 0;
            });
            Wait(child);
            // Which one is there: the old file byte for byte, or a new one with every row.
            if (FileBytes(Name) == clean) continue;
            EXPECT_EQ(ContentsOf(op.newPassword), original);
        }
        // Killed from outside at a random moment of a whole run, the swap and the clean-up after
        // it included.
        const auto started = std::chrono::steady_clock::now();
        Wait(Spawn([&] {
            auto d = Database();
            op.run(*d);
            return 0;
        }));
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
        for (int round = 0; round < 6; ++round) {
            {
                std::ofstream out(Name, std::ios::binary | std::ios::trunc);
                out.write(clean.data(), static_cast<std::streamsize>(clean.size()));
            }
            const int64_t delay = std::rand() % std::max<int64_t>(span, 1);
            SCOPED_TRACE(std::string(op.what) + " killed after " + std::to_string(delay) + " us");
            const pid_t child = Spawn([&] {
                auto d = Database();
                op.run(*d);
                return 0;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(child, SIGKILL);
            Wait(child);
            if (FileBytes(Name) == clean) continue;
            // The old file as the opening of the run left it, or the new one; whole either way.
            std::string contents;
            if (ErrorOf([&] { contents = ContentsOf(op.newPassword); }) != 0)
                contents = ContentsOf("");
            EXPECT_EQ(contents, original);
        }
    }
}

// A file-size limit in a child stands for a full disk: the compact fails and the old file stays.
TEST_F(MaintenanceTest, FullDiskDuringCompactLeavesTheOldFile) {
    MakeBigFile();
    const std::vector<char> before = FileBytes(Name);
    const pid_t child = Spawn([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(before.size() / 3);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        auto d = Database();
        try {
            d->CompactDatabase();
        } catch (const std::exception&) {
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(Wait(child), 1);
    EXPECT_EQ(FileBytes(Name), before);
    EXPECT_FALSE(std::filesystem::exists(Name + ".tmp"));
}

// Real damage the page checks notice: garbage inside a BLOB page and inside a record page of an
// encrypted file (a plain page carries no check of its content). The repair in place drops what
// it cannot read, says so, keeps the file as it was as <file>.bak, and what it keeps reads as it
// was. A damaged record page loses its own rows: the walk steps over it to the table's next
// page, and the dropped rows are counted from the table's row count.
TEST_F(MaintenanceTest, RepairOfRealDamageCountsWhatItDroppedAndKeepsTheOldFile) {
    struct Case {
        const char* what;
        uint16_t pageType;
        bool rowsDropped, blobsDropped;
    };
    const std::vector<Case> cases = {
        {"BLOB page", ptTableBlob, false, true},
        {"record page", ptTableRecord, true, false},
    };
    // The first page of each type found belongs to table T.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Name);
        std::filesystem::remove(Name + ".bak");
        MakeBigFile("k1");
        const std::map<std::string, std::string> original = RowsOf("k1");
        // Page headers stay plain in an encrypted file: the page is found by its type.
        std::vector<char> bytes = FileBytes(Name);
        size_t page = 0;
        for (size_t at = 0; at + 1024 <= bytes.size() && page == 0; ++at)
            if (std::memcmp(bytes.data() + at, PageSignature, 4) == 0 &&
                GetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + at +
                        page_header::PageType) == c.pageType)
                page = at;
        ASSERT_NE(page, 0u);
        for (size_t k = 200; k < 232; ++k)
            bytes[page + k] = static_cast<char>(bytes[page + k] ^ 0x5A);
        {
            std::ofstream out(Name, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        auto d = Database("k1");
        d->SetSilentMode(true);
        const std::string log = d->RepairDatabase();
        EXPECT_EQ(d->LastDroppedRows() > 0, c.rowsDropped) << log;
        EXPECT_EQ(d->LastDroppedBlobs() > 0, c.blobsDropped) << log;
        EXPECT_NE(log.find("damaged rows"), std::string::npos) << log;
        EXPECT_NE(log.find(Name + ".bak"), std::string::npos) << log;
        // The backup is the damaged file byte for byte.
        EXPECT_EQ(FileBytes(Name + ".bak"), bytes);
        // What is left reads cleanly: the dropped rows are gone, a dropped BLOB is empty, and
        // every other line is as it was.
        const std::map<std::string, std::string> repaired = RowsOf("k1");
        int64_t changed = 0;
        for (const auto& [key, value] : repaired) {
            ASSERT_EQ(original.count(key), 1u) << key;
            if (value != original.at(key)) {
                ++changed;
                EXPECT_EQ(value, key.substr(0, 1) + "row" + key.substr(2) + "|") << key;
            }
        }
        // Table U was not touched and comes through whole.
        for (const auto& [key, value] : original) {
            if (key[0] == 'U') {
                EXPECT_EQ(repaired.count(key), 1u) << key;
            }
        }
        if (c.rowsDropped) {
            EXPECT_LT(repaired.size(), original.size());
            EXPECT_EQ(static_cast<size_t>(d->LastDroppedRows()), original.size() - repaired.size());
            // T's rows on its other page come through.
            EXPECT_TRUE(std::any_of(repaired.begin(), repaired.end(),
                                    [](const auto& row) { return row.first[0] == 'T'; }));
        } else {
            EXPECT_EQ(repaired.size(), original.size());
        }
        EXPECT_EQ(changed, d->LastDroppedBlobs());
    }
}

// A commit cut off by a crash flags the file; the repair makes it consistent, keeping every row
// the commit did not touch.
TEST_F(MaintenanceTest, RepairOfAFileFlaggedByAnInterruptedCommit) {
    MakeFileNeedingRepair();
    auto d = Database();
    std::string log;
    d->SetSilentMode(true);
    EXPECT_TRUE(d->RepairDatabase(Dir + "/repaired.vdb", log));
    EXPECT_FALSE(std::filesystem::exists(Name + ".bak"));
    d->SetDatabaseFileName(Dir + "/repaired.vdb");
    d->Open();
    EXPECT_FALSE(d->Handle()->FRepairNeeded);
    std::vector<int32_t> rows = Rows(*d);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(rows.begin(), rows.begin() + 3),
              (std::vector<int32_t>{1, 2, 3}));
    // Either none or all of the cut commit's rows.
    EXPECT_TRUE(rows.size() == 3u || rows.size() == 43u) << rows.size();
    EXPECT_EQ(d->LastDroppedRows() >= 0, true);
    d->Close();
    // In place, as the repair question on opening does it: the flagged file is replaced.
    auto inPlace = Database();
    inPlace->SetSilentMode(true);
    inPlace->RepairDatabase();
    inPlace->Open();
    EXPECT_FALSE(inPlace->Handle()->FRepairNeeded);
    const std::vector<int32_t> again = Rows(*inPlace);
    ASSERT_GE(again.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(again.begin(), again.begin() + 3),
              (std::vector<int32_t>{1, 2, 3}));
}

// A commit deleting rows from the middle and the end of the table, cut at every one of its
// writes with its journal lost: the repair keeps every row the commit left alone, also those on
// a page it took rows from, whichever of that page, the record page index and the row count
// reached the file first.
TEST_F(MaintenanceTest, RepairOfACutDeletionKeepsTheRowsSharingItsPages) {
    MakeFile("", 60);
    const std::vector<char> clean = FileBytes(Name);
    const std::vector<int32_t> deleted{20, 21, 22, 56, 57, 58};
    auto run = [&](int64_t killAt) {
        auto s = FileSession(Name);
        s->FPageSize = 1024;
        s->SetConnected(true);
        TTestCursor c(*s, "T");
        c.Open();
        s->StartTransaction();
        for (const int32_t id : deleted)
            if (!c.Seek(id) || c.Delete() != 0) return 1;
        const int64_t start = DatabaseFileWriteCount();
        SetCrashAtWrite(killAt);
        s->Commit(true);
        return static_cast<int>(DatabaseFileWriteCount() - start);
    };
    // The child says how many writes its commit made (an exit code: fewer than 256).
    const int64_t writes = Wait(Spawn([&] { return run(0); }));
    ASSERT_GT(writes, 4);
    ASSERT_LT(writes, 128);
    int32_t flagged = 0;
    for (int64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(writes));
        {
            std::ofstream out(Name, std::ios::binary | std::ios::trunc);
            out.write(clean.data(), static_cast<std::streamsize>(clean.size()));
        }
        ASSERT_EQ(Wait(Spawn([&] { return run(k); })), 128 + SIGKILL);
        std::filesystem::remove(JournalFileName(Name));
        std::filesystem::remove(Dir + "/repaired.vdb");
        {
            auto s = FileSession(Name);
            s->FPageSize = 1024;
            s->SetConnected(true);
            const bool repairNeeded = s->FRepairNeeded;
            s->SetConnected(false);
            if (!repairNeeded) continue;  // cut before the header was flagged, or after
        }
        ++flagged;
        auto d = Database();
        d->SetSilentMode(true);
        std::string log;
        EXPECT_TRUE(d->RepairDatabase(Dir + "/repaired.vdb", log));
        EXPECT_EQ(d->LastDroppedRows(), 0) << log;
        d->SetDatabaseFileName(Dir + "/repaired.vdb");
        d->Open();
        const std::vector<int32_t> rows = Rows(*d);
        d->Close();
        for (int32_t id = 1; id <= 60; ++id) {
            const bool cut = std::find(deleted.begin(), deleted.end(), id) != deleted.end();
            const auto n = std::count(rows.begin(), rows.end(), id);
            if (cut)
                EXPECT_LE(n, 1) << id;
            else
                EXPECT_EQ(n, 1) << id;
        }
    }
    EXPECT_GT(flagged, 0);
}

}  // namespace
}  // namespace vex::test
