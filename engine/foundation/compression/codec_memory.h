// The C heap as the codecs use it: output blocks, codec state and the PPM model all come from
// here, so one observer sees every allocation. Blocks are std::malloc blocks: std::free frees them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vex {

void* CodecAlloc(size_t bytes) noexcept;
void* CodecCalloc(size_t bytes) noexcept;
void* CodecRealloc(void* block, size_t bytes) noexcept;
void CodecFree(void* block) noexcept;

// An output block that grows while a codec produces bytes, never beyond Limit. It starts small
// (a guess from the input size), so a size that damaged data claims costs nothing until bytes
// actually arrive. Owns the block until Release.
class TCodecOutput {
  public:
    TCodecOutput(int64_t limit, int64_t inputBytes)
        : FLimit(limit), FFirst(std::min(limit, std::max<int64_t>(inputBytes * 4, 1 << 20))) {}
    TCodecOutput(const TCodecOutput&) = delete;
    TCodecOutput& operator=(const TCodecOutput&) = delete;
    ~TCodecOutput() { CodecFree(FData); }

    // Room for more bytes: the first block, then double the capacity up to Limit. False once
    // Limit is reached or the heap refuses.
    bool Grow() {
        if (FCapacity >= FLimit) return false;
        const int64_t next = FCapacity == 0 ? FFirst : std::min(FLimit, FCapacity * 2);
        void* p = CodecRealloc(FData, size_t(next));
        if (p == nullptr) return false;
        FData = static_cast<uint8_t*>(p);
        FCapacity = next;
        return true;
    }
    uint8_t* Data() const { return FData; }
    int64_t Capacity() const { return FCapacity; }
    int64_t Limit() const { return FLimit; }

    // Hands the block, trimmed to produced bytes, to the caller.
    void* Release(int64_t produced) {
        if (produced < FCapacity)
            if (void* p = CodecRealloc(FData, size_t(produced))) FData = static_cast<uint8_t*>(p);
        void* p = FData;
        FData = nullptr;
        FCapacity = 0;
        return p;
    }

  private:
    int64_t FLimit;
    int64_t FFirst;
    uint8_t* FData = nullptr;
    int64_t FCapacity = 0;
};

}  // namespace vex
