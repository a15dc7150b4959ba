// Joins and set operations through the query component beside SQLite's prepared statements, in
// one program, on database files: a join of a large table (VEXOR_BENCH_BIG rows, default
// 1,000,000) to a 10,000-row table on a key both tables index and on a key neither indexes,
// and UNION and EXCEPT of two 100,000-row inputs that share half their rows. Both sides have
// the same guarantees: this engine's database is single-user and exclusive, SQLite runs in
// exclusive locking mode with its reads inside one transaction. Every result row is read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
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
using vex::bench::TempDir;

// The benchmarks share one set of tables, built on first use through Make, which writes the same
// rows to both databases from one column list and one value function. RunVexor and RunLite prepare
// a query once, then time executing it and draining its result. Both drains add the first column
// to the length of the second, so a query used here must return an integer and then a text. The
// tables are not changed after loading, which lets the iterations repeat on the same files.
constexpr int32_t kSmall = 10000;
constexpr int32_t kSetRows = 100000;

// Zero, negative and non-numeric values fall back to the default.
int32_t BigRows() {
    const char* rows = std::getenv("VEXOR_BENCH_BIG");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}

// One description serves both sides. LiteType is pasted into CREATE TABLE, so it can carry a
// constraint such as PRIMARY KEY.
struct ColumnDef {
    std::string Name;
    TVexAdvancedFieldType Type;
    int32_t Size;
    std::string LiteType;
};

// The files: BIG (ID key, K indexed, U without index, V), SMALL (K key, U without index, NAME),
// A and B (N, T) for the set operations.
struct Files {
    Files() {
        Db.SetDatabaseName("BENCH");
        Db.SetDatabaseFileName(Dir.Path + "/bench.vex");
        Db.SetExclusive(true);
        Db.CreateDatabase();
        Db.Open();
        sqlite3_open((Dir.Path + "/bench.sqlite").c_str(), &Lite);
        sqlite3_exec(Lite, (vex::bench::SqliteJournal() + "PRAGMA locking_mode=EXCLUSIVE;").c_str(), nullptr,
                     nullptr, nullptr);
        const int32_t big = BigRows();
        // The first name in the index list becomes the primary key, so ID is the key here and K a
        // secondary index.
        Make("BIG",
             {{"ID", aftInteger, 0, "INTEGER PRIMARY KEY"},
              {"K", aftInteger, 0, "INTEGER"},
              {"U", aftInteger, 0, "INTEGER"},
              {"V", aftInteger, 0, "INTEGER"}},
             {"ID", "K"}, big, [](int32_t i, int32_t c) {
                 // Row 12,345 is 12345, 2345, 6415, 345. Since 7 and 10,000 have no common factor,
                 // U takes every value below 10,000 once in each run of 10,000 rows, but in a
                 // different order from K.
                 const int32_t values[] = {i, i % kSmall, (i * 7) % kSmall, i % 1000};
                 return std::to_string(values[c]);
             });
        // K and U both equal the row number, 0 to 9999. Every BIG row therefore matches exactly
        // one SMALL row in either join, and both joins return as many rows as BIG has.
        Make("SMALL",
             {{"K", aftInteger, 0, "INTEGER PRIMARY KEY"},
              {"U", aftInteger, 0, "INTEGER"},
              {"NAME", aftString, 20, "VARCHAR(20)"}},
             {"K"}, kSmall, [](int32_t i, int32_t c) {
                 return c == 2 ? "name " + std::to_string(i) : std::to_string(i);
             });
        for (const std::string name : {"A", "B"}) {
            // A holds N from 0 to 99999 and B from 50000 to 149999, so 50000 to 99999 occur in
            // both.
            const int32_t offset = name == "A" ? 0 : kSetRows / 2;
            Make(name, {{"N", aftInteger, 0, "INTEGER"}, {"T", aftString, 20, "VARCHAR(20)"}}, {},
                 kSetRows, [offset](int32_t i, int32_t c) {
                     // T depends only on N, so rows with equal N are equal as a whole: 50000 goes
                     // with "text 173" in both tables. The set operations compare whole rows and
                     // rely on this.
                     return c == 0 ? std::to_string(i + offset)
                                   : "text " + std::to_string((i + offset) % 977);
                 });
        }
        // This must follow the last Make, which opens a transaction of its own; SQLite does not
        // nest BEGIN.
        sqlite3_exec(Lite, "BEGIN", nullptr, nullptr, nullptr);  // reads in one transaction
    }
    // The read transaction ends before the connection is closed. RunLite has finalized its
    // statements by then, as sqlite3_close requires.
    ~Files() {
        sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(Lite);
        Db.Close();
        DefaultSession->DropConnections();
    }

