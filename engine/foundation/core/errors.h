// The foundation's native error numbers, each with its message: raise sites and tests name the
// error (`err::InvalidPageNumber`), never the number. Numbers and texts are part of what callers
// and stored logs see: never change one.
#pragma once

#include <string_view>

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- core: exception, memory manager, streams, containers, string formats ---

// The memory manager.
inline constexpr TVexError InvalidPointerOnFree{30001, "Invalid pointer"};
// Has the same text as 30001 and 30005, so only the number tells the three apart.
inline constexpr TVexError InvalidPointerOnRealloc{30002, "Invalid pointer"};
inline constexpr TVexError MemoryLimitExceeded{30004, "Memory limit exceeded (Limit = %d bytes)"};
inline constexpr TVexError InvalidPointerOnSize{30005, "Invalid pointer"};
inline constexpr TVexError ReallocMemError{30014, "ReallocMem error: %s"};
inline constexpr TVexError GetMemError{30015, "GetMem error: %s"};
inline constexpr TVexError MemoryOverrunDetected{30137, "Memory overrun detected"};
inline constexpr TVexError CannotAllocateZeroBytes{30286, "Cannot allocate 0 bytes"};

// Streams. A checked transfer or seek names the error of its caller; all share these texts.
inline constexpr std::string_view StreamReadText =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
// Takes four integers in the same order as the read text. A raise site that swaps them shows the
// values under the wrong labels.
inline constexpr std::string_view StreamWriteText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// The wanted position comes first, then the current position and the size: three integers, one
// fewer than the transfer texts take.
inline constexpr std::string_view StreamPositionText =
    "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr TVexError CannotCreateFileStream{10104, "Cannot create file. FileName = %s"};
inline constexpr TVexError CannotOpenFileStream{10105,
                                                "Cannot open file. FileName = %s, Mode = %d"};
// Save and load each have a read and a write error with the shared texts, so the number says which
// transfer failed: 10146 and 10147 for save, 10148 and 10149 for load.
inline constexpr TVexError CannotReadStreamToSave{10146, StreamReadText};
inline constexpr TVexError CannotWriteSavedStream{10147, StreamWriteText};
inline constexpr TVexError CannotReadStreamToLoad{10148, StreamReadText};
inline constexpr TVexError CannotWriteLoadedStream{10149, StreamWriteText};
inline constexpr TVexError InvalidBlockSizeToSave{10418, "Stream block size = %d is not allowed"};
inline constexpr TVexError InvalidBlockSizeToLoad{10419, "Stream block size = %d is not allowed"};

