// The entry sorter of large index builds: entries come out in order, equal ones in the order they
// came, whether they stayed in memory or went through sorted runs in a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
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

// Inputs that come in an order already are taken as they are (ascending) or reversed (strictly
// descending); anything else, a run sorted on its own included, is sorted and merged.
TEST(EntrySorter, InputsInOrderOrAlmostComeOutAsSortedOnes) {
    struct Shape {
        const char* Name;
        uint32_t (*Key)(int32_t i, int32_t count);
    };
    const Shape shapes[] = {
        {"ascending", [](int32_t i, int32_t) { return static_cast<uint32_t>(i); }},
        {"ascending with ties", [](int32_t i, int32_t) { return static_cast<uint32_t>(i / 7); }},
        {"all equal", [](int32_t, int32_t) { return 5u; }},
        {"descending", [](int32_t i, int32_t n) { return static_cast<uint32_t>(n - i); }},
        {"descending with ties",
         [](int32_t i, int32_t n) { return static_cast<uint32_t>((n - i) / 3); }},
        {"ascending but the last",
         [](int32_t i, int32_t n) { return i == n - 1 ? 0u : static_cast<uint32_t>(i + 1); }},
        {"descending but the last",
         [](int32_t i, int32_t n) { return i == n - 1 ? 1000000u : static_cast<uint32_t>(n - i); }},
        {"sawtooth: ascending within each run", [](int32_t i, int32_t) {
             return static_cast<uint32_t>(i % 100);
         }},
        {"sawtooth: descending within each run", [](int32_t i, int32_t) {
             return static_cast<uint32_t>(1000 - i % 100);
         }},
    };
    // 16-byte entries in 2048 bytes: 85 a run, so 100-entry teeth straddle the runs.
    const struct {
        int32_t Count;
        int64_t WorkingBytes;
        bool UseFiles;
    } sizes[] = {{0, 2048, true}, {1, 2048, true}, {60, 2048, true}, {3000, 2048, true},
                 {3000, 2048, false}, {85, 2048, true}, {86, 2048, true}};
    for (const Shape& shape : shapes)
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(shape.Name) + ", " + std::to_string(size.Count) +
                         (size.UseFiles ? " entries" : " entries without files"));
            std::vector<std::vector<uint8_t>> input;
            for (int32_t i = 0; i < size.Count; ++i)
                input.push_back(Entry(16, shape.Key(i, size.Count), static_cast<uint32_t>(i)));
            TVexEntrySorter sorter(16, ByKey, size.UseFiles, size.WorkingBytes);
            for (int pass = 0; pass < 2; ++pass) {
                // A drained sorter starts afresh: the second pass takes the input reversed.
                std::vector<std::vector<uint8_t>> in = input;
                if (pass == 1) std::reverse(in.begin(), in.end());
                for (const auto& e : in) sorter.Add(e.data());
                std::vector<std::vector<uint8_t>> output;
                sorter.Drain([&](const uint8_t* e) { output.emplace_back(e, e + 16); });
                std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) {
                    return ByKey(a.data(), b.data()) < 0;
                });
                EXPECT_TRUE(output == in) << "pass " << pass;
            }
        }
}

}  // namespace
}  // namespace vex
