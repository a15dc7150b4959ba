// The compressed BLOB stream: round trips at every codec and block size, the stored forms, writes,
// truncation, and damaged streams (which must fail with the engine's error and bounded memory).
#include "engine/foundation/compression/compressed_blob_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/compression/crc32.h"
#include "engine/foundation/compression/hostile_data.h"
#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes: compressible, but not one run.
Bytes Mixed(size_t n, uint32_t seed) {
    // mt19937 gives the same sequence for a seed on every platform, so failures repeat. Eight
    // letters carry three bits per byte, which leaves every codec something to gain.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t('a' + rng() % 8);
    return b;
}

using test::ErrorOf;

// Leaves NumBlocks and UncompressedSize alone. A new stream fills them in while writing; a test
// that opens hand-made blocks as Existing must set NumBlocks itself.
TVexBLOBDescriptor Descriptor(TVexCompressionAlgorithm alg, uint8_t mode, int32_t blockSize,
                              int64_t start = 0) {
    TVexBLOBDescriptor d;
    d.CompressionAlgorithm = alg;
    d.CompressionMode = mode;
    d.BlockSize = blockSize;
    d.StartPosition = start;
    return d;
}

// Writes in chunks of chunkSize so that partly filled last blocks get topped up.
TVexBLOBDescriptor Store(TVexStream& under, const TVexBLOBDescriptor& d, const Bytes& value,
                         size_t chunkSize = 1000) {
    // The underlying bytes hold only the blocks. The block count, size and start position live in
    // the returned descriptor, without which the value cannot be opened again.
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, d);
    for (size_t at = 0; at < value.size(); at += chunkSize) {
        const auto n = int32_t(std::min(chunkSize, value.size() - at));
        EXPECT_EQ(s.Write(value.data() + at, n), n);
    }
    EXPECT_EQ(s.Size(), int64_t(value.size()));
    return s.BLOBDescriptor();
}

// A chunk of 777 does not divide the block sizes used, so single reads span two blocks: with
// blocks of 4096 the sixth read covers bytes 3885 to 4661.
Bytes ReadAll(TVexCompressedBLOBStream& s, size_t chunkSize = 777) {
    Bytes out(size_t(s.Size()));
    s.Seek(0, soBeginning);
    for (size_t at = 0; at < out.size(); at += chunkSize) {
        const auto n = int32_t(std::min(chunkSize, out.size() - at));
        EXPECT_EQ(s.Read(out.data() + at, n), n);
    }
    return out;
}

// Returns a copy, so a snapshot taken before a write can be compared with the bytes after it.
Bytes UnderlyingBytes(TVexMemoryStream& under) {
    const auto* p = static_cast<const uint8_t*>(under.Buffer());
    return Bytes(p, p + under.Size());
}

// The block headers as they lie in the underlying bytes, read independently of the stream.
std::vector<TVexCompressedStreamBlockHeader> HeadersIn(const Bytes& raw, int64_t start,
                                                       int64_t count) {
    // A header is 20 bytes, little-endian: compressed size at 0, plain size at 4, CRC at 8 and a
    // 64-bit offset at 12. The offset counts from the header's own first byte, hence the addition
    // to at. Nothing is checked against the end of raw, so count must not exceed the blocks really
    // there.
    std::vector<TVexCompressedStreamBlockHeader> headers;
    size_t at = size_t(start);
    for (int64_t i = 0; i < count; ++i) {
        TVexCompressedStreamBlockHeader h;
        h.CompressedSize = GetLEInt32(&raw[at]);
        h.UncompressedSize = GetLEInt32(&raw[at + 4]);
        h.Crc32 = GetLE32(&raw[at + 8]);
        h.OffsetToNextHeader = int64_t(GetLE64(&raw[at + 12]));
        headers.push_back(h);
        at += size_t(h.OffsetToNextHeader);
    }
    return headers;
}

// ---- round trips

struct TCodec {
    TVexCompressionAlgorithm Alg;
    uint8_t Mode;
};

class BLOBRoundTrip : public ::testing::TestWithParam<TCodec> {};

