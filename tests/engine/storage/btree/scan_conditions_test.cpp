// Scan conditions: copies own their keys, item operations and their errors, the nodes taken out
// of expressions coming back on every way out, and the merge of conditions on one index.
#include "engine/storage/btree/scan_conditions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/storage/errors.h"
#include "engine/storage/table/test_expression.h"
#include "engine/storage/table/test_table.h"
#include "engine/storage/view/scan_planner.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// The copy is checked after the source is destroyed and its buffer is overwritten, so a copy that
// still pointed at the source's key would show up in either step.
TEST(ScanSearchCondition, CopiesOwnTheirKeyAndOutliveTheSource) {
    TVexScanSearchConditionArray array;
    std::vector<uint8_t> key(16, 0xAB);
    {
        // True marks the key as borrowed: the condition only points at the vector's bytes, so the
        // array's copy must allocate its own.
        TVexScanSearchCondition source(true);
        source.KeyRecordBuffer = key.data();
        source.KeyRecordBufferSize = static_cast<int32_t>(key.size());
        source.KeyFieldCount = 2;
        source.IndexID = 7;
        source.Condition = scGreaterEqual;
        source.PartialCompare = true;
        array.AddCondition(source);
    }
    // Assigning the same size rewrites the vector in place, so its address stays comparable with
    // the copy's. Byte 15 is now 0 here and can read 0xAB only from separate storage.
    key.assign(key.size(), 0);
    const TVexScanSearchCondition& copy = *array[0];
    EXPECT_FALSE(copy.IsExternalKeyRecordBuffer());
    ASSERT_NE(copy.KeyRecordBuffer, key.data());
    EXPECT_EQ(copy.KeyRecordBuffer[15], 0xAB);
    EXPECT_EQ(copy.KeyFieldCount, 2);
    EXPECT_EQ(copy.IndexID, 7);
    EXPECT_EQ(copy.Condition, scGreaterEqual);
    EXPECT_TRUE(copy.PartialCompare);
}

TEST(ScanSearchConditionArray, ItemErrors) {
    TVexScanSearchConditionArray array;
    // This condition has a comparison but neither an index nor an expression, so nothing could
    // evaluate it and the array refuses it.
    TVexScanSearchCondition noIndex;
    noIndex.Condition = scEqual;
    EXPECT_EQ(ErrorOf([&] { array.AddCondition(noIndex); }), err::InvalidScanCondition.Code);
    // One item is now stored, so 1 is the first position past the end and fails the range check
    // just as -1 does.
    array.AddExpression(nullptr);
    EXPECT_EQ(ErrorOf([&] { array.Delete(1); }), err::ScanConditionItemNo.Code);
    EXPECT_EQ(ErrorOf([&] { array.Delete(-1); }), err::ScanConditionItemNo.Code);
    // Position 1 now exists but holds null, so the same call gets past the range check and reports
    // the other error.
    array.Append(nullptr);
    EXPECT_EQ(ErrorOf([&] { array.Delete(1); }), err::ScanConditionNilItem.Code);
    // Deletes the expression item. The null item stays, since the refused Delete left the array as
    // it was.
    array.Delete(0);
    EXPECT_EQ(array.Count(), 1);
}

TEST(ScanSearchConditionArray, RemovingUnusedConditionsRenumbersTheChosenOnes) {
    TVexScanSearchConditionArray array;
    for (int i = 0; i < 6; ++i) {
        auto c = std::make_unique<TVexScanSearchCondition>();
        c->IndexID = i;
        // IndexID equals the starting position, so the test can still tell which condition is
        // which after positions shift.
        c->CreatedFromExpression = i % 2 == 0;  // 0, 2, 4 made from expressions
        array.Append(std::move(c));
    }
    // Items 4 and 3 are the chosen ones. Items 0 and 2 are removed as unused, leaving 1, 3, 4, 5,
    // so a must become 2 and b must become 1. Item 4 survives only because it is chosen; 1, 3 and
    // 5 survive because no expression made them.
    int32_t a = 4, b = 3;
    array.RemoveUnusedConditionsCreatedFromExpressions(a, b);
    ASSERT_EQ(array.Count(), 4);
    EXPECT_EQ(array[a]->IndexID, 4);
    EXPECT_EQ(array[b]->IndexID, 3);
    // With nothing chosen, condition 4 loses its protection and goes too, leaving 1, 3 and 5. The
    // -1 must pass through unchanged and not be renumbered as a position.
    a = -1, b = -1;
    array.RemoveUnusedConditionsCreatedFromExpressions(a, b);
    EXPECT_EQ(array.Count(), 3);
    EXPECT_EQ(a, -1);
}

