// SELECT through the query component beside SQLite's prepared statements, in one program, on
// database files: a point SELECT by the key with a parameter, a filtered scan that returns 1% of
// the rows, and ORDER BY an indexed and an unindexed column. Both sides have the same
// guarantees: this engine's database is single-user and exclusive, SQLite runs in exclusive
// locking mode with its reads inside one transaction; both cache 4 MiB of pages. The point
// SELECT is measured in multi-user mode too, where each run takes the table's shared lock:
// there SQLite runs in its normal locking mode, each SELECT its own transaction. Rows: VEXOR_BENCH_ROWS (default 10,000
// and 100,000; 1,000,000 when asked for).
// Also the mail check's cycle on its own file: open it, CREATE TABLE IF NOT EXISTS for the five
// tables, read the blocked senders and the known messages, rewrite the 1,000 known messages in
// one transaction (through the live result, as the program does), close.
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

// Serves both as the number of keys asked of LookupKeys and as the fixed iteration count of the
// point SELECT benchmarks.
constexpr int32_t kLookups = 100000;

// Scatters the names so that the order of S doesn't follow that of K: 1 gives "name 7919", 13
// gives 102947 % 100003, "name 2944". The numbers have no leading zeros, so they sort as text and
// not by value.
std::string TextOf(int32_t k) {
    return "name " + std::to_string(k * 7919 % 100003);
}

// A file with table T (K INTEGER key, V INTEGER = K % 100 without index, S VARCHAR(40)) for
// each side, made once per row count.
struct Files {
    // Fills both files with the same rows in the same order and leaves both open in single-user
    // mode, with a transaction open on the SQLite side. This is the state that MultiUser == false
    // stands for.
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
        // K gets the only index. The filter on V and the ORDER BY on S therefore have none to use,
        // which is what the scan and unindexed benchmarks depend on.
        t.AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        t.CreateTable();
        t.Open();
        // One transaction round all the inserts, as on the SQLite side, so that building a large
        // file doesn't pay for a commit at each row.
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

        // A negative cache_size is in KiB: -4000 means 1000 pages of 4 KiB. The journal settings
        // come first in the same string, so SqliteJournal() has to end its last statement with a
        // semicolon.
        sqlite3_open((Dir.Path + "/bench.sqlite").c_str(), &Lite);
        // The same memory for pages on both sides: the engine's cache holds 1000 pages of 4 KiB.
        sqlite3_exec(Lite,
                     (vex::bench::SqliteJournal() +
                      "PRAGMA cache_size=-4000; PRAGMA locking_mode=EXCLUSIVE;")
                         .c_str(),
                     nullptr, nullptr, nullptr);
        // INTEGER PRIMARY KEY makes K the rowid, so SQLite finds a key in the table's own tree
        // without a second index. The closing BEGIN opens the transaction for the inserts below.
        sqlite3_exec(Lite,
                     "CREATE TABLE T (K INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(40)); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO T VALUES (?, ?, ?)", -1, &ins, nullptr);
        for (int32_t k = 0; k < rows; ++k) {
            const std::string s = TextOf(k);
            sqlite3_bind_int(ins, 1, k);
            sqlite3_bind_int(ins, 2, k % 100);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the binding doesn't depend on the
            // lifetime of s, which ends with each pass of the loop.
            sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(Lite, "COMMIT; BEGIN", nullptr, nullptr, nullptr);  // reads in one transaction
    }
    // Both files shared with other processes, or both single-user again.
    void SetMultiUser(bool multiUser) {
        // Does nothing when the mode is unchanged. This matters for SQLite: sqlite3_exec stops at
        // the first error, so a second COMMIT without a transaction, or a BEGIN inside one, would
        // fail and leave the rest of its batch unrun.
        if (multiUser == MultiUser) return;
        MultiUser = multiUser;
        // The flags are changed while the database is closed and the session's connections are
        // dropped, and the file is then opened again in the new mode.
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
        // Only single-user mode keeps a transaction open between benchmarks; in multi-user mode
        // SetMultiUser has already committed it.
        if (!MultiUser) sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr);
        // sqlite3_close refuses to close while prepared statements remain, so every benchmark
        // finalizes its own before it returns.
        sqlite3_close(Lite);
        Db.Close();
        DefaultSession->DropConnections();
    }
    // Returns a prepared query, so parsing stays outside the timed loops. The caller sets any
    // parameters and opens and closes it for each run, and must destroy it before FilesFor
    // replaces the files.
    std::unique_ptr<TVexQuery> Query(const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("BENCH");
        q->SetRequestLive(true);
        q->SetSQL(sql);
        q->Prepare();
        return q;
    }

    int32_t Rows;
    // Also tells whether SQLite has a transaction open: true means none, false means one begun by
    // the constructor or by SetMultiUser.
    bool MultiUser = false;
    // Declared before Db, so it is ready when the constructor builds the paths and is destroyed
    // after Db.
    TempDir Dir;
    TVexDatabase Db;
    sqlite3* Lite = nullptr;
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// Keeps one pair of files at a time, and the reference is good until a call with another row
// count. Benchmarks that run with 10,000, 100,000 and again 10,000 rows build the files three
// times, before their timed loops.
Files& FilesFor(int32_t rows, bool multiUser = false) {
    // The engine must be constructed before the static below: statics are destroyed in reverse
    // order, so at exit the files are closed while the engine still exists.
    TheEngine();
    static std::unique_ptr<Files> files;
    if (!files || files->Rows != rows) {
        // The old pair goes first. Assignment alone would build the new one while the old still
        // had the database name BENCH open.
        files.reset();
        files = std::make_unique<Files>(rows);
    }
    files->SetMultiUser(multiUser);
    return *files;
}

