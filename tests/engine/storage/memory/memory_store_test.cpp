// The memory store: record slots and record numbers, page reuse, table operations, BLOB values
// kept while any cursor can still read them, and the memory limit.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/errors.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/memory/memory_page_manager.h"
#include "engine/storage/memory/memory_record_manager.h"
#include "engine/storage/memory/memory_table_data.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// The record manager treats a record as plain bytes, so the tests fill all 8 with one tag;
// checking the first byte is enough to tell which record a slot holds.
constexpr int32_t kRecordSize = 8;

std::vector<uint8_t> Record(uint8_t tag) {
    return std::vector<uint8_t>(kRecordSize, tag);
}

// Slots 0..n-1 filled with records tagged by slot number.
std::unique_ptr<TVexMemoryRecordManager> Filled(int32_t n, int32_t allocBy = 4) {
    auto rm = std::make_unique<TVexMemoryRecordManager>(kRecordSize, allocBy);
    for (int32_t i = 0; i < n; ++i) {
        TVexPageItemID id;
        EXPECT_TRUE(rm->AddRecord(0, Record(uint8_t(i)).data(), id));
        // In a new manager the nth insert lands in slot n, and the slot number travels in PageNo.
        // The tests below rely on this when they name a record by its insertion number.
        EXPECT_EQ(id.PageNo, i);
    }
    return rm;
}

// Deletes through a local ID, so the new position that DeleteRecord writes into its argument is
// dropped. A test that checks where the position moves calls DeleteRecord directly.
bool Delete(TVexMemoryRecordManager& rm, int32_t slot) {
    TVexPageItemID id{slot, 0};
    return rm.DeleteRecord(0, id);
}

// Walks forwards from before the first record and collects the slots in use. The same info goes
// into each call, which leaves it on the record it found; that is what moves the walk on until the
// result is no longer grrOK.
std::vector<int32_t> Slots(TVexMemoryRecordManager& rm) {
    std::vector<int32_t> slots;
    TVexNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    for (;;) {
        rm.GetRecordBuffer(0, info);
        if (info.GetRecordResult != grrOK) break;
        slots.push_back(info.RecordID.PageNo);
    }
    return slots;
}

TEST(MemoryRecordManager, SlotsAreAppendedAndReusedOnlyWhenEmpty) {
    EXPECT_EQ(ErrorOf([] { TVexMemoryRecordManager rm(0, 10); }),
              err::MemoryInvalidRecordSize.Code);
    auto rm = Filled(6);
    // Space grows in steps of 4 slots: six records need a second step, which makes 8.
    EXPECT_EQ(rm->FAllocatedRecordCount, 8);
    ASSERT_TRUE(Delete(*rm, 2));
    EXPECT_FALSE(Delete(*rm, 2));
    TVexPageItemID id;
    ASSERT_TRUE(rm->AddRecord(0, Record(9).data(), id));
    EXPECT_EQ(id.PageNo, 6);  // never the gap
    TVexPageItemID last{6, 0};
    ASSERT_TRUE(rm->DeleteRecord(0, last));
    EXPECT_EQ(last.PageNo, 5);  // moved to the new last record
    EXPECT_EQ(Slots(*rm), (std::vector<int32_t>{0, 1, 3, 4, 5}));
    // Once the last of these deletes leaves no record at all, appending starts over at slot 0.
    // Until then gaps stay gaps, as the insert into slot 6 showed.
    for (int32_t s : {0, 1, 3, 4, 5}) ASSERT_TRUE(Delete(*rm, s));
    EXPECT_EQ(rm->FRecordCount, 0);
    ASSERT_TRUE(rm->AddRecord(0, Record(7).data(), id));
    EXPECT_EQ(id.PageNo, 0);
    // The slots used before the manager ran empty must not come back to life; only the new record
    // is visible.
    EXPECT_EQ(Slots(*rm), (std::vector<int32_t>{0}));
}

TEST(MemoryRecordManager, UpdateOfADeletedSlotFails) {
    auto rm = Filled(3);
    ASSERT_TRUE(Delete(*rm, 1));
    // A refused update must leave the state counter as it was. Slot 1 is a gap and slot 7 lies
    // beyond the 4 slots allocated for three records, so both kinds of bad slot are covered.
    const int32_t state = rm->FTableState;
    EXPECT_FALSE(rm->UpdateRecord(0, Record(0xEE).data(), {1, 0}));
    EXPECT_FALSE(rm->UpdateRecord(0, Record(0xEE).data(), {7, 0}));
    EXPECT_EQ(rm->FTableState, state);
    EXPECT_TRUE(rm->UpdateRecord(0, Record(0xEE).data(), {2, 0}));
    EXPECT_EQ(rm->SlotBuffer(2)[0], 0xEE);
}