TEST_P(BLOBRoundTrip, EveryShapeStoresAndReadsBack) {
    const auto [alg, mode] = GetParam();
    const std::pair<const char*, Bytes> shapes[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"incompressible", test::RandomBytes(9000, 1)},
        {"repetitive", test::RepeatedBytes(50000, "mail alert ")},
        {"several blocks", Mixed(4096 * 5 + 123, 2)},
    };
    for (const auto& [name, value] : shapes) {
        SCOPED_TRACE(name);
        TVexMemoryStream under;
        // The 16 bytes already there lie before the start position, so the blocks begin at a
        // non-zero offset.
        under.SetSize(16);
        const auto d = Store(under, Descriptor(alg, mode, 4096, 16), value);
        EXPECT_EQ(d.UncompressedSize, int64_t(value.size()));
        if (alg != acaNone) {
            // Rounds up: 20603 bytes give 24698 / 4096 = 6 blocks, and an empty value gives 4095 /
            // 4096 = 0.
            EXPECT_EQ(d.NumBlocks, int64_t((value.size() + 4095) / 4096));
        }

        TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
        EXPECT_EQ(s.Size(), int64_t(value.size()));
        EXPECT_EQ(ReadAll(s), value);
        // Random access across block borders.
        for (int64_t at : {int64_t(4090), int64_t(8191), int64_t(value.size()) - 3}) {
            // Short values make some of these positions invalid: for one byte the last is -2 and
            // the others lie past the end.
            if (at < 0 || at >= int64_t(value.size())) continue;
            uint8_t got[20] = {};
            EXPECT_EQ(s.Seek(at, soBeginning), at);
            // Three bytes before the end, a request for 20 must return 3.
            const auto n = int32_t(std::min<int64_t>(20, int64_t(value.size()) - at));
            ASSERT_EQ(s.Read(got, 20), n);
            EXPECT_EQ(0, std::memcmp(got, value.data() + at, size_t(n)));
        }
        // The position is at the end here for each shape: after the last random read for the long
        // values, after ReadAll for the two short ones.
        uint8_t byte;
        EXPECT_EQ(s.Read(&byte, 1), 0);  // at the end
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, BLOBRoundTrip,
                         ::testing::Values(TCodec{acaNone, 0}, TCodec{acaZLIB, 1},
                                           TCodec{acaZLIB, 9}, TCodec{acaBZIP, 1},
                                           TCodec{acaBZIP, 9}, TCodec{acaPPM, 1},
                                           TCodec{acaPPM, 6}),
                         [](const auto& info) {
                             // The mode is part of the name because gtest requires unique names
                             // and the codecs appear with two modes.
                             return std::string(CompressionAlgorithmNames[info.param.Alg]) + "_" +
                                    std::to_string(info.param.Mode);
                         });

// ---- stored forms

TEST(CompressedBLOBStream, DescriptorIsThirtyTwoLittleEndianBytes) {
    // The bytes of the numeric fields all differ, so a swapped field or a wrong byte order changes
    // the result. The layout is 4 + 8 + 8 + 8 bytes, then one each for algorithm and mode, then
    // two reserved.
    TVexBLOBDescriptor d;
    d.BlockSize = 0x01020304;
    d.NumBlocks = 0x1112131415161718;
    d.UncompressedSize = 0x2122232425262728;
    d.StartPosition = 0x3132333435363738;
    d.CompressionAlgorithm = acaBZIP;
    d.CompressionMode = 9;
    d.Reserved[0] = 0xAA;
    d.Reserved[1] = 0xBB;
    uint8_t raw[32];
    d.SaveTo(raw);
    const uint8_t expected[32] = {4,    3,    2,    1,    0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12,
                                  0x11, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x38, 0x37,
                                  0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 2,    9,    0xAA, 0xBB};
    EXPECT_EQ(0, std::memcmp(raw, expected, 32));
    const auto back = TVexBLOBDescriptor::LoadFrom(raw);
    EXPECT_EQ(back.BlockSize, d.BlockSize);
    EXPECT_EQ(back.NumBlocks, d.NumBlocks);
    EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
    EXPECT_EQ(back.StartPosition, d.StartPosition);
    EXPECT_EQ(back.CompressionAlgorithm, acaBZIP);
    EXPECT_EQ(back.CompressionMode, 9);
    EXPECT_EQ(back.Reserved[1], 0xBB);
}

TEST(CompressedBLOBStream, BlocksAreHeaderAndZlibDataBackToBack) {
    // Gives blocks of 3000, 3000 and 500 bytes. The writes of 2222 bytes do not line up with them,
    // so the second write tops up block one with 778 bytes and starts block two.
    const Bytes value = Mixed(3000 * 2 + 500, 4);
    TVexMemoryStream under;
    const auto d = Store(under, Descriptor(acaZLIB, 6, 3000, 7), value, 2222);
    ASSERT_EQ(d.NumBlocks, 3);
    const Bytes raw = UnderlyingBytes(under);
    size_t at = 7, valueAt = 0;
    for (const auto& h : HeadersIn(raw, 7, 3)) {
        EXPECT_EQ(h.OffsetToNextHeader, h.CompressedSize + 20);
        Bytes plain(size_t(h.UncompressedSize));
        uLongf n = plain.size();
        // zlib itself unpacks the data behind the 20-byte header, so the stored form is checked
        // without the engine's decompressor.
        ASSERT_EQ(uncompress(plain.data(), &n, &raw[at + 20], uLong(h.CompressedSize)), Z_OK);
        ASSERT_EQ(n, plain.size());
        EXPECT_EQ(plain, Bytes(value.begin() + valueAt, value.begin() + valueAt + n));
        // zlib inverts the CRC on entry and on exit. Passing ~0 cancels the first inversion and
        // the outer ~ the second, so the stored CRC starts from 0 and is not inverted at the end.
        EXPECT_EQ(h.Crc32, ~uint32_t(crc32(~0u, plain.data(), uInt(n))));
        at += size_t(h.OffsetToNextHeader);
        valueAt += n;
    }
    // No padding or leftover bytes may follow the last block.
    EXPECT_EQ(at, raw.size());
}

TEST(CompressedBLOBStream, DefaultBlockSizeFollowsTheMode) {
    const std::pair<uint8_t, int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},
                                                 {4, 1048576}, {6, 1048576}, {7, 1572864},
                                                 {9, 1572864}};
    for (const auto& [mode, size] : cases) {
        TVexMemoryStream under;
        // A block size of 0 asks a new stream for the default of its mode, and the descriptor must
        // then hold the size really used, since reopening depends on it.
        TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, Descriptor(acaZLIB, mode, 0));
        EXPECT_EQ(s.BLOBDescriptor().BlockSize, size) << int(mode);
        EXPECT_EQ(s.BlockSize(), size);
    }
}

TEST(CompressedBLOBStream, TwoDefaultBlocksAndOneByteGiveThreeBlocks) {
    const Bytes value = Mixed(2 * 1048576 + 1, 5);
    TVexMemoryStream under;
    // Three writes: the second crosses the first block border, and the third, of 697153 bytes,
    // fills block two with 697152 and leaves one byte for block three.
    const auto d = Store(under, Descriptor(acaZLIB, 5, 0), value, 700000);
    EXPECT_EQ(d.BlockSize, 1048576);
    EXPECT_EQ(d.NumBlocks, 3);
    EXPECT_EQ(d.UncompressedSize, int64_t(value.size()));
    const auto headers = HeadersIn(UnderlyingBytes(under), 0, 3);
    EXPECT_EQ(headers[0].UncompressedSize, 1048576);
    EXPECT_EQ(headers[2].UncompressedSize, 1);
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
    EXPECT_EQ(ReadAll(s, 300000), value);
}

// ---- writing, growing, truncating

TEST(CompressedBLOBStream, WritingInsideTheValueChangesNothing) {
    TVexMemoryStream under;
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, Descriptor(acaZLIB, 5, 64));
    const Bytes value = Mixed(200, 6);
    ASSERT_EQ(s.Write(value.data(), 200), 200);
    const Bytes before = UnderlyingBytes(under);
    s.Seek(50, soBeginning);
    EXPECT_EQ(s.Write("xyz", 3), 0);
    EXPECT_EQ(s.Position(), 50);
    EXPECT_EQ(s.Size(), 200);
    EXPECT_EQ(UnderlyingBytes(under), before);
    EXPECT_EQ(s.Write("xyz", 0), 0);
}

TEST(CompressedBLOBStream, WritingPastTheEndFillsTheGapWithZeros) {
    for (int32_t blockSize : {0, 32}) {  // one block, and a gap over several blocks
        TVexMemoryStream under;
        TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New,
                                   Descriptor(acaBZIP, 1, blockSize));
        // The first write leaves a partly filled block, so the zeros must be added to it before
        // any new block begins. With blocks of 32 the final 111 bytes take four blocks.
        const Bytes head = Mixed(10, 7);
        ASSERT_EQ(s.Write(head.data(), 10), 10);
        // Seeking past the end is allowed and adds nothing by itself: 10 + 100 = 110, and Size
        // grows only with the write.
        EXPECT_EQ(s.Seek(100, soEnd), 110);
        uint8_t byte = 0xEE;
        // Reading beyond the end returns 0 and must not move the position, because the write below
        // relies on still being at 110.
        EXPECT_EQ(s.Read(&byte, 1), 0);
        ASSERT_EQ(s.Write(&byte, 1), 1);
        EXPECT_EQ(s.Size(), 111);
        Bytes expected(111, 0);
        std::copy(head.begin(), head.end(), expected.begin());
        expected[110] = 0xEE;
        TVexCompressedBLOBStream again(&under, TVexBLOBStreamOpen::Existing, s.BLOBDescriptor());
        EXPECT_EQ(ReadAll(again), expected) << blockSize;
    }
}

TEST(CompressedBLOBStream, GrowingBySetSizeAddsZeroBlocks) {
    TVexMemoryStream under;
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, Descriptor(acaZLIB, 9, 100));
    ASSERT_EQ(s.Write("abc", 3), 3);
    // The block holding "abc" is filled up to 100 bytes first, then zero blocks follow: ten full
    // ones and one of 50 make 1050.
    s.SetSize(1050);
    EXPECT_EQ(s.Size(), 1050);
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 11);
    EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 1050);
    Bytes expected(1050, 0);
    std::memcpy(expected.data(), "abc", 3);
    EXPECT_EQ(ReadAll(s, 64), expected);
}

// Three full blocks that start at byte 3. The member order matters: D's initialiser writes Value
// into Under, so both must be declared, and so constructed, before it.
class Truncation : public ::testing::Test {
  protected:
    static constexpr int32_t BS = 4000;
    Bytes Value = Mixed(3 * BS, 8);
    TVexMemoryStream Under;
    TVexBLOBDescriptor D = Store(Under, Descriptor(acaZLIB, 4, BS, 3), Value, 3 * BS);
};

TEST_F(Truncation, ToOneAndAHalfBlocksKeepsTwoValidBlocks) {
    TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D);
    // Puts the position at 12000, beyond the new size, so SetSize has to pull it back to 6000.
    s.Seek(0, soEnd);
    s.SetSize(BS + BS / 2);
    EXPECT_EQ(s.Position(), BS + BS / 2);
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 2);
    const Bytes raw = UnderlyingBytes(Under);
    const auto headers = HeadersIn(raw, 3, 2);
    // The cut falls inside block two, whose compressed data cannot simply be shortened; it has to
    // be stored again with 2000 plain bytes and a new header.
    EXPECT_EQ(headers[1].UncompressedSize, BS / 2);
    for (const auto& h : headers) EXPECT_EQ(h.OffsetToNextHeader, h.CompressedSize + 20);
    // The underlying stream must end right behind the second block, with nothing left of the old
    // data.
    EXPECT_EQ(int64_t(raw.size()),
              3 + headers[0].OffsetToNextHeader + headers[1].OffsetToNextHeader);

    TVexCompressedBLOBStream again(&Under, TVexBLOBStreamOpen::Existing, s.BLOBDescriptor());
    EXPECT_EQ(ReadAll(again), Bytes(Value.begin(), Value.begin() + BS + BS / 2));
}

TEST_F(Truncation, ToABlockBorderDropsHeadersAndWritingContinues) {
    TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D);
    // 4000 is exactly the end of block one, so no block needs to be compressed again and only the
    // later ones go.
    s.SetSize(BS);
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 1);
    s.Seek(0, soEnd);
    const Bytes tail = test::RandomBytes(10, 9);
    // Block one is full, so these bytes must open a second block where the dropped one used to be.
    ASSERT_EQ(s.Write(tail.data(), 10), 10);
    Bytes expected(Value.begin(), Value.begin() + BS);
    expected.insert(expected.end(), tail.begin(), tail.end());
    TVexCompressedBLOBStream again(&Under, TVexBLOBStreamOpen::Existing, s.BLOBDescriptor());
    EXPECT_EQ(ReadAll(again), expected);
}

TEST_F(Truncation, ToZeroStartsOverAtTheStartPosition) {
    TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D);
    s.SetSize(0);
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 0);
    // With no blocks there is nothing to compare, and the rate is defined as 0.
    EXPECT_EQ(s.CompressionRate(), 0);
    ASSERT_EQ(s.Write("q", 1), 1);
    // The new first header is at byte 3 again, so the start position survives the truncation.
    EXPECT_EQ(HeadersIn(UnderlyingBytes(Under), 3, 1)[0].UncompressedSize, 1);
    TVexCompressedBLOBStream again(&Under, TVexBLOBStreamOpen::Existing, s.BLOBDescriptor());
    EXPECT_EQ(ReadAll(again), Bytes{'q'});
}

// ---- damage

class Damage : public ::testing::Test {
  protected:
    // Blocks start at offset 0 here. Each test gets its own fixture object, so damage done in one
    // does not reach another.
    static constexpr int32_t BS = 1000;
    Bytes Value = Mixed(3 * BS, 10);
    TVexMemoryStream Under;
    TVexBLOBDescriptor D = Store(Under, Descriptor(acaZLIB, 5, BS), Value, 3 * BS);

    // Gives direct access to the stored bytes, past the stream's own writing. Fetch it anew after
    // the stream has been resized, since the buffer may move.
    uint8_t* Raw() { return static_cast<uint8_t*>(Under.Buffer()); }
    // The offset is relative to its header, and the first header is at 0, so it is also the
    // absolute position of the second.
    int64_t SecondHeader() { return HeadersIn(UnderlyingBytes(Under), 0, 1)[0].OffsetToNextHeader; }
};

TEST_F(Damage, AWrongCrcFailsThatBlockOnly) {
    // Byte 8 of a header is the lowest byte of the CRC. The data stays intact, so only the
    // checksum comparison can fail.
    Raw()[SecondHeader() + 8] ^= 1;
    TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D);
    uint8_t buf[BS];
    // Reading one byte is enough, because the CRC covers the whole block and is checked when the
    // block is loaded.
    s.Seek(BS + 5, soBeginning);
    EXPECT_EQ(ErrorOf([&] { s.Read(buf, 1); }), err::BLOBBlockChecksum.Code);
    // The failed read must not leave the stream unusable: the third block still has to load and
    // match.
    s.Seek(2 * BS, soBeginning);
    ASSERT_EQ(s.Read(buf, BS), BS);
    EXPECT_EQ(0, std::memcmp(buf, Value.data() + 2 * BS, BS));
}

TEST_F(Damage, CorruptDataFailsDecompression) {
    // Skips the 20-byte header and spoils the start of the zlib data. The low four bits of 0x55
    // name method 5 where deflate is 8, so decompression fails before any CRC can be compared.
    std::memset(Raw() + SecondHeader() + 20, 0x55, 8);
    TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D);
    uint8_t buf[10];
    s.Seek(BS, soBeginning);
    EXPECT_EQ(ErrorOf([&] { s.Read(buf, 10); }), err::BLOBDecompressFailed.Code);
}

TEST_F(Damage, AnInconsistentHeaderIsRefusedOrCutOffInRepair) {
    // A huge compressed size would make the reader allocate and read far past the block.
    const int32_t huge = 0x7FFFFF00;
    // The value is still a positive int32, so a test for negative sizes would let it through; it
    // has to be compared with the bytes that are there.
    PutLEInt32(Raw() + SecondHeader(), huge);
    // The headers are walked in the constructor, so the error comes on opening and not at the
    // first read.
    EXPECT_EQ(ErrorOf([&] { TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D); }),
              err::InvalidBLOBBlockHeader.Code);

    // Repair keeps the blocks before the first bad header and lowers the count to match. Block
    // three is lost too, since it can be reached only through the damaged header.
    TVexCompressedBLOBStream repaired(&Under, TVexBLOBStreamOpen::Repair, D);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(ReadAll(repaired), Bytes(Value.begin(), Value.begin() + BS));
}

TEST_F(Damage, AStreamShorterThanItsBlocksIsRefused) {
    auto more = D;
    // The three stored blocks are sound, but the descriptor asks for a fourth header where the
    // stream has already ended.
    more.NumBlocks = 4;
    EXPECT_EQ(
        ErrorOf([&] { TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, more); }),
        err::BLOBHeaderStreamTooSmall.Code);
    TVexCompressedBLOBStream repaired(&Under, TVexBLOBStreamOpen::Repair, more);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 3);
    EXPECT_EQ(ReadAll(repaired), Value);

    // One missing byte at the end of block three's data is enough, although all three headers are
    // complete.
    Under.SetSize(Under.Size() - 1);
    EXPECT_EQ(ErrorOf([&] { TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, D); }),
              err::BLOBHeaderStreamTooSmall.Code);
}

TEST_F(Damage, ABlockSizeNoStreamWritesIsRefused) {
    for (const int32_t size : {0, -1, MaxBLOBBlockSize + 1, 0x7FFFFFFF}) {
        // Everything else in the descriptor stays valid, so the block size alone must cause the
        // refusal.
        auto bad = D;
        bad.BlockSize = size;
        EXPECT_EQ(
            ErrorOf([&] { TVexCompressedBLOBStream s(&Under, TVexBLOBStreamOpen::Existing, bad); }),
            err::InvalidBLOBBlockSize.Code)
            << size;
        // Nor may a new value be written with one (0 there asks for the default).
        if (size == 0) continue;
        TVexMemoryStream fresh;
        EXPECT_EQ(ErrorOf([&] { TVexCompressedBLOBStream s(&fresh, TVexBLOBStreamOpen::New, bad); }),
                  err::InvalidBLOBBlockSize.Code)
            << size;
    }
}

// ---- hostile streams: a few bytes claiming gigabytes

// Writes one block: a header with the given sizes and CRC, then data.
void OneBlock(TVexStream& s, const Bytes& data, int32_t claimed, uint32_t crc = 0) {
    // The compressed size and offset always match data; only the claimed plain size and the CRC
    // are the caller's. A CRC of 0 will do where the failure is expected before the CRC matters.
    TVexCompressedStreamBlockHeader h;
    h.CompressedSize = int32_t(data.size());
    h.UncompressedSize = claimed;
    h.Crc32 = crc;
    h.OffsetToNextHeader = h.CompressedSize + TVexCompressedStreamBlockHeader::StoredSize;
    uint8_t raw[TVexCompressedStreamBlockHeader::StoredSize];
    h.SaveTo(raw);
    s.Write(raw, sizeof raw);
    s.Write(data.data(), int32_t(data.size()));
}

TEST(HostileBLOB, AHugeBlockSizeIsRefusedBeforeAnyCodecRuns) {
    for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(CompressionAlgorithmNames[alg]);
        // Ten bytes of data claiming 1 GiB, under a descriptor whose block size allows it.
        TVexMemoryStream under;
        // 1 GiB is less than the block size of 0x7FFFFFFF given below, so header and descriptor
        // agree with each other and only the upper limit on block sizes can refuse them.
        OneBlock(under, test::RandomBytes(10, 20), 0x40000000);
        auto d = Descriptor(alg, 9, 0x7FFFFFFF);
        d.NumBlocks = 1;
        test::TLargestCodecAllocation largest;
        EXPECT_EQ(
            ErrorOf([&] { TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d); }),
            err::InvalidBLOBBlockSize.Code);
        // The refusal must come before a codec asks for memory, not merely before it finishes.
        EXPECT_EQ(largest.Bytes(), 0u);
    }
}

TEST(HostileBLOB, ABlockThatDecompressesPastItsClaimFailsWithinTheBlockSize) {
    // 561 bytes of bzip2 that expand to 704 MiB, in a block that claims 1 MiB.
    constexpr int32_t MiB = 1 << 20;
    TVexMemoryStream under;
    OneBlock(under, Bytes(std::begin(test::BZip2OfZeros704MiB), std::end(test::BZip2OfZeros704MiB)),
             MiB);
    auto d = Descriptor(acaBZIP, 9, MiB);
    d.NumBlocks = 1;
    // Opening succeeds: the claim of 1 MiB equals the block size, and nothing is decompressed yet.
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
    // The test never sets UncompressedSize, so this size must come from the block header.
    EXPECT_EQ(s.Size(), MiB);
    // Created after the stream is open, so it measures the read alone.
    test::TLargestCodecAllocation largest;
    uint8_t byte;
    EXPECT_EQ(ErrorOf([&] { s.Read(&byte, 1); }), err::BLOBDecompressFailed.Code);
    // The allowance is for bzip2's own working table, up to 3.6 million bytes for its largest
    // block (900000 * 4), plus output no larger than the claim. Expanding all the data would
    // exceed it many times over.
    EXPECT_LE(largest.Bytes(), size_t(4) * MiB);
}

TEST(HostileBLOB, ABlockThatDecompressesShortOfItsClaimFails) {
    const Bytes plain = Mixed(5000, 21);
    for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(CompressionAlgorithmNames[alg]);
        void* packed = nullptr;
        int32_t packedSize = 0;
        ASSERT_TRUE(
            CompressBuffer(alg, 5, plain.data(), int32_t(plain.size()), packed, packedSize));
        // CompressBuffer hands over a buffer that the caller must release with free, so the bytes
        // are copied out first.
        const Bytes data(static_cast<uint8_t*>(packed), static_cast<uint8_t*>(packed) + packedSize);
        std::free(packed);
        // The CRC is correct for the 5000 real bytes, so the claimed size is the only thing wrong
        // with the block.
        const uint32_t crc = UpdateCRC32(0, plain.data(), uint32_t(plain.size()));
        for (const int32_t claimed : {4999, 5001}) {
            TVexMemoryStream under;
            OneBlock(under, data, claimed, crc);
            // Both claims fit in 8192, so the stream opens and the mismatch shows only on reading.
            auto d = Descriptor(alg, 5, 8192);
            d.NumBlocks = 1;
            TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
            uint8_t byte;
            // More than claimed stops at the claim; less is found once the data ends.
            EXPECT_EQ(ErrorOf([&] { s.Read(&byte, 1); }), claimed < 5000
                                                              ? err::BLOBDecompressFailed.Code
                                                              : err::BLOBBlockSizeMismatch.Code)
                << claimed;
        }
    }
}

// Every default block size, the largest included: values of two blocks. (The codecs at every
// mode are covered above; the block size is the stream's own business.)
TEST(CompressedBLOBStream, RoundTripsAtEveryDefaultBlockSize) {
    // These four modes stand for the four default sizes, from 100 KiB to 1.5 MiB.
    for (const uint8_t mode : {0, 1, 4, 9}) {
        const int32_t blockSize = DefaultBLOBBlockSize(mode);
        SCOPED_TRACE(blockSize);
        const Bytes value = Mixed(size_t(blockSize) + 777, mode);
        TVexMemoryStream under;
        // The loop's mode chooses only the block size and the seed; the data is compressed in mode
        // 1 with that size given explicitly. A single write carries the full first block and the
        // 777 bytes of the second.
        const auto d = Store(under, Descriptor(acaZLIB, 1, blockSize), value, value.size());
        EXPECT_EQ(d.NumBlocks, 2);
        TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
        EXPECT_EQ(ReadAll(s, 100000), value);
    }
    // A default above the maximum would be refused by the stream's own check, so the two must be
    // kept in step.
    EXPECT_EQ(DefaultBLOBBlockSize(9), MaxBLOBBlockSize);
}

// ---- uncompressed values

TEST(UncompressedBLOB, IsAWindowOfTheUnderlyingStream) {
    TVexMemoryStream under;
    const Bytes around = test::RandomBytes(2000, 11);
    under.Write(around.data(), 2000);
    // The value is bytes 500 to 599. An uncompressed value has no blocks, so the block size of 0,
    // refused for compressed ones, is accepted.
    auto d = Descriptor(acaNone, 0, 0, 500);
    d.UncompressedSize = 100;
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
    uint8_t first;
    ASSERT_EQ(s.Read(&first, 1), 1);
    EXPECT_EQ(first, around[500]);
    EXPECT_EQ(s.Position(), 1);
    // Nothing is saved when the bytes are stored as they are.
    EXPECT_EQ(s.CompressionRate(), 0);
}

TEST(UncompressedBLOB, ReadsStopAtTheEndOfTheValue) {
    // The bytes after the value belong to something else and must not be handed out.
    TVexMemoryStream under;
    const Bytes around = test::RandomBytes(2000, 12);
    under.Write(around.data(), 2000);
    auto d = Descriptor(acaNone, 0, 0, 500);
    d.UncompressedSize = 100;
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d);
    Bytes got(300, 0);
    s.Seek(90, soBeginning);
    // 300 bytes are asked for at position 90 of 100, so only 10 may come back even though the
    // stream goes on.
    EXPECT_EQ(s.Read(got.data(), 300), 10);
    EXPECT_EQ(0, std::memcmp(got.data(), around.data() + 590, 10));
    EXPECT_EQ(s.Position(), 100);
    EXPECT_EQ(s.Read(got.data(), 300), 0);
    s.Seek(-600, soCurrent);  // before the value
    // The seek gives 100 - 600 = -500. A position clamped to 0 would return a byte here, so the
    // read itself must refuse positions before the value.
    EXPECT_EQ(s.Read(got.data(), 1), 0);
}

