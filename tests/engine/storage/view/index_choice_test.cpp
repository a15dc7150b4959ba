// The index a search chooses on a large memory table, and how many records the chosen scan
// reads: a filter that an index serves reads no more than the matching rows, a filter the index
// cannot spare the record reads of loses against reading the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/foundation/core/streams.h"
#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/view/navigation_expression.h"
#include "engine/storage/view/record_scan.h"
#include "engine/storage/view/scan_planner.h"
#include "fixtures/store_tables.h"

namespace vex {
namespace {

using test::TTermsExpression;

// 100,000 rows; NAME holds 1,000 values, each on 100 rows.
constexpr int32_t kRows = 100000;

std::string NameOf(int32_t id) {
    return "n" + std::to_string(id % 1000);
}

// Counts every record read from the table, by a scan or by the index.
class CountingRecords : public TVexMemoryRecordManager {
  public:
    using TVexMemoryRecordManager::TVexMemoryRecordManager;
    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& navigationInfo) override {
        ++Reads;
        TVexMemoryRecordManager::GetRecordBuffer(sessionID, navigationInfo);
    }
    int64_t Reads = 0;
};

class CountingTable : public TVexMemoryTableData {
  public:
    using TVexMemoryTableData::TVexMemoryTableData;
    void CreateRecordManager() override {
        FRecordManager = std::make_unique<CountingRecords>(GetRecordSize(), FAllocRecordsBy);
    }
};

class CountingDatabase : public TVexMemoryDatabaseData {
  public:
    TVexTableData* CreateTableData(TVexCursor* cursor) override {
        auto table = std::make_unique<CountingTable>(this, 100000);
        table->FTableName = cursor->Table.FTableName;
        return AddTableData(std::move(table));
    }
};

class IndexChoice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Shared = new TShared(); }
    static void TearDownTestSuite() {
        delete Shared;
        Shared = nullptr;
    }

    struct TShared {
        TShared() {
            TVexFieldDefs fields;
            test::AddTestFields(fields, false);
            TVexIndexDefs indexes;
            TVexIndexDef* byId = test::AddTestIndex(indexes, "BY_ID", "ID");
            byId->FUnique = true;
            test::AddTestIndex(indexes, "BY_NAME", "NAME");
            TVexConstraintDefs constraints;
            Table = Db.CreateTableData(&Cursor);
            Table->CreateTable(&Cursor, fields, indexes, constraints);
            Cursor.Resize(Table->GetRecordSize());
            for (int32_t id = 0; id < kRows; ++id)
                EXPECT_TRUE(test::InsertRow(*Table, Cursor, id, NameOf(id)));
        }
        CountingDatabase Db;
        TVexDatabaseLock Hold{Db};  // the test drives the store as the local cursor does: locked
        test::TTestTableCursor Cursor{"T", 1};
        TVexTableData* Table = nullptr;
    };
    static inline TShared* Shared = nullptr;

    IndexChoice() : Table(*Shared->Table), Cursor(Shared->Cursor) {
        Bitmap = std::make_unique<TVexRecordBitmap>(&Table);
        Cursor.View.FRecordBitmap = Bitmap.get();
        Cursor.View.FIndexID = -1;
        Cursor.View.FSQLFilterExpression = nullptr;
        Cursor.View.FFilterExpression.reset();
        // The shared cursor keeps no plan of another test's filters.
        Cursor.View.FKeyedPlan = TVexKeyedPlan();
    }
    ~IndexChoice() override {
        Cursor.View.FRecordBitmap = nullptr;
        Cursor.View.FSQLFilterExpression = nullptr;
        Cursor.View.FFilterExpression.reset();
    }

    int32_t IndexID(const char* name) {
        return Table.FIndexManager->FIndexDefs.GetIndexDefByName(name)->FObjectID;
    }
    int64_t& Reads() { return static_cast<CountingRecords&>(*Table.FRecordManager).Reads; }
    TTermsExpression NewExpression() {
        return TTermsExpression(test::DefsOf(Table), Table.GetRecordSize());
    }
    // The cursor's view: the SQL filter, and beside it a filter that needs every record read
    // (ID < 99990, offering no index condition).
    void FilterWithEveryRecordRead(TTermsExpression* sqlFilter) {
        auto other = std::make_unique<TTermsExpression>(test::DefsOf(Table), Table.GetRecordSize());
        other->Int(test::IdField, scLower, 99990);
        other->OffersIndexConditions = false;
        Cursor.View.FSQLFilterExpression = sqlFilter;
        Cursor.View.FFilterExpression = std::move(other);
    }
    // The conditions a search of the cursor's view builds, merged, and the ones it chooses:
    // from the start, or on from current.
    void Choose(TVexScanSearchConditionArray& conditions, int32_t& startItem, int32_t& endItem,
                bool forward = true, const TVexPageItemID* current = nullptr,
                TVexRunCounts* counts = nullptr) {
        BuildScanConditions(Cursor, conditions, forward, nullptr, nullptr);
        conditions.CreateIndexScanConditionsFromExpressions(&Table.FIndexManager->FIndexDefs, 0);
        bool isEmpty = false;
        MergeScanConditions(Table, conditions, isEmpty);
        startItem = endItem = -1;
        ChooseScanConditions(Table, 0, conditions, endItem, startItem, Cursor.View.FilterRecord,
                             forward, current, Cursor.View.FIndexID, counts);
    }
    // The scan that search runs.
    TVexScanStrategy Planned(bool forward = true, const TVexPageItemID* current = nullptr,
                             TVexRunCounts* counts = nullptr) {
        TVexScanSearchConditionArray conditions;
        int32_t startItem = -1, endItem = -1;
        Choose(conditions, startItem, endItem, forward, current, counts);
        return ChooseScanStrategy(conditions, startItem, Cursor.View.FIndexID);
    }
    // The ID of the view's first record, searched from the start; -1 for none.
    int32_t FirstFromStart() {
        Cursor.Position.FirstPosition = true;
        Cursor.Position.LastPosition = false;
        if (Table.GetRecordBuffer(&Cursor, grmNext) != grrOK) return -1;
        return test::GetId(Table, Cursor.Buffers.FCurrentRecordBuffer);
    }
    // Every record of the view in the cursor's order; the records read on the way.
    std::vector<int32_t> Walk(int64_t& reads, bool backwards = false) {
        std::vector<int32_t> ids;
        Cursor.Position.FirstPosition = !backwards;
        Cursor.Position.LastPosition = backwards;
        Reads() = 0;
        while (Table.GetRecordBuffer(&Cursor, backwards ? grmPrior : grmNext) == grrOK)
            ids.push_back(test::GetId(Table, Cursor.Buffers.FCurrentRecordBuffer));
        reads = Reads();
        return ids;
    }
    int64_t CountReads() {
        Bitmap->Clear();
        Reads() = 0;
        Table.GetRecordCount(&Cursor);
        return Reads();
    }

    TVexTableData& Table;
    test::TTestTableCursor& Cursor;
    std::unique_ptr<TVexRecordBitmap> Bitmap;
};

