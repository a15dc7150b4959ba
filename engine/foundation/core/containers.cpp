// Integer arrays, bit arrays with their stream form, and the sorted string-pointer array.
#include "engine/foundation/core/containers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/streams.h"
#include "platform/rtl/format.h"
#include "platform/rtl/guid.h"

namespace vex {

// Grows and trims an integer array in doubling steps, and keeps a bit array whose count of set
// bits is held beside the bits. The methods that change the bit array keep its size, set-bit count
// and dirty byte range in step, and rank, select and the searches rely on them. Bits past the size
// may hold ones, so counts and searches mask the last byte. Both take eight bytes at a time
// through LoadWord, which needs the first byte in the low bits for bit numbers to run on across a
// word.
static_assert(std::endian::native == std::endian::little,
              "bit words are loaded with the first byte in the low bits");

namespace {

constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();

[[noreturn]] void IndexError(int32_t index) {
    throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
}

// The product is taken in 64 bits, so a large step meets the cap instead of overflowing:
// Doubled(600, 1000) is 1000.
int32_t Doubled(int32_t step, int32_t cap) {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{step} * 2, cap));
}

uint64_t LoadWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The bit number of the set bit of w that has n set bits below it (n < popcount(w)).
int SelectInWord(uint64_t w, int n) {
    // Clears the lowest set bit n times, which leaves the wanted bit lowest. For w = 10110 in
    // binary and n = 1, 10100 stays and the answer is 2.
    for (; n > 0; --n) w &= w - 1;
    return std::countr_zero(w);
}

}  // namespace

// ---- TVexIntegerArray

TVexIntegerArray::TVexIntegerArray(int32_t size, int32_t allocBy, int32_t maxAllocBy)
    : AllocBy(allocBy), deAllocBy(allocBy), MaxAllocBy(maxAllocBy) {
    SetSize(size);
}

// Sets the item count and moves the capacity only when it must. Starting empty with allocBy 10 and
// maxAllocBy 1000, size 1 steps AllocBy to 20 and allocates 20 items; size 21 steps it to 40 and
// allocates 60. Items that join within the capacity keep the values already there, so the caller
// must fill them.
void TVexIntegerArray::SetSize(int32_t newSize) {
    if (newSize < 0) throw rtl::Exception(rtl::Format("List count out of bounds (%d)", newSize));
    if (newSize == 0) {
        std::vector<int32_t>().swap(Items);
        ItemCount = 0;
        AllocItemCount = 0;
        return;
    }
    if (newSize > AllocItemCount) {
        // The step doubles before it is used, and a growth always reaches the requested size.
        AllocBy = Doubled(AllocBy, MaxAllocBy);
        const int64_t stepped = int64_t{AllocItemCount} + AllocBy;
        const int64_t capacity = stepped > newSize ? stepped : newSize;
        if (capacity > MaxInt32) throw EIntOverflow();
        Items.resize(static_cast<size_t>(capacity));
        AllocItemCount = static_cast<int32_t>(capacity);
    } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
        // Each trim doubles, up to MaxAllocBy, the spare room the next one must exceed: first more
        // than 10 unused items, say, then more than 20. No spare room is left, so the next Append
        // allocates again.
        deAllocBy = Doubled(deAllocBy, MaxAllocBy);
        Items.resize(static_cast<size_t>(newSize));
        Items.shrink_to_fit();
        AllocItemCount = newSize;
    }
    ItemCount = newSize;
}

void TVexIntegerArray::Append(int32_t value) {
    if (ItemCount == MaxInt32) throw EIntOverflow();
    SetSize(ItemCount + 1);
    Items[size_t(ItemCount - 1)] = value;
}

// An index past the end is no error, the value is then appended: Insert(10, v) on 3 items stores v
// at index 3.
void TVexIntegerArray::Insert(int32_t index, int32_t value) {
    if (index < 0) IndexError(index);
    if (ItemCount == MaxInt32) throw EIntOverflow();
    const int32_t oldCount = ItemCount;
    SetSize(oldCount + 1);
    if (index < oldCount) {
        // The ranges overlap and move up, so the copy must start at the last item. The iterators
        // are taken after SetSize, which may reallocate Items.
        std::copy_backward(Items.begin() + index, Items.begin() + oldCount,
                           Items.begin() + oldCount + 1);
        Items[size_t(index)] = value;
    } else {
        Items[size_t(oldCount)] = value;
    }
}

