// Record checks of a search and the record bitmap: NULL filter results, key conditions, the
// record filter's copy, the visibility of the current record, and the bitmap's numbering.
#include "engine/storage/view/record_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/test_expression.h"
#include "engine/storage/table/test_table.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// X indexed (values below 256 compare as bytes in the test index), Y free.
class Check : public ::testing::Test {
  protected:
    Check() {
        test::AddField(fields, "X", aftInteger);
        test::AddField(fields, "Y", aftInteger);
        TVexIndexDef* x = indexes.AddCreated();
        x->SetName("IX");
        x->AssignByNames({"X"}, {""}, {""});
        // The field and index definitions must be complete before this line, because the table is
        // built from them. The index ID is then looked up by name in the table's own definitions.
        t = std::make_unique<test::TTestTable>(fields, indexes, constraints);
        indexID = t->Indexes().FIndexDefs.GetIndexDefByName("IX")->FObjectID;
        key = t->Cursor.AllocateRecordBuffer();
    }
    // The destructor body runs before the members are destroyed, so the cursor that allocated the
    // key buffer still exists when it frees it.
    ~Check() override { t->Cursor.FreeRecordBuffer(key); }

    // A key buffer with X = value.
    TVexScanSearchCondition Condition(TVexSearchCondition c, int32_t value) {
        // The value goes into the fixture's single key buffer, so a second call also overwrites
        // the key of a condition made earlier. Tests that compare values must use one condition at
        // a time.
        SetX(key, value);
        TVexScanSearchCondition condition(true);
        condition.Condition = c;
        condition.KeyRecordBuffer = key;
        condition.KeyFieldCount = 1;
        condition.IndexID = indexID;
        return condition;
    }
    // SetInt writes into the cursor's current record buffer, so that pointer is aimed at the given
    // buffer for one call and then put back. Without the restore, later SetInt calls would change
    // the key instead of the record.
    void SetX(uint8_t* buffer, int32_t value) {
        uint8_t* saved = t->Cursor.Buffers.FCurrentRecordBuffer;
        t->Cursor.Buffers.FCurrentRecordBuffer = buffer;
        t->SetInt(0, value);
        t->Cursor.Buffers.FCurrentRecordBuffer = saved;
    }
    // Y == value, bound to the table's buffer.
    void FilterY(test::TTestExpression& e, int32_t value) {
        TVexVariant constant(bftSignedInt32);
        constant.SetAsInteger(value);
        // Field number 1 is Y, the second field added by the constructor.
        e.SetPredicate(&t->Cursor.Layout.FFieldDefs.operator*(), 1, cmprEqual, constant);
        e.AssignCursorBuffer(t->Buffer, false);
    }

    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    std::unique_ptr<test::TTestTable> t;
    int32_t indexID = -1;
    uint8_t* key = nullptr;
};

TEST_F(Check, NullFilterResultIsNoMatchAndNoError) {
    test::TTestExpression filter;
    FilterY(filter, 5);
    TVexScanSearchConditionArray conditions;
    conditions.AddExpression(&filter);
    const auto matches = [&] {
        return RecordMatchesConditions(*t->Table, conditions, -1, {}, t->Buffer, nullptr, nullptr,
                                       -1);
    };
    t->SetNull(1);
    EXPECT_FALSE(matches());
    t->SetInt(1, 5);
    EXPECT_TRUE(matches());
    t->SetInt(1, 6);
    EXPECT_FALSE(matches());

    // The cursor's own filter reads a NULL the same way.
    t->SetNull(1);
    t->Cursor.View.FSQLFilterExpression = &filter;
    EXPECT_FALSE(IsCurrentRecordVisible(*t->Table, t->Cursor));
    t->SetInt(1, 5);
    EXPECT_TRUE(IsCurrentRecordVisible(*t->Table, t->Cursor));
    // The expression is local to this test while the cursor belongs to the fixture, so the pointer
    // is cleared before the expression goes away.
    t->Cursor.View.FSQLFilterExpression = nullptr;
}

TEST_F(Check, KeyConditionsAgainstRecordsBelowAtAndAboveTheKey) {
    struct Case {
        TVexSearchCondition C;
        bool Below, At, Above;
    };
    // The flags are the expected results for records 5, 10 and 15 against the key 10. For example,
    // scLowerEqual holds for 5 and 10 but not for 15, and scNone holds for none of them.
    const Case cases[] = {
        {scEqual, false, true, false},       {scLower, true, false, false},
        {scGreater, false, false, true},     {scLowerEqual, true, true, false},
        {scGreaterEqual, false, true, true}, {scNone, false, false, false},
    };
    for (const Case& c : cases) {
        const TVexScanSearchCondition condition = Condition(c.C, 10);
        const bool expected[] = {c.Below, c.At, c.Above};
        const int32_t values[] = {5, 10, 15};
        for (int i = 0; i < 3; ++i) {
            t->SetInt(0, values[i]);
            EXPECT_EQ(ConditionHolds(*t->Table, condition, t->Buffer), expected[i])
                << int(c.C) << " record " << values[i];
        }
    }
}

TEST_F(Check, RecordIsReadOnlyWhenTheRunLeavesSomethingToCheck) {
    TVexScanSearchConditionArray conditions;
    conditions.AddCondition(Condition(scGreaterEqual, 10));
    conditions.AddCondition(Condition(scLower, 20));
    test::TTestExpression empty;  // no root
    conditions.AddExpression(&empty);
    // Positions 0 and 1 name the two conditions the scanned run already guarantees, X >= 10 and X
    // < 20. The expression without a root adds nothing to check, so the record need not be read.
    EXPECT_FALSE(NeedsRecordCheck(conditions, 0, nullptr, 1));
    EXPECT_TRUE(NeedsRecordCheck(conditions, 0, nullptr, -1));  // the end bound is not scanned
    const TVexFilterRecordEvent accept = [](uint8_t*, TVexDataSetServices*) { return true; };
    // A record filter has to see the record itself, so it forces the read even when the run covers
    // both bounds.
    EXPECT_TRUE(NeedsRecordCheck(conditions, 0, accept, 1));
    conditions[1]->CreatedFromExpression = true;  // its expression checks it anyway
    EXPECT_FALSE(NeedsRecordCheck(conditions, 0, nullptr, -1));
}

// Minimal dataset that hands out a cursor it does not own, so the record filter has a dataset to
// receive.
class CursorDataset : public TVexDataSetServices {
  public:
    explicit CursorDataset(TVexCursor* cursor) : FCursor(cursor) {}
    TVexCursor* Handle() const override { return FCursor; }
    void CloseBlob(db::TField*) override {}

  private:
    TVexCursor* FCursor;
};

TEST_F(Check, RecordFilterSeesACopyWithTheRecordIDAndCannotChangeTheRecord) {
    CursorDataset dataset(&t->Cursor);
    TVexScanSearchConditionArray conditions;
    t->SetInt(0, 42);
    const TVexPageItemID id{1234, 5};
    TVexPageItemID seen;
    int32_t seenX = 0;
    const TVexFilterRecordEvent filter = [&](uint8_t* copy, TVexDataSetServices* ds) {
        EXPECT_EQ(ds, &dataset);
        EXPECT_NE(copy, t->Buffer);
        // The copy carries the record ID at the bookmark offset, behind the record's own bytes.
        seen = TVexPageItemID::LoadFrom(copy + t->Cursor.Layout.FBookmarkOffset);
        std::memcpy(&seenX, copy + t->Fields().FFieldDefs.GetFieldDefByName("X")->FMemoryOffset,
                    sizeof seenX);
        // Overwrites the record bytes up to the bookmark. X must still read 42 afterwards, which
        // shows that the filter worked on separate memory.
        std::memset(copy, 0xFF, static_cast<size_t>(t->Cursor.Layout.FBookmarkOffset));
        return false;
    };
    // The condition array is empty, so the false result comes from the filter alone.
    EXPECT_FALSE(
        RecordMatchesConditions(*t->Table, conditions, -1, id, t->Buffer, &dataset, filter, -1));
    EXPECT_EQ(seen, id);
    EXPECT_EQ(seenX, 42);
    TVexVariant x;
    t->Cursor.GetFieldValue(x, 0, true);
    EXPECT_EQ(x.AsInteger(), 42);
}

TEST_F(Check, RangeLimitsOfTheCurrentRecord) {
    uint8_t* low = t->Cursor.AllocateRecordBuffer();
    uint8_t* high = t->Cursor.AllocateRecordBuffer();
    SetX(low, 10);
    SetX(high, 20);
    TVexCursor& c = t->Cursor;
    c.View.FIndexID = indexID;
    c.View.FRangeStartBuffer = low;
    c.View.FRangeEndBuffer = high;
    c.View.FRangeStartKeyFieldCount = c.View.FRangeEndKeyFieldCount = 1;
    for (const bool exclusive : {false, true}) {
        c.View.FRangeStartExclusive = c.View.FRangeEndExclusive = exclusive;
        // The bounds 10 and 20 are inside only while the range is inclusive; 9 and 21 are outside
        // and 15 is inside either way.
        for (const auto& [x, in] :
             {std::pair{9, false}, {10, !exclusive}, {15, true}, {20, !exclusive}, {21, false}}) {
            t->SetInt(0, x);
            EXPECT_EQ(IsInRange(*t->Table, c), in) << x << " exclusive " << exclusive;
        }
    }
    // The cursor must let go of both range buffers before they are freed below.
    c.View.FRangeStartBuffer = c.View.FRangeEndBuffer = nullptr;
    c.View.FIndexID = -1;
    c.FreeRecordBuffer(low);
    c.FreeRecordBuffer(high);
}

// Row numbers are page numbers: enough for a record-based bitmap.
class RowTable : public test::TTestTableData {
  public:
    using TTestTableData::TTestTableData;
    int64_t RecordIDToRowNo(TVexPageItemID id) override { return id.PageNo; }
    void RowNoToRecordID(TVexPageItemID& id, int64_t rowNo) override {
        id = {static_cast<int32_t>(rowNo), 0};
    }
};

TEST(RecordBitmap, NumbersNavigatesAndForgetsByRecordID) {
    EXPECT_EQ(ErrorOf([] { TVexRecordBitmap bitmap(nullptr); }), err::RecordBitmapNoTableData.Code);
    test::TTestDatabaseData database;
    RowTable table(&database);
    TVexRecordBitmap bitmap(&table);
    for (const int32_t row : {3, 7, 10}) bitmap.ShowRecord(TVexPageItemID{row, 0});
    // The size is the highest row shown plus one, here 10 + 1, while the count covers only the
    // three set bits. Record numbers start at 1 among those bits, so row 7 is number 2 and number
    // 3 leads back to row 10.
    EXPECT_EQ(bitmap.Size(), 11);
    EXPECT_EQ(bitmap.GetRecordCount(), 3);
    EXPECT_EQ(bitmap.GetRecNoByRecordID({7, 0}), 2);
    EXPECT_EQ(bitmap.GetRecNoByRecordID({40, 0}), -1);
    TVexPageItemID id;
    bitmap.GetRecordIDByRecNo(id, 3);
    EXPECT_EQ(id.PageNo, 10);
    EXPECT_TRUE(bitmap.IsRecordVisible({7, 0}));
    // Row 8 lies within the size but its bit is clear; row 99 lies past the end. Both count as not
    // visible.
    EXPECT_FALSE(bitmap.IsRecordVisible({8, 0}));
    EXPECT_FALSE(bitmap.IsRecordVisible({99, 0}));

    std::vector<int32_t> forward, backward;
    // The first step ignores the passed ID, which still holds row 10 from the lookup above. Later
    // steps pass the same variable as origin and result, so each goes on from the record just
    // found.
    for (bool start = true; bitmap.FindRecord(start, true, id, id); start = false)
        forward.push_back(id.PageNo);
    EXPECT_EQ(forward, (std::vector<int32_t>{3, 7, 10}));
    // Backwards from a record past the last bit (one added since the bitmap was filled).
    for (TVexPageItemID from{50, 0}; bitmap.FindRecord(false, false, id, from); from = id)
        backward.push_back(id.PageNo);
    // Starting from row 50, the search drops to the last set bit, 10, and the loop ends when
    // nothing is left below row 3.
    EXPECT_EQ(backward, (std::vector<int32_t>{10, 7, 3}));

    bitmap.HideRecord({7, 0});
    bitmap.HideRecord({70, 0});  // past the end: nothing to clear
    // Hiding row 7 lowers the count but does not shrink the bitmap, so the size stays 11.
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    EXPECT_EQ(bitmap.Size(), 11);

    // An index-based bitmap cannot follow a record by its ID: it is dropped.
    bitmap.FActive = true;
    bitmap.FIndexBased = true;
    bitmap.ShowRecord(TVexPageItemID{4, 0});
    EXPECT_FALSE(bitmap.FActive);
    EXPECT_EQ(bitmap.Size(), 0);
}

}  // namespace
}  // namespace vex
