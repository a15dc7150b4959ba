// What the stores' benchmarks share: a started engine, a temporary folder, repeatable random keys,
// and a session and a cursor for driving a table data directly (only the fields the table data
// reads; every operation of the session layer is a no-op).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"
#include "tests/fixtures/noop_session.h"

namespace vex::bench {

struct Engine {
    Engine() { Startup(); }
    ~Engine() { Shutdown(); }
};

// A fresh temporary folder, removed with everything in it.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/vexbench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        Path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(Path); }
    std::string Path;
};

// SQLite's journal for the benchmarks beside it: its rollback journal by default, its write-ahead
// log when VEXOR_BENCH_SQLITE_WAL is set (scripts/bench_table.sh runs SQLite's side both ways).
// Every commit reaches the disk either way. Set before the locking mode, so that a later change
// back to normal locking is allowed.
inline bool SqliteWal() {
    const char* wal = std::getenv("VEXOR_BENCH_SQLITE_WAL");
    return wal != nullptr && *wal != '\0' && *wal != '0';
}
inline std::string SqliteJournal() {
    return SqliteWal() ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                       : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; ";
}

// count keys in [0, rows), the same on every run.
inline std::vector<int32_t> LookupKeys(int32_t count, int32_t rows) {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int32_t> pick(0, rows - 1);
    std::vector<int32_t> keys(static_cast<size_t>(count));
    for (auto& k : keys) k = pick(gen);
    return keys;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
using BenchSession = test::TNoOpSession;

class BenchCursor : public TVexCursor {
  public:
    void CreateTable(TVexFieldDefs&, TVexIndexDefs&, TVexConstraintDefs&) override {}
    void DeleteTable() override {}
    void EmptyTable() override {}
    void RenameTable(const std::string&) override {}
    void InternalInitFieldDefs() override {}
    void OpenTableByFieldDefs(TVexFieldDefs&, TVexIndexDefs&, TVexConstraintDefs&) override {}
    void CloseTable() override {}
    void LockTableData() override {}
    void UnlockTableData() override {}
    bool LockTable(TVexLockType, int32_t, int32_t, bool) override { return true; }
    bool UnlockTable(TVexLockType, bool) override { return true; }
    void AddIndex(TVexIndexDef*) override {}
    void DeleteIndex(const std::string&) override {}
    void DeleteAllIndexes() override {}
    std::string FindOrCreateIndex(const TVexStrings&, const TVexStrings&, const TVexStrings&,
                                  bool&) override {
        return {};
    }
    bool IndexExists(const TVexStrings&, const TVexStrings&, const TVexStrings&) override {
        return false;
    }
    void CopyFieldValue(int32_t, bool, int32_t, TVexCursor*) override {}
    void InternalInitRecord(uint8_t*, bool) override {}
    int64_t GetRecordCount() override { return 0; }
    TVexGetRecordResult GetRecordBuffer(TVexGetRecordMode) override { return grrError; }
    void SetRecNo(int64_t) override {}
    int64_t GetRecNo() override { return 0; }
    int32_t CompareRecordsOrder(TVexPageItemID, TVexPageItemID) override { return 0; }
    void InternalFirst() override {}
    void InternalLast() override {}
    void InternalInsert() override {}
    void InternalEdit() override {}
    void InternalCancel(bool) override {}
    void InternalPost(bool) override {}
    void InternalDelete() override {}
    bool IsRecordLocked() override { return false; }
    void ApplyDistinct(const TVexStrings&, const TVexStrings&, const TVexStrings&) override {}
    void ActivateFilters(const std::string&, bool, bool) override {}
    void DeactivateFilters() override {}
    bool Locate(const std::string&, const rtl::Variant&, bool, bool) override { return false; }
    bool FindKey(TVexSearchCondition) override { return false; }
    bool IsAnyRecordMatchCondition(const std::string&, TVexDataOperator,
                                   const TVexVariant&) override {
        return false;
    }
    TVexStream* InternalCreateBlobStream(bool, bool, int32_t, TVexBLOBOpenMode, bool) override {
        return nullptr;
    }
    void InternalCloseBLOB(int32_t) override {}
    void ClearBLOBStreams(bool) override {}
    int64_t LastAutoincValue(int32_t) override { return 0; }
    void BeginBatchUpdate() override {}
    void EndBatchUpdate() override {}
    void CancelBatchUpdate() override {}
    bool CheckConstraints(bool) override { return true; }
};
#pragma GCC diagnostic pop

}  // namespace vex::bench
