// The database component's maintenance beside SQLite: compacting and repairing a database file of
// about 100 MiB (rows with 1 KiB BLOBs, every third row deleted) beside SQLite's VACUUM of the
// same rows, and copying a table of 1,000,000 rows into a new table of the same file beside
// SQLite's INSERT INTO ... SELECT. Each run works on a fresh copy of a file made once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/storage/table/base_session.h"
#include "platform/db/field.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::TempDir;

namespace fs = std::filesystem;

const int32_t kBlobRows = [] {
    const char* rows = std::getenv("VEXOR_BENCH_BLOB_ROWS");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 93000;
}();
const int32_t kCopyRows = [] {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}();
constexpr size_t kBlobSize = 1024;

std::string BlobOf(int32_t i) {
    std::string b(kBlobSize, '\0');
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
    for (char& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return b;
}

std::string NameOf(int32_t i) {
    char text[41];
    std::snprintf(text, sizeof text, "name %08d of the benchmark", i);
    return text;
}

void SqliteExec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error);
        std::abort();
    }
}

std::unique_ptr<TVexTable> TableOf(const std::string& database, const std::string& name) {
    auto t = std::make_unique<TVexTable>();
    t->SetDatabaseName(database);
    t->SetTableName(name);
    return t;
}

// The files every run copies, made on first use and removed at exit.
struct Files {
    TempDir Dir;
    std::string BlobVex, BlobSqlite, RowsVex, RowsSqlite;

    static Files& Get() {
        static Files files;
        return files;
    }

    void MakeBlobFiles() {
        if (!BlobVex.empty()) return;
        BlobVex = Dir.Path + "/blobs.vdb";
        BlobSqlite = Dir.Path + "/blobs.sqlite";
        {
            TVexDatabase db;
            db.SetDatabaseName("MAKE_BLOBS");
            db.SetDatabaseFileName(BlobVex);
            db.SetPageSize(4096);
            db.CreateDatabase();
            db.Open();
            auto t = TableOf("MAKE_BLOBS", "T");
            t->AdvFieldDefs().Add("ID", aftInteger, 0, true);
            t->AdvFieldDefs().Add("NAME", aftString, 40, false);
            t->AdvFieldDefs().Add("DATA", aftBlob, 0, false);
            t->AdvIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
            t->CreateTable();
            t->Open();
            db.Handle()->StartTransaction();
            for (int32_t i = 0; i < kBlobRows; ++i) {
                t->Append();
                t->FieldByName("ID")->SetAsInteger(i);
                t->FieldByName("NAME")->SetAsString(NameOf(i));
                t->FieldByName("DATA")->SetAsBytes(BlobOf(i));
                t->Post();
            }
            db.Handle()->Commit(true);
            // Deleted rows leave free pages for the compact to drop.
            db.Handle()->StartTransaction();
            t->SetIndexName("PK");
            t->First();
            int32_t i = 0;
            while (!t->Eof())
                if (i++ % 3 == 0)
                    t->Delete();
                else
                    t->Next();
            db.Handle()->Commit(true);
            t->Close();
            db.Close();
            DefaultSession->DropConnections();
        }
        sqlite3* db = nullptr;
        sqlite3_open(BlobSqlite.c_str(), &db);
        SqliteExec(db, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), DATA BLOB)");
        SqliteExec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kBlobRows; ++i) {
            const std::string name = NameOf(i);
            const std::string blob = BlobOf(i);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, blob.data(), static_cast<int>(blob.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        SqliteExec(db, "COMMIT");
        SqliteExec(db, "DELETE FROM T WHERE ID % 3 = 0");
        sqlite3_close(db);
    }

    void MakeRowFiles() {
        if (!RowsVex.empty()) return;
        RowsVex = Dir.Path + "/rows.vdb";
        RowsSqlite = Dir.Path + "/rows.sqlite";
        {
            TVexDatabase db;
            db.SetDatabaseName("MAKE_ROWS");
            db.SetDatabaseFileName(RowsVex);
            db.SetPageSize(4096);
            db.CreateDatabase();
            db.Open();
            auto t = TableOf("MAKE_ROWS", "R");
            t->AdvFieldDefs().Add("ID", aftInteger, 0, true);
            t->AdvFieldDefs().Add("NAME", aftString, 40, false);
            t->AdvFieldDefs().Add("CITY", aftString, 20, false);
            t->AdvFieldDefs().Add("AMOUNT", aftDouble, 0, false);
            t->AdvIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
            t->CreateTable();
            t->Open();
            db.Handle()->StartTransaction();
            for (int32_t i = 0; i < kCopyRows; ++i) {
                t->Append();
                t->FieldByName("ID")->SetAsInteger(i);
                t->FieldByName("NAME")->SetAsString(NameOf(i));
                t->FieldByName("CITY")->SetAsString(i % 2 == 0 ? "Oslo" : "Lima");
                t->FieldByName("AMOUNT")->SetAsFloat(i * 0.25);
                t->Post();
            }
            db.Handle()->Commit(true);
            t->Close();
            db.Close();
            DefaultSession->DropConnections();
        }
        sqlite3* db = nullptr;
        sqlite3_open(RowsSqlite.c_str(), &db);
        SqliteExec(db,
                   "CREATE TABLE R (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(20), "
                   "AMOUNT DOUBLE)");
        SqliteExec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO R VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kCopyRows; ++i) {
            const std::string name = NameOf(i);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, i % 2 == 0 ? "Oslo" : "Lima", -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, i * 0.25);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        SqliteExec(db, "COMMIT");
        sqlite3_close(db);
    }
};

