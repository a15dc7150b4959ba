// Free space and record locks: 100,000 pages allocated and freed through the free-space manager
// (one commit per 1,000 pages), and 100,000 record locks taken and released in one session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "engine/storage/catalog/lock_manager.h"
#include "engine/storage/file/disk_page_manager.h"

namespace {

using namespace vex;

// Both benchmarks drive the storage classes directly, with no SQL above them. Startup comes first,
// then a database file of the benchmark's own is created, worked on in the timed loop, and
// unlinked at the end. The page benchmark keeps one manager throughout; the lock benchmark builds
// its file with one manager and measures with a second.
constexpr int32_t kPages = 100000;
constexpr int32_t kBatch = 1000;
constexpr int32_t kLocks = 100000;

// An unset or empty TMPDIR falls back to /tmp. The process id keeps simultaneous runs apart, as in
// /tmp/space_bench_pages.1234.
std::string BenchFile(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// Per iteration: 100,000 AddPage and 100,000 RemovePage, committed every 1,000 pages.
void BM_AllocateAndFreePages(benchmark::State& state) {
    vex::Startup();
    const std::string name = BenchFile("space_bench_pages");
    auto m = std::make_unique<TVexDiskPageManager>();
    m->CreateAndOpenDatabase(name, {}, 4096, 8);
    std::vector<int32_t> pages(kPages);
    for (auto _ : state) {
        for (int32_t i = 0; i < kPages; ++i) {
            TVexPage* p = m->AddPage(TVexSessionID(0), ptTableRecord);
            // The number is read before PutPage, because p is not used once the page is handed
            // back.
            pages[static_cast<size_t>(i)] = p->PageNo();
            m->PutPage(p);
            // i + 1 puts the first commit after page 1,000 (i = 999). kPages is a multiple of
            // kBatch, so no uncommitted tail remains.
            if ((i + 1) % kBatch == 0) m->ApplyChanges(0);
        }
        for (int32_t i = 0; i < kPages; ++i) {
            m->RemovePage(TVexSessionID(0), TVexPageNo(pages[static_cast<size_t>(i)]));
            if ((i + 1) % kBatch == 0) m->ApplyChanges(0);
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * int64_t{kPages});
    // The manager is destroyed before its file is unlinked.
    m.reset();
    ::unlink(name.c_str());
}

// Per iteration: 100,000 LockRecord and UnlockRecord pairs of one session in a multi-user file.
void BM_RecordLocks(benchmark::State& state) {
    vex::Startup();
    const std::string name = BenchFile("space_bench_locks");
    int32_t table = -1;
    {
        // The inner scope destroys this manager before the same file is opened again in shared
        // mode.
        TVexDiskPageManager m;
        m.CreateAndOpenDatabase(name, {}, 4096, 8);
        TVexTableLocksFile file(m);
        table = file.CreateFile(500);
        m.ApplyChanges(SystemSessionID);
    }
    TVexDiskPageManager m;
    bool readOnly = false, repair = false, multiUser = true;
    m.OpenDatabase(name, {}, readOnly, repair, TVexDiskPageManager::TVexFileSharing::Shared,
                   multiUser);
    TVexDatabaseTableLockManager locks(500, m);
    TVexTableLocksFile file(m);
    file.OpenFile(table);
    for (auto _ : state) {
        for (int32_t i = 0; i < kLocks; ++i) {
            // i = 250 gives {2, 50}. All 100,000 pairs are distinct, and one lock is released
            // before the next is taken.
            const TVexPageItemID record{i / 100, static_cast<uint16_t>(i % 100)};
            if (!locks.LockRecord(0, file, record, 1, 1) || !locks.UnlockRecord(0, file, record))
                state.SkipWithError("record lock refused");
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kLocks});
    m.CloseDatabase();
    ::unlink(name.c_str());
}

BENCHMARK(BM_AllocateAndFreePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RecordLocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
