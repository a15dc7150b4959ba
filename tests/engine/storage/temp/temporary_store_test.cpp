// The temporary store: append-only records numbered from 0, spilling of records and pages to
// temporary files, BLOB values appended to the table's BLOB file (also after emptying), and
// tables of many threads at once.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/storage/errors.h"
#include "engine/storage/temp/temporary_database_data.h"
#include "engine/storage/temp/temporary_memory.h"
#include "engine/storage/temp/temporary_page_manager.h"
#include "engine/storage/temp/temporary_record_manager.h"
#include "engine/storage/temp/temporary_table_data.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

constexpr int32_t kRecordSize = 16;

std::vector<uint8_t> Record(int32_t n) {
    std::vector<uint8_t> r(kRecordSize, 0);
    for (int32_t i = 0; i < kRecordSize; ++i) r[size_t(i)] = uint8_t(n * 7 + i);
    return r;
}

TEST(TemporaryRecordManager, RecordsSpillToTheFileAndReadBack) {
    EXPECT_EQ(ErrorOf([] { TVexTemporaryRecordManager rm(0, 10, 10, false); }),
              err::TempInvalidRecordSize.Code);
    TVexTemporaryRecordManager rm(kRecordSize, 4, 2, false);
    rm.FMaxCachedRecordCount = 3;
    std::vector<uint8_t> out(kRecordSize);
    for (int32_t i = 0; i < 50; ++i) {
        TVexPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
        EXPECT_EQ(TemporaryRecordNo(id), i);
        EXPECT_EQ(rm.HasTempFile(), i >= 3);
        if (i == 3) {  // read right after adding: from the page waiting to be written
            ASSERT_TRUE(rm.ReadRecord(out.data(), 3));
            EXPECT_EQ(out, Record(3));
        }
    }
    EXPECT_EQ(rm.FAllocatedRecordCount, 3);
    for (int32_t i = 49; i >= 0; --i) {
        ASSERT_TRUE(rm.ReadRecord(out.data(), i));
        EXPECT_EQ(out, Record(i)) << i;
    }
    EXPECT_FALSE(rm.UpdateRecord(0, out.data(), {0, 0}));
    TVexPageItemID id{1, 0};
    EXPECT_FALSE(rm.DeleteRecord(0, id));
    EXPECT_EQ(rm.FRecordCount, 50);
    rm.Empty(0);
    EXPECT_FALSE(rm.HasTempFile());
    EXPECT_EQ(rm.FRecordCount, 0);
}

// Spilled records read back in every order a reader takes: forward (through the read-ahead),
// backward, jumping about, each one right after it is added (from the page still waiting to be
// written), and records taken off and written anew after a read-ahead had read the old ones.
TEST(TemporaryRecordManager, SpilledRecordsReadBackInEveryOrder) {
    struct SizeCase {
        int32_t RecordSize, PerPage, Count;
    };
    const SizeCase sizes[] = {{16, 4, 300}, {16, 2048, 5000}, {700, 50, 300}, {40000, 2, 40}};
    const auto record = [](int32_t n, int32_t size) {
        std::vector<uint8_t> r(size_t(size), 0);
        for (int32_t i = 0; i < size; ++i) r[size_t(i)] = uint8_t(n * 7 + i + n / 256);
        return r;
    };
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.RecordSize << " bytes, " << c.PerPage << " a page");
        TVexTemporaryRecordManager rm(c.RecordSize, c.PerPage, 2, false);
        rm.FMaxCachedRecordCount = 3;
        std::vector<int32_t> content;  // what record i holds
        std::vector<uint8_t> out(size_t(c.RecordSize));
        const auto check = [&](int32_t i) {
            ASSERT_TRUE(rm.ReadRecord(out.data(), i));
            ASSERT_EQ(out, record(content[size_t(i)], c.RecordSize)) << i;
        };
        for (int32_t i = 0; i < c.Count; ++i) {
            TVexPageItemID id;
            ASSERT_TRUE(rm.AddRecord(0, record(i, c.RecordSize).data(), id));
            content.push_back(i);
            if (i % 3 == 0) check(i);
        }
        for (int32_t i = 0; i < c.Count; ++i) check(i);
        for (int32_t i = c.Count - 1; i >= 0; --i) check(i);
        for (int32_t i = 0; i < c.Count; ++i) check(i * 37 % c.Count);
        // The last records go, some from the waiting page and some from the file, and others
        // take their places; enough follow that the new ones reach the file.
        for (int32_t i = 0; i < 2 * c.PerPage && !content.empty(); ++i) {
            rm.RemoveLastRecord();
            content.pop_back();
        }
        for (int32_t i = 0; i < 4 * c.PerPage; ++i) {
            TVexPageItemID id;
            ASSERT_TRUE(rm.AddRecord(0, record(1000 + i, c.RecordSize).data(), id));
            content.push_back(1000 + i);
        }
        for (int32_t i = 0; i < int32_t(content.size()); ++i) check(i);
        EXPECT_FALSE(rm.ReadRecord(out.data(), int32_t(content.size())));
    }
}

