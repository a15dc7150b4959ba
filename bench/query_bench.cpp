// SELECT through the query component beside SQLite's prepared statements, in one program, on
// database files: a point SELECT by the key with a parameter, a filtered scan that returns 1% of
// the rows, and ORDER BY an indexed and an unindexed column. Both sides have the same
// guarantees: this engine's database is single-user and exclusive, SQLite runs in exclusive
// locking mode with its reads inside one transaction. The point SELECT is measured in
// multi-user mode too, where each run takes the table's shared lock: there SQLite runs in its
// normal locking mode, each SELECT its own transaction. Rows: VEXOR_BENCH_ROWS (default 10,000
// and 100,000; 1,000,000 when asked for).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
using vex::bench::LookupKeys;
using vex::bench::TempDir;

constexpr int32_t kLookups = 100000;

std::string TextOf(int32_t k) {
    return "name " + std::to_string(k * 7919 % 100003);
}

// A file with table T (K INTEGER key, V INTEGER = K % 100 without index, S VARCHAR(40)) for
// each side, made once per row count.
struct Files {
    explicit Files(int32_t rows) : Rows(rows) {
        Db.SetDatabaseName("BENCH");
        Db.SetDatabaseFileName(Dir.Path + "/bench.vex");
        Db.SetExclusive(true);
        Db.CreateDatabase();
        Db.Open();
        TVexTable t;
        t.SetDatabaseName("BENCH");
        t.SetTableName("T");
        t.AdvFieldDefs().Add("K", aftInteger, 0, true);
        t.AdvFieldDefs().Add("V", aftInteger, 0, false);
        t.AdvFieldDefs().Add("S", aftString, 40, false);
        t.AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        t.CreateTable();
        t.Open();
        Db.Handle()->StartTransaction();
        for (int32_t k = 0; k < rows; ++k) {
            t.Append();
            t.FieldByName("K")->SetAsInteger(k);
            t.FieldByName("V")->SetAsInteger(k % 100);
            t.FieldByName("S")->SetAsString(TextOf(k));
            t.Post();
        }
        Db.Handle()->Commit(true);
        t.Close();

        sqlite3_open((Dir.Path + "/bench.sqlite").c_str(), &Lite);
        sqlite3_exec(Lite, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=DELETE;", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(Lite,
                     "CREATE TABLE T (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(40)); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO T VALUES (?, ?, ?)", -1, &ins, nullptr);
        for (int32_t k = 0; k < rows; ++k) {
            const std::string s = TextOf(k);
            sqlite3_bind_int(ins, 1, k);
            sqlite3_bind_int(ins, 2, k % 100);
            sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(Lite, "COMMIT; BEGIN", nullptr, nullptr, nullptr);  // reads in one transaction
    }
    // Both files shared with other processes, or both single-user again.
    void SetMultiUser(bool multiUser) {
        if (multiUser == MultiUser) return;
        MultiUser = multiUser;
        Db.Close();
        DefaultSession->DropConnections();
        Db.SetExclusive(!multiUser);
        Db.SetMultiUser(multiUser);
        Db.Open();
        // The exclusive lock goes at the next read after the mode changes.
        sqlite3_exec(Lite,
                     multiUser ? "COMMIT; PRAGMA locking_mode=NORMAL; SELECT K FROM T LIMIT 1"
                               : "PRAGMA locking_mode=EXCLUSIVE; BEGIN",
                     nullptr, nullptr, nullptr);
    }
    ~Files() {
        if (!MultiUser) sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(Lite);
        Db.Close();
        DefaultSession->DropConnections();
    }
    std::unique_ptr<TVexQuery> Query(const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("BENCH");
        q->SetRequestLive(true);
        q->SetSQL(sql);
        q->Prepare();
        return q;
    }

    int32_t Rows;
    bool MultiUser = false;
    TempDir Dir;
    TVexDatabase Db;
    sqlite3* Lite = nullptr;
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

Files& FilesFor(int32_t rows, bool multiUser = false) {
    TheEngine();
    static std::unique_ptr<Files> files;
    if (!files || files->Rows != rows) {
        files.reset();
        files = std::make_unique<Files>(rows);
    }
    files->SetMultiUser(multiUser);
    return *files;
}

// Reads every row of an open query, every field.
int64_t Drain(TVexQuery& q) {
    int64_t sum = 0;
    for (q.First(); !q.Eof(); q.Next())
        sum += q.Fields()[0]->AsInteger() + static_cast<int64_t>(q.Fields()[1]->AsString().size());
    return sum;
}

int64_t DrainLite(sqlite3_stmt* st) {
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        sum += sqlite3_column_int(st, 0) + sqlite3_column_bytes(st, 1);
    sqlite3_reset(st);
    return sum;
}

void PointSelectVexor(benchmark::State& state, bool multiUser) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)), multiUser);
    const auto keys = LookupKeys(kLookups, f.Rows);
    auto q = f.Query("SELECT K, S FROM T WHERE K = :K");
    size_t i = 0;
    for (auto _ : state) {
        q->ParamByName("K")->SetAsInteger(keys[i++ % keys.size()]);
        q->Open();
        benchmark::DoNotOptimize(Drain(*q));
        q->Close();
    }
}

