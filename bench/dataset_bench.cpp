// The dataset component beside the local cursor it runs on and SQLite, in one program: a walk
// of 1,000,000 rows (INTEGER, VARCHAR(40), DOUBLE, DATE) from the first to the last reading every
// field, and 100,000 Locate calls by the indexed key beside SQLite's point queries. All three
// work in memory: the "MEMORY" database and SQLite's ":memory:". Locate runs with a small
// stand-in expression that offers the index condition of its key, as the SQL engine's does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/session.h"
#include "engine/foundation/values/date_routines.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/record_buffer.h"
#include "platform/db/field.h"
#include "tests/engine/storage/view/navigation_expression.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::LookupKeys;

// Loads the same rows into a BENCH table in the engine's memory database and in SQLite, then times
// walks in key order and lookups by key. Shared builds both tables once and is called first by
// every benchmark. The engine's walks run at three depths, typed field getters, native field data
// and the bare cursor, so their differences show what each layer costs. A positive number in the
// environment variable sets the row count; text such as "abc" reads as 0 and leaves the default.
const int32_t kRows = [] {
    const char* rows = std::getenv("VEXOR_BENCH_ROWS");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}();
// Keys are drawn from 0 to kRows - 1, the exact range of the IDs, so every lookup must succeed. A
// key may be drawn more than once.
constexpr int32_t kLookups = 100000;
const double kFirstDay = 45000;  // a date-time number

// The text is 35 characters for numbers of up to eight digits and 37 for the longest int32_t, so
// it fits the 40 characters of NAME.
std::string NameOf(int32_t i) {
    char text[41];
    std::snprintf(text, sizeof text, "name %08d of the benchmark rows", i);
    return text;
}

// Locate's expression: an equality on the integer key, offered to the index.
class LocateExpression : public TVexExpression {
  public:
    // Builds the inner expression that the methods below forward to, replacing the one from an
    // earlier Locate. It needs a cursor whose field definitions and record size are already set.
    void ParseForLocate(TVexCursor* cursor, const std::string& keyFields,
                        const rtl::Variant& keyValues, bool, bool) override {
        FInner = std::make_unique<test::TTermsExpression>(*cursor->Layout.FFieldDefs,
                                                          cursor->Layout.FRecordBufferSize);
        // The field list is looked up as a single name and the value is narrowed to 32 bits, so
        // only a key of one integer field works here.
        FInner->Int(cursor->Layout.FFieldDefs->GetDefNumberByName(keyFields), scEqual,
                    static_cast<int32_t>(keyValues.SignedValue()));
    }
    // No benchmark filters; an unexpected call ends the program at once and cannot pass as a
    // measurement.
    void ParseForFilter(TVexCursor*, const std::string&, bool, bool) override { std::abort(); }
    bool ParseForDefaultValueExpression(const std::string&) override { return false; }
    void ParseForIsAnyRecordMatchCondition(TVexCursor*, const std::string&, TVexDataOperator,
                                           const TVexVariant&) override {
        std::abort();
    }
    TVexVariant* GetValue(bool keepNull) override { return FInner->GetValue(keepNull); }
    bool GetResult() override { return FInner->GetResult(); }
    bool IsEmpty() override { return FInner->IsEmpty(); }
    void AssignCursor(TVexCursor* c, TVexAO* a, TVexCursor* p) override {
        FInner->AssignCursor(c, a, p);
    }
    void AssignCursorBuffer(const uint8_t* buffer, bool parent) override {
        FInner->AssignCursorBuffer(buffer, parent);
    }
    // Passes on the equality as a condition on an index, which lets Locate search BY_ID and not
    // test row after row.
    void CreateIndexScanConditions(TVexIndexDefs* defs, TVexScanSearchConditionArray* conditions,
                                   int32_t sessionID) override {
        FInner->CreateIndexScanConditions(defs, conditions, sessionID);
    }
    bool ExtendMultiFieldIndexCondition(TVexScanSearchCondition* c, TVexIndexDef* d) override {
        return FInner->ExtendMultiFieldIndexCondition(c, d);
    }
    void RemoveExtractedNodes(TVexScanSearchConditionArray* c, int32_t a, int32_t b) override {
        FInner->RemoveExtractedNodes(c, a, b);
    }
    void AddNode(TVexExprNode* node) override { FInner->AddNode(node); }

  private:
    // Null until ParseForLocate has run, so the forwarding methods may be called only after it.
    std::unique_ptr<test::TTermsExpression> FInner;
};

// Supplies Locate with its expression; the caller owns each one it gets.
class LocateServices : public TVexExpressionServices {
  public:
    std::unique_ptr<TVexExpression> CreateExpression() override {
        return std::make_unique<LocateExpression>();
    }
    bool IsDefaultValueExpression(const TVexVariant&) override { return false; }
};

// A dataset on table BENCH of "MEMORY", in the order of its index.
class BenchDataSet : public TVexDataSet {
  public:
    BenchDataSet() { SetDatabaseName("MEMORY"); }
    // Closing here, while the object is still a BenchDataSet, comes before the base destructor,
    // where the overrides of this class would no longer be reached.
    ~BenchDataSet() override { Close(); }

  protected:
    // Opens a new cursor on the existing BENCH table, so the tables must have been built before
    // the data set is opened.
    TVexCursor* CreateHandle() override {
        auto cursor = std::make_unique<TVexLocalCursor>();
        cursor->Table.FSession = Database()->Handle();
        cursor->Table.FTableName = "BENCH";
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        cursor->OpenTableByFieldDefs(f, i, c);
        // Selects the order of the walk and matches the ORDER BY ID of the SQLite side.
        cursor->SetIndexName("BY_ID");
        // The caller takes over the cursor; until this point the unique_ptr would free it if a
        // step threw.
        return cursor.release();
    }
};