TEST(TemporaryRecordManager, WithoutTempFilesTheCacheGrows) {
    TVexTemporaryRecordManager rm(kRecordSize, 10, 5, true);
    rm.FMaxCachedRecordCount = 3;
    for (int32_t i = 0; i < 12; ++i) {
        TVexPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
    }
    EXPECT_FALSE(rm.HasTempFile());
    EXPECT_EQ(rm.FAllocatedRecordCount, 15);
}

// The cache grows in blocks of its own: records on both sides of every block's edge read back
// in any order, also once the last ones are taken off and others take their places, whether
// the cache is all there is or the file takes the records past it.
TEST(TemporaryRecordManager, CachedRecordsReadBackAcrossTheCacheBlocks) {
    for (const bool disableTempFiles : {true, false}) {
        SCOPED_TRACE(disableTempFiles ? "no temporary files" : "spilling past 700 records");
        TVexTemporaryRecordManager rm(kRecordSize, 8, 1, disableTempFiles);
        rm.FMaxCachedRecordCount = disableTempFiles ? 3 : 700;
        std::vector<int32_t> content;
        std::vector<uint8_t> out(kRecordSize);
        const auto check = [&](int32_t i) {
            ASSERT_TRUE(rm.ReadRecord(out.data(), i));
            ASSERT_EQ(out, Record(content[size_t(i)])) << i;
        };
        const auto add = [&](int32_t value) {
            TVexPageItemID id;
            ASSERT_TRUE(rm.AddRecord(0, Record(value).data(), id));
            EXPECT_EQ(TemporaryRecordNo(id), int64_t(content.size()));
            content.push_back(value);
        };
        for (int32_t i = 0; i < 1000; ++i) add(i);
        EXPECT_EQ(rm.HasTempFile(), !disableTempFiles);
        const auto n = int32_t(content.size());
        for (int32_t i = 0; i < n; ++i) check(i);
        for (int32_t i = n - 1; i >= 0; --i) check(i);
        for (int32_t i = 0; i < n; ++i) check(i * 389 % n);
        for (int32_t i = 0; i < 400; ++i) {
            rm.RemoveLastRecord();
            content.pop_back();
        }
        for (int32_t i = 0; i < 500; ++i) add(5000 + i);
        for (int32_t i = 0; i < int32_t(content.size()); ++i)
            check(i * 7 % int32_t(content.size()));
        EXPECT_FALSE(rm.ReadRecord(out.data(), int32_t(content.size())));
    }
}

TEST(TemporaryRecordManager, NavigationAndRecordIds) {
    EXPECT_EQ(TemporaryRecordNo(TemporaryRecordID(0x123456789ALL)), 0x123456789ALL);
    TVexTemporaryRecordManager rm(kRecordSize, 10, 5, false);
    for (int32_t i = 0; i < 3; ++i) {
        TVexPageItemID id;
        rm.AddRecord(0, Record(i).data(), id);
    }
    std::vector<uint8_t> out(kRecordSize);
    TVexNavigationInfo info;
    info.RecordBuffer = out.data();
    info.LastPosition = true;
    info.GetRecordMode = grmPrior;
    rm.GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(TemporaryRecordNo(info.RecordID), 2);
    EXPECT_EQ(out, Record(2));
    info.GetRecordMode = grmNext;
    rm.GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    info.RecordID = TemporaryRecordID(5);
    info.GetRecordMode = grmCurrent;
    rm.GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrError);
    EXPECT_EQ(rm.GetApproximateRecNo(0, TemporaryRecordID(2)), 3);
    EXPECT_EQ(rm.GetApproximateRecNo(0, TemporaryRecordID(3)), -1);
}

