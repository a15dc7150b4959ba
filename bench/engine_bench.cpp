// The table engine as the components drive it (a local session and a local cursor, no SQL) beside
// SQLite in one program, on a database file: T(ID INTEGER, NAME VARCHAR(40), VAL DOUBLE, DAY
// DATE) with one index (unique on ID) or three (plus NAME and DAY), at n = 10,000, 100,000 and
// 1,000,000 rows. Each run of a (store, n, indexes) goes through the phases in order; a counter
// gives each phase in nanoseconds per row (per commit for commit and flush), averaged over the
// runs:
//   insert   n rows in random ID order, one transaction, a durable commit
//   commit   20 more rows, a durable commit after each
//   lookup   10,000 point lookups by ID (the record read too)
//   scan     full scans in physical order (five at 10,000 rows, two at 100,000, else one)
//   update   n/10 random rows (10,000 at most) found by ID, NAME and VAL changed, in one
//            transaction
//   delete   as many other random rows found by ID, in one transaction
//   flush    the durable commits that end the update and the delete transactions
// The commits of update and delete are timed apart: an fsync costs far more than a row at the
// smaller sizes and varies with the machine's load. Each phase also has a counter "cpu_<phase>":
// the process's CPU time per row (per commit), steadier than the wall clock on a loaded machine.
// SQLite: rollback journal, synchronous=FULL, a page cache as large as the engine's (4,000 KiB),
// ID the INTEGER PRIMARY KEY, extra indexes made by CREATE INDEX before the rows go in. Both
// commits reach the disk (fsync) before they return.
//
// Each engine mode meets SQLite on the same terms:
//   Vexor.single    a single-user connection: no lock and no check for other writers per read
//   Sqlite.excl     locking_mode=EXCLUSIVE: the file stays locked, nothing is read again
//   Sqlite.readtxn  default locking, the lookups and the scans inside one read transaction
//   Vexor.multi     a multi-user connection: every read takes its lock and checks the file
//   Sqlite.default  default locking, every statement its own transaction
// The multi-user pair runs at 10,000 and 100,000 rows only, with one scan.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/index_defs.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int32_t kCommits = 20;
constexpr int32_t kMaxChanges = 10000;
constexpr int32_t kLookups = 10000;

void NameOf(int32_t id, int32_t version, char (&text)[41]) {
    std::memset(text, 0, sizeof text);
    // Scrambled so that NAME order is not ID order.
    const uint32_t h = static_cast<uint32_t>(id) * 2654435761u;
    std::snprintf(text, sizeof text, "name %010u v%d of row %d", h, version, id);
}
double ValueOf(int32_t id, int32_t version) {
    return id * 1.25 + version;
}
int32_t DateOf(int32_t id) {
    return 730000 + id % 5000;
}

// The same random orders for both stores: the insert order, the rows to update and the rows to
// delete (disjoint), and the lookup keys.
struct Plan {
    explicit Plan(int32_t n) {
        std::mt19937 gen(7);
        order.resize(size_t(n));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), gen);
        std::vector<int32_t> pick(order);
        std::shuffle(pick.begin(), pick.end(), gen);
        const int32_t changes = std::min(n / 10, kMaxChanges);
        updates.assign(pick.begin(), pick.begin() + changes);
        deletes.assign(pick.begin() + changes, pick.begin() + 2 * changes);
        lookups = vex::bench::LookupKeys(kLookups, n);
    }
    std::vector<int32_t> order, updates, deletes, lookups;
};

class BenchLocalCursor : public TVexLocalCursor {
  public:
    ~BenchLocalCursor() override {
        for (uint8_t* b : {FBuffer, FEdit, FKey})
            if (b != nullptr) FreeRecordBuffer(b);
    }
    void Open() {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        OpenTableByFieldDefs(f, i, c);
        InternalInitFieldDefs();
        FBuffer = AllocateRecordBuffer();
        FEdit = AllocateRecordBuffer();
        FKey = AllocateKeyRecordBuffer();
        InternalInitKeyBuffer(FKey);
        Buffers.FCurrentRecordBuffer = FBuffer;
    }
    void SetRow(int32_t id, int32_t version, uint8_t* buffer) {
        char text[41];
        NameOf(id, version, text);
        const double value = ValueOf(id, version);
        const int32_t day = DateOf(id);
        SetFieldData(0, &id, buffer);
        SetFieldData(1, text, buffer);
        SetFieldData(2, &value, buffer);
        SetFieldData(3, &day, buffer);
    }
    void Insert(int32_t id) {
        InternalInitRecord(Buffers.FCurrentRecordBuffer, true);
        InternalInsert();
        SetRow(id, 0, Buffers.FCurrentRecordBuffer);
        InternalPost(true);
        if (Buffers.FErrorCode != 0) std::abort();
    }
    // Places the cursor on the row with the ID and reads it, as the dataset does.
    void Find(int32_t id) {
        SetFieldData(0, &id, FKey);
        Buffers.FKeyBuffer = FKey;
        Buffers.FKeyFieldCount = 1;
        if (!FindKey(scEqual)) std::abort();
        if (GetRecordBuffer(grmCurrent) != grrOK) std::abort();
        Position.CurrentRecordID.StoreTo(Buffers.FCurrentRecordBuffer + Layout.FBookmarkOffset);
    }
    int32_t Id() const {
        int32_t id = -1;
        GetFieldData(0, &id, Buffers.FCurrentRecordBuffer);
        return id;
    }
    void Update(int32_t id) {
        Find(id);
        std::memcpy(FEdit, Buffers.FCurrentRecordBuffer, size_t(Layout.FRecordBufferSize));
        Buffers.FEditRecordBuffer = FEdit;
        InternalEdit();
        if (Buffers.FErrorCode != 0) std::abort();
        SetRow(id, 1, Buffers.FCurrentRecordBuffer);
        InternalPost(false);
        if (Buffers.FErrorCode != 0) std::abort();
    }
    void Delete(int32_t id) {
        Find(id);
        InternalDelete();
        if (Buffers.FErrorCode != 0) std::abort();
    }

    uint8_t* FBuffer = nullptr;
    uint8_t* FEdit = nullptr;
    uint8_t* FKey = nullptr;
};

enum class TMode { Single, Multi, Exclusive, ReadTransaction, Default };

struct VexorTable {
    VexorTable(const std::string& dir, int indexes, TMode mode) {
        session.FDatabaseName = "BENCH";
        session.FMultiUser = mode == TMode::Multi;
        session.FDatabaseFileName = dir + "/bench.vdb";
        session.FPageSize = 4096;
        session.FPageCountInExtent = 64;
        session.FMaxSessionCount = 16;
        session.CreateDatabase();
        session.SetConnected(true);
        cursor.Table.FSession = &session;
        cursor.Table.FTableName = "T";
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
        TVexIndexDefs defs;
        auto index = [&](const char* name, const char* field, bool unique) {
            TVexIndexDef* d = defs.AddCreated();
            d->SetName(name);
            d->FUnique = unique;
            d->AssignByNames({field}, {""}, {""});
        };
        index("BY_ID", "ID", true);
        if (indexes == 3) {
            index("BY_NAME", "NAME", false);
            index("BY_DAY", "DAY", false);
        }
        TVexConstraintDefs constraints;
        cursor.CreateTable(fields, defs, constraints);
        cursor.Open();
        cursor.SetIndexName("BY_ID");
    }
    ~VexorTable() {
        cursor.CloseTable();
        session.SetConnected(false);
    }
    void Begin() { session.StartTransaction(); }
    void Commit() { session.Commit(true); }
    // Each read takes what its mode needs by itself.
    void BeginRead() {}
    void EndRead() {}
    void Insert(int32_t id) { cursor.Insert(id); }
    int64_t Lookup(int32_t id) {
        cursor.Find(id);
        return cursor.Id();
    }
    int64_t Scan() {
        cursor.SetIndexName("");
        int64_t rows = 0;
        cursor.InternalFirst();
        while (cursor.GetRecordBuffer(grmNext) == grrOK) rows += cursor.Id() >= 0;
        cursor.SetIndexName("BY_ID");
        return rows;
    }
    void Update(int32_t id) { cursor.Update(id); }
    void Delete(int32_t id) { cursor.Delete(id); }

    TVexLocalSession session;
    BenchLocalCursor cursor;
};

struct SqliteTable {
    SqliteTable(const std::string& dir, int indexes, TMode mode)
        : readTransaction(mode == TMode::ReadTransaction) {
        sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
        Exec(vex::bench::SqliteJournal().c_str());
        // The engine's page cache: 1000 pages of 4 KiB.
        Exec("PRAGMA cache_size=-4000");
        if (mode == TMode::Exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), val DOUBLE, day DATE)");
        if (indexes == 3) {
            Exec("CREATE INDEX t_name ON t(name)");
            Exec("CREATE INDEX t_day ON t(day)");
        }
        Prepare(&insert, "INSERT INTO t VALUES(?, ?, ?, ?)");
        Prepare(&select, "SELECT id, name, val, day FROM t WHERE id = ?");
        Prepare(&scan, "SELECT id, name, val, day FROM t");
        Prepare(&update, "UPDATE t SET name = ?, val = ? WHERE id = ?");
        Prepare(&remove, "DELETE FROM t WHERE id = ?");
    }
    ~SqliteTable() {
        for (sqlite3_stmt* s : {insert, select, scan, update, remove}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    void Prepare(sqlite3_stmt** s, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, s, nullptr) != SQLITE_OK) std::abort();
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    static void Done(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_reset(s);
    }
    void Begin() { Exec("BEGIN"); }
    void Commit() { Exec("COMMIT"); }
    void BeginRead() {
        if (readTransaction) Exec("BEGIN");
    }
    void EndRead() {
        if (readTransaction) Exec("COMMIT");
    }
    void Insert(int32_t id) {
        char text[41];
        NameOf(id, 0, text);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, text, int(std::strlen(text)), SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, ValueOf(id, 0));
        sqlite3_bind_int(insert, 4, DateOf(id));
        Done(insert);
    }
    int64_t Lookup(int32_t id) {
        sqlite3_bind_int(select, 1, id);
        if (sqlite3_step(select) != SQLITE_ROW) std::abort();
        const int64_t r = sqlite3_column_int(select, 0);
        benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
        benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
        sqlite3_reset(select);
        return r;
    }
    int64_t Scan() {
        int64_t rows = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            rows += sqlite3_column_int(scan, 0) >= 0;
            benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
        }
        sqlite3_reset(scan);
        return rows;
    }
    void Update(int32_t id) {
        char text[41];
        NameOf(id, 1, text);
        sqlite3_bind_text(update, 1, text, int(std::strlen(text)), SQLITE_STATIC);
        sqlite3_bind_double(update, 2, ValueOf(id, 1));
        sqlite3_bind_int(update, 3, id);
        Done(update);
        if (sqlite3_changes(db) != 1) std::abort();
    }
    void Delete(int32_t id) {
        sqlite3_bind_int(remove, 1, id);
        Done(remove);
        if (sqlite3_changes(db) != 1) std::abort();
    }

    bool readTransaction;
    sqlite3* db = nullptr;
    sqlite3_stmt *insert = nullptr, *select = nullptr, *scan = nullptr, *update = nullptr,
                 *remove = nullptr;
};

double CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The CPU time of the last NsPerItem, per item.
double lastCpuPerItem = 0;

// Runs f and returns nanoseconds per item.
template <class F>
double NsPerItem(int64_t items, F&& f) {
    const double cpu = CpuNs();
    const auto start = Clock::now();
    f();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    lastCpuPerItem = (CpuNs() - cpu) / double(items);
    return ns / double(items);
}

template <class Table>
void RunPhases(benchmark::State& state, int32_t n, int indexes, TMode mode) {
    Engine engine;
    const Plan plan(n);
    std::vector<std::pair<std::string, double>> totals;
    const auto addOne = [&](const std::string& phase, double nsPerItem) {
        for (auto& [name, total] : totals)
            if (name == phase) return void(total += nsPerItem);
        totals.emplace_back(phase, nsPerItem);
    };
    // Takes the CPU time of the NsPerItem just run along; flush sums two, so it gets its own.
    const auto add = [&](const std::string& phase, double nsPerItem) {
        addOne(phase, nsPerItem);
        if (phase != "flush") addOne("cpu_" + phase, lastCpuPerItem);
    };
    for (auto _ : state) {
        TempDir dir;
        Table t(dir.Path, indexes, mode);
        add("insert", NsPerItem(n, [&] {
                t.Begin();
                for (const int32_t id : plan.order) t.Insert(id);
                t.Commit();
            }));
        add("commit", NsPerItem(kCommits, [&] {
                for (int32_t i = 0; i < kCommits; ++i) {
                    t.Begin();
                    t.Insert(n + i);
                    t.Commit();
                }
            }));
        int64_t sum = 0;
        add("lookup", NsPerItem(kLookups, [&] {
                t.BeginRead();
                for (const int32_t id : plan.lookups) sum += t.Lookup(id);
                t.EndRead();
            }));
        benchmark::DoNotOptimize(sum);
        // A multi-user read locks per row: one scan there.
        const int scans = mode == TMode::Multi || mode == TMode::Default ? 1
                          : n <= 10000                                   ? 5
                          : n <= 100000                                  ? 2
                                                                         : 1;
        add("scan", NsPerItem(int64_t{scans} * n, [&] {
                t.BeginRead();
                for (int k = 0; k < scans; ++k)
                    if (t.Scan() != n + kCommits) std::abort();
                t.EndRead();
            }));
        double flush = 0, flushCpu = 0;
        const auto changeAll = [&](const std::vector<int32_t>& ids, auto change) {
            t.Begin();
            const double perRow = NsPerItem(int64_t(ids.size()), [&] {
                for (const int32_t id : ids) change(id);
            });
            const double rowCpu = lastCpuPerItem;
            flush += NsPerItem(2, [&] { t.Commit(); });
            flushCpu += lastCpuPerItem;
            lastCpuPerItem = rowCpu;
            return perRow;
        };
        add("update", changeAll(plan.updates, [&](int32_t id) { t.Update(id); }));
        add("delete", changeAll(plan.deletes, [&](int32_t id) { t.Delete(id); }));
        add("flush", flush);
        addOne("cpu_flush", flushCpu);
        if (t.Scan() != n + kCommits - int64_t(plan.deletes.size())) std::abort();
    }
    for (const auto& [name, total] : totals)
        state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

// Each engine mode next to SQLite on its terms, at each size; small tables run more often to
// steady the figures.
const int kRegistered = [] {
    struct Form {
        const char* name;
        bool vexor;
        TMode mode;
        int32_t maxRows;
    };
    // A multi-user read locks the file every time: a million-row table would take minutes.
    const Form forms[] = {{"Vexor.single", true, TMode::Single, 1000000},
                          {"Sqlite.excl", false, TMode::Exclusive, 1000000},
                          {"Sqlite.readtxn", false, TMode::ReadTransaction, 1000000},
                          {"Vexor.multi", true, TMode::Multi, 100000},
                          {"Sqlite.default", false, TMode::Default, 100000}};
    for (const int indexes : {1, 3}) {
        for (const int32_t n : {10000, 100000, 1000000}) {
            const int iterations = n <= 10000 ? 3 : 1;
            const std::string args =
                "/rows:" + std::to_string(n) + "/indexes:" + std::to_string(indexes);
            for (const Form& form : forms)
                if (n <= form.maxRows)
                    benchmark::RegisterBenchmark(
                        (form.name + args).c_str(),
                        form.vexor ? RunPhases<VexorTable> : RunPhases<SqliteTable>, n, indexes,
                        form.mode)
                        ->Iterations(iterations)
                        ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}();

}  // namespace
