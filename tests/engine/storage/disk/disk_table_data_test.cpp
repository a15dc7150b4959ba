// Disk table data over real database files: tables made with every column type, rows changed
// across many pages and read back after reopening, empty / rename / delete, exclusive opens
// refused in and between processes, the shared read lock between processes, row numbers, and
// repair of a damaged table.
#include "engine/storage/disk/disk_table_data.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "engine/foundation/core/byte_order.h"
#include "engine/storage/btree/record_index.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/catalog/lock_manager.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/base_session.h"
#include "fixtures/db_file_test.h"
#include "fixtures/locked_database.h"
#include "fixtures/noop_session.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::TTestTableCursor;

using TSession = test::TNoOpSession;

// Every column type that lives in the record itself.
constexpr TVexAdvancedFieldType kColumnTypes[] = {
    aftChar,     aftString,   aftWideChar, aftWideString, aftShortint,
    aftSmallint, aftInteger,  aftLargeint, aftByte,       aftWord,
    aftCardinal, aftSingle,   aftDouble,   aftExtended,   aftBoolean,
    aftCurrency, aftDate,     aftTime,     aftDateTime,   aftTimeStamp,
    aftBytes,    aftVarBytes, aftGuid,     aftAutoInc,    aftAutoIncLargeint};

bool IsText(TVexAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString;
}

// One connection to the test file and cursors on its tables.
class Connection {
  public:
    Connection(const std::string& fileName, bool multiUser) : Session(multiUser) {
        Db = test::MakeLockedDatabase<TVexDiskDatabaseData>();
        Db->FDatabaseName = fileName;
        Db->FPassword = {"", craRijndael_128};
        Db->ConnectSession(&Session);
    }
    ~Connection() {
        // A test that stopped half-way leaves cursors open: they close before they go.
        for (auto& cursor : Cursors)
            if (TVexTableData* t = Db ? Db->FindTableData(cursor.get()) : nullptr)
                if (std::find(t->FCursorList.begin(), t->FCursorList.end(), cursor.get()) !=
                    t->FCursorList.end())
                    t->CloseTable(cursor.get());
        Cursors.clear();
        if (Db) Db->DisconnectSession(&Session);
    }
    TTestTableCursor& Cursor(const std::string& table, bool exclusive = false) {
        Cursors.push_back(std::make_unique<TTestTableCursor>(table, 1));
        TTestTableCursor& c = *Cursors.back();
        c.Table.FSession = &Session;
        c.Table.FExclusive = exclusive;
        return c;
    }
    TVexDiskTableData& Table(TVexCursor& cursor) {
        return static_cast<TVexDiskTableData&>(*Db->FindOrCreateTableData(&cursor));
    }
    // Opens the cursor's table and sizes its buffer.
    TVexDiskTableData& Open(TTestTableCursor& cursor) {
        TVexDiskTableData& t = Table(cursor);
        t.OpenTable(&cursor);
        cursor.Resize(t.GetRecordSize());
        return t;
    }
    void Close(TTestTableCursor& cursor) {
        TVexDiskTableData& t = Table(cursor);
        t.CloseTable(&cursor);
        t.FreeIfNoCursorsConnected();
    }
    TVexStrings Tables() {
        TVexStrings list;
        Db->GetTablesList(list);
        return list;
    }
    TVexStrings Sorted() {
        TVexStrings list = Tables();
        std::sort(list.begin(), list.end());
        return list;
    }

    TSession Session;
    // The test drives the store as the local cursor does, holding the database's lock.
    test::LockedDatabase<TVexDiskDatabaseData> Db;
    std::vector<std::unique_ptr<TTestTableCursor>> Cursors;
};

class DiskTableDataTest : public test::DBFileTest {
  protected:
    void SetUp() override {
        test::DBFileTest::SetUp();
        TVexDiskDatabaseData db;
        TVexDatabaseLock hold(db);
        db.FDatabaseName = Name;
        db.FPassword = {"", craRijndael_128};
        db.FPageSize = 1024;
        db.FPageCountInExtent = 8;
        db.FMaxSessionCount = 8;
        db.CreateDatabase();
    }
    // T (ID INTEGER, NAME VARCHAR(40)) with an index on ID.
    static void CreateTestTable(Connection& c, const std::string& name = "T") {
        TTestTableCursor& cursor = c.Cursor(name);
        TVexFieldDefs fields;
        test::AddTestFields(fields, false);
        TVexIndexDefs indexes;
        test::AddTestIndex(indexes, "BY_ID", "ID");
        TVexConstraintDefs constraints;
        c.Table(cursor).CreateTable(&cursor, fields, indexes, constraints);
    }
    static std::vector<int32_t> Ids(TVexTableData& t, TTestTableCursor& c, int32_t indexID = -1) {
        c.View.FIndexID = indexID;
        auto ids = test::ScanIds(t, c);
        c.View.FIndexID = -1;
        return ids;
    }
};

TEST_F(DiskTableDataTest, EveryColumnTypeSurvivesReopenByteForByte) {
    std::vector<std::vector<uint8_t>> written;
    int32_t recordsOnPage = 0;
    {
        Connection c(Name, false);
        TTestTableCursor& cursor = c.Cursor("ALLTYPES");
        TVexFieldDefs fields;
        int n = 0;
        for (const TVexAdvancedFieldType type : kColumnTypes) {
            TVexFieldDef* d = fields.AddCreated();
            d->SetName("F" + std::to_string(n++));
            d->SetFieldDefDataType(
                type, IsText(type) || type == aftBytes || type == aftVarBytes ? 17 : 0);
        }
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        c.Table(cursor).CreateTable(&cursor, fields, indexes, constraints);
        TVexDiskTableData& t = c.Open(cursor);
        cursor.Table.FBatchUpdate = true;
        recordsOnPage = t.RecordManager()->MaxRecordsOnPage();
        const TVexFieldDefs& defs = t.FFieldManager->FFieldDefs;
        std::mt19937 random(5);
        for (int row = 0; row < 3 * recordsOnPage + 1; ++row) {
            cursor.Clear();
            uint8_t* b = cursor.Buffers.FCurrentRecordBuffer;
            for (int32_t f = 0; f < defs.GetCount(); ++f) {
                const TVexFieldDef& d = *defs.GetDef(f);
                for (int32_t i = 0; i < d.FDiskDataSize; ++i)
                    b[d.FMemoryOffset + i] = static_cast<uint8_t>(random());
                SetFieldNull(b, f, (row + f) % 7 == 0);
            }
            TVexCursor* p = &cursor;
            ASSERT_TRUE(t.InsertRecord(p));
            written.emplace_back(b, b + t.GetRecordSize());
        }
        t.ApplyChanges(c.Session.FSessionID, false);
        c.Close(cursor);
    }
    Connection c(Name, false);
    TTestTableCursor& cursor = c.Cursor("ALLTYPES");
    TVexDiskTableData& t = c.Open(cursor);
    EXPECT_EQ(t.FFieldManager->FFieldDefs.GetCount(), int32_t(std::size(kColumnTypes)));
    EXPECT_EQ(t.InternalGetRecordCount(&cursor), int64_t(written.size()));
    cursor.Position.FirstPosition = true;
    size_t row = 0;
    while (t.GetRecordBuffer(&cursor, grmNext) == grrOK) {
        ASSERT_LT(row, written.size());
        EXPECT_TRUE(t.FFieldManager->CompareRecordBuffers(cursor.Buffers.FCurrentRecordBuffer,
                                                          written[row].data()))
            << "row " << row;
        ++row;
    }
    EXPECT_EQ(row, written.size());
    c.Close(cursor);
}

