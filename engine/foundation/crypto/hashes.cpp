// The hashes (MD4 and the RIPEMD family) and the class-level digest helpers.
#include "engine/foundation/crypto/hashes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/core/string_formats.h"

namespace vex {

static_assert(std::endian::native == std::endian::little,
              "the digest is the chaining words in memory order");

namespace {

inline uint32_t Rol(uint32_t x, int n) {
    return std::rotl(x, n);
}

inline uint32_t F1(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t F2(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t F3(uint32_t x, uint32_t y, uint32_t z) {
    return (x | ~y) ^ z;
}
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}

// RIPEMD message word order and rotations, left and right line, four rounds of 16 steps.
constexpr uint8_t RL[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                            7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                            3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                            1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t RR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                            6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                            15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                            8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t SL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                            7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                            11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                            11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t SR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                            9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                            9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                            15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t KL[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t KR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// round must be 0 to 3. The right line passes 3 - round and so uses the four functions in reverse
// order.
inline uint32_t RoundF(int round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
        case 0:
            return F1(x, y, z);
        case 1:
            return F2(x, y, z);
        case 2:
            return F3(x, y, z);
        default:
            return F4(x, y, z);
    }
}

// One round (16 steps) of both lines over the state words a..d (left) and e..h (right).
inline void RipeRound(int round, const uint32_t* x, uint32_t (&l)[4], uint32_t (&r)[4]) {
    // The words move through the array at each step, so index 0 always holds the word about to be
    // replaced. After 16 steps each index is back in its starting role, which the swaps and final
    // sums of the callers rely on.
    for (int j = round * 16; j < round * 16 + 16; ++j) {
        uint32_t t = Rol(l[0] + RoundF(round, l[1], l[2], l[3]) + x[RL[j]] + KL[round], SL[j]);
        l[0] = l[3];
        l[3] = l[2];
        l[2] = l[1];
        l[1] = t;
        t = Rol(r[0] + RoundF(3 - round, r[1], r[2], r[3]) + x[RR[j]] + KR[round], SR[j]);
        r[0] = r[3];
        r[3] = r[2];
        r[2] = r[1];
        r[1] = t;
    }
}

void LoadBlock(const uint8_t* block, uint32_t (&x)[16]) {
    for (int i = 0; i < 16; ++i) x[i] = GetLE32(block + 4 * i);
}

}  // namespace

// ---- THash

const void* THash::TestVector() const {
    throw rtl::Exception("Not implemented 14");
}

uint8_t* THash::DigestKey() {
    throw rtl::Exception("Not implemented 14");
}

bool THash::SelfTest() {
    throw rtl::Exception("Not implemented 14");
}

// Reads whatever the digest holds at the moment, so Done must have run before for a finished hash.
std::string THash::DigestStr(int32_t format) {
    return BinaryToFormattedText(DigestKey(), DigestKeySize(), format);
}

void THash::CodeBegin(TPAction action) {
    // Starts from the initial state at each run, so coding with the same object twice gives the
    // same key stream. The linked protection is started only after the paWipe check.
    Init();
    if (action == paWipe) throw rtl::Exception("Not implemented 12");
    TProtection::CodeBegin(action);
}

void THash::CodeEnd(TPAction action) {
    TProtection::CodeEnd(action);
    // After paCalc the digest is completed and stays readable through DigestKey. After other
    // actions the state is reset, so nothing of the key stream remains in it.
    if (action == paCalc)
        Done();
    else
        Init();
}

void THash::CodeChunk(void* buffer, int32_t size, TPAction action) {
    // The linked protection works before this hash except when decoding, where it works after it.
    // Decoding thus peels the layers off in reverse order, and paCalc hashes what the linked
    // protection leaves in the buffer.
    if (action != paDecode) TProtection::CodeChunk(buffer, size, action);
    if (InPActions(FActions, action)) {
        if (buffer == nullptr) return;
        auto* p = static_cast<uint8_t*>(buffer);
        const int32_t n = DigestKeySize();
        switch (action) {
            case paCalc:
                Calc(buffer, size);
                break;
            case paScramble:
            case paWipe:
                // Replaces each piece by its digest, which cannot be undone. Init is not called
                // between pieces, so each digest also depends on the earlier ones. The test n > 0
                // matters because THash itself has a digest size of 0 and i would never advance.
                for (int32_t i = 0; i < size && n > 0; i += n) {
                    const int32_t piece = std::min(n, size - i);
                    Calc(p + i, piece);
                    Done();
                    // Done does not reset FCount. With a 16-byte digest the second piece is
                    // therefore buffered at offset 16, behind zeros; resetting the count would
                    // change the output.
                    std::memcpy(p + i, DigestKey(), static_cast<size_t>(piece));
                }
                break;
            case paEncode:
            case paDecode:
                // Each key stream piece is the hash of the previous digest and does not depend on
                // the data, so encoding and decoding are the same xor. Digest bytes left over at
                // the end of a chunk are dropped, so both directions must split the data alike
                // unless chunks are multiples of n. The 4096-byte pieces of CodeStream are, for
                // digests of 16 and 32 bytes.
                for (int32_t i = 0; i < size && n > 0; i += n) {
                    const int32_t piece = std::min(n, size - i);
                    // Calc reads the digest it is about to change: hash a copy.
                    uint8_t digest[64];
                    // n must not exceed 64, the size of the copy.
                    std::memcpy(digest, DigestKey(), static_cast<size_t>(n));
                    Calc(digest, n);
                    Done();
                    XorBlock(p + i, DigestKey(), piece, p + i);
                }
                break;
        }
    }
    if (action == paDecode) TProtection::CodeChunk(buffer, size, action);
}

std::string THash::CalcBuffer(THashClass cls, const void* buffer, int32_t bufferSize,
                              TProtection* protection, int32_t format) {
    // The new hash takes a reference to protection and gives it back when h is destroyed. The
    // caller must hold a reference of its own, or that release deletes the protection.
    std::unique_ptr<THash> h = cls->NewInstance(protection);
    h->Init();
    h->Calc(buffer, bufferSize);
    h->Done();
    return h->DigestStr(format);
}

std::string THash::CalcString(THashClass cls, const std::string& data, TProtection* protection,
                              int32_t format) {
    return CalcBuffer(cls, data.data(), static_cast<int32_t>(data.size()), protection, format);
}

void THash::CalcStreamData(TVexStream* stream, int64_t streamSize) {
    // Without a stream nothing is fed, so CalcStream returns the digest of an empty message.
    if (stream == nullptr) return;
    // A negative size means the whole stream from its start; otherwise reading begins at the
    // current position.
    if (streamSize < 0) {
        stream->SetPosition(0);
        streamSize = stream->Size();
    }
    uint8_t buffer[4096];
    int64_t done = 0;
    while (done < streamSize) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(sizeof buffer, streamSize - done));
        const int32_t got = stream->Read(buffer, want);
        // A stream that ends early is no error: the digest covers the bytes that were read.
        if (got < 1) break;
        Calc(buffer, got);
        done += got;
        if (ProtectionProgress) ProtectionProgress(done, streamSize);
    }
}

std::string THash::CalcStream(THashClass cls, TVexStream* stream, int64_t streamSize,
                              TProtection* protection, int32_t format) {
    std::unique_ptr<THash> h = cls->NewInstance(protection);
    h->Init();
    h->CalcStreamData(stream, streamSize);
    h->Done();
    return h->DigestStr(format);
}

std::string THash::CalcFile(THashClass cls, const std::string& fileName, TProtection* protection,
                            int32_t format) {
    TVexFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    // -1 makes CalcStreamData take the size from the file and hash all of it.
    return CalcStream(cls, &file, -1, protection, format);
}

// ---- THash_MD4

THash_MD4::~THash_MD4() {
    // All words: a virtual call here would see only this class's digest size.
    WipeKey(FDigest, sizeof FDigest);
}

const void* THash_MD4::TestVector() const {
    throw rtl::Exception("THash_MD4.TestVector not implemented 28");
}

void THash_MD4::Init() {
    std::memset(FBuffer, 0, sizeof FBuffer);
    FCount = 0;
    // Fills all ten words, though MD4 and RipeMD128 use only the first four. Word 4 belongs to
    // neither line of RipeMD256, whose second line starts with the value at index 5 here, so its
    // Init overwrites words 4 to 7.
    static constexpr uint32_t initial[10] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                             0xC3D2E1F0u, 0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu,
                                             0x01234567u, 0x3C2D1E0Fu};
    std::memcpy(FDigest, initial, sizeof FDigest);
}

void THash_MD4::Calc(const void* data, int32_t dataSize) {
    if (dataSize <= 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t size = static_cast<uint32_t>(dataSize);
    // The fill level of FBuffer comes from the count alone. It survives the wrap of FCount because
    // 2^32 is a multiple of 64.
    const uint32_t pending = FCount % 64;
    FCount += size;
    // Tops up a partly filled block first. With 60 bytes pending and 10 new ones, 4 complete the
    // block and the other 6 go to the start of FBuffer. If the block is still not full, all input
    // is already stored and the method ends.
    if (pending > 0) {
        const uint32_t take = std::min(64 - pending, size);
        std::memcpy(FBuffer + pending, p, take);
        p += take;
        size -= take;
        if (pending + take < 64) return;
        TransformBlock(FBuffer);
    }
    // Whole blocks are hashed straight from the caller's memory without passing through FBuffer.
    for (; size >= 64; size -= 64, p += 64) TransformBlock(p);
    if (size > 0) std::memcpy(FBuffer, p, size);
}

void THash_MD4::Done() {
    uint32_t n = FCount % 64;
    FBuffer[n++] = 0x80;
    // The length field takes bytes 56 to 63. After 55 bytes the marker makes n = 56 and everything
    // fits in one block; after 56 bytes n is 57, so this block is padded out and the length goes
    // into a further one.
    if (n > 56) {
        std::memset(FBuffer + n, 0, 64 - n);
        TransformBlock(FBuffer);
        n = 0;
    }
    std::memset(FBuffer + n, 0, 64 - n);
    const uint32_t bits = FCount * 8u;  // wraps as the stored length field does
    PutLE32(FBuffer + 56, bits);
    TransformBlock(FBuffer);
    // Clears the leftover message bytes. FDigest now holds the digest, while FCount keeps its
    // value until Init.
    std::memset(FBuffer, 0, sizeof FBuffer);
}

void THash_MD4::TransformBlock(const uint8_t* block) {
    uint32_t x[16];
    LoadBlock(block, x);
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    // The three lambdas are the step of each MD4 round: add a function of the other three words, a
    // message word and the round constant, then rotate. Rotating the arguments from call to call
    // replaces moving the words.
    auto r1 = [&](uint32_t& w, uint32_t x1, uint32_t y, uint32_t z, int k, int s) {
        w = Rol(w + F2(x1, y, z) + x[k], s);
    };
    auto r2 = [&](uint32_t& w, uint32_t x1, uint32_t y, uint32_t z, int k, int s) {
        w = Rol(w + ((x1 & y) | (x1 & z) | (y & z)) + x[k] + 0x5A827999u, s);
    };
    auto r3 = [&](uint32_t& w, uint32_t x1, uint32_t y, uint32_t z, int k, int s) {
        w = Rol(w + F1(x1, y, z) + x[k] + 0x6ED9EBA1u, s);
    };
    for (int i = 0; i < 16; i += 4) {
        r1(a, b, c, d, i, 3);
        r1(d, a, b, c, i + 1, 7);
        r1(c, d, a, b, i + 2, 11);
        r1(b, c, d, a, i + 3, 19);
    }
    // Round 2 reads the message by columns: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
    for (int i = 0; i < 4; ++i) {
        r2(a, b, c, d, i, 3);
        r2(d, a, b, c, i + 4, 5);
        r2(c, d, a, b, i + 8, 9);
        r2(b, c, d, a, i + 12, 13);
    }
    // Gives round 3 the word order 0, 8, 4, 12, then 2, 10, 6, 14, then 1, 9, 5, 13 and last 3,
    // 11, 7, 15.
    static constexpr int order3[4] = {0, 2, 1, 3};
    for (int i : order3) {
        r3(a, b, c, d, i, 3);
        r3(d, a, b, c, i + 8, 9);
        r3(c, d, a, b, i + 4, 11);
        r3(b, c, d, a, i + 12, 15);
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
}

// ---- THash_RipeMD128

const void* THash_RipeMD128::TestVector() const {
    throw rtl::Exception("THash_RipeMD128.TestVector not implemented 30");
}

void THash_RipeMD128::TransformBlock(const uint8_t* block) {
    uint32_t x[16];
    LoadBlock(block, x);
    uint32_t l[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    uint32_t r[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    for (int round = 0; round < 4; ++round) RipeRound(round, x, l, r);
    // Each new word combines an old chaining word with one word of each line, all at shifted
    // positions. The first sum waits in t because FDigest[0] is still needed for FDigest[3].
    const uint32_t t = FDigest[1] + l[2] + r[3];
    FDigest[1] = FDigest[2] + l[3] + r[0];
    FDigest[2] = FDigest[3] + l[0] + r[1];
    FDigest[3] = FDigest[0] + l[1] + r[2];
    FDigest[0] = t;
}

// ---- THash_RipeMD256

const void* THash_RipeMD256::TestVector() const {
    throw rtl::Exception("THash_RipeMD256.TestVector not implemented 31");
}

void THash_RipeMD256::Init() {
    // The base call clears the buffer and the count and sets the left line's words; the right
    // line's are set below.
    THash_MD4::Init();
    FDigest[4] = 0x76543210u;
    FDigest[5] = 0xFEDCBA98u;
    FDigest[6] = 0x89ABCDEFu;
    FDigest[7] = 0x01234567u;
}

void THash_RipeMD256::TransformBlock(const uint8_t* block) {
    uint32_t x[16];
    LoadBlock(block, x);
    // The two lines keep separate halves of the digest and are not summed at the end as in
    // RipeMD128. The swap after each round is their only exchange.
    uint32_t l[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    uint32_t r[4] = {FDigest[4], FDigest[5], FDigest[6], FDigest[7]};
    for (int round = 0; round < 4; ++round) {
        RipeRound(round, x, l, r);
        std::swap(l[round], r[round]);  // A, then B, C, D cross between the lines
    }
    for (int i = 0; i < 4; ++i) {
        FDigest[i] += l[i];
        FDigest[4 + i] += r[i];
    }
}

}  // namespace vex
