// The entry sorter of large index builds: entries come out in order, equal ones in the order they
// came, whether they stayed in memory or went through sorted runs in a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/btree/entry_sorter.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

// An entry: a 4-byte key, compared as an unsigned number, then an arrival number that the
// comparison does not see (it shows that equal keys keep their order).
std::vector<uint8_t> Entry(int32_t size, uint32_t key, uint32_t arrival) {
    std::vector<uint8_t> e(static_cast<size_t>(size), 0xAB);
    std::memcpy(e.data(), &key, 4);
    std::memcpy(e.data() + 4, &arrival, 4);
    return e;
}

uint32_t KeyOf(const uint8_t* e) {
    uint32_t k;
    std::memcpy(&k, e, 4);
    return k;
}

int32_t ByKey(const uint8_t* a, const uint8_t* b) {
    return KeyOf(a) < KeyOf(b) ? -1 : KeyOf(a) > KeyOf(b) ? 1 : 0;
}

struct SortCase {
    const char* Name;
    int32_t Count;
    int32_t EntrySize;
    uint32_t Keys;  // distinct keys: few means long runs of equal ones
    int64_t WorkingBytes;
    bool UseFiles;
    bool Spills;
};

TEST(EntrySorter, EntriesComeOutInOrderAndEqualOnesInTheirOrderOfArrival) {
    const SortCase cases[] = {
        {"none", 0, 16, 10, 1024, true, false},
        {"one entry", 1, 16, 10, 1024, true, false},
        {"fits in memory", 500, 16, 1000, 1 << 20, true, false},
        {"many runs", 5000, 16, 1000, 2048, true, true},
        {"many runs of equal keys", 5000, 12, 3, 2048, true, true},
        {"a run per entry", 40, 9, 5, 1, true, true},
        {"entries larger than the working memory", 300, 600, 50, 1000, true, true},
        {"without files all in memory", 5000, 16, 1000, 2048, false, false},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(7);
        std::vector<std::vector<uint8_t>> input;
        for (int32_t i = 0; i < c.Count; ++i)
            input.push_back(Entry(c.EntrySize, random() % c.Keys, static_cast<uint32_t>(i)));
        TVexEntrySorter sorter(c.EntrySize, ByKey, c.UseFiles, c.WorkingBytes);
        for (const auto& e : input) sorter.Add(e.data());
        EXPECT_EQ(sorter.RunCount() > 0, c.Spills);
        std::vector<std::vector<uint8_t>> output;
        sorter.Drain([&](const uint8_t* e) { output.emplace_back(e, e + c.EntrySize); });
        std::stable_sort(input.begin(), input.end(), [](const auto& a, const auto& b) {
            return ByKey(a.data(), b.data()) < 0;
        });
        EXPECT_TRUE(output == input);
        // Drained, the sorter is empty and takes entries again.
        std::vector<std::vector<uint8_t>> again;
        sorter.Drain([&](const uint8_t* e) { again.emplace_back(e, e + c.EntrySize); });
        EXPECT_TRUE(again.empty());
    }
}

}  // namespace
}  // namespace vex