// Containers.
inline constexpr TVexError InvalidBitNoToGet{10394, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TVexError InvalidBitNoToSet{10395, "Invalid bit no = %d, number of bits = %d"};
// SaveToStream names this error for its first four bytes, the bit count; 10427 covers the set-bit
// count after it and 10400 the bits.
inline constexpr TVexError CannotWriteBitCount{10398, StreamWriteText};
// Raised by SaveToStream when the bit count is positive but there is no block; an empty array
// writes its two counts and stops.
inline constexpr TVexError NilBitBuffer{10399, "Nil pointer occured"};
inline constexpr TVexError CannotWriteBits{10400, StreamWriteText};
inline constexpr TVexError CannotReadBitCount{10401, StreamReadText};
// Shares 10401 with the failed read of the bit count, so only the text tells them apart.
// LoadFromStream raises it for a negative count, after reading both counts.
inline constexpr TVexError InvalidNumberOfBits{10401, "Invalid number of bits = %d"};
inline constexpr TVexError CannotReadBits{10402, StreamReadText};
inline constexpr TVexError CannotReadNonZeroBitCount{10426, StreamReadText};
inline constexpr TVexError CannotWriteNonZeroBitCount{10427, StreamWriteText};
// The arguments are a position among the set bits and the number of set bits, whatever the wording
// says. With 3 of 100 bits set, position 3 gives "Invalid bit no = 3, number of bits = 3".
inline constexpr TVexError InvalidBitPosition{10428, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TVexError InvalidBitNoToPosition{10429,
                                                  "Invalid bit no = %d, number of bits = %d"};

// --- values: typed values, conversion, comparison, dates, LIKE, the SQL type table ---

// Typed values and their stream form.
inline constexpr TVexError CannotWriteValueType{10179, StreamWriteText};
inline constexpr TVexError CannotWriteValueNullFlag{10180, StreamWriteText};
inline constexpr TVexError CannotWriteValueSize{10181, StreamWriteText};
inline constexpr TVexError CannotWriteValueData{10182, StreamWriteText};
inline constexpr TVexError CannotReadValueType{10183, StreamReadText};
inline constexpr TVexError CannotReadValueNullFlag{10184, StreamReadText};
inline constexpr TVexError CannotReadValueSize{10185, StreamReadText};
// Shares 10185 with the failed read of the size, but takes the size and then the type as text.
inline constexpr TVexError InvalidValueDataSize{10185, "Invalid data size %d for data type '%s'"};
inline constexpr TVexError CannotReadValueData{10186, StreamReadText};
inline constexpr TVexError TextWithoutTerminator{10186,
                                                 "Text without terminator for data type '%s'"};
inline constexpr TVexError BufferSizeExceeded{20056, "Buffer size exceeded"};
inline constexpr TVexError ValueIsNull{30016, "Value is Null"};
inline constexpr TVexError UnknownDataType{30050, "Unknown DataType: '%s'"};
inline constexpr TVexError UnsupportedRtlVariantType{30113, "Unsupported Variant Type %s"};
inline constexpr TVexError UnsupportedVariantType{30114, "Unsupported Variant Type %s"};
inline constexpr TVexError CannotInvertNotNumeric{30123,
                                                  "Cannot invert value with not numeric type '%s'"};
// The four operator errors share one text, so the number is what separates add (30124), subtract
// (30125), multiply (30126) and divide (30127).
inline constexpr TVexError NotNumericArgumentToAdd{30124,
                                                   "Not numeric argument in numeric operator '%s'"};
inline constexpr TVexError NotNumericArgumentToSubtract{
    30125, "Not numeric argument in numeric operator '%s'"};
inline constexpr TVexError NotNumericArgumentToMultiply{
    30126, "Not numeric argument in numeric operator '%s'"};
inline constexpr TVexError NotNumericArgumentToDivide{
    30127, "Not numeric argument in numeric operator '%s'"};
inline constexpr TVexError DivisionError{30128, "Division error: %s"};

// Conversion and comparison.
inline constexpr TVexError CannotCompareIncompatibleTypes{
    30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'"};
inline constexpr TVexError UnknownCompareReturnCode{30045, "Unknown return code: %d"};
// The adjacent literals join into one text, and the space that ends the first keeps the words
// apart. There is no placeholder, so it takes no arguments.
inline constexpr TVexError UnicodeNotSupported{
    30046,
    "Unicode is not supported by your version of  Windows. Please install the Unicode "
    "compatibility library (unicows.dll) into your system directory."};
inline constexpr TVexError UnknownDataTypeToCompare{30047, "Unknown DataType: '%s'"};
// ConvertValue raises this when the conversion itself fails, and 30052 for a pair of types that
// does not convert. The texts are the same, so a caller must go by the number.
inline constexpr TVexError CannotCastValue{30051, "Cannot cast from '%s' to '%s'"};
inline constexpr TVexError CannotCastTypes{30052, "Cannot cast from '%s' to '%s'"};
inline constexpr TVexError ValueIsNullToCompare{30140, "Value is Null"};

// The SQL type table.
inline constexpr TVexError UnknownDataSetFieldType{30289, "Unknown DataType: '%s'"};

// --- crypto: cipher framework, ciphers, hashes, protection, encryption choices ---

// --- compression: CRC, zlib and bzip2 wrappers, PPM, the compressed BLOB stream ---

inline constexpr TVexError BLOBPlainPosition{10079, StreamPositionText};
inline constexpr TVexError BLOBHeadersPosition{10080, StreamPositionText};
inline constexpr TVexError BLOBPlainStreamTooSmall{
    10081, "Stream size = %d too small. Should be at least = %d"};
inline constexpr TVexError BLOBHeaderStreamTooSmall{
    10082, "Stream size = %d too small. Should be at least = %d"};
// Shares 10082 with the header stream that is too small, but takes four integers where that one
// takes two.
inline constexpr TVexError BLOBHeaderRead{10082, StreamReadText};
inline constexpr TVexError BLOBNextHeaderPosition{10083, StreamPositionText};
// The damaged-BLOB errors: a block size or block header no stream of the engine writes.
inline constexpr TVexError InvalidBLOBBlockSize{10084, "Invalid BLOB block size = %d"};
// Shares 10084 with the block size error; the text tells them apart and places the header by block
// and position.
inline constexpr TVexError InvalidBLOBBlockHeader{
    10084, "Invalid BLOB block header. Block = %d, Position = %d"};
inline constexpr TVexError BLOBCompressFailed{
    10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d"};
inline constexpr TVexError BLOBBlockRead{10086, StreamReadText};
inline constexpr TVexError BLOBDecompressFailed{
    10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"};
// 10087, 10088 and 10089 open with the same words: the first reports the sizes of a failed call,
// the second a size that differs from the header's, the third a checksum that does.
inline constexpr TVexError BLOBBlockSizeMismatch{
    10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
inline constexpr TVexError BLOBBlockChecksum{
    10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"};
inline constexpr TVexError BLOBReadSize{10090, "Cannot read from stream. ReadSize = %d"};
inline constexpr TVexError BLOBWritePosition{10091, StreamPositionText};
inline constexpr TVexError BLOBWriteSize{10092, "Invalid stream size = %d. Should be = %d"};
inline constexpr TVexError BLOBInvalidSize{10093, "Invalid stream size = %d. Should be = %d"};
inline constexpr TVexError BLOBTruncatePosition{10094, StreamPositionText};
// Neither this text nor that of 10096 has a placeholder, unlike 10100 and 10101, which use the
// shared write text.
inline constexpr TVexError BLOBTruncateHeaderWrite{10095, "Error writing to stream"};
inline constexpr TVexError BLOBTruncateDataWrite{10096, "Error writing to stream"};
inline constexpr TVexError BLOBGrowWrite{10097, StreamWriteText};
inline constexpr TVexError BLOBInvalidExtension{
    10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d"};
inline constexpr TVexError BLOBBlockPosition{10099, StreamPositionText};
inline constexpr TVexError BLOBHeaderWrite{10100, StreamWriteText};
inline constexpr TVexError BLOBDataWrite{10101, StreamWriteText};
inline constexpr TVexError BLOBAppendPosition{10102, StreamPositionText};
inline constexpr TVexError BLOBNoStream{10103, "Nil pointer occured"};
// Shares 10103 with the nil pointer error, whose text takes no arguments; this one takes three
// integers.
inline constexpr TVexError BLOBStartPosition{10103, StreamPositionText};

}  // namespace vex::err
