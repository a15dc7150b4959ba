// Moving one field between a record buffer and the caller's field format.
#include "engine/storage/table/record_buffer.h"

#include <cstring>

#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/field_defs.h"
#include "platform/rtl/date_time.h"

namespace vex {

namespace {

// Converts single fields between the packed form in a record buffer and the wider form callers
// use. Both directions first resolve the field number here, each with its own error, and then work
// from the definition's type, memory offset and data size. The null bitmap decides whether a value
// counts: reading tests the bit before touching the value, and writing sets or clears it before
// storing.
const TVexFieldDef& FieldAt(int32_t fieldNo, const TVexFieldDefs& fieldDefs,
                            const TVexError& error) {
    if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
        throw EVexException(error, fieldNo, fieldDefs.GetCount());
    return *fieldDefs.GetDef(fieldNo);
}

}  // namespace

bool ReadFieldFromRecordBuffer(int32_t fieldNo, const TVexFieldDefs& fieldDefs, void* buffer,
                               const uint8_t* recordBuffer) {
    const TVexFieldDef& def = FieldAt(fieldNo, fieldDefs, err::ReadFieldNumber);
    if (recordBuffer == nullptr) throw EVexException(err::ReadFieldNoRecordBuffer);
    // A NULL field leaves the caller's buffer as it was, so the result must be checked before the
    // buffer is used.
    if (IsFieldNull(recordBuffer, fieldNo)) return false;
    // With no buffer the call is a plain NULL test. A BLOB field also reports true without copying
    // anything.
    if (buffer == nullptr || IsBlobAdvancedFieldType(def.FAdvancedFieldType)) return true;
    const uint8_t* p = recordBuffer + def.FMemoryOffset;
    switch (def.FAdvancedFieldType) {
        case aftShortint:
            StoreValue<int16_t>(buffer, LoadValue<int8_t>(p));
            break;
        case aftCardinal:
            // Int64 holds the whole unsigned range: 4294967295 would turn negative in an Int32.
            StoreValue<int64_t>(buffer, LoadValue<uint32_t>(p));
            break;
        case aftSingle:
            StoreValue<double>(buffer, LoadValue<float>(p));
            break;
        case aftExtended:
            StoreValue<double>(buffer, static_cast<double>(rtl::ExtendedToLongDouble(p)));
            break;
        default:
            // Other types are copied raw, so the caller's buffer must have room for
            // FMemoryDataSize bytes.
            std::memcpy(buffer, p, static_cast<size_t>(def.FMemoryDataSize));
    }
    return true;
}

void WriteFieldToRecordBuffer(int32_t fieldNo, const TVexFieldDefs& fieldDefs, const void* buffer,
                              uint8_t* recordBuffer) {
    const TVexFieldDef& def = FieldAt(fieldNo, fieldDefs, err::WriteFieldNumber);
    const auto* b = static_cast<const uint8_t*>(buffer);
    const TVexAdvancedFieldType t = def.FAdvancedFieldType;
    // Only text types and GUIDs treat a leading zero as empty; an integer 0 is a real value. Wide
    // text is tested by its whole first unit, since U+0100 has a zero byte but is not empty.
    const bool emptyText =
        b != nullptr && (((t == aftChar || t == aftString || t == aftGuid) && b[0] == 0) ||
                         ((t == aftWideChar || t == aftWideString) && LoadValue<char16_t>(b) == 0));
    if (b == nullptr || emptyText) {
        // Only the bit changes; the old value bytes stay in the record buffer.
        SetFieldNull(recordBuffer, fieldNo, true);
        return;
    }
    SetFieldNull(recordBuffer, fieldNo, false);
    uint8_t* p = recordBuffer + def.FMemoryOffset;
    switch (t) {
        case aftShortint:
            // Only the low 8 bits are kept, so a value reads back unchanged only from -128 to 127;
            // 300 would come back as 44.
            StoreValue<int8_t>(p, static_cast<int8_t>(LoadValue<int16_t>(b)));
            break;
        case aftCardinal:
            StoreValue<uint32_t>(p, static_cast<uint32_t>(LoadValue<int64_t>(b)));
            break;
        case aftSingle:
            StoreValue<float>(p, static_cast<float>(LoadValue<double>(b)));
            break;
        case aftExtended:
            rtl::LongDoubleToExtended(static_cast<long double>(LoadValue<double>(b)), p);
            break;
        default:
            std::memcpy(p, b, static_cast<size_t>(def.FMemoryDataSize));
    }
}

bool BuffersEqual(const void* buffer1, const void* buffer2, int32_t count) {
    if (buffer1 == nullptr) throw EVexException(err::BuffersEqualFirstNil);
    if (buffer2 == nullptr) throw EVexException(err::BuffersEqualSecondNil);
    // The count test must come first: a negative count cast to size_t would become a huge length.
    // Null buffers raise even when count is 0.
    return count < 1 || std::memcmp(buffer1, buffer2, static_cast<size_t>(count)) == 0;
}

}  // namespace vex