TEST(TemporaryPageManager, PagesPastTheMemoryLimitLiveInTheFile) {
    TVexTemporaryPageManager pm(false);
    pm.FMaxMemoryPageCount = 2;
    std::vector<TVexPage*> pages;
    for (int i = 0; i < 5; ++i) {
        pages.push_back(pm.AddPage(TVexSessionID(0), 0));
        EXPECT_EQ(pages.back()->PageNo(), i);
        pages.back()->PageData()[7] = uint8_t(0x40 + i);
    }
    EXPECT_TRUE(pm.HasTempFile());
    EXPECT_FALSE(pm.IsFilePage(1));
    EXPECT_TRUE(pm.IsFilePage(2));
    for (TVexPage* p : pages) pm.PutPage(p);
    pm.ApplyChanges(0);
    for (int i = 0; i < 5; ++i) {
        TVexPage page(&pm);
        page.SetPageNo(i);
        ASSERT_TRUE(pm.InternalReadPage(&page));
        EXPECT_EQ(page.PageData()[7], 0x40 + i);
    }
    pm.RemovePage(TVexSessionID(0), TVexPageNo(3));
    pm.ApplyChanges(0);
    TVexPage gone(&pm);
    gone.SetPageNo(3);
    EXPECT_EQ(ErrorOf([&] { pm.InternalReadPage(&gone); }), err::TempReadPageNotReleased.Code);
    EXPECT_EQ(ErrorOf([&] { pm.InternalWritePage(&gone); }), err::TempWritePageNotReleased.Code);
    TVexPage* next = pm.AddPage(TVexSessionID(0), 0);
    EXPECT_EQ(next->PageNo(), 5);  // a file page's place is not reused
    pm.PutPage(next);
    pm.ApplyChanges(0);
}

// A statement's budget for the duration of a test.
class StatementBudget {
  public:
    explicit StatementBudget(int64_t bytes) : FOld(StatementTempMemory()) {
        SetStatementTempMemory(bytes);
        FScope = std::make_unique<TVexTempMemoryScope>();
    }
    ~StatementBudget() {
        FScope.reset();
        SetStatementTempMemory(FOld);
    }
    TVexTempMemoryBudget& Budget() { return *CurrentTempMemoryBudget(); }

  private:
    int64_t FOld;
    std::unique_ptr<TVexTempMemoryScope> FScope;
};

// The records and pages of one statement share its budget: past it they go to the files, the
// rest stays readable, and emptying gives the memory back. The store keeps a quarter of the
// budget for operators.
TEST(TemporaryMemoryBudget, RecordsAndPagesOfAStatementShareItsBudget) {
    std::vector<uint8_t> out(kRecordSize);
    {
        StatementBudget budget(4 * 4096);  // the store may take 3 pages' worth: 768 records
        TVexTemporaryRecordManager rm(kRecordSize, 4, 100, false);
        for (int32_t i = 0; i < 2000; ++i) {
            TVexPageItemID id;
            ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
        }
        EXPECT_TRUE(rm.HasTempFile());
        EXPECT_LE(rm.FAllocatedRecordCount * kRecordSize, 3 * 4096);
        EXPECT_GT(rm.FAllocatedRecordCount, 0);
        EXPECT_EQ(budget.Budget().Used(), rm.FAllocatedRecordCount * kRecordSize);
        for (int32_t i : {0, 1, int32_t(rm.FAllocatedRecordCount) - 1,
                          int32_t(rm.FAllocatedRecordCount), 1999}) {
            ASSERT_TRUE(rm.ReadRecord(out.data(), i));
            EXPECT_EQ(out, Record(i)) << i;
        }
        // A second cache of the statement finds the budget spent: its pages go to the file.
        TVexTemporaryPageManager pm(false);
        TVexPage* page = pm.AddPage(TVexSessionID(0), 0);
        EXPECT_TRUE(pm.IsFilePage(page->PageNo()));
        pm.PutPage(page);
        pm.ApplyChanges(0);
        rm.Empty(0);
        EXPECT_EQ(budget.Budget().Used(), 0);
        // Emptied, the records fill the cache again from the start.
        for (int32_t i = 0; i < 10; ++i) {
            TVexPageItemID id;
            ASSERT_TRUE(rm.AddRecord(0, Record(i + 5).data(), id));
        }
        EXPECT_FALSE(rm.HasTempFile());
        ASSERT_TRUE(rm.ReadRecord(out.data(), 9));
        EXPECT_EQ(out, Record(14));
    }
    {
        StatementBudget budget(4 * 4096);
        TVexTemporaryPageManager pm(false);
        std::vector<TVexPage*> pages;
        for (int i = 0; i < 6; ++i) {
            pages.push_back(pm.AddPage(TVexSessionID(0), 0));
            pages.back()->PageData()[9] = uint8_t(0x20 + i);
        }
        EXPECT_FALSE(pm.IsFilePage(2));
        EXPECT_TRUE(pm.IsFilePage(3));
        EXPECT_EQ(budget.Budget().Used(), 3 * 4096);
        for (TVexPage* p : pages) pm.PutPage(p);
        pm.ApplyChanges(0);
        for (int i = 0; i < 6; ++i) {
            TVexPage page(&pm);
            page.SetPageNo(i);
            ASSERT_TRUE(pm.InternalReadPage(&page));
            EXPECT_EQ(page.PageData()[9], 0x20 + i);
        }
        pm.RemovePage(TVexSessionID(0), TVexPageNo(1));
        pm.ApplyChanges(0);
        EXPECT_EQ(budget.Budget().Used(), 2 * 4096);
        // Once pages are in the file, later ones are too: memory numbers stay below them.
        TVexPage* next = pm.AddPage(TVexSessionID(0), 0);
        EXPECT_TRUE(pm.IsFilePage(next->PageNo()));
        pm.PutPage(next);
        pm.ApplyChanges(0);
    }
    // With temporary files disabled nothing counts against the budget and nothing spills.
    StatementBudget none(0);
    TVexTemporaryRecordManager rm(kRecordSize, 4, 100, true);
    for (int32_t i = 0; i < 300; ++i) {
        TVexPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, Record(i).data(), id));
    }
    EXPECT_FALSE(rm.HasTempFile());
    EXPECT_EQ(none.Budget().Used(), 0);
}

// A cache that holds nothing binds to the budget current when it next takes memory; what it
// took outside any statement has no budget to count against.
TEST(TemporaryMemoryBudget, AShareBindsToTheStatementItTakesMemoryIn) {
    TVexTempMemoryShare share;
    EXPECT_EQ(CurrentTempMemoryBudget(), nullptr);
    EXPECT_TRUE(share.Reserve(int64_t{1} << 40));
    EXPECT_FALSE(share.Bound());
    share.ReleaseAll();
    std::shared_ptr<TVexTempMemoryBudget> first;
    {
        StatementBudget budget(1000);
        first = CurrentTempMemoryBudget();
        {
            const TVexTempMemoryScope nested;  // a subquery: the same budget
            EXPECT_EQ(CurrentTempMemoryBudget(), first);
        }
        EXPECT_TRUE(share.Reserve(700));
        EXPECT_FALSE(share.Reserve(100));        // the store leaves a quarter
        EXPECT_TRUE(share.Reserve(300, false));  // an operator may take it
        EXPECT_FALSE(share.Reserve(1, false));
    }
    // The result outlives its statement and keeps its share of the old budget.
    EXPECT_EQ(first->Used(), 1000);
    StatementBudget next(1000);
    EXPECT_FALSE(share.Reserve(1, false));  // still bound to the spent budget
    share.ReleaseAll();
    EXPECT_EQ(first->Used(), 0);
    EXPECT_TRUE(share.Reserve(600));
    EXPECT_EQ(next.Budget().Used(), 600);
}

