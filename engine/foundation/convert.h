#pragma once

#include <cstdint>
#include <cstring>

#include "engine/foundation/field_types.h"
#include "engine/foundation/memory_manager.h"

namespace vex {

// Converts one value from the storage form of SourceType into a new MemoryManager block in the
// storage form of DestType, which the caller owns. SourceSize is the byte count of the source,
// or -1 when not given (text is then zero-terminated). DestSize gets the block's byte count
// (text: including the terminator). Raises 30052 for a pair that does not convert and 30051 when
// the conversion fails; never returns nil.
void* ConvertValue(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
                   TVexBaseFieldType destType, int32_t& destSize);
void* ConvertValueNoSize(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
                         TVexBaseFieldType destType);

// The empty date: a day number that stands for a missing date.
constexpr int32_t EmptyVexDate = INT32_MIN;
constexpr int32_t MSecsPerDay = 86400000;

// Unaligned little-endian access to stored values.
template <class T>
inline T LoadValue(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void StoreValue(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Owns one MemoryManager block until it goes out of scope or is released.
class TVexBlockGuard {
  public:
    explicit TVexBlockGuard(void* block = nullptr) : FBlock(block) {}
    TVexBlockGuard(const TVexBlockGuard&) = delete;
    TVexBlockGuard& operator=(const TVexBlockGuard&) = delete;
    ~TVexBlockGuard() {
        if (FBlock != nullptr) MemoryManager->FreeMem(FBlock);
    }
    void* Get() const { return FBlock; }
    void* Release() {
        void* p = FBlock;
        FBlock = nullptr;
        return p;
    }

  private:
    void* FBlock;
};

}  // namespace vex