// Counts the nodes taken out of and given back to its tree.
class NodeCountingExpression : public test::TTestExpression {
  public:
    // A negative item means that side of the range has no chosen condition. Each parent entry of a
    // chosen condition stands for one node taken out, so two conditions with one parent each bring
    // the count from 2 to 0.
    void RemoveExtractedNodes(TVexScanSearchConditionArray* conditions, int32_t itemA,
                              int32_t itemB) override {
        for (const int32_t item : {itemA, itemB})
            if (item >= 0) Nodes -= static_cast<int>((*conditions)[item]->ParentExpressions.size());
    }
    void AddNode(TVexExprNode*) override { ++Nodes; }
    int Nodes = 2;
};

TEST(ScanSearchConditionArray, ExtractedNodesComeBackWhenTheScanFails) {
    NodeCountingExpression expression;
    TVexExprNode node1, node2;
    TVexScanSearchConditionArray array;
    // The expression takes position 0, which is why the two conditions made from it are items 1
    // and 2 in the guard below.
    array.AddExpression(&expression);
    for (TVexExprNode* node : {&node1, &node2}) {
        auto c = std::make_unique<TVexScanSearchCondition>();
        c->IndexID = 1;
        c->CreatedFromExpression = true;
        // The two lists are filled in step: the expression and the node that belongs to it sit at
        // the same position, so a node can be given back to its own tree.
        c->ParentExpressions.push_back(&expression);
        c->ParentExpressionNodes.push_back(node);
        array.Append(std::move(c));
    }
    // The guard takes the nodes out when it is built. Unwinding destroys it before the macro
    // catches the exception, so the count afterwards shows what its destructor gave back.
    EXPECT_THROW(
        {
            TVexExtractedConditionsGuard guard(array, 1, 2);
            EXPECT_EQ(expression.Nodes, 0);
            throw std::runtime_error("scan failed");
        },
        std::runtime_error);
    EXPECT_EQ(expression.Nodes, 2);
}

// Conditions on one index over a one-column integer key (values below 256 compare as bytes in
// the test index).
class Merge : public ::testing::Test {
  protected:
    Merge() {
        test::AddField(fields, "X", aftInteger);
        test::AddField(fields, "Y", aftInteger);
        TVexIndexDef* x = indexes.AddCreated();
        x->SetName("IX");
        x->AssignByNames({"X"}, {""}, {""});
        TVexIndexDef* y = indexes.AddCreated();
        y->SetName("IY");
        y->AssignByNames({"Y"}, {""}, {""});
        t = std::make_unique<test::TTestTable>(fields, indexes, constraints);
        indexID = t->Indexes().FIndexDefs.GetIndexDefByName("IX")->FObjectID;
    }
    // A condition on X whose key is the table's buffer, holding value.
    TVexScanSearchCondition On(TVexSearchCondition c, int32_t value) {
        // Every condition made here borrows the one table buffer, so the next call overwrites the
        // key of the previous one. A condition must be copied into the array before On is called
        // again.
        t->SetInt(0, value);
        TVexScanSearchCondition condition(true);
        condition.Condition = c;
        condition.KeyRecordBuffer = t->Buffer;
        condition.KeyRecordBufferSize = t->Cursor.Layout.FRecordBufferSize;
        condition.KeyFieldCount = 1;
        condition.IndexID = indexID;
        return condition;
    }
    void Add(TVexSearchCondition c, int32_t value) {
        const TVexScanSearchCondition condition = On(c, value);
        array.AddCondition(condition);
    }
    // The key buffer is laid out like a record, so the value is read at the memory offset of X and
    // not at the start. This reads X whatever index the condition names.
    int32_t Key(int32_t item) {
        int32_t v = 0;
        std::memcpy(&v,
                    array[item]->KeyRecordBuffer +
                        t->Fields().FFieldDefs.GetFieldDefByName("X")->FMemoryOffset,
                    sizeof v);
        return v;
    }
    bool Run() {
        bool empty = false;
        MergeScanConditions(*t->Table, array, empty);
        return empty;
    }

