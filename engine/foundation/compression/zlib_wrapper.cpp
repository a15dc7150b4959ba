#include "engine/foundation/compression/zlib_wrapper.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace vex {

namespace {

constexpr int64_t MaxBlock = std::numeric_limits<int32_t>::max();

std::mutex LastErrorLock;
std::string LastError;

// zlib's allocation callbacks: the C heap, and a null pointer (never an exception) when it is full.
void* ZAlloc(void*, uInt items, uInt size) noexcept {
    return std::malloc(size_t(items) * size);
}
void ZFree(void*, void* p) noexcept {
    std::free(p);
}

// Owns a C-heap block until released to the caller.
struct THeapBlock {
    void* P = nullptr;
    ~THeapBlock() { std::free(P); }
    bool Resize(int64_t size) {
        void* q = std::realloc(P, size_t(size));
        if (q == nullptr) return false;
        P = q;
        return true;
    }
    void* Release() {
        void* p = P;
        P = nullptr;
        return p;
    }
};

[[noreturn]] void RaiseZlib(int code) {
    throw ECompressionError("error " + std::to_string(code));
}

}  // namespace

std::string ZLibLastError() {
    std::lock_guard lock(LastErrorLock);
    return LastError;
}

void ZLibCompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t& OutBytes,
                        int32_t Level) {
    OutBuf = nullptr;
    OutBytes = 0;
    if (InBytes < 0) RaiseZlib(Z_STREAM_ERROR);
    const int64_t n = InBytes;
    int64_t capacity = (n + n / 10 + 12 + 255) & ~int64_t(255);
    THeapBlock out;
    if (!out.Resize(capacity)) RaiseZlib(Z_MEM_ERROR);

    z_stream s{};
    s.zalloc = ZAlloc;
    s.zfree = ZFree;
    int rc = deflateInit(&s, Level);
    if (rc < 0) RaiseZlib(rc);
    struct TEnd {
        z_stream* S;
        bool Done = false;
        ~TEnd() {
            if (!Done) deflateEnd(S);
        }
    } end{&s};

    s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    s.avail_in = uInt(InBytes);
    s.next_out = static_cast<Bytef*>(out.P);
    s.avail_out = uInt(capacity);
    while ((rc = deflate(&s, Z_FINISH)) != Z_STREAM_END) {
        if (rc < 0) RaiseZlib(rc);
        // The first block exceeds deflate's worst case, so this loop rarely turns.
        capacity += 256;
        if (capacity > MaxBlock || !out.Resize(capacity)) RaiseZlib(Z_MEM_ERROR);
        s.next_out = static_cast<Bytef*>(out.P) + s.total_out;
        s.avail_out = uInt(capacity - int64_t(s.total_out));
    }
    end.Done = true;
    if ((rc = deflateEnd(&s)) < 0) RaiseZlib(rc);
    const auto produced = int64_t(s.total_out);
    if (produced > MaxBlock) RaiseZlib(Z_BUF_ERROR);
    if (produced < capacity) out.Resize(produced);  // a failed trim leaves the larger block
    OutBytes = int32_t(produced);
    OutBuf = out.Release();
}

void ZLibDecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutEstimate, void*& OutBuf,
                          int32_t& OutBytes) {
    OutBuf = nullptr;
    OutBytes = 0;
    if (InBytes < 0) return;
    const int64_t increment = std::max<int64_t>((int64_t(InBytes) + 255) & ~int64_t(255), 256);
    int64_t capacity = OutEstimate > 0 ? OutEstimate : increment;

    z_stream s{};
    s.zalloc = ZAlloc;
    s.zfree = ZFree;
    const int rc = inflateInit(&s);
    if (rc != Z_OK) {
        std::lock_guard lock(LastErrorLock);
        LastError = "InflateInit_ error: " + std::to_string(rc);
        return;
    }
    THeapBlock out;
    bool ok = false, ended = false;
    if (out.Resize(capacity)) {
        s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
        s.avail_in = uInt(InBytes);
        s.next_out = static_cast<Bytef*>(out.P);
        s.avail_out = uInt(capacity);
        for (;;) {
            const int r = inflate(&s, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended = true;
                ok = inflateEnd(&s) == Z_OK;
                break;
            }
            // Z_OK asks for more room; anything else is damaged or truncated data. Growing by at
            // least the current size keeps reallocation linear on highly compressed data.
            if (r != Z_OK || capacity == MaxBlock) break;
            const int64_t grown = std::min(capacity + std::max(increment, capacity), MaxBlock);
            if (!out.Resize(grown)) break;
            capacity = grown;
            s.next_out = static_cast<Bytef*>(out.P) + s.total_out;
            s.avail_out = uInt(capacity - int64_t(s.total_out));
        }
    }
    if (!ended) inflateEnd(&s);
    const auto produced = int64_t(s.total_out);
    if (!ok || produced == 0) return;
    if (produced < capacity) out.Resize(produced);
    OutBytes = int32_t(produced);
    OutBuf = out.Release();
}

}  // namespace vex
