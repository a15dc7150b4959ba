// The SQL engine beside SQLite: parsing 100,000 conditions of realistic size (SQLite prepares
// the SELECT around each), and counting the rows of 1,000,000 that a five-term WHERE condition
// keeps, through a cursor filter on a "MEMORY" table (SQLite: the same count on an in-memory
// table). Neither side has an index that the condition could use.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/sql/expression.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"

namespace {

using vex::bench::Engine;

// Two pairs of benchmarks give this engine and SQLite the same work: Conditions() supplies the
// texts for the parsing pair, RowOf() the rows for the counting pair. Texts and tables are built
// before the timed loops, so only parsing or scanning is measured. The counting pair reports its
// result as the counter "rows", which should agree between the two sides. No database is shared;
// every benchmark opens and closes its own.
constexpr int32_t ExpressionCount = 100000;
constexpr int32_t RowCount = 1000000;

// On the rows of RowOf this keeps 42,500. The name test with id > 1000 leaves 1001-1999,
// 10000-19999 and 100000-199999. The born test drops all 999 of the first range, none of the
// second and a quarter of the third, leaving 10,000 + 75,000, and flag = 1 halves that.
const char* const WhereCondition =
    "id > 1000 AND amount < 90000.5 AND name LIKE 'N1%' AND flag = 1 AND born >= 40000";

// Conditions like those of a program's filters and WHERE clauses, varied by their constants.
std::vector<std::string> Conditions() {
    // The fixed seed makes repeated calls in one build return the same texts, so both parsers see
    // identical input.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> n(0, 99999);
    // A shape may use at most three %d, the number of values passed below. A literal percent sign
    // is doubled: 'N%d%%' becomes, for example, 'N512%'.
    const char* shapes[] = {
        "id = %d AND name = 'N%d'",
        "id > %d AND id < %d AND flag = 1",
        "name LIKE 'N%d%%' OR amount >= %d.5",
        "(amount * 2 + %d) / 3 > %d AND NOT (name IS NULL)",
        "id IN (%d, %d, 17, 42) OR UPPER(name) = 'N%d'",
        "born BETWEEN %d AND %d AND (flag = 1 OR id <> %d)",
        "CASE WHEN id > %d THEN amount ELSE %d END > 10 AND LENGTH(name) < %d",
        "SUBSTRING(name, 2, 3) = '%d' AND ABS(amount - %d) < %d.25",
    };
    std::vector<std::string> out;
    out.reserve(ExpressionCount);
    char text[256];
    for (int32_t i = 0; i < ExpressionCount; ++i) {
        // The 8 must equal the number of shapes; each is used 12,500 times. Shapes with two
        // placeholders ignore the third value, which is still drawn from the generator.
        std::snprintf(text, sizeof text, shapes[i % 8], n(gen), n(gen), n(gen));
        out.emplace_back(text);
    }
    return out;
}

void BM_SqlParseConditions(benchmark::State& state) {
    Engine engine;
    const std::vector<std::string> conditions = Conditions();
    for (auto _ : state) {
        for (const std::string& c : conditions) {
            // A new expression per condition puts construction and destruction inside the timing,
            // as prepare and finalize are on the SQLite side.
            vex::sql::TVexExpression e;
            e.ParseForFilter(nullptr, c, false, false);
            benchmark::DoNotOptimize(e.Root());
        }
    }
    state.SetItemsProcessed(state.iterations() * ExpressionCount);
}
BENCHMARK(BM_SqlParseConditions)->Unit(benchmark::kMillisecond);

void BM_SqliteParseConditions(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // The table must exist although it stays empty, because SQLite resolves table and column names
    // while preparing.
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER, name VARCHAR(40), amount DOUBLE, born INTEGER, "
                 "flag INTEGER)",
                 nullptr, nullptr, nullptr);
    std::vector<std::string> statements;
    for (const std::string& c : Conditions())
        statements.push_back("SELECT count(*) FROM t WHERE " + c);
    for (auto _ : state) {
        for (const std::string& s : statements) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, s.c_str(), int(s.size()), &stmt, nullptr) != SQLITE_OK)
                state.SkipWithError(sqlite3_errmsg(db));
            // If the prepare failed, stmt is null and finalize does nothing. Otherwise it must run
            // before sqlite3_close, which refuses to close a connection with live statements.
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * ExpressionCount);
}
BENCHMARK(BM_SqliteParseConditions)->Unit(benchmark::kMillisecond);

// Row i: id i, name "N<i>", amount i / 10, born 35000 + i % 20000, flag for even i.
struct TRowValues {
    int32_t Id;
    std::string Name;
    double Amount;
    int32_t Born;
    bool Flag;
};
// Row 25,000 is "N25000", 2500.0, 40000, true. Born cycles through 35000 to 54999, so it repeats
// every 20,000 rows.
TRowValues RowOf(int32_t i) {
    std::string name = "N";
    name += std::to_string(i);
    return {i, name, i / 10.0, 35000 + i % 20000, i % 2 == 0};
}

