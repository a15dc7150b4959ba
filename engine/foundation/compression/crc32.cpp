// CRC-32 by slicing-by-8; the eight tables are computed at compile time.
#include "engine/foundation/compression/crc32.h"

#include <array>
#include <cstddef>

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

}  // namespace

uint32_t UpdateCRC32(uint32_t CRC, const void* Buffer, uint32_t Count) noexcept {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    uint32_t c = CRC;
    for (; Count >= 8; Count -= 8, p += 8) {
        const uint32_t lo = GetLE32(p) ^ c;
        const uint32_t hi = GetLE32(p + 4);
        c = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^
            Tables[4][lo >> 24] ^ Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^
            Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
    }
    for (; Count > 0; --Count, ++p) c = Tables[0][(*p ^ c) & 0xFF] ^ (c >> 8);
    return c;
}

}  // namespace vex