TEST(UncompressedBLOB, WritesGrowTheValueAndTheDescriptor) {
    TVexMemoryStream under;
    under.SetSize(40);
    // The value starts right behind the 40 bytes already there.
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, Descriptor(acaNone, 0, 0, 40));
    EXPECT_EQ(s.Size(), 0);
    ASSERT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 5);
    s.SetSize(2);
    // Shrinking cuts the underlying stream as well: 40 + 2 = 42. The position, 5 after the write,
    // comes back to 2.
    EXPECT_EQ(under.Size(), 42);
    EXPECT_EQ(s.Position(), 2);
    char got[5] = {};
    s.Seek(0, soBeginning);
    EXPECT_EQ(s.Read(got, 5), 2);
    EXPECT_EQ(std::string(got, 2), "he");
}

TEST(UncompressedBLOB, AValueLongerThanTheStreamIsRefused) {
    TVexMemoryStream under;
    under.SetSize(100);
    auto d = Descriptor(acaNone, 0, 0, 50);
    // 50 + 51 = 101, one byte more than the stream has.
    d.UncompressedSize = 51;
    EXPECT_EQ(ErrorOf([&] { TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::Existing, d); }),
              err::BLOBPlainStreamTooSmall.Code);
    // A negative start is refused for a new value too, before anything is written.
    d.StartPosition = -1;  // a position the stream cannot take
    EXPECT_EQ(ErrorOf([&] { TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, d); }),
              err::BLOBStartPosition.Code);
}

TEST(CompressedBLOBStream, CompressionRateOfRepetitiveData) {
    TVexMemoryStream under;
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, Descriptor(acaBZIP, 9, 0));
    // An empty value has a rate of 0.
    EXPECT_EQ(s.CompressionRate(), 0);
    const Bytes value = test::RepeatedBytes(100000, "mail alert ");
    s.Write(value.data(), int32_t(value.size()));
    // The rate is the percentage saved, so it rises with better compression and stays below 100 as
    // long as any bytes are stored.
    EXPECT_GT(s.CompressionRate(), 90);
    EXPECT_LT(s.CompressionRate(), 100);
    // The value starts at 0 and fills the whole stream, so the compressed size includes the block
    // headers.
    EXPECT_EQ(s.CompressedSize(), under.Size());
}

TEST(CompressedBLOBStream, SeekClampsBelowZeroAndKeepsUnknownOrigins) {
    TVexMemoryStream under;
    TVexCompressedBLOBStream s(&under, TVexBLOBStreamOpen::New, Descriptor(acaZLIB, 1, 0));
    s.Write("abcdef", 6);
    // 6 - 10 = -4 is clamped to 0.
    EXPECT_EQ(s.Seek(-10, soEnd), 0);
    EXPECT_EQ(s.Seek(4, soCurrent), 4);
    // 7 is none of the three origins, so the offset of 1 is ignored and the current position, 4,
    // is returned.
    EXPECT_EQ(s.Seek(1, TSeekOrigin(7)), 4);
}

TEST(CompressedBLOBStream, HeaderIndexFindsTheBlockOfAPosition) {
    TVexCompressedStreamBlockHeadersArray a;
    // An empty index also answers 0, so the result alone does not prove that a block exists; check
    // ItemCount first.
    EXPECT_EQ(a.FindPosition(5), 0);
    // Each item is added with the position where its block starts. The search returns the last
    // block starting at or before the position: 49 is still in block 0, 50 opens block 1.
    // Positions before the first start give block 0, and those far past the end give the last
    // block, so the caller must check the end itself.
    for (int64_t p : {10, 50, 90}) a.AppendItem({}, p);
    const std::pair<int64_t, int64_t> cases[] = {{0, 0},  {10, 0}, {49, 0},  {50, 1},
                                                 {89, 1}, {90, 2}, {1000, 2}};
    for (const auto& [pos, block] : cases) EXPECT_EQ(a.FindPosition(pos), block) << pos;
    a.SetSize(0);
    EXPECT_EQ(a.ItemCount(), 0);
}

}  // namespace
}  // namespace vex
