// The full-table scan over a store whose row numbers are record numbers minus one: the fill of
// a bitmap with and without deleted slots, filtered scans in both directions, and read errors.
#include "engine/storage/view/record_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/storage/errors.h"
#include "engine/storage/table/test_expression.h"
#include "engine/storage/table/test_table.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// Physical order is record-ID order; counts the reads.
class WalkingRecords : public test::TTestRecordManager {
  public:
    using TTestRecordManager::TTestRecordManager;
    // Reads other than grmCurrent are answered from the ordered FRecords map by key, so the record
    // in nav.RecordID need not exist any more: the walk goes on to its nearest neighbour. Any mode
    // that is neither grmCurrent nor grmNext walks backwards.
    void GetRecordBuffer(int32_t session, TVexNavigationInfo& nav) override {
        ++Reads;
        if (nav.GetRecordMode == grmCurrent)
            return TTestRecordManager::GetRecordBuffer(session, nav);
        // The end iterator stands for "no record" in both directions and is what the EOF/BOF
        // branch tests.
        auto it = FRecords.end();
        if (nav.GetRecordMode == grmNext) {
            it = nav.FirstPosition ? FRecords.begin() : FRecords.upper_bound(nav.RecordID.PageNo);
        } else {
            // lower_bound gives the first key not below the current one, so the entry before it is
            // strictly smaller. With keys 1 and 3, a step back from 3 yields 1, and from 1 it
            // meets begin() and reports grrBOF.
            auto at = nav.LastPosition ? FRecords.end() : FRecords.lower_bound(nav.RecordID.PageNo);
            if (at != FRecords.begin()) it = std::prev(at);
        }
        // The flags are used up by one read; left set, the next read with the same nav would start
        // at the end again instead of moving on from RecordID.
        nav.FirstPosition = nav.LastPosition = false;
        if (it == FRecords.end()) {
            nav.GetRecordResult = nav.GetRecordMode == grmNext ? grrEOF : grrBOF;
            return;
        }
        nav.RecordID = {it->first, 0};
        std::memcpy(nav.RecordBuffer, it->second.data(), it->second.size());
        nav.GetRecordResult = grrOK;
    }
    int Reads = 0;
};

class RowTable : public test::TTestTableData {
  public:
    using TTestTableData::TTestTableData;
    void CreateRecordManager() override {
        FRecordManager = std::make_unique<WalkingRecords>(GetRecordSize());
    }
    // The downcast holds because CreateRecordManager installs a WalkingRecords.
    int64_t GetMaxRowNo(int32_t) override {
        return static_cast<WalkingRecords&>(*FRecordManager).FLastID;
    }
    // The two conversions must stay inverses: record {5, 0} is row 4, and row 4 gives {5, 0} back.
    int64_t RecordIDToRowNo(TVexPageItemID id) override { return id.PageNo - 1; }
    void RowNoToRecordID(TVexPageItemID& id, int64_t rowNo) override {
        id = {static_cast<int32_t>(rowNo + 1), 0};
    }
};

class RowDatabase : public test::TTestDatabaseData {
  public:
    // Makes FindOrCreateTableData deliver a RowTable, which the fixture's downcast relies on. The
    // database takes ownership and the returned pointer only borrows.
    TVexTableData* CreateTableData(TVexCursor* cursor) override {
        auto table = std::make_unique<RowTable>(this);
        table->FTableName = cursor->Table.FTableName;
        return AddTableData(std::move(table));
    }
};

class Scan : public ::testing::Test {
  protected:
    // The order matters: the cursor needs its table name before FindOrCreateTableData, as
    // CreateTableData copies it, and the table must be created before Open takes its field
    // definitions.
    Scan() {
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        test::AddField(fields, "X", aftInteger);
        Database.ConnectSession(&Session);
        Cursor.Table.FTableName = "T";
        Cursor.Table.FSession = &Session;
        Table = static_cast<RowTable*>(Database.FindOrCreateTableData(&Cursor));
        Table->CreateTable(&Cursor, fields, indexes, constraints);
        Cursor.Open(Table->FFieldManager->FFieldDefs);
        Buffer = Cursor.AllocateRecordBuffer();
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
    }
    ~Scan() override { Cursor.FreeRecordBuffer(Buffer); }

