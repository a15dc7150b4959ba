// Square: key schedule and block coding (little-endian words).
#include <array>
#include <cstring>

#include "engine/foundation/crypto/block_ciphers.h"

namespace vex {

namespace {

// GF(2^8) modulo x^8+x^7+x^6+x^5+x^4+x^2+1.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    // Adds up, by xor, a copy of a for each set bit of b, doubling a at each step and reducing it
    // as soon as bit 8 appears. Mul(0x80, 2) doubles 0x80 to 0x100, which the xor with 0x1F5 turns
    // into the result 0xF5.
    unsigned r = 0, x = a;
    for (; b != 0; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x1F5;
    }
    return static_cast<uint8_t>(r);
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return b0 | (uint32_t{b1} << 8) | (uint32_t{b2} << 16) | (uint32_t{b3} << 24);
}

// The S-box is the field inverse followed by an affine map: output bit i is the parity of the
// inverse masked with AffineRows[i], xor bit i of 0xB1.
constexpr uint8_t AffineRows[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};

struct Tables {
    std::array<uint8_t, 256> S{}, Si{};
    std::array<std::array<uint32_t, 256>, 4> T{}, Ti{};
    std::array<uint32_t, 256> G{};  // the linear mixing alone, for the key schedule
};

constexpr Tables MakeTables() {
    Tables t;
    for (int a = 0; a < 256; ++a) {
        // The inverse is a^254 (and 0 for 0): a few squarings instead of a search, which keeps
        // the table within every compiler's constant-evaluation limit.
        uint8_t inv = 1;
        for (uint8_t sq = static_cast<uint8_t>(a), e = 254; e != 0; e >>= 1) {
            // 254 is 11111110 in binary, so the product skips a itself and takes a^2, a^4 and so
            // on up to a^128. For a = 0 the first factor taken is 0, so inv ends as 0 and S[0]
            // becomes 0xB1.
            if (e & 1) inv = Mul(inv, sq);
            sq = Mul(sq, sq);
        }
        unsigned s = 0;
        for (int i = 0; i < 8; ++i)
            s |= unsigned(std::popcount(unsigned(inv & AffineRows[i])) & 1) << i;
        // For a = 1 the inverse is 1. Rows 0 to 6 contain bit 0 and row 7 does not, so s is 0x7F
        // here and 0xCE after the xor.
        s ^= 0xB1;
        t.S[a] = static_cast<uint8_t>(s);
        t.Si[s] = static_cast<uint8_t>(a);
    }
    // Needs a second pass: the first one fills Si in the order of the S-box outputs, so Si[a] is
    // certain to be set only once that loop has ended.
    for (int a = 0; a < 256; ++a) {
        const uint8_t s = t.S[a], si = t.Si[a], x = static_cast<uint8_t>(a);
        const uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
        const uint32_t d = Word(Mul(si, 0xE), Mul(si, 0x9), Mul(si, 0xD), Mul(si, 0xB));
        for (int r = 0; r < 4; ++r) {
            // The mixing is circulant, so the column for byte r is the column for byte 0 rotated
            // by r bytes.
            t.T[r][a] = std::rotl(e, 8 * r);
            t.Ti[r][a] = std::rotl(d, 8 * r);
        }
        t.G[a] = Word(Mul(x, 2), x, x, Mul(x, 3));
    }
    return t;
}

constexpr Tables Tab = MakeTables();

inline uint8_t B(uint32_t w, int n) {
    return static_cast<uint8_t>(w >> (8 * n));
}

// FUser holds exactly this.
struct State {
    uint32_t E[9][4];
    uint32_t D[9][4];
};
static_assert(sizeof(State) == TCipher_Square::StaticSizes.UserSize);

// Serves both directions; only the key schedule and the tables differ. Word j of a round is built
// from byte j of each of the four words, which transposes the state. A transposition undoes
// itself, so decoding needs no other indexing.
void Crypt(const uint32_t (*k)[4], const std::array<std::array<uint32_t, 256>, 4>& t,
           const std::array<uint8_t, 256>& s, uint8_t* block) {
    uint32_t w[4], n[4];
    for (int j = 0; j < 4; ++j) w[j] = GetLE32(block + 4 * j) ^ k[0][j];
    for (int r = 1; r < 8; ++r) {
        for (int j = 0; j < 4; ++j)
            n[j] =
                t[0][B(w[0], j)] ^ t[1][B(w[1], j)] ^ t[2][B(w[2], j)] ^ t[3][B(w[3], j)] ^ k[r][j];
        // Each new word reads all four old ones, so w may be replaced only when n is complete.
        std::memcpy(w, n, sizeof w);
    }
    // The last round substitutes and transposes without the linear mixing, hence the plain S-box
    // and not t.
    for (int j = 0; j < 4; ++j)
        PutLE32(block + 4 * j,
                Word(s[B(w[0], j)], s[B(w[1], j)], s[B(w[2], j)], s[B(w[3], j)]) ^ k[8][j]);
}

// The mixing is linear over xor, so the word's result is the xor of its four bytes' separate
// results.
uint32_t Theta(uint32_t w) {
    return Tab.G[B(w, 0)] ^ RotateLeft32(Tab.G[B(w, 1)], 8) ^ RotateLeft32(Tab.G[B(w, 2)], 16) ^
           RotateLeft32(Tab.G[B(w, 3)], 24);
}

}  // namespace

const void* TCipher_Square::TestVector() const {
    throw rtl::Exception("TCipher_Square.TestVector not implemented 27");
}

void TCipher_Square::Init(const void* key, int32_t size, const void* iVector) {
    StartInit(size);
    auto& st = *reinterpret_cast<State*>(FUser);
    uint8_t k[16] = {};
    // A key shorter than 16 bytes is padded with zeros; size must not exceed 16 here.
    if (size > 0) std::memcpy(k, key, static_cast<size_t>(size));
    for (int j = 0; j < 4; ++j) st.E[0][j] = GetLE32(k + 4 * j);
    WipeKey(k, sizeof k);

    for (int i = 1; i <= 8; ++i) {
        uint32_t* p = st.E[i - 1];
        uint32_t* e = st.E[i];
        e[0] = p[0] ^ RotateRight32(p[3], 8) ^ (1u << (i - 1));
        e[1] = p[1] ^ e[0];
        e[2] = p[2] ^ e[1];
        e[3] = p[3] ^ e[2];
        // Decoding takes this key before Theta is applied to it, because Ti has already undone the
        // mixing when the key is xored in.
        std::memcpy(st.D[8 - i], e, sizeof st.D[0]);
        // Must come after e is derived, since the schedule runs on unmixed keys. E[0] to E[7] end
        // up mixed; E[8] stays plain for the last round, which has no mixing.
        for (int j = 0; j < 4; ++j) p[j] = Theta(p[j]);
    }
    // Decoding ends by removing the first encoding key, which was xored in its mixed form, so this
    // copy is made after the loop.
    std::memcpy(st.D[8], st.E[0], sizeof st.D[0]);
    FinishInit(iVector);
}

void TCipher_Square::EncodeBlock(void* data) {
    Crypt(reinterpret_cast<const State*>(FUser)->E, Tab.T, Tab.S, static_cast<uint8_t*>(data));
}

void TCipher_Square::DecodeBlock(void* data) {
    Crypt(reinterpret_cast<const State*>(FUser)->D, Tab.Ti, Tab.Si, static_cast<uint8_t*>(data));
}

}  // namespace vex