void TVexIntegerArray::Delete(int32_t index) {
    if (index < 0 || index >= ItemCount) IndexError(index);
    // The tail moves down before SetSize, which may cut the vector to the new count and would drop
    // the last item.
    std::copy(Items.begin() + index + 1, Items.begin() + ItemCount, Items.begin() + index);
    SetSize(ItemCount - 1);
}

int32_t TVexIntegerArray::IndexOf(int32_t value) const {
    for (int32_t i = 0; i < ItemCount; ++i)
        if (Items[size_t(i)] == value) return i;
    return -1;
}

void TVexIntegerArray::Assign(const TVexIntegerArray& source) {
    if (&source == this) return;
    SetSize(source.ItemCount);
    std::copy_n(source.Items.begin(), source.ItemCount, Items.begin());
}

// ---- TVexBitsArray

TVexBitsArray::~TVexBitsArray() {
    // An exception leaving a destructor would end the program, so it is swallowed here.
    try {
        if (FBits != nullptr) MemoryManager->FreeAndNil(FBits);
    } catch (...) {
    }
}

// With 10 bits, byte 1 is masked with 3 and keeps bits 8 and 9. byteNo must be below
// ByteCount(FBitCount).
uint8_t TVexBitsArray::UsedBits(int32_t byteNo) const {
    uint8_t b = FBits[byteNo];
    if (byteNo == FBitCount / 8) b &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
    return b;
}

// Works from its argument, not FBitCount, so SetSize can call it before storing a smaller size.
// For 75 bits it takes bytes 0 to 7 as a word, byte 8 alone and 3 bits of byte 9.
int32_t TVexBitsArray::CountBits(int32_t bitCount) const {
    const int32_t fullBytes = bitCount / 8;
    int32_t count = 0;
    int32_t i = 0;
    for (; i + 8 <= fullBytes; i += 8) count += std::popcount(LoadWord(FBits + i));
    for (; i < fullBytes; ++i) count += std::popcount(FBits[i]);
    if (bitCount % 8 != 0)
        count +=
            std::popcount(static_cast<uint8_t>(FBits[fullBytes] & ((1u << (bitCount % 8)) - 1)));
    return count;
}

// Bits below both sizes are kept and joining bits read as clear, so a growth leaves
// FNonZeroBitCount alone. The clearing needs the old size, so FBitCount is replaced last.
void TVexBitsArray::SetSize(int32_t bitCount) {
    if (bitCount < 0) throw rtl::Exception(rtl::Format("Invalid number of bits = %d", bitCount));
    const int32_t bytes = ByteCount(bitCount);
    if (bitCount == 0) {
        if (FBits != nullptr) MemoryManager->FreeAndNil(FBits);
        FNonZeroBitCount = 0;
        FCapacity = 0;
        FDirtyFrom = FDirtyTo = 0;
    } else if (FBits != nullptr) {
        // Bits that join the array start clear, also those that share the old last byte (they
        // may hold bits of an earlier, larger size or of SetAllBits).
        const int32_t oldBytes = ByteCount(FBitCount);
        if (bitCount > FBitCount && FBitCount % 8 != 0)
            FBits[FBitCount / 8] &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
        if (bytes > FCapacity) {
            const int64_t room = std::max<int64_t>(bytes, int64_t{FCapacity} + FCapacity / 2);
            const auto capacity =
                static_cast<int32_t>(std::min<int64_t>(room, std::numeric_limits<int32_t>::max()));
            MemoryManager->ReallocMemAs(FBits, capacity, true);
            FCapacity = capacity;
        } else if (bytes < oldBytes) {
            // A smaller array gives its memory back, as it always did.
            MemoryManager->ReallocMemAs(FBits, bytes, true);
            FCapacity = bytes;
            // The dirty range must not reach past the smaller block, or a later Clear would write
            // outside it.
            FDirtyTo = std::min(FDirtyTo, FCapacity);
            FDirtyFrom = std::min(FDirtyFrom, FDirtyTo);
        }
        // The joining bytes, as far as a set bit may have touched them (the rest are zero).
        const int32_t from = std::max(oldBytes, FDirtyFrom), to = std::min(bytes, FDirtyTo);
        if (to > from) {
            std::memset(FBits + from, 0, static_cast<size_t>(to - from));
            if (to == FDirtyTo)
                FDirtyTo = from;
            else if (from == FDirtyFrom)
                FDirtyFrom = to;
        }
    } else {
        FBits = MemoryManager->AllocMemAs<uint8_t>(bytes);
        FCapacity = bytes;
        FDirtyFrom = FDirtyTo = 0;
    }
    // Only a shrink can lose set bits; size 0 has already reset the count and freed the block.
    if (bitCount < FBitCount && bitCount != 0) FNonZeroBitCount = CountBits(bitCount);
    FBitCount = bitCount;
}