TEST_F(IndexChoice, EqualityOnAUniqueIndexInPhysicalOrder) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scEqual, 77777);
    Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_EQ(Planned(), ssIndexInPhysicalOrder);
    int64_t reads = 0;
    EXPECT_EQ(Walk(reads), std::vector<int32_t>{77777});
    EXPECT_LE(reads, 3);
    EXPECT_EQ(Table.GetRecordCount(&Cursor), 1);
    EXPECT_EQ(filter.Evaluations, 0);  // the index run guarantees the whole filter
}

TEST_F(IndexChoice, EqualityOnAnIndexWithRepeatedKeysInPhysicalOrder) {
    TTermsExpression filter = NewExpression();
    filter.Text(test::NameField, "n421");
    Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_EQ(Planned(), ssIndexInPhysicalOrder);
    EXPECT_EQ(CountReads(), 0);
    EXPECT_EQ(Table.GetRecordCount(&Cursor), 100);
    // Without a bitmap each step finds the next match in physical order from the index alone.
    Cursor.View.FRecordBitmap = nullptr;
    int64_t reads = 0;
    const std::vector<int32_t> ids = Walk(reads);
    ASSERT_EQ(ids.size(), 100u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 421 + 1000 * int32_t(i));
    EXPECT_LE(reads, 3 * 100);
    const std::vector<int32_t> back = Walk(reads, true);
    EXPECT_EQ(back, std::vector<int32_t>(ids.rbegin(), ids.rend()));
}

TEST_F(IndexChoice, RangeOnAUniqueIndexInPhysicalOrder) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 40000).Int(test::IdField, scLower, 41000);
    Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_EQ(Planned(), ssIndexInPhysicalOrder);
    EXPECT_EQ(CountReads(), 0);
    EXPECT_EQ(Table.GetRecordCount(&Cursor), 1000);
    int64_t reads = 0;
    const std::vector<int32_t> ids = Walk(reads);
    ASSERT_EQ(ids.size(), 1000u);
    EXPECT_EQ(ids.front(), 40000);
    EXPECT_EQ(ids.back(), 40999);
    EXPECT_LE(reads, 1000);  // the bitmap answers every step: only the rows shown are read
}

TEST_F(IndexChoice, MostOfTheTableLosesAgainstReadingIt) {
    // The index could narrow the ID, but the other filter needs every record read anyway.
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 5000);
    FilterWithEveryRecordRead(&filter);
    EXPECT_EQ(Planned(), ssFullScan);
    EXPECT_EQ(Table.GetRecordCount(&Cursor), 94990);
    // A narrow range still wins with the same second filter.
    TTermsExpression narrow = NewExpression();
    narrow.Int(test::IdField, scGreaterEqual, 99000);
    Cursor.View.FSQLFilterExpression = &narrow;
    EXPECT_EQ(Planned(), ssIndexInPhysicalOrder);
    EXPECT_LE(CountReads(), 1000);
    EXPECT_EQ(Table.GetRecordCount(&Cursor), 990);
}

TEST_F(IndexChoice, FilterOnAnotherIndexThanTheCursors) {
    Cursor.View.FIndexID = IndexID("BY_NAME");
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 500).Int(test::IdField, scLower, 3500);
    Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_EQ(Planned(), ssOtherIndex);
    EXPECT_LE(CountReads(), 3000);
    EXPECT_EQ(Table.GetRecordCount(&Cursor), 3000);
    // In NAME order: n0 holds 1000, 2000, 3000; n1 1001, ...
    int64_t reads = 0;
    const std::vector<int32_t> ids = Walk(reads);
    ASSERT_EQ(ids.size(), 3000u);
    EXPECT_EQ((std::vector<int32_t>(ids.begin(), ids.begin() + 4)),
              (std::vector<int32_t>{1000, 2000, 3000, 1001}));
    // Each step finds the current record's place in the index-based bitmap, then reads the next.
    EXPECT_LE(reads, 2 * 3000);
}

TEST_F(IndexChoice, RangeOnTheCursorsIndex) {
    Cursor.View.FIndexID = IndexID("BY_ID");
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scGreater, 99900).Int(test::IdField, scLowerEqual, 99950);
    Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_EQ(Planned(), ssCursorIndex);
    EXPECT_EQ(CountReads(), 0);
    Cursor.View.FRecordBitmap = nullptr;
    int64_t reads = 0;
    const std::vector<int32_t> ids = Walk(reads);
    ASSERT_EQ(ids.size(), 50u);
    EXPECT_EQ(ids.front(), 99901);
    EXPECT_LE(reads, 3 * 50);
}

TEST_F(IndexChoice, TableReadCostsFromWhereTheSearchStarts) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 50000);
    FilterWithEveryRecordRead(&filter);
    TVexPageItemID last;
    Table.RowNoToRecordID(last, kRows - 10);
    for (const auto& [current, forward, strategy] :
         std::vector<std::tuple<const TVexPageItemID*, bool, TVexScanStrategy>>{
             {nullptr, true, ssIndexInPhysicalOrder},    // from the start: the whole table
             {&last, true, ssFullScan},                  // ten rows ahead
             {&last, false, ssIndexInPhysicalOrder}}) {  // the whole table lies behind
        EXPECT_EQ(Planned(forward, current), strategy) << (current != nullptr) << forward;
    }
}

