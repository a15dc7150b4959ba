// Aggregates beside SQLite: COUNT, SUM, AVG, MIN and MAX over 1,000,000 rows, with and without
// DISTINCT. The engine drives the parsed aggregate over a full scan of a "MEMORY" table as the
// grouping operator does (Init, Accumulate per row, the result); SQLite runs the same SELECT over
// an in-memory table. Neither side has an index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"

namespace {

using vex::bench::Engine;

// Times ten aggregate texts over a million rows in the engine and in SQLite. Each side builds its
// table on first use and keeps it in a function-local static, so loading stays out of the timed
// loops. Both benchmarks take an index into the same list of texts and publish the last value as
// the "result" counter, which lets the two sides be compared for correctness as well as speed. The
// rows come from the same formulas in both builders, so a change to one has to be made in the
// other.
constexpr int32_t RowCount = 1000000;

// Row i: ID i, V i % 1000 (the distinct values), AMOUNT (i % 10000) / 4.
const char* const Aggregates[] = {
    "COUNT(V)",        "SUM(V)",
    "AVG(AMOUNT)",     "MIN(AMOUNT)",
    "MAX(ID)",         "COUNT(DISTINCT V)",
    "SUM(DISTINCT V)", "AVG(DISTINCT AMOUNT)",
    "MIN(DISTINCT V)", "MAX(DISTINCT V)",
};
// Both registrations run from 0 to this count minus one, so a text added to the list is measured
// on both sides.
constexpr int64_t AggregateCount = sizeof Aggregates / sizeof Aggregates[0];

struct TEngineTable {
    // Declared first, so the engine is started before the session and the cursor are constructed
    // and shut down after they are destroyed.
    Engine E;
    vex::TVexLocalSession Session;
    vex::TVexLocalCursor Cursor;
    uint8_t* Buffer = nullptr;

    TEngineTable() {
        Session.FDatabaseName = "MEMORY";
        Session.SetConnected(true);
        Cursor.Table.FSession = &Session;
        Cursor.Table.FTableName = "AGG_BENCH";
        vex::TVexFieldDefs f;
        vex::TVexIndexDefs ix;
        vex::TVexConstraintDefs c;
        auto add = [&](const char* n, vex::TVexAdvancedFieldType t) {
            vex::TVexFieldDef* d = f.AddCreated();
            d->SetName(n);
            d->SetFieldDefDataType(t, 0);
        };
        add("ID", vex::aftInteger);
        add("V", vex::aftInteger);
        add("AMOUNT", vex::aftDouble);
        Cursor.CreateTable(f, ix, c);
        Cursor.OpenTableByFieldDefs(f, ix, c);
        Cursor.InternalInitFieldDefs();
        // This one buffer takes every inserted row and later every scanned one, as the cursor's
        // current record buffer. The destructor frees it.
        Buffer = Cursor.AllocateRecordBuffer();
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
        // The batch spans all the posts and must be ended before the first scan.
        Cursor.BeginBatchUpdate();
        for (int32_t i = 0; i < RowCount; ++i) {
            const int32_t v = i % 1000;
            // Row 12345 gets V 345 and AMOUNT 2345 / 4 = 586.25. Quarters are exact in binary, so
            // the sums carry no rounding from the inputs. Over all rows SUM(V) is 499,500,000 and
            // SUM(DISTINCT V) is 499,500.
            const double amount = (i % 10000) / 4.0;
            Cursor.InternalInitRecord(Buffer, true);
            Cursor.InternalInsert();
            // Fields are addressed by their position in the add calls above, and the value by its
            // address, so each variable's type must fit the field: int32_t for aftInteger, double
            // for aftDouble.
            Cursor.SetFieldData(0, &i, Buffer);
            Cursor.SetFieldData(1, &v, Buffer);
            Cursor.SetFieldData(2, &amount, Buffer);
            Cursor.InternalPost(true);
        }
        Cursor.EndBatchUpdate();
    }
    // The buffer goes back while the cursor is still open, and the cursor's pointer to it is
    // cleared so that closing cannot meet freed memory. The table is closed before it is deleted,
    // and the session disconnects last.
    ~TEngineTable() {
        Cursor.FreeRecordBuffer(Buffer);
        Cursor.Buffers.FCurrentRecordBuffer = nullptr;
        Cursor.CloseTable();
        Cursor.DeleteTable();
        Session.SetConnected(false);
    }
};

// The library may call a benchmark function several times to settle its iteration count; the
// static keeps the table from being loaded again.
TEngineTable& EngineTable() {
    static TEngineTable table;
    return table;
}

// The text is parsed once, outside the timing; an iteration is a full scan plus the reading of the
// result.
void BM_SqlAggregate(benchmark::State& state) {
    TEngineTable& t = EngineTable();
    const char* text = Aggregates[state.range(0)];
    vex::sql::TVexLexer lexer(text, nullptr, false);
    lexer.GetNextCommand();
    vex::sql::TVexExpression e;
    // The expression works on the same cursor that the loop moves, so Accumulate sees the row just
    // fetched.
    e.LCursor = &t.Cursor;
    e.ParseForValueExpression(nullptr, &lexer);
    double result = 0;
    for (auto _ : state) {
        // Starts the aggregate afresh; otherwise a second iteration would add to the totals of the
        // first.
        e.Init();
        t.Cursor.InternalFirst();
        while (t.Cursor.GetRecordBuffer(vex::grmNext) == vex::grrOK) e.Accumulate();
        // Counts and integer sums are read as doubles too, to match sqlite3_column_double on the
        // other side.
        result = e.GetValue(true)->AsDouble();
        benchmark::DoNotOptimize(result);
    }
    state.counters["result"] = result;
    state.SetLabel(text);
    state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_SqlAggregate)->DenseRange(0, AggregateCount - 1)->Unit(benchmark::kMillisecond);

sqlite3* SqliteTable() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE t(id INTEGER, v INTEGER, amount DOUBLE)", nullptr, nullptr,
                     nullptr);
        // One transaction around all the inserts spares a commit for each row.
        sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < RowCount; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, i % 1000);
            sqlite3_bind_double(insert, 3, (i % 10000) / 4.0);
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before it takes new bindings.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

void BM_SqliteAggregate(benchmark::State& state) {
    sqlite3* db = SqliteTable();
    const char* text = Aggregates[state.range(0)];
    const std::string sql = std::string("SELECT ") + text + " FROM t";
    sqlite3_stmt* stmt = nullptr;
    // After SkipWithError the timed loop does not run, and finalizing the null statement at the
    // end does nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
    double result = 0;
    for (auto _ : state) {
        // The previous iteration left the statement on its row; the reset makes the next step run
        // the whole query again.
        sqlite3_reset(stmt);
        // An aggregate without GROUP BY yields exactly one row, so this single step does the
        // entire scan.
        if (sqlite3_step(stmt) == SQLITE_ROW) result = sqlite3_column_double(stmt, 0);
        benchmark::DoNotOptimize(result);
    }
    sqlite3_finalize(stmt);
    state.counters["result"] = result;
    state.SetLabel(text);
    state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_SqliteAggregate)->DenseRange(0, AggregateCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace
