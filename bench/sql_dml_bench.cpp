// INSERT, UPDATE and DELETE through the query component beside SQLite's prepared statements, in
// one program, on database files: 100,000 rows inserted by a prepared statement with parameters
// in one transaction, 2,000 rows with a commit each, UPDATE and DELETE of 10% of the rows by an
// indexed condition, and INSERT ... SELECT of 100,000 rows. Both sides have the same guarantees:
// this engine's database is single-user and exclusive, SQLite runs in exclusive locking mode
// with its rollback journal and full synchronisation. Rows of the UPDATE and DELETE table:
// VEXOR_BENCH_ROWS (default 200,000).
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

// Every benchmark iteration builds new database files for both sides in a temporary directory,
// measures one side, and removes them again. Building and teardown run with the timer paused. The
// BM_ functions only choose a row count and commit mode, or an SQL text; InsertVexor, InsertLite,
// StatementVexor and StatementLite do the work. One Engine, made on first use, serves all Files
// objects. A failure in Lite_, Prepare or a timed SQLite step aborts the program, so no figure
// comes from a statement that did not run.
std::string TextOf(int32_t k) {
    return "name " + std::to_string(k * 7919 % 100003);
}

// The variable is read on every call. Text that does not start with a number gives 0, which leaves
// the tables empty.
int32_t BigRows() {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    return rows != nullptr ? std::atoi(rows) : 200000;
}

// The static is built on the first call and lives until the program exits, so it outlasts every
// Files object, all of which are locals of an iteration.
Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// A database file of each side with tables named in names (K INTEGER key, V INTEGER, S
// VARCHAR(40)), the first holding rows 0..rows-1, the others empty.
struct Files {
    // Files(0, {"T"}) gives an empty T. Files(200000, {"T", "T2"}) fills T and leaves T2 empty.
    Files(int32_t rows, std::initializer_list<const char*> names) {
        TheEngine();
        Db.SetDatabaseName("BENCH");
        Db.SetDatabaseFileName(Dir.Path + "/bench.vex");
        // Exclusive mode is set before the database is created and opened.
        Db.SetExclusive(true);
        Db.CreateDatabase();
        Db.Open();
        sqlite3_open((Dir.Path + "/bench.sqlite").c_str(), &Lite);
        Lite_(vex::bench::SqliteJournal() + "PRAGMA locking_mode=EXCLUSIVE");
        bool first = true;
        for (const char* name : names) {
            TVexTable t;
            t.SetDatabaseName("BENCH");
            t.SetTableName(name);
            t.AdvFieldDefs().Add("K", aftInteger, 0, true);
            t.AdvFieldDefs().Add("V", aftInteger, 0, false);
            t.AdvFieldDefs().Add("S", aftString, 40, false);
            t.AdvIndexDefs().Add(std::string("PK_") + name, "K", db::ixPrimary | db::ixUnique);
            t.CreateTable();
            // In SQLite an INTEGER PRIMARY KEY is the row id itself, so the table needs no
            // separate index to find K, while the engine's table declares a primary index for it.
            Lite_(std::string("CREATE TABLE ") + name +
                  " (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(40))");
            // Later tables are created on both sides but skip the load.
            if (!first) continue;
            first = false;
            t.Open();
            // The load is one transaction on either side, which spares a commit per row.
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
            Lite_("BEGIN");
            sqlite3_stmt* ins = Prepare(std::string("INSERT INTO ") + name + " VALUES (?, ?, ?)");
            for (int32_t k = 0; k < rows; ++k) {
                const std::string s = TextOf(k);
                sqlite3_bind_int(ins, 1, k);
                sqlite3_bind_int(ins, 2, k % 100);
                sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(ins);
                sqlite3_reset(ins);
            }
            sqlite3_finalize(ins);
            Lite_("COMMIT");
        }
    }
    // Statements from Prepare must be finalized by now, because sqlite3_close fails while one is
    // alive. Queries must be gone too, since the connections are dropped here.
    ~Files() {
        sqlite3_close(Lite);
        Db.Close();
        DefaultSession->DropConnections();
    }
    void Lite_(const std::string& sql) {
        if (sqlite3_exec(Lite, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    // The caller owns the statement and must finalize it before this object is destroyed.
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(Lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
        return st;
    }
    // The query comes back already prepared, which keeps parsing out of the timed part of the
    // callers.
    std::unique_ptr<TVexQuery> Query(const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("BENCH");
        q->SetSQL(sql);
        q->Prepare();
        return q;
    }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // database object whose file it holds.
    TempDir Dir;
    TVexDatabase Db;
    sqlite3* Lite = nullptr;
};

// Inserts count rows by one prepared statement with parameters; in one transaction or with a
// commit per row.
void InsertVexor(benchmark::State& state, int32_t count, bool oneTransaction) {
    for (auto _ : state) {
        // The timer goes pause, build, resume, work, pause, tear down, resume. The inner block
        // makes the destructor of f run while paused, and the final resume restores the running
        // timer that the next pass expects.
        state.PauseTiming();
        {
            Files f(0, {"T"});
            auto q = f.Query("INSERT INTO T VALUES (:K, :V, :S)");
            state.ResumeTiming();
            // Start and commit of the transaction are inside the timing. Without them every
            // ExecSQL commits its own row.
            if (oneTransaction) f.Db.StartTransaction();
            for (int32_t k = 0; k < count; ++k) {
                // The lookup of the parameters by name is repeated for each row and is part of the
                // measured cost.
                q->ParamByName("K")->SetAsInteger(k);
                q->ParamByName("V")->SetAsInteger(k % 100);
                q->ParamByName("S")->SetAsString(TextOf(k));
                q->ExecSQL();
            }
            if (oneTransaction) f.Db.Commit(true);
            state.PauseTiming();
            // The query is released while its database is still open.
            q.reset();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void InsertLite(benchmark::State& state, int32_t count, bool oneTransaction) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Both databases are built here although only Lite is used; the paused timer hides
            // that cost.
            Files f(0, {"T"});
            sqlite3_stmt* ins = f.Prepare("INSERT INTO T VALUES (?, ?, ?)");
            state.ResumeTiming();
            if (oneTransaction) f.Lite_("BEGIN");
            for (int32_t k = 0; k < count; ++k) {
                const std::string s = TextOf(k);
                sqlite3_bind_int(ins, 1, k);
                sqlite3_bind_int(ins, 2, k % 100);
                sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
                // An INSERT returns no rows, so success is SQLITE_DONE. Outside a transaction this
                // step also performs the commit.
                if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
                sqlite3_reset(ins);
            }
            if (oneTransaction) f.Lite_("COMMIT");
            state.PauseTiming();
            sqlite3_finalize(ins);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_Insert100kOneTransaction_Vexor(benchmark::State& s) {
    InsertVexor(s, 100000, true);
}
void BM_Insert100kOneTransaction_SQLite(benchmark::State& s) {
    InsertLite(s, 100000, true);
}
void BM_Insert2000CommitPerRow_Vexor(benchmark::State& s) {
    InsertVexor(s, 2000, false);
}
void BM_Insert2000CommitPerRow_SQLite(benchmark::State& s) {
    InsertLite(s, 2000, false);
}

// One statement over the table of BigRows() rows (and an empty second one), timed alone.
void StatementVexor(benchmark::State& state, const std::string& sql) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The files are rebuilt for every iteration because the statement changes them: a
            // second DELETE on the same table would find nothing left to delete.
            Files f(BigRows(), {"T", "T2"});
            auto q = f.Query(sql);
            state.ResumeTiming();
            q->ExecSQL();
            state.PauseTiming();
            // The count is read before the query is released. It should equal the counter of the
            // SQLite twin.
            state.counters["rows"] = q->RowsAffected();
            q.reset();
        }
        state.ResumeTiming();
    }
}

void StatementLite(benchmark::State& state, const std::string& sql) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            Files f(BigRows(), {"T", "T2"});
            sqlite3_stmt* st = f.Prepare(sql);
            state.ResumeTiming();
            // One step carries out the whole statement, however many rows it touches.
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            state.PauseTiming();
            // sqlite3_changes reports the most recent INSERT, UPDATE or DELETE on the connection,
            // so it is read before anything else runs there.
            state.counters["rows"] = sqlite3_changes(f.Lite);
            sqlite3_finalize(st);
        }
        state.ResumeTiming();
    }
}

