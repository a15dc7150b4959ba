// Tests of the integer and bit arrays and their stream form.
#include "engine/foundation/core/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/streams.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::Raised;

TEST(TVexIntegerArray, GrowthDoublesTheStepBeforeUsingIt) {
    TVexIntegerArray a(0, 10, 100);
    EXPECT_EQ(a.AllocItemCount, 0);
    // count reached -> capacity
    const std::pair<int, int> steps[] = {{1, 20},   {20, 20},   {21, 60},  {25, 60},
                                         {61, 140}, {141, 240}, {241, 340}};
    int count = 0;
    for (auto [target, capacity] : steps) {
        while (count < target) a.Append(count++);
        EXPECT_EQ(a.AllocItemCount, capacity) << target;
        EXPECT_EQ(a.Items.size(), size_t(capacity));
    }
    EXPECT_EQ(a.ItemCount, 241);
    EXPECT_EQ(a.Items[240], 240);
    a.SetSize(0);
    EXPECT_EQ(a.ItemCount, 0);
    EXPECT_EQ(a.AllocItemCount, 0);
    EXPECT_TRUE(a.Items.empty());

    // A growth always reaches the requested size.
    TVexIntegerArray b(0, 1, 100);
    b.SetSize(50);
    EXPECT_EQ(b.AllocItemCount, 50);
    b.SetSize(51);  // step 4
    EXPECT_EQ(b.AllocItemCount, 54);
}

TEST(TVexIntegerArray, ShrinkOnlyPastTheThreshold) {
    TVexIntegerArray a(0, 10, 100);
    a.SetSize(15);  // capacity 20
    a.SetSize(12);  // 20 - 12 = 8, not above 10: capacity stays
    EXPECT_EQ(a.AllocItemCount, 20);
    EXPECT_EQ(a.ItemCount, 12);
    a.SetSize(5);  // 15 > 10: cut to 5, threshold doubles to 20
    EXPECT_EQ(a.AllocItemCount, 5);
    EXPECT_EQ(a.deAllocBy, 20);
}

TEST(TVexIntegerArray, InsertDeleteSearchAssign) {
    TVexIntegerArray a(0, 10, 100);
    EXPECT_EQ(a.IndexOf(7), -1);
    EXPECT_FALSE(a.IsValueExists(7));
    a.Append(1);
    a.Append(3);
    a.Insert(1, 2);   // in the middle
    a.Insert(0, 0);   // at the front
    a.Insert(99, 4);  // past the end: appended
    ASSERT_EQ(a.ItemCount, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Items[size_t(i)], i);
    EXPECT_EQ(a.IndexOf(3), 3);
    EXPECT_TRUE(a.IsValueExists(4));
    a.Delete(0);
    EXPECT_EQ(a.Items[0], 1);
    EXPECT_EQ(a.ItemCount, 4);

    TVexIntegerArray b(0, 1, 100);
    b.Assign(a);
    EXPECT_EQ(b.ItemCount, 4);
    EXPECT_EQ(std::vector<int32_t>(b.Items.begin(), b.Items.begin() + 4),
              (std::vector<int32_t>{1, 2, 3, 4}));

    TVexIntegerArray c(0, 1, 1);
    c.Append(9);
    c.Delete(0);
    EXPECT_EQ(c.ItemCount, 0);
    EXPECT_EQ(c.AllocItemCount, 0);
    EXPECT_TRUE(c.Items.empty());
    EXPECT_THROW(c.Delete(0), rtl::Exception);
}

// Bits 2 and 5 of 8.
TVexBitsArray& TwoBits(TVexBitsArray& b) {
    b.SetSize(8);
    b.SetBit(2, true);
    b.SetBit(5, true);
    return b;
}

// The set bits as a walk by Find meets them, one way or the other, in ascending order.
std::vector<int> WalkSetBits(const TVexBitsArray& b, bool forward) {
    std::vector<int> bits;
    int32_t n = 0;
    for (bool ok = b.Find(true, forward, 0, n); ok; ok = b.Find(false, forward, n, n))
        bits.push_back(n);
    if (!forward) std::reverse(bits.begin(), bits.end());
    return bits;
}

TEST(TVexBitsArray, RankSelectFind) {
    TVexBitsArray b;
    TwoBits(b);
    EXPECT_EQ(b.NonZeroBitCount(), 2);
    EXPECT_EQ(b.GetBitNoByBitPosition(0), 2);
    EXPECT_EQ(b.GetBitNoByBitPosition(1), 5);
    EXPECT_EQ(b.GetBitPositionByBitNo(4), 0);
    EXPECT_EQ(b.GetBitPositionByBitNo(1), -1);
    EXPECT_EQ(b.GetBitPositionByBitNo(5), 1);

    struct Case {
        bool first, forward;
        int32_t current;
        bool found;
        int32_t bitNo;
    };
    const Case cases[] = {
        {false, true, 2, true, 5},  {true, true, 0, true, 2},    {true, false, 0, true, 5},
        {false, false, 5, true, 2}, {false, true, 5, false, 0},  {false, false, 2, false, 0},
        {false, true, 7, false, 0}, {false, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        int32_t bitNo = -1;
        EXPECT_EQ(b.Find(c.first, c.forward, c.current, bitNo), c.found)
            << c.first << c.forward << c.current;
        if (c.found) {
            EXPECT_EQ(bitNo, c.bitNo);
        }
    }
    int32_t bitNo = -1;
    EXPECT_TRUE(b.FindBit(true, bitNo));
    EXPECT_EQ(bitNo, 2);
    EXPECT_TRUE(b.FindBit(false, bitNo));
    EXPECT_EQ(bitNo, 0);

    b.SetBit(5, true);  // already set
    EXPECT_EQ(b.NonZeroBitCount(), 2);
    b.SetBit(2, false);
    EXPECT_EQ(b.NonZeroBitCount(), 1);
}

TEST(TVexBitsArray, AllBitsSet) {
    TVexBitsArray b;
    b.SetSize(10);
    b.SetAllBits();
    EXPECT_EQ(b.NonZeroBitCount(), 10);
    EXPECT_EQ(b.GetBitNoByBitPosition(9), 9);
    EXPECT_EQ(b.GetBitPositionByBitNo(3), 3);
    int32_t bitNo = 0;
    EXPECT_FALSE(b.FindBit(false, bitNo));
    // Bits that join after SetAllBits (sharing the old last byte) start clear.
    b.SetSize(16);
    EXPECT_EQ(b.NonZeroBitCount(), 10);
    for (int i = 10; i < 16; ++i) EXPECT_FALSE(b.GetBit(i)) << i;
    EXPECT_TRUE(b.FindBit(false, bitNo));
    EXPECT_EQ(bitNo, 10);
    // Shrinking counts again; growing back brings no old bits.
    b.SetSize(3);
    EXPECT_EQ(b.NonZeroBitCount(), 3);
    b.SetSize(8);
    EXPECT_EQ(b.NonZeroBitCount(), 3);
    EXPECT_FALSE(b.GetBit(7));
}

// Sizes that grow a bit at a time (the array keeps room ahead), jump, shrink and grow back,
// with bits set one by one and all at once: every bit and the count stay those of a plain model.
TEST(TVexBitsArray, GrowingShrinkingAndRefillingMatchAPlainModel) {
    std::mt19937 rng(11);
    TVexBitsArray b;
    std::vector<bool> model;
    const auto resize = [&](int32_t n) {
        b.SetSize(n);
        model.resize(static_cast<size_t>(n), false);
    };
    for (int round = 0; round < 200; ++round) {
        switch (rng() % 6) {
            case 0:
            case 1: {  // one bit past the end, as a scan shows its matches
                const auto n = static_cast<int32_t>(model.size()) + 1 + int32_t(rng() % 20);
                resize(n);
                b.SetBit(n - 1, true);
                model[static_cast<size_t>(n - 1)] = true;
                break;
            }
            case 2:
                resize(int32_t(rng() % (model.size() + 1)));
                break;
            case 3:
                resize(static_cast<int32_t>(model.size()) + int32_t(rng() % 300));
                break;
            case 4:
                b.SetAllBits();
                std::fill(model.begin(), model.end(), true);
                break;
            default:
                if (!model.empty()) {
                    const auto i = int32_t(rng() % model.size());
                    const bool v = rng() % 2 == 0;
                    b.SetBit(i, v);
                    model[static_cast<size_t>(i)] = v;
                }
        }
        ASSERT_EQ(b.Size(), static_cast<int32_t>(model.size())) << round;
        ASSERT_EQ(b.NonZeroBitCount(), std::count(model.begin(), model.end(), true)) << round;
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(b.GetBit(int32_t(i)), model[i]) << round;
    }
}

TEST(TVexBitsArray, MatchesNaiveRankAndSelect) {
    std::mt19937 rng(7);
    TVexBitsArray b;
    b.SetSize(1037);
    std::vector<int> set;
    for (int i = 0; i < 1037; ++i)
        if (rng() % 3 == 0) {
            b.SetBit(i, true);
            set.push_back(i);
        }
    ASSERT_EQ(b.NonZeroBitCount(), int32_t(set.size()));
    int rank = -1;
    for (int i = 0; i < 1037; ++i) {
        if (b.GetBit(i)) ++rank;
        ASSERT_EQ(b.GetBitPositionByBitNo(i), rank) << i;
    }
    for (size_t p = 0; p < set.size(); ++p) ASSERT_EQ(b.GetBitNoByBitPosition(int32_t(p)), set[p]);
    // Walking forwards and backwards visits exactly the set bits.
    EXPECT_EQ(WalkSetBits(b, true), set);
    EXPECT_EQ(WalkSetBits(b, false), set);
}

// Sparse bits, runs of clear words and the bits left past the end by a shrink: a walk each way
// meets exactly the set bits.
TEST(TVexBitsArray, FindWalksSparseBitsBothWays) {
    struct Case {
        const char* what;
        int32_t size;
        std::vector<int> set;
        int32_t shrinkTo;  // 0: no shrink
    };
    const std::vector<Case> cases{
        {"one bit", 1, {0}, 0},
        {"word edges", 130, {0, 63, 64, 127, 128, 129}, 0},
        {"far apart", 1037, {5, 700, 1036}, 0},
        {"only the last", 1037, {1036}, 0},
        {"only the first", 1037, {0}, 0},
        {"none", 1037, {}, 0},
        {"stale bits past a shrink", 200, {3, 69}, 70},
    };
    for (const Case& c : cases) {
        TVexBitsArray b;
        b.SetSize(c.size);
        if (c.shrinkTo != 0) {
            // Every bit set, then cut: the bytes past the new end keep their ones.
            b.SetAllBits();
            b.SetSize(c.shrinkTo);
            for (int i = 0; i < c.shrinkTo; ++i) b.SetBit(i, false);
        }
        for (const int bit : c.set) b.SetBit(bit, true);
        EXPECT_EQ(WalkSetBits(b, true), c.set) << c.what;
        EXPECT_EQ(WalkSetBits(b, false), c.set) << c.what;
    }
}

TEST(TVexBitsArray, BadBitNumbersRaise) {
    TVexBitsArray b;
    TwoBits(b);
    struct Case {
        int32_t code;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {err::InvalidBitNoToGet.Code, [&] { b.GetBit(8); },
         "Invalid bit no = 8, number of bits = 8"},
        {err::InvalidBitNoToSet.Code, [&] { b.SetBit(9, true); },
         "Invalid bit no = 9, number of bits = 8"},
        {err::InvalidBitPosition.Code, [&] { b.GetBitNoByBitPosition(2); },
         "Invalid bit no = 2, number of bits = 2"},
        {err::InvalidBitNoToPosition.Code, [&] { b.GetBitPositionByBitNo(8); },
         "Invalid bit no = 8, number of bits = 8"},
    };
    for (const Case& c : cases) {
        EVexException e = Raised(c.call);
        EXPECT_EQ(e.NativeError, c.code);
        EXPECT_EQ(e.Message(),
                  std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
}

// The stream form of an array: what a reader sees of every byte, the unused bits of the last one
// included.
std::vector<uint8_t> StreamBytes(const TVexBitsArray& b) {
    TVexMemoryStream s;
    b.SaveToStream(s);
    const auto* bytes = static_cast<const uint8_t*>(s.Buffer());
    return {bytes, bytes + s.Size()};
}

// A record bitmap is cleared and filled again for every search; its block stays. Whatever the
// last fill left in it, the array grown again after Clear holds exactly what a new array of that
// size holds, byte for byte, and then exactly the bits the next fill sets.
TEST(TVexBitsArray, AnArrayClearedAndGrownAgainIsAsNew) {
    struct Case {
        const char* what;
        std::function<void(TVexBitsArray&)> fill;
    };
    const Case fills[] = {
        {"one bit far out",
         [](TVexBitsArray& b) {
             b.SetSize(100000);
             b.SetBit(99990, true);
         }},
        {"bits at both ends",
         [](TVexBitsArray& b) {
             b.SetSize(1037);
             for (const int bit : {0, 7, 8, 500, 1036}) b.SetBit(bit, true);
         }},
        {"every bit",
         [](TVexBitsArray& b) {
             b.SetSize(4099);
             b.SetAllBits();
         }},
        {"every bit, then cut",
         [](TVexBitsArray& b) {
             b.SetSize(4099);
             b.SetAllBits();
             b.SetSize(13);
         }},
        {"set and cleared again",
         [](TVexBitsArray& b) {
             b.SetSize(300);
             b.SetBit(299, true);
             b.SetBit(299, false);
         }},
        {"loaded from a stream",
         [](TVexBitsArray& b) {
             TVexBitsArray source;
             source.SetSize(2000);
             source.SetAllBits();
             TVexMemoryStream s;
             source.SaveToStream(s);
             s.SetPosition(0);
             b.LoadFromStream(s);
         }},
    };
    const int32_t sizes[] = {1, 13, 1037, 4099, 100000, 150001};
    const std::vector<int> next{0, 12};
    for (const Case& fill : fills)
        for (const int32_t size : sizes) {
            TVexBitsArray b;
            fill.fill(b);
            b.Clear();
            EXPECT_EQ(b.Size(), 0) << fill.what;
            EXPECT_EQ(b.NonZeroBitCount(), 0) << fill.what;
            b.SetSize(size);
            TVexBitsArray fresh;
            fresh.SetSize(size);
            ASSERT_EQ(StreamBytes(b), StreamBytes(fresh)) << fill.what << ", size " << size;
            int32_t bitNo = 0;
            EXPECT_FALSE(b.FindBit(true, bitNo)) << fill.what << ", size " << size;
            // The next fill: a bit past the end first grows the array, as a scan shows a row.
            b.SetSize(size + 20);
            fresh.SetSize(size + 20);
            for (const int bit : next) {
                b.SetBit(bit, true);
                fresh.SetBit(bit, true);
            }
            b.SetBit(size + 19, true);
            fresh.SetBit(size + 19, true);
            EXPECT_EQ(StreamBytes(b), StreamBytes(fresh)) << fill.what << ", size " << size;
            EXPECT_EQ(WalkSetBits(b, true), (std::vector<int>{0, 12, size + 19})) << fill.what;
            EXPECT_EQ(b.GetBitPositionByBitNo(size + 19), 2) << fill.what;
        }
    // Search after search on one array, each showing a few rows anywhere, some shrinking it.
    std::mt19937 rng(5);
    TVexBitsArray b;
    for (int search = 0; search < 300; ++search) {
        b.Clear();
        std::vector<int32_t> rows;
        for (int row = 0; row < 1 + int(rng() % 3); ++row) {
            const auto bit = int32_t(rng() % 50000);
            if (bit >= b.Size()) b.SetSize(bit + 1);
            b.SetBit(bit, true);
            rows.push_back(bit);
        }
        if (rng() % 4 == 0) {
            // Bits that join again after a cut start clear.
            const int32_t cut = b.Size() / 2, back = b.Size();
            b.SetSize(cut);
            b.SetSize(back);
            std::erase_if(rows, [&](int32_t bit) { return bit >= cut; });
        }
        // The stream form of exactly these bits.
        std::vector<uint8_t> expected(8 + size_t(b.Size() + 7) / 8, 0);
        PutLEInt32(expected.data(), b.Size());
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        PutLEInt32(expected.data() + 4, int32_t(rows.size()));
        for (const int32_t bit : rows) SetBufferBit(true, bit, expected.data() + 8);
        ASSERT_EQ(StreamBytes(b), expected) << search;
    }
}

TEST(TVexBitsArray, StreamForm) {
    TVexBitsArray b;
    b.SetSize(10);
    b.SetBit(0, true);
    b.SetBit(9, true);
    TVexMemoryStream s;
    b.SaveToStream(s);
    ASSERT_EQ(s.Size(), 10);
    const uint8_t expected[] = {10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02};
    EXPECT_EQ(std::memcmp(s.Buffer(), expected, 10), 0);

    s.SetPosition(0);
    TVexBitsArray c;
    c.LoadFromStream(s);
    EXPECT_EQ(c.Size(), 10);
    EXPECT_EQ(c.NonZeroBitCount(), 2);
    EXPECT_TRUE(c.GetBit(9));
    EXPECT_FALSE(c.GetBit(8));

    // An empty array is only its two counts; a cut stream raises the reader's number.
    TVexBitsArray empty;
    TVexMemoryStream e;
    empty.SaveToStream(e);
    EXPECT_EQ(e.Size(), 8);
    s.SetSize(9);
    s.SetPosition(0);
    EXPECT_EQ(Raised([&] { c.LoadFromStream(s); }).NativeError, err::CannotReadBits.Code);
    // A damaged count is refused, not taken as a size.
    const uint8_t negative[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    TVexMemoryStream bad;
    bad.Write(negative, 8);
    bad.SetPosition(0);
    EXPECT_EQ(Raised([&] { c.LoadFromStream(bad); }).NativeError, err::InvalidNumberOfBits.Code);
}

TEST(BufferBits, LeastSignificantBitFirst) {
    uint8_t buffer[2] = {0x01, 0x80};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(GetBufferBit(i, buffer), i == 0 || i == 15) << i;
    SetBufferBit(true, 9, buffer);
    SetBufferBit(false, 0, buffer);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0x82);
}

TEST(GenerateUniqueName, PrefixAndBracedGuid) {
    const std::string a = GenerateUniqueName("TEMPORARY_TABLE_");
    EXPECT_EQ(a.size(), 54u);
    EXPECT_EQ(a.rfind("TEMPORARY_TABLE_{", 0), 0u);
    EXPECT_EQ(a.back(), '}');
    EXPECT_NE(a, GenerateUniqueName("TEMPORARY_TABLE_"));
}

}  // namespace
}  // namespace vex