// A fresh copy of source to work on; its size in bytes.
int64_t FreshCopy(const std::string& source, const std::string& target) {
    fs::remove(target);
    fs::copy_file(source, target);
    return static_cast<int64_t>(fs::file_size(target));
}

void Report(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
    state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void RunVexMaintenance(benchmark::State& state, bool repair) {
    Engine engine;
    Files& files = Files::Get();
    files.MakeBlobFiles();
    const std::string work = files.Dir.Path + "/work.vdb";
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bytes = FreshCopy(files.BlobVex, work);
        TVexDatabase db;
        db.SetDatabaseName("WORK");
        db.SetDatabaseFileName(work);
        db.SetSilentMode(true);
        state.ResumeTiming();
        if (repair) {
            if (!db.RepairDatabase().empty()) state.SkipWithError("repair dropped rows");
        } else {
            db.CompactDatabase();
        }
    }
    state.counters["after_MiB"] = static_cast<double>(fs::file_size(work)) / (1024.0 * 1024.0);
    Report(state, bytes);
    DefaultSession->DropConnections();
}

void BM_VexCompact(benchmark::State& state) {
    RunVexMaintenance(state, false);
}

void BM_VexRepair(benchmark::State& state) {
    RunVexMaintenance(state, true);
}

void BM_SqliteVacuum(benchmark::State& state) {
    Files& files = Files::Get();
    {
        Engine engine;
        files.MakeBlobFiles();
    }
    const std::string work = files.Dir.Path + "/work.sqlite";
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bytes = FreshCopy(files.BlobSqlite, work);
        sqlite3* db = nullptr;
        sqlite3_open(work.c_str(), &db);
        state.ResumeTiming();
        SqliteExec(db, "VACUUM");
        sqlite3_close(db);
    }
    state.counters["after_MiB"] = static_cast<double>(fs::file_size(work)) / (1024.0 * 1024.0);
    Report(state, bytes);
}

void BM_VexCopyTable(benchmark::State& state) {
    Engine engine;
    Files& files = Files::Get();
    files.MakeRowFiles();
    const std::string work = files.Dir.Path + "/work_rows.vdb";
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bytes = FreshCopy(files.RowsVex, work);
        auto db = std::make_unique<TVexDatabase>();
        db->SetDatabaseName("WORK_ROWS");
        db->SetDatabaseFileName(work);
        db->SetSilentMode(true);
        db->Open();
        auto t = TableOf("WORK_ROWS", "R");
        state.ResumeTiming();
        t->CopyTable("R2", "", "");
        state.PauseTiming();
        t.reset();
        db.reset();
        DefaultSession->DropConnections();
        state.ResumeTiming();
    }
    Report(state, bytes);
    state.SetItemsProcessed(int64_t{kCopyRows} * static_cast<int64_t>(state.iterations()));
}

void BM_SqliteInsertSelect(benchmark::State& state) {
    Files& files = Files::Get();
    {
        Engine engine;
        files.MakeRowFiles();
    }
    const std::string work = files.Dir.Path + "/work_rows.sqlite";
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bytes = FreshCopy(files.RowsSqlite, work);
        sqlite3* db = nullptr;
        sqlite3_open(work.c_str(), &db);
        state.ResumeTiming();
        SqliteExec(db,
                   "CREATE TABLE R2 (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(20), "
                   "AMOUNT DOUBLE)");
        SqliteExec(db, "INSERT INTO R2 SELECT * FROM R");
        sqlite3_close(db);
    }
    Report(state, bytes);
    state.SetItemsProcessed(int64_t{kCopyRows} * static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_VexCompact)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VexRepair)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteVacuum)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VexCopyTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(1);
