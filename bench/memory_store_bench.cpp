// Memory store beside SQLite's in-memory database, in one program: inserting 1,000,000 rows of
// (INTEGER, VARCHAR(40)), point lookups of single rows and a full scan. Both tables carry an
// index on the integer column, kept up by every insert. The memory table is driven through its
// table data as the local cursor drives it: a point lookup is a FindKey on the index followed by
// the read of the record found, as SQLite's is a search through its index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/startup.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/table/cursor.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"

namespace {

using namespace vex;
using vex::bench::BenchCursor;
using vex::bench::Engine;
using vex::bench::LookupKeys;

// VEXOR_BENCH_ROWS gives a smaller table for measuring how the times grow with the row count.
const int32_t kRows = [] {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}();
constexpr int32_t kLookups = 100000;

std::string NameOf(int32_t i) {
    char text[41];
    std::snprintf(text, sizeof text, "name %08d of the benchmark rows", i);
    return text;
}

// A memory table T(ID INTEGER, NAME VARCHAR(40)) with kRows rows.
struct MemoryTable {
    explicit MemoryTable(bool fill) {
        cursor.Table.FTableName = "T";
        TVexFieldDefs fields;
        TVexFieldDef* id = fields.AddCreated();
        id->SetName("ID");
        id->SetFieldDefDataType(aftInteger, 0);
        TVexFieldDef* name = fields.AddCreated();
        name->SetName("NAME");
        name->SetFieldDefDataType(aftString, 40);
        TVexIndexDefs indexes;
        TVexIndexDef* byId = indexes.AddCreated();
        byId->SetName("T_ID");
        byId->AssignByNames({"ID"}, {""}, {""});
        TVexConstraintDefs constraints;
        table = static_cast<TVexMemoryTableData*>(db->CreateTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        buffer.assign(size_t(table->GetRecordSize()), 0);
        cursor.Buffers.FCurrentRecordBuffer = buffer.data();
        cursor.Layout.FRecordBufferSize = table->GetRecordSize();
        cursor.View.FIndexID = table->FIndexManager->FIndexDefs.GetDef(0)->FObjectID;
        key.assign(buffer.size(), 0);
        cursor.Buffers.FKeyBuffer = key.data();
        cursor.Layout.FKeyBufferSize = cursor.Layout.FRecordBufferSize;
        cursor.Buffers.FKeyFieldCount = 1;
        if (fill)
            for (int32_t i = 0; i < kRows; ++i) Insert(i);
    }
    void Insert(int32_t i) {
        const TVexFieldDefs& defs = table->FFieldManager->FFieldDefs;
        WriteFieldToRecordBuffer(0, defs, &i, buffer.data());
        char text[41] = {};
        const std::string name = NameOf(i);
        std::memcpy(text, name.data(), name.size());
        WriteFieldToRecordBuffer(1, defs, text, buffer.data());
        TVexCursor* c = &cursor;
        table->InsertRecord(c);
    }
    // Searches the ID index for id and reads the record found into the buffer.
    bool Find(int32_t id) {
        WriteFieldToRecordBuffer(0, table->FFieldManager->FFieldDefs, &id, key.data());
        if (!table->FindKey(&cursor, scEqual)) return false;
        return table->GetRecordBuffer(&cursor, grmCurrent) == grrOK;
    }
    int32_t Id() const {
        int32_t id = 0;
        ReadFieldFromRecordBuffer(0, table->FFieldManager->FFieldDefs, &id, buffer.data());
        return id;
    }

    std::unique_ptr<TVexMemoryDatabaseData> db = std::make_unique<TVexMemoryDatabaseData>();
    BenchCursor cursor;
    TVexMemoryTableData* table = nullptr;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> key;
};

struct SqliteTable {
    explicit SqliteTable(bool fill) {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name VARCHAR(40)); CREATE INDEX t_id ON t(id)",
                     nullptr, nullptr, nullptr);
        if (!fill) return;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kRows; ++i) Insert(insert, i);
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~SqliteTable() { sqlite3_close(db); }
    static void Insert(sqlite3_stmt* insert, int32_t i) {
        const std::string name = NameOf(i);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3* db = nullptr;
};

void BM_MemoryInsert(benchmark::State& state) {
    Engine engine;
    for (auto _ : state) {
        MemoryTable t(false);
        for (int32_t i = 0; i < kRows; ++i) t.Insert(i);
        benchmark::DoNotOptimize(t.table->FRecordManager->FRecordCount);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteInsert(benchmark::State& state) {
    for (auto _ : state) {
        SqliteTable t(true);
        benchmark::DoNotOptimize(t.db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_MemoryPointLookup(benchmark::State& state) {
    Engine engine;
    MemoryTable t(true);
    const auto keys = LookupKeys(kLookups, kRows);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const int32_t k : keys)
            if (t.Find(k)) sum += t.Id();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SqlitePointLookup(benchmark::State& state) {
    SqliteTable t(true);
    const auto keys = LookupKeys(kLookups, kRows);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(t.db, "SELECT id, name FROM t WHERE id = ?", -1, &select, nullptr);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const int32_t k : keys) {
            sqlite3_bind_int(select, 1, k);
            if (sqlite3_step(select) == SQLITE_ROW) {
                sum += sqlite3_column_int(select, 0);
                benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            }
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_MemoryFullScan(benchmark::State& state) {
    Engine engine;
    MemoryTable t(true);
    t.cursor.View.FIndexID = -1;
    for (auto _ : state) {
        int64_t sum = 0;
        t.cursor.Position.FirstPosition = true;
        t.cursor.Position.LastPosition = false;
        while (t.table->GetRecordBuffer(&t.cursor, grmNext) == grrOK) sum += t.Id();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteFullScan(benchmark::State& state) {
    SqliteTable t(true);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(t.db, "SELECT id, name FROM t", -1, &scan, nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            sum += sqlite3_column_int(scan, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
        }
        sqlite3_reset(scan);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(scan);
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MemoryPointLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePointLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryFullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFullScan)->Unit(benchmark::kMillisecond);

}  // namespace
