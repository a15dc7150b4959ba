// The foundation's native error numbers, each with its message: raise sites and tests name the
// error (`err::InvalidPageNumber`), never the number. Numbers and texts are part of what callers
// and stored logs see: never change one.
#pragma once

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- core: exception, memory manager, streams, containers, string formats ---

// --- values: typed values, conversion, comparison, dates, LIKE, the SQL type table ---

// --- crypto: cipher framework, ciphers, hashes, protection, encryption choices ---

// --- compression: CRC, zlib and bzip2 wrappers, PPM, the compressed BLOB stream ---

inline constexpr TVexError BLOBPlainPosition{
    10079, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TVexError BLOBHeadersPosition{
    10080, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TVexError BLOBPlainStreamTooSmall{
    10081, "Stream size = %d too small. Should be at least = %d"};
inline constexpr TVexError BLOBHeaderStreamTooSmall{
    10082, "Stream size = %d too small. Should be at least = %d"};
inline constexpr TVexError BLOBNextHeaderPosition{
    10083, "Cannot set stream position to %d. Position = %d, Size = %d"};
// The damaged-BLOB errors: a block size or block header no stream of the engine writes.
inline constexpr TVexError InvalidBLOBBlockSize{10084, "Invalid BLOB block size = %d"};
inline constexpr TVexError InvalidBLOBBlockHeader{
    10084, "Invalid BLOB block header. Block = %d, Position = %d"};
inline constexpr TVexError BLOBCompressFailed{
    10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d"};
inline constexpr TVexError BLOBBlockRead{
    10086,
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
inline constexpr TVexError BLOBDecompressFailed{
    10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"};
inline constexpr TVexError BLOBBlockSizeMismatch{
    10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
inline constexpr TVexError BLOBBlockChecksum{
    10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"};
inline constexpr TVexError BLOBReadSize{10090, "Cannot read from stream. ReadSize = %d"};
inline constexpr TVexError BLOBWritePosition{
    10091, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TVexError BLOBWriteSize{10092, "Invalid stream size = %d. Should be = %d"};
inline constexpr TVexError BLOBInvalidSize{10093, "Invalid stream size = %d. Should be = %d"};
inline constexpr TVexError BLOBTruncatePosition{
    10094, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TVexError BLOBTruncateHeaderWrite{10095, "Error writing to stream"};
inline constexpr TVexError BLOBTruncateDataWrite{10096, "Error writing to stream"};
inline constexpr TVexError BLOBGrowWrite{
    10097,
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
inline constexpr TVexError BLOBInvalidExtension{
    10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d"};
inline constexpr TVexError BLOBBlockPosition{
    10099, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TVexError BLOBHeaderWrite{
    10100,
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
inline constexpr TVexError BLOBDataWrite{
    10101,
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
inline constexpr TVexError BLOBAppendPosition{
    10102, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TVexError BLOBNoStream{10103, "Nil pointer occured"};
inline constexpr TVexError BLOBStartPosition{
    10103, "Cannot set stream position to %d. Position = %d, Size = %d"};

}  // namespace vex::err
