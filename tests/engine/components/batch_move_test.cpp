// The batch move by key in its modes, with a source keyed 1, 2, 3 and a destination keyed 2, 4,
// and insertions the destination refuses counted rather than lost without a word.
#include "engine/components/batch_move.h"

#include "engine/components/dataset_fixture.h"
#include "platform/db/field.h"

namespace vex::test {
namespace {

// Each test fills a source from the store under test and a destination table in the "MEMORY"
// database, runs BatchMoveRows between them, and compares the destination's rows and the returned
// counts with expected values. Second opens that database on first use and records every table it
// makes in Made. TearDown drops the recorded tables and closes the database, so a test that does
// this itself must reset Memory and Made.
class BatchMoveTest : public StoreTest {
  protected:
    // A second table like T, in "MEMORY", with the given rows.
    std::unique_ptr<TTestDataSet> Second(const std::vector<std::pair<int32_t, std::string>>& rows) {
        // Static, so the count runs on across tests and no two tables in one process share a name.
        static int made = 0;
        SecondName = "BM" + std::to_string(++made);
        Made.push_back(SecondName);
        if (Memory == nullptr) Memory = DefaultSession->OpenDatabase("MEMORY");
        TTestCursor c(*static_cast<TVexLocalSession*>(Memory->Handle()), SecondName);
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        MakeTestDefs(fields, indexes, constraints, true);
        AddIndexConstraintDef(indexes.GetIndexDef(0), &constraints);
        c.CreateTable(fields, indexes, constraints);
        auto d = std::make_unique<TTestDataSet>("MEMORY", SecondName, "BY_ID");
        d->Open();
        for (const auto& [id, name] : rows) Put(*d, id, name);
        return d;
    }
    void TearDown() override {
        if (Memory != nullptr) {
            for (const std::string& name : Made) {
                TTestCursor c(*static_cast<TVexLocalSession*>(Memory->Handle()), name);
                c.DeleteTable();
            }
            DefaultSession->CloseDatabase(Memory);
        }
        StoreTest::TearDown();
    }
    static void Put(TVexDataSet& d, int32_t id, const std::string& name) {
        d.Append();
        d.FieldByName("ID")->SetAsInteger(id);
        d.FieldByName("NAME")->SetAsString(name);
        d.Post();
    }
    static std::string Rows(TVexDataSet& d) {
        std::string all;
        // The text follows the active index, and Second opens with BY_ID, so rows appended out of
        // order still come out by ID, each followed by a space.
        for (d.First(); !d.Eof(); d.Next())
            all += d.FieldByName("ID")->AsString() + ":" + d.FieldByName("NAME")->AsString() + " ";
        return all;
    }
    // Null until Second opens it; TearDown takes null to mean there is nothing to drop or close.
    TVexDatabase* Memory = nullptr;
    std::string SecondName;
    std::vector<std::string> Made;
};

TEST_P(BatchMoveTest, ModesByKey) {
    struct Case {
        TVexBatchMoveType type;
        std::string after;
        int64_t inserted, updated, deleted;
    };
    // Keys 1 and 3 exist only in the source, 4 only in the destination, and 2 in both. Synchronize
    // therefore inserts two, updates one and deletes one, while plain append leaves 2:d2 as it
    // was.
    const std::vector<Case> cases = {
        {bmtAppend, "1:s1 2:d2 3:s3 4:d4 ", 2, 0, 0},
        {bmtAppendUpdate, "1:s1 2:s2 3:s3 4:d4 ", 2, 1, 0},
        {bmtUpdate, "2:s2 4:d4 ", 0, 1, 0},
        {bmtDelete, "4:d4 ", 0, 0, 1},
        {bmtSynchronize, "1:s1 2:s2 3:s3 ", 2, 1, 1},
    };
    // One source serves all the cases, so the later ones also rely on the earlier moves leaving
    // its rows alone.
    auto source = Open("BY_ID");
    Put(*source, 1, "s1");
    Put(*source, 2, "s2");
    Put(*source, 3, "s3");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        auto dest = Second({{2, "d2"}, {4, "d4"}});
        bool go = true;
        int reports = 0;
        const TVexBatchMoveResult r = BatchMoveRows(
            *source, *dest, c.type, "ID", [&](void*, int32_t, bool&) { ++reports; }, go);
        EXPECT_EQ(Rows(*dest), c.after);
        EXPECT_EQ(r.Inserted, c.inserted);
        EXPECT_EQ(r.Updated, c.updated);
        EXPECT_EQ(r.Deleted, c.deleted);
        EXPECT_EQ(r.FailedInserts, 0);
        EXPECT_GE(reports, 3);
        // The data set must let go of the table before the cursor deletes it.
        dest.reset();
        TTestCursor drop(*static_cast<TVexLocalSession*>(Memory->Handle()), SecondName);
        drop.DeleteTable();
        DefaultSession->CloseDatabase(Memory);
        Memory = nullptr;
        // With Made emptied and Memory null, TearDown won't drop these tables a second time.
        Made.clear();
    }
}

TEST_P(BatchMoveTest, RefusedInsertionsAreCountedAndLogged) {
    auto source = Open();
    Put(*source, 1, "a");
    Put(*source, 2, "b");
    Put(*source, 3, "c");
    // Matched on NAME, so ID 2 clashes with the destination's unique BY_ID.
    auto dest = Second({{2, "x"}});
    bool go = true;
    // No source name equals "x", so all three rows are tried as insertions; 1 and 3 go in and 2 is
    // refused without ending the move.
    const TVexBatchMoveResult r = BatchMoveRows(*source, *dest, bmtAppend, "NAME", nullptr, go);
    EXPECT_EQ(r.Inserted, 2);
    EXPECT_EQ(r.FailedInserts, 1);
    // A result of 0 from rfind at position 0 means the log starts with this text; the error
    // wording after it is left open.
    EXPECT_EQ(r.Log.rfind("Record #2 was not inserted due to error: ", 0), 0u) << r.Log;
    EXPECT_EQ(Rows(*dest), "1:a 2:x 3:c ");
    // A stop from the progress event ends the move.
    auto other = Second({});
    // The callback clears its flag on the first report, which has to come before any insertion for
    // the count to stay 0.
    const TVexBatchMoveResult s = BatchMoveRows(
        *source, *other, bmtCopy, "", [](void*, int32_t, bool& c) { c = false; }, go);
    EXPECT_FALSE(go);
    EXPECT_EQ(s.Inserted, 0);
}

// Both tests run once per store; the destination is in "MEMORY" either way.
INSTANTIATE_TEST_SUITE_P(Stores, BatchMoveTest, ::testing::Values(Store::Disk, Store::Memory),
                         [](const auto& info) { return std::string(StoreName(info.param)); });

}  // namespace
}  // namespace vex::test
