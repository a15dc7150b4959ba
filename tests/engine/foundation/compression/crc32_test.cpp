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