void TVexBitsArray::Clear() {
    // Cleared now rather than at the next growth: one search's few bits are a byte or two here,
    // and a range left open would only widen with every search.
    if (FDirtyTo > FDirtyFrom)
        std::memset(FBits + FDirtyFrom, 0, static_cast<size_t>(FDirtyTo - FDirtyFrom));
    FDirtyFrom = FDirtyTo = 0;
    FBitCount = 0;
    FNonZeroBitCount = 0;
}

bool TVexBitsArray::GetBit(int32_t bitNo) const {
    if (bitNo < 0 || bitNo >= FBitCount)
        throw EVexException(err::InvalidBitNoToGet, bitNo, FBitCount);
    return GetBufferBit(bitNo, FBits);
}

void TVexBitsArray::SetBit(int32_t bitNo, bool value) {
    if (bitNo < 0 || bitNo >= FBitCount)
        throw EVexException(err::InvalidBitNoToSet, bitNo, FBitCount);
    if (GetBufferBit(bitNo, FBits) == value) return;
    SetBufferBit(value, bitNo, FBits);
    if (value) MayBeSet(bitNo / 8, bitNo / 8 + 1);
    FNonZeroBitCount += value ? 1 : -1;
}

// Fills the last byte whole, also its bits past the size; UsedBits and CountBits mask those, and
// SetSize clears them before a growth makes them valid.
void TVexBitsArray::SetAllBits() {
    if (FBits != nullptr) {
        std::memset(FBits, 0xFF, size_t(ByteCount(FBitCount)));
        MayBeSet(0, ByteCount(FBitCount));
    }
    FNonZeroBitCount = FBitCount;
}

// Skips words, then bytes, by their number of ones; rest is how many are still to pass. With 80
// bits, 5 ones in bytes 0 to 7 and byte 8 = 11100 in binary, position 7 leaves rest 2 and gives 64
// + 4 = 68.
int32_t TVexBitsArray::GetBitNoByBitPosition(int32_t position) const {
    if (position < 0 || position >= FNonZeroBitCount)
        throw EVexException(err::InvalidBitPosition, position, FNonZeroBitCount);
    if (FNonZeroBitCount == FBitCount) return position;
    int32_t rest = position;
    const int32_t fullBytes = FBitCount / 8;
    int32_t i = 0;
    for (; i + 8 <= fullBytes; i += 8) {
        const uint64_t w = LoadWord(FBits + i);
        const int c = std::popcount(w);
        if (c > rest) return i * 8 + SelectInWord(w, rest);
        rest -= c;
    }
    for (; i < ByteCount(FBitCount); ++i) {
        const uint8_t b = UsedBits(i);
        const int c = std::popcount(b);
        if (c > rest) return i * 8 + SelectInWord(b, rest);
        rest -= c;
    }
    // Only a set-bit count that does not match the bits (a damaged stream) gets here.
    throw EVexException(err::InvalidBitPosition, position, FNonZeroBitCount);
}

// A clear bit gets the position of the last set bit before it, or -1 if there is none. With bits 2
// and 5 set, bit 5 gives 1, bit 4 gives 0 and bit 1 gives -1.
int32_t TVexBitsArray::GetBitPositionByBitNo(int32_t bitNo) const {
    if (bitNo < 0 || bitNo >= FBitCount)
        throw EVexException(err::InvalidBitNoToPosition, bitNo, FBitCount);
    if (FNonZeroBitCount == FBitCount) return bitNo;
    return CountBits(bitNo + 1) - 1;
}

bool TVexBitsArray::FindBit(bool value, int32_t& bitNo) const {
    const int32_t bytes = ByteCount(FBitCount);
    for (int32_t i = 0; i < bytes; ++i) {
        const uint8_t used = UsedBits(i);
        const auto b = static_cast<uint8_t>(value ? used : ~used);
        if (b == 0) continue;
        const int32_t n = i * 8 + std::countr_zero(b);
        // Inverting the last byte turns its unused bits into ones. With 10 bits, all set, byte 1
        // inverts to 11111100 in binary and n is 10, past the last bit.
        if (n >= FBitCount) return false;
        bitNo = n;
        return true;
    }
    return false;
}

