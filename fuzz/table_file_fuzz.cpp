// Fuzzes opening a small database file through its database data and reading every table of its
// table list: the rows through the record page index (forwards and backwards, and with checksum
// errors ignored after a repair scan) and the BLOBs the pages hold. Damage must end in the
// engine's error, never in a fault, a hang or an allocation without bound. Seeds: small
// databases, plain and encrypted, written to VEXOR_FUZZ_SEED when that is set. A table's list
// entry names its record page index root and BLOB page index root in its first two page fields.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "engine/foundation/core/exception.h"
#include "engine/storage/disk/disk_blob_manager.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/disk/disk_record_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/field_manager.h"
#include "fuzz/fuzz_support.h"
#include "tests/fixtures/noop_session.h"

namespace {

using namespace vex;

using TSession = test::TNoOpSession;

// The rows of every table: ID, VER, NAME(40).
struct TRows {
    // Declared ahead of Records because the record manager is built from it; members are destroyed
    // in reverse order, so Records goes first.
    TVexBaseFieldManager Fields{nullptr};
    std::unique_ptr<TVexDiskRecordManager> Records;
    int32_t Size = 0;

    // The row layout is fixed here rather than taken from the file, so a damaged table list can
    // supply a wild tableID but not a wild field list. The order of the add calls matters:
    // WriteSeeds reaches ID as definition 0 and NAME as definition 2.
    TRows(TVexDiskPageManager& pm, int32_t tableID) {
        auto add = [&](const char* name, TVexAdvancedFieldType type, int32_t size) {
            TVexFieldDef* def = Fields.FFieldDefs.AddCreated();
            def->SetName(name);
            def->SetFieldDefDataType(type, size);
        };
        add("ID", aftInteger, 0);
        add("VER", aftInteger, 0);
        add("NAME", aftString, 40);
        // Runs once all three fields are in the list and before their sizes are read, since Size
        // also decides how large the row buffers of Walk and WriteSeeds are.
        Fields.RecalcFieldOffsets();
        Size = Fields.FFieldDefs.GetMemoryRecordBufferSize();
        Records = std::make_unique<TVexDiskRecordManager>(pm, Fields, tableID);
        Records->Init(Size, Fields.FFieldDefs.GetDiskRecordBufferSize(),
                      Fields.FFieldDefs.GetCount());
    }
    // Starts at one end by setting FirstPosition or LastPosition, then steps until the result is
    // no longer grrOK. An engine error leaves through the caller's catch.
    void Walk(int32_t sessionID, bool forward) {
        std::vector<uint8_t> buf(static_cast<size_t>(Size));
        TVexNavigationInfo info;
        info.RecordBuffer = buf.data();
        (forward ? info.FirstPosition : info.LastPosition) = true;
        // A damaged page chain can lead back into itself, so the walk is capped and reaching the
        // cap counts as a failure. The larger seed table has 60 rows, far below it.
        for (int32_t steps = 0; steps < 100000; ++steps) {
            info.GetRecordMode = forward ? grmNext : grmPrior;
            Records->GetRecordBuffer(sessionID, info);
            if (info.GetRecordResult != grrOK) return;
        }
        fuzz::Fail("a walk over the rows did not end");
    }
};

// The process id keeps fuzzing processes that run side by side from overwriting each other's input
// file.
std::string FileName() {
    static const std::string name = "/tmp/vexor_table_fuzz_" + std::to_string(getpid()) + ".vdb";
    return name;
}

// Only fills in the settings; the caller then creates the file or connects a session to it.
std::unique_ptr<TVexDiskDatabaseData> Data(const std::string& name, const std::string& password) {
    auto db = std::make_unique<TVexDiskDatabaseData>();
    db->FDatabaseName = name;
    db->FPassword = {password, craRijndael_128};
    return db;
}

// Writes seed0.vdb and seed1.vdb, one for each of the two passwords that LLVMFuzzerTestOneInput
// chooses between.
void WriteSeeds(const std::string& dir) {
    int n = 0;
    for (const char* password : {"", "secret"}) {
        const std::string name = dir + "/seed" + std::to_string(n++) + ".vdb";
        {
            // The creating object ends with this block, so the session below opens the finished
            // file through a fresh one.
            auto db = Data(name, password);
            db->FPageSize = 512;
            db->FPageCountInExtent = 2;
            db->FMaxSessionCount = 4;
            db->CreateDatabase();
        }
        TSession s;
        auto db = Data(name, password);
        db->ConnectSession(&s);
        TVexDiskPageManager& pm = *db->DiskPageManager();
        for (int32_t t = 0; t < 2; ++t) {
            const int32_t tableID = 50 + t;
            TRows rows(pm, tableID);
            rows.Records->CreateRecordPageIndex();
            TVexDiskBlobManager blobs(pm, rows.Fields, *rows.Records, tableID);
            blobs.CreateBlobPageIndex();
            // Applies what the system session has pending before session s adds its rows.
            pm.ApplyChanges(SystemSessionID);
            std::vector<uint8_t> row(static_cast<size_t>(rows.Size), 0);
            // The first table gets 30 rows and the second 60. One buffer serves them all: ID and
            // NAME are rewritten each time and VER stays 0.
            for (int32_t i = 0; i < 30 * (t + 1); ++i) {
                std::memcpy(row.data() + rows.Fields.FFieldDefs.GetDef(0)->FMemoryOffset, &i, 4);
                std::snprintf(reinterpret_cast<char*>(row.data()) +
                                  rows.Fields.FFieldDefs.GetDef(2)->FMemoryOffset,
                              41, "row %d of table %d", i, t);
                TVexPageItemID rid;
                rows.Records->AddRecord(s.FSessionID, row.data(), rid);
            }
            for (int32_t i = 0; i < 4; ++i) {
                TVexDiskBLOBCache blob;
                blob.NumBlocks = 1;
                // Gives sizes 40, 70, 100 and 1500; the last is larger than a 512-byte page.
                const int64_t size = i == 3 ? 1500 : 40 + 30 * i;
                std::memset(blob.AllocData(size), 'a' + i, static_cast<size_t>(size));
                blob.UncompressedSize = size;
                blobs.WriteBlobData(s.FSessionID, blob);
            }
            db->Commit(s.FSessionID, false);
            // Both roots come back through GetTableFromList in ReadTables, which hands them to
            // OpenIndex.
            db->AddTableToList("Tabla" + std::to_string(t), tableID,
                               rows.Records->RecordPageIndex().RootPageNo(),
                               blobs.BlobPageIndex().RootPageNo(), -1);
            db->Commit(SystemSessionID, false);
        }
        db->DisconnectSession(&s);
    }
}

// Row errors and BLOB errors are caught separately, so a table with broken rows still has its
// BLOBs read. An error from the table list or from opening the BLOB index is not caught here and
// ends the whole read in the caller.
void ReadTables(TVexDiskDatabaseData& db, int32_t sessionID, bool repair) {
    TVexDiskPageManager& pm = *db.DiskPageManager();
    TVexStrings names;
    db.GetTablesList(names);
    for (const std::string& name : names) {
        int32_t tableID = 0, rowRoot = -1, blobRoot = -1, locks = -1;
        db.GetTableFromList(name, tableID, rowRoot, blobRoot, locks);
        try {
            TRows rows(pm, tableID);
            rows.Records->RecordPageIndex().OpenIndex(rowRoot);
            // Rebuilds the index before the walks, so they follow the repaired index and not the
            // one stored in the file.
            if (repair) rows.Records->RebuildRecordPageIndex(sessionID);
            rows.Walk(sessionID, true);
            rows.Walk(sessionID, false);
        } catch (const EVexException&) {
        }
        // The BLOB manager needs a record manager, and the one above ended with its try block.
        TRows owner(pm, tableID);
        TVexDiskBlobManager blobs(pm, owner.Fields, *owner.Records, tableID);
        blobs.BlobPageIndex().OpenIndex(blobRoot);
        // Bounds the work when a damaged file claims a huge page count: at most 64 pages with 4
        // items each, 256 reads per table.
        const int32_t pageCount = std::min(pm.GetPageCount(), 64);
        for (int32_t p = 0; p < pageCount; ++p)
            for (const uint16_t item : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{65535}}) {
                // The try sits inside both loops so that one refused item does not stop the rest.
                // Items are addressed directly, with no row pointing at them; 65535 is the largest
                // number the type holds.
                try {
                    TVexDiskBLOBCache blob;
                    blobs.ReadBlobIntoCache(sessionID, blob, {p, item});
                } catch (const EVexException&) {
                }
            }
    }
    // Drops the page changes a rebuild may have left pending, before the session disconnects.
    pm.CancelChanges(sessionID);
}

}  // namespace

// libFuzzer calls this once before the first input. The engine has to be started before WriteSeeds
// can create databases.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartEngine();
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED")) WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the password and whether checksum errors are ignored (repair).
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    // A last byte of 3 gives "secret" with repair, 1 gives "secret" without it. That byte is also
    // written to the file as part of the input.
    const std::string password = (choice & 1) ? "secret" : "";
    const bool repair = (choice & 2) != 0;
    {
        // The block closes the stream, so the bytes are in the file before the database opens it.
        std::ofstream f(FileName(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    {
        // Declared before db, so the session outlives the database object connected to it.
        TSession s;
        auto db = Data(FileName(), password);
        // Only EVexException counts as a proper refusal; another exception type escapes and is
        // reported by the fuzzer.
        try {
            db->ConnectSession(&s);
            // Set after connecting, so opening the file still runs with the default checksum
            // handling.
            if (repair) db->DiskPageManager()->SetIgnoreCRCErrors(true);
            ReadTables(*db, s.FSessionID, repair);
            db->DisconnectSession(&s);
        } catch (const EVexException&) {
        }
    }
    // The database object is gone by now, so nothing here still holds the file when it is removed.
    unlink(FileName().c_str());
    return 0;
}
