#pragma once

// The engine's own text compressor (compression algorithm 3). A compressed buffer is a 4-byte
// little-endian header, (MaxOrder - 1) | ((MiB - 1) << 4) | 0x6000, followed by the range-coder
// bytes. The uncompressed length is not stored: the caller keeps it and hands it to the decoder.
// Calls are serialised by one process-wide lock.

#include <cstdint>

namespace vex {

// Compresses InSize bytes at Level (clamped to 1..9). On success OutBuf is a new std::malloc
// block of exactly OutSize bytes that the caller frees with std::free. Raises rtl::Exception
// "PPM Compression error" when the coder fails, including when the output would not fit in
// InSize + InSize / 20 + 50 bytes (incompressible input); OutBuf is then nullptr and OutSize 0.
void PPMCompressBuffer(const void* InBuf, int32_t InSize, void*& OutBuf, int32_t Level,
                       int32_t& OutSize);

// OutSize must hold the uncompressed size on entry; 0 or less raises rtl::Exception
// "PPM DecpmpressBuf: OutSize must be set" (OutBuf untouched). The output grows as symbols are
// decoded, never beyond that size. On success OutBuf is a new std::malloc block of exactly
// OutSize bytes, the count decoded. Raises "PPM Decompression error", with OutBuf nullptr, when
// nothing was decoded, the header is of another variant or the stream would decode more.
void PPMDecompressBuffer(const void* InBuf, int32_t InSize, void*& OutBuf, int32_t& OutSize);

// The coders behind the two wrappers. PPMEncodeBuffer returns the bytes written (header
// included), or 0 when MaxOrder (2..16) or MiB (1..256) is out of range, the model memory cannot
// be allocated or the output would exceed OutCapacity. PPMDecodeBuffer returns the bytes decoded,
// or 0 when the input is shorter than the header, the header is not of this variant or names an
// order below 2, the model memory cannot be allocated or the data would exceed OutCapacity.
int32_t PPMEncodeBuffer(const void* InBuf, int32_t InSize, void* OutBuf, int32_t OutCapacity,
                        int32_t MaxOrder, int32_t MiB);
int32_t PPMDecodeBuffer(const void* InBuf, int32_t InSize, void* OutBuf, int32_t OutCapacity);

}  // namespace vex
