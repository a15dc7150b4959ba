#pragma once

// Deflate and inflate of whole buffers for the compression dispatch. Output blocks come from the
// C heap (std::malloc) and are freed with std::free.

#include <cstdint>
#include <string>

#include "platform/rtl/exception.h"

namespace vex {

class EZlibError : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

class ECompressionError : public EZlibError {
  public:
    using EZlibError::EZlibError;
};

// Compresses InBytes bytes at Level (0..9). On success OutBuf holds exactly OutBytes bytes. A
// zlib failure raises ECompressionError "error <code>"; OutBuf is then nullptr.
void ZLibCompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t& OutBytes,
                        int32_t Level);

// Inflates into a block that grows as output arrives, never beyond OutLimit bytes. Raises nothing:
// damaged or truncated data, output that would pass OutLimit (checked as soon as it is reached)
// and an OutLimit below 1 leave OutBuf nullptr and OutBytes 0.
void ZLibDecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutLimit, void*& OutBuf,
                          int32_t& OutBytes);

// Text of the last inflate that could not start ("InflateInit_ error: <code>"); never cleared.
std::string ZLibLastError();

}  // namespace vex