// On false, bitNo is left untouched. The start is computed in 64 bits, so a step from the largest
// currentBitNo cannot overflow.
bool TVexBitsArray::Find(bool first, bool forward, int32_t currentBitNo, int32_t& bitNo) const {
    const int64_t start =
        first ? (forward ? 0 : int64_t{FBitCount} - 1) : int64_t{currentBitNo} + (forward ? 1 : -1);
    if (start < 0 || start >= FBitCount) return false;
    int32_t i = static_cast<int32_t>(start / 8);
    const int shift = static_cast<int>(start % 8);
    // Sparse views step over long runs of clear bits: those go eight bytes at a time.
    if (forward) {
        const int32_t bytes = ByteCount(FBitCount);
        if (const auto b = static_cast<uint8_t>(UsedBits(i) & (0xFFu << shift)); b != 0) {
            bitNo = i * 8 + std::countr_zero(b);
            return true;
        }
        for (++i; i + 8 <= bytes; i += 8) {
            uint64_t w = LoadWord(FBits + i);
            const int64_t valid = int64_t{FBitCount} - int64_t{i} * 8;
            // The word may include the partly used last byte: with 100 bits and i = 5, valid is 60
            // and the top 4 bits are dropped. The test also keeps the shift below 64, as a shift
            // by 64 is undefined.
            if (valid < 64) w &= (uint64_t{1} << valid) - 1;
            if (w != 0) {
                bitNo = i * 8 + std::countr_zero(w);
                return true;
            }
        }
        for (; i < bytes; ++i)
            if (const uint8_t b = UsedBits(i); b != 0) {
                bitNo = i * 8 + std::countr_zero(b);
                return true;
            }
        return false;
    }
    // Going down, bits above the start are masked off: shift 2 gives 0xFF >> 5 = 7, which keeps
    // bits 0 to 2.
    if (const auto b = static_cast<uint8_t>(FBits[i] & (0xFFu >> (7 - shift))); b != 0) {
        bitNo = i * 8 + 7 - std::countl_zero(b);
        return true;
    }
    // Bytes below the start's byte are whole: the last, partly used byte is never among them.
    for (--i; i >= 7; i -= 8)
        if (const uint64_t w = LoadWord(FBits + i - 7); w != 0) {
            bitNo = (i - 7) * 8 + 63 - std::countl_zero(w);
            return true;
        }
    for (; i >= 0; --i)
        if (FBits[i] != 0) {
            bitNo = i * 8 + 7 - std::countl_zero(FBits[i]);
            return true;
        }
    return false;
}

void TVexBitsArray::SaveToStream(TVexStream& stream) const {
    uint8_t header[4];
    PutLEInt32(header, FBitCount);
    SaveDataToStream(header, 4, stream, err::CannotWriteBitCount);
    PutLEInt32(header, FNonZeroBitCount);
    SaveDataToStream(header, 4, stream, err::CannotWriteNonZeroBitCount);
    if (FBitCount > 0) {
        if (FBits == nullptr) throw EVexException(err::NilBitBuffer);
        SaveDataToStream(FBits, ByteCount(FBitCount), stream, err::CannotWriteBits);
    }
}

void TVexBitsArray::LoadFromStream(TVexStream& stream) {
    uint8_t header[4];
    LoadDataFromStream(header, 4, stream, err::CannotReadBitCount);
    const int32_t bitCount = GetLEInt32(header);
    LoadDataFromStream(header, 4, stream, err::CannotReadNonZeroBitCount);
    const int32_t nonZeroBitCount = GetLEInt32(header);
    if (bitCount < 0) throw EVexException(err::InvalidNumberOfBits, bitCount);
    SetSize(bitCount);
    FNonZeroBitCount = nonZeroBitCount;
    if (bitCount > 0) {
        // Marked before the read, so that bytes a failed read may have filled are still covered by
        // the dirty range.
        MayBeSet(0, ByteCount(bitCount));
        LoadDataFromStream(FBits, ByteCount(bitCount), stream, err::CannotReadBits);
    }
}

std::string GenerateUniqueName(std::string_view prefix) {
    return std::string(prefix) + rtl::GuidToString(rtl::NewGuid());
}

}  // namespace vex