struct Tables {
    Tables() {
        // The engine member is constructed before this body runs, so the engine is already started
        // here.
        memory = DefaultSession->OpenDatabase("MEMORY");
        // An unchecked cast: it relies on the memory database being served by a local session.
        session = static_cast<TVexLocalSession*>(memory->Handle());
        TVexFieldDefs fields;
        auto add = [&](const char* name, TVexAdvancedFieldType type, int32_t size) {
            TVexFieldDef* d = fields.AddCreated();
            d->SetName(name);
            d->SetFieldDefDataType(type, size);
        };
        add("ID", aftInteger, 0);
        add("NAME", aftString, 40);
        add("VAL", aftDouble, 0);
        add("DAY", aftDate, 0);
        TVexIndexDefs indexes;
        TVexIndexDef* byId = indexes.AddCreated();
        byId->SetName("BY_ID");
        // IDs are the loop counter and never repeat, so no post can break the uniqueness.
        byId->FUnique = true;
        byId->AssignByNames({"ID"}, {""}, {""});
        TVexConstraintDefs constraints;
        AddIndexConstraintDef(byId, &constraints);
        TVexLocalCursor cursor;
        cursor.Table.FSession = session;
        cursor.Table.FTableName = "BENCH";
        cursor.CreateTable(fields, indexes, constraints);
        cursor.OpenTableByFieldDefs(fields, indexes, constraints);
        cursor.InternalInitFieldDefs();
        // Allocated once the table is open, and made the current record buffer so that each new
        // record is built in it.
        uint8_t* buffer = cursor.AllocateRecordBuffer();
        cursor.Buffers.FCurrentRecordBuffer = buffer;
        for (int32_t i = 0; i < kRows; ++i) {
            cursor.InternalInitRecord(buffer, true);
            cursor.InternalInsert();
            // The array starts as zeros and takes a name of at most 37 bytes, so the text is
            // always terminated within the field's 40 characters plus one.
            char text[41] = {};
            const std::string name = NameOf(i);
            std::memcpy(text, name.data(), name.size());
            const double val = i * 0.5;
            // The days repeat every 1000 rows: row 2500 gets day 45500, converted to the engine's
            // own date number.
            const int32_t day = TDateToVexDate(kFirstDay + i % 1000);
            cursor.SetFieldData(0, &i, buffer);
            cursor.SetFieldData(1, text, buffer);
            cursor.SetFieldData(2, &val, buffer);
            cursor.SetFieldData(3, &day, buffer);
            cursor.InternalPost(true);
            // A failed post shows in the cursor's error code, so it is tested after each row; a
            // table with missing rows would spoil every measurement.
            if (cursor.Buffers.FErrorCode != 0) std::abort();
        }
        cursor.FreeRecordBuffer(buffer);
        // Only the cursor is closed. The table stays in the memory database, where the benchmarks
        // open it by name.
        cursor.CloseTable();

        sqlite3_open(":memory:", &lite);
        // INTEGER PRIMARY KEY makes ID SQLite's rowid, so the ordered walk and the point queries
        // use the table's own tree without a separate index.
        sqlite3_exec(lite,
                     "CREATE TABLE BENCH(ID INTEGER PRIMARY KEY, NAME VARCHAR(40), VAL DOUBLE, "
                     "DAY DATE)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(lite, "INSERT INTO BENCH VALUES(?,?,?,?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kRows; ++i) {
            const std::string name = NameOf(i);
            sqlite3_bind_int(insert, 1, i);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on
            // the lifetime of name.
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, i * 0.5);
            // SQLite has no date type, so the day is stored as a plain number and read back as a
            // double, with no conversion on its side.
            sqlite3_bind_double(insert, 4, kFirstDay + i % 1000);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    }

    Engine engine;  // first in, last out
    TVexDatabase* memory = nullptr;
    // Borrowed from the database object, for the benchmark that drives a cursor directly.
    TVexLocalSession* session = nullptr;
    sqlite3* lite = nullptr;
};

// The first benchmark to run pays for loading both tables, before its timed loop begins.
Tables& Shared() {
    static Tables tables;
    return tables;
}

void BM_WalkDataSet(benchmark::State& state) {
    Shared();
    BenchDataSet d;
    d.Open();
    // The fields are fetched once, in the order in which they were added, so the loop measures
    // reading values and not finding fields.
    db::TField* f[4] = {d.Fields().Fields(0), d.Fields().Fields(1), d.Fields().Fields(2),
                        d.Fields().Fields(3)};
    for (auto _ : state) {
        int64_t sum = 0;
        // First returns to the start, so every iteration walks all the rows on the one open data
        // set.
        for (d.First(); !d.Eof(); d.Next()) {
            sum += f[0]->AsInteger();
            sum += static_cast<int64_t>(f[1]->AsString().size());
            sum += static_cast<int64_t>(f[2]->AsFloat());
            sum += static_cast<int64_t>(f[3]->AsDateTime());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The same walk through the fields' native data: the dataset layer without the text and date
// conversions of the typed getters.
void BM_WalkDataSetNative(benchmark::State& state) {
    Shared();
    BenchDataSet d;
    d.Open();
    db::TField* f[4] = {d.Fields().Fields(0), d.Fields().Fields(1), d.Fields().Fields(2),
                        d.Fields().Fields(3)};
    for (auto _ : state) {
        int64_t sum = 0;
        for (d.First(); !d.Eof(); d.Next()) {
            int32_t i = 0;
            // Room for 40 characters and the terminator that strlen needs.
            char text[41];
            double val = 0;
            int32_t day = 0;
            f[0]->GetData(&i);
            f[1]->GetData(text);
            f[2]->GetData(&val);
            f[3]->GetData(&day);
            // The day is added as the engine's raw date number, so this sum differs from those of
            // the other walks and is not meant to equal them.
            sum += i + static_cast<int64_t>(std::strlen(text)) + static_cast<int64_t>(val) + day;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Opens its own cursor on the shared table and drives it without the data set. The definitions
// start empty, as the table already exists.
void BM_WalkCursor(benchmark::State& state) {
    Tables& t = Shared();
    TVexLocalCursor cursor;
    cursor.Table.FSession = t.session;
    cursor.Table.FTableName = "BENCH";
    TVexFieldDefs fd;
    TVexIndexDefs id;
    TVexConstraintDefs cd;
    cursor.OpenTableByFieldDefs(fd, id, cd);
    cursor.InternalInitFieldDefs();
    cursor.SetIndexName("BY_ID");
    uint8_t* buffer = cursor.AllocateRecordBuffer();
    // GetRecordBuffer fills the current record buffer, and the GetFieldData calls below read from
    // this same one.
    cursor.Buffers.FCurrentRecordBuffer = buffer;
    for (auto _ : state) {
        int64_t sum = 0;
        cursor.InternalFirst();
        while (cursor.GetRecordBuffer(grmNext) == grrOK) {
            int32_t i = 0;
            char text[41];
            double val = 0;
            int32_t day = 0;
            cursor.GetFieldData(0, &i, buffer);
            cursor.GetFieldData(1, text, buffer);
            cursor.GetFieldData(2, &val, buffer);
            cursor.GetFieldData(3, &day, buffer);
            // The date is converted here but not in the native data set walk, so the cursor's time
            // includes a step that the other one leaves out.
            sum += i + static_cast<int64_t>(std::strlen(text)) + static_cast<int64_t>(val) +
                   static_cast<int64_t>(VexDateToTDate(day));
        }
        benchmark::DoNotOptimize(sum);
    }
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_WalkSQLite(benchmark::State& state) {
    Tables& t = Shared();
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(t.lite, "SELECT ID, NAME, VAL, DAY FROM BENCH ORDER BY ID", -1, &scan,
                       nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            sum += sqlite3_column_int(scan, 0);
            // The pointer to the text holds only until the next step, so its length is taken at
            // once.
            sum += static_cast<int64_t>(
                std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(scan, 1))));
            sum += static_cast<int64_t>(sqlite3_column_double(scan, 2));
            sum += static_cast<int64_t>(sqlite3_column_double(scan, 3));
        }
        // Rewinds the finished statement, so that the next iteration walks the rows again.
        sqlite3_reset(scan);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(scan);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LocateDataSet(benchmark::State& state) {
    Shared();
    LocateServices services;
    // The services are registered for the whole engine but live on this function's stack, so they
    // must be in place before the first Locate and withdrawn before the function returns.
    SetExpressionServices(&services);
    BenchDataSet d;
    d.Open();
    // The same call with the same arguments gives the SQLite benchmark identical keys in the same
    // order.
    const std::vector<int32_t> keys = LookupKeys(kLookups, kRows);
    for (auto _ : state) {
        int64_t found = 0;
        for (int32_t k : keys) found += d.Locate("ID", rtl::Variant::FromInteger(k), 0) ? 1 : 0;
        // A miss would make the run measure something else, so it is reported as an error.
        if (found != kLookups) state.SkipWithError("a key was not found");
    }
    SetExpressionServices(nullptr);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_PointQuerySQLite(benchmark::State& state) {
    Tables& t = Shared();
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(t.lite, "SELECT ID, NAME, VAL, DAY FROM BENCH WHERE ID = ?", -1, &query,
                       nullptr);
    const std::vector<int32_t> keys = LookupKeys(kLookups, kRows);
    for (auto _ : state) {
        int64_t found = 0;
        for (int32_t k : keys) {
            sqlite3_bind_int(query, 1, k);
            // One step is enough, as the ID is unique. The columns are selected but not read out.
            found += sqlite3_step(query) == SQLITE_ROW ? 1 : 0;
            // The reset frees the statement for the next key's binding.
            sqlite3_reset(query);
        }
        if (found != kLookups) state.SkipWithError("a key was not found");
    }
    sqlite3_finalize(query);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

BENCHMARK(BM_WalkDataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkDataSetNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateDataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointQuerySQLite)->Unit(benchmark::kMillisecond);

}  // namespace