    // The definitions are declared before the table built from them, so they are constructed first
    // and destroyed after it.
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    std::unique_ptr<test::TTestTable> t;
    int32_t indexID = -1;
    TVexScanSearchConditionArray array;
    test::TTestExpression filter;
};

TEST_F(Merge, CasesOfOneColumn) {
    struct Case {
        TVexSearchCondition C1;
        int32_t V1;
        TVexSearchCondition C2;
        int32_t V2;
        bool Empty;
        std::vector<std::pair<TVexSearchCondition, int32_t>> Result;
    };
    // A contradiction such as = 5 with > 7 reports an empty result, while >= 5 with <= 5 narrows
    // to = 5. The order of input matters for equal bounds: < 5 followed by <= 5 leaves one
    // condition, but <= 5 followed by < 5 keeps both.
    const Case cases[] = {
        {scEqual, 5, scGreater, 7, true, {}},
        {scGreaterEqual, 5, scLowerEqual, 5, false, {{scEqual, 5}}},
        {scLowerEqual, 5, scLower, 5, false, {{scLowerEqual, 5}, {scLower, 5}}},
        {scLower, 5, scLowerEqual, 5, false, {{scLower, 5}}},
        {scGreaterEqual, 10, scLower, 20, false, {{scGreaterEqual, 10}, {scLower, 20}}},
        {scGreater, 3, scGreater, 8, false, {{scGreater, 8}}},
        {scLower, 3, scLower, 8, false, {{scLower, 3}}},
        {scEqual, 4, scEqual, 4, false, {{scEqual, 4}}},
        {scEqual, 4, scEqual, 6, true, {}},
        {scGreaterEqual, 20, scLower, 10, true, {}},
        {scEqual, 9, scLowerEqual, 12, false, {{scEqual, 9}}},
    };
    for (const Case& c : cases) {
        // The array belongs to the fixture and lives through the whole loop, so the items of the
        // previous case must go first.
        array.Items.clear();
        Add(c.C1, c.V1);
        Add(c.C2, c.V2);
        array.AddExpression(&filter);
        const bool empty = Run();
        EXPECT_EQ(empty, c.Empty) << int(c.C1) << " " << c.V1 << " / " << int(c.C2) << " " << c.V2;
        if (c.Empty) {
            // Two conditions and the expression: an empty result returns before the array is
            // rearranged.
            EXPECT_EQ(array.Count(), 3);  // left as it was
            continue;
        }
        // The extra one is the expression item, which merging never absorbs.
        ASSERT_EQ(array.Count(), static_cast<int32_t>(c.Result.size()) + 1);
        for (size_t i = 0; i < c.Result.size(); ++i) {
            EXPECT_EQ(array[static_cast<int32_t>(i)]->Condition, c.Result[i].first);
            EXPECT_EQ(Key(static_cast<int32_t>(i)), c.Result[i].second);
        }
        EXPECT_EQ(array[array.Count() - 1]->Expression, &filter);  // the expression item last
    }
}

TEST_F(Merge, ALoneConditionOfItsIndexKeepsItsKeyAndGoesAheadOfTheExpressions) {
    // The expression is added first on purpose, so that finding the condition at position 0 proves
    // it was moved.
    array.AddExpression(&filter);
    Add(scGreater, 7);
    EXPECT_FALSE(Run());
    ASSERT_EQ(array.Count(), 2);
    EXPECT_EQ(array[0]->Condition, scGreater);
    EXPECT_EQ(Key(0), 7);
    EXPECT_EQ(array[1]->Expression, &filter);
}

TEST_F(Merge, ConditionsOfSeveralIndexesGoAheadOfTheExpressionsInTheirOrder) {
    // Expression items and conditions of two indexes, one each, interleaved: the conditions
    // come first in the order they had, then the expressions in theirs.
    const int32_t other = t->Indexes().FIndexDefs.GetIndexDefByName("IY")->FObjectID;
    test::TTestExpression second, third;
    array.AddExpression(&filter);
    Add(scGreater, 7);
    array.AddExpression(&second);
    // This writes 3 into the buffer that held 7, so reading 7 from item 0 later also shows that
    // the first key was copied. Only the index is redirected to IY; the 3 still lies in the field
    // of X, so item 1 is checked by index and comparison, not by key.
    TVexScanSearchCondition onY = On(scLower, 3);
    onY.IndexID = other;
    array.AddCondition(onY);
    array.AddExpression(&third);
    EXPECT_FALSE(Run());
    ASSERT_EQ(array.Count(), 5);
    EXPECT_EQ(array[0]->IndexID, indexID);
    EXPECT_EQ(array[0]->Condition, scGreater);
    EXPECT_EQ(Key(0), 7);
    EXPECT_EQ(array[1]->IndexID, other);
    EXPECT_EQ(array[1]->Condition, scLower);
    EXPECT_EQ(array[2]->Expression, &filter);
    EXPECT_EQ(array[3]->Expression, &second);
    EXPECT_EQ(array[4]->Expression, &third);
}

TEST_F(Merge, AConditionMovedInOwnsItsKey) {
    // A borrowed key is copied, so a later change of the lender's buffer does not reach it.
    TVexScanSearchCondition borrowed = On(scEqual, 4);
    array.AddCondition(std::move(borrowed));
    t->SetInt(0, 9);
    ASSERT_EQ(array.Count(), 1);
    EXPECT_NE(array[0]->KeyRecordBuffer, t->Buffer);
    EXPECT_FALSE(array[0]->IsExternalKeyRecordBuffer());
    EXPECT_EQ(Key(0), 4);
    // An own key moves in with its bytes.
    TVexScanSearchCondition own;
    own.Condition = scLower;
    // Allocating also sets KeyRecordBufferSize, which the copy below relies on. The size matches
    // that of item 0, whose bytes are the source.
    own.AllocateKeyRecordBuffer(t->Cursor.Layout.FRecordBufferSize);
    std::memcpy(own.KeyRecordBuffer, array[0]->KeyRecordBuffer,
                static_cast<size_t>(own.KeyRecordBufferSize));
    own.KeyFieldCount = 1;
    own.IndexID = indexID;
    array.AddCondition(std::move(own));
    ASSERT_EQ(array.Count(), 2);
    EXPECT_EQ(Key(1), 4);
    // Neither an index nor an expression: refused as a copy would be.
    TVexScanSearchCondition none;
    EXPECT_EQ(ErrorOf([&] { array.AddCondition(std::move(none)); }),
              err::InvalidScanCondition.Code);
}

TEST_F(Merge, IdenticalConditionsOfTwoFiltersLeaveOne) {
    Add(scGreaterEqual, 5);
    Add(scLower, 30);
    // The duplicate is not next to its twin, so the merge has to compare it with all conditions of
    // the index and not just its neighbour.
    Add(scGreaterEqual, 5);
    EXPECT_FALSE(Run());
    ASSERT_EQ(array.Count(), 2);
    EXPECT_EQ(array[0]->Condition, scGreaterEqual);
    EXPECT_EQ(array[1]->Condition, scLower);
}

TEST_F(Merge, ConditionsOfASearchInOrderWithTheirBuffersCopied) {
    TVexCursor& c = t->Cursor;
    uint8_t* low = c.AllocateRecordBuffer();
    uint8_t* high = c.AllocateRecordBuffer();
    uint8_t* distinct = c.AllocateRecordBuffer();
    c.View.FIndexID = indexID;
    c.View.FSQLFilterExpression = &filter;
    c.View.FRangeStartBuffer = low;
    c.View.FRangeEndBuffer = high;
    c.View.FRangeStartKeyFieldCount = c.View.FRangeEndKeyFieldCount = 1;
    // An exclusive end turns the upper bound into scLower, while the start stays inclusive as
    // scGreaterEqual.
    c.View.FRangeEndExclusive = true;
    c.View.FDistinctFieldCount = 1;
    c.View.FDistinctRecordBuffer = distinct;
    // The cursor stands on neither end, so there is a current key for DISTINCT to move past.
    c.Position.FirstPosition = c.Position.LastPosition = false;
    test::TTestExpression locate;
    TVexScanSearchCondition key(true);
    key.Condition = scEqual;
    key.KeyRecordBuffer = low;
    key.KeyRecordBufferSize = c.Layout.FKeyBufferSize;
    key.KeyFieldCount = 1;

    // A key search needs an index to compare by, so -1 is an error even though the view has an
    // index of its own.
    key.IndexID = -1;
    EXPECT_EQ(ErrorOf([&] { BuildScanConditions(c, array, true, nullptr, &key); }),
              err::NoIndexForKeySearch.Code);
    key.IndexID = indexID;
    // Drops whatever the failed call had added before it raised, so the count below covers one
    // call only.
    array.Items.clear();
    // False asks for a backward scan. The expected order is the search key, the locate expression,
    // the view's filter, the range start, the range end and the DISTINCT bound.
    BuildScanConditions(c, array, false, &locate, &key);
    ASSERT_EQ(array.Count(), 6);
    EXPECT_EQ(array[0]->Condition, scEqual);
    EXPECT_EQ(array[1]->Expression, &locate);
    EXPECT_EQ(array[2]->Expression, &filter);
    EXPECT_EQ(array[3]->Condition, scGreaterEqual);
    EXPECT_EQ(array[4]->Condition, scLower);
    EXPECT_EQ(array[5]->Condition, scLower);  // backwards past the distinct key
    EXPECT_EQ(array[5]->KeyRecordBufferSize, c.Layout.FRecordBufferSize);
    // Items 1 and 2 are expressions and carry no key, so they are left out.
    for (int32_t i : {0, 3, 4, 5}) {
        EXPECT_FALSE(array[i]->IsExternalKeyRecordBuffer());
        EXPECT_NE(array[i]->KeyRecordBuffer, low);
        EXPECT_NE(array[i]->KeyRecordBuffer, distinct);
    }

    // Before the first record DISTINCT adds nothing.
    c.Position.FirstPosition = true;
    array.Items.clear();
    BuildScanConditions(c, array, true, nullptr, nullptr);
    // The filter and the two range bounds remain, as this call passes neither a locate expression
    // nor a search key.
    EXPECT_EQ(array.Count(), 3);

    // The view holds plain pointers to the filter and the buffers, so they are cleared before the
    // buffers are freed. The filter is also declared after the table in the fixture and is
    // destroyed before it.
    c.View.FSQLFilterExpression = nullptr;
    c.View.FRangeStartBuffer = c.View.FRangeEndBuffer = c.View.FDistinctRecordBuffer = nullptr;
    c.View.FDistinctFieldCount = 0;
    c.View.FIndexID = -1;
    c.FreeRecordBuffer(low);
    c.FreeRecordBuffer(high);
    c.FreeRecordBuffer(distinct);
}

}  // namespace
}  // namespace vex
