#pragma once

// Deflate of whole buffers for the compression dispatch. Output blocks come from the C heap
// (std::malloc) and are freed with std::free.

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

// Inflates into a block that starts at OutEstimate bytes (an estimate of its own when 0 or less)
// and grows as needed. Raises nothing for bad data: on failure OutBuf is nullptr and OutBytes 0.
void ZLibDecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutEstimate, void*& OutBuf,
                          int32_t& OutBytes);

// Text of the last inflate that could not start ("InflateInit_ error: <code>"); never cleared.
std::string ZLibLastError();

}  // namespace vex