void PointSelectLite(benchmark::State& state, bool multiUser) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)), multiUser);
    const auto keys = LookupKeys(kLookups, f.Rows);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.Lite, "SELECT K, S FROM T WHERE K = ?", -1, &st, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int(st, 1, keys[i++ % keys.size()]);
        benchmark::DoNotOptimize(DrainLite(st));
    }
    sqlite3_finalize(st);
}

void BM_PointSelect_Vexor(benchmark::State& s) {
    PointSelectVexor(s, false);
}
void BM_PointSelect_SQLite(benchmark::State& s) {
    PointSelectLite(s, false);
}
void BM_PointSelectMultiUser_Vexor(benchmark::State& s) {
    PointSelectVexor(s, true);
}
void BM_PointSelectMultiUser_SQLite(benchmark::State& s) {
    PointSelectLite(s, true);
}

void RunVexor(benchmark::State& state, const std::string& sql) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    auto q = f.Query(sql);
    for (auto _ : state) {
        q->Open();
        benchmark::DoNotOptimize(Drain(*q));
        q->Close();
    }
}

void RunLite(benchmark::State& state, const std::string& sql) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.Lite, sql.c_str(), -1, &st, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(DrainLite(st));
    sqlite3_finalize(st);
}

const std::string kScan = "SELECT K, S FROM T WHERE V = 7";
const std::string kOrderIndexed = "SELECT K, S FROM T ORDER BY K DESC";
const std::string kOrderUnindexed = "SELECT K, S FROM T ORDER BY S";

void BM_Scan1Percent_Vexor(benchmark::State& s) {
    RunVexor(s, kScan);
}
void BM_Scan1Percent_SQLite(benchmark::State& s) {
    RunLite(s, kScan);
}
void BM_OrderByIndexed_Vexor(benchmark::State& s) {
    RunVexor(s, kOrderIndexed);
}
void BM_OrderByIndexed_SQLite(benchmark::State& s) {
    RunLite(s, kOrderIndexed);
}
void BM_OrderByUnindexed_Vexor(benchmark::State& s) {
    RunVexor(s, kOrderUnindexed);
}
void BM_OrderByUnindexed_SQLite(benchmark::State& s) {
    RunLite(s, kOrderUnindexed);
}

void RowCounts(benchmark::internal::Benchmark* b) {
    if (const char* rows = std::getenv("VEXOR_BENCH_ROWS");
        rows != nullptr && std::atoi(rows) > 0) {
        b->Arg(std::atoi(rows));
        return;
    }
    b->Arg(10000)->Arg(100000);
}

BENCHMARK(BM_PointSelect_Vexor)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_PointSelect_SQLite)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_PointSelectMultiUser_Vexor)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_PointSelectMultiUser_SQLite)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_Scan1Percent_Vexor)->Apply(RowCounts);
BENCHMARK(BM_Scan1Percent_SQLite)->Apply(RowCounts);
BENCHMARK(BM_OrderByIndexed_Vexor)->Apply(RowCounts);
BENCHMARK(BM_OrderByIndexed_SQLite)->Apply(RowCounts);
BENCHMARK(BM_OrderByUnindexed_Vexor)->Apply(RowCounts);
BENCHMARK(BM_OrderByUnindexed_SQLite)->Apply(RowCounts);

}  // namespace
