// AES: table-driven key schedule and coding, and an AES-instruction path where the processor has
// one. Key bytes are wiped once the schedule is built.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "engine/foundation/crypto/block_ciphers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <wmmintrin.h>
#define VEX_AES_NI 1
#endif

namespace vex {

namespace {

// A state column is a little-endian word: byte r of column c is row r.

constexpr uint8_t XTime(uint8_t x) {
    // Shifting left multiplies by x. The cast drops the bit that leaves the byte, and 0x1B folds
    // it back in modulo the field polynomial: 0x57 gives 0xAE, 0x80 gives 0x1B.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication in the field, where addition is XOR. For example, Mul(0x80, 3) adds
// 0x80 and XTime(0x80) = 0x1B, giving 0x9B.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b != 0; b >>= 1, a = XTime(a))
        if (b & 1) r ^= a;
    return r;
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return b0 | (uint32_t{b1} << 8) | (uint32_t{b2} << 16) | (uint32_t{b3} << 24);
}

struct Tables {
    std::array<uint8_t, 256> S{}, Si{};
    // Te[r][x]: what row r of a column contributes after SubBytes and MixColumns; Td likewise
    // for the inverse.
    std::array<std::array<uint32_t, 256>, 4> Te{}, Td{};
};

// The S-box is the inverse in GF(2^8) mod x^8+x^4+x^3+x+1 followed by the affine map.
constexpr Tables MakeTables() {
    Tables t;
    std::array<uint8_t, 256> exp{}, log{};
    uint8_t x = 1;
    // The 255 powers of 3 run through every nonzero byte once. log[0] has no meaning and stays 0,
    // so the next loop handles a == 0 separately.
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x ^= XTime(x);  // times 3, a generator
    }
    for (int a = 0; a < 256; ++a) {
        // With a = 3^n the inverse is 3^(255-n). The % 255 matters for a = 1: log is 0, and index
        // 255 was never filled, so it must wrap to exp[0] = 1. S[1] then becomes 0x1F ^ 0x63 =
        // 0x7C.
        const uint8_t inv = a == 0 ? 0 : exp[(255 - log[a]) % 255];
        const uint8_t s = inv ^ std::rotl(inv, 1) ^ std::rotl(inv, 2) ^ std::rotl(inv, 3) ^
                          std::rotl(inv, 4) ^ 0x63;
        t.S[a] = s;
        t.Si[s] = static_cast<uint8_t>(a);
    }
    // This needs its own loop because Si is filled in the order of S-box outputs and is complete
    // only when the first loop has ended.
    for (int a = 0; a < 256; ++a) {
        const uint8_t s = t.S[a], si = t.Si[a];
        // e is the column that a row 0 byte spreads into, with row 0 in the low byte. For a = 0, s
        // is 0x63 and e is 0xA56363C6. The matrix is circulant, so the other rows use the same
        // word rotated by 8 bits per row.
        const uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
        const uint32_t d = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
        for (int r = 0; r < 4; ++r) {
            t.Te[r][a] = std::rotl(e, 8 * r);
            t.Td[r][a] = std::rotl(d, 8 * r);
        }
    }
    return t;
}

constexpr Tables T = MakeTables();

inline uint8_t B(uint32_t w, int n) {
    return static_cast<uint8_t>(w >> (8 * n));
}

struct Columns {
    uint32_t c0, c1, c2, c3;
};

// Loading also adds the first round key, so the round loops start one key further in.
Columns Load(const uint8_t* block, const uint32_t* rk) {
    return {GetLE32(block) ^ rk[0], GetLE32(block + 4) ^ rk[1], GetLE32(block + 8) ^ rk[2],
            GetLE32(block + 12) ^ rk[3]};
}

void Store(uint8_t* block, const Columns& s) {
    PutLE32(block, s.c0);
    PutLE32(block + 4, s.c1);
    PutLE32(block + 8, s.c2);
    PutLE32(block + 12, s.c3);
}

// Output column j of a round takes row r from column j + r (ShiftRows).
template <class Tab>
inline Columns Forward(const Tab& t, const Columns& s, const uint32_t* rk) {
    return {t(0, s.c0) ^ t(1, s.c1) ^ t(2, s.c2) ^ t(3, s.c3) ^ rk[0],
            t(0, s.c1) ^ t(1, s.c2) ^ t(2, s.c3) ^ t(3, s.c0) ^ rk[1],
            t(0, s.c2) ^ t(1, s.c3) ^ t(2, s.c0) ^ t(3, s.c1) ^ rk[2],
            t(0, s.c3) ^ t(1, s.c0) ^ t(2, s.c1) ^ t(3, s.c2) ^ rk[3]};
}

// The inverse takes row r from column j - r.
template <class Tab>
inline Columns Inverse(const Tab& t, const Columns& s, const uint32_t* rk) {
    return {t(0, s.c0) ^ t(1, s.c3) ^ t(2, s.c2) ^ t(3, s.c1) ^ rk[0],
            t(0, s.c1) ^ t(1, s.c0) ^ t(2, s.c3) ^ t(3, s.c2) ^ rk[1],
            t(0, s.c2) ^ t(1, s.c1) ^ t(2, s.c0) ^ t(3, s.c3) ^ rk[2],
            t(0, s.c3) ^ t(1, s.c2) ^ t(2, s.c1) ^ t(3, s.c0) ^ rk[3]};
}

// With 10 rounds, Load uses key words 0-3, the loop 4-39 and the last round 40-43. The last round
// has no MixColumns, hence the plain S-box lookup in place of Te.
void EncryptTable(const uint32_t* rk, int rounds, uint8_t* block) {
    const auto te = [](int r, uint32_t w) { return T.Te[r][B(w, r)]; };
    const auto sb = [](int r, uint32_t w) { return uint32_t{T.S[B(w, r)]} << (8 * r); };
    Columns s = Load(block, rk);
    for (int r = 1; r < rounds; ++r) s = Forward(te, s, rk + 4 * r);
    Store(block, Forward(sb, s, rk + 4 * rounds));
}

// dk holds the decryption round keys in encryption order; they are used from the last.
void DecryptTable(const uint32_t* dk, int rounds, uint8_t* block) {
    // Td applies the inverse S-box and InvMixColumns in one lookup, before the round key is added.
    // That order is correct only because Init has put the middle round keys through InvMixColumn.
    const auto td = [](int r, uint32_t w) { return T.Td[r][B(w, r)]; };
    const auto sb = [](int r, uint32_t w) { return uint32_t{T.Si[B(w, r)]} << (8 * r); };
    Columns s = Load(block, dk + 4 * rounds);
    for (int r = rounds - 1; r > 0; --r) s = Inverse(td, s, dk + 4 * r);
    Store(block, Inverse(sb, s, dk));
}

uint32_t SubWord(uint32_t w) {
    return Word(T.S[B(w, 0)], T.S[B(w, 1)], T.S[B(w, 2)], T.S[B(w, 3)]);
}

// Td begins with the inverse S-box, so looking up S[b] first cancels it and leaves just the
// InvMixColumns contribution of b.
uint32_t InvMixColumn(uint32_t w) {
    return T.Td[0][T.S[B(w, 0)]] ^ T.Td[1][T.S[B(w, 1)]] ^ T.Td[2][T.S[B(w, 2)]] ^
           T.Td[3][T.S[B(w, 3)]];
}

#ifdef VEX_AES_NI

// The feature bits are read only if __get_cpuid succeeds, since c is not set otherwise. SSE4.1 is
// required too because the functions below are compiled for it.
bool CpuHasAes() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES) && (c & bit_SSE4_1);
}

// The round keys are stored as native words of little-endian columns, which on x86 is the
// standard byte order the instructions expect.
__attribute__((target("aes,sse4.1"))) void EncryptNI(const uint32_t* rk, int rounds,
                                                     uint8_t* block) {
    const auto* k = reinterpret_cast<const __m128i*>(rk);
    __m128i x =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), _mm_loadu_si128(k));
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, _mm_loadu_si128(k + r));
    x = _mm_aesenclast_si128(x, _mm_loadu_si128(k + rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), x);
}

__attribute__((target("aes,sse4.1"))) void DecryptNI(const uint32_t* dk, int rounds,
                                                     uint8_t* block) {
    const auto* k = reinterpret_cast<const __m128i*>(dk);
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                              _mm_loadu_si128(k + rounds));
    // aesdec adds the round key after InvMixColumns, so it takes the same transformed dk schedule
    // as DecryptTable.
    for (int r = rounds - 1; r > 0; --r) x = _mm_aesdec_si128(x, _mm_loadu_si128(k + r));
    x = _mm_aesdeclast_si128(x, _mm_loadu_si128(k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), x);
}

// Decryption is not chained, so several independent blocks hide the latency of each round.
constexpr int32_t Lanes = 8;

__attribute__((target("aes,sse4.1"))) void DecryptLanesNI(const uint32_t* dk, int rounds,
                                                          uint8_t* blocks) {
    const auto* k = reinterpret_cast<const __m128i*>(dk);
    auto* p = reinterpret_cast<__m128i*>(blocks);
    __m128i x[Lanes];
    const __m128i first = _mm_loadu_si128(k + rounds);
#pragma GCC unroll 8
    for (int i = 0; i < Lanes; ++i) x[i] = _mm_xor_si128(_mm_loadu_si128(p + i), first);
    // All lanes finish a round before any starts the next, so consecutive instructions do not
    // depend on each other. The function always reads and writes Lanes * 16 = 128 bytes; shorter
    // runs must go through DecryptNI.
    for (int r = rounds - 1; r > 0; --r) {
        const __m128i key = _mm_loadu_si128(k + r);
#pragma GCC unroll 8
        for (int i = 0; i < Lanes; ++i) x[i] = _mm_aesdec_si128(x[i], key);
    }
    const __m128i last = _mm_loadu_si128(k);
#pragma GCC unroll 8
    for (int i = 0; i < Lanes; ++i) _mm_storeu_si128(p + i, _mm_aesdeclast_si128(x[i], last));
}

#endif

bool HardwareAvailable() {
#ifdef VEX_AES_NI
    static const bool available = CpuHasAes();
    return available;
#else
    return false;
#endif
}

// Relaxed ordering is enough because the flag guards no other data. Both paths read the same
// schedules and give the same bytes, so switching between blocks is harmless.
std::atomic<bool> HardwareEnabled{true};

inline bool UseHardware() {
    return HardwareEnabled.load(std::memory_order_relaxed) && HardwareAvailable();
}

// Sized for the longest key: 14 rounds need 15 round keys. The decryption schedule starts at this
// fixed offset for shorter keys too, so FUser must hold 120 words.
constexpr int RoundKeyWords = 60;  // 15 round keys of 4 words

}  // namespace

bool RijndaelHardwareAvailable() {
    return HardwareAvailable();
}

// Returns the previous setting so a caller can restore it. Enabling has no effect on a processor
// without the instructions.
bool SetRijndaelHardware(bool enable) {
    return HardwareEnabled.exchange(enable);
}

const void* TCipher_Rijndael::TestVector() const {
    throw rtl::Exception("TCipher_Rijndael.TestVector not implemented 20");
}

void TCipher_Rijndael::Init(const void* key, int32_t size, const void* iVector) {
    StartInit(size);
    // Sizes between the standard ones round up, and the zeroed k pads them: a 20-byte key becomes
    // a 24-byte key ending in four zeros, with 12 rounds.
    const int nk = size <= 16 ? 4 : size <= 24 ? 6 : 8;
    FRounds = nk + 6;
    uint8_t k[32] = {};
    if (size > 0) std::memcpy(k, key, static_cast<size_t>(size));

    auto* rk = reinterpret_cast<uint32_t*>(FUser);
    const int words = 4 * (FRounds + 1);
    for (int i = 0; i < nk; ++i) rk[i] = GetLE32(k + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint32_t t = rk[i - 1];
        if (i % nk == 0) {
            // In a little-endian word, rotating right by 8 moves row 1 to row 0, which is the
            // standard's RotWord. rcon then lands in row 0, the low byte.
            t = SubWord(RotateRight32(t, 8)) ^ rcon;
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys take this extra substitution, halfway through each group of eight
            // words.
            t = SubWord(t);
        }
        rk[i] = rk[i - nk] ^ t;
    }
    WipeKey(k, sizeof k);

    uint32_t* dk = rk + RoundKeyWords;
    // The first and last round keys are copied unchanged because decryption adds them outside the
    // rounds that contain InvMixColumns.
    for (int i = 0; i < words; ++i) dk[i] = (i < 4 || i >= words - 4) ? rk[i] : InvMixColumn(rk[i]);
    FinishInit(iVector);
}

void TCipher_Rijndael::EncodeBlock(void* data) {
    const auto* rk = reinterpret_cast<const uint32_t*>(FUser);
#ifdef VEX_AES_NI
    if (UseHardware()) return EncryptNI(rk, FRounds, static_cast<uint8_t*>(data));
#endif
    EncryptTable(rk, FRounds, static_cast<uint8_t*>(data));
}

void TCipher_Rijndael::DecodeBlock(void* data) {
    const auto* dk = reinterpret_cast<const uint32_t*>(FUser) + RoundKeyWords;
#ifdef VEX_AES_NI
    if (UseHardware()) return DecryptNI(dk, FRounds, static_cast<uint8_t*>(data));
#endif
    DecryptTable(dk, FRounds, static_cast<uint8_t*>(data));
}

void TCipher_Rijndael::DecodeBlocks(void* data, int32_t count) {
    const auto* dk = reinterpret_cast<const uint32_t*>(FUser) + RoundKeyWords;
    auto* p = static_cast<uint8_t*>(data);
    // A negative count is treated as zero, so nothing is touched.
    const auto end = p + 16 * static_cast<size_t>(std::max<int32_t>(count, 0));
#ifdef VEX_AES_NI
    if (UseHardware()) {
        // Full groups of eight go first, then the rest singly: 20 blocks make two groups and four
        // single calls.
        for (; end - p >= 16 * Lanes; p += 16 * Lanes) DecryptLanesNI(dk, FRounds, p);
        for (; p < end; p += 16) DecryptNI(dk, FRounds, p);
        return;
    }
#endif
    for (; p < end; p += 16) DecryptTable(dk, FRounds, p);
}

}  // namespace vex