// With 200,000 rows this is "20000", and K < 20000 selects the keys 0 to 19999. The division
// rounds down, so 15 rows give 1.
std::string TenPercent() {
    return std::to_string(BigRows() / 10);
}
// The key K is left alone; only V and S change.
void BM_Update10Percent_Vexor(benchmark::State& s) {
    StatementVexor(s, "UPDATE T SET V = V + 1, S = 'changed' WHERE K < " + TenPercent());
}
void BM_Update10Percent_SQLite(benchmark::State& s) {
    StatementLite(s, "UPDATE T SET V = V + 1, S = 'changed' WHERE K < " + TenPercent());
}
void BM_Delete10Percent_Vexor(benchmark::State& s) {
    StatementVexor(s, "DELETE FROM T WHERE K < " + TenPercent());
}
void BM_Delete10Percent_SQLite(benchmark::State& s) {
    StatementLite(s, "DELETE FROM T WHERE K < " + TenPercent());
}
// With the default size this copies half of T. With fewer than 100,000 rows it copies all of T. T2
// starts empty, so no key can collide.
void BM_InsertSelect100k_Vexor(benchmark::State& s) {
    StatementVexor(s, "INSERT INTO T2 SELECT * FROM T WHERE K < 100000");
}
void BM_InsertSelect100k_SQLite(benchmark::State& s) {
    StatementLite(s, "INSERT INTO T2 SELECT * FROM T WHERE K < 100000");
}

}  // namespace

// One iteration is fixed here because the library would otherwise repeat until enough measured
// time had passed, rebuilding the files each time.
BENCHMARK(BM_Insert100kOneTransaction_Vexor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert100kOneTransaction_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert2000CommitPerRow_Vexor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert2000CommitPerRow_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Update10Percent_Vexor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Update10Percent_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Delete10Percent_Vexor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Delete10Percent_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertSelect100k_Vexor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertSelect100k_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);
