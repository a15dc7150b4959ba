// The engine's small containers: growable integer array, bit array (stream form: two little-endian
// counts then the bits) and a sorted array of string pointers it does not own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"

namespace vex {

class TVexStream;

// A count that no longer fits its 32-bit field.
class EIntOverflow : public rtl::Exception {
  public:
    EIntOverflow() : rtl::Exception("Integer overflow") {}
};

// Growable array of integers; callers read the fields directly.
class TVexIntegerArray {
  public:
    TVexIntegerArray(int32_t size, int32_t allocBy, int32_t maxAllocBy);

    void SetSize(int32_t newSize);
    void Append(int32_t value);
    void Insert(int32_t index, int32_t value);
    void Delete(int32_t index);
    bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
    int32_t IndexOf(int32_t value) const;
    void Assign(const TVexIntegerArray& source);

    // Its length is the capacity; items 0 to ItemCount - 1 are in use.
    std::vector<int32_t> Items;
    int32_t ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;
};

// Bit array that keeps its count of set bits, with rank and select.
class TVexBitsArray {
  public:
    TVexBitsArray() = default;
    TVexBitsArray(const TVexBitsArray&) = delete;
    TVexBitsArray& operator=(const TVexBitsArray&) = delete;
    ~TVexBitsArray();

    int32_t Size() const { return FBitCount; }
    void SetSize(int32_t bitCount);
    // No bits, as SetSize(0), but the block stays for the next growth: an array emptied and
    // filled again for every search takes no block each time.
    void Clear();
    int32_t NonZeroBitCount() const { return FNonZeroBitCount; }

    bool GetBit(int32_t bitNo) const;
    void SetBit(int32_t bitNo, bool value);
    void SetAllBits();
    // Select: the set bit with position set bits before it.
    int32_t GetBitNoByBitPosition(int32_t position) const;
    // Rank: the number of set bits among bits 0 to bitNo, minus one.
    int32_t GetBitPositionByBitNo(int32_t bitNo) const;
    // The first bit equal to value.
    bool FindBit(bool value, int32_t& bitNo) const;
    // The nearest set bit from the start (first) or next to currentBitNo, in either direction.
    bool Find(bool first, bool forward, int32_t currentBitNo, int32_t& bitNo) const;

    // Int32 bit count, Int32 set-bit count, then the bit bytes.
    void SaveToStream(TVexStream& stream) const;
    void LoadFromStream(TVexStream& stream);

    const uint8_t* Bits() const { return FBits; }

  private:
    static int32_t ByteCount(int32_t bitCount) { return bitCount / 8 + (bitCount % 8 != 0); }
    // Byte i with the bits at and past FBitCount cleared.
    uint8_t UsedBits(int32_t byteNo) const;
    int32_t CountBits(int32_t bitCount) const;
    void MayBeSet(int32_t fromByte, int32_t toByte) {
        if (FDirtyFrom >= FDirtyTo) {
            FDirtyFrom = fromByte;
            FDirtyTo = toByte;
            return;
        }
        FDirtyFrom = std::min(FDirtyFrom, fromByte);
        FDirtyTo = std::max(FDirtyTo, toByte);
    }

    uint8_t* FBits = nullptr;
    int32_t FBitCount = 0;
    int32_t FNonZeroBitCount = 0;
    // Bytes allocated: a growing array keeps room ahead, so that one filled bit by bit is not
    // copied at every byte. Bytes past the size are cleared when the size reaches them.
    int32_t FCapacity = 0;
    // Bytes FDirtyFrom to FDirtyTo - 1 may hold ones; every other byte of the block is zero. A
    // growth and Clear then clear only what a set bit may have touched: a search that showed one
    // row leaves one byte to clear, not the whole array.
    int32_t FDirtyFrom = 0;
    int32_t FDirtyTo = 0;
};

// Bit bitNo mod 8 of byte bitNo div 8, least significant bit first: the order of every engine
// bitmap (the null bitmap of record buffers among them).
inline bool GetBufferBit(int32_t bitNo, const void* buffer) {
    const auto n = static_cast<uint32_t>(bitNo);
    return (static_cast<const uint8_t*>(buffer)[n / 8] >> (n % 8)) & 1;
}

inline void SetBufferBit(bool value, int32_t bitNo, void* buffer) {
    const auto n = static_cast<uint32_t>(bitNo);
    uint8_t& byte = static_cast<uint8_t*>(buffer)[n / 8];
    const auto mask = static_cast<uint8_t>(1u << (n % 8));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// A plain list of object pointers.
class TVexSortedStringPtrArray : public std::vector<void*> {
  public:
    using std::vector<void*>::vector;
};

// Prefix followed by a new GUID in braces, e.g. "TEMP_DB{0A1B...}".
std::string GenerateUniqueName(std::string_view prefix);

}  // namespace vex