TEST_F(DiskTableDataTest, InsertUpdateDeleteAcrossPagesKeepIndexAndCounts) {
    constexpr int32_t kRows = 400;
    {
        Connection c(Name, false);
        CreateTestTable(c);
        TTestTableCursor& cursor = c.Cursor("T");
        TVexDiskTableData& t = c.Open(cursor);
        // One commit for all the changes keeps the test fast; each change is applied alike.
        cursor.Table.FBatchUpdate = true;
        for (int32_t id = kRows - 1; id >= 0; --id)
            ASSERT_TRUE(test::InsertRow(t, cursor, id, "n" + std::to_string(id)));
        ASSERT_GT(t.GetMaxRowNo(c.Session.FSessionID), 4 * t.RecordManager()->MaxRecordsOnPage());
        // Update every fifth row's name and delete every third row, each read by its ID.
        std::map<int32_t, TVexPageItemID> where;
        cursor.Position.FirstPosition = true;
        cursor.Position.LastPosition = false;
        while (t.GetRecordBuffer(&cursor, grmNext) == grrOK)
            where[test::GetId(t, cursor.Buffers.FCurrentRecordBuffer)] =
                cursor.Position.CurrentRecordID;
        ASSERT_EQ(where.size(), size_t(kRows));
        for (const auto& [id, recordID] : where) {
            if (id % 3 != 0 && id % 5 != 0) continue;
            cursor.Position.CurrentRecordID = recordID;
            cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
            ASSERT_EQ(t.GetRecordBuffer(&cursor, grmCurrent), grrOK) << id;
            if (id % 3 == 0) {
                ASSERT_TRUE(t.DeleteRecord(&cursor)) << id;
                continue;
            }
            // The index finds the old key in the edit buffer, as the local cursor keeps it.
            std::vector<uint8_t> old(cursor.FBuffer);
            cursor.Buffers.FEditRecordBuffer = old.data();
            test::SetName(t, cursor.Buffers.FCurrentRecordBuffer, "u" + std::to_string(id));
            ASSERT_TRUE(t.UpdateRecord(&cursor)) << id;
            cursor.Buffers.FEditRecordBuffer = nullptr;
        }
        t.ApplyChanges(c.Session.FSessionID, false);
        c.Close(cursor);
    }
    Connection c(Name, false);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    std::vector<int32_t> expected;
    for (int32_t id = 0; id < kRows; ++id)
        if (id % 3 != 0) expected.push_back(id);
    EXPECT_EQ(t.InternalGetRecordCount(&cursor), int64_t(expected.size()));
    const int32_t byId = t.FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID;
    EXPECT_EQ(Ids(t, cursor, byId), expected);
    auto physical = Ids(t, cursor);
    std::sort(physical.begin(), physical.end());
    EXPECT_EQ(physical, expected);
    // Names as updated.
    cursor.View.FIndexID = byId;
    cursor.Position.FirstPosition = true;
    while (t.GetRecordBuffer(&cursor, grmNext) == grrOK) {
        const int32_t id = test::GetId(t, cursor.Buffers.FCurrentRecordBuffer);
        EXPECT_EQ(test::GetName(t, cursor.Buffers.FCurrentRecordBuffer),
                  (id % 5 == 0 ? "u" : "n") + std::to_string(id));
    }
    c.Close(cursor);
}

class DiskTableBlobTest : public DiskTableDataTest,
                          public ::testing::WithParamInterface<TVexCompressionAlgorithm> {
  protected:
    // The DATA value of row id: empty, a few bytes, about a page, many pages (half of them
    // compressible).
    static std::vector<uint8_t> Value(int32_t id) {
        static const size_t sizes[] = {0, 7, 1000, 100000};
        const size_t n = sizes[id % 4];
        std::vector<uint8_t> v = test::RandomBytes(n / 2, id);
        const auto repeated = test::RepeatedBytes(n - n / 2, "disk table ");
        v.insert(v.end(), repeated.begin(), repeated.end());
        return v;
    }
    static void InsertWithBlob(TVexDiskTableData& t, TTestTableCursor& c, int32_t id,
                               const std::vector<uint8_t>& value) {
        c.Clear();
        test::SetId(t, c.Buffers.FCurrentRecordBuffer, id);
        test::SetName(t, c.Buffers.FCurrentRecordBuffer, "b");
        test::WriteBlob(t, c, value);
        TVexCursor* p = &c;
        ASSERT_TRUE(t.InsertRecord(p));
    }
    // id -> DATA of every row, each value's cache let go after reading.
    static std::map<int32_t, std::vector<uint8_t>> ReadAll(TVexDiskTableData& t,
                                                           TTestTableCursor& c) {
        std::map<int32_t, std::vector<uint8_t>> rows;
        c.Position.FirstPosition = true;
        c.Position.LastPosition = false;
        while (t.GetRecordBuffer(&c, grmNext) == grrOK) {
            rows[test::GetId(t, c.Buffers.FCurrentRecordBuffer)] = test::ReadBlob(t, c);
            t.ClearBlobsCacheInRecordBuffer(c.Buffers.FCurrentRecordBuffer);
        }
        return rows;
    }
};

TEST_P(DiskTableBlobTest, BlobsSurviveInsertUpdateDeleteAndReopen) {
    std::map<int32_t, std::vector<uint8_t>> expected;
    {
        Connection c(Name, false);
        TTestTableCursor& cursor = c.Cursor("B");
        TVexFieldDefs fields;
        test::AddTestFields(fields, true);
        fields.GetDef(test::DataField)->FBLOBCompressionAlgorithm = GetParam();
        fields.GetDef(test::DataField)->FBLOBCompressionMode = GetParam() == acaPPM ? 2 : 1;
        fields.GetDef(test::DataField)->FBLOBBlockSize = 65536;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        c.Table(cursor).CreateTable(&cursor, fields, indexes, constraints);
        TVexDiskTableData& t = c.Open(cursor);
        std::map<int32_t, TVexPageItemID> where;
        for (int32_t id = 0; id < 8; ++id) {
            expected[id] = Value(id);
            InsertWithBlob(t, cursor, id, expected[id]);
            where[id] = cursor.Position.CurrentRecordID;
        }
        // A new value over a stored one, an empty one over a large one, a deleted row.
        for (const auto& [id, value] :
             std::map<int32_t, std::vector<uint8_t>>{{1, Value(3)}, {3, {}}}) {
            cursor.Position.CurrentRecordID = where[id];
            cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
            ASSERT_EQ(t.GetRecordBuffer(&cursor, grmCurrent), grrOK);
            test::WriteBlob(t, cursor, value);
            ASSERT_TRUE(t.UpdateRecord(&cursor));
            expected[id] = value;
        }
        cursor.Position.CurrentRecordID = where[7];
        cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
        ASSERT_EQ(t.GetRecordBuffer(&cursor, grmCurrent), grrOK);
        ASSERT_TRUE(t.DeleteRecord(&cursor));
        expected.erase(7);
        EXPECT_EQ(ReadAll(t, cursor), expected);
        c.Close(cursor);
    }
    Connection c(Name, false);
    TTestTableCursor& cursor = c.Cursor("B");
    TVexDiskTableData& t = c.Open(cursor);
    EXPECT_EQ(ReadAll(t, cursor), expected);
    // Three counters, the table state and the record count.
    EXPECT_EQ(t.FTableMostUpdatedFile->GetSize(c.Session.FSessionID), 8 * 3 + 12);
    // A field whose BLOB blocks have no size cannot give a stream.
    t.FFieldManager->FFieldDefs.GetDef(test::DataField)->FBLOBBlockSize = 0;
    EXPECT_EQ(
        ErrorOf([&] { t.InternalCreateBlobStream(&cursor, false, test::DataField, bomRead); }),
        err::DiskBlobBlockSizeZero.Code);
    t.FFieldManager->FFieldDefs.GetDef(test::DataField)->FBLOBBlockSize = 65536;
    // Emptying the table frees every BLOB page with the records.
    c.Close(cursor);
    const int32_t pages = c.Db->FPageManager->GetPageCount();
    TTestTableCursor& emptier = c.Cursor("B");
    c.Table(emptier).EmptyTable(&emptier);
    TTestTableCursor& again = c.Cursor("B");
    TVexDiskTableData& t2 = c.Open(again);
    EXPECT_TRUE(ReadAll(t2, again).empty());
    InsertWithBlob(t2, again, 1, Value(3));
    EXPECT_LE(c.Db->FPageManager->GetPageCount(), pages);
    c.Close(again);
}

