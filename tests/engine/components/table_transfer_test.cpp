// The row copy of the table transfers: rows and BLOBs between a disk table, "MEMORY" and another
// database file, rows refused by the destination, progress and its stop, and damaged source rows
// skipped up to the end.
#include "engine/components/table_transfer.h"

#include "engine/components/dataset_fixture.h"
#include "engine/components/errors.h"
#include "engine/storage/errors.h"
#include "fixtures/vex_test.h"
#include "platform/db/field.h"

namespace vex::test {
namespace {

// A dataset whose rows from ID Damaged on cannot be read.
class TDamagedDataSet : public TTestDataSet {
  public:
    using TTestDataSet::TTestDataSet;
    // The base class fetches the row first, and the ID is then read from the buffer it filled, not
    // from the current record. Only a grOK result is tested, so end and beginning of file still
    // pass through unchanged and loops over the rows can end.
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override {
        const db::TGetResult r = TTestDataSet::GetRecord(buffer, mode, doCheck);
        int32_t id = 0;
        if (r == db::grOK && Handle()->GetFieldData(0, &id, buffer) && id >= Damaged)
            throw EVexException(err::CannotRetrieveRecord);
        return r;
    }
    // The default lies far above the IDs used here, so opening and filling work normally until a
    // test lowers it.
    int32_t Damaged = 1 << 30;
};

// Runs CopyRecords from a table of the store under test into a second table that is in "MEMORY"
// for either store.
class TransferTest : public StoreTest {
  protected:
    // A second table of the same columns in "MEMORY".
    std::unique_ptr<TTestDataSet> MemoryTable() {
        // The counter outlives a single test, so each call in the process gets its own table name:
        // COPY1, COPY2 and so on.
        static int made = 0;
        MemoryName = "COPY" + std::to_string(++made);
        Memory = DefaultSession->OpenDatabase("MEMORY");
        TTestCursor c(*static_cast<TVexLocalSession*>(Memory->Handle()), MemoryName);
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        MakeTestDefs(fields, indexes, constraints, true);
        // Must come before CreateTable, which takes the finished constraint list together with the
        // fields and indexes.
        AddIndexConstraintDef(indexes.GetIndexDef(0), &constraints);
        c.CreateTable(fields, indexes, constraints);
        auto d = std::make_unique<TTestDataSet>("MEMORY", MemoryName);
        d->Open();
        return d;
    }
    // The datasets are locals of the test body and are gone by now, so the table can be deleted.
    // Deleting needs the session behind Memory, so the database is closed only afterwards. Memory
    // stays null in a test that never called MemoryTable.
    void TearDown() override {
        if (Memory != nullptr) {
            TTestCursor c(*static_cast<TVexLocalSession*>(Memory->Handle()), MemoryName);
            c.DeleteTable();
            DefaultSession->CloseDatabase(Memory);
        }
        StoreTest::TearDown();
    }
    // Each row gets a BLOB of its own length and letter, so a BLOB attached to the wrong row shows
    // up. Row 1 holds 50 times 'b', row 40 holds 2000 times 'o' (40 % 26 = 14).
    static void FillWithBlobs(TVexDataSet& d, int32_t count) {
        for (int32_t id = 1; id <= count; ++id) {
            d.Append();
            d.FieldByName("ID")->SetAsInteger(id);
            d.FieldByName("NAME")->SetAsString("name" + std::to_string(id));
            d.FieldByName("DATA")->SetAsString(
                std::string(static_cast<size_t>(id * 50), 'a' + id % 26));
            d.Post();
        }
    }
    // Flattens the table to one string in the order of its active index. The walk leaves the
    // dataset at Eof, so check a position before calling this.
    static std::string Rows(TVexDataSet& d) {
        std::string all;
        for (d.First(); !d.Eof(); d.Next())
            all += d.FieldByName("ID")->AsString() + "," + d.FieldByName("NAME")->AsString() + "," +
                   d.FieldByName("DATA")->AsString() + ";";
        return all;
    }
    TVexDatabase* Memory = nullptr;
    std::string MemoryName;
};

TEST_P(TransferTest, CopiesEveryRowAndBlobAndKeepsTheSourcePosition) {
    auto source = Open("BY_ID");
    FillWithBlobs(*source, 40);
    source->First();
    // Five rows on from ID 1 is ID 6, the position the copy has to restore.
    source->MoveBy(5);
    auto dest = MemoryTable();
    std::string log;
    bool go = true;
    std::vector<int32_t> percents;
    const bool ok = CopyRecords(
        {"T", "T"}, *source, *dest, 100, 0, [&](void*, int32_t p, bool&) { percents.push_back(p); },
        nullptr, false, go, log);
    EXPECT_TRUE(ok);
    EXPECT_EQ(log, "");
    // Checked before Rows(*source) below, which moves the source itself.
    EXPECT_EQ(source->FieldByName("ID")->AsInteger(), 6);
    EXPECT_EQ(Rows(*dest), Rows(*source));
    // Fewer than 100 rows: a report after every row, ending at 100.
    ASSERT_EQ(percents.size(), 40u);
    EXPECT_EQ(percents.back(), 100);
}

TEST_P(TransferTest, RowsRefusedByTheDestinationAreLoggedAndCounted) {
    auto source = Open();
    FillWithBlobs(*source, 10);
    auto dest = MemoryTable();
    dest->Close();
    dest = std::make_unique<TTestDataSet>("MEMORY", MemoryName);
    dest->Open();
    {
        // ID 7 is already there and the destination's BY_ID is unique.
        dest->Append();
        dest->FieldByName("ID")->SetAsInteger(7);
        dest->FieldByName("NAME")->SetAsString("taken");
        dest->Post();
    }
    std::string log;
    bool go = true;
    // With errors ignored the copy goes on past row 7, yet one refused row is enough to make the
    // result false.
    EXPECT_FALSE(CopyRecords({"T", ""}, *source, *dest, 100, 0, nullptr, nullptr, true, go, log));
    // rfind with position 0 can match only at the start, so this tests a prefix; the engine's own
    // error text follows it.
    EXPECT_EQ(log.rfind("Error copying table \"T\". Record #7 was not imported due to error: ", 0),
              0u)
        << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    // Nine copied rows plus the one that was already there.
    EXPECT_EQ(dest->RecordCount(), 10);
    // Without ignoring errors the first refusal raises.
    log.clear();
    // The destination now holds all the IDs from 1 to 10, so the first row read is already a
    // duplicate. The log is filled before the exception leaves the call.
    EXPECT_ANY_THROW(
        CopyRecords({"T", ""}, *source, *dest, 100, 0, nullptr, nullptr, false, go, log));
    EXPECT_NE(log, "");
}

TEST_P(TransferTest, AStopFromTheProgressEventEndsTheCopyAsAFailure) {
    auto source = Open();
    FillWithBlobs(*source, 10);
    auto dest = MemoryTable();
    std::string log;
    bool go = true;
    EXPECT_FALSE(CopyRecords(
        {"T", ""}, *source, *dest, 100, 0, [](void*, int32_t, bool& c) { c = false; }, nullptr,
        true, go, log));
    EXPECT_EQ(log, "Terminated by User.\r\n");
    // The event comes after the row is posted, so the row that triggered the stop remains.
    EXPECT_EQ(dest->RecordCount(), 1);
}

TEST_P(TransferTest, DamagedRowsAreSkippedAndTheCopyEndsAtTheLastRow) {
    {
        auto fill = Open();
        FillWithBlobs(*fill, 6);
    }
    auto source = std::make_unique<TDamagedDataSet>(DatabaseName, Table, "BY_ID");
    source->Open();
    // Set after Open. IDs 1 to 5 stay readable, and with no good row behind the bad one the copy
    // must still recognise the end instead of trying row 6 again.
    source->Damaged = 6;  // the last row
    auto dest = MemoryTable();
    std::string log;
    bool go = true;
    EXPECT_FALSE(CopyRecords({"T", ""}, *source, *dest, 100, 0, nullptr, nullptr, true, go, log));
    EXPECT_EQ(dest->RecordCount(), 5);
    EXPECT_NE(log.find("Record #6 corrupted and skipped.\r\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Stores, TransferTest, ::testing::Values(Store::Disk, Store::Memory),
                         [](const auto& info) { return std::string(StoreName(info.param)); });

}  // namespace
}  // namespace vex::test
