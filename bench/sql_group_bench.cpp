// GROUP BY through the query component beside SQLite's prepared statements, in one program, on
// database files: COUNT(*) and SUM per group with 100 and with 100,000 groups. Both sides have
// the same guarantees: this engine's database is single-user and exclusive, SQLite runs in
// exclusive locking mode with its reads inside one transaction. Neither has an index on the
// grouping columns. Rows: VEXOR_BENCH_ROWS (default 1,000,000).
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

// The four benchmarks only read, so they share one pair of database files, loaded by the first
// that asks for them and kept until the program exits. RunVexor and RunLite prepare their query
// once, then time its execution together with the reading of every group row. The row count must
// be positive; other values of the variable fall back to the default. The counter "groups" shows
// whether both sides produced the same number of groups.
int32_t RowCount() {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}

// Table T (K INTEGER key, G1 = K % 100, G2 = K % 100000, X = K % 1000) on each side; the
// groups are spread over the whole table, not in runs.
struct Files {
    // With 1,000,000 rows a G1 group has 10,000 rows and a G2 group has 10. G2 reaches its 100,000
    // groups only from 100,000 rows upward.
    explicit Files(int32_t rows) {
        Db.SetDatabaseName("BENCH");
        Db.SetDatabaseFileName(Dir.Path + "/bench.vex");
        Db.SetExclusive(true);
        Db.CreateDatabase();
        Db.Open();
        TVexTable t;
        t.SetDatabaseName("BENCH");
        t.SetTableName("T");
        t.AdvFieldDefs().Add("K", aftInteger, 0, true);
        t.AdvFieldDefs().Add("G1", aftInteger, 0, false);
        t.AdvFieldDefs().Add("G2", aftInteger, 0, false);
        t.AdvFieldDefs().Add("X", aftInteger, 0, false);
        t.AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        t.CreateTable();
        t.Open();
        Db.Handle()->StartTransaction();
        for (int32_t k = 0; k < rows; ++k) {
            t.Append();
            // Fields are addressed by position, in the order in which they were added above.
            t.Fields()[0]->SetAsInteger(k);
            t.Fields()[1]->SetAsInteger(k % 100);
            t.Fields()[2]->SetAsInteger(k % 100000);
            // 1,000 divides 100,000, so the rows of one G2 group share the same X: group 12345
            // sums to 10 * 345 = 3,450.
            t.Fields()[3]->SetAsInteger(k % 1000);
            t.Post();
        }
        Db.Handle()->Commit(true);
        t.Close();

        sqlite3_open((Dir.Path + "/bench.sqlite").c_str(), &Lite);
        sqlite3_exec(Lite, (vex::bench::SqliteJournal() + "PRAGMA locking_mode=EXCLUSIVE;").c_str(), nullptr,
                     nullptr, nullptr);
        // The BEGIN at the end of this string opens the transaction for the load.
        sqlite3_exec(Lite,
                     "CREATE TABLE T (K INTEGER PRIMARY KEY, G1 INTEGER, G2 INTEGER, X INTEGER);"
                     " BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO T VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
        for (int32_t k = 0; k < rows; ++k) {
            sqlite3_bind_int(ins, 1, k);
            sqlite3_bind_int(ins, 2, k % 100);
            sqlite3_bind_int(ins, 3, k % 100000);
            sqlite3_bind_int(ins, 4, k % 1000);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        // A plain BEGIN takes no lock in SQLite; the read transaction starts with the first SELECT
        // and lasts until the COMMIT in the destructor.
        sqlite3_exec(Lite, "COMMIT; BEGIN", nullptr, nullptr, nullptr);  // reads in one transaction
    }
    ~Files() {
        sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(Lite);
        Db.Close();
        DefaultSession->DropConnections();
    }

    TempDir Dir;
    TVexDatabase Db;
    sqlite3* Lite = nullptr;
};

// Statics are destroyed in reverse order, so files, declared second, is closed while the engine
// still exists.
Files& TheFiles() {
    static Engine engine;
    static Files files(RowCount());
    return files;
}

// Both runners read the columns by position: key, count, sum.
const std::string kGroups100 = "SELECT G1, COUNT(*), SUM(X) FROM T GROUP BY G1";
const std::string kGroups100K = "SELECT G2, COUNT(*), SUM(X) FROM T GROUP BY G2";

void RunVexor(benchmark::State& state, const std::string& sql) {
    // Called for its effect: the tables must exist before Prepare. The reference itself is not
    // needed, hence the cast to void below.
    Files& f = TheFiles();
    TVexQuery q;
    q.SetDatabaseName("BENCH");
    q.SetSQL(sql);
    q.Prepare();
    (void)f;
    for (auto _ : state) {
        q.Open();
        int64_t sum = 0, groups = 0;
        // Reading every row makes the engine deliver the full result. SUM is read as a 64-bit
        // value, the key and the count as 32-bit ones.
        for (q.First(); !q.Eof(); q.Next(), ++groups)
            sum += q.Fields()[0]->AsInteger() + q.Fields()[1]->AsInteger() +
                   q.Fields()[2]->AsLargeInt();
        benchmark::DoNotOptimize(sum);
        // Expected are 100 or 100,000, provided the table has at least that many rows.
        state.counters["groups"] = static_cast<double>(groups);
        q.Close();
    }
}

void RunLite(benchmark::State& state, const std::string& sql) {
    Files& f = TheFiles();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.Lite, sql.c_str(), -1, &st, nullptr);
    for (auto _ : state) {
        int64_t sum = 0, groups = 0;
        // SQLite does its work inside the steps, so the loop must run until a step returns
        // something other than a row.
        for (; sqlite3_step(st) == SQLITE_ROW; ++groups)
            sum += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1) +
                   sqlite3_column_int64(st, 2);
        // The reset rewinds the statement so that the next iteration executes it again.
        sqlite3_reset(st);
        benchmark::DoNotOptimize(sum);
        state.counters["groups"] = static_cast<double>(groups);
    }
    sqlite3_finalize(st);
}

void BM_GroupBy100_Vexor(benchmark::State& s) {
    RunVexor(s, kGroups100);
}
void BM_GroupBy100_SQLite(benchmark::State& s) {
    RunLite(s, kGroups100);
}
void BM_GroupBy100K_Vexor(benchmark::State& s) {
    RunVexor(s, kGroups100K);
}
void BM_GroupBy100K_SQLite(benchmark::State& s) {
    RunLite(s, kGroups100K);
}

// No iteration count is fixed: the queries change nothing, so the library may repeat them freely.
BENCHMARK(BM_GroupBy100_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy100_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy100K_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy100K_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace
