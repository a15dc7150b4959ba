// Memory and scale of one query beside SQLite, in one program, on database files: a join of a
// table of N rows (10,000, 100,000 and 1,000,000; VEXOR_BENCH_BIG caps N) to a 1,000-row table
// on a column without an index, grouped into N/10 groups and ordered by an aggregate. Each size
// reports the time per row and the growth of resident memory while one query runs (peak RSS,
// reset through /proc/self/clear_refs, less the RSS before), measured in a child process that
// opens the files afresh before this process has run any query. This engine's database is
// single-user and exclusive; SQLite runs in exclusive locking mode with its default cache and
// temporary store.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/db/field.h"

namespace {

using namespace vex;
using vex::bench::Engine;
using vex::bench::TempDir;

constexpr int32_t kDimRows = 1000;
constexpr int32_t kSizes[] = {10000, 100000, 1000000};

const std::string kQuery =
    "SELECT BIG.G, DIM.NAME, COUNT(*) AS N, SUM(BIG.V) AS T FROM BIG JOIN DIM ON BIG.K = DIM.K "
    "GROUP BY BIG.G, DIM.NAME ORDER BY T DESC, BIG.G";

int32_t MaxRows() {
    const char* rows = std::getenv("VEXOR_BENCH_BIG");
    return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1000000;
}

// Row i of BIG: ID i, K the same for the ten rows of a group, G the group, V, S.
int32_t KOf(int32_t i) {
    return static_cast<int32_t>((int64_t{i / 10} * 7919) % kDimRows);
}

TempDir& Dir() {
    static TempDir dir;
    return dir;
}
std::string VexFile(int32_t n) {
    return Dir().Path + "/big" + std::to_string(n) + ".vex";
}
std::string LiteFile(int32_t n) {
    return Dir().Path + "/big" + std::to_string(n) + ".sqlite";
}

// Runs f in a child process and returns what it wrote to the pipe, or -1 when it failed.
int64_t InChild(const std::function<int64_t()>& f) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int64_t v = f();
        if (write(fds[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    int64_t v = -1;
    if (read(fds[0], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) v = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? v : -1;
}

int64_t StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
    return -1;
}

// Peak RSS growth in KiB while f runs. Free heap pages go back first, so that reusing them
// counts.
int64_t PeakGrowth(const std::function<void()>& f) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = StatusKiB("VmRSS");
    f();
    return StatusKiB("VmHWM") - before;
}

void MakeFiles(int32_t n) {
    // In a child, so that the measuring process starts without their caches.
    const int64_t ok = InChild([n] {
        TVexDatabase db;
        db.SetDatabaseName("MAKE");
        db.SetDatabaseFileName(VexFile(n));
        db.SetExclusive(true);
        db.CreateDatabase();
        db.Open();
        auto fill = [&](const std::string& name, int32_t rows, bool big) {
            TVexTable t;
            t.SetDatabaseName("MAKE");
            t.SetTableName(name);
            auto& f = t.AdvFieldDefs();
            if (big) {
                f.Add("ID", aftInteger, 0, true);
                f.Add("K", aftInteger, 0, false);
                f.Add("G", aftInteger, 0, false);
                f.Add("V", aftInteger, 0, false);
                f.Add("S", aftString, 20, false);
                t.AdvIndexDefs().Add("PK_ID", "ID", db::ixPrimary | db::ixUnique);
            } else {
                f.Add("K", aftInteger, 0, true);
                f.Add("NAME", aftString, 20, false);
                t.AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
            }
            t.CreateTable();
            t.Open();
            db.Handle()->StartTransaction();
            for (int32_t i = 0; i < rows; ++i) {
                t.Append();
                if (big) {
                    t.Fields()[0]->SetAsInteger(i);
                    t.Fields()[1]->SetAsInteger(KOf(i));
                    t.Fields()[2]->SetAsInteger(i / 10);
                    t.Fields()[3]->SetAsInteger(i % 97);
                    t.Fields()[4]->SetAsString("row " + std::to_string(i));
                } else {
                    t.Fields()[0]->SetAsInteger(i);
                    t.Fields()[1]->SetAsString("name " + std::to_string(i));
                }
                t.Post();
            }
            db.Handle()->Commit(true);
            t.Close();
        };
        fill("BIG", n, true);
        fill("DIM", kDimRows, false);
        db.Close();
        DefaultSession->DropConnections();

        sqlite3* lite = nullptr;
        sqlite3_open(LiteFile(n).c_str(), &lite);
        sqlite3_exec(lite,
                     "PRAGMA journal_mode=DELETE;"
                     "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, K INTEGER, G INTEGER, V INTEGER,"
                     " S VARCHAR(20));"
                     "CREATE TABLE DIM (K INTEGER PRIMARY KEY, NAME VARCHAR(20)); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* big = nullptr;
        sqlite3_prepare_v2(lite, "INSERT INTO BIG VALUES (?, ?, ?, ?, ?)", -1, &big, nullptr);
        for (int32_t i = 0; i < n; ++i) {
            const std::string s = "row " + std::to_string(i);
            sqlite3_bind_int(big, 1, i);
            sqlite3_bind_int(big, 2, KOf(i));
            sqlite3_bind_int(big, 3, i / 10);
            sqlite3_bind_int(big, 4, i % 97);
            sqlite3_bind_text(big, 5, s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(big);
            sqlite3_reset(big);
        }
        sqlite3_finalize(big);
        sqlite3_stmt* dim = nullptr;
        sqlite3_prepare_v2(lite, "INSERT INTO DIM VALUES (?, ?)", -1, &dim, nullptr);
        for (int32_t i = 0; i < kDimRows; ++i) {
            const std::string s = "name " + std::to_string(i);
            sqlite3_bind_int(dim, 1, i);
            sqlite3_bind_text(dim, 2, s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(dim);
            sqlite3_reset(dim);
        }
        sqlite3_finalize(dim);
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(lite);
        return int64_t{1};
    });
    if (ok != 1) std::abort();
}

bool Prepared(int32_t n) {
    static std::map<int32_t, bool> made;
    if (!made[n]) {
        MakeFiles(n);
        made[n] = true;
    }
    return true;
}

// One side of the comparison: opens its files, runs the query and reads every row.
struct Vexor {
    explicit Vexor(int32_t n) {
        Db.SetDatabaseName("MEM");
        Db.SetDatabaseFileName(VexFile(n));
        Db.SetExclusive(true);
        Db.Open();
        Q.SetDatabaseName("MEM");
        Q.SetSQL(kQuery);
        Q.Prepare();
    }
    ~Vexor() {
        Q.UnPrepare();
        Db.Close();
        DefaultSession->DropConnections();
    }
    int64_t Run() {
        int64_t rows = 0, sum = 0;
        Q.Open();
        for (Q.First(); !Q.Eof(); Q.Next()) {
            sum += Q.Fields()[3]->AsInteger();
            ++rows;
        }
        Q.Close();
        benchmark::DoNotOptimize(sum);
        return rows;
    }
    TVexDatabase Db;
    TVexQuery Q;
};

struct Lite {
    explicit Lite(int32_t n) {
        sqlite3_open(LiteFile(n).c_str(), &Db);
        sqlite3_exec(Db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(Db, kQuery.c_str(), -1, &St, nullptr);
    }
    ~Lite() {
        sqlite3_finalize(St);
        sqlite3_close(Db);
    }
    int64_t Run() {
        int64_t rows = 0, sum = 0;
        while (sqlite3_step(St) == SQLITE_ROW) {
            sum += sqlite3_column_int(St, 3);
            ++rows;
        }
        sqlite3_reset(St);
        benchmark::DoNotOptimize(sum);
        return rows;
    }
    sqlite3* Db = nullptr;
    sqlite3_stmt* St = nullptr;
};

template <typename Side>
void Measure(benchmark::State& state) {
    static Engine engine;
    const int32_t n = static_cast<int32_t>(state.range(0));
    if (n > MaxRows()) {
        state.SkipWithError("above VEXOR_BENCH_BIG");
        return;
    }
    Dir();  // made here, so that the children share it
    // Before this process runs any query: the first query on freshly opened files, alone in a
    // child, for every size and both sides.
    static std::map<int32_t, std::pair<int64_t, int64_t>> growths;
    if (growths.empty()) {
        for (const int32_t rows : kSizes) {
            if (rows > MaxRows()) continue;
            Prepared(rows);
            auto measure = [rows]<typename S>() {
                return InChild([rows] {
                    S side(rows);
                    return PeakGrowth([&] { side.Run(); });
                });
            };
            growths[rows] = {measure.template operator()<Vexor>(),
                             measure.template operator()<Lite>()};
        }
    }
    const int64_t growth = std::is_same_v<Side, Vexor> ? growths[n].first : growths[n].second;
    int64_t rows = 0;
    {
        Side side(n);
        for (auto _ : state) rows = side.Run();
    }
    if (rows != n / 10) state.SkipWithError("wrong number of result rows");
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
    state.counters["time_per_row"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.counters["result_rows"] = static_cast<double>(rows);
}

void BM_JoinGroupOrder_Vexor(benchmark::State& s) {
    Measure<Vexor>(s);
}
void BM_JoinGroupOrder_SQLite(benchmark::State& s) {
    Measure<Lite>(s);
}

BENCHMARK(BM_JoinGroupOrder_Vexor)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinGroupOrder_SQLite)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond);

}  // namespace
