// The writer of the crash tests, run in a child process (the crash_writer program, or a fork of
// the test): opens a database file made by RowStore::Create, checks it holds the state before
// transaction `first`, then commits transactions first.. of the run plan. With killAt > 0 the
// file layer's crash hook kills the process at that write. Each step goes to outFd as one line
// "<step> <txn> <writes since the start>" in one unbuffered write, so the parent knows how far
// it came. Returns 0, or 3 when the file did not hold what it should at the start. A root below
// 0 drives the table through a local session and cursor (CursorStore), else through the record
// manager on that page index root (RowStore); multiUser opens that session multi-user.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/storage/file/crash_point.h"
#include "engine/storage/whole/crash_workload.h"
#include "engine/storage/whole/cursor_store.h"
#include "engine/storage/whole/row_store.h"

namespace vex::test {

template <class Store>
int DriveCrashWriter(Store& store, size_t first, int outFd, int64_t start) {
    auto report = [&](const char* step, size_t txn) {
        const std::string line = std::string(step) + " " + std::to_string(txn) + " " +
                                 std::to_string(DatabaseFileWriteCount() - start) + "\n";
        (void)!::write(outFd, line.data(), line.size());
    };
    const RunPlan plan = MakeRunPlan();
    if (store.RepairNeeded()) {
        std::fprintf(stderr, "crash writer: the file needs repair\n");
        return 3;
    }
    const RowScan scan = store.Scan();
    if (scan.Rows != plan.States[first - 1] || scan.MixedRows != 0) {
        std::fprintf(stderr, "crash writer: %zu rows, %d mixed; expected %zu\n", scan.Rows.size(),
                     scan.MixedRows, plan.States[first - 1].size());
        return 3;
    }
    report("open", 0);
    for (size_t t = first; t < plan.Transactions.size(); ++t) {
        report("begin", t);
        for (const RowChange& change : plan.Transactions[t]) store.Apply(change);
        report("commit", t);
        store.Commit();
        report("done", t);
    }
    SetCrashAtWrite(0);
    return 0;
}

inline int RunCrashWriter(const std::string& fileName, int32_t root, size_t first, int64_t killAt,
                          const std::string& password, int outFd, bool multiUser = false) {
    if (first < 1 || first >= MakeRunPlan().Transactions.size()) return 2;
    const int64_t start = DatabaseFileWriteCount();
    SetCrashAtWrite(killAt);
    if (root < 0) {
        CursorStore store(fileName, password, multiUser);
        return DriveCrashWriter(store, first, outFd, start);
    }
    RowStore store(fileName, root, password);
    return DriveCrashWriter(store, first, outFd, start);
}

}  // namespace vex::test