TEST_F(IndexChoice, RunCountsAreKeptWhileTheTableStandsStill) {
    // Half the table by the index, the rest of the filter checked on the records: the index run
    // wins from the start, and loses when its count says it holds the whole table.
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 50000);
    FilterWithEveryRecordRead(&filter);
    const auto plan = [&](TVexRunCounts* counts) { return Planned(true, nullptr, counts); };
    const TVexBaseRecordManager& records = *Table.FRecordManager;
    TVexRunCounts counts;
    EXPECT_EQ(plan(&counts), ssIndexInPhysicalOrder);
    ASSERT_EQ(counts.Counts.size(), 1u);
    EXPECT_GT(counts.Counts[0].second, kRows / 4);  // the index's count is approximate
    EXPECT_LT(counts.Counts[0].second, kRows * 3 / 4);
    // The next plan takes the kept count instead of counting again.
    counts.Counts[0].second = kRows;
    EXPECT_EQ(plan(&counts), ssFullScan);
    EXPECT_EQ(plan(nullptr), ssIndexInPhysicalOrder);
    // Another key is counted and kept beside it.
    TTermsExpression narrow = NewExpression();
    narrow.Int(test::IdField, scGreaterEqual, 99000);
    Cursor.View.FSQLFilterExpression = &narrow;
    EXPECT_EQ(plan(&counts), ssIndexInPhysicalOrder);
    EXPECT_EQ(counts.Counts.size(), 2u);
    Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_EQ(plan(&counts), ssFullScan);
    // A record added and deleted again between two plans: the table has its old number of
    // records, but it changed, so the run is counted again.
    const int32_t state = records.FTableState;
    ASSERT_TRUE(test::InsertRow(Table, Cursor, kRows + 7, "added"));
    ASSERT_TRUE(Table.DeleteRecord(&Cursor));
    ASSERT_EQ(records.FRecordCount, kRows);
    ASSERT_NE(records.FTableState, state);
    EXPECT_EQ(plan(&counts), ssIndexInPhysicalOrder);
    EXPECT_EQ(counts.TableState, records.FTableState);
    EXPECT_EQ(counts.Counts.size(), 1u);
    // And while it has another number of records.
    counts.Counts[0].second = kRows;
    ASSERT_TRUE(test::InsertRow(Table, Cursor, kRows + 7, "added"));
    EXPECT_EQ(plan(&counts), ssIndexInPhysicalOrder);
    ASSERT_TRUE(Table.DeleteRecord(&Cursor));

    // Whether an index holds one record per key is kept too: an equality on NAME is costed,
    // unless the kept answer says its index is unique.
    TTermsExpression name = NewExpression();
    name.Text(test::NameField, "n421");
    Cursor.View.FSQLFilterExpression = &name;
    Cursor.View.FFilterExpression.reset();
    TVexRunCounts named;
    EXPECT_EQ(plan(&named), ssIndexInPhysicalOrder);
    EXPECT_EQ(named.Counts.size(), 1u);
    ASSERT_EQ(named.UniqueIndexes.size(), 1u);
    EXPECT_EQ(named.UniqueIndexes[0], std::make_pair(IndexID("BY_NAME"), false));
    named.Counts.clear();
    named.UniqueIndexes[0].second = true;
    EXPECT_EQ(plan(&named), ssIndexInPhysicalOrder);
    EXPECT_TRUE(named.Counts.empty());  // taken without costing
}

