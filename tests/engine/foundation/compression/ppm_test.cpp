// The PPM coder: golden coded bytes (the stored format), round trips, bounds on the output and
// damaged streams.
#include "engine/foundation/compression/ppm.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/compression/ppm_sub_allocator.h"
#include "platform/rtl/exception.h"

namespace vex {
namespace {

using Bytes = std::vector<uint8_t>;

// Portable generators: the golden outputs below must not depend on the standard library.
struct TXorShift {
    uint32_t s;
    uint32_t operator()() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

Bytes Random(size_t n, uint32_t seed, uint32_t alphabet = 256) {
    TXorShift rng{seed};
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng() % alphabet);
    return b;
}

Bytes Text(size_t n, uint32_t seed = 7) {
    static const char* const words[] = {
        "the",    "record", "page",  "index",   "of",      "table", "and",    "cursor",
        "lock",   "a",      "value", "session", "returns", "to",    "buffer", "when",
        "stream", "file",   "is",    "key",     "engine",  "free",  "field",  "database"};
    TXorShift rng{seed};
    std::string s;
    while (s.size() < n) {
        const uint32_t r = rng();
        if (r % 11 == 0)
            s += std::to_string(r % 10000);
        else
            s += words[(r >> 8) % (r & 1 ? 24 : 8)];
        s += (r >> 20) % 13 == 0 ? ".\n" : " ";
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes Repetitive(size_t n) {
    static const char phrase[] = "Every compressed byte of the engine goes through two routines. ";
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(phrase[i % (sizeof(phrase) - 1)]);
    return b;
}

// Frees a wrapper's block whatever happened.
struct TBlock {
    void* p = nullptr;
    ~TBlock() { std::free(p); }
    const uint8_t* data() const { return static_cast<const uint8_t*>(p); }
};

Bytes Compress(const Bytes& in, int level) {
    TBlock out;
    int32_t size = 0;
    PPMCompressBuffer(in.data(), int32_t(in.size()), out.p, level, size);
    return Bytes(out.data(), out.data() + size);
}

Bytes Decompress(const Bytes& in, int32_t size) {
    TBlock out;
    PPMDecompressBuffer(in.data(), int32_t(in.size()), out.p, size);
    return Bytes(out.data(), out.data() + size);
}

uint32_t Header(const Bytes& packed) {
    return uint32_t(packed[0]) | uint32_t(packed[1]) << 8 | uint32_t(packed[2]) << 16 |
           uint32_t(packed[3]) << 24;
}

uint32_t Crc(const Bytes& b) {
    return uint32_t(crc32(0, b.data(), uInt(b.size())));
}

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) (s += digits[p[i] >> 4]) += digits[p[i] & 15];
    return s;
}

// A heap block of exactly n bytes, so that AddressSanitizer sees any write past it.
std::unique_ptr<uint8_t[]> Exact(size_t n) {
    return std::make_unique<uint8_t[]>(n ? n : 1);
}

// The unit classes and the order in which blocks are handed out decide where the model runs
// out of memory, and so the coded bytes.
TEST(PPMTest, SubAllocatorClassesAndReserve) {
    using namespace ppm;
    const uint8_t classes[N_INDEXES] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                                        32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                                        84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    for (int i = 0; i < N_INDEXES; i++) EXPECT_EQ(UnitTables.Indx2Units[i], classes[i]) << i;
    for (int n = 1; n <= 128; n++) {
        const int i = UnitTables.Units2Indx[n - 1];
        EXPECT_TRUE(classes[i] >= n && (i == 0 || classes[i - 1] < n)) << n;
    }

    // 1 MiB: 87381 units, the first 16384 of them the reserve, 554 blocks of 128 after it and
    // 85 units left over.
    TPPMSubAllocator sa;
    ASSERT_TRUE(sa.Start(1 << 20));
    sa.Init();
    const uint32_t reserve = UNIT_SIZE, block = 128 * UNIT_SIZE;
    for (int k = 0; k < 554; k++) ASSERT_EQ(sa.AllocUnits(128), reserve + 128 * block + k * block);
    // Cutting the reserve fills the list of the class asked for, but only the lists above it are
    // searched: this one call fails, the next takes the reserve block cut last.
    EXPECT_EQ(sa.AllocUnits(128), 0u);
    const uint32_t last = reserve + 127 * block;
    EXPECT_EQ(sa.AllocUnits(128), last);
    EXPECT_EQ(sa.AllocUnits(84), reserve + 128 * block + 554 * block);
    EXPECT_EQ(sa.AllocUnits(1), reserve + 128 * block + 554 * block + 84 * UNIT_SIZE);
    // Heap used up: a context comes from a reserve block split 1 + 124 + 3.
    const uint32_t split = last - block;
    EXPECT_EQ(sa.AllocContext(), split);
    EXPECT_EQ(sa.AllocUnits(3), split + 125 * UNIT_SIZE);
    EXPECT_EQ(sa.AllocUnits(121), split + UNIT_SIZE);  // class 124
    // A shrink with no block of the new class splits in place, its tail freed as 120 + 2 units.
    EXPECT_EQ(sa.ShrinkUnits(last, 128, 6), last);
    EXPECT_EQ(sa.AllocUnits(2), last + 126 * UNIT_SIZE);
    EXPECT_EQ(sa.AllocUnits(117), last + 6 * UNIT_SIZE);
    // Growing within a class keeps the block; past it the block moves and its class is freed.
    EXPECT_EQ(sa.ExpandUnits(last, 5), last);
    const uint32_t moved = reserve + 125 * block;
    EXPECT_EQ(sa.ExpandUnits(last, 6), moved);
    EXPECT_EQ(sa.AllocUnits(5), last);
    EXPECT_EQ(sa.AllocUnits(118), moved + 8 * UNIT_SIZE);
}

TEST(PPMTest, OneByteAtLevel1) {
    const Bytes packed = Compress(Bytes{'A'}, 1);
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(Hex(packed.data(), 4), "11600000");
    EXPECT_EQ(Decompress(packed, 1), Bytes{'A'});
}

TEST(PPMTest, LevelChoosesOrderAndMemory) {
    // (MaxOrder - 1) | ((MiB - 1) << 4) | 0x6000 for the table of levels; 0 and 10 are clamped.
    const uint32_t headers[11] = {0x6011, 0x6011, 0x6022, 0x6063, 0x60F4, 0x6156,
                                  0x6187, 0x6279, 0x663C, 0x663F, 0x663F};
    const Bytes text = Text(2000);
    for (int level = 0; level <= 10; level++) {
        SCOPED_TRACE(level);
        const Bytes packed = Compress(text, level);
        EXPECT_EQ(Header(packed), headers[level]);
        EXPECT_EQ(Decompress(packed, int32_t(text.size())), text);
    }
    EXPECT_EQ(Compress(text, 0), Compress(text, 1));
    EXPECT_EQ(Compress(text, 10), Compress(text, 9));
    EXPECT_EQ(Compress(text, -5), Compress(text, 1));
}

struct TRoundTrip {
    const char* name;
    Bytes data;
};

class PPMRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(PPMRoundTripTest, Shapes) {
    const int level = GetParam();
    const TRoundTrip cases[] = {
        {"one byte", Bytes{0}},
        {"byte 255", Bytes{255}},
        {"all byte values",
         [] {
             Bytes b(512);
             for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 7);
             return b;
         }()},
        {"text", Text(100000)},
        {"random", Random(65536, 99)},
        {"repetitive", Repetitive(1 << 20)},
        {"one value", Bytes(300000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packed = Compress(c.data, level);
        EXPECT_LE(packed.size(), c.data.size() + c.data.size() / 20 + 50);
        EXPECT_EQ(Decompress(packed, int32_t(c.data.size())), c.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PPMRoundTripTest, ::testing::Values(1, 2, 5, 9));

TEST(PPMTest, EmptyInputCodesOnlyTheEndMark) {
    auto out = Exact(50);
    const int32_t n = PPMEncodeBuffer(nullptr, 0, out.get(), 50, 2, 2);
    ASSERT_GT(n, 4);
    uint8_t sink = 0;
    EXPECT_EQ(PPMDecodeBuffer(out.get(), n, &sink, 1), 0);
}

// Restarts happen when the heap runs out; until then the heap size leaves no trace in the output.
TEST(PPMTest, ModelRestartsWhenMemoryRunsOut) {
    auto coded = [](const Bytes& in, int order, int mib) {
        Bytes out(in.size() + in.size() / 20 + 50);
        const int32_t n = PPMEncodeBuffer(in.data(), int32_t(in.size()), out.data(),
                                          int32_t(out.size()), order, mib);
        out.resize(size_t(n > 0 ? n : 0));
        return out;
    };
    const Bytes small = Text(20000);
    const Bytes large = Text(600000, 3);
    for (const int order : {2, 16}) {
        SCOPED_TRACE(order);
        const Bytes a = coded(small, order, 1), b = coded(small, order, 100);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4, b.end()));
    }
    const Bytes restarted = coded(large, 16, 1), roomy = coded(large, 16, 100);
    ASSERT_FALSE(restarted.empty());
    EXPECT_FALSE(
        std::equal(restarted.begin() + 4, restarted.end(), roomy.begin() + 4, roomy.end()));
    Bytes back(large.size());
    EXPECT_EQ(PPMDecodeBuffer(restarted.data(), int32_t(restarted.size()), back.data(),
                              int32_t(back.size())),
              int32_t(large.size()));
    EXPECT_EQ(back, large);

    // Level 1 (2 MiB) exhausted by a 64-symbol source.
    const Bytes noisy = Random(1000000, 5, 64);
    EXPECT_EQ(Decompress(Compress(noisy, 1), int32_t(noisy.size())), noisy);
}

// Frozen outputs: a change in any table, constant or order of steps changes these bytes.
TEST(PPMTest, GoldenOutputs) {
    struct TGolden {
        const char* name;
        Bytes data;
        int level;
        uint32_t size, crc;
        const char* head;
    };
    const TGolden cases[] = {
        {"one byte", Bytes{'A'}, 1, 9, 0xFDBE7B8D, "116000005f27a82d00"},
        {"text level 1", Text(65536), 1, 11032, 0xDEA8E9D6, "1160000051de872b9a93699dd20aa472"},
        {"text level 5", Text(65536), 5, 10211, 0xA2628D7E, "566100009daec23da18d50874e24bc21"},
        {"text level 9", Text(65536), 9, 10617, 0x26725EF3, "3f6600009daec23da18d50874e24bc21"},
        {"random level 5", Random(4096, 17), 5, 4261, 0xFA24C915,
         "566100008d91c99585a1f3e5c2ced448"},
        {"restart level 1", Random(1000000, 5, 64), 1, 769950, 0x44C2D047,
         "1160000046c0e058b8ac6cb971207831"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packed = Compress(c.data, c.level);
        const std::string head = Hex(packed.data(), std::min<size_t>(packed.size(), 16));
        EXPECT_EQ(packed.size(), c.size);
        EXPECT_EQ(Crc(packed), c.crc);
        EXPECT_EQ(head, c.head);
    }
}

TEST(PPMTest, EncoderStopsAtTheEndOfItsBuffer) {
    const Bytes in = Random(1000, 23);
    Bytes full(2000);
    const int32_t need =
        PPMEncodeBuffer(in.data(), int32_t(in.size()), full.data(), int32_t(full.size()), 5, 22);
    ASSERT_GT(need, 1000);
    for (const int32_t capacity : {0, 3, 4, 5, 8, need / 2, need - 4, need - 1}) {
        SCOPED_TRACE(capacity);
        auto out = Exact(size_t(capacity));
        EXPECT_EQ(PPMEncodeBuffer(in.data(), int32_t(in.size()), out.get(), capacity, 5, 22), 0);
    }
    auto out = Exact(size_t(need));
    ASSERT_EQ(PPMEncodeBuffer(in.data(), int32_t(in.size()), out.get(), need, 5, 22), need);
    EXPECT_EQ(std::memcmp(out.get(), full.data(), size_t(need)), 0);

    // The wrapper's failure leaves no block behind.
    void* block = reinterpret_cast<void*>(0x1);
    int32_t size = 123;
    try {
        PPMCompressBuffer(in.data(), -1, block, 5, size);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "PPM Compression error");
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(PPMTest, DecoderStopsAtTheEndOfItsBuffer) {
    const Bytes text = Text(5000);
    const Bytes packed = Compress(text, 5);
    for (const int32_t capacity : {0, 1, 100, 4999}) {
        SCOPED_TRACE(capacity);
        auto out = Exact(size_t(capacity));
        EXPECT_EQ(PPMDecodeBuffer(packed.data(), int32_t(packed.size()), out.get(), capacity), 0);
    }

    TBlock block;
    int32_t size = 4999;
    try {
        PPMDecompressBuffer(packed.data(), int32_t(packed.size()), block.p, size);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "PPM Decompression error");
    }
    EXPECT_EQ(block.p, nullptr);  // the output grows as bytes arrive and goes on failure

    // A larger buffer takes the data and reports its real length.
    TBlock larger;
    size = 6000;
    PPMDecompressBuffer(packed.data(), int32_t(packed.size()), larger.p, size);
    EXPECT_EQ(size, 5000);
    EXPECT_EQ(Bytes(larger.data(), larger.data() + size), text);
}

TEST(PPMTest, DecompressWantsTheSize) {
    const Bytes packed = Compress(Text(100), 1);
    for (int32_t size : {0, -1}) {
        void* out = reinterpret_cast<void*>(0x1);
        try {
            PPMDecompressBuffer(packed.data(), int32_t(packed.size()), out, size);
            ADD_FAILURE() << "no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), "PPM DecpmpressBuf: OutSize must be set");
        }
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    }
}

TEST(PPMTest, ForeignHeadersAreRefused) {
    const Bytes packed = Compress(Text(3000), 2);
    Bytes out(3000);
    auto decode = [&](const Bytes& in) {
        return PPMDecodeBuffer(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()));
    };
    ASSERT_EQ(decode(packed), 3000);
    Bytes variant = packed;
    variant[1] = 0x50;  // variant F
    EXPECT_EQ(decode(variant), 0);
    variant = packed;
    variant[3] = 0x01;
    EXPECT_EQ(decode(variant), 0);
    Bytes order1 = packed;
    order1[0] &= 0xF0;
    EXPECT_EQ(decode(order1), 0);
    EXPECT_EQ(decode(Bytes(packed.begin(), packed.begin() + 3)), 0);
}

// PPM carries no check of its own: damage must end in a failure or in at most the bytes asked
// for, never in a write past the buffer.
TEST(PPMTest, DamagedStreamsFailCleanly) {
    const Bytes text = Text(20000, 11);
    for (const int level : {1, 5}) {
        SCOPED_TRACE(level);
        const Bytes packed = Compress(text, level);
        // Every outcome is bounded; whether a damaged stream still decodes is not asserted.
        auto decode = [&](const Bytes& damaged) {
            auto out = Exact(text.size());
            const int32_t n = PPMDecodeBuffer(damaged.data(), int32_t(damaged.size()), out.get(),
                                              int32_t(text.size()));
            EXPECT_GE(n, 0);
            EXPECT_LE(n, int32_t(text.size()));
        };
        for (size_t cut = 4; cut < packed.size(); cut += packed.size() / 37 + 1)
            decode(Bytes(packed.begin(), packed.begin() + cut));
        TXorShift rng{uint32_t(level)};
        for (int i = 0; i < 40; i++) {
            Bytes damaged = packed;
            damaged[4 + rng() % (damaged.size() - 4)] ^= uint8_t(1 + rng() % 255);
            decode(damaged);
        }
        Bytes garbage = Random(packed.size(), 77);
        std::copy(packed.begin(), packed.begin() + 4, garbage.begin());
        decode(garbage);

        TBlock block;
        int32_t size = int32_t(text.size());
        try {
            PPMDecompressBuffer(garbage.data(), int32_t(garbage.size()), block.p, size);
            EXPECT_LE(size, int32_t(text.size()));
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), "PPM Decompression error");
        }
    }
}

}  // namespace
}  // namespace vex
