#pragma once

// The engine's one door to compression: every compressed byte (BLOB blocks, compressed internal
// files) goes through CompressBuffer and DecompressBuffer, which pick the codec by a stored
// one-byte algorithm id and never raise.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace vex {

// Stored in table metadata, BLOB descriptors and internal-file headers.
enum TVexCompressionAlgorithm : uint8_t { acaNone, acaZLIB, acaBZIP, acaPPM };

enum TVexCompressionLevel : uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

// A table's or cursor's BLOB compression settings. The mode is the codec's own: zlib level,
// bzip2 block size in 100 000 bytes, or PPM level; 1..9 are valid, 0 with acaNone.
struct TVexCompression {
    TVexCompressionAlgorithm CompressionAlgorithm = acaNone;
    uint8_t CompressionMode = 0;
    TVexCompressionLevel CompressionLevel = aclNone;
};

// Names used in SQL, indexed by algorithm id.
inline constexpr std::string_view CompressionAlgorithmNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};

// Compresses InSize bytes with Algorithm at Mode. OutSize is set to 0 first. False at once, with
// OutBuf untouched, for acaNone, an InSize of 0 or less and an id above 3; False too when the
// codec fails. On success OutBuf is a new C-heap block holding the OutSize bytes. The caller sets
// OutBuf to nullptr before the call and frees it with std::free whenever it is not nullptr after,
// whatever the result: a bzip2 failure leaves the block it allocated there.
bool CompressBuffer(TVexCompressionAlgorithm Algorithm, uint8_t Mode, const void* InBuf,
                    int32_t InSize, void*& OutBuf, int32_t& OutSize) noexcept;

// On entry OutSize is the expected output size, as the caller knows it: the output may not pass
// it, and decompression fails as soon as it would. Where the caller cannot know it (0 or less;
// not for acaPPM) the output may grow to OutLimit bytes instead, and fails beyond. Either way the
// output block grows only as bytes actually arrive, so a size claimed by damaged data costs no
// memory. False for acaNone, an InSize of 0 or less, an id above 3, data the codec cannot decode,
// output past the bound, or an empty result; OutSize is then 0. On success OutBuf is a new C-heap
// block of OutSize bytes. As with CompressBuffer, the caller frees OutBuf with std::free whenever
// it is not nullptr after the call.
bool DecompressBuffer(TVexCompressionAlgorithm Algorithm, const void* InBuf, int32_t InSize,
                      void*& OutBuf, int32_t& OutSize, int32_t OutLimit = 0) noexcept;

// The algorithm whose name equals Name ignoring case; acaNone for any other name.
TVexCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name);

// Text of the last failed zlib call as the zlib wrapper reported it; bzip2 and PPM failures
// leave it as it was. Empty until then.
std::string GetLastCompressionError();

// Called with the size of every block the codecs take from the C heap (output, codec state, the
// PPM model), from whichever thread allocates; nullptr, the default, calls nothing. For
// measuring memory use, as the tests do.
using TCodecAllocationObserver = void (*)(size_t bytes);
void SetCodecAllocationObserver(TCodecAllocationObserver observer) noexcept;

// Owner of a block handed out by CompressBuffer / DecompressBuffer.
struct TCHeapFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
using TCHeapBuffer = std::unique_ptr<uint8_t, TCHeapFree>;

}  // namespace vex
