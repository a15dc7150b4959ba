// The engine's CRC-32 against known values and an independent bitwise computation.
#include "engine/foundation/compression/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace vex {
namespace {

uint32_t Crc(const char* text) {
    return UpdateCRC32(0, text, uint32_t(std::strlen(text)));
}

// zlib's crc32 inverts on the way in and out; the engine's does neither.
uint32_t Oracle(uint32_t crc, const uint8_t* p, size_t n) {
    return ~uint32_t(crc32(~crc, p, n));
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(Crc("123456789"), 0x2DFD2D88u);
    EXPECT_EQ(Crc("abc"), 0xCA6598D0u);
    // The IEEE value of the same bytes is the inverted form.
    EXPECT_EQ(~UpdateCRC32(~0u, "abc", 3), 0x352441C2u);
    EXPECT_EQ(Crc(""), 0u);
    EXPECT_EQ(UpdateCRC32(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(1 << 20);
    for (auto& b : data) b = uint8_t(rng());
    for (uint32_t start : {0u, 1u, 3u, 7u})
        for (uint32_t n = 0; n <= 40; ++n)
            ASSERT_EQ(UpdateCRC32(0xDEADBEEFu, data.data() + start, n),
                      Oracle(0xDEADBEEFu, data.data() + start, n))
                << start << "/" << n;
    EXPECT_EQ(UpdateCRC32(0, data.data(), uint32_t(data.size())),
              Oracle(0, data.data(), data.size()));
}

// Long buffers are folded 64 bytes at a time where the processor can, and their last bytes go
// through the tables: every length around the steps of the fold, at every alignment, from any
// starting register, gives zlib's value.
TEST(Crc32, FoldedLengthsMatchZlib) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(9000);
    for (auto& b : data) b = uint8_t(rng());
    std::vector<uint32_t> lengths;
    for (uint32_t n = 60; n <= 272; ++n) lengths.push_back(n);
    for (const uint32_t n : {1023u, 1024u, 4056u, 4096u, 8191u, 8192u, 8999u}) lengths.push_back(n);
    for (const uint32_t start : {0u, 1u, 5u, 8u, 13u})
        for (const uint32_t n : lengths) {
            if (start + n > data.size()) continue;
            for (const uint32_t crc : {0u, 0xFFFFFFFFu, 0x2DFD2D88u})
                ASSERT_EQ(UpdateCRC32(crc, data.data() + start, n),
                          Oracle(crc, data.data() + start, n))
                    << start << "/" << n << "/" << crc;
        }
    // All zeros and all ones, where a lost carry would show at once.
    for (const uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
        std::vector<uint8_t> flat(4096, fill);
        EXPECT_EQ(UpdateCRC32(0, flat.data(), 4096), Oracle(0, flat.data(), 4096)) << int(fill);
    }
}

TEST(Crc32, ChunkedEqualsWhole) {
    std::vector<uint8_t> data(10007);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + (i >> 7));
    const uint32_t whole = UpdateCRC32(0, data.data(), uint32_t(data.size()));
    uint32_t c = 0;
    for (size_t at = 0; at < data.size(); at += 333)
        c = UpdateCRC32(c, data.data() + at, uint32_t(std::min<size_t>(333, data.size() - at)));
    EXPECT_EQ(c, whole);
}

}  // namespace
}  // namespace vex