TEST(MemoryRecordManager, RecordNumbersSkipDeletedSlots) {
    auto rm = Filled(16);
    EXPECT_EQ(rm->RecNoToSlot(5), 4);  // nothing deleted: one to one
    // Eleven records remain. Slots 4 to 7 carry record numbers 1 to 4, slot 8 is skipped, slot 9
    // becomes number 5, and slot 15 ends the list as number 11.
    for (int32_t s : {0, 1, 2, 3, 8}) ASSERT_TRUE(Delete(*rm, s));
    EXPECT_EQ(rm->RecNoToSlot(5), 9);
    EXPECT_EQ(rm->SlotToRecNo(9), 5);
    EXPECT_EQ(rm->RecNoToSlot(1), 4);
    EXPECT_EQ(rm->RecNoToSlot(11), 15);
    EXPECT_EQ(rm->RecNoToSlot(12), 16);  // one past the last
    // Only the number directly after the last record maps to a slot; anything further out, like
    // number 0, gives -1.
    EXPECT_EQ(rm->RecNoToSlot(13), -1);
    EXPECT_EQ(rm->RecNoToSlot(0), -1);
    EXPECT_EQ(rm->SlotToRecNo(15), 11);
    EXPECT_EQ(rm->SlotToRecNo(rm->FAllocatedRecordCount), -1);  // never allocated
    // The two conversions must undo each other for all records in use, not just for the numbers
    // picked above.
    for (int64_t r = 1; r <= rm->FRecordCount; ++r)
        EXPECT_EQ(rm->SlotToRecNo(rm->RecNoToSlot(r)), r);
}

TEST(MemoryRecordManager, NavigationAndApproximateNumbers) {
    auto rm = Filled(5);
    ASSERT_TRUE(Delete(*rm, 2));
    TVexNavigationInfo info;
    info.RecordID = {1, 0};
    info.GetRecordMode = grmNext;
    // Moving on from slot 1 passes over the deleted slot 2 and stops at 3. The next call starts
    // from that result, so going back crosses the same gap and returns to 1.
    rm->GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(info.RecordID.PageNo, 3);
    info.GetRecordMode = grmPrior;
    rm->GetRecordBuffer(0, info);
    EXPECT_EQ(info.RecordID.PageNo, 1);
    info.RecordID = {2, 0};
    info.GetRecordMode = grmCurrent;
    rm->GetRecordBuffer(0, info);
    // Reading the current record on a deleted slot is an error; it does not slide to a neighbour
    // as next and prior do.
    EXPECT_EQ(info.GetRecordResult, grrError);
    info.RecordID = {4, 0};
    info.GetRecordMode = grmNext;
    rm->GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    info.RecordID = {0, 0};
    info.GetRecordMode = grmPrior;
    rm->GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
    // Five records have 8 slots allocated, so slot 9 is outside the storage and has no approximate
    // number.
    EXPECT_EQ(rm->GetApproximateRecNo(0, {9, 0}), -1);
    auto one = Filled(1);
    EXPECT_EQ(one->GetApproximateRecNo(0, {0, 0}), 1);
}

TEST(MemoryPageManager, ReusesRemovedPagesAndRefusesFreeOnes) {
    TVexMemoryPageManager pm;
    std::vector<TVexPage*> pages;
    for (int i = 0; i < 5; ++i) pages.push_back(pm.AddPage(TVexSessionID(0), 0));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pages[size_t(i)]->PageNo(), i);
    pages[3]->PageData()[0] = 0x5A;
    // The pages are handed back before the changes are applied, and one is then fetched again to
    // show that its bytes were kept.
    for (TVexPage* p : pages) pm.PutPage(p);
    pm.ApplyChanges(0);
    {
        TVexPinnedPage p(pm, pm.GetPage(TVexSessionID(0), TVexPageNo(3), 0, false));
        EXPECT_EQ(p->PageData()[0], 0x5A);  // the stored block itself
    }
    pm.RemovePage(TVexSessionID(0), TVexPageNo(3));
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.PageCount(), 4);
    // A page object built by hand with the number of the removed page reaches the internal read
    // and write directly. Both must refuse, because page 3 is free at this point.
    TVexPage fresh(&pm);
    fresh.SetPageNo(3);
    EXPECT_EQ(ErrorOf([&] { pm.InternalReadPage(&fresh); }), err::MemoryReadPageNotReleased.Code);
    EXPECT_EQ(ErrorOf([&] { pm.InternalWritePage(&fresh); }), err::MemoryWritePageNotReleased.Code);
    TVexPage* again = pm.AddPage(TVexSessionID(0), 0);
    // The freed number 3 is given out again before a new number 5 would be, and the block comes
    // back zeroed: the 0x5A written earlier is gone.
    EXPECT_EQ(again->PageNo(), 3);
    EXPECT_EQ(again->PageData()[0], 0);
    pm.PutPage(again);
    pm.ApplyChanges(0);
}

TEST(MemoryPageManager, StreamFormRoundTrips) {
    TVexMemoryPageManager pm;
    for (int i = 0; i < 3; ++i) {
        TVexPage* p = pm.AddPage(TVexSessionID(0), 0);
        p->PageData()[100] = uint8_t(i + 1);
        pm.PutPage(p);
    }
    pm.ApplyChanges(0);
    TVexMemoryStream stream;
    pm.SaveToStream(&stream);
    // All 50 allocated blocks are written although only three are in use. One bit per block,
    // rounded up, takes (50 + 7) / 8 = 7 bytes, so the stream is 204835 bytes long.
    EXPECT_EQ(stream.Size(), 20 + 8 + (50 + 7) / 8 + 50 * 4096);
    TVexMemoryPageManager copy;
    // Saving leaves the position at the end of the stream, so it has to be rewound before loading.
    stream.SetPosition(0);
    copy.LoadFromStream(&stream);
    EXPECT_EQ(copy.PageCount(), 3);
    TVexPinnedPage p(copy, copy.GetPage(TVexSessionID(0), TVexPageNo(2), 0, false));
    // Page 2 was filled with 2 + 1 = 3, so both the page order and the contents survived the trip.
    EXPECT_EQ(p->PageData()[100], 3);
    TVexMemoryStream shortStream;
    // Two bytes are too few for the count that is read first. The load fails there, and the three
    // pages already in the copy must stay.
    shortStream.Write("\x01\x00", 2);
    shortStream.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { copy.LoadFromStream(&shortStream); }),
              err::MemoryPagesLoadAllocatedCount.Code);
    EXPECT_EQ(copy.PageCount(), 3);
}

// A table T(ID, NAME, DATA) of a memory database, with one cursor.
class MemoryTable : public ::testing::Test {
  protected:
    void SetUp() override { Create(true); }

    void Create(bool withBlob) {
        TVexFieldDefs fields;
        test::AddTestFields(fields, withBlob);
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        table = static_cast<TVexMemoryTableData*>(db.CreateTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        // The record size is known only after the table has been created, so the cursor starts
        // with a one-byte buffer and gets its real size here.
        cursor.Resize(table->GetRecordSize());
    }

    // Members are destroyed in reverse order, so the cursor and the lock go before the database
    // they refer to.
    TVexMemoryDatabaseData db;
    TVexDatabaseLock Hold{db};  // the test drives the store as the local cursor does: locked
    test::TTestTableCursor cursor{"T", 1};
    TVexMemoryTableData* table = nullptr;
};

TEST_F(MemoryTable, InsertUpdateDeleteAndScan) {
    EXPECT_EQ(db.FDatabaseName, "MEMORY");
    for (int32_t i = 1; i <= 5; ++i) ASSERT_TRUE(test::InsertRow(*table, cursor, i, "n"));
    EXPECT_EQ(table->InternalGetRecordCount(&cursor), 5);
    EXPECT_EQ(test::ScanIds(*table, cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));

    cursor.Position.CurrentRecordID = {1, 0};
    // With either flag set the cursor would stand before the first or after the last record, and
    // the record ID would not count. Slot 1 holds the row with ID 2.
    cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
    test::SetName(*table, cursor.Buffers.FCurrentRecordBuffer, "changed");
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    // The buffer already carries the new name from the edit, so only a fresh read shows that the
    // stored row changed.
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
    EXPECT_EQ(test::GetName(*table, cursor.Buffers.FCurrentRecordBuffer), "changed");

    // A middle record: the cursor is left before the first record.
    cursor.Position.CurrentRecordID = {2, 0};
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_TRUE(cursor.Position.FirstPosition);
    // The deleted record can be neither updated nor deleted again.
    cursor.Position.CurrentRecordID = {2, 0};
    EXPECT_FALSE(table->UpdateRecord(&cursor));
    EXPECT_FALSE(table->DeleteRecord(&cursor));
    EXPECT_EQ(test::ScanIds(*table, cursor), (std::vector<int32_t>{1, 2, 4, 5}));

    // Slots 0, 1, 3 and 4 are left after the delete, so record number 3 is slot 3 and not slot 2.
    table->InternalSetRecNo(&cursor, 3);
    EXPECT_EQ(cursor.Position.CurrentRecordID.PageNo, 3);
    EXPECT_EQ(table->InternalGetRecNo(&cursor), 3);
    EXPECT_EQ(table->GetMaxRowNo(0), 4);
}

TEST_F(MemoryTable, EmptyRenameDeleteAndObjectIds) {
    for (int32_t i = 1; i <= 3; ++i) ASSERT_TRUE(test::InsertRow(*table, cursor, i, "x"));
    table->EmptyTable(&cursor);
    EXPECT_EQ(table->InternalGetRecordCount(&cursor), 0);
    ASSERT_TRUE(test::InsertRow(*table, cursor, 9, "y"));
    EXPECT_EQ(cursor.Position.CurrentRecordID.PageNo, 0);

    table->RenameTable("U", &cursor);
    // The lookup ignores case: the table was renamed to "U" and is found as "u".
    EXPECT_TRUE(db.TableExists("u"));
    table->OpenTable(&cursor);
    cursor.Table.FTableName = "U";
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(&cursor, false); }),
              err::CannotDeleteOpenTable.Code);
    // Deleting is refused while a cursor has the table open; closing the only one lets the same
    // call succeed.
    table->CloseTable(&cursor);
    table->DeleteTable(&cursor, false);
    EXPECT_FALSE(db.TableExists("U"));
    // Three fields of T took IDs 1 to 3.
    EXPECT_EQ(db.GetNewObjectId(), 4);
    EXPECT_EQ(db.GetNewObjectId(), 5);
}

TEST_F(MemoryTable, CreateWithoutFieldsFails) {
    TVexFieldDefs none;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    test::TTestTableCursor other{"E", 1};
    auto* empty = static_cast<TVexMemoryTableData*>(db.CreateTableData(&other));
    EXPECT_EQ(ErrorOf([&] { empty->CreateTable(&other, none, indexes, constraints); }),
              err::MemoryNoFieldsSpecified.Code);
}

TEST_F(MemoryTable, BlobValuesWriteReadAndDirectCopies) {
    const auto value = test::RandomBytes(300000, 1);
    cursor.Clear();
    test::SetId(*table, cursor.Buffers.FCurrentRecordBuffer, 1);
    test::WriteBlob(*table, cursor, value);
    TVexCursor* c = &cursor;
    ASSERT_TRUE(table->InsertRecord(c));
    // Clearing the buffer first makes sure that the BLOB is reached through the handle in the
    // stored row, not through what the insert left in the buffer.
    cursor.Clear();
    ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);
    EXPECT_EQ(test::ReadBlob(*table, cursor), value);

    TVexPartialTemporaryBLOBDescriptor d;
    uint8_t* data = nullptr;
    table->GetDirectBlobData(&cursor, test::DataField, cursor.Buffers.FCurrentRecordBuffer, d,
                             data);
    EXPECT_EQ(d.UncompressedSize, 300000);
    // The value is stored uncompressed here, so both sizes are the full 300000 bytes.
    EXPECT_EQ(d.CompressedSize, 300000);
    // The copy goes into a second record.
    std::vector<uint8_t> second(cursor.FBuffer.size(), 0);
    test::SetId(*table, second.data(), 2);
    table->SetDirectBlobData(&cursor, test::DataField, second.data(), d, data);
    table->FreeDirectBlobData(&cursor, test::DataField, second.data(), d, data);
    EXPECT_EQ(data, nullptr);
    cursor.FBuffer = second;
    // Assigning a vector may replace its storage, so the cursor's buffer pointer is taken again.
    cursor.Buffers.FCurrentRecordBuffer = cursor.FBuffer.data();
    ASSERT_TRUE(table->InsertRecord(c));
    EXPECT_EQ(test::ReadBlob(*table, cursor), value);

    // Empty value: NULL; a NULL field reads as an empty descriptor.
    test::WriteBlob(*table, cursor, {});
    EXPECT_TRUE(IsFieldNull(cursor.Buffers.FCurrentRecordBuffer, test::DataField));
    table->GetDirectBlobData(&cursor, test::DataField, cursor.Buffers.FCurrentRecordBuffer, d,
                             data);
    EXPECT_EQ(d.CompressedSize, 0);
    EXPECT_EQ(data, nullptr);
    // The descriptor holds numbers other than zero, but there is no data behind it; setting it
    // must still leave the field NULL.
    d = {1, 5, 0};
    table->SetDirectBlobData(&cursor, test::DataField, cursor.Buffers.FCurrentRecordBuffer, d,
                             data);
    EXPECT_TRUE(IsFieldNull(cursor.Buffers.FCurrentRecordBuffer, test::DataField));

    // Emptying the table lets every value go.
    table->EmptyTable(&cursor);
    EXPECT_EQ(table->BLOBs().Count(), 0u);
}

TEST_F(MemoryTable, BlobStreamNeedsABlockSize) {
    // The block size is zeroed in the live table's definition, because the check under test is
    // made when the stream is created.
    table->FFieldManager->FFieldDefs.GetDef(test::DataField)->FBLOBBlockSize = 0;
    EXPECT_EQ(
        ErrorOf([&] { table->InternalCreateBlobStream(&cursor, true, test::DataField, bomWrite); }),
        err::MemoryBlobBlockSizeZero.Code);
}

TEST_F(MemoryTable, ForeignHandlesAreRefusedNotFollowed) {
    cursor.Clear();
    test::SetId(*table, cursor.Buffers.FCurrentRecordBuffer, 1);
    // The NULL mark has to be cleared by hand; otherwise the field would count as empty and the
    // made-up handle would not be looked at.
    SetFieldNull(cursor.Buffers.FCurrentRecordBuffer, test::DataField, false);
    const int32_t offset = test::DefsOf(*table).GetDef(test::DataField)->FMemoryOffset;
    WriteBLOBHandle(cursor.Buffers.FCurrentRecordBuffer, offset, 0x00500007);
    TVexCursor* c = &cursor;
    EXPECT_EQ(ErrorOf([&] { table->InsertRecord(c); }), err::MemoryBlobHandleInvalid.Code);
    // The bad handle stops the insert before the row is counted.
    EXPECT_EQ(table->InternalGetRecordCount(&cursor), 0);
    EXPECT_EQ(ErrorOf([&] { test::ReadBlob(*table, cursor); }), err::MemoryBlobHandleInvalid.Code);
    // Handle 0 in a field not marked NULL is a separate case: it names no block, and reading it
    // gives its own error instead of the one for an invalid handle.
    WriteBLOBHandle(cursor.Buffers.FCurrentRecordBuffer, offset, 0);
    EXPECT_EQ(ErrorOf([&] { test::ReadBlob(*table, cursor); }), err::MemoryBlobStreamNoBlock.Code);
}

// One cursor keeps a copy of a row while another replaces its BLOB or deletes it: the copy still
// reads the old value, which goes away once both cursors have closed.
TEST_F(MemoryTable, OldBlobStaysReadableWhileACursorHoldsTheRow) {
    const auto oldValue = test::RandomBytes(5000, 2), newValue = test::RandomBytes(7000, 3);
    test::TTestTableCursor reader{"T", table->GetRecordSize()}, writer{"T", table->GetRecordSize()};
    // Both cursors are opened through the table because replaced values are kept for as long as a
    // cursor is open; the closes at the end depend on these calls.
    table->OpenTable(&reader);
    table->OpenTable(&writer);
    test::SetId(*table, writer.Buffers.FCurrentRecordBuffer, 1);
    test::WriteBlob(*table, writer, oldValue);
    TVexCursor* w = &writer;
    ASSERT_TRUE(table->InsertRecord(w));
    test::SetId(*table, writer.Buffers.FCurrentRecordBuffer, 2);
    ASSERT_TRUE(table->InsertRecord(w));  // the second row shares the value

    reader.Position.CurrentRecordID = {0, 0};
    reader.Position.FirstPosition = false;
    // The reader now has its own copy of the first row, including the handle of the old value. It
    // does not read again until both cursors have closed.
    ASSERT_EQ(table->GetRecordBuffer(&reader, grmCurrent), grrOK);

    writer.Position.CurrentRecordID = {0, 0};
    writer.Position.FirstPosition = false;
    ASSERT_EQ(table->GetRecordBuffer(&writer, grmCurrent), grrOK);
    test::WriteBlob(*table, writer, newValue);
    ASSERT_TRUE(table->UpdateRecord(&writer));
    EXPECT_EQ(test::ReadBlob(*table, reader), oldValue);

    writer.Position.CurrentRecordID = {1, 0};
    ASSERT_EQ(table->GetRecordBuffer(&writer, grmCurrent), grrOK);
    // This was the last stored row with the old value. From here on only the reader's copy refers
    // to it, yet it must stay readable.
    ASSERT_TRUE(table->DeleteRecord(&writer));
    EXPECT_EQ(test::ReadBlob(*table, reader), oldValue);
    EXPECT_EQ(table->BLOBs().Count(), 2u);

    table->CloseTable(&writer);
    // One open cursor is enough to keep the old value, because it may still hold a row that refers
    // to it.
    EXPECT_EQ(table->BLOBs().Count(), 2u);
    table->CloseTable(&reader);
    EXPECT_EQ(table->BLOBs().Count(), 1u);  // only the stored new value
    ASSERT_EQ(table->GetRecordBuffer(&reader, grmCurrent), grrOK);
    EXPECT_EQ(test::ReadBlob(*table, reader), newValue);
}

// The engine's memory manager with a limit: a row that does not fit raises 30004 and nothing of it
// stays; the rows before it are intact.
TEST(MemoryTableLimit, RefusedRowLeavesNothingBehind) {
    // The manager is a global that the engine allocates through, so it is remembered here and put
    // back before the limited one goes out of scope.
    TVexMemoryManager* const unlimited = MemoryManager;
    TVexMemoryManager limited(600000);
    MemoryManager = &limited;
    int64_t inserted = 0;
    int32_t error = 0, blobError = 0;
    std::string message, blobMessage;
    std::vector<int32_t> ids;
    {
        // The database, cursor and table live in this inner block so that their memory returns to
        // the limited manager before the global is switched back.
        TVexMemoryDatabaseData db;
        TVexDatabaseLock hold(db);
        test::TTestTableCursor cursor{"L", 1};
        TVexFieldDefs fields;
        test::AddTestFields(fields, true);
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        auto* table = static_cast<TVexMemoryTableData*>(db.CreateTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        cursor.Resize(table->GetRecordSize());
        error = ErrorOf(
            [&] {
                // The loop has no end condition: it stops when an insert throws at the limit. The
                // counter is raised after the insert, so the refused row is not counted.
                for (int32_t i = 0;; ++i) {
                    test::InsertRow(*table, cursor, i, "row");
                    ++inserted;
                }
            },
            &message);
        ids = test::ScanIds(*table, cursor);
        // A BLOB value past the limit: the record keeps its old value.
        cursor.Position.CurrentRecordID = {0, 0};
        cursor.Position.FirstPosition = false;
        blobError =
            ErrorOf([&] { test::WriteBlob(*table, cursor, std::vector<uint8_t>(700000, 1)); },
                    &blobMessage);
        const int32_t offset = test::DefsOf(*table).GetDef(test::DataField)->FMemoryOffset;
        // The failed write must leave no handle in the record buffer and no half-written value in
        // the table.
        EXPECT_EQ(ReadBLOBHandle(cursor.Buffers.FCurrentRecordBuffer, offset), 0u);
        EXPECT_EQ(table->BLOBs().Count(), 0u);
        EXPECT_EQ(table->InternalGetRecordCount(&cursor), inserted);
    }
    // Restored before the checks, since a failing ASSERT leaves the test at once and would
    // otherwise leave the global pointing at a destroyed manager.
    MemoryManager = unlimited;
    // The limit is reported as such, also where a growing block wraps it.
    EXPECT_NE(error, 0);
    EXPECT_NE(blobError, 0);
    EXPECT_NE(message.find("Memory limit exceeded"), std::string::npos) << message;
    EXPECT_NE(blobMessage.find("Memory limit exceeded"), std::string::npos) << blobMessage;
    // A lower bound on the rows makes sure that the limit was met during ordinary growth and not
    // by the very first allocations.
    EXPECT_GT(inserted, 1000);
    // The sizes must match before the loop below indexes the list. IDs were given out from 0 in
    // insertion order, so each one equals its place in the scan.
    ASSERT_EQ(static_cast<int64_t>(ids.size()), inserted);
    for (int64_t i = 0; i < inserted; ++i) EXPECT_EQ(ids[size_t(i)], i);
    // With the database gone, the limited manager must have everything back, including what the
    // refused row and the refused BLOB had taken before they failed.
    EXPECT_EQ(limited.TotalMemAllocated(), 0);
}

}  // namespace
}  // namespace vex
