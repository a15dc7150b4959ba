// CRC-32: by carry-less multiplication (PCLMULQDQ) folding 64 bytes a step where the processor
// has it, else by slicing-by-8; the eight tables are computed at compile time. Both give the
// same value for every input.
#include "engine/foundation/compression/crc32.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEX_CRC32_FOLD 1
#endif

#include "engine/foundation/core/byte_order.h"

namespace vex {

namespace {

// Slicing-by-8: Tables[k][b] is the CRC of byte b followed by k zero bytes, so eight input bytes
// are folded with eight independent lookups instead of a dependent chain of eight.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeTables() {
    TCrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (std::size_t k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr TCrcTables Tables = MakeTables();

uint32_t SliceBy8(uint32_t c, const uint8_t* p, uint32_t count) noexcept {
    for (; count >= 8; count -= 8, p += 8) {
        const uint32_t lo = GetLE32(p) ^ c;
        const uint32_t hi = GetLE32(p + 4);
        c = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^
            Tables[4][lo >> 24] ^ Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^
            Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
    }
    for (; count > 0; --count, ++p) c = Tables[0][(*p ^ c) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef VEX_CRC32_FOLD

#define VEX_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))

// x moved forward by the distance k stands for, plus next.
VEX_CRC32_TARGET inline __m128i FoldLane(__m128i x, __m128i k, __m128i next) noexcept {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

VEX_CRC32_TARGET inline __m128i Load16(const uint8_t* at) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folding by carry-less multiplication in the bit-reflected domain of 0xEDB88320: four 16-byte
// lanes are each multiplied forward by 512 bits (K1, K2) and the next 64 bytes added, the lanes
// are then folded into one by 128 bits (K3, K4), the 128 bits to 64 (K5) and a Barrett reduction
// by the polynomial (P) with its quotient (Mu) leaves the 32-bit remainder. Count is a multiple of
// 16 and at least 64. The register is taken and given as it stands: no inversions.
VEX_CRC32_TARGET uint32_t Fold(uint32_t c, const uint8_t* p, uint32_t count) noexcept {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
    p += 64;
    count -= 64;
    for (; count >= 64; count -= 64, p += 64) {
        x1 = FoldLane(x1, k1k2, Load16(p));
        x2 = FoldLane(x2, k1k2, Load16(p + 16));
        x3 = FoldLane(x3, k1k2, Load16(p + 32));
        x4 = FoldLane(x4, k1k2, Load16(p + 48));
    }
    x1 = FoldLane(x1, k3k4, x2);
    x1 = FoldLane(x1, k3k4, x3);
    x1 = FoldLane(x1, k3k4, x4);
    for (; count >= 16; count -= 16, p += 16) x1 = FoldLane(x1, k3k4, Load16(p));

    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2b);
    // Barrett reduction to 32 bits.
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() noexcept {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

}  // namespace

uint32_t UpdateCRC32(uint32_t CRC, const void* Buffer, uint32_t Count) noexcept {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    uint32_t c = CRC;
#ifdef VEX_CRC32_FOLD
    // A page's data area (some 4,000 bytes) goes through the fold; the last bytes and short
    // buffers through the tables.
    if (Count >= 64 && CanFold()) {
        const uint32_t folded = Count & ~15u;
        c = Fold(c, p, folded);
        p += folded;
        Count -= folded;
    }
#endif
    return SliceBy8(c, p, Count);
}

}  // namespace vex