// Reads every row of an open query, every field.
int64_t Drain(TVexQuery& q) {
    // The sum uses a value from both columns, so the reads can't be dropped as unused. The query
    // must return an integer first and a text second.
    int64_t sum = 0;
    for (q.First(); !q.Eof(); q.Next())
        sum += q.Fields()[0]->AsInteger() + static_cast<int64_t>(q.Fields()[1]->AsString().size());
    return sum;
}

// Gives the same kind of sum as Drain: the integer plus the length of the text in bytes. Any
// result other than a row ends the loop, an error included.
int64_t DrainLite(sqlite3_stmt* st) {
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        sum += sqlite3_column_int(st, 0) + sqlite3_column_bytes(st, 1);
    // Without the reset, the next sqlite3_bind_int on this statement would fail with
    // SQLITE_MISUSE. The reset keeps the bound values.
    sqlite3_reset(st);
    return sum;
}

void PointSelectVexor(benchmark::State& state, bool multiUser) {
    Files& f = FilesFor(static_cast<int32_t>(state.range(0)), multiUser);
    const auto keys = LookupKeys(kLookups, f.Rows);
    // Prepared once. Each iteration pays for setting the parameter, opening, reading the row and
    // closing, which in multi-user mode includes the table's lock.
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
    // The same arguments as in PointSelectVexor, so both sides are asked for keys in the same way.
    const auto keys = LookupKeys(kLookups, f.Rows);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.Lite, "SELECT K, S FROM T WHERE K = ?", -1, &st, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        // SQLite numbers parameters from 1. The modulo starts the keys again if the iterations
        // outnumber them.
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

// Runs a statement without parameters, always in single-user mode, since FilesFor is called with
// its default. Each iteration opens the prepared query, reads it to the end and closes it.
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
    // DrainLite resets the statement after each pass, so the next iteration runs the SELECT from
    // the start.
    for (auto _ : state) benchmark::DoNotOptimize(DrainLite(st));
    sqlite3_finalize(st);
}

// V is K % 100, so the matches are 7, 107, 207 and so on: 100 rows out of 10,000.
const std::string kScan = "SELECT K, S FROM T WHERE V = 7";
// K is indexed on both sides, so the rows can be read in key order, from the end, without a sort.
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

// --- the check cycle ---

constexpr int32_t kKnownMessages = 1000;
// Added in cycle 0 only; later cycles just read them.
constexpr int32_t kBlocked = 50;

// Both engines run these same strings, so the SQL must stay within what both accept. From the
// second cycle on the tables exist and the statements change nothing.
const std::vector<std::string> kCreates{
    "CREATE TABLE IF NOT EXISTS CUENTAS (DENOMINACION VARCHAR(30), POP VARCHAR(40), PUERTO "
    "INTEGER, USUARIO VARCHAR(50), IMAP VARCHAR(15), SEG VARCHAR(15), SEG2 VARCHAR(15), CLAVE "
    "VARCHAR(30), COLOR VARCHAR(20), AVISOS INTEGER, SONIDO VARCHAR(50))",
    "CREATE TABLE IF NOT EXISTS CORREO (UID VARCHAR(200), CUENTAID VARCHAR(30), VISTO BOOLEAN)",
    "CREATE TABLE IF NOT EXISTS CUMPLEANOS (NOMBRE VARCHAR(200), FECHA DATE, FECHA_AVISO DATE)",
    "CREATE TABLE IF NOT EXISTS CALENDARIO (FECHAINICIO DATE, FECHAFINAL DATE, ASUNTO "
    "VARCHAR(200), CUERPO VARCHAR(200), FECHA_AVISO DATE)",
    "CREATE TABLE IF NOT EXISTS BLOQUEADOS (PALABRA VARCHAR(200), CODIGO VARCHAR(1))"};

