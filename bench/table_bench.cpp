// The table component beside SQLite on database files: restructuring a table of 100,000 rows
// (a new column; a VARCHAR column widened, which SQLite does by creating a table, copying the rows
// and renaming), and 100,000 FindKey calls on the primary index beside SQLite's point queries by
// its primary key. Both engines write through to the file (SQLite with its default journal).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/storage/table/base_session.h"
#include "platform/db/field.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::LookupKeys;
using vex::bench::TempDir;

// Read once, before the benchmarks run, so both engines load the same number of rows. atoi gives 0
// for text that is not a number, so "5000" gives 5000 rows, while "abc", "-3" or an unset variable
// gives 100000.
const int32_t kRows = [] {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 100000;
}();
constexpr int32_t kLookups = 100000;

// The zero padding keeps the length fixed: NameOf(42) is "name 00000042 of the benchmark", 30
// characters, which fits both the buffer and the 40 characters of NAME.
std::string NameOf(int32_t i) {
    char text[41];
    std::snprintf(text, sizeof text, "name %08d of the benchmark", i);
    return text;
}

// A database file "B" with table T (ID INTEGER primary, NAME VARCHAR(40), CITY VARCHAR(20)).
struct VexFile {
    explicit VexFile(const std::string& dir) {
        Db.SetDatabaseName("B");
        Db.SetDatabaseFileName(dir + "/bench.vdb");
        Db.SetPageSize(4096);
        Db.CreateDatabase();
        Db.Open();
        auto t = Table();
        t->AdvFieldDefs().Add("ID", aftInteger, 0, true);
        t->AdvFieldDefs().Add("NAME", aftString, 40, false);
        t->AdvFieldDefs().Add("CITY", aftString, 20, false);
        t->AdvIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
        t->CreateTable();
        t->Open();
        // One transaction spans the whole load, so the rows are not committed one by one.
        Db.Handle()->StartTransaction();
        for (int32_t i = 0; i < kRows; ++i) {
            t->Append();
            t->FieldByName("ID")->SetAsInteger(i);
            t->FieldByName("NAME")->SetAsString(NameOf(i));
            t->FieldByName("CITY")->SetAsString(i % 2 == 0 ? "Oslo" : "Lima");
            t->Post();
        }
        Db.Handle()->Commit(true);
    }
    // Tables from Table() are declared after the VexFile in the benchmarks and so are destroyed
    // before the database closes here. The directory is declared before it and outlives both.
    ~VexFile() {
        Db.Close();
        DefaultSession->DropConnections();
    }
    // Returns a new, closed component owned by the caller. It carries only the two names, so
    // index, field definitions and open state are left to each caller.
    std::unique_ptr<TVexTable> Table() {
        auto t = std::make_unique<TVexTable>();
        t->SetDatabaseName("B");
        t->SetTableName("T");
        return t;
    }
    TVexDatabase Db;
};

struct SqliteFile {
    explicit SqliteFile(const std::string& dir) {
        sqlite3_open((dir + "/bench.sqlite").c_str(), &Db);
        Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(20))");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO T VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kRows; ++i) {
            const std::string name = NameOf(i);
            sqlite3_bind_int(insert, 1, i);
            // The name dies at the end of each pass, so SQLite has to take its own copy. The city
            // literals live as long as the program and are bound without one.
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, i % 2 == 0 ? "Oslo" : "Lima", -1, SQLITE_STATIC);
            sqlite3_step(insert);
            // A stepped statement must be reset before it accepts new bindings.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
    ~SqliteFile() { sqlite3_close(Db); }
    // Aborts the whole run on an error, so no time is ever reported for a statement that failed.
    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", error);
            std::abort();
        }
    }
    sqlite3* Db = nullptr;
};