TEST_F(IndexChoice, AWalkThatReadsTheTablePlansOnceWhileNothingChanges) {
    // The index could narrow the ID, but the other filter needs every record read: each step
    // reads the table on, and plans only while what that rests on changes.
    auto makeFilter = [&] {
        auto f = std::make_unique<TTermsExpression>(test::DefsOf(Table), Table.GetRecordSize());
        f->Int(test::IdField, scGreaterEqual, 5000);
        return f;
    };
    std::unique_ptr<TTermsExpression> filter = makeFilter();
    FilterWithEveryRecordRead(filter.get());
    Cursor.View.FRecordBitmap = nullptr;  // every step searches
    ASSERT_EQ(Planned(), ssFullScan);
    filter->Plans = 0;
    const auto step = [&](TVexGetRecordMode mode) {
        EXPECT_EQ(Table.GetRecordBuffer(&Cursor, mode), grrOK);
        return test::GetId(Table, Cursor.Buffers.FCurrentRecordBuffer);
    };
    Cursor.Position.FirstPosition = true;
    Cursor.Position.LastPosition = false;
    for (int32_t id = 5000; id < 5005; ++id) EXPECT_EQ(step(grmNext), id);
    // The search from the start plans, and so does the first step; the others read on.
    EXPECT_EQ(filter->Plans, 2);

    // Another cursor adds a record and deletes it again: the table changed, so the next step
    // plans again, and the one after reads on.
    test::TTestTableCursor editor{"T", Table.GetRecordSize()};
    ASSERT_TRUE(test::InsertRow(Table, editor, kRows + 9, "added"));
    ASSERT_TRUE(Table.DeleteRecord(&editor));
    EXPECT_EQ(step(grmNext), 5005);
    EXPECT_EQ(step(grmNext), 5006);
    EXPECT_EQ(filter->Plans, 3);
    // Another filter in its place, even of the same terms, plans again.
    std::unique_ptr<TTermsExpression> again = makeFilter();
    Cursor.View.FSQLFilterExpression = again.get();
    EXPECT_EQ(step(grmNext), 5007);
    EXPECT_EQ(step(grmNext), 5008);
    EXPECT_EQ(again->Plans, 1);
    // So does a step the other way, and a step from a record the walk did not find.
    EXPECT_EQ(step(grmPrior), 5007);
    EXPECT_EQ(again->Plans, 2);
    TVexPageItemID far;
    Table.RowNoToRecordID(far, 90000);
    Cursor.Position.CurrentRecordID = far;
    EXPECT_EQ(step(grmPrior), 89999);
    EXPECT_EQ(step(grmPrior), 89998);
    EXPECT_EQ(again->Plans, 3);
    // The whole walk gives what a walk that plans at every step gives.
    int64_t reads = 0;
    const std::vector<int32_t> ids = Walk(reads);
    ASSERT_EQ(ids.size(), size_t{99990 - 5000});
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], 5000 + int32_t(i));
    EXPECT_EQ(again->Plans, 5);
    Cursor.View.FSQLFilterExpression = nullptr;
}

TEST_F(IndexChoice, ASearchFromTheStartKeepsAnUncostedPlanAndWritesItsNewKey) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scEqual, 500);
    Cursor.View.FRecordBitmap = nullptr;  // every read searches
    Cursor.View.FSQLFilterExpression = &filter;
    // An equality on the unique index: planned once, then each new key is written into the
    // kept condition and finds its own record.
    EXPECT_EQ(FirstFromStart(), 500);
    for (const int32_t id : {700, 3, 99999, kRows + 5}) {
        filter.SetInt(0, id);
        EXPECT_EQ(FirstFromStart(), id < kRows ? id : -1);
    }
    EXPECT_EQ(filter.Plans, 1);
    EXPECT_EQ(filter.Renewals, 4);
    // A key no record can match answers at once; a key the index cannot take plans in full,
    // and that plan is kept again.
    filter.SetInt(0, 42);
    filter.Renewal = TVexKeyRenewal::NoRecord;
    EXPECT_EQ(FirstFromStart(), -1);
    EXPECT_EQ(filter.Plans, 1);
    filter.Renewal = TVexKeyRenewal::Replan;
    EXPECT_EQ(FirstFromStart(), 42);
    EXPECT_EQ(filter.Plans, 2);
    filter.Renewal = TVexKeyRenewal::Written;
    EXPECT_EQ(FirstFromStart(), 42);
    EXPECT_EQ(filter.Plans, 2);
    // A step on from the record plans for itself and leaves the kept plan be.
    EXPECT_NE(Table.GetRecordBuffer(&Cursor, grmNext), grrOK);
    EXPECT_EQ(filter.Plans, 3);
    filter.SetInt(0, 44);
    EXPECT_EQ(FirstFromStart(), 44);
    EXPECT_EQ(filter.Plans, 3);
    // Another cursor adds a record and deletes it again: the next search plans again.
    test::TTestTableCursor editor{"T", Table.GetRecordSize()};
    ASSERT_TRUE(test::InsertRow(Table, editor, kRows + 9, "added"));
    ASSERT_TRUE(Table.DeleteRecord(&editor));
    filter.SetInt(0, 43);
    EXPECT_EQ(FirstFromStart(), 43);
    EXPECT_EQ(filter.Plans, 4);
    // An equality on the index of repeated names is costed, by its key: every search plans.
    TTermsExpression byName = NewExpression();
    byName.Text(test::NameField, "n7");
    Cursor.View.FSQLFilterExpression = &byName;
    EXPECT_EQ(FirstFromStart(), 7);
    EXPECT_EQ(FirstFromStart(), 7);
    EXPECT_EQ(byName.Plans, 2);
    // On the cursor's own index it is taken without costing, and kept.
    Cursor.View.FIndexID = IndexID("BY_NAME");
    EXPECT_EQ(FirstFromStart(), 7);
    EXPECT_EQ(FirstFromStart(), 7);
    EXPECT_EQ(byName.Plans, 3);
    Cursor.View.FIndexID = -1;
    Cursor.View.FSQLFilterExpression = nullptr;
}