    // value(r, c) returns the text of column c in row r. It is called once for each side, so it
    // must give the same answer both times. An empty index list, as for A and B, leaves the table
    // without any index.
    void Make(const std::string& name, const std::vector<ColumnDef>& columns,
              const std::vector<std::string>& indexed, int32_t rows,
              const std::function<std::string(int32_t, int32_t)>& value) {
        TVexTable t;
        t.SetDatabaseName("BENCH");
        t.SetTableName(name);
        for (const auto& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
        for (size_t i = 0; i < indexed.size(); ++i)
            t.AdvIndexDefs().Add("I_" + indexed[i], indexed[i],
                                 i == 0 ? db::ixPrimary | db::ixUnique : 0);
        t.CreateTable();
        t.Open();
        Db.Handle()->StartTransaction();
        for (int32_t r = 0; r < rows; ++r) {
            t.Append();
            // Every value is set as text, integer columns included; the field turns it into its
            // own type.
            for (size_t c = 0; c < columns.size(); ++c)
                t.Fields()[static_cast<int32_t>(c)]->SetAsString(value(r, static_cast<int32_t>(c)));
            t.Post();
        }
        Db.Handle()->Commit(true);
        t.Close();

        // Both strings are built without their closing parenthesis, which is added where they are
        // used. For A the second one becomes "INSERT INTO A VALUES (?, ?" and then gets its ")".
        std::string create = "CREATE TABLE " + name + " (",
                    insert = "INSERT INTO " + name + " VALUES (";
        for (size_t c = 0; c < columns.size(); ++c) {
            create += (c ? ", " : "") + columns[c].Name + " " + columns[c].LiteType;
            insert += c ? ", ?" : "?";
        }
        sqlite3_exec(Lite, (create + ")").c_str(), nullptr, nullptr, nullptr);
        // Starts at 1 because the primary key is already part of the column's LiteType. The table
        // name is in the index name, as in I_BIGK, because SQLite wants index names unique across
        // the database, not just within a table.
        for (size_t i = 1; i < indexed.size(); ++i)
            sqlite3_exec(
                Lite,
                ("CREATE INDEX I_" + name + indexed[i] + " ON " + name + " (" + indexed[i] + ")")
                    .c_str(),
                nullptr, nullptr, nullptr);
        sqlite3_exec(Lite, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(Lite, (insert + ")").c_str(), -1, &ins, nullptr);
        for (int32_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns.size(); ++c) {
                const std::string v = value(r, static_cast<int32_t>(c));
                // Integers are bound as integers, so both sides compare numbers in the joins.
                // std::stoi throws if a value function returns other text for such a column.
                if (columns[c].Type == aftString)
                    sqlite3_bind_text(ins, static_cast<int>(c) + 1, v.c_str(), -1,
                                      SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int(ins, static_cast<int>(c) + 1, std::stoi(v));
            }
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
    }

    // Preparation happens here, outside the timed loop of RunVexor.
    std::unique_ptr<TVexQuery> Query(const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("BENCH");
        q->SetRequestLive(true);
        q->SetSQL(sql);
        q->Prepare();
        return q;
    }

    // Dir is declared first and so destroyed last, after the database object whose file lies in
    // it.
    TempDir Dir;
    TVexDatabase Db;
    sqlite3* Lite = nullptr;
};

// The engine is declared first, so at exit it is destroyed after the files that use it.
Files& TheFiles() {
    static Engine engine;
    static Files files;
    return files;
}

// Reads every row of an open query, two fields of each.
int64_t Drain(TVexQuery& q) {
    // The sum gives the reads a use: both fields of every row are fetched and converted.
    int64_t sum = 0;
    for (q.First(); !q.Eof(); q.Next())
        sum += q.Fields()[0]->AsInteger() + static_cast<int64_t>(q.Fields()[1]->AsString().size());
    return sum;
}

// Adds up the same quantity as Drain; sqlite3_column_bytes is the length of the text in bytes. The
// reset at the end lets the caller run the statement again.
int64_t DrainLite(sqlite3_stmt* st) {
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        sum += sqlite3_column_int(st, 0) + sqlite3_column_bytes(st, 1);
    sqlite3_reset(st);
    return sum;
}

void RunVexor(benchmark::State& state, const std::string& sql) {
    Files& f = TheFiles();
    auto q = f.Query(sql);
    int64_t rows = 0;
    for (auto _ : state) {
        q->Open();
        benchmark::DoNotOptimize(Drain(*q));
        // The count is taken while the query is still open, and the value of the last iteration is
        // reported.
        rows = q->RecordCount();
        q->Close();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void RunLite(benchmark::State& state, const std::string& sql) {
    Files& f = TheFiles();
    sqlite3_stmt* st = nullptr;
    // A failed prepare leaves no statement to run, so the benchmark is marked as skipped and
    // returns before its loop.
    if (sqlite3_prepare_v2(f.Lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(f.Lite));
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(DrainLite(st));
    sqlite3_finalize(st);
}

const std::string kJoinIndexed = "SELECT BIG.ID, SMALL.NAME FROM BIG JOIN SMALL ON BIG.K = SMALL.K";
const std::string kJoinUnindexed =
    "SELECT BIG.ID, SMALL.NAME FROM BIG JOIN SMALL ON BIG.U = SMALL.U";
// UNION drops duplicates, so the 200,000 input rows give 150,000.
const std::string kUnion = "SELECT N, T FROM A UNION SELECT N, T FROM B";
// EXCEPT keeps the rows of A that B lacks: N from 0 to 49999, which is 50,000 rows.
const std::string kExcept = "SELECT N, T FROM A EXCEPT SELECT N, T FROM B";

void BM_JoinIndexedKey_Vexor(benchmark::State& s) {
    RunVexor(s, kJoinIndexed);
}
void BM_JoinIndexedKey_SQLite(benchmark::State& s) {
    RunLite(s, kJoinIndexed);
}
void BM_JoinUnindexedKey_Vexor(benchmark::State& s) {
    RunVexor(s, kJoinUnindexed);
}
void BM_JoinUnindexedKey_SQLite(benchmark::State& s) {
    RunLite(s, kJoinUnindexed);
}
void BM_Union_Vexor(benchmark::State& s) {
    RunVexor(s, kUnion);
}
void BM_Union_SQLite(benchmark::State& s) {
    RunLite(s, kUnion);
}
void BM_Except_Vexor(benchmark::State& s) {
    RunVexor(s, kExcept);
}
void BM_Except_SQLite(benchmark::State& s) {
    RunLite(s, kExcept);
}

BENCHMARK(BM_JoinIndexedKey_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinIndexedKey_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinUnindexedKey_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinUnindexedKey_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Except_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Except_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace
