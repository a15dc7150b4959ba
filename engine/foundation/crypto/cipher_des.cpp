// DES, two-key and three-key triple DES: key schedules and block coding (big-endian words).
#include <array>
#include <cstring>

#include "engine/foundation/crypto/block_ciphers.h"

namespace vex {

using block_cipher_bytes::LoadBE32;
using block_cipher_bytes::StoreBE32;

namespace {

// Bits are numbered as in the standard: bit 1 is the most significant.

constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                             10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                             63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                             14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t Shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// SP[i][v]: S-box i on the six-bit group v, placed at its output bits and sent through P.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSP() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
            const uint32_t placed = uint32_t(S[i][16 * row + col]) << (28 - 4 * i);
            uint32_t out = 0;
            for (int j = 0; j < 32; ++j)
                if ((placed >> (32 - P[j])) & 1) out |= 1u << (31 - j);
            sp[i][v] = out;
        }
    }
    return sp;
}

constexpr auto SP = MakeSP();

// Initial permutation by swapping bit groups between the halves.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
    uint32_t t;
    t = ((l >> 4) ^ r) & 0x0F0F0F0F, r ^= t, l ^= t << 4;
    t = ((l >> 16) ^ r) & 0x0000FFFF, r ^= t, l ^= t << 16;
    t = ((r >> 2) ^ l) & 0x33333333, l ^= t, r ^= t << 2;
    t = ((r >> 8) ^ l) & 0x00FF00FF, l ^= t, r ^= t << 8;
    t = ((l >> 1) ^ r) & 0x55555555, r ^= t, l ^= t << 1;
}

inline void FinalPermutation(uint32_t& l, uint32_t& r) {
    uint32_t t;
    t = ((l >> 1) ^ r) & 0x55555555, r ^= t, l ^= t << 1;
    t = ((r >> 8) ^ l) & 0x00FF00FF, l ^= t, r ^= t << 8;
    t = ((r >> 2) ^ l) & 0x33333333, l ^= t, r ^= t << 2;
    t = ((l >> 16) ^ r) & 0x0000FFFF, r ^= t, l ^= t << 16;
    t = ((l >> 4) ^ r) & 0x0F0F0F0F, r ^= t, l ^= t << 4;
}

// The round function. Group i of the expansion is bits 4i..4i+5 of r (bit 0 meaning bit 32);
// rotated by 3 to the right, r holds groups 0, 2, 4, 6 in the low six bits of its bytes (from the
// top), rotated by 1 to the left groups 1, 3, 5, 7. A round key is two words laid out alike.
inline uint32_t F(uint32_t r, const uint32_t* k) {
    const uint32_t v = RotateRight32(r, 3) ^ k[0], w = RotateLeft32(r, 1) ^ k[1];
    return SP[0][(v >> 24) & 0x3F] ^ SP[2][(v >> 16) & 0x3F] ^ SP[4][(v >> 8) & 0x3F] ^
           SP[6][v & 0x3F] ^ SP[1][(w >> 24) & 0x3F] ^ SP[3][(w >> 16) & 0x3F] ^
           SP[5][(w >> 8) & 0x3F] ^ SP[7][w & 0x3F];
}

constexpr int ScheduleWords = 32;  // 16 round keys of two words

// One DES pass over an 8-byte block with the 16 round keys in the order given.
void DesBlock(const uint32_t* schedule, uint8_t* block) {
    uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
    InitialPermutation(l, r);
    for (int i = 0; i < 32; i += 4) {
        l ^= F(r, schedule + i);
        r ^= F(l, schedule + i + 2);
    }
    FinalPermutation(r, l);
    StoreBE32(block, r);
    StoreBE32(block + 4, l);
}

// Encryption schedule into enc and the reversed one into dec; key is 8 bytes.
void MakeSchedules(const uint8_t* key, uint32_t* enc, uint32_t* dec) {
    auto keyBit = [key](int n) { return (key[(n - 1) >> 3] >> (7 - ((n - 1) & 7))) & 1; };
    uint32_t c = 0, d = 0;  // 28 bits each, bit 1 of the half at bit 27
    for (int i = 0; i < 28; ++i) {
        c |= uint32_t(keyBit(PC1[i])) << (27 - i);
        d |= uint32_t(keyBit(PC1[i + 28])) << (27 - i);
    }
    for (int round = 0; round < 16; ++round) {
        const int s = Shifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        const uint64_t cd = (uint64_t{c} << 28) | d;
        uint32_t group[8] = {};
        for (int j = 0; j < 48; ++j)
            group[j / 6] |= uint32_t((cd >> (56 - PC2[j])) & 1) << (5 - j % 6);
        uint32_t* k = enc + 2 * round;
        k[0] = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
        k[1] = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
        dec[2 * (15 - round)] = k[0];
        dec[2 * (15 - round) + 1] = k[1];
    }
}

// Key bytes [8n, 8n+8) of a zero-padded key of `size` bytes.
void KeyPart(const void* key, int32_t size, int n, uint8_t out[8]) {
    std::memset(out, 0, 8);
    const int32_t from = 8 * n, count = size - from < 8 ? size - from : 8;
    if (count > 0) std::memcpy(out, static_cast<const uint8_t*>(key) + from, size_t(count));
}

// Schedule n of a key-schedule area (FUser is 64-byte aligned).
uint32_t* Schedule(uint8_t* user, int n) {
    return reinterpret_cast<uint32_t*>(user) + n * ScheduleWords;
}

}  // namespace

const void* TCipher_1DES::TestVector() const {
    throw rtl::Exception("TCipher_1DES.TestVector not implemented");
}

void TCipher_1DES::Init(const void* key, int32_t size, const void* iVector) {
    StartInit(size);
    uint8_t k[8];
    KeyPart(key, size, 0, k);
    MakeSchedules(k, Schedule(FUser, 0), Schedule(FUser, 1));
    WipeKey(k, sizeof k);
    FinishInit(iVector);
}

void TCipher_1DES::EncodeBlock(void* data) {
    DesBlock(Schedule(FUser, 0), static_cast<uint8_t*>(data));
}

void TCipher_1DES::DecodeBlock(void* data) {
    DesBlock(Schedule(FUser, 1), static_cast<uint8_t*>(data));
}

const void* TCipher_3DES::TestVector() const {
    throw rtl::Exception("TCipher_3DES.TestVector not implemented 24");
}

void TCipher_3DES::Init(const void* key, int32_t size, const void* iVector) {
    StartInit(size);
    uint8_t k[8];
    // Schedules 0..5: encrypt K1, decrypt K2, encrypt K3, decrypt K3, encrypt K2, decrypt K1.
    KeyPart(key, size, 0, k);
    MakeSchedules(k, Schedule(FUser, 0), Schedule(FUser, 5));
    KeyPart(key, size, 1, k);
    MakeSchedules(k, Schedule(FUser, 4), Schedule(FUser, 1));
    KeyPart(key, size, 2, k);
    MakeSchedules(k, Schedule(FUser, 2), Schedule(FUser, 3));
    WipeKey(k, sizeof k);
    FinishInit(iVector);
}

void TCipher_3DES::EncodeBlock(void* data) {
    auto* b = static_cast<uint8_t*>(data);
    for (int i = 0; i < 3; ++i) DesBlock(Schedule(FUser, i), b);
}

void TCipher_3DES::DecodeBlock(void* data) {
    auto* b = static_cast<uint8_t*>(data);
    for (int i = 3; i < 6; ++i) DesBlock(Schedule(FUser, i), b);
}

const void* TCipher_3TDES::TestVector() const {
    throw rtl::Exception("TCipher_3TDES.TestVector not implemented 25");
}

namespace {

// Three lanes of 8 bytes; between the passes bytes 4-7 and 8-11 change places.
void TripleLanes(const uint32_t* schedules, uint8_t* b) {
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) {
            uint8_t t[4];
            std::memcpy(t, b + 4, 4);
            std::memmove(b + 4, b + 8, 4);
            std::memcpy(b + 8, t, 4);
        }
        for (int lane = 0; lane < 3; ++lane)
            DesBlock(schedules + pass * ScheduleWords, b + 8 * lane);
    }
}

}  // namespace

void TCipher_3TDES::EncodeBlock(void* data) {
    TripleLanes(Schedule(FUser, 0), static_cast<uint8_t*>(data));
}

void TCipher_3TDES::DecodeBlock(void* data) {
    TripleLanes(Schedule(FUser, 3), static_cast<uint8_t*>(data));
}

}  // namespace vex
