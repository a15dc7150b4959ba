// The record buffer of a table and the routines that move one field between it and the caller's
// field format. Layout: null bitmap (bit n set: field n is NULL), the field values at their
// FMemoryOffset, then at the bookmark offset the 6-byte record ID and one flag byte, then the
// caller's calculated fields. A key buffer ends after the values with a 6-byte key header.
#pragma once

#include <cstdint>

#include "engine/foundation/core/containers.h"

namespace vex {

class TVexFieldDefs;

// The bookmark: record ID and flag byte after the field values.
inline constexpr int32_t BookmarkSize = 7;
// The flag byte the engine writes after an insert.
inline constexpr uint8_t BookmarkFlagInserted = 3;

// Key header at the key offset: modified flag, exclusive flag, Int32 field count (0: all).
inline constexpr int32_t KeyHeaderSize = 6;
inline constexpr int32_t KeyHeaderModified = 0;
inline constexpr int32_t KeyHeaderExclusive = 1;
inline constexpr int32_t KeyHeaderFieldCount = 2;

inline bool IsFieldNull(const uint8_t* recordBuffer, int32_t fieldNo) {
    return GetBufferBit(fieldNo, recordBuffer);
}
inline void SetFieldNull(uint8_t* recordBuffer, int32_t fieldNo, bool isNull) {
    SetBufferBit(isNull, fieldNo, recordBuffer);
}

// False when the field is NULL. Otherwise true, and when buffer is set the value is copied into it
// in the caller's format: Shortint widened to Int16, Cardinal to Int64, Single and Extended to
// double; BLOB fields copy nothing. FieldNo out of range raises 10000, no record buffer 10003.
bool ReadFieldFromRecordBuffer(int32_t fieldNo, const TVexFieldDefs& fieldDefs, void* buffer,
                               const uint8_t* recordBuffer);

// Stores a value given in the caller's format (narrowed by the reverse of the read rules); a nil
// buffer, and an empty text, set the field NULL. FieldNo out of range raises 10004.
void WriteFieldToRecordBuffer(int32_t fieldNo, const TVexFieldDefs& fieldDefs, const void* buffer,
                              uint8_t* recordBuffer);

// True when count < 1 or the first count bytes are equal; nil buffers raise 10122 / 10123.
bool BuffersEqual(const void* buffer1, const void* buffer2, int32_t count);

}  // namespace vex