// A search from the start by a filter no record can meet (a NULL from outside) finds nothing
// without planning, whether a plan is kept or not, and keeps none.
TEST_F(IndexChoice, AFilterNoRecordCanMeetIsNotPlanned) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scEqual, 500);
    Cursor.View.FRecordBitmap = nullptr;  // every read searches
    Cursor.View.FSQLFilterExpression = &filter;
    filter.NoRecord = true;
    EXPECT_EQ(FirstFromStart(), -1);
    EXPECT_EQ(filter.Plans, 0);
    filter.NoRecord = false;
    EXPECT_EQ(FirstFromStart(), 500);
    EXPECT_EQ(filter.Plans, 1);
    // The kept plan's key cannot be written (Replan): the filter is asked before planning.
    filter.Renewal = TVexKeyRenewal::Replan;
    filter.NoRecord = true;
    EXPECT_EQ(FirstFromStart(), -1);
    EXPECT_EQ(filter.Plans, 1);
    filter.Renewal = TVexKeyRenewal::Written;
    filter.NoRecord = false;
    filter.SetInt(0, 42);
    EXPECT_EQ(FirstFromStart(), 42);
    EXPECT_EQ(filter.Plans, 2);
    EXPECT_EQ(filter.Renewals, 0);
    // A step on from a record is no search from the start: it reads.
    filter.NoRecord = true;
    EXPECT_NE(Table.GetRecordBuffer(&Cursor, grmNext), grrOK);
    EXPECT_EQ(filter.Plans, 3);
    Cursor.View.FSQLFilterExpression = nullptr;
}

TEST_F(IndexChoice, RangeBoundsComeInTheOrderOfTheScan) {
    Cursor.View.FIndexID = IndexID("BY_ID");
    std::vector<uint8_t> from(static_cast<size_t>(Table.GetRecordSize())), to(from.size());
    test::SetId(Table, from.data(), 10);
    test::SetId(Table, to.data(), 20);
    Cursor.Layout.FKeyBufferSize = Table.GetRecordSize();
    Cursor.ApplyRange(from.data(), to.data(), 1, 1, false, true);
    for (const bool forward : {true, false}) {
        TVexScanSearchConditionArray conditions;
        BuildScanConditions(Cursor, conditions, forward, nullptr, nullptr);
        bool isEmpty = false;
        MergeScanConditions(Table, conditions, isEmpty);
        ASSERT_EQ(conditions.Count(), 2);  // >= 10 and < 20 do not merge
        int32_t startItem = -1, endItem = -1;
        ChooseScanConditions(Table, 0, conditions, endItem, startItem, Cursor.View.FilterRecord,
                             forward, nullptr, Cursor.View.FIndexID);
        ASSERT_NE(startItem, -1);
        ASSERT_NE(endItem, -1);
        EXPECT_EQ(conditions[startItem]->Condition, forward ? scGreaterEqual : scLower);
        EXPECT_EQ(conditions[endItem]->Condition, forward ? scLower : scGreaterEqual);
        EXPECT_EQ(ChooseScanStrategy(conditions, startItem, Cursor.View.FIndexID), ssCursorIndex);
    }
    // With an equality on the unique index beside it, the equality wins without costing.
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scEqual, 15);
    Cursor.View.FSQLFilterExpression = &filter;
    TVexScanSearchConditionArray conditions;
    int32_t startItem = -1, endItem = -1;
    Choose(conditions, startItem, endItem);
    ASSERT_NE(startItem, -1);
    EXPECT_EQ(conditions[startItem]->Condition, scEqual);
    EXPECT_EQ(endItem, -1);
    Cursor.ResetRange();
    Cursor.Layout.FKeyBufferSize = 0;
}

}  // namespace
}  // namespace vex