TEST_F(DiskTableBlobTest, ChangesOfARowAnotherCursorDeletedLeaveOtherRowsAlone) {
    Connection c(Name, false);
    TTestTableCursor& a = c.Cursor("B");
    TVexFieldDefs fields;
    test::AddTestFields(fields, true);
    TVexIndexDefs indexes;
    test::AddTestIndex(indexes, "BY_ID", "ID");
    TVexConstraintDefs constraints;
    c.Table(a).CreateTable(&a, fields, indexes, constraints);
    TVexDiskTableData& t = c.Open(a);
    TTestTableCursor& b = c.Cursor("B");
    c.Open(b);
    // Three small values share one BLOB page; A stands on the second row.
    std::map<int32_t, TVexPageItemID> where;
    for (int32_t id = 1; id <= 3; ++id) {
        InsertWithBlob(t, b, id, test::RandomBytes(7, id));
        where[id] = b.Position.CurrentRecordID;
    }
    auto stand = [&](TTestTableCursor& cursor, int32_t id) {
        cursor.Position.CurrentRecordID = where[id];
        cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
        ASSERT_EQ(t.GetRecordBuffer(&cursor, grmCurrent), grrOK);
    };
    stand(a, 2);
    // B deletes that row, then gives the third row a new value, which takes the freed item's
    // number on the page.
    stand(b, 2);
    ASSERT_TRUE(t.DeleteRecord(&b));
    stand(b, 3);
    test::WriteBlob(t, b, test::RandomBytes(7, 33));
    std::vector<uint8_t> before(b.FBuffer);
    b.Buffers.FEditRecordBuffer = before.data();
    ASSERT_TRUE(t.UpdateRecord(&b));
    b.Buffers.FEditRecordBuffer = nullptr;
    // A's changes of the row that is gone change nothing, least of all the third row's value.
    std::vector<uint8_t> old(a.FBuffer);
    a.Buffers.FEditRecordBuffer = old.data();
    EXPECT_FALSE(t.UpdateRecord(&a));
    a.Buffers.FEditRecordBuffer = nullptr;
    EXPECT_FALSE(t.DeleteRecord(&a));
    const int32_t byIdIndex = t.FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID;
    EXPECT_EQ(Ids(t, b, byIdIndex), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(ReadAll(t, b), (std::map<int32_t, std::vector<uint8_t>>{
                                 {1, test::RandomBytes(7, 1)}, {3, test::RandomBytes(7, 33)}}));
    t.ClearModifiedBLOBFieldsInRecordBuffer(a.Buffers.FCurrentRecordBuffer);
    c.Close(b);
    c.Close(a);
}

INSTANTIATE_TEST_SUITE_P(EveryCompression, DiskTableBlobTest,
                         ::testing::Values(acaNone, acaZLIB, acaBZIP, acaPPM));

TEST_F(DiskTableDataTest, DeleteLeavesTheCursorNextToTheDeletedRow) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    std::vector<TVexPageItemID> ids;
    for (int32_t id = 0; id < 3; ++id) {
        ASSERT_TRUE(test::InsertRow(t, cursor, id, "x"));
        ids.push_back(cursor.Position.CurrentRecordID);
    }
    // The middle row has neighbours on both sides.
    cursor.Position.CurrentRecordID = ids[1];
    ASSERT_TRUE(t.DeleteRecord(&cursor));
    EXPECT_TRUE(cursor.Position.FirstPosition);
    EXPECT_FALSE(cursor.Position.LastPosition);
    // The last row: the cursor stays where the forward probe stopped.
    cursor.Position.CurrentRecordID = ids[2];
    cursor.Position.FirstPosition = false;
    ASSERT_TRUE(t.DeleteRecord(&cursor));
    EXPECT_FALSE(cursor.Position.FirstPosition);
    EXPECT_FALSE(cursor.Position.LastPosition);
    EXPECT_EQ(cursor.Position.CurrentRecordID, ids[2]);
    EXPECT_EQ(Ids(t, cursor), std::vector<int32_t>{0});
    c.Close(cursor);
}

// Where every delete of a table leaves the cursor, in record order and in the order of two
// indexes (one of unique IDs, one of three long names each held by a run of rows that spans
// leaves), with the cursor's index position cached by the read of the row and without a cache
// (the probes that read both neighbours, the index delete's own search): a row with rows on
// both sides in the view sends the cursor before the first row; the first, the last and the
// only row leave it on the deleted row. Rows are spread over several record pages and index
// leaves and deleted in random order, so the rows beside a deleted one are on the same page, on
// the page before or after, or gone, and leaves empty and merge on the way.
TEST_F(DiskTableDataTest, EveryDeleteStandsWhereTheNeighboursSay) {
    constexpr int32_t kRows = 300;
    enum TOrder { Records, ById, ByName };
    struct Case {
        TOrder order;
        bool cached;
    };
    for (const Case k : {Case{Records, false}, Case{Records, true}, Case{ById, false},
                         Case{ById, true}, Case{ByName, false}, Case{ByName, true}}) {
        SCOPED_TRACE(::testing::Message() << "order " << k.order << " cached " << k.cached);
        Connection c(Name, false);
        const std::string table = "T" + std::to_string(k.order) + std::to_string(k.cached);
        TTestTableCursor& cursor = c.Cursor(table);
        {
            TVexFieldDefs fields;
            test::AddTestFields(fields, false);
            TVexIndexDefs indexes;
            test::AddTestIndex(indexes, "BY_ID", "ID");
            test::AddTestIndex(indexes, "BY_NAME", "NAME");
            TVexConstraintDefs constraints;
            c.Table(cursor).CreateTable(&cursor, fields, indexes, constraints);
        }
        TVexIndexPositionCache cache;
        cursor.Position.FIndexPositionCache = k.cached ? &cache : nullptr;
        TVexDiskTableData& t = c.Open(cursor);
        const int32_t indexIDs[] = {
            t.FIndexManager->FIndexDefs.GetIndexDefByName("BY_ID")->FObjectID,
            t.FIndexManager->FIndexDefs.GetIndexDefByName("BY_NAME")->FObjectID};
        cursor.Table.FBatchUpdate = true;
        std::vector<int32_t> ids(kRows);
        for (int32_t i = 0; i < kRows; ++i) ids[size_t(i)] = i;
        std::mt19937 random(7);
        std::shuffle(ids.begin(), ids.end(), random);
        std::map<int32_t, TVexPageItemID> where;
        for (const int32_t id : ids) {
            ASSERT_TRUE(test::InsertRow(t, cursor, id, std::string(30, char('a' + id % 3))));
            where[id] = cursor.Position.CurrentRecordID;
        }
        ASSERT_GT(t.GetMaxRowNo(c.Session.FSessionID), 3 * t.RecordManager()->MaxRecordsOnPage());
        // The view's order as a walk gives it; a delete takes one row out of it.
        cursor.View.FIndexID = k.order == Records ? -1 : indexIDs[k.order == ById ? 0 : 1];
        std::vector<int32_t> view = test::ScanIds(t, cursor);
        ASSERT_EQ(view.size(), size_t(kRows));
        if (k.order == ById) {
            ASSERT_TRUE(std::is_sorted(view.begin(), view.end()));
        } else if (k.order == Records) {
            ASSERT_TRUE(std::is_sorted(view.begin(), view.end(), [&](int32_t a, int32_t b) {
                const TVexPageItemID x = where[a], y = where[b];
                return x.PageNo != y.PageNo ? x.PageNo < y.PageNo : x.ItemNo < y.ItemNo;
            }));
        }
        std::shuffle(ids.begin(), ids.end(), random);
        for (size_t step = 0; step < ids.size(); ++step) {
            const int32_t id = ids[step];
            SCOPED_TRACE(id);
            const auto at = std::find(view.begin(), view.end(), id);
            const bool between = at != view.begin() && at + 1 != view.end();
            // The row is read as a walk reaches it: a step from the row before (which caches
            // its index position), or the first step from the start.
            cursor.Position.LastPosition = false;
            if (at == view.begin()) {
                cursor.Position.FirstPosition = true;
            } else {
                cursor.Position.FirstPosition = false;
                cursor.Position.CurrentRecordID = where[*(at - 1)];
                ASSERT_EQ(t.GetRecordBuffer(&cursor, grmCurrent), grrOK);
            }
            ASSERT_EQ(t.GetRecordBuffer(&cursor, grmNext), grrOK);
            ASSERT_EQ(test::GetId(t, cursor.Buffers.FCurrentRecordBuffer), id);
            ASSERT_TRUE(t.DeleteRecord(&cursor));
            view.erase(at);
            ASSERT_EQ(cursor.Position.FirstPosition, between);
            ASSERT_FALSE(cursor.Position.LastPosition);
            if (between) {
                // From before the first row the next step reads the first row.
                ASSERT_EQ(t.GetRecordBuffer(&cursor, grmNext), grrOK);
                ASSERT_EQ(test::GetId(t, cursor.Buffers.FCurrentRecordBuffer), view.front());
            } else {
                ASSERT_EQ(cursor.Position.CurrentRecordID, where[id]);
            }
            if (step % 25 == 0 || view.size() < 5) {
                for (const int32_t indexID : indexIDs)
                    static_cast<TVexBTreeRecordIndex*>(t.FIndexManager->OpenIndex(indexID))
                        ->CheckIntegrity(c.Session.FSessionID);
                const int32_t saved = cursor.View.FIndexID;
                ASSERT_EQ(test::ScanIds(t, cursor), view);
                std::vector<int32_t> left(view);
                std::sort(left.begin(), left.end());
                ASSERT_EQ(Ids(t, cursor, indexIDs[0]), left);
                cursor.View.FIndexID = saved;
            }
        }
        EXPECT_EQ(t.InternalGetRecordCount(&cursor), 0);
        t.ApplyChanges(c.Session.FSessionID, false);
        c.Close(cursor);
        cursor.Position.FIndexPositionCache = nullptr;
    }
}

