// bzip2 of whole buffers: one call to compress, the library's stream interface to decompress, so
// that output grows only as it arrives.
#include "engine/foundation/compression/bzip2_wrapper.h"

#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "engine/foundation/compression/codec_memory.h"

namespace vex {

namespace {

constexpr int64_t MaxBlock = std::numeric_limits<int32_t>::max();

template <class E>
[[noreturn]] void Raise(int code) {
    throw E("error " + std::to_string(code));
}

// The library's allocation callbacks: the codec heap, a null pointer when it is full.
void* BZAlloc(void*, int items, int size) noexcept {
    return CodecAlloc(size_t(items) * size_t(size));
}
void BZFree(void*, void* p) noexcept {
    CodecFree(p);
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
    OutBuf = CodecAlloc(size_t(capacity));
    if (OutBuf == nullptr) throw std::bad_alloc();
    auto destLen = static_cast<unsigned>(capacity);
    const int rc = BZ2_bzBuffToBuffCompress(static_cast<char*>(OutBuf), &destLen,
                                            static_cast<char*>(const_cast<void*>(InBuf)),
                                            static_cast<unsigned>(InBytes), BlockSize100k, 0, 0);
    if (rc < 0) Raise<EBZCompressionError>(rc);
    OutBytes = int32_t(destLen);
}

void BZip2DecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutLimit, void*& OutBuf,
                           int32_t& OutBytes) {
    OutBuf = nullptr;
    OutBytes = 0;
    if (InBytes < 0 || OutLimit <= 0) Raise<EBZDecompressionError>(BZ_PARAM_ERROR);
    bz_stream s{};
    s.bzalloc = BZAlloc;
    s.bzfree = BZFree;
    int rc = BZ2_bzDecompressInit(&s, 0, 0);
    if (rc != BZ_OK) Raise<EBZDecompressionError>(rc);
    struct TEnd {
        bz_stream* S;
        ~TEnd() { BZ2_bzDecompressEnd(S); }
    } end{&s};

    TCodecOutput out(OutLimit, InBytes);
    s.next_in = static_cast<char*>(const_cast<void*>(InBuf));
    s.avail_in = unsigned(InBytes);
    int64_t produced = 0;
    for (;;) {
        if (s.avail_out == 0) {
            if (out.Capacity() == OutLimit) {
                // The output filled the limit: the data is good only when its end comes next,
                // without another byte.
                char probe;
                s.next_out = &probe;
                s.avail_out = 1;
                rc = BZ2_bzDecompress(&s);
                if (rc == BZ_STREAM_END && s.avail_out == 1) break;
                Raise<EBZDecompressionError>(rc < 0             ? rc
                                             : s.avail_out == 0 ? BZ_OUTBUFF_FULL
                                                                : BZ_UNEXPECTED_EOF);
            }
            if (!out.Grow()) throw std::bad_alloc();
            s.next_out = reinterpret_cast<char*>(out.Data()) + produced;
            s.avail_out = unsigned(out.Capacity() - produced);
        }
        const unsigned before = s.avail_out;
        rc = BZ2_bzDecompress(&s);
        produced += before - s.avail_out;
        if (rc == BZ_STREAM_END) break;
        if (rc != BZ_OK) Raise<EBZDecompressionError>(rc);
        // Room left but no input: the stream ends early.
        if (s.avail_out > 0 && s.avail_in == 0) Raise<EBZDecompressionError>(BZ_UNEXPECTED_EOF);
    }
    if (produced == 0) Raise<EBZDecompressionError>(BZ_UNEXPECTED_EOF);
    OutBytes = int32_t(produced);
    OutBuf = out.Release(produced);
}

}  // namespace vex
