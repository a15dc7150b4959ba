// CompressBuffer and DecompressBuffer over the three codecs: round trips, bounds on the output,
// damaged data, and the errors and ownership rules of each wrapper.
#include "engine/foundation/compression/compression.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/compression/bzip2_wrapper.h"
#include "engine/foundation/compression/hostile_data.h"
#include "engine/foundation/compression/zlib_wrapper.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using Bytes = std::vector<uint8_t>;

// Draws words from a generator with a fixed seed, so each call with the same n returns the same
// bytes. The loop may overshoot by part of a word, and the resize cuts back to exactly n, possibly
// in the middle of a word.
Bytes Text(size_t n) {
    static const char* words[] = {"select", "from", "where", "mail", "alert",    "the", "of",
                                  "inbox",  "42",   "and",   "\n",   "Subject:", "Re:"};
    std::mt19937 rng(3);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(' ');
    }
    b.resize(n);
    return b;
}

// Holds what a call handed out and frees it as every caller must: whenever it is set.
struct TOut {
    // Starts null so that the destructor's free does nothing when a call handed out no block.
    void* Buf = nullptr;
    int32_t Size = 0;
    ~TOut() { std::free(Buf); }
    // Copies the bytes and leaves Buf owned by this object. Size must be the block's real length;
    // the initial null and 0 give an empty vector.
    Bytes Take() const {
        return Bytes(static_cast<uint8_t*>(Buf), static_cast<uint8_t*>(Buf) + Size);
    }
};

// Uses EXPECT rather than ASSERT because an ASSERT returns without a value and so needs a void
// function. A failure is therefore recorded and the caller goes on with whatever Take returns.
Bytes Compress(TVexCompressionAlgorithm alg, uint8_t mode, const Bytes& in) {
    TOut out;
    EXPECT_TRUE(CompressBuffer(alg, mode, in.data(), int32_t(in.size()), out.Buf, out.Size));
    EXPECT_GT(out.Size, 0);
    return out.Take();
}

// Without an expected size the output may grow to limit.
bool Decompress(TVexCompressionAlgorithm alg, const Bytes& in, int32_t expected, Bytes& plain,
                int32_t limit = 64 << 20) {
    TOut out;
    // Size works in both directions: the expected length goes in, and the length produced, or 0
    // after a failure, comes back.
    out.Size = expected;
    const bool ok = DecompressBuffer(alg, in.data(), int32_t(in.size()), out.Buf, out.Size, limit);
    if (ok) {
        // Only a success writes plain, so after a rejected call the caller's vector still holds
        // its earlier contents.
        plain = out.Take();
    } else {
        EXPECT_EQ(out.Size, 0);
    }
    return ok;
}

struct TShape {
    const char* Name;
    Bytes Data;
};

// Built once on first use and shared by the parameterised cases, which saves generating the large
// inputs again for each codec and mode.
const std::vector<TShape>& Shapes() {
    static const std::vector<TShape> shapes = {
        {"one byte", {0x5A}},
        {"incompressible", test::RandomBytes(150000, 11)},
        {"repetitive", test::RepeatedBytes(1 << 20, "abcabcabd")},
        {"text", Text(300000)},
    };
    return shapes;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<TVexCompressionAlgorithm, int>> {};

// Runs nine times, three codecs by three modes, and each run covers all four shapes. The trace
// names the shape, since the test name shows only codec and mode.
TEST_P(RoundTrip, EveryShapeWithExactAndUnknownSize) {
    const auto [alg, mode] = GetParam();
    for (const auto& shape : Shapes()) {
        SCOPED_TRACE(shape.Name);
        const Bytes packed = Compress(alg, uint8_t(mode), shape.Data);
        Bytes plain;
        ASSERT_TRUE(Decompress(alg, packed, int32_t(shape.Data.size()), plain));
        EXPECT_EQ(plain, shape.Data);
        if (alg != acaPPM) {  // zlib and bzip2 can do without the size
            // Emptied so that the second comparison cannot pass on bytes left by the first call.
            plain.clear();
            ASSERT_TRUE(Decompress(alg, packed, 0, plain));
            EXPECT_EQ(plain, shape.Data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip,
                         ::testing::Combine(::testing::Values(acaZLIB, acaBZIP, acaPPM),
                                            ::testing::Values(1, 5, 9)),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. The codec's name plus the mode gives that, with an
                             // ending such as "_5" for mode 5.
                             return std::string(
                                        CompressionAlgorithmNames[std::get<0>(info.param)]) +
                                    "_" + std::to_string(std::get<1>(info.param));
                         });

// Hands the packed bytes straight to zlib and bzip2, so a header or trailer added by a wrapper
// would make the library call fail.
TEST(Compression, OutputIsTheLibrariesOwnFormat) {
    const Bytes text = Text(5000);
    Bytes plain(text.size());
    Bytes packed = Compress(acaZLIB, 6, text);
    // Capacity on the way in, decoded length on the way out. bzip2 wants a pointer to unsigned int
    // instead, hence the separate m below.
    uLongf n = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &n, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(plain, text);

    packed = Compress(acaBZIP, 3, text);
    // Wipes the text that zlib just decoded; otherwise the last comparison could pass without
    // bzip2 writing anything.
    std::fill(plain.begin(), plain.end(), 0);
    auto m = unsigned(plain.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain.data()), &m,
                                         reinterpret_cast<char*>(packed.data()),
                                         unsigned(packed.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(plain, text);
}

TEST(Compression, OutputNeverPassesTheExpectedSizeOrTheLimit) {
    // 3 MiB of one byte packs to a few kilobytes; the output grows twice on the way.
    const Bytes zeros(3 << 20, 0);
    const int32_t n = int32_t(zeros.size());
    for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(CompressionAlgorithmNames[alg]);
        const Bytes packed = Compress(alg, 1, zeros);
        Bytes plain;
        ASSERT_TRUE(Decompress(alg, packed, n, plain));
        EXPECT_EQ(plain, zeros);
        // One byte short, 3145727 for 3145728, must fail outright rather than return a truncated
        // result.
        EXPECT_FALSE(Decompress(alg, packed, n - 1, plain));
        EXPECT_FALSE(Decompress(alg, packed, 1000, plain));
        if (alg == acaPPM) continue;  // always needs the size
        // With no expected size the limit alone decides, and it is inclusive: n passes here and n
        // - 1 fails below.
        ASSERT_TRUE(Decompress(alg, packed, 0, plain, n));
        EXPECT_EQ(plain, zeros);
        EXPECT_FALSE(Decompress(alg, packed, 0, plain, n - 1));
        EXPECT_FALSE(Decompress(alg, packed, 0, plain, 0));  // no bound at all
    }
}

// A few hundred bytes that claim a huge output must cost neither the memory nor the time of it.
TEST(Compression, ADecompressionBombStopsAtTheBound) {
    const Bytes bomb(std::begin(test::BZip2OfZeros704MiB), std::end(test::BZip2OfZeros704MiB));
    const Bytes zlibBomb = Compress(acaZLIB, 9, Bytes(32 << 20, 0));
    const struct {
        TVexCompressionAlgorithm Alg;
        // A reference, so bomb and zlibBomb must outlive the table.
        const Bytes& Packed;
        int32_t Expected, Limit;
    } cases[] = {
        {acaBZIP, bomb, 100, 0},     {acaBZIP, bomb, 1 << 20, 0},     {acaBZIP, bomb, 0, 1 << 20},
        {acaZLIB, zlibBomb, 100, 0}, {acaZLIB, zlibBomb, 0, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Alg) + "/" + std::to_string(c.Expected) + "/" +
                     std::to_string(c.Limit));
        // Declared inside the loop and before the call, so each case is measured separately. The 4
        // MiB ceiling leaves room for bzip2's state, while the largest output bound in the table
        // is 1 MiB.
        test::TLargestCodecAllocation largest;
        Bytes plain;
        EXPECT_FALSE(Decompress(c.Alg, c.Packed, c.Expected, plain, c.Limit));
        // bzip2's own state for 900 kB blocks is 3.6 MB; the output stays within its bound.
        EXPECT_LE(largest.Bytes(), size_t(4) << 20);
    }
}

TEST(Compression, RejectedCallsLeaveTheOutputAlone) {
    const Bytes data = Text(100);
    // Only its address matters: a non-null pointer that a rejected call must neither replace nor
    // free. For the same reason out is a plain pointer here and not a TOut, whose destructor would
    // free it.
    int sentinel;
    struct TCase {
        TVexCompressionAlgorithm Alg;
        int32_t Size;
    } cases[] = {{acaNone, 100},
                 {acaZLIB, 0},
                 {acaZLIB, -5},
                 {TVexCompressionAlgorithm(4), 100},
                 {TVexCompressionAlgorithm(255), 100}};
    for (const auto& c : cases) {
        void* out = &sentinel;
        // Nonzero beforehand, so the check for 0 proves that the call wrote the size. It is set
        // again before the second call because the first has cleared it.
        int32_t size = 77;
        EXPECT_FALSE(CompressBuffer(c.Alg, 5, data.data(), c.Size, out, size));
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(size, 0);
        size = 77;
        EXPECT_FALSE(DecompressBuffer(c.Alg, data.data(), c.Size, out, size));
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(size, 0);
    }
}

// Mode 10 is above the top level of both libraries. Mode 0 is tried only with bzip2, whose block
// size runs from 1 to 9, because zlib accepts level 0 as "store".
TEST(Compression, InvalidModeFailsWithTheOwnershipOfEachCodec) {
    const Bytes data = Text(1000);
    {  // zlib frees its block itself
        TOut out;
        EXPECT_FALSE(CompressBuffer(acaZLIB, 10, data.data(), 1000, out.Buf, out.Size));
        EXPECT_EQ(out.Buf, nullptr);
        EXPECT_EQ(out.Size, 0);
    }
    for (uint8_t mode : {0, 10}) {  // bzip2 leaves the block it allocated to the caller
        // Its destructor frees the block that the failed bzip2 call leaves behind.
        TOut out;
        EXPECT_FALSE(CompressBuffer(acaBZIP, mode, data.data(), 1000, out.Buf, out.Size));
        EXPECT_NE(out.Buf, nullptr);
        EXPECT_EQ(out.Size, 0);
    }
}

TEST(Compression, DamagedDataFailsWithoutRaising) {
    const Bytes text = Text(20000);
    const Bytes noise = test::RandomBytes(3000, 5);
    for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(int(alg));
        Bytes packed = Compress(alg, 5, text);
        Bytes plain;
        if (alg == acaPPM) {
            // The coder has no end check of its own (the BLOB blocks carry a CRC); a header of
            // another variant is what it refuses.
            packed[2] ^= 1;
            EXPECT_FALSE(Decompress(alg, packed, int32_t(text.size()), plain));
            continue;
        }
        // Half the stream lacks its end, so even with the right expected size the call must report
        // failure instead of a partial text.
        Bytes truncated(packed.begin(), packed.begin() + packed.size() / 2);
        EXPECT_FALSE(Decompress(alg, truncated, int32_t(text.size()), plain));
        EXPECT_FALSE(Decompress(alg, noise, 0, plain));
    }
    // The zlib wrapper hands back nothing after a failure.
    TOut out;
    // Calls DecompressBuffer directly because the Decompress helper does not show its caller the
    // pointer.
    EXPECT_FALSE(DecompressBuffer(acaZLIB, noise.data(), 3000, out.Buf, out.Size));
    EXPECT_EQ(out.Buf, nullptr);
}

TEST(Compression, PpmNeedsTheExpectedSize) {
    const Bytes packed = Compress(acaPPM, 1, Bytes{'x'});
    ASSERT_GE(packed.size(), 4u);
    // The header is a little-endian word: (2 - 1) | (2 - 1) << 4 | 0x6000 = 0x6011, so 0x11 comes
    // first and 0x60 second.
    EXPECT_EQ(packed[0], 0x11);  // level 1: order 2, 2 MiB, variant G
    EXPECT_EQ(packed[1], 0x60);
    for (int32_t size : {0, -1}) {
        TOut out;
        out.Size = size;
        EXPECT_FALSE(
            DecompressBuffer(acaPPM, packed.data(), int32_t(packed.size()), out.Buf, out.Size));
        EXPECT_EQ(out.Size, 0);
    }
    Bytes plain;
    ASSERT_TRUE(Decompress(acaPPM, packed, 1, plain));
    EXPECT_EQ(plain, Bytes{'x'});
}

TEST(Compression, FailuresWithoutAnInflateStartLeaveTheErrorText) {
    // Inflation always starts here, so no failure of any codec has a text to report.
    const Bytes noise = test::RandomBytes(100, 9);
    Bytes plain;
    EXPECT_FALSE(Decompress(acaZLIB, noise, 0, plain));
    EXPECT_FALSE(Decompress(acaBZIP, noise, 0, plain));
    EXPECT_EQ(GetLastCompressionError(), "");
}

// Each ADD_FAILURE is reached only if the wrapper returns normally. An exception of another type
// escapes the catch and gtest reports it as a failure.
TEST(Compression, WrappersRaiseTheirOwnErrors) {
    const Bytes data = Text(100);
    void* out = nullptr;
    int32_t size = 0;
    try {
        ZLibCompressBuffer(data.data(), 100, out, size, 12);
        ADD_FAILURE();
    } catch (const ECompressionError& e) {
        // -2 is Z_STREAM_ERROR, zlib's answer to a level outside its range; in the bzip2 case
        // below the same number is BZ_PARAM_ERROR.
        EXPECT_EQ(e.Message(), "error -2");
    }
    EXPECT_EQ(out, nullptr);
    try {
        // The argument order differs from the zlib wrapper: the block size, here an invalid 0,
        // comes before the size.
        BZip2CompressBuffer(data.data(), 100, out, 0, size);
        ADD_FAILURE();
    } catch (const EBZCompressionError& e) {
        EXPECT_EQ(e.Message(), "error -2");
    }
    // The bzip2 wrapper may leave a block after throwing, so it is freed here. Resetting the
    // pointer keeps the final free from releasing the same block twice.
    std::free(out);
    out = nullptr;
    try {
        BZip2DecompressBuffer(data.data(), 100, 1000, out, size);
        ADD_FAILURE();
    } catch (const EBZDecompressionError& e) {
        // BZ_DATA_ERROR_MAGIC: the text does not begin with the "BZh" signature.
        EXPECT_EQ(e.Message(), "error -5");  // not bzip2 data
    }
    std::free(out);
}

TEST(Compression, AlgorithmNames) {
    // Matching ignores case but needs the whole name: a prefix, a trailing space, an empty string
    // or an unknown name gives acaNone.
    const std::pair<const char*, TVexCompressionAlgorithm> cases[] = {
        {"NONE", acaNone}, {"zlib", acaZLIB},  {"ZLIB", acaZLIB},
        {"BZip", acaBZIP}, {"ppm", acaPPM},    {"LZMA", acaNone},
        {"", acaNone},     {"ZLIB ", acaNone}, {"PP", acaNone}};
    for (const auto& [name, alg] : cases) EXPECT_EQ(StrToCompressionAlgorithm(name), alg) << name;
    // Checks that the name table and the parser agree for each value up to acaPPM, so a codec's
    // position in the table must equal its enum value.
    for (uint8_t i = 0; i <= acaPPM; ++i)
        EXPECT_EQ(StrToCompressionAlgorithm(CompressionAlgorithmNames[i]), i);
}

}  // namespace
}  // namespace vex
