// Deflate and inflate of whole buffers through zlib, with every block from the codec heap.
#include "engine/foundation/compression/zlib_wrapper.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "engine/foundation/compression/codec_memory.h"

namespace vex {

namespace {

constexpr int64_t MaxBlock = std::numeric_limits<int32_t>::max();

std::mutex LastErrorLock;
std::string LastError;

// zlib's allocation callbacks: the C heap, and a null pointer (never an exception) when it is full.
void* ZAlloc(void*, uInt items, uInt size) noexcept {
    return CodecAlloc(size_t(items) * size);
}
void ZFree(void*, void* p) noexcept {
    CodecFree(p);
}

// Owns a C-heap block until released to the caller.
struct THeapBlock {
    void* P = nullptr;
    ~THeapBlock() { CodecFree(P); }
    bool Resize(int64_t size) {
        void* q = CodecRealloc(P, size_t(size));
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

void ZLibDecompressBuffer(const void* InBuf, int32_t InBytes, int32_t OutLimit, void*& OutBuf,
                          int32_t& OutBytes) {
    OutBuf = nullptr;
    OutBytes = 0;
    if (InBytes < 0 || OutLimit <= 0) return;

    z_stream s{};
    s.zalloc = ZAlloc;
    s.zfree = ZFree;
    const int rc = inflateInit(&s);
    if (rc != Z_OK) {
        std::lock_guard lock(LastErrorLock);
        LastError = "InflateInit_ error: " + std::to_string(rc);
        return;
    }
    TCodecOutput out(OutLimit, InBytes);
    s.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    s.avail_in = uInt(InBytes);
    bool ok = false;
    for (;;) {
        // Z_OK with the output full asks for more room; anything else but the end is damaged or
        // truncated data.
        if (s.avail_out == 0) {
            if (!out.Grow()) break;
            s.next_out = out.Data() + s.total_out;
            s.avail_out = uInt(out.Capacity() - int64_t(s.total_out));
        }
        const int r = inflate(&s, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (r != Z_OK) break;
    }
    if (!ok && s.avail_out == 0 && out.Capacity() == OutLimit && OutLimit > 0) {
        // The output filled the limit: the data is good only when its end comes next, without
        // another byte.
        uint8_t probe;
        int r;
        do {
            s.next_out = &probe;
            s.avail_out = 1;
            r = inflate(&s, Z_NO_FLUSH);
        } while (r == Z_OK && s.avail_out == 1);
        ok = r == Z_STREAM_END && s.avail_out == 1;
    }
    const int ended = inflateEnd(&s);
    const auto produced = int64_t(s.total_out);
    if (!ok || ended != Z_OK || produced == 0 || produced > OutLimit) return;
    OutBytes = int32_t(produced);
    OutBuf = out.Release(produced);
}

}  // namespace vex
