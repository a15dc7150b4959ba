#pragma once

// bzip2 of whole buffers for the compression dispatch. Output blocks come from the C heap
// (std::malloc) and are freed with std::free.

#include <cstdint>

#include "platform/rtl/exception.h"

namespace vex {

class EBZip2Error : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

class EBZCompressionError : public EBZip2Error {
  public:
    using EBZip2Error::EBZip2Error;
};

class EBZDecompressionError : public EBZip2Error {
  public:
    using EBZip2Error::EBZip2Error;
};

// Compresses with blocks of BlockSize100k × 100 000 bytes (1..9). OutBuf is allocated at
// InBytes × 1.01 + 600 bytes before the library runs and is not trimmed; OutBytes is the produced
// size. A library failure raises EBZCompressionError "error <code>" and leaves OutBuf allocated:
// the caller frees it.
void BZip2CompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t BlockSize100k,
                         int32_t& OutBytes);

// Decompresses into a block that grows as output arrives, never beyond OutLimit bytes. A library
// failure, output that would pass OutLimit (BZ_OUTBUFF_FULL, checked as soon as it is reached)
// or a stream that ends early raise EBZDecompressionError "error <code>"; OutBuf is then nullptr.
void BZip2DecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutLimit, void*& OutBuf,
                           int32_t& OutBytes);

}  // namespace vex
