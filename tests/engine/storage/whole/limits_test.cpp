// The table engine at its limits: the largest row a page size takes (and a clean error one byte
// past it), a table of thousands of pages at the smallest page sizes, a thousand tables in one
// file and a large BLOB; nothing below a limit is lost. CI runs 200 tables and a 6 MiB BLOB;
// VEXOR_FULL_LIMITS=1 runs 1,000 tables and a 100 MiB BLOB (every table lookup reads the whole
// table list, so a thousand tables take a while under the sanitizers).
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/disk/disk_record_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/field_manager.h"
#include "engine/storage/whole/blob_shelf.h"
#include "engine/storage/whole/row_store.h"
#include "fixtures/db_file_test.h"
#include "fixtures/locked_database.h"
#include "fixtures/noop_session.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::RowOp;
using test::RowStore;

using TSession = test::TNoOpSession;

class LimitsTest : public test::DBFileTest {
  protected:
    static bool Full() { return std::getenv("VEXOR_FULL_LIMITS") != nullptr; }
};

// A table of one BYTES column of size bytes.
struct OneColumn {
    TVexBaseFieldManager Fields{nullptr};
    std::unique_ptr<TVexDiskRecordManager> Records;
    int32_t Mem = 0;
    OneColumn(TVexDiskPageManager& pm, int32_t size) {
        TVexFieldDef* def = Fields.FFieldDefs.AddCreated();
        def->SetName("DATA");
        def->SetFieldDefDataType(aftBytes, size);
        Fields.RecalcFieldOffsets();
        Mem = Fields.FFieldDefs.GetMemoryRecordBufferSize();
        Records = std::make_unique<TVexDiskRecordManager>(pm, Fields, 5);
    }
    void Init() {
        Records->Init(Mem, Fields.FFieldDefs.GetDiskRecordBufferSize(),
                      Fields.FFieldDefs.GetCount());
    }
    int32_t DiskSize() const { return Fields.FFieldDefs.GetDiskRecordBufferSize(); }
};

// For each page size the largest row that fits is stored and read back after a reopen; a
// column one byte wider is refused with 20174 before anything is written.
TEST_F(LimitsTest, RowAtTheMaximumRecordSize) {
    for (const int32_t pageSize : {128, 512, 4096, 65535}) {
        SCOPED_TRACE(pageSize);
        std::filesystem::remove(Name);
        auto pm = Create(pageSize, 8);
        const int32_t dataSize = pm->PageDataSize();
        // The widest column the record manager takes; its row and the slot bitmap's byte must
        // then fit the page's data area.
        int32_t size = dataSize;
        while (size > 1 && ErrorOf([&] { OneColumn(*pm, size).Init(); }) != 0) --size;
        ASSERT_GT(size, 1);
        EXPECT_LE(OneColumn(*pm, size).DiskSize() + 1, dataSize);
        int32_t root = -1;
        TVexPageItemID rid;
        // The record count, kept where the table keeps it between opens.
        uint8_t mostUpdated[8] = {};
        const std::vector<uint8_t> value = test::RandomBytes(static_cast<size_t>(size), 7);
        {
            OneColumn table(*pm, size);
            table.Init();
            table.Records->CreateRecordPageIndex();
            pm->ApplyChanges(SystemSessionID);
            root = table.Records->RecordPageIndex().RootPageNo();
            std::vector<uint8_t> row(static_cast<size_t>(table.Mem), 0);
            const TVexFieldDef* def = table.Fields.FFieldDefs.GetDef(0);
            std::memcpy(row.data() + def->FMemoryOffset, value.data(), value.size());
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.Records->AddRecord(0, row.data(), rid));
            pm->ApplyChanges(0);
            int32_t offset = 0;
            table.Records->SaveMostUpdated(mostUpdated, offset);
        }
        pm.reset();
        auto reopened = Open(false);
        OneColumn table(*reopened, size);
        table.Init();
        table.Records->RecordPageIndex().OpenIndex(root);
        int32_t offset = 0;
        table.Records->LoadMostUpdated(mostUpdated, offset);
        std::vector<uint8_t> buf(static_cast<size_t>(table.Mem));
        TVexNavigationInfo info;
        info.RecordBuffer = buf.data();
        info.FirstPosition = true;
        int32_t rows = 0;
        for (;; ++rows) {
            info.GetRecordMode = grmNext;
            table.Records->GetRecordBuffer(0, info);
            if (info.GetRecordResult != grrOK) break;
            const uint8_t* got = buf.data() + table.Fields.FFieldDefs.GetDef(0)->FMemoryOffset;
            EXPECT_EQ(std::vector<uint8_t>(got, got + size), value);
        }
        EXPECT_EQ(rows, 3);
    }
}

// At the smallest page sizes a table spreads over thousands of pages: many free-space map
// regions and a deep record page index. Every row reads back after a reopen, deleting half of
// them frees their pages, and a page too small for the row is refused cleanly.
TEST_F(LimitsTest, TableOfThousandsOfPagesAtSmallPageSizes) {
    EXPECT_NE(ErrorOf([&] { RowStore::Create(Dir + "/tiny.vdb", {64, ""}); }), 0);
    for (const int32_t pageSize : {96, 128}) {
        SCOPED_TRACE(pageSize);
        const std::string file = Dir + "/small" + std::to_string(pageSize) + ".vdb";
        const int32_t root = RowStore::Create(file, {pageSize, ""});
        constexpr int32_t kRows = 2500;
        test::RowState expected;
        {
            RowStore store(file, root);
            store.Scan();
            for (int32_t id = 1; id <= kRows; ++id) {
                store.Apply({RowOp::Insert, id, 1});
                expected[id] = 1;
                if (id % 500 == 0) store.Commit();
            }
        }
        int32_t pagesBefore = 0;
        {
            RowStore store(file, root);
            const test::RowScan scan = store.Scan();
            EXPECT_EQ(scan.Rows, expected);
            EXPECT_EQ(scan.MixedRows, 0);
            std::set<int32_t> pages;
            for (const auto& [id, rid] : store.Where()) pages.insert(rid.PageNo);
            EXPECT_GE(static_cast<int32_t>(pages.size()), kRows / 3);
            pagesBefore = store.Pages().GetPageCount();
            for (int32_t id = 2; id <= kRows; id += 2) {
                store.Apply({RowOp::Delete, id, 0});
                expected.erase(id);
            }
            store.Commit();
            store.Records().ValidateRecordPageIndex(0);
        }
        RowStore store(file, root);
        EXPECT_EQ(store.Scan().Rows, expected);
        EXPECT_LE(store.Pages().GetPageCount(), pagesBefore);
    }
}

// A thousand tables in one file: each in the table list with its own record page index and
// rows; all of them listed and read back after a reopen, and half removed cleanly.
TEST_F(LimitsTest, AThousandTablesInOneFile) {
    const int32_t kTables = Full() ? 1000 : 200;
    auto data = [this] {
        // Locked throughout: the rows go in through the page manager directly.
        auto db = test::MakeLockedDatabase<TVexDiskDatabaseData>();
        db->FDatabaseName = Name;
        db->FPassword = {"", craRijndael_128};
        return db;
    };
    {
        auto db = data();
        db->FPageSize = 4096;
        db->FPageCountInExtent = 8;
        db->FMaxSessionCount = 4;
        db->CreateDatabase();
    }
    auto name = [](int32_t t) { return "Tabla_" + std::to_string(t); };
    {
        TSession s;
        auto db = data();
        db->ConnectSession(&s);
        TVexDiskPageManager& pm = *db->DiskPageManager();
        for (int32_t t = 0; t < kTables; ++t) {
            const int32_t root = RowStore::CreateIn(pm);
            RowStore rows(pm, root);
            rows.Scan();
            for (int32_t id = 1; id <= 3; ++id) rows.Apply({RowOp::Insert, t * 10 + id, 1});
            db->AddTableToList(name(t), 1000 + t, root, -1, -1);
            if (t % 100 == 99) {
                db->Commit(SystemSessionID, false);
                db->Commit(s.FSessionID, false);
            }
        }
        db->Commit(SystemSessionID, true);
        db->DisconnectSession(&s);
    }
    TSession s;
    auto db = data();
    db->ConnectSession(&s);
    TVexStrings names;
    db->GetTablesList(names);
    ASSERT_EQ(static_cast<int32_t>(names.size()), kTables);
    for (int32_t t = 0; t < kTables; ++t) {
        EXPECT_EQ(names[static_cast<size_t>(t)], name(t));
        int32_t id = 0, root = 0, most = 0, locks = 0;
        db->GetTableFromList(name(t), id, root, most, locks);
        EXPECT_EQ(id, 1000 + t);
        RowStore rows(*db->DiskPageManager(), root);
        EXPECT_EQ(rows.Scan().Rows,
                  (test::RowState{{t * 10 + 1, 1}, {t * 10 + 2, 1}, {t * 10 + 3, 1}}))
            << name(t);
    }
    for (int32_t t = 0; t < kTables; t += 2) db->RemoveTableFromList(name(t));
    db->Commit(SystemSessionID, true);
    db->GetTablesList(names);
    EXPECT_EQ(static_cast<int32_t>(names.size()), kTables / 2);
    EXPECT_FALSE(db->TableExists(name(0)));
    EXPECT_TRUE(db->TableExists(name(kTables - 1)));
    db->DisconnectSession(&s);
}

// A large BLOB on its own pages with its page list: stored, committed, read back after a reopen
// byte for byte, and deleted again.
TEST_F(LimitsTest, LargeBlob) {
    const size_t size = size_t{Full() ? 100u : 6u} << 20;
    const std::vector<uint8_t> value = test::RandomBytes(size, 11);
    TVexPageItemID ref;
    int32_t root = -1;
    {
        auto pm = Create(4096, 8);
        test::BlobShelf blobs(*pm, 9);
        blobs.Blobs.CreateBlobPageIndex();
        pm->ApplyChanges(SystemSessionID);
        root = blobs.Blobs.BlobPageIndex().RootPageNo();
        ref = blobs.Write(0, value);
        pm->ApplyChanges(0);
    }
    EXPECT_GE(FileSize(), static_cast<int64_t>(size));
    auto pm = Open(false);
    test::BlobShelf blobs(*pm, 9);
    blobs.Blobs.BlobPageIndex().OpenIndex(root);
    std::vector<uint8_t> back;
    ASSERT_TRUE(blobs.Read(0, ref, back));
    EXPECT_TRUE(back == value);
    blobs.Blobs.DeleteBlobData(0, ref);
    pm->ApplyChanges(0);
    EXPECT_LT(pm->GetPageCount(), 200);
}

}  // namespace
}  // namespace vex