// The cycle is part of the ID, so each rewrite stores new values: cycle 3, message 12 starts with
// "<3.12.".
std::string MessageID(int32_t cycle, int32_t n) {
    return "<" + std::to_string(cycle) + "." + std::to_string(n) + ".check@mail.example.com>";
}

struct CheckFiles {
    TempDir Dir;
    std::string Vex = Dir.Path + "/check.vex";
    std::string Lite = Dir.Path + "/check.sqlite";
};

// Reads every row of a table through a live query, as the program does (ExecSQL, then Open).
int64_t ReadTable(const std::string& table) {
    // Finds the database by its name, so CheckCycleVexor must have it open. The sum of the first
    // column's lengths makes sure the field is really read.
    TVexQuery q;
    q.SetDatabaseName("CHECK");
    q.SetSQL("SELECT * FROM " + table);
    q.ExecSQL();
    q.SetRequestLive(true);
    q.Open();
    int64_t sum = 0;
    for (q.First(); !q.Eof(); q.Next())
        sum += static_cast<int64_t>(q.Fields()[0]->AsString().size());
    q.Close();
    return sum;
}

// One whole check, from opening the file to closing it. Cycle 0 must come first on a new file,
// because it alone adds the blocked senders.
void CheckCycleVexor(const CheckFiles& files, int32_t cycle) {
    TVexDatabase db;
    db.SetDatabaseName("CHECK");
    db.SetDatabaseFileName(files.Vex);
    db.SetExclusive(true);
    if (!db.Exists()) db.CreateDatabase();
    db.Open();
    for (const auto& sql : kCreates) {
        TVexQuery q;
        q.SetDatabaseName("CHECK");
        q.SetSQL(sql);
        q.ExecSQL();
    }
    // The query lives in this block only, so it is gone before BLOQUEADOS is read below.
    if (cycle == 0) {
        TVexQuery q;
        q.SetDatabaseName("CHECK");
        q.SetSQL("SELECT * FROM BLOQUEADOS");
        q.SetRequestLive(true);
        q.Open();
        for (int32_t n = 0; n < kBlocked; ++n) {
            q.Append();
            q.FieldByName("PALABRA")->SetAsString("blocked" + std::to_string(n) + "@example.com");
            q.FieldByName("CODIGO")->SetAsString("E");
            q.Post();
        }
    }
    benchmark::DoNotOptimize(ReadTable("BLOQUEADOS"));
    benchmark::DoNotOptimize(ReadTable("CORREO"));
    {
        TVexQuery q;
        q.SetDatabaseName("CHECK");
        q.SetSQL("SELECT * FROM CORREO");
        q.SetRequestLive(true);
        // Begun before the query opens and committed after it closes, so the deletes and the
        // inserts become one change to the file.
        db.StartTransaction();
        // The delete loop has no Next: it relies on Delete to leave the cursor on a remaining row
        // until none is left. In cycle 0 the table is empty and the loop is skipped; later it
        // removes 1,000 rows.
        q.Open();
        while (!q.Eof()) q.Delete();
        for (int32_t n = 0; n < kKnownMessages; ++n) {
            q.Append();
            q.FieldByName("UID")->SetAsString(MessageID(cycle, n));
            // Spreads the messages over account0, account1 and account2; VISTO is true for the
            // even ones, 500 of the 1,000.
            q.FieldByName("CUENTAID")->SetAsString("account" + std::to_string(n % 3));
            q.FieldByName("VISTO")->SetAsBoolean(n % 2 == 0);
            q.Post();
        }
        q.Close();
        db.Commit(true);
    }
    db.Close();
}

