// Twofish: key-dependent S-boxes, key schedule and block coding (little-endian words).
#include <array>
#include <cstring>

#include "engine/foundation/crypto/block_ciphers.h"

namespace vex {

namespace {

// The 4-bit permutations t0..t3 from which q0 and q1 are built.
constexpr uint8_t QT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

constexpr uint8_t MDS[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                               {0x5B, 0xEF, 0xEF, 0x01},
                               {0xEF, 0x5B, 0x01, 0xEF},
                               {0xEF, 0x01, 0xEF, 0x5B}};

constexpr uint8_t RS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                              {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                              {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                              {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Product in GF(2^8) modulo the polynomial poly (with its x^8 bit).
constexpr uint8_t Mul(uint8_t a, uint8_t b, unsigned poly) {
    // The same shift-and-xor product serves two fields: MakeFixed passes 0x169 for the MDS matrix
    // and Init passes 0x14D for the RS matrix.
    unsigned r = 0, x = a;
    for (; b != 0; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<uint8_t>(r);
}

// Rotates a 4-bit value right by one: 1 becomes 8. x must be below 16, or its higher bits would
// leak into the result.
constexpr uint8_t Ror4(unsigned x) {
    return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0xF);
}

// Splits x into two nibbles, mixes and substitutes them twice, then joins them with the halves
// exchanged. For n = 0 and x = 0 the first lookups give 8 and 0xE, the second mix gives a3 = 6 and
// b3 = 0xF, and the result is 0xA9.
constexpr uint8_t QByte(int n, uint8_t x) {
    const auto& t = QT[n];
    unsigned a = x >> 4, b = x & 0xF;
    unsigned a1 = a ^ b, b1 = (a ^ Ror4(b) ^ (8 * a)) & 0xF;
    unsigned a2 = t[0][a1], b2 = t[1][b1];
    unsigned a3 = a2 ^ b2, b3 = (a2 ^ Ror4(b2) ^ (8 * a2)) & 0xF;
    return static_cast<uint8_t>((t[3][b3] << 4) | t[2][a3]);
}

struct Fixed {
    std::array<std::array<uint8_t, 256>, 2> Q{};
    // Mds[j][y]: the MDS column j times y, as a little-endian word.
    std::array<std::array<uint32_t, 256>, 4> Mds{};
};

constexpr Fixed MakeFixed() {
    Fixed f;
    for (int x = 0; x < 256; ++x) {
        f.Q[0][x] = QByte(0, static_cast<uint8_t>(x));
        f.Q[1][x] = QByte(1, static_cast<uint8_t>(x));
        for (int j = 0; j < 4; ++j) {
            uint32_t w = 0;
            // Row k of the column lands in byte k, so Mds[0][1] is 0xEFEF5B01. Xoring one such
            // word per input byte gives the whole matrix product.
            for (int k = 0; k < 4; ++k)
                w |= uint32_t{Mul(MDS[k][j], static_cast<uint8_t>(x), 0x169)} << (8 * k);
            f.Mds[j][x] = w;
        }
    }
    return f;
}

constexpr Fixed X = MakeFixed();

// Which q each byte position passes through at each stage of h, innermost first. The stage in
// row 3 - i is followed by the xor with key word L[i]; the last row has no key word.
constexpr uint8_t QOrder[5][4] = {
    {1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 1, 0}};

// Shorter keys enter the chain later: with k = 2 the loop starts at row 2 and passes rows 2 and 3,
// while k = 4 starts at row 0. Every key length ends with row 4.
inline uint8_t HByte(int j, uint8_t y, const uint32_t* l, int k) {
    for (int i = k - 1; i >= 0; --i)
        y = X.Q[QOrder[3 - i][j]][y] ^ static_cast<uint8_t>(l[i] >> (8 * j));
    return X.Q[QOrder[4][j]][y];
}

// Each byte goes through its own chain of q permutations, and the four MDS columns are xored
// together. Init calls it for the round keys only; for the data path the same work is stored in
// State::S.
uint32_t H(uint32_t x, const uint32_t* l, int k) {
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j) r ^= X.Mds[j][HByte(j, static_cast<uint8_t>(x >> (8 * j)), l, k)];
    return r;
}

// FUser holds exactly this.
struct State {
    uint32_t K[40];
    uint32_t S[4][256];  // g folded per byte position: the key-dependent S-box and the MDS
};
// FUser is cast to State, so the declared size must follow any change of the layout: 40 words and
// 4 * 256 words make 4256 bytes.
static_assert(sizeof(State) == TCipher_Twofish::StaticSizes.UserSize);

// Equals H(x, s, k) for the S-box key words s of Init, but costs four lookups because S already
// contains the q chain and the MDS column.
inline uint32_t G(const State& st, uint32_t x) {
    return st.S[0][x & 0xFF] ^ st.S[1][(x >> 8) & 0xFF] ^ st.S[2][(x >> 16) & 0xFF] ^
           st.S[3][x >> 24];
}

}  // namespace

const void* TCipher_Twofish::TestVector() const {
    throw rtl::Exception("TCipher_Twofish.TestVector not implemented 26");
}

void TCipher_Twofish::Init(const void* key, int32_t size, const void* iVector) {
    StartInit(size);
    // The key is rounded up to 16, 24 or 32 bytes, and the zeros in m fill the gap. A key of 20
    // bytes counts as 24, so k is 3. size must not exceed 32.
    const int len = size <= 16 ? 16 : size <= 24 ? 24 : 32;
    const int k = len / 8;
    uint8_t m[32] = {};
    if (size > 0) std::memcpy(m, key, static_cast<size_t>(size));

    uint32_t me[4], mo[4], s[4];
    // Each 8-byte group gives one even word, one odd word and, through the RS matrix, one S-box
    // key word. Only the first k entries of me, mo and s are set, and H and HByte read no others.
    for (int i = 0; i < k; ++i) {
        me[i] = GetLE32(m + 8 * i);
        mo[i] = GetLE32(m + 8 * i + 4);
        uint32_t w = 0;
        for (int r = 0; r < 4; ++r) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c) v ^= Mul(RS[r][c], m[8 * i + c], 0x14D);
            w |= uint32_t{v} << (8 * r);
        }
        s[k - 1 - i] = w;  // the S-box key words are taken in reverse order
    }

