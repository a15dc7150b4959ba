// The engine's CRC-32 of pages, the encryption control block and BLOB blocks. Stored values
// depend on it bit for bit: it is not the usual IEEE value (no inversions).
#pragma once

#include <cstdint>

namespace vex {

// CRC-32 of pages, the encryption control block and BLOB blocks: the reflected polynomial
// 0xEDB88320 with neither initial nor final inversion (so not the usual IEEE value). Callers start
// from 0 and store the result as it comes out; "123456789" gives 0x2DFD2D88. Count 0 returns CRC.
uint32_t UpdateCRC32(uint32_t CRC, const void* Buffer, uint32_t Count) noexcept;

}  // namespace vex