    // Stores x in the single field, or NULL for nullopt, and returns the ID that the insert left
    // as the cursor's position.
    TVexPageItemID Insert(std::optional<int32_t> x) {
        Cursor.InternalInitRecord(Buffer, false);
        if (x) {
            TVexVariant v(bftSignedInt32);
            v.SetAsInteger(*x);
            Cursor.SetFieldValue(v, 0, true, nullptr);
        } else {
            SetFieldNull(Buffer, 0, true);
        }
        TVexCursor* c = &Cursor;
        Table->InsertRecord(c);
        return Cursor.Position.CurrentRecordID;
    }
    void Delete(TVexPageItemID id) {
        // DeleteRecord gets no ID of its own; the record is chosen through the cursor's position,
        // which this overwrites.
        Cursor.Position.CurrentRecordID = id;
        Table->DeleteRecord(&Cursor);
    }
    WalkingRecords& Records() { return static_cast<WalkingRecords&>(*Table->FRecordManager); }
    // The request keeps a pointer to the conditions, so the caller's array must outlive it.
    TVexScanRequest Request(TVexScanSearchConditionArray& conditions) {
        TVexScanRequest r;
        r.SessionID = Session.FSessionID;
        r.Conditions = &conditions;
        return r;
    }

    RowDatabase Database;
    test::TTestSession Session;
    test::TTestCursor Cursor;
    RowTable* Table = nullptr;
    uint8_t* Buffer = nullptr;
};

TEST_F(Scan, FillWithoutRestrictionSkipsDeletedSlots) {
    std::vector<TVexPageItemID> ids;
    for (int32_t i = 0; i < 5; ++i) ids.push_back(Insert(i));
    TVexScanSearchConditionArray none;
    TVexRecordBitmap bitmap(Table);
    TVexScanRequest r = Request(none);
    r.FillBitmap = true;
    r.Bitmap = &bitmap;
    TVexPageItemID found;
    EXPECT_FALSE(FullScan(*Table, r, found));
    EXPECT_EQ(bitmap.GetRecordCount(), 5);
    EXPECT_EQ(Records().Reads, 0);  // every slot is live: no record read

    Delete(ids[1]);
    // Without clearing, bits of the first fill could remain and hide whether the second one
    // skipped the deleted slot.
    bitmap.Clear();
    EXPECT_FALSE(FullScan(*Table, r, found));
    EXPECT_EQ(bitmap.GetRecordCount(), 4);
    EXPECT_FALSE(bitmap.IsRecordVisible(ids[1]));
    // The last slot must still be covered although only four records remain, so the fill cannot
    // stop at the record count.
    EXPECT_TRUE(bitmap.IsRecordVisible(ids[4]));
}

TEST_F(Scan, FilteredScanBothWaysPassesOverNullWithoutError) {
    const TVexPageItemID a = Insert(3);
    Insert(std::nullopt);
    Insert(7);
    const TVexPageItemID b = Insert(3);
    test::TTestExpression filter;
    TVexVariant three(bftSignedInt32);
    three.SetAsInteger(3);
    filter.SetPredicate(Cursor.Layout.FFieldDefs.get(), 0, cmprEqual, three);
    TVexScanSearchConditionArray conditions;
    conditions.AddExpression(&filter);
    TVexScanRequest r = Request(conditions);
    TVexPageItemID found;
    ASSERT_TRUE(FullScan(*Table, r, found));
    EXPECT_EQ(found, a);
    // Continuing from a record excludes that record: from a the scan passes NULL and 7 and stops
    // at b.
    r.CurrentRecordID = a;
    r.FromStart = false;
    ASSERT_TRUE(FullScan(*Table, r, found));
    EXPECT_EQ(found, b);
    r.CurrentRecordID = b;
    EXPECT_FALSE(FullScan(*Table, r, found));
    r.Forward = false;
    ASSERT_TRUE(FullScan(*Table, r, found));
    EXPECT_EQ(found, a);
    // Backwards, FromStart means from the last record. CurrentRecordID is still b, which would
    // give a as above; getting b shows the position is ignored.
    r.FromStart = true;
    ASSERT_TRUE(FullScan(*Table, r, found));
    EXPECT_EQ(found, b);

    // A fill shows only the matches and reports no record.
    TVexRecordBitmap bitmap(Table);
    r.FillBitmap = true;
    r.Bitmap = &bitmap;
    EXPECT_FALSE(FullScan(*Table, r, found));
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
}

TEST_F(Scan, NavigationReadWithoutBufferIsRefused) {
    TVexNavigationInfo nav;
    EXPECT_EQ(ErrorOf([&] { ReadNavigationRecord(*Table, 0, nav, 0, nullptr); }),
              err::NavigationNoBuffer.Code);
}

}  // namespace
}  // namespace vex