// Takes the same steps as CheckCycleVexor with the same rows, on a connection opened and closed
// within the cycle.
void CheckCycleLite(const CheckFiles& files, int32_t cycle) {
    sqlite3* lite = nullptr;
    sqlite3_open(files.Lite.c_str(), &lite);
    // Set before the tables are touched, so the locks SQLite takes afterwards are kept until the
    // connection closes.
    sqlite3_exec(lite, (vex::bench::SqliteJournal() + "PRAGMA locking_mode=EXCLUSIVE;").c_str(), nullptr,
                 nullptr, nullptr);
    for (const auto& sql : kCreates) sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr);
    // The caller must finalize the statement it gets, or sqlite3_close below couldn't close the
    // file.
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(lite, sql, -1, &st, nullptr);
        return st;
    };
    if (cycle == 0) {
        sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
        // The code is a literal, so the word is the only parameter.
        sqlite3_stmt* ins = prepare("INSERT INTO BLOQUEADOS VALUES (?, 'E')");
        for (int32_t n = 0; n < kBlocked; ++n) {
            const std::string s = "blocked" + std::to_string(n) + "@example.com";
            sqlite3_bind_text(ins, 1, s.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (const char* sql : {"SELECT * FROM BLOQUEADOS", "SELECT * FROM CORREO"}) {
        sqlite3_stmt* st = prepare(sql);
        int64_t sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_bytes(st, 0);
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(st);
    }
    // A DELETE without WHERE lets SQLite empty the table without visiting each row, while the
    // other side deletes through its cursor one row at a time.
    sqlite3_exec(lite, "BEGIN; DELETE FROM CORREO", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = prepare("INSERT INTO CORREO VALUES (?, ?, ?)");
    for (int32_t n = 0; n < kKnownMessages; ++n) {
        const std::string uid = MessageID(cycle, n);
        const std::string account = "account" + std::to_string(n % 3);
        sqlite3_bind_text(ins, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, account.c_str(), -1, SQLITE_TRANSIENT);
        // SQLite has no separate boolean type, so VISTO is stored as 1 or 0.
        sqlite3_bind_int(ins, 3, n % 2 == 0);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(lite);
}

void BM_CheckCycle_Vexor(benchmark::State& state) {
    TheEngine();
    CheckFiles files;
    // Starts from 0 at each call, with new files. The library may call the function several times
    // while it settles on an iteration count.
    int32_t cycle = 0;
    CheckCycleVexor(files, cycle++);  // the file and its rows as after the first check
    for (auto _ : state) CheckCycleVexor(files, cycle++);
    // Done here because the directory in files is destroyed on return, and the connections should
    // be gone by then.
    DefaultSession->DropConnections();
}

void BM_CheckCycle_SQLite(benchmark::State& state) {
    CheckFiles files;
    int32_t cycle = 0;
    // Cycle 0 creates the tables and the first rows untimed, so each timed cycle replaces 1,000
    // existing messages.
    CheckCycleLite(files, cycle++);
    for (auto _ : state) CheckCycleLite(files, cycle++);
}

// Runs when the benchmarks are registered, before main, so the variable must be set when the
// program starts. "1000000" gives that one size; text that isn't a number makes atoi return 0, and
// the two defaults are used.
void RowCounts(benchmark::internal::Benchmark* b) {
    if (const char* rows = std::getenv("VEXOR_BENCH_ROWS");
        rows != nullptr && std::atoi(rows) > 0) {
        b->Arg(std::atoi(rows));
        return;
    }
    b->Arg(10000)->Arg(100000);
}

// The fixed count gives both engines the same number of lookups, whatever their speed.
BENCHMARK(BM_PointSelect_Vexor)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_PointSelect_SQLite)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_PointSelectMultiUser_Vexor)->Apply(RowCounts)->Iterations(kLookups);
BENCHMARK(BM_PointSelectMultiUser_SQLite)->Apply(RowCounts)->Iterations(kLookups);
// With no fixed count, the library chooses the iterations and may call the function again;
// FilesFor then returns the files it already has.
BENCHMARK(BM_Scan1Percent_Vexor)->Apply(RowCounts);
BENCHMARK(BM_Scan1Percent_SQLite)->Apply(RowCounts);
BENCHMARK(BM_OrderByIndexed_Vexor)->Apply(RowCounts);
BENCHMARK(BM_OrderByIndexed_SQLite)->Apply(RowCounts);
BENCHMARK(BM_OrderByUnindexed_Vexor)->Apply(RowCounts);
BENCHMARK(BM_OrderByUnindexed_SQLite)->Apply(RowCounts);
BENCHMARK(BM_CheckCycle_Vexor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCycle_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace
