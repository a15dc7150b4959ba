// Page cache and disk page manager: commit of 1,000 dirty 4 KiB pages (plain and enciphered)
// beside the same bytes written with pwrite and one fdatasync, a cached page hit beside a plain
// map lookup, and pages read at random from a file larger than the cache (plain and enciphered)
// or in page order, as a scan walks a table larger than the cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/startup.h"
#include "engine/storage/file/disk_page_manager.h"

namespace {

using namespace vex;

constexpr int32_t kPageSize = 4096;
constexpr int32_t kPages = 1000;

// The first pages of a new file: 0 and 1 hold the free-space maps, so the pages added below are
// 2 to 1001.
constexpr int32_t kFirstPage = 2;

std::string BenchFile(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

std::unique_ptr<TVexDiskPageManager> CreateDatabase(const std::string& name,
                                                    const std::string& password,
                                                    int32_t pages = kPages) {
    vex::Startup();
    auto m = std::make_unique<TVexDiskPageManager>();
    m->CreateAndOpenDatabase(name, {password, craRijndael_128}, kPageSize, 8);
    for (int32_t i = 0; i < pages; ++i) {
        TVexPage* p = m->AddPage(TVexSessionID(0), ptTableRecord);
        std::memset(p->PageData(), i & 0xFF, static_cast<size_t>(p->PageDataSize()));
        m->PutPage(p);
    }
    m->ApplyChanges(0);
    return m;
}

void CommitDirtyPages(benchmark::State& state, const std::string& password) {
    const std::string name = BenchFile("page_bench_commit");
    auto m = CreateDatabase(name, password);
    uint8_t stamp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++stamp;
        for (int32_t no = 0; no < kPages; ++no) {
            TVexPage* p =
                m->GetPage(TVexSessionID(0), TVexPageNo(kFirstPage + no), ptTableRecord, false);
            p->PageData()[no % 100] = stamp;
            p->SetIsDirty(true);
            m->PutPage(p);
        }
        state.ResumeTiming();
        m->ApplyChanges(0);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
    m.reset();
    ::unlink(name.c_str());
}

void BM_CommitPlain(benchmark::State& state) {
    CommitDirtyPages(state, "");
}
void BM_CommitRijndael128(benchmark::State& state) {
    CommitDirtyPages(state, "bench password");
}

// What the hardware allows for the same bytes: one pwrite per page and one fdatasync.
void BM_PwriteAndFdatasync(benchmark::State& state) {
    const std::string name = BenchFile("page_bench_pwrite");
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> page(kPageSize, 0x5A);
    for (int32_t no = 0; no < kPages; ++no)
        (void)!::pwrite(fd, page.data(), kPageSize, 380 + int64_t{no} * kPageSize);
    ::fdatasync(fd);
    uint8_t stamp = 0;
    for (auto _ : state) {
        ++stamp;
        for (int32_t no = 0; no < kPages; ++no) {
            page[no % 100] = stamp;
            if (::pwrite(fd, page.data(), kPageSize, 380 + int64_t{no} * kPageSize) != kPageSize)
                state.SkipWithError("pwrite failed");
        }
        ::fdatasync(fd);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
    ::close(fd);
    ::unlink(name.c_str());
}

std::vector<int32_t> RandomPageNumbers() {
    std::mt19937 gen(42);
    std::vector<int32_t> numbers(4096);
    for (auto& n : numbers) n = std::uniform_int_distribution<int32_t>(0, kPages - 1)(gen);
    return numbers;
}

void BM_CachedPageHit(benchmark::State& state) {
    const std::string name = BenchFile("page_bench_hit");
    auto m = CreateDatabase(name, "");
    if (m->CacheCapacity() < kPages) state.SkipWithError("cache smaller than the page set");
    const auto numbers = RandomPageNumbers();
    size_t i = 0;
    for (auto _ : state) {
        TVexPage* p = m->GetPage(TVexSessionID(0), TVexPageNo(kFirstPage + numbers[i++ & 4095]),
                                 ptTableRecord, false);
        benchmark::DoNotOptimize(p->PageData()[0]);
        m->PutPage(p);
    }
    m.reset();
    ::unlink(name.c_str());
}

// Takes the page next() names at each iteration and puts it back, then closes and removes the
// file; "misses" counts the reads from the file per page taken.
template <class Next>
void TakePages(benchmark::State& state, std::unique_ptr<TVexDiskPageManager> m,
               const std::string& name, Next next) {
    int64_t misses = 0;
    for (auto _ : state) {
        TVexPage* p = m->GetPage(TVexSessionID(0), TVexPageNo(next()), ptTableRecord, false);
        misses += p->Reloaded();
        benchmark::DoNotOptimize(p->PageData()[0]);
        m->PutPage(p);
    }
    state.counters["misses"] =
        benchmark::Counter(double(misses) / double(std::max<int64_t>(state.iterations(), 1)));
    m.reset();
    ::unlink(name.c_str());
}

// Pages read at random from a file four times the cache: three reads in four miss the cache and
// go to the file (read, check, and for an enciphered file decipher and checksum), and each evicts
// the least recently used page. "misses" counts the reads per page taken.
void PageMiss(benchmark::State& state, const std::string& password) {
    const std::string name = BenchFile("page_bench_miss");
    const int32_t pages = 4 * kPages;
    auto m = CreateDatabase(name, password, pages);
    if (m->CacheCapacity() < kPages) state.SkipWithError("cache smaller than usual");
    std::mt19937 gen(42);
    std::vector<int32_t> numbers(1 << 16);
    for (auto& n : numbers) n = std::uniform_int_distribution<int32_t>(0, pages - 1)(gen);
    size_t i = 0;
    TakePages(state, std::move(m), name, [&] { return kFirstPage + numbers[i++ & 0xFFFF]; });
}

void BM_PageMissPlain(benchmark::State& state) {
    PageMiss(state, "");
}
void BM_PageMissRijndael128(benchmark::State& state) {
    PageMiss(state, "bench password");
}

// Pages taken in page order over a file twice the cache, forwards or backwards, every page
// ("all": 1) or two of every three (0: the third belongs to another tree, as the index pages
// between a table's record pages): every page taken misses the cache. "misses" as above.
void BM_PageWalk(benchmark::State& state) {
    const std::string name = BenchFile("page_bench_walk");
    const int32_t pages = 2 * kPages;
    auto m = CreateDatabase(name, "", pages);
    if (m->CacheCapacity() < kPages) state.SkipWithError("cache smaller than usual");
    std::vector<int32_t> walk;
    for (int32_t i = 0; i < pages; ++i)
        if (state.range(1) == 1 || i % 3 != 2) walk.push_back(kFirstPage + i);
    if (state.range(0) == 1) std::reverse(walk.begin(), walk.end());
    size_t i = 0;
    TakePages(state, std::move(m), name, [&] {
        const int32_t no = walk[i];
        if (++i == walk.size()) i = 0;
        return no;
    });
}

void BM_MapLookup(benchmark::State& state) {
    std::map<int32_t, std::unique_ptr<std::vector<uint8_t>>> pages;
    for (int32_t no = 0; no < kPages; ++no)
        pages[no] = std::make_unique<std::vector<uint8_t>>(kPageSize, 0);
    const auto numbers = RandomPageNumbers();
    size_t i = 0;
    for (auto _ : state) {
        auto it = pages.find(numbers[i++ & 4095]);
        benchmark::DoNotOptimize((*it->second)[40]);
    }
}

BENCHMARK(BM_CommitPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CommitRijndael128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PwriteAndFdatasync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedPageHit);
BENCHMARK(BM_PageMissPlain);
BENCHMARK(BM_PageMissRijndael128);
BENCHMARK(BM_PageWalk)
    ->ArgNames({"backward", "all"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0});
BENCHMARK(BM_MapLookup);

}  // namespace