void BM_VexRestructureAddColumn(benchmark::State& state) {
    Engine engine;
    for (auto _ : state) {
        // Building and filling the file is kept out of the time. Each iteration needs a new file
        // because SCORE can be added to a table only once.
        state.PauseTiming();
        TempDir dir;
        VexFile file(dir.Path);
        auto t = file.Table();
        t->Open();
        t->Close();
        TVexAdvFieldDef* added = t->RestructureFieldDefs().AddFieldDef();
        added->FName = "SCORE";
        added->FDataType = aftInteger;
        state.ResumeTiming();
        if (!t->RestructureTable()) state.SkipWithError("restructure failed");
    }
}

// SQLite adds such a column by changing the stored schema without rewriting the rows, so this
// statement hardly depends on kRows.
void BM_SqliteAddColumn(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        SqliteFile file(dir.Path);
        state.ResumeTiming();
        file.Exec("ALTER TABLE T ADD COLUMN SCORE INTEGER");
    }
}

void BM_VexRestructureWidenVarchar(benchmark::State& state) {
    Engine engine;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        VexFile file(dir.Path);
        auto t = file.Table();
        t->Open();
        t->Close();
        // The component was given only its names, so the CITY definition found here comes from the
        // open and close above. Its size goes from 20 to 60.
        t->RestructureFieldDefs().Find("CITY")->FSize = 60;
        state.ResumeTiming();
        if (!t->RestructureTable()) state.SkipWithError("restructure failed");
    }
}

void BM_SqliteWidenVarcharByCopy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        SqliteFile file(dir.Path);
        state.ResumeTiming();
        // One transaction makes the copy a single commit and leaves T as it was if a step fails. T
        // has to be dropped before the rename, since its name must be free.
        file.Exec("BEGIN");
        file.Exec(
            "CREATE TABLE T_NEW (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(60))");
        file.Exec("INSERT INTO T_NEW SELECT ID, NAME, CITY FROM T");
        file.Exec("DROP TABLE T");
        file.Exec("ALTER TABLE T_NEW RENAME TO T");
        file.Exec("COMMIT");
    }
}

void BM_VexFindKey(benchmark::State& state) {
    Engine engine;
    TempDir dir;
    VexFile file(dir.Path);
    auto t = file.Table();
    t->SetIndexName("PK");
    t->Open();
    const std::vector<int32_t> keys = LookupKeys(kLookups, kRows);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t k : keys) {
            // A key outside 0 to kRows - 1 would not be found and marks the run as failed.
            if (!t->FindKey({rtl::Variant::FromInteger(k)})) state.SkipWithError("key not found");
            sum += t->FieldByName("ID")->AsInteger();
        }
    }
    benchmark::DoNotOptimize(sum);
    // Counts lookups, not passes: 3 iterations of 100000 keys give 300000 items.
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SqlitePointQuery(benchmark::State& state) {
    TempDir dir;
    SqliteFile file(dir.Path);
    sqlite3_stmt* query = nullptr;
    // ID is an INTEGER PRIMARY KEY and so the rowid, which lets SQLite search the table's own tree
    // without a separate index.
    sqlite3_prepare_v2(file.Db, "SELECT ID, NAME, CITY FROM T WHERE ID = ?", -1, &query, nullptr);
    const std::vector<int32_t> keys = LookupKeys(kLookups, kRows);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t k : keys) {
            sqlite3_bind_int(query, 1, k);
            if (sqlite3_step(query) != SQLITE_ROW) state.SkipWithError("key not found");
            sum += sqlite3_column_int(query, 0);
            // No transaction is open, so each query is a read transaction of its own, ended by
            // this reset.
            sqlite3_reset(query);
        }
    }
    // The statement must be gone before the destructor of file closes the connection.
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

}  // namespace

// The count is fixed because every iteration of the four restructuring cases loads a whole table
// first. The lookups below reuse one file and run three times.
BENCHMARK(BM_VexRestructureAddColumn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteAddColumn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VexRestructureWidenVarchar)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteWidenVarcharByCopy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VexFindKey)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqlitePointQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