// Statement after statement, each starts with nothing used and the limit set when it starts, even
// when the last one ended with memory taken; a budget a result still holds stays that result's.
TEST(TemporaryMemoryBudget, EachStatementStartsEmptyWithTheLimitSetThen) {
    {
        StatementBudget first(1000);
        EXPECT_TRUE(first.Budget().Reserve(300));  // an operator's, never given back
    }
    for (const int64_t limit : {int64_t{5000}, int64_t{1000}, int64_t{0}}) {
        StatementBudget budget(limit);
        EXPECT_EQ(budget.Budget().Used(), 0) << limit;
        EXPECT_EQ(budget.Budget().Limit(), limit);
        EXPECT_TRUE(budget.Budget().Reserve(limit));
        EXPECT_FALSE(budget.Budget().Reserve(1));
    }
    TVexTempMemoryShare share;
    {
        StatementBudget held(1000);
        EXPECT_TRUE(share.Reserve(700));
    }
    StatementBudget next(2000);
    EXPECT_EQ(next.Budget().Used(), 0);
    EXPECT_EQ(next.Budget().Limit(), 2000);
    EXPECT_FALSE(share.Reserve(100));  // the old budget, a quarter of it kept free
    share.ReleaseAll();
    EXPECT_EQ(next.Budget().Used(), 0);
    EXPECT_TRUE(next.Budget().Reserve(2000));
}

class TemporaryTable : public ::testing::Test {
  protected:
    void SetUp() override { Create(cursor, "T", true); }

    TVexTemporaryTableData* Create(test::TTestTableCursor& c, const char* name, bool withBlob) {
        TVexFieldDefs fields;
        test::AddTestFields(fields, withBlob);
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        c.Table.FTableName = name;
        auto* t = static_cast<TVexTemporaryTableData*>(db.CreateTableData(&c));
        t->CreateTable(&c, fields, indexes, constraints);
        c.Resize(t->GetRecordSize());
        if (table == nullptr) table = t;
        return t;
    }

    TVexTemporaryDatabaseData db;
    TVexDatabaseLock Hold{db};  // the test drives the store as the local cursor does: locked
    test::TTestTableCursor cursor{"T", 1};
    TVexTemporaryTableData* table = nullptr;
};

TEST_F(TemporaryTable, AppendOnlyRecordsAndRecordNumbers) {
    EXPECT_EQ(db.FDatabaseName, "TEMP");
    for (int32_t i = 0; i < 4; ++i) ASSERT_TRUE(test::InsertRow(*table, cursor, i, "r"));
    EXPECT_EQ(test::ScanIds(*table, cursor), (std::vector<int32_t>{0, 1, 2, 3}));
    cursor.Position.CurrentRecordID = TemporaryRecordID(0);
    EXPECT_EQ(table->InternalGetRecNo(&cursor), 1);
    for (int64_t recNo : {0, 1}) {
        cursor.Position.CurrentRecordID = TemporaryRecordID(3);
        table->InternalSetRecNo(&cursor, recNo);
        EXPECT_EQ(TemporaryRecordNo(cursor.Position.CurrentRecordID), 0);
    }
    cursor.Position.CurrentRecordID = TemporaryRecordID(1);
    EXPECT_FALSE(table->UpdateRecord(&cursor));
    EXPECT_FALSE(table->DeleteRecord(&cursor));
    EXPECT_EQ(table->InternalGetRecordCount(&cursor), 4);
    EXPECT_EQ(table->LastAutoincValue(0, nullptr), 0);

    table->EmptyTable(&cursor);
    EXPECT_EQ(table->InternalGetRecordCount(&cursor), 0);
    table->RenameTable("U", &cursor);
    EXPECT_TRUE(db.TableExists("U"));
    table->DeleteTable(&cursor, false);
    EXPECT_FALSE(db.TableExists("U"));
}

