#include "engine/foundation/compression/bzip2_wrapper.h"

#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace vex {

namespace {

constexpr int64_t MaxBlock = std::numeric_limits<int32_t>::max();

template <class E>
[[noreturn]] void Raise(int code) {
    throw E("error " + std::to_string(code));
}

}  // namespace

void BZip2CompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t BlockSize100k,
                         int32_t& OutBytes) {
    OutBuf = nullptr;
    OutBytes = 0;
    if (InBytes < 0) Raise<EBZCompressionError>(BZ_PARAM_ERROR);
    // The library's bound is 1% + 600 bytes; ties round to even.
    const auto capacity = int64_t(std::nearbyint(double(InBytes) * 1.01)) + 600;
    if (capacity > MaxBlock) Raise<EBZCompressionError>(BZ_MEM_ERROR);
    OutBuf = std::malloc(size_t(capacity));
    if (OutBuf == nullptr) throw std::bad_alloc();
    auto destLen = static_cast<unsigned>(capacity);
    const int rc = BZ2_bzBuffToBuffCompress(static_cast<char*>(OutBuf), &destLen,
                                            static_cast<char*>(const_cast<void*>(InBuf)),
                                            static_cast<unsigned>(InBytes), BlockSize100k, 0, 0);
    if (rc < 0) Raise<EBZCompressionError>(rc);
    OutBytes = int32_t(destLen);
}

void BZip2DecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutEstimate, void*& OutBuf,
                           int32_t& OutBytes) {
    OutBuf = nullptr;
    OutBytes = 0;
    if (InBytes < 0) Raise<EBZDecompressionError>(BZ_PARAM_ERROR);
    const int64_t increment =
        std::max<int64_t>((int64_t(InBytes) * 10 + 65535) & ~int64_t(65535), 65536);
    int64_t capacity = OutEstimate > 0 ? OutEstimate : increment;
    for (;;) {
        OutBuf = std::malloc(size_t(capacity));
        if (OutBuf == nullptr) throw std::bad_alloc();
        auto destLen = static_cast<unsigned>(capacity);
        const int rc = BZ2_bzBuffToBuffDecompress(static_cast<char*>(OutBuf), &destLen,
                                                  static_cast<char*>(const_cast<void*>(InBuf)),
                                                  static_cast<unsigned>(InBytes), 0, 0);
        if (rc == BZ_OUTBUFF_FULL) {
            // The library cannot resume: start again in a larger block. Growing by at least the
            // current size keeps highly compressed data from restarting thousands of times.
            if (capacity == MaxBlock) Raise<EBZDecompressionError>(rc);
            capacity = std::min(capacity + std::max(increment, capacity), MaxBlock);
            std::free(OutBuf);
            OutBuf = nullptr;
            continue;
        }
        if (rc < 0) Raise<EBZDecompressionError>(rc);
        OutBytes = int32_t(destLen);
        return;
    }
}

}  // namespace vex
