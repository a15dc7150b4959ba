// B-tree of 8-byte integer keys in 4 KiB index pages (all pages cached in the session) beside
// std::multimap doing the same: 1,000,000 random inserts, 1,000,000 point searches and a full
// ordered walk, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/startup.h"
#include "engine/storage/btree/btree_page.h"
#include "engine/storage/btree/record_key_ref.h"
#include "engine/storage/file/page_manager.h"

namespace {

using namespace vex;

// Loads a B-tree and a multimap with the same pseudo-random keys and times inserts, searches and
// ordered walks on each. Tree ties together the key description, a page manager that lives in
// memory and the number of the root page, and starts each operation by fetching the root through
// that number. Searches and walks share one container per side, filled from seed 1 on first use,
// while the insert runs build fresh ones from seed 2. The page size must be set before any page is
// added, which the page manager's constructor takes care of.
constexpr int32_t kPageSize = 4096;
constexpr int kCount = 1000000;
// Every page call passes this one session, so an insert works on the pages that earlier inserts
// changed.
constexpr int32_t kSession = 0;

// A page manager with no storage behind it. Reads report failure and writes do nothing, so it
// works only while every page stays in the session's cache.
class MemoryPages : public TVexPageManager {
  public:
    MemoryPages() { SetPageSizes(kPageSize, 40); }
    void InternalAddPage(TVexPage* page) override {
        // The page takes the current count as its number and the count then grows by one, so
        // numbers are handed out in sequence. Removing a page does not give its number back.
        page->SetPageNo(FPageCount++);
        page->AllocPageBuffer();
    }
    void InternalRemovePage(int32_t) override {}
    bool InternalReadPage(TVexPage*) override { return false; }
    void InternalWritePage(TVexPage*) override {}
};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same keys on every
// run. They span all 64 bits, so about half are negative.
std::vector<int64_t> Keys(uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<int64_t> keys(kCount);
    for (auto& k : keys) k = static_cast<int64_t>(gen());
    return keys;
}

struct Tree {
    Tree() {
        vex::Startup();
        TVexKeyColumn column;
        column.FieldName = "K";
        // A key image is 9 bytes: one leading byte, left at 0 here, then the 8 bytes of the value.
        // Insert, Find and the walk rely on this offset of 1.
        column.MemoryOffset = 1;
        column.MemoryDataSize = 8;
        column.DataType = bftSignedInt64;
        KeyRef.AssignColumns({column}, nullptr);
        // Must equal the size of the ref array in Insert.
        KeyRef.SetReferenceSize(6);
        Pages = std::make_unique<MemoryPages>();
        TVexBTreePage root = TVexBTreePage(Pages.get(), &KeyRef).AddIndexPage(kSession);
        root.InitAsRoot();
        root.MarkDirty();
        // Only the number is kept; the page handle is dropped and fetched again when needed.
        RootPageNo = root.PageNo();
    }
    // RootPageNo is set once and never updated, so this depends on the tree keeping its root on
    // the same page as it grows.
    TVexBTreePage Root() {
        return TVexBTreePage(Pages.get(), &KeyRef).GetIndexPage(kSession, RootPageNo);
    }
    void Insert(int64_t k, int32_t row) {
        uint8_t key[9] = {0}, ref[6];
        // The value is stored low byte first: 258 becomes 02 01 00 00 00 00 00 00 after the
        // leading byte. The cast keeps the bits of negative keys, and the signed column type gives
        // them their order.
        PutLE64(key + 1, static_cast<uint64_t>(k));
        // The row number serves as the page number of the reference, with item 0, so every entry
        // gets a different reference.
        TVexPageItemID{row, 0}.StoreTo(ref);
        TVexKeyPath path;
        Root().InsertLeafEntry(kSession, key, ref, path);
    }
    bool Find(int64_t k, TVexKeyPath& path) {
        uint8_t key[9] = {0};
        PutLE64(key + 1, static_cast<uint64_t>(k));
        // Callers reuse one path for many searches, so the positions of the last one are dropped
        // first.
        path.Clear();
        return Root().FindByCondition(kSession, true, key, scEqual, path);
    }

