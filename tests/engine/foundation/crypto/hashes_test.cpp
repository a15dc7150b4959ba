// Tests of the hashes against known digests.
#include "engine/foundation/crypto/hashes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/foundation/core/streams.h"

namespace vex {
namespace {

// Two digits per byte with a leading zero, so 16 bytes always give 32 characters. The 3-byte
// buffer holds the two digits and the terminator.
std::string Hex(const uint8_t* p, int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

template <class H>
std::string Digest(const std::string& data) {
    // A fresh object per message. Done pads and finishes the state, so the digest is read only
    // after it.
    H h;
    h.Init();
    h.Calc(data.data(), static_cast<int32_t>(data.size()));
    h.Done();
    return Hex(h.DigestKey(), h.DigestKeySize());
}

// 62 characters: with the padding byte and the 8-byte length this passes 64, so the final block
// spills into a second one.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 characters, one full 64-byte block and 16 bytes more. These strings stand before kVectors
// because objects in one source file are initialized in order and the table copies them.
const std::string kDigits80 = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "1234567890";
    return s;
}();
const std::string kPairs = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct Vector {
    std::string Message;
    // Null where the table has no MD4 digest for the message; the test must check this before
    // comparing, since a null cannot be compared as a string.
    const char* MD4;
    const char* RMD128;
    const char* RMD256;
};

// RFC 1320 (MD4) and the designers' RIPEMD-128/256 test messages.
const Vector kVectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "cdf26213a150dc3ecb610f18f6b38b46",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "86be7afa339d0fc7cfc785e72f578d33",
     "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "c14a12199c66e4ba84636b0f69144c77",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "9e327b3d6e523062afc1132d7df9d1b8",
     "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "fd2aa607f71dc8f510714922b371834e",
     "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {kPairs, nullptr, "a1aa0689d0fafa2ddc22e88b49133a06",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {kAlnum, "043f8582f241db351ce627e153e7f0e4", "d1e959eb179c911faea4624c60c5c702",
     "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536", "3f45ef194732c2dbb2c4a2c769795fa3",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
};

TEST(Hashes, PublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.Message);
        if (v.MD4 != nullptr) {
            EXPECT_EQ(Digest<THash_MD4>(v.Message), v.MD4);
        }
        EXPECT_EQ(Digest<THash_RipeMD128>(v.Message), v.RMD128);
        EXPECT_EQ(Digest<THash_RipeMD256>(v.Message), v.RMD256);
    }
}

TEST(Hashes, MillionAs) {
    // 1000 is 15 blocks of 64 plus 40 bytes, so nearly every call has to carry a partial block
    // over to the next. Feeding the two hashes in turn also shows that they keep separate state.
    const std::string chunk(1000, 'a');
    THash_RipeMD128 h128;
    THash_RipeMD256 h256;
    h128.Init();
    h256.Init();
    for (int i = 0; i < 1000; ++i) {
        h128.Calc(chunk.data(), 1000);
        h256.Calc(chunk.data(), 1000);
    }
    h128.Done();
    h256.Done();
    EXPECT_EQ(Hex(h128.DigestKey(), 16), "4a7f5723f954eba1216c9d8f6320431f");
    EXPECT_EQ(Hex(h256.DigestKey(), 32),
              "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

// Feeding in pieces of any size gives the digest of the whole, across the 55/56/64-byte
// boundaries of the final block.
TEST(Hashes, PiecewiseEqualsWhole) {
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
    // Padding needs one byte and the length 8, so 55 bytes still fit one block (55 + 1 + 8 = 64)
    // and 56 need a second. 119 and 120 repeat this one block later.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 300}) {
        const std::string msg = data.substr(0, len);
        for (int32_t piece : {1, 3, 64, 100}) {
            THash_RipeMD256 h;
            h.Init();
            // The min below shortens the last piece to what is left. For a length of 0 the loop
            // does not run, and only the two empty calls below reach the hash.
            for (size_t i = 0; i < msg.size(); i += piece)
                h.Calc(msg.data() + i,
                       static_cast<int32_t>(std::min<size_t>(piece, msg.size() - i)));
            // A zero or negative size adds nothing, neither to the data nor to the length that
            // goes into the padding.
            h.Calc(msg.data(), 0);
            h.Calc(msg.data(), -5);
            h.Done();
            EXPECT_EQ(Hex(h.DigestKey(), 32), Digest<THash_RipeMD256>(msg)) << len << "/" << piece;
        }
    }
}

TEST(Hashes, ClassOperationsAndMessages) {
    // The size is read from the class descriptor, without creating a hash.
    EXPECT_EQ(HashClassOf<THash_RipeMD128>()->DigestKeySize, 16);
    EXPECT_EQ(HashClassOf<THash_RipeMD256>()->DigestKeySize, 32);
    EXPECT_EQ(HashClassOf<THash_MD4>()->DigestKeySize, 16);
    // Digest of "abc" as Base64 through the default format (-1).
    EXPECT_EQ(THash::CalcString(HashClassOf<THash_MD4>(), "abc", nullptr, -1),
              "pEgBeq8h2FJfwQroeqZynQ==");
    // Format 1 gives one character per digest byte, against the 24 characters of the Base64 form
    // above.
    EXPECT_EQ(THash::CalcString(HashClassOf<THash_MD4>(), "abc", nullptr, 1).size(), 16u);

    const std::string text = "message digest";
    TVexMemoryStream stream;
    stream.Write(text.data(), static_cast<int32_t>(text.size()));
    // The write left the position at the end, yet the digest covers the whole text: a size of -1
    // takes the stream from its start.
    EXPECT_EQ(THash::CalcStream(HashClassOf<THash_RipeMD128>(), &stream, -1, nullptr, -1),
              THash::CalcString(HashClassOf<THash_RipeMD128>(), text, nullptr, -1));

    THash_RipeMD128 h;
    try {
        h.TestVector();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "THash_RipeMD128.TestVector not implemented 30");
    }
    THash base;
    // The base class has no digest of its own, so asking for one raises instead of returning a
    // null pointer.
    EXPECT_THROW(base.DigestKey(), rtl::Exception);
    EXPECT_THROW(h.CodeBuffer(nullptr, 0, paWipe), rtl::Exception);
}

// paCalc through the chain hashes; paEncode derives a key stream from the digest that the same
// operation removes again.
TEST(Hashes, ChainedActions) {
    std::string data = "The quick brown fox jumps over the lazy dog";
    THash_RipeMD256 h;
    // CodeBuffer starts and finishes the hash by itself, so the digest can be read without Init or
    // Done here.
    h.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paCalc);
    EXPECT_EQ(Hex(h.DigestKey(), 32), Digest<THash_RipeMD256>(data));

    const std::string plain = data;
    // The 43 bytes are longer than the 32-byte digest, so the key stream has to continue past one
    // digest.
    h.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paEncode);
    EXPECT_NE(data, plain);
    // Runs on the same object with nothing reset in between, so the encoding must leave a state
    // from which the same key stream can be derived again.
    h.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paDecode);
    EXPECT_EQ(data, plain);
}

}  // namespace
}  // namespace vex
