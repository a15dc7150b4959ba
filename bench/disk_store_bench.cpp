// Disk store beside SQLite on a database file, in one program: 100,000 rows of (INTEGER primary
// key, VARCHAR(40), DOUBLE, DATE) inserted in one transaction; the first 2,000 of them inserted
// with one durable commit per row; 100,000 point lookups by key; a full scan. The disk table is
// driven through its table data as the local cursor drives it (no SQL): a point lookup is a
// FindKey on the primary index followed by the read of the record found. SQLite runs with its
// rollback journal (journal_mode DELETE), synchronous=FULL and its defaults otherwise, and for
// the commit per row also with its write-ahead log (journal_mode WAL, synchronous=FULL); both
// files live in the same temporary folder, and both commits reach the disk (fsync) before they
// return.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/startup.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/disk/disk_table_data.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"

namespace {

using namespace vex;
using vex::bench::BenchCursor;
using vex::bench::BenchSession;
using vex::bench::Engine;
using vex::bench::LookupKeys;
using vex::bench::TempDir;

// Two fixtures, one per store, give the benchmarks the same operations on the same generated rows,
// so a figure from one side can be set against its twin. Row contents depend on the row number
// alone, which runs from 0 upward, so both stores hold equal data without sharing any state. The
// insert benchmarks build a new table in a new folder per iteration and time the inserts and
// commits with setup paused; the lookup and scan benchmarks fill one table before the loop and
// read it repeatedly. A failed insert, a missing key or a wrong row count aborts the process, so a
// broken run reports no figure.
constexpr int32_t kRows = 100000;
// Kept far below kRows because the per-row benchmarks wait for the disk once per row: 2,000 rows
// mean 2,000 durable commits.
constexpr int32_t kCommittedRows = 2000;
constexpr int32_t kLookups = 100000;

// Row 7 gives "name 00000007 of the benchmark rows". The padding to eight digits makes every name
// 35 characters long for the row numbers used here, within the 40 of the column and the 41 bytes
// of text.
std::string NameOf(int32_t i) {
    char text[41];
    std::snprintf(text, sizeof text, "name %08d of the benchmark rows", i);
    return text;
}
// Row 3 gives 4.25. The results are multiples of a quarter, which a double holds exactly at these
// sizes.
double ValueOf(int32_t i) {
    return i * 1.25 + 0.5;
}
// Values run from 730000 to 734999 and then repeat: row 5000 gets the same day as row 0.
int32_t DateOf(int32_t i) {
    return 730000 + i % 5000;
}

// T(ID INTEGER primary key, NAME VARCHAR(40), VAL DOUBLE, DAY DATE) in a new database file.
struct DiskTable {
    // The order matters: the file's settings go in before CreateDatabase, the session connects
    // before the table is made, and the record size and index id are read only once the table is
    // open. When it returns, the cursor is ready for both Insert and Find.
    explicit DiskTable(const std::string& dir) {
        db->FDatabaseName = dir + "/bench.vdb";
        db->FPageSize = 4096;
        db->FPageCountInExtent = 64;
        db->FMaxSessionCount = 16;
        db->CreateDatabase();
        db->ConnectSession(&session);
        cursor.Table.FTableName = "T";
        cursor.Table.FSession = &session;
        TVexFieldDefs fields;
        auto add = [&](const char* name, TVexAdvancedFieldType type, int32_t size) {
            TVexFieldDef* d = fields.AddCreated();
            d->SetName(name);
            d->SetFieldDefDataType(type, size);
        };
        add("ID", aftInteger, 0);
        add("NAME", aftString, 40);
        add("VAL", aftDouble, 0);
        add("DAY", aftDate, 0);
        TVexIndexDefs indexes;
        TVexIndexDef* byId = indexes.AddCreated();
        byId->SetName("T_PK");
        byId->AssignByNames({"ID"}, {""}, {""});
        byId->FPrimary = true;
        TVexConstraintDefs constraints;
        table = static_cast<TVexDiskTableData*>(db->CreateTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        table->OpenTable(&cursor);
        // The cursor keeps a raw pointer into this vector, and into key below, so neither may be
        // resized while the cursor is in use.
        buffer.assign(size_t(table->GetRecordSize()), 0);
        cursor.Buffers.FCurrentRecordBuffer = buffer.data();
        cursor.Layout.FRecordBufferSize = table->GetRecordSize();
        // The cursor takes the index's object id, not its position in the definitions. Position 0
        // is the primary key, the one index defined above.
        cursor.View.FIndexID = table->FIndexManager->FIndexDefs.GetDef(0)->FObjectID;
        // The search key is laid out like a whole record, hence the equal size; Find fills in
        // field 0 alone, and a key field count of 1 matches that.
        key.assign(buffer.size(), 0);
        cursor.Buffers.FKeyBuffer = key.data();
        cursor.Layout.FKeyBufferSize = cursor.Layout.FRecordBufferSize;
        cursor.Buffers.FKeyFieldCount = 1;
    }
    // The cursor must leave the table before FreeIfNoCursorsConnected can release it, and the
    // session disconnects last.
    ~DiskTable() {
        table->CloseTable(&cursor);
        table->FreeIfNoCursorsConnected();
        db->DisconnectSession(&session);
    }
    // Builds the row in the shared record buffer, which the cursor already points to, then hands
    // the cursor to the table. All four fields are overwritten each time, so no value of the
    // previous row remains.
    void Insert(int32_t i) {
        const TVexFieldDefs& defs = table->FFieldManager->FFieldDefs;
        WriteFieldToRecordBuffer(0, defs, &i, buffer.data());
        // Zeroed first, because the copy below brings the 35 characters without a terminator; the
        // six bytes left over stay zero.
        char text[41] = {};
        const std::string name = NameOf(i);
        std::memcpy(text, name.data(), name.size());
        WriteFieldToRecordBuffer(1, defs, text, buffer.data());
        const double value = ValueOf(i);
        WriteFieldToRecordBuffer(2, defs, &value, buffer.data());
        const int32_t day = DateOf(i);
        WriteFieldToRecordBuffer(3, defs, &day, buffer.data());
        TVexCursor* c = &cursor;
        if (!table->InsertRecord(c)) std::abort();
    }
    // Only marks the session as being in a transaction; Commit clears the mark after the database
    // has committed.
    void StartTransaction() { session.FInTransaction = true; }
    // A durable commit: the changed pages written and the file flushed.
    void Commit() {
        db->Commit(session.FSessionID, true);
        session.FInTransaction = false;
    }
    // Leaves keys 0 to 99,999 in the table, inserted in ascending order.
    void Fill() {
        StartTransaction();
        for (int32_t i = 0; i < kRows; ++i) Insert(i);
        Commit();
    }
    // Searches the primary index for id and reads the record found into the buffer.
    bool Find(int32_t id) {
        WriteFieldToRecordBuffer(0, table->FFieldManager->FFieldDefs, &id, key.data());
        if (!table->FindKey(&cursor, scEqual)) return false;
        return table->GetRecordBuffer(&cursor, grmCurrent) == grrOK;
    }
    // Reads the ID from whatever record the buffer holds last, so it has meaning only after a
    // successful read or an insert.
    int32_t Id() const {
        int32_t id = 0;
        ReadFieldFromRecordBuffer(0, table->FFieldManager->FFieldDefs, &id, buffer.data());
        return id;
    }

    // Declared first so that it is destroyed last, after the session and cursor that were used
    // with it.
    std::unique_ptr<TVexDiskDatabaseData> db = std::make_unique<TVexDiskDatabaseData>();
    BenchSession session;
    BenchCursor cursor;
    TVexDiskTableData* table = nullptr;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> key;
};

// The SQLite counterpart of DiskTable. Because id is an INTEGER PRIMARY KEY it is the table's own
// row key, so a lookup needs no separate index.
struct SqliteTable {
    explicit SqliteTable(const std::string& dir, bool wal = false) {
        sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
        Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=FULL");
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), val DOUBLE, day DATE)");
        // Prepared after CREATE TABLE, since SQLite resolves the table's name when it compiles the
        // statement. Insert then reuses the compiled form, leaving SQL parsing out of the per-row
        // cost.
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    ~SqliteTable() {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    // Outside a BEGIN this commits by itself when the step completes; inside Fill it joins the
    // open transaction.
    void Insert(int32_t i) {
        const std::string name = NameOf(i);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, ValueOf(i));
        sqlite3_bind_int(insert, 4, DateOf(i));
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        // A stepped statement must be reset before values can be bound to it again for the next
        // row.
        sqlite3_reset(insert);
    }
    void Fill() {
        Exec("BEGIN");
        for (int32_t i = 0; i < kRows; ++i) Insert(i);
        Exec("COMMIT");
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

void BM_DiskInsertOneTransaction(benchmark::State& state) {
    Engine engine;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        {
            // The inner block destroys the table while timing is paused, so closing it is not
            // counted, and before dir goes out of scope.
            DiskTable t(dir.Path);
            state.ResumeTiming();
            t.Fill();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteInsertOneTransaction(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        {
            SqliteTable t(dir.Path);
            state.ResumeTiming();
            t.Fill();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DiskInsertCommitPerRow(benchmark::State& state) {
    Engine engine;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        {
            DiskTable t(dir.Path);
            state.ResumeTiming();
            for (int32_t i = 0; i < kCommittedRows; ++i) {
                t.StartTransaction();
                t.Insert(i);
                t.Commit();
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCommittedRows);
}

// state.range(0): 1 for the write-ahead log, 0 for the rollback journal.
void BM_SqliteInsertCommitPerRow(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        {
            SqliteTable t(dir.Path, state.range(0) != 0);
            state.ResumeTiming();
            for (int32_t i = 0; i < kCommittedRows; ++i) t.Insert(i);  // autocommit
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCommittedRows);
}

void BM_DiskPointLookup(benchmark::State& state) {
    Engine engine;
    TempDir dir;
    DiskTable t(dir.Path);
    t.Fill();
    const auto keys = LookupKeys(kLookups, kRows);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const int32_t k : keys) {
            // LookupKeys is given kRows as its bound, and Fill stored every id below that, so a
            // miss means a failure and not an unlucky key.
            if (!t.Find(k)) std::abort();
            sum += t.Id();
        }
    }
    // Using the sum keeps the compiler from dropping the reads of the ID.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SqlitePointLookup(benchmark::State& state) {
    TempDir dir;
    SqliteTable t(dir.Path);
    t.Fill();
    const auto keys = LookupKeys(kLookups, kRows);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(t.db, "SELECT id, name, val, day FROM t WHERE id = ?", -1, &select, nullptr);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const int32_t k : keys) {
            sqlite3_bind_int(select, 1, k);
            if (sqlite3_step(select) != SQLITE_ROW) std::abort();
            sum += sqlite3_column_int(select, 0);
            // SQLite hands out column values on request, so name and val are fetched here to make
            // the lookup deliver more than the id. The text pointer is valid only until the reset
            // below.
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
            sqlite3_reset(select);
        }
    }
    // Must come before t is destroyed, as its destructor closes the connection.
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_DiskFullScan(benchmark::State& state) {
    Engine engine;
    TempDir dir;
    DiskTable t(dir.Path);
    t.Fill();
    // Takes the cursor off the primary index set by the constructor; Find would need that id put
    // back.
    t.cursor.View.FIndexID = -1;
    for (auto _ : state) {
        int64_t sum = 0, rows = 0;
        // Rewinds the cursor for each pass. Without this the second pass would start where the
        // first one ended.
        t.cursor.Position.FirstPosition = true;
        t.cursor.Position.LastPosition = false;
        while (t.table->GetRecordBuffer(&t.cursor, grmNext) == grrOK) {
            sum += t.Id();
            ++rows;
        }
        // The loop stops on any result but grrOK, an error as well as the end. A pass that failed
        // after 60,000 rows would be caught here instead of passing for a fast scan.
        if (rows != kRows) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteFullScan(benchmark::State& state) {
    TempDir dir;
    SqliteTable t(dir.Path);
    t.Fill();
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(t.db, "SELECT id, name, val, day FROM t", -1, &scan, nullptr);
    for (auto _ : state) {
        int64_t sum = 0, rows = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            sum += sqlite3_column_int(scan, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
            ++rows;
        }
        // Puts the statement back at the first row for the next pass.
        sqlite3_reset(scan);
        if (rows != kRows) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(scan);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The count is fixed so that the library does not choose its own: one iteration already inserts
// 100,000 rows and needs a new database.
BENCHMARK(BM_DiskInsertOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsertOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DiskInsertCommitPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsertCommitPerRow)
    ->ArgName("wal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Three iterations over the same keys make 300,000 lookups on a table filled once.
BENCHMARK(BM_DiskPointLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqlitePointLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DiskFullScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteFullScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