    TVexRecordKeyRef KeyRef;
    std::unique_ptr<MemoryPages> Pages;
    int32_t RootPageNo = -1;
};

// The tree is allocated once and kept until the program ends, so the search and walk benchmarks
// share it and none of them pays for filling it.
Tree& Filled() {
    static Tree* tree = [] {
        auto* t = new Tree;
        const auto keys = Keys(1);
        for (int i = 0; i < kCount; ++i) t->Insert(keys[size_t(i)], i);
        return t;
    }();
    return *tree;
}

std::multimap<int64_t, TVexPageItemID>& FilledMap() {
    static auto* map = [] {
        auto* m = new std::multimap<int64_t, TVexPageItemID>;
        const auto keys = Keys(1);
        for (int i = 0; i < kCount; ++i) m->emplace(keys[size_t(i)], TVexPageItemID{i, 0});
        return m;
    }();
    return *map;
}

// The keys are made outside the timing; setting up an empty tree is inside it, a small part beside
// a million inserts.
void BM_TreeInsert(benchmark::State& state) {
    const auto keys = Keys(2);
    for (auto _ : state) {
        Tree tree;
        for (int i = 0; i < kCount; ++i) tree.Insert(keys[size_t(i)], i);
        benchmark::DoNotOptimize(tree.RootPageNo);
        state.PauseTiming();
        // Discards the session's pages while the clock is stopped, so that giving them up is not
        // counted as insert time. The multimap run clears its nodes at the same point.
        tree.Pages->CancelChanges(kSession);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_MultimapInsert(benchmark::State& state) {
    const auto keys = Keys(2);
    for (auto _ : state) {
        std::multimap<int64_t, TVexPageItemID> map;
        for (int i = 0; i < kCount; ++i) map.emplace(keys[size_t(i)], TVexPageItemID{i, 0});
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_TreeSearch(benchmark::State& state) {
    Tree& tree = Filled();
    // Seed 1 repeats the loaded keys, so every probe must hit. The shuffle keeps the probes from
    // following the order of insertion, and its fixed seed gives the multimap search the same
    // order.
    auto probes = Keys(1);
    std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
    TVexKeyPath path;
    for (auto _ : state) {
        int found = 0;
        // Find's bool adds 0 or 1; the total is checked below, which also keeps the searches from
        // being optimized away.
        for (const int64_t k : probes) found += tree.Find(k, path);
        if (found != kCount) state.SkipWithError("a key was not found");
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_MultimapSearch(benchmark::State& state) {
    auto& map = FilledMap();
    auto probes = Keys(1);
    std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
    for (auto _ : state) {
        int found = 0;
        for (const int64_t k : probes) found += map.find(k) != map.end();
        if (found != kCount) state.SkipWithError("a key was not found");
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Descends once to the leftmost leaf, then follows the right-hand links from leaf to leaf without
// going back through the upper levels.
void BM_TreeWalk(benchmark::State& state) {
    Tree& tree = Filled();
    for (auto _ : state) {
        TVexKeyPath path;
        tree.Root().GetFirstPosition(kSession, path);
        int64_t sum = 0, n = 0;
        // A page number of -1 marks the end of the leaf chain.
        for (int32_t pageNo = path.Last().PageNo; pageNo != -1;) {
            TVexBTreePage leaf =
                TVexBTreePage(tree.Pages.get(), &tree.KeyRef).GetIndexPage(kSession, pageNo);
            for (int32_t i = 0; i < leaf.EntryCount(); ++i, ++n)
                sum += static_cast<int64_t>(GetLE64(leaf.GetPKey(i) + 1));
            pageNo = leaf.RightPageNo();
        }
        benchmark::DoNotOptimize(sum);
        if (n != kCount) state.SkipWithError("walk missed entries");
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_MultimapWalk(benchmark::State& state) {
    auto& map = FilledMap();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& [k, v] : map) sum += k;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Inserts and searches have a fixed iteration count, as one iteration is already a million
// operations; for the walks the library chooses.
BENCHMARK(BM_TreeInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MultimapInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TreeSearch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapSearch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapWalk)->Unit(benchmark::kMillisecond);

}  // namespace