    auto& st = *reinterpret_cast<State*>(FUser);
    for (uint32_t i = 0; i < 20; ++i) {
        // The multiplication repeats the index in all four bytes: for i = 19 it gives 0x26262626.
        // Even indexes go with the even key words, odd ones with mo.
        const uint32_t a = H(2 * i * 0x01010101u, me, k);
        const uint32_t b = RotateLeft32(H((2 * i + 1) * 0x01010101u, mo, k), 8);
        // These sums wrap modulo 2^32 as the cipher requires. K[0] to K[7] whiten the input and
        // output, K[8] to K[39] serve the 16 rounds.
        st.K[2 * i] = a + b;
        st.K[2 * i + 1] = RotateLeft32(a + 2 * b, 9);
    }
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x)
            st.S[j][x] = X.Mds[j][HByte(j, static_cast<uint8_t>(x), s, k)];

    // Everything derived from the key has been folded into State by now, so the working copies on
    // the stack can be cleared.
    WipeKey(m, sizeof m);
    WipeKey(me, sizeof me);
    WipeKey(mo, sizeof mo);
    WipeKey(s, sizeof s);
    FinishInit(iVector);
}

void TCipher_Twofish::EncodeBlock(void* data) {
    const auto& st = *reinterpret_cast<const State*>(FUser);
    auto* p = static_cast<uint8_t*>(data);
    uint32_t r0 = GetLE32(p) ^ st.K[0], r1 = GetLE32(p + 4) ^ st.K[1];
    uint32_t r2 = GetLE32(p + 8) ^ st.K[2], r3 = GetLE32(p + 12) ^ st.K[3];
    const uint32_t* k = st.K + 8;
    // Each pass does two rounds with the halves in exchanged roles, so no words are swapped. It
    // uses four round keys, and eight passes cover K[8] to K[39].
    for (int round = 0; round < 16; round += 2, k += 4) {
        uint32_t t0 = G(st, r0), t1 = G(st, RotateLeft32(r1, 8));
        // One target word is rotated after the xor and the other before it. DecodeBlock depends on
        // this asymmetry and mirrors it.
        r2 = RotateRight32(r2 ^ (t0 + t1 + k[0]), 1);
        r3 = RotateLeft32(r3, 1) ^ (t0 + 2 * t1 + k[1]);
        t0 = G(st, r2), t1 = G(st, RotateLeft32(r3, 8));
        r0 = RotateRight32(r0 ^ (t0 + t1 + k[2]), 1);
        r1 = RotateLeft32(r1, 1) ^ (t0 + 2 * t1 + k[3]);
    }
    // The halves are written crosswise, r2 and r3 first, because the cipher has no swap after its
    // last round.
    PutLE32(p, r2 ^ st.K[4]);
    PutLE32(p + 4, r3 ^ st.K[5]);
    PutLE32(p + 8, r0 ^ st.K[6]);
    PutLE32(p + 12, r1 ^ st.K[7]);
}

void TCipher_Twofish::DecodeBlock(void* data) {
    const auto& st = *reinterpret_cast<const State*>(FUser);
    auto* p = static_cast<uint8_t*>(data);
    uint32_t r2 = GetLE32(p) ^ st.K[4], r3 = GetLE32(p + 4) ^ st.K[5];
    uint32_t r0 = GetLE32(p + 8) ^ st.K[6], r1 = GetLE32(p + 12) ^ st.K[7];
    // Starts at the last pair of round keys, K[38] and K[39], and walks down; the second half of
    // each pass takes the pair below through k[-2] and k[-1].
    const uint32_t* k = st.K + 38;
    for (int round = 0; round < 16; round += 2, k -= 4) {
        uint32_t t0 = G(st, r2), t1 = G(st, RotateLeft32(r3, 8));
        // Undoes the encoding step by rotating first and then xoring the same sum. r2 and r3 still
        // hold what the encoder fed to G in that round, so G itself needs no inverse.
        r0 = RotateLeft32(r0, 1) ^ (t0 + t1 + k[0]);
        r1 = RotateRight32(r1 ^ (t0 + 2 * t1 + k[1]), 1);
        t0 = G(st, r0), t1 = G(st, RotateLeft32(r1, 8));
        r2 = RotateLeft32(r2, 1) ^ (t0 + t1 + k[-2]);
        r3 = RotateRight32(r3 ^ (t0 + 2 * t1 + k[-1]), 1);
    }
    PutLE32(p, r0 ^ st.K[0]);
    PutLE32(p + 4, r1 ^ st.K[1]);
    PutLE32(p + 8, r2 ^ st.K[2]);
    PutLE32(p + 12, r3 ^ st.K[3]);
}

}  // namespace vex