void BM_SqlFilteredCount(benchmark::State& state) {
    Engine engine;
    vex::TVexLocalSession session;
    session.FDatabaseName = "MEMORY";
    session.SetConnected(true);
    {
        // The inner scope ends the cursor's life before the session is disconnected.
        vex::TVexLocalCursor cursor;
        cursor.Table.FSession = &session;
        cursor.Table.FTableName = "SQL_BENCH";
        vex::TVexFieldDefs f;
        vex::TVexIndexDefs ix;
        vex::TVexConstraintDefs c;
        auto add = [&](const char* n, vex::TVexAdvancedFieldType t, int32_t size) {
            vex::TVexFieldDef* d = f.AddCreated();
            d->SetName(n);
            d->SetFieldDefDataType(t, size);
        };
        // The order of these calls fixes the field numbers 0 to 4 that SetFieldData uses below.
        add("ID", vex::aftInteger, 0);
        add("NAME", vex::aftString, 40);
        add("AMOUNT", vex::aftDouble, 0);
        add("BORN", vex::aftInteger, 0);
        add("FLAG", vex::aftInteger, 0);
        cursor.CreateTable(f, ix, c);
        cursor.OpenTableByFieldDefs(f, ix, c);
        cursor.InternalInitFieldDefs();
        uint8_t* buffer = cursor.AllocateRecordBuffer();
        // The cursor and the SetFieldData calls work on this one buffer, which is initialised
        // again for every row.
        cursor.Buffers.FCurrentRecordBuffer = buffer;
        cursor.BeginBatchUpdate();
        for (int32_t i = 0; i < RowCount; ++i) {
            const TRowValues r = RowOf(i);
            cursor.InternalInitRecord(buffer, true);
            cursor.InternalInsert();
            // FLAG is an integer field and its value is passed by address, so the bool is widened
            // to a full int32_t first.
            const int32_t flag = r.Flag ? 1 : 0;
            cursor.SetFieldData(0, &r.Id, buffer);
            cursor.SetFieldData(1, r.Name.c_str(), buffer);
            cursor.SetFieldData(2, &r.Amount, buffer);
            cursor.SetFieldData(3, &r.Born, buffer);
            cursor.SetFieldData(4, &flag, buffer);
            cursor.InternalPost(true);
        }
        cursor.EndBatchUpdate();
        // Activated after the load and before the timed loop, so neither the inserts nor the
        // parsing of the condition is measured.
        cursor.ActivateFilters(WhereCondition, false, false);
        int64_t count = 0;
        for (auto _ : state) {
            count = 0;
            // InternalFirst itself adds nothing to the count; only a grmNext that returns grrOK
            // does. Any other result ends the scan.
            cursor.InternalFirst();
            while (cursor.GetRecordBuffer(vex::grmNext) == vex::grrOK) ++count;
            benchmark::DoNotOptimize(count);
        }
        state.counters["rows"] = double(count);
        cursor.DeactivateFilters();
        cursor.FreeRecordBuffer(buffer);
        // The pointer is cleared because the buffer it named has just been freed, and the cursor
        // is still used to close and delete the table.
        cursor.Buffers.FCurrentRecordBuffer = nullptr;
        cursor.CloseTable();
        cursor.DeleteTable();
    }
    session.SetConnected(false);
    // Items are the rows scanned, not the rows kept.
    state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_SqlFilteredCount)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SqliteFilteredCount(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER, name VARCHAR(40), amount DOUBLE, born INTEGER, "
                 "flag INTEGER)",
                 nullptr, nullptr, nullptr);
    // Without this transaction SQLite would commit after every insert.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < RowCount; ++i) {
        const TRowValues r = RowOf(i);
        sqlite3_bind_int(insert, 1, r.Id);
        // SQLITE_TRANSIENT makes SQLite copy the text, since r ends with this pass. Bind positions
        // count from 1.
        sqlite3_bind_text(insert, 2, r.Name.c_str(), int(r.Name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, r.Amount);
        sqlite3_bind_int(insert, 4, r.Born);
        sqlite3_bind_int(insert, 5, r.Flag ? 1 : 0);
        sqlite3_step(insert);
        // A statement must be reset before its parameters can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + WhereCondition;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    int64_t count = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        // count(*) returns exactly one row even when nothing matches, so a single step does the
        // whole scan.
        if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int64(stmt, 0);
        benchmark::DoNotOptimize(count);
    }
    state.counters["rows"] = double(count);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * RowCount);
}
BENCHMARK(BM_SqliteFilteredCount)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