// The index entries a delete removes are the stored row's, whatever the caller's buffer holds
// by then, and the buffer ends holding the stored row: in one read with the check that the row
// is there (single-user, no BLOB column) or in a read of its own after the BLOBs are let go.
TEST_F(DiskTableDataTest, DeleteTakesTheIndexKeysFromTheStoredRow) {
    struct Case {
        bool multiUser, withBlob;
    };
    for (const Case k : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(::testing::Message() << "multi " << k.multiUser << " blob " << k.withBlob);
        const std::string table = "K" + std::to_string(k.multiUser) + std::to_string(k.withBlob);
        Connection c(Name, k.multiUser);
        TTestTableCursor& cursor = c.Cursor(table);
        TVexFieldDefs fields;
        test::AddTestFields(fields, k.withBlob);
        TVexIndexDefs indexes;
        test::AddTestIndex(indexes, "BY_NAME", "NAME");
        TVexIndexDef* byId = indexes.AddCreated();
        byId->SetName("BY_ID");
        byId->FUnique = true;
        byId->AssignByNames({"ID"}, {""}, {""});
        TVexConstraintDefs constraints;
        c.Table(cursor).CreateTable(&cursor, fields, indexes, constraints);
        TVexDiskTableData& t = c.Open(cursor);
        std::map<int32_t, TVexPageItemID> where;
        for (int32_t id = 0; id < 10; ++id) {
            ASSERT_TRUE(test::InsertRow(t, cursor, id, "n" + std::to_string(id)));
            where[id] = cursor.Position.CurrentRecordID;
        }
        cursor.Position.FirstPosition = cursor.Position.LastPosition = false;
        cursor.Position.CurrentRecordID = where[5];
        ASSERT_EQ(t.GetRecordBuffer(&cursor, grmCurrent), grrOK);
        // Keys no entry has.
        test::SetId(t, cursor.Buffers.FCurrentRecordBuffer, 999);
        test::SetName(t, cursor.Buffers.FCurrentRecordBuffer, "zz");
        ASSERT_TRUE(t.DeleteRecord(&cursor));
        EXPECT_EQ(test::GetId(t, cursor.Buffers.FCurrentRecordBuffer), 5);
        EXPECT_EQ(test::GetName(t, cursor.Buffers.FCurrentRecordBuffer), "n5");
        const std::vector<int32_t> left{0, 1, 2, 3, 4, 6, 7, 8, 9};
        for (const char* index : {"BY_ID", "BY_NAME"})
            EXPECT_EQ(Ids(t, cursor, t.FIndexManager->FIndexDefs.GetIndexDefByName(index)->FObjectID),
                      left)
                << index;
        // The same row again: gone, refused, nothing else taken.
        cursor.Position.CurrentRecordID = where[5];
        EXPECT_FALSE(t.DeleteRecord(&cursor));
        EXPECT_EQ(Ids(t, cursor, t.FIndexManager->FIndexDefs.GetIndexDefByName("BY_ID")->FObjectID),
                  left);
        c.Close(cursor);
    }
}

// A child process that opens the table in multi-user mode, deletes the row with the ID and ends; 0 when
// it found and deleted it.
int DeleteInAnotherProcess(const std::string& file, const std::string& table, int32_t id) {
    const pid_t child = test::Spawn([&] {
        Connection c(file, true);
        TTestTableCursor& cursor = c.Cursor(table);
        TVexDiskTableData& t = c.Open(cursor);
        cursor.Position.FirstPosition = true;
        cursor.Position.LastPosition = false;
        while (t.GetRecordBuffer(&cursor, grmNext) == grrOK)
            if (test::GetId(t, cursor.Buffers.FCurrentRecordBuffer) == id)
                return t.DeleteRecord(&cursor) ? 0 : 3;
        return 2;
    });
    return test::Wait(child);
}

// Multi-user: another process deletes a row between this cursor's read of a row and its
// delete of it. The neighbour it took is gone: the row deleted is the last now, and the cursor
// stays on it; the row itself is gone: the delete is refused and takes nothing along.
TEST_F(DiskTableDataTest, DeleteSeesTheRowsAnotherProcessDeletedSinceTheRead) {
    for (const bool neighbour : {true, false}) {
        SCOPED_TRACE(neighbour);
        const std::string table = neighbour ? "N" : "R";
        Connection c(Name, true);
        CreateTestTable(c, table);
        TTestTableCursor& cursor = c.Cursor(table);
        TVexIndexPositionCache cache;
        cursor.Position.FIndexPositionCache = &cache;
        TVexDiskTableData& t = c.Open(cursor);
        for (int32_t id = 0; id < 10; ++id) ASSERT_TRUE(test::InsertRow(t, cursor, id, "r"));
        cursor.View.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("BY_ID")->FObjectID;
        cursor.Position.FirstPosition = false;
        cursor.Position.LastPosition = true;
        ASSERT_EQ(t.GetRecordBuffer(&cursor, grmPrior), grrOK);
        ASSERT_EQ(t.GetRecordBuffer(&cursor, grmPrior), grrOK);
        ASSERT_EQ(test::GetId(t, cursor.Buffers.FCurrentRecordBuffer), 8);
        const TVexPageItemID eight = cursor.Position.CurrentRecordID;
        ASSERT_EQ(DeleteInAnotherProcess(Name, table, neighbour ? 9 : 8), 0);
        if (neighbour) {
            ASSERT_TRUE(t.DeleteRecord(&cursor));
            EXPECT_FALSE(cursor.Position.FirstPosition);
            EXPECT_FALSE(cursor.Position.LastPosition);
            EXPECT_EQ(cursor.Position.CurrentRecordID, eight);
            EXPECT_EQ(Ids(t, cursor, cursor.View.FIndexID),
                      (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        } else {
            EXPECT_FALSE(t.DeleteRecord(&cursor));
            EXPECT_EQ(Ids(t, cursor, cursor.View.FIndexID),
                      (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
        }
        c.Close(cursor);
        cursor.Position.FIndexPositionCache = nullptr;
    }
}

// An emptied table counts its state from the start again, so the same number of changes after
// it comes back to the state a cursor's remembered index position was taken at. A cursor that
// stood in the table then steps from its current record's key, not from the old position.
TEST_F(DiskTableDataTest, EmptyingForgetsTheIndexPositionsOfTheOpenCursors) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor& reader = c.Cursor("T", true);
    TVexIndexPositionCache remembered;
    reader.Position.FIndexPositionCache = &remembered;
    TVexDiskTableData& t = c.Open(reader);
    const int32_t byId = t.FIndexManager->FIndexDefs.GetIndexDefByName("BY_ID")->FObjectID;
    for (int32_t id = 0; id < 10; ++id) ASSERT_TRUE(test::InsertRow(t, reader, id, "x"));
    const int32_t filled = t.FRecordManager->FTableState;
    reader.View.FIndexID = byId;
    reader.Position.FirstPosition = true;
    reader.Position.LastPosition = false;
    for (int32_t id = 0; id <= 4; ++id) ASSERT_EQ(t.GetRecordBuffer(&reader, grmNext), grrOK);
    ASSERT_EQ(test::GetId(t, reader.Buffers.FCurrentRecordBuffer), 4);
    ASSERT_EQ(remembered.TableState, filled);
    const TVexPageItemID at = reader.Position.CurrentRecordID;

    TTestTableCursor& emptier = c.Cursor("T", true);
    t.EmptyTable(&emptier);
    // Inserts from a count of zero up to that state again, in the other order: the current
    // record's place now holds 106, whose index entry is the seventh, not the fifth.
    TTestTableCursor& writer = c.Cursor("T", true);
    c.Open(writer);
    for (int32_t id = 110; id >= 100; --id) ASSERT_TRUE(test::InsertRow(t, writer, id, "y"));
    ASSERT_EQ(t.FRecordManager->FTableState, filled);
    reader.Position.CurrentRecordID = at;
    ASSERT_EQ(t.GetRecordBuffer(&reader, grmCurrent), grrOK);
    ASSERT_EQ(test::GetId(t, reader.Buffers.FCurrentRecordBuffer), 106);
    reader.View.FIndexID = byId;
    ASSERT_EQ(t.GetRecordBuffer(&reader, grmNext), grrOK);
    EXPECT_EQ(test::GetId(t, reader.Buffers.FCurrentRecordBuffer), 107);
    ASSERT_EQ(t.GetRecordBuffer(&reader, grmPrior), grrOK);
    EXPECT_EQ(test::GetId(t, reader.Buffers.FCurrentRecordBuffer), 106);
    c.Close(writer);
    c.Close(reader);
    reader.Position.FIndexPositionCache = nullptr;
}

TEST_F(DiskTableDataTest, EmptyRenameAndDelete) {
    Connection c(Name, false);
    CreateTestTable(c, "A");
    CreateTestTable(c, "B");
    {
        TTestTableCursor& cursor = c.Cursor("A");
        TVexDiskTableData& t = c.Open(cursor);
        cursor.Table.FBatchUpdate = true;
        for (int32_t id = 0; id < 100; ++id) ASSERT_TRUE(test::InsertRow(t, cursor, id, "a"));
        t.ApplyChanges(c.Session.FSessionID, false);
        c.Close(cursor);
    }
    TTestTableCursor& empty = c.Cursor("A");
    c.Table(empty).EmptyTable(&empty);
    {
        TTestTableCursor& cursor = c.Cursor("A");
        TVexDiskTableData& t = c.Open(cursor);
        EXPECT_EQ(t.InternalGetRecordCount(&cursor), 0);
        EXPECT_TRUE(Ids(t, cursor).empty());
        EXPECT_EQ(t.GetMaxRowNo(c.Session.FSessionID), 1);
        ASSERT_TRUE(test::InsertRow(t, cursor, 7, "again"));
        // Renaming an open table is refused.
        TTestTableCursor& renamer = c.Cursor("A");
        EXPECT_EQ(ErrorOf([&] { t.RenameTable("C", &renamer); }), err::TableOpenByCursors.Code);
        c.Close(cursor);
    }
    TTestTableCursor& renamer = c.Cursor("A");
    TVexDiskTableData& a = c.Table(renamer);
    a.RenameTable("C", &renamer);
    EXPECT_TRUE(a.FreeIfNoCursorsConnected());
    EXPECT_EQ(c.Sorted(), (TVexStrings{"B", "C"}));
    TTestTableCursor& old = c.Cursor("A");
    EXPECT_EQ(ErrorOf([&] { c.Open(old); }), err::TableListOpenMissing.Code);
    {
        TTestTableCursor& cursor = c.Cursor("C");
        TVexDiskTableData& t = c.Open(cursor);
        EXPECT_EQ(Ids(t, cursor), std::vector<int32_t>{7});
        c.Close(cursor);
    }
    const int32_t pagesBefore = c.Db->FPageManager->GetPageCount();
    TTestTableCursor& deleter = c.Cursor("C");
    c.Table(deleter).DeleteTable(&deleter, false);
    EXPECT_EQ(c.Tables(), TVexStrings{"B"});
    EXPECT_EQ(c.Db->FindTableData(&deleter), nullptr);
    EXPECT_LE(c.Db->FPageManager->GetPageCount(), pagesBefore);
    // The freed pages serve the next table.
    CreateTestTable(c, "D");
    EXPECT_LE(c.Db->FPageManager->GetPageCount(), pagesBefore);
}

TEST_F(DiskTableDataTest, FailedCreateLeavesTheFileUnchanged) {
    Connection c(Name, false);
    CreateTestTable(c, "T");
    const int32_t pages = c.Db->FPageManager->GetPageCount();
    TTestTableCursor& cursor = c.Cursor("NOFIELDS");
    TVexFieldDefs none;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    EXPECT_EQ(ErrorOf([&] { c.Table(cursor).CreateTable(&cursor, none, indexes, constraints); }),
              err::DiskNoFieldsSpecified.Code);
    // A name already taken fails after the internal files and the indexes were made.
    TTestTableCursor& again = c.Cursor("T");
    TVexDiskTableData fresh(c.Db.get());
    fresh.FTableName = "T";
    TVexFieldDefs fields;
    test::AddTestFields(fields, false);
    test::AddTestIndex(indexes, "BY_ID", "ID");
    EXPECT_NE(ErrorOf([&] { fresh.CreateTable(&again, fields, indexes, constraints); }), 0);
    EXPECT_EQ(c.Tables(), TVexStrings{"T"});
    EXPECT_EQ(c.Db->FPageManager->GetPageCount(), pages);
    // Nothing of the failed creation is left uncommitted: the file closes cleanly.
    c.Cursors.clear();
    EXPECT_EQ(ErrorOf([&] { c.Db->DisconnectSession(&c.Session); }), 0);
    c.Db.reset();
}

TEST_F(DiskTableDataTest, ExclusiveOpenRefusedWhileAnotherCursorHasTheTable) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor& shared = c.Cursor("T");
    c.Open(shared);
    TTestTableCursor& exclusive = c.Cursor("T", true);
    EXPECT_EQ(ErrorOf([&] { c.Open(exclusive); }), err::TableOpenByCursors.Code);
    c.Close(shared);
    // Alone, the exclusive cursor gets the table, and a shared one is then refused.
    c.Open(exclusive);
    TTestTableCursor& late = c.Cursor("T");
    EXPECT_EQ(ErrorOf([&] { c.Open(late); }), 0);
    c.Close(late);
    c.Close(exclusive);
}

// A child process that opens T (exclusively or not), optionally takes a table lock, reports
// 'r' and holds everything until the parent sends a byte.
pid_t HoldTable(const std::string& file, bool exclusive, TVexLockType extraLock,
                const test::Pipe& ready, const test::Pipe& release) {
    return test::Spawn([&] {
        Connection c(file, true);
        TTestTableCursor& cursor = c.Cursor("T", exclusive);
        TVexDiskTableData& t = c.Open(cursor);
        if (extraLock != ltIS && !t.LockTable(c.Session.FSessionID, extraLock, 10, 10, true))
            return 2;
        ready.Send('r');
        release.Receive();
        if (extraLock != ltIS) t.UnlockTable(c.Session.FSessionID, extraLock, false);
        c.Close(cursor);
        return 0;
    });
}

// A child process that opens T in multi-user mode, inserts the rows from..to-1 named "child"
// (each its own commit) and ends; the parent waits for it.
int InsertInAnotherProcess(const std::string& file, int32_t from, int32_t to) {
    const pid_t child = test::Spawn([&] {
        Connection c(file, true);
        TTestTableCursor& cursor = c.Cursor("T");
        TVexDiskTableData& t = c.Open(cursor);
        for (int32_t id = from; id < to; ++id)
            if (!test::InsertRow(t, cursor, id, "child")) return 3;
        c.Close(cursor);
        return 0;
    });
    return test::Wait(child);
}

TEST_F(DiskTableDataTest, OpenRefusedWhileAnotherProcessHoldsTheTable) {
    {
        Connection c(Name, true);
        CreateTestTable(c);
    }
    struct Case {
        bool childExclusive, parentExclusive;
        int32_t error;
    };
    for (const Case k : {Case{false, true, err::TableOpenByUser.Code},
                         Case{true, false, err::TableLockedOnOpen.Code}}) {
        test::Pipe ready, release;
        const pid_t child = HoldTable(Name, k.childExclusive, ltIS, ready, release);
        ASSERT_EQ(ready.Receive(), 'r');
        {
            Connection c(Name, true);
            TTestTableCursor& cursor = c.Cursor("T", k.parentExclusive);
            TVexDiskTableData& t = c.Table(cursor);
            t.SetOpenLockWait(3, 10);
            EXPECT_EQ(ErrorOf([&] { t.OpenTable(&cursor); }), k.error);
            c.Close(cursor);  // the refused cursor stays listed until closed
        }
        release.Send('x');
        EXPECT_EQ(test::Wait(child), 0);
    }
}

TEST_F(DiskTableDataTest, TableOpenInAnotherProcessIsNeitherDeletedNorRenamed) {
    {
        Connection c(Name, true);
        CreateTestTable(c);
    }
    test::Pipe ready, release;
    const pid_t child = HoldTable(Name, false, ltIS, ready, release);
    ASSERT_EQ(ready.Receive(), 'r');
    {
        Connection c(Name, true);
        TTestTableCursor& cursor = c.Cursor("T");
        TVexDiskTableData& t = c.Table(cursor);
        t.SetOpenLockWait(3, 10);
        EXPECT_EQ(ErrorOf([&] { t.RenameTable("U", &cursor); }), err::TableOpenByUser.Code);
        EXPECT_EQ(ErrorOf([&] { t.DeleteTable(&cursor, false); }), err::TableOpenByUser.Code);
        EXPECT_EQ(c.Tables(), TVexStrings{"T"});
    }
    release.Send('x');
    EXPECT_EQ(test::Wait(child), 0);
}

TEST_F(DiskTableDataTest, ReadWhileAnotherProcessWritesRaisesTableLocked) {
    Connection c(Name, true);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    ASSERT_TRUE(test::InsertRow(t, cursor, 1, "one"));
    t.SetReadLockWait(3, 10);
    test::Pipe ready, release;
    const pid_t child = HoldTable(Name, false, ltRW, ready, release);
    ASSERT_EQ(ready.Receive(), 'r');
    // A busy table is an error, never an empty or vanished row.
    cursor.Position.FirstPosition = true;
    EXPECT_EQ(ErrorOf([&] { t.GetRecordBuffer(&cursor, grmNext); }),
              err::ReadRecordTableLocked.Code);
    EXPECT_EQ(ErrorOf([&] { t.SetRecNo(&cursor, 1); }), err::SetRecNoTableLocked.Code);
    EXPECT_EQ(ErrorOf([&] { t.GetRecNo(&cursor); }), err::GetRecNoTableLocked.Code);
    EXPECT_EQ(ErrorOf([&] { t.InternalGetRecordCount(&cursor); }),
              err::RecordCountTableLocked.Code);
    EXPECT_EQ(ErrorOf([&] { t.Locate(&cursor, nullptr); }), err::LocateTableLocked.Code);
    release.Send('x');
    EXPECT_EQ(test::Wait(child), 0);
    cursor.Position.FirstPosition = true;
    EXPECT_EQ(t.GetRecordBuffer(&cursor, grmNext), grrOK);
    c.Close(cursor);
}

TEST_F(DiskTableDataTest, RowsOfAnotherProcessAreSeenAfterItsCommit) {
    Connection c(Name, true);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    ASSERT_TRUE(test::InsertRow(t, cursor, 1, "parent"));
    ASSERT_EQ(InsertInAnotherProcess(Name, 100, 120), 0);
    EXPECT_EQ(t.InternalGetRecordCount(&cursor), 21);
    EXPECT_EQ(Ids(t, cursor).size(), 21u);
    c.Close(cursor);
}

TEST_F(DiskTableDataTest, NestedAndHeldReadsDoNoRepeatedLockWork) {
    Connection c(Name, true);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    for (int32_t id = 0; id < 20; ++id) ASSERT_TRUE(test::InsertRow(t, cursor, id, "r"));
    const int32_t session = c.Session.FSessionID;

    // A delete and both of its neighbour probes: one lock, one reload.
    cursor.Position.FirstPosition = true;
    ASSERT_EQ(t.GetRecordBuffer(&cursor, grmNext), grrOK);
    ASSERT_EQ(t.GetRecordBuffer(&cursor, grmNext), grrOK);
    TVexDiskTableLockCounts before = t.LockCounts();
    ASSERT_TRUE(t.DeleteRecord(&cursor));
    EXPECT_EQ(t.LockCounts().TableLocks - before.TableLocks, 1);
    EXPECT_EQ(t.LockCounts().TableUnlocks - before.TableUnlocks, 1);
    EXPECT_EQ(t.LockCounts().MostUpdatedLoads - before.MostUpdatedLoads, 1);

    // Without a lock of its own, each read locks and reloads once.
    before = t.LockCounts();
    EXPECT_EQ(Ids(t, cursor).size(), 19u);
    EXPECT_EQ(t.LockCounts().TableLocks - before.TableLocks, 20);  // 19 rows and the end
    EXPECT_EQ(t.LockCounts().MostUpdatedLoads - before.MostUpdatedLoads, 20);

    // Under the session's own shared lock a scan locks and reloads once in all.
    ASSERT_TRUE(t.LockTable(session, ltS, 10, 10, true));
    before = t.LockCounts();
    EXPECT_EQ(Ids(t, cursor).size(), 19u);
    EXPECT_EQ(Ids(t, cursor).size(), 19u);
    EXPECT_EQ(t.LockCounts().TableLocks - before.TableLocks, 1);
    EXPECT_EQ(t.LockCounts().MostUpdatedLoads - before.MostUpdatedLoads, 1);
    // Another session's change in between is not hidden by the held lock.
    TSession other(true);
    c.Db->ConnectSession(&other);
    TTestTableCursor& oc = c.Cursor("T");
    oc.Table.FSession = &other;
    c.Open(oc);
    ASSERT_TRUE(test::InsertRow(t, oc, 500, "other"));
    EXPECT_EQ(Ids(t, cursor).size(), 20u);
    c.Close(oc);
    c.Db->DisconnectSession(&other);
    ASSERT_TRUE(t.UnlockTable(session, ltS, false));
    EXPECT_TRUE(c.Db->TableLockManager()->SessionLocks(session).Items().size() == 1);  // ltIS
    c.Close(cursor);
}

// Under the session's own ltXIRW (a transaction that changes the table) no other session can
// write the table: after one checked read the others take no lock and reload nothing. The trust
// ends with another session's reload of the counters and with the lock.
TEST_F(DiskTableDataTest, ReadsUnderTheSessionsWriteLockTrustItsCheckedRead) {
    Connection c(Name, true);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    for (int32_t id = 0; id < 60; ++id) ASSERT_TRUE(test::InsertRow(t, cursor, id, "r"));
    const int32_t session = c.Session.FSessionID;
    // The table locks and counter reloads of a scan.
    using TCounts = std::pair<int64_t, int64_t>;
    const auto locksAndLoads = [&](size_t rows) {
        const TVexDiskTableLockCounts before = t.LockCounts();
        EXPECT_EQ(Ids(t, cursor).size(), rows);
        const TVexDiskTableLockCounts after = t.LockCounts();
        return TCounts{after.TableLocks - before.TableLocks,
                       after.MostUpdatedLoads - before.MostUpdatedLoads};
    };
    ASSERT_TRUE(t.LockTable(session, ltXIRW, 10, 10, true));
    EXPECT_EQ(locksAndLoads(60), TCounts(1, 1));
    EXPECT_EQ(locksAndLoads(60), TCounts(0, 0));
    // The trust rests on this: another process cannot take the lock of a write.
    const pid_t refused = test::Spawn([&] {
        Connection other(Name, true);
        TTestTableCursor& oc = other.Cursor("T");
        TVexDiskTableData& ot = other.Open(oc);
        const bool got = ot.LockTable(other.Session.FSessionID, ltRW, 3, 10, true) ||
                         ot.LockTable(other.Session.FSessionID, ltXIRW, 3, 10, true);
        other.Close(oc);
        return got ? 1 : 0;
    });
    EXPECT_EQ(test::Wait(refused), 0);
    // Another session of the process reads, and so reloads the counters as its own view.
    TSession other(true);
    c.Db->ConnectSession(&other);
    TTestTableCursor& oc = c.Cursor("T");
    oc.Table.FSession = &other;
    c.Open(oc);
    EXPECT_EQ(Ids(t, oc).size(), 60u);
    c.Close(oc);
    c.Db->DisconnectSession(&other);
    EXPECT_EQ(locksAndLoads(60), TCounts(1, 1));
    EXPECT_EQ(locksAndLoads(60), TCounts(0, 0));

    // Once the lock is gone, another process's rows are read, every read under its own lock.
    ASSERT_TRUE(t.UnlockTable(session, ltXIRW, false));
    ASSERT_EQ(InsertInAnotherProcess(Name, 100, 110), 0);
    EXPECT_EQ(locksAndLoads(70), TCounts(71, 71));
    // Taken again, the lock is trusted only after a new checked read.
    ASSERT_TRUE(t.LockTable(session, ltXIRW, 10, 10, true));
    EXPECT_EQ(locksAndLoads(70), TCounts(1, 1));
    ASSERT_TRUE(t.UnlockTable(session, ltXIRW, false));
    c.Close(cursor);
}

TEST_F(DiskTableDataTest, TemporaryIndexesStayOutOfTheFile) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    cursor.Table.FBatchUpdate = true;
    for (int32_t id = 0; id < 300; ++id)
        ASSERT_TRUE(test::InsertRow(t, cursor, id, "n" + std::to_string((id * 37) % 300 + 1000)));
    t.ApplyChanges(c.Session.FSessionID, false);
    const int32_t pages = c.Db->FPageManager->GetPageCount();
    const TVexStrings byName{"NAME"}, asc{""}, sensitive{""};
    bool created = false;
    const std::string index = t.FindOrCreateIndex(&cursor, &byName, &asc, &sensitive, created);
    ASSERT_TRUE(created);
    const TVexIndexDef* def = t.FIndexManager->FIndexDefs.GetIndexDefByName(index);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->FTemporary);
    EXPECT_EQ(c.Db->FPageManager->GetPageCount(), pages);
    EXPECT_GT(t.FTemporaryPageManager->GetPageCount(), 0);
    // Read through it: names in order.
    std::vector<std::string> names;
    cursor.View.FIndexID = def->FObjectID;
    cursor.Position.FirstPosition = true;
    while (t.GetRecordBuffer(&cursor, grmNext) == grrOK)
        names.push_back(test::GetName(t, cursor.Buffers.FCurrentRecordBuffer));
    cursor.View.FIndexID = -1;
    EXPECT_EQ(names.size(), 300u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Dropping it writes no metadata.
    t.DeleteIndex(def->FObjectID, &cursor);
    EXPECT_EQ(c.Db->FPageManager->GetPageCount(), pages);
    c.Close(cursor);
}

TEST_F(DiskTableDataTest, ClosingWithUncommittedSystemPagesReportsThem) {
    Connection c(Name, false);
    TVexPage* page = c.Db->FPageManager->AddPage(TVexSessionID(SystemSessionID), ptTableRecord);
    c.Db->FPageManager->PutPage(page);
    EXPECT_EQ(ErrorOf([&] { c.Db->DisconnectSession(&c.Session); }),
              err::CannotFreeUncommittedPages.Code);
    c.Db.reset();
}

TEST_F(DiskTableDataTest, RowNumbersRoundTripInSixtyFourBits) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    EXPECT_EQ(t.GetMaxRowNo(c.Session.FSessionID), 1);
    cursor.Table.FBatchUpdate = true;
    std::vector<TVexPageItemID> ids;
    for (int32_t id = 0; id < 200; ++id) {
        ASSERT_TRUE(test::InsertRow(t, cursor, id, "r"));
        ids.push_back(cursor.Position.CurrentRecordID);
    }
    const int64_t perPage = t.RecordManager()->MaxRecordsOnPage();
    int32_t lastPage = 0;
    for (const TVexPageItemID id : ids) {
        TVexPageItemID back;
        t.RowNoToRecordID(back, t.RecordIDToRowNo(id));
        EXPECT_EQ(back, id);
        lastPage = std::max(lastPage, id.PageNo);
    }
    EXPECT_EQ(t.GetMaxRowNo(c.Session.FSessionID), (lastPage + 1) * perPage);
    // A page number whose row number passes 32 bits.
    const TVexPageItemID far{2'000'000'000, 3};
    EXPECT_EQ(t.RecordIDToRowNo(far), int64_t{2'000'000'000} * perPage + 3);
    TVexPageItemID back;
    t.RowNoToRecordID(back, t.RecordIDToRowNo(far));
    EXPECT_EQ(back, far);
    c.Close(cursor);
}

TEST_F(DiskTableDataTest, RepairModeRebuildsADamagedRecordPageIndex) {
    {
        Connection c(Name, false);
        CreateTestTable(c);
        TTestTableCursor& cursor = c.Cursor("T");
        TVexDiskTableData& t = c.Open(cursor);
        cursor.Table.FBatchUpdate = true;
        for (int32_t id = 0; id < 120; ++id) ASSERT_TRUE(test::InsertRow(t, cursor, id, "r"));
        // A wrong record count stored for the table: its page index no longer agrees.
        t.RecordManager()->FRecordCount = 7;
        t.SaveMostUpdated(c.Session.FSessionID);
        t.ApplyChanges(c.Session.FSessionID, false);
        c.Close(cursor);
    }
    Connection c(Name, false);
    TTestTableCursor& cursor = c.Cursor("T");
    cursor.Table.FIsRepairing = true;
    TVexDiskTableData& t = c.Open(cursor);
    EXPECT_EQ(t.InternalGetRecordCount(&cursor), 120);
    EXPECT_EQ(Ids(t, cursor).size(), 120u);
    c.Close(cursor);
    // The repaired values were stored.
    TTestTableCursor& again = c.Cursor("T");
    TVexDiskTableData& t2 = c.Open(again);
    EXPECT_EQ(t2.InternalGetRecordCount(&again), 120);
    c.Close(again);
}

// A load of the counters before an insert reads a copy of the session's last save or load
// while nothing can have written the file since. Whatever the sessions of one process did in
// between, the load must give what reading the file in that session's view gives: its counters,
// and the state one past the one in memory unless the file's is ahead.
TEST_F(DiskTableDataTest, CountersLoadedBeforeAnInsertAreTheSessionsViewOfTheFile) {
    Connection c(Name, false);
    CreateTestTable(c);
    TSession other(false);
    c.Db->ConnectSession(&other);
    TTestTableCursor& a = c.Cursor("T");
    TTestTableCursor& b = c.Cursor("T");
    b.Table.FSession = &other;
    TVexDiskTableData& t = c.Open(a);
    ASSERT_EQ(&c.Open(b), &t);
    const int32_t sa = c.Session.FSessionID, sb = other.FSessionID;
    auto load = [&](int32_t session) {
        const int32_t before = t.FRecordManager->FTableState;
        t.LoadMostUpdated(session);
        const std::vector<uint8_t> file = t.MostUpdatedContent(session, false);
        std::vector<uint8_t> memory(file.size() + 64);
        int32_t size = 0;
        t.FFieldManager->SaveMostUpdated(memory.data(), size);
        t.RecordManager()->SaveMostUpdated(memory.data(), size);
        ASSERT_EQ(size, static_cast<int32_t>(file.size()));
        uint8_t* state = memory.data() + size - 8;
        const int32_t fileState = GetLEInt32(file.data() + size - 8);
        EXPECT_EQ(GetLEInt32(state), std::max(fileState, before + 1));
        PutLEInt32(state, fileState);
        memory.resize(file.size());
        EXPECT_EQ(memory, file);
    };
    auto rows = [&](TTestTableCursor& cursor, int32_t first, int32_t count) {
        for (int32_t id = first; id < first + count; ++id)
            ASSERT_TRUE(test::InsertRow(t, cursor, id, "r" + std::to_string(id)));
    };
    struct Step {
        const char* What;
        std::function<void()> Run;
    };
    const Step steps[] = {
        {"rows committed one by one", [&] { rows(a, 0, 3); }},
        {"the other session's row", [&] { rows(b, 3, 1); }},
        {"the other session's uncommitted rows",
         [&] {
             other.FInTransaction = true;
             rows(b, 4, 2);
         }},
        {"that commit",
         [&] {
             c.Db->Commit(sb, false);
             other.FInTransaction = false;
         }},
        {"a transaction's rows", [&] {
             c.Session.FInTransaction = true;
             rows(a, 6, 2);
         }},
        {"its rollback",
         [&] {
             c.Db->Rollback(sa);
             c.Session.FInTransaction = false;
         }},
        {"counters moved in memory and never saved",
         [&] {
             t.RecordManager()->FRecordCount += 5;
             t.FRecordManager->FTableState += 7;
         }},
        {"a batch's rows", [&] {
             a.Table.FBatchUpdate = true;
             rows(a, 8, 2);
         }},
        {"the batch cancelled",
         [&] {
             t.CancelChanges(sa, false);
             a.Table.FBatchUpdate = false;
         }},
        {"a batch applied",
         [&] {
             a.Table.FBatchUpdate = true;
             rows(a, 10, 2);
             t.ApplyChanges(sa, false);
             a.Table.FBatchUpdate = false;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        step.Run();
        // Twice each: the first load may read the file, the second one the copy it left.
        for (const int32_t session : {sa, sa, sb, sb, sa}) load(session);
    }
    std::vector<int32_t> ids = Ids(t, a);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 10, 11}));
    c.Close(a);
    c.Close(b);
    c.Db->DisconnectSession(&other);
}

// The counters saved at every row change of a transaction or batch: the file holds nothing of
// them until the apply (a crash before it finds the file as committed), the commit or apply
// stores the counters of the last change, a rollback or cancel stores nothing and brings the
// counters back, and a table closed inside the transaction still gives its last counters to
// the commit. Read from the file's bytes themselves.
TEST_F(DiskTableDataTest, StoredCountersAfterCommitRollbackCancelAndClose) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor* a = &c.Cursor("T");
    TVexDiskTableData* t = &c.Open(*a);
    const int32_t sa = c.Session.FSessionID;
    const int32_t counterPage = t->FTableMostUpdatedFile->StartPageNo();
    TVexDiskPageManager& pages = *c.Db->DiskPageManager();
    const int64_t counterAt = pages.GetPageOffset(counterPage) + pages.PageHeaderSize() + 10;
    const auto memory = [&] {
        std::vector<uint8_t> bytes(256);
        int32_t size = 0;
        t->FFieldManager->SaveMostUpdated(bytes.data(), size);
        t->RecordManager()->SaveMostUpdated(bytes.data(), size);
        bytes.resize(static_cast<size_t>(size));
        return bytes;
    };
    const size_t length = memory().size();
    const auto stored = [&] { return ReadRaw(counterAt, length); };
    const auto file = [&] { return ReadRaw(0, static_cast<size_t>(FileSize())); };
    // The autoincrement values and the row count, without the table state between them (it
    // moves on with every load of this process).
    const auto counts = [&](std::vector<uint8_t> bytes) {
        bytes.erase(bytes.end() - 8, bytes.end() - 4);
        return bytes;
    };
    int32_t next = 0;
    const auto rows = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i, ++next)
            ASSERT_TRUE(test::InsertRow(*t, *a, next, "r" + std::to_string(next)));
    };
    const auto change = [&](std::function<void()> begin, std::function<void()> end, bool kept) {
        const std::vector<uint8_t> before = stored(), image = file();
        begin();
        rows(3);
        // The index finds the old key in the edit buffer, as the local cursor keeps it.
        ASSERT_EQ(t->GetRecordBuffer(a, grmCurrent), grrOK);
        std::vector<uint8_t> old(a->FBuffer);
        a->Buffers.FEditRecordBuffer = old.data();
        test::SetName(*t, a->Buffers.FCurrentRecordBuffer, "updated");
        ASSERT_TRUE(t->UpdateRecord(a));
        a->Buffers.FEditRecordBuffer = nullptr;
        ASSERT_TRUE(t->DeleteRecord(a));
        rows(2);
        EXPECT_EQ(file(), image);
        const std::vector<uint8_t> last = memory();
        end();
        EXPECT_EQ(stored(), kept ? last : before);
        if (!kept) {
            t->LoadMostUpdated(sa);
            EXPECT_EQ(counts(memory()), counts(before));
        }
    };

    rows(2);
    EXPECT_EQ(stored(), memory());
    {
        SCOPED_TRACE("commit");
        change([&] { c.Session.FInTransaction = true; },
               [&] {
                   c.Db->Commit(sa, false);
                   c.Session.FInTransaction = false;
               },
               true);
    }
    {
        SCOPED_TRACE("rollback");
        change([&] { c.Session.FInTransaction = true; },
               [&] {
                   c.Db->Rollback(sa);
                   c.Session.FInTransaction = false;
               },
               false);
    }
    {
        SCOPED_TRACE("batch cancelled");
        change([&] { a->Table.FBatchUpdate = true; },
               [&] {
                   t->CancelChanges(sa, false);
                   a->Table.FBatchUpdate = false;
               },
               false);
    }
    {
        SCOPED_TRACE("batch applied");
        change([&] { a->Table.FBatchUpdate = true; },
               [&] {
                   t->ApplyChanges(sa, false);
                   a->Table.FBatchUpdate = false;
               },
               true);
    }
    {
        SCOPED_TRACE("table closed inside the transaction");
        const std::vector<uint8_t> image = file();
        c.Session.FInTransaction = true;
        rows(4);
        const std::vector<uint8_t> last = memory();
        c.Close(*a);
        EXPECT_EQ(file(), image);
        c.Db->Commit(sa, false);
        c.Session.FInTransaction = false;
        EXPECT_EQ(stored(), last);
    }
    a = &c.Cursor("T");
    t = &c.Open(*a);
    // Two, the commit's and the applied batch's four each, the closed table's four.
    EXPECT_EQ(t->InternalGetRecordCount(a), 14);
    EXPECT_EQ(Ids(*t, *a).size(), 14u);
    c.Close(*a);
}

TEST_F(DiskTableDataTest, SingleUserRecordLocksAlwaysGranted) {
    Connection c(Name, false);
    CreateTestTable(c);
    TTestTableCursor& cursor = c.Cursor("T");
    TVexDiskTableData& t = c.Open(cursor);
    const int32_t s = c.Session.FSessionID;
    EXPECT_TRUE(t.LockRecord(s, {3, 1}, 1, 1));
    EXPECT_FALSE(t.IsRecordLocked(s, {3, 1}));
    EXPECT_TRUE(t.UnlockRecord(s, {3, 1}));
    EXPECT_TRUE(t.LockTable(s, ltX, 1, 1, false));
    EXPECT_TRUE(t.UnlockTable(s, ltX, false));
    c.Close(cursor);
}

}  // namespace
}  // namespace vex
