// The compression dispatch: picks the codec by algorithm id and turns every codec failure into
// False. Also the codec heap, whose allocations an observer may watch.
#include "engine/foundation/compression/compression.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "engine/foundation/compression/bzip2_wrapper.h"
#include "engine/foundation/compression/codec_memory.h"
#include "engine/foundation/compression/ppm.h"
#include "engine/foundation/compression/zlib_wrapper.h"

namespace vex {

namespace {

// Guards LastCompressionError, which failing calls may replace on one thread while another copies
// it.
std::mutex LastErrorLock;
std::string LastCompressionError;
std::atomic<TCodecAllocationObserver> AllocationObserver{nullptr};

void Observe(size_t bytes) noexcept {
    // Loaded once, so the pointer tested is the one called even if another thread stores nullptr
    // in between.
    if (const auto observer = AllocationObserver.load(std::memory_order_relaxed)) observer(bytes);
}

// Copies the zlib wrapper's text; a failure to copy must not escape the non-raising routines.
void TakeZlibError() noexcept {
    // The text is built before the lock is taken and swap cannot throw, so a failed copy leaves
    // the previous text whole.
    try {
        std::string text = ZLibLastError();
        std::lock_guard lock(LastErrorLock);
        LastCompressionError.swap(text);
    } catch (...) {
    }
}

}  // namespace

bool CompressBuffer(TVexCompressionAlgorithm Algorithm, uint8_t Mode, const void* InBuf,
                    int32_t InSize, void*& OutBuf, int32_t& OutSize) noexcept {
    OutSize = 0;
    // The id must be checked here: the switch sends everything but zlib and bzip2 to PPM.
    if (Algorithm == acaNone || Algorithm > acaPPM || InSize <= 0) return false;
    try {
        switch (Algorithm) {
            case acaZLIB:
                ZLibCompressBuffer(InBuf, InSize, OutBuf, OutSize, Mode);
                break;
            case acaBZIP:
                BZip2CompressBuffer(InBuf, InSize, OutBuf, Mode, OutSize);
                break;
            default:
                PPMCompressBuffer(InBuf, InSize, OutBuf, Mode, OutSize);
                break;
        }
    } catch (...) {
        if (Algorithm == acaZLIB) TakeZlibError();
        OutSize = 0;
        return false;
    }
    // A codec may also return normally with no bytes, which counts as failure.
    if (OutSize > 0) return true;
    OutSize = 0;
    return false;
}

bool DecompressBuffer(TVexCompressionAlgorithm Algorithm, const void* InBuf, int32_t InSize,
                      void*& OutBuf, int32_t& OutSize, int32_t OutLimit) noexcept {
    // OutSize is input and output at once, so the caller's bound is read before a codec overwrites
    // it.
    const int32_t expected = OutSize;
    // An OutSize of 500 gives 500 whatever OutLimit is; 0 with an OutLimit of 4096 gives 4096.
    const int32_t bound = expected > 0 ? expected : OutLimit;
    if (Algorithm == acaNone || Algorithm > acaPPM || InSize <= 0 || bound <= 0) {
        OutSize = 0;
        return false;
    }
    try {
        switch (Algorithm) {
            case acaZLIB:
                ZLibDecompressBuffer(InBuf, InSize, bound, OutBuf, OutSize);
                break;
            case acaBZIP:
                BZip2DecompressBuffer(InBuf, InSize, bound, OutBuf, OutSize);
                break;
            default:
                // PPM takes its bound from OutSize itself, so OutLimit cannot stand in: with
                // OutSize 0 it throws and the result is False.
                PPMDecompressBuffer(InBuf, InSize, OutBuf, OutSize);
                break;
        }
    } catch (...) {
        if (Algorithm == acaZLIB) TakeZlibError();
        OutSize = 0;
        return false;
    }
    if (OutSize > 0) return true;
    if (Algorithm == acaZLIB) TakeZlibError();
    OutSize = 0;
    return false;
}

TVexCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
    // Folds only ASCII letters of a, independent of locale; upper must already be in capitals, as
    // CompressionAlgorithmNames is.
    const auto equalUpper = [](std::string_view a, std::string_view upper) {
        if (a.size() != upper.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            const char c = (a[i] >= 'a' && a[i] <= 'z') ? char(a[i] - 'a' + 'A') : a[i];
            if (c != upper[i]) return false;
        }
        return true;
    };
    for (uint8_t i = 0; i <= acaPPM; ++i)
        if (equalUpper(Name, CompressionAlgorithmNames[i])) return TVexCompressionAlgorithm(i);
    return acaNone;
}

void SetCodecAllocationObserver(TCodecAllocationObserver observer) noexcept {
    AllocationObserver.store(observer);
}

void* CodecAlloc(size_t bytes) noexcept {
    // Reported before the allocation, so a request that fails is counted too.
    Observe(bytes);
    return std::malloc(bytes);
}

void* CodecCalloc(size_t bytes) noexcept {
    Observe(bytes);
    return std::calloc(bytes, 1);
}

// When this returns nullptr for a nonzero size, block is still allocated and still the caller's.
void* CodecRealloc(void* block, size_t bytes) noexcept {
    Observe(bytes);
    return std::realloc(block, bytes);
}

void CodecFree(void* block) noexcept {
    std::free(block);
}

std::string GetLastCompressionError() {
    // The returned copy is made before the guard is released.
    std::lock_guard lock(LastErrorLock);
    return LastCompressionError;
}

}  // namespace vex
