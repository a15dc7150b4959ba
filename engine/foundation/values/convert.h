// Conversion of a stored value into another base type. Stored forms are little-endian; a result
// is a memory-manager block the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/field_types.h"
#include "platform/rtl/date_time.h"

namespace vex {

// Converts one value from the storage form of SourceType into a new MemoryManager block in the
// storage form of DestType, which the caller owns. SourceSize is the byte count of the source,
// or -1 when not given (text is then zero-terminated). DestSize gets the block's byte count
// (text: including the terminator). Raises CannotCastTypes for a pair that does not convert and
// CannotCastValue when the conversion fails; never returns nil.
void* ConvertValue(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
                   TVexBaseFieldType destType, int32_t& destSize);
void* ConvertValueNoSize(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
                         TVexBaseFieldType destType);

// The empty date: a day number that stands for a missing date.
constexpr int32_t EmptyVexDate = INT32_MIN;
constexpr int32_t MSecsPerDay = rtl::MSecsPerDay;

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
// A stored integer of any width, in its own type; a type that is no narrower integer reads
// as 64 bits.
inline int64_t LoadAnyInteger(const void* p, TVexBaseFieldType t) {
    switch (t) {
        case bftSignedInt8:
            return LoadValue<int8_t>(p);
        case bftSignedInt16:
            return LoadValue<int16_t>(p);
        case bftSignedInt32:
            return LoadValue<int32_t>(p);
        case bftUnsignedInt8:
            return LoadValue<uint8_t>(p);
        case bftUnsignedInt16:
            return LoadValue<uint16_t>(p);
        case bftUnsignedInt32:
            return LoadValue<uint32_t>(p);
        default:
            return LoadValue<int64_t>(p);
    }
}

// Length of stored text before its terminator, within size bytes (-1: no limit): bytes of ANSI
// text, units of wide text. Wide text may sit at an odd address inside a record, so it is read
// through memcpy.
inline size_t AnsiTextLength(const char* p, int32_t size) {
    return size < 0 ? std::strlen(p) : strnlen(p, static_cast<size_t>(size));
}
inline size_t WideTextLength(const void* p, int32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    const size_t limit = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2;
    size_t n = 0;
    while (n < limit && LoadValue<char16_t>(bytes + 2 * n) != 0) ++n;
    return n;
}

}  // namespace vex
