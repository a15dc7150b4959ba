// A correlated EXISTS through the query component beside SQLite's prepared statement, in one
// program, on database files: the rows of O (K key) that have a row in I (OK indexed) with
// I.OK = O.K, half of them. Both sides have the same guarantees: this engine's database is
// single-user and exclusive, SQLite runs in exclusive locking mode with its reads inside one
// transaction. Rows of O: VEXOR_BENCH_ROWS (default 100,000); I holds the even keys. Also ANY
// and ALL, and the EXISTS over N (O's keys, the first of them NULL), on this engine alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "engine/storage/table/base_session.h"
#include "platform/db/field.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::TempDir;

struct Files {
    explicit Files(int32_t rows) : Rows(rows) {
        Db.SetDatabaseName("BENCH");
        Db.SetDatabaseFileName(Dir.Path + "/bench.vex");
        Db.SetExclusive(true);
        Db.CreateDatabase();
        Db.Open();
        TVexTable o;
        o.SetDatabaseName("BENCH");
        o.SetTableName("O");
        o.AdvFieldDefs().Add("K", aftInteger, 0, true);
        o.AdvFieldDefs().Add("V", aftInteger, 0, false);
        o.AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        o.CreateTable();
        TVexTable in;
        in.SetDatabaseName("BENCH");
        in.SetTableName("I");
        in.AdvFieldDefs().Add("ID", aftInteger, 0, true);
        in.AdvFieldDefs().Add("OK", aftInteger, 0, false);
        in.AdvFieldDefs().Add("X", aftInteger, 0, false);
        in.AdvIndexDefs().Add("PK_ID", "ID", db::ixPrimary | db::ixUnique);
        in.AdvIndexDefs().Add("BY_OK", "OK", 0);
        in.CreateTable();
        TVexTable n;
        n.SetDatabaseName("BENCH");
        n.SetTableName("N");
        n.AdvFieldDefs().Add("K", aftInteger, 0, false);
        n.CreateTable();
        o.Open();
        in.Open();
        n.Open();
        Db.Handle()->StartTransaction();
        for (int32_t k = 0; k < rows; ++k) {
            o.Append();
            o.FieldByName("K")->SetAsInteger(k);
            o.FieldByName("V")->SetAsInteger(k % 100);
            o.Post();
            n.Append();
            if (k > 0) n.FieldByName("K")->SetAsInteger(k);
            n.Post();
            if (k % 2 != 0) continue;
            in.Append();
            in.FieldByName("ID")->SetAsInteger(k / 2);
            in.FieldByName("OK")->SetAsInteger(k);
            in.FieldByName("X")->SetAsInteger(k % 7);
            in.Post();
        }
        Db.Handle()->Commit(true);
        o.Close();
        in.Close();
        n.Close();

        sqlite3_open((Dir.Path + "/bench.sqlite").c_str(), &Lite);
        sqlite3_exec(Lite, (vex::bench::SqliteJournal() + "PRAGMA locking_mode=EXCLUSIVE;").c_str(), nullptr,
                     nullptr, nullptr);
        sqlite3_exec(Lite,
                     "CREATE TABLE O (K INTEGER PRIMARY KEY, V INTEGER);"
                     "CREATE TABLE I (ID INTEGER PRIMARY KEY, OK INTEGER, X INTEGER);"
                     "CREATE INDEX BY_OK ON I (OK); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insO = nullptr;
        sqlite3_stmt* insI = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO O VALUES (?, ?)", -1, &insO, nullptr);
        sqlite3_prepare_v2(Lite, "INSERT INTO I VALUES (?, ?, ?)", -1, &insI, nullptr);
        for (int32_t k = 0; k < rows; ++k) {
            sqlite3_bind_int(insO, 1, k);
            sqlite3_bind_int(insO, 2, k % 100);
            sqlite3_step(insO);
            sqlite3_reset(insO);
            if (k % 2 != 0) continue;
            sqlite3_bind_int(insI, 1, k / 2);
            sqlite3_bind_int(insI, 2, k);
            sqlite3_bind_int(insI, 3, k % 7);
            sqlite3_step(insI);
            sqlite3_reset(insI);
        }
        sqlite3_finalize(insO);
        sqlite3_finalize(insI);
        sqlite3_exec(Lite, "COMMIT; ANALYZE; BEGIN", nullptr, nullptr, nullptr);
    }
    ~Files() {
        sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(Lite);
        Db.Close();
        DefaultSession->DropConnections();
    }

    int32_t Rows;
    TempDir Dir;
    TVexDatabase Db;
    sqlite3* Lite = nullptr;
};

Files& FilesFor(int32_t rows) {
    static Engine engine;
    static std::unique_ptr<Files> files;
    if (!files || files->Rows != rows) {
        files.reset();
        files = std::make_unique<Files>(rows);
    }
    return *files;
}

const std::string kExists = "SELECT K, V FROM O WHERE EXISTS (SELECT * FROM I WHERE I.OK = O.K)";

// Runs a prepared live query over every row, reading each column; the rows of the last run.
int64_t RunVexor(benchmark::State& state, const std::string& sql) {
    TVexQuery q;
    q.SetDatabaseName("BENCH");
    q.SetRequestLive(true);
    q.SetSQL(sql);
    q.Prepare();
    int64_t rows = 0;
    for (auto _ : state) {
        q.Open();
        int64_t sum = 0;
        rows = 0;
        for (q.First(); !q.Eof(); q.Next()) {
            for (int32_t i = 0; i < q.Fields().Count(); ++i) sum += q.Fields()[i]->AsInteger();
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        q.Close();
    }
    return rows;
}

void BM_CorrelatedExists_Vexor(benchmark::State& state) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    if (RunVexor(state, kExists) != f.Rows / 2) state.SkipWithError("wrong row count");
}

void BM_CorrelatedExists_SQLite(benchmark::State& state) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.Lite, kExists.c_str(), -1, &st, nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        int64_t sum = 0;
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1);
            ++rows;
        }
        sqlite3_reset(st);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(st);
    if (rows != f.Rows / 2) state.SkipWithError("wrong row count");
}

// ANY and ALL, which SQLite lacks: one result of 40 rows asked once per row of O, and a
// correlated one asked of each row's own rows.
void BM_QuantifiedAll_Vexor(benchmark::State& state) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    const int64_t rows =
        RunVexor(state, "SELECT K FROM O WHERE V > ALL (SELECT OK FROM I WHERE ID < 40)");
    int64_t expected = 0;
    for (int32_t k = 0; k < f.Rows; ++k) expected += k % 100 > 78 ? 1 : 0;
    if (rows != expected) state.SkipWithError("wrong row count");
}

void BM_CorrelatedAny_Vexor(benchmark::State& state) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    const int64_t rows =
        RunVexor(state, "SELECT K FROM O WHERE V = ANY (SELECT X FROM I WHERE I.OK = O.K)");
    int64_t expected = 0;
    for (int32_t k = 0; k < f.Rows; k += 2) expected += k % 100 == k % 7 ? 1 : 0;
    if (rows != expected) state.SkipWithError("wrong row count");
}

// The plan is made for the first row of N, whose key is NULL; it serves every later row.
void BM_CorrelatedExistsNullFirst_Vexor(benchmark::State& state) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    const int64_t rows =
        RunVexor(state, "SELECT K FROM N WHERE EXISTS (SELECT * FROM I WHERE I.OK = N.K)");
    if (rows != (f.Rows - 1) / 2) state.SkipWithError("wrong row count");
}

void RowCounts(benchmark::internal::Benchmark* b) {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    b->Arg(rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 100000);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CorrelatedExists_Vexor)->Apply(RowCounts);
BENCHMARK(BM_CorrelatedExists_SQLite)->Apply(RowCounts);
BENCHMARK(BM_QuantifiedAll_Vexor)->Apply(RowCounts);
BENCHMARK(BM_CorrelatedAny_Vexor)->Apply(RowCounts);
BENCHMARK(BM_CorrelatedExistsNullFirst_Vexor)->Apply(RowCounts);

}  // namespace