TEST_F(TemporaryTable, BlobValuesAreAppendedAndSurviveEmptying) {
    const auto first = test::RandomBytes(4000, 5), second = test::RandomBytes(3000, 6);
    test::SetId(*table, cursor.Buffers.FCurrentRecordBuffer, 1);
    test::WriteBlob(*table, cursor, first);
    const int64_t sizeAfterFirst = table->FBLOBFile->Size();
    test::WriteBlob(*table, cursor, second);  // both copies stay in the file
    EXPECT_EQ(table->FBLOBFile->Size(), 2 * 20 + 4000 + 3000);
    EXPECT_EQ(sizeAfterFirst, 20 + 4000);
    TVexCursor* c = &cursor;
    ASSERT_TRUE(table->InsertRecord(c));
    cursor.Clear();
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
    EXPECT_EQ(test::ReadBlob(*table, cursor), second);

    TVexPartialTemporaryBLOBDescriptor d;
    uint8_t* data = nullptr;
    table->GetDirectBlobData(&cursor, test::DataField, cursor.Buffers.FCurrentRecordBuffer, d,
                             data);
    EXPECT_EQ(d.CompressedSize, 3000);
    table->FreeDirectBlobData(&cursor, test::DataField, nullptr, d, data);
    d = {1, 0, 50};  // no uncompressed bytes: NULL whatever the compressed size says
    table->SetDirectBlobData(&cursor, test::DataField, nullptr, d, data);
    EXPECT_TRUE(IsFieldNull(cursor.Buffers.FCurrentRecordBuffer, test::DataField));

    // After emptying, the next value gets a new BLOB file.
    table->EmptyTable(&cursor);
    EXPECT_EQ(table->FBLOBFile, nullptr);
    cursor.Clear();
    test::WriteBlob(*table, cursor, first);
    ASSERT_TRUE(table->InsertRecord(c));
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
    EXPECT_EQ(test::ReadBlob(*table, cursor), first);

    test::TTestTableCursor plain{"P", 1};
    auto* noBlobs = Create(plain, "P", false);
    EXPECT_EQ(noBlobs->FBLOBFile, nullptr);
    EXPECT_EQ(ErrorOf([&] { noBlobs->SetDirectBlobData(&plain, 0, nullptr, d, data); }),
              err::TempSetDirectNoFile.Code);
}

// A table big enough to spill its records to the temporary file, read back in order.
TEST_F(TemporaryTable, LargeTableSpillsAndReadsBack) {
    table->RecordManager()->FMaxCachedRecordCount = 500;
    for (int32_t i = 0; i < 5000; ++i)
        ASSERT_TRUE(test::InsertRow(*table, cursor, i, "row " + std::to_string(i)));
    EXPECT_TRUE(table->RecordManager()->HasTempFile());
    const auto ids = test::ScanIds(*table, cursor);
    ASSERT_EQ(ids.size(), 5000u);
    for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(ids[size_t(i)], i);
    cursor.Position.CurrentRecordID = TemporaryRecordID(4321);
    cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
    EXPECT_EQ(test::GetName(*table, cursor.Buffers.FCurrentRecordBuffer), "row 4321");
}

// Each thread fills and reads its own tables; TEMP's lock keeps the shared lists sound.
TEST(TemporaryTables, ManyThreadsEachWithItsOwnTables) {
    TVexTemporaryDatabaseData db;
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                test::TTestTableCursor c{"T" + std::to_string(t) + "_" + std::to_string(round), 1};
                TVexFieldDefs fields;
                test::AddTestFields(fields, true);
                TVexIndexDefs indexes;
                TVexConstraintDefs constraints;
                TVexTableData* table;
                {
                    TVexDatabaseLock lock(db);
                    table = db.FindOrCreateTableData(&c);
                    table->CreateTable(&c, fields, indexes, constraints);
                }
                c.Resize(table->GetRecordSize());
                static_cast<TVexTemporaryTableData*>(table)
                    ->RecordManager()
                    ->FMaxCachedRecordCount = 100;
                bool good = true;
                for (int32_t i = 0; i < 400; ++i) {
                    TVexDatabaseLock lock(db);
                    good &= test::InsertRow(*table, c, i * 10 + t, "x");
                }
                TVexDatabaseLock lock(db);
                const auto ids = test::ScanIds(*table, c);
                good &= ids.size() == 400;
                for (size_t i = 0; good && i < ids.size(); ++i)
                    good &= ids[i] == int32_t(i) * 10 + t;
                table->DeleteTable(&c, false);
                ok[size_t(t)] += good;
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[size_t(t)], 3) << t;
    EXPECT_EQ(db.FTableDataList.size(), 0u);
}

}  // namespace
}  // namespace vex
