// The field manager: record buffer forms, default values and autoincrement counters.
#include "engine/storage/table/field_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/convert.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/record_buffer.h"

namespace vex {

// Keeps a table's autoincrement counters, fills defaults and autoincrement values into memory
// record buffers, and converts those buffers to and from their disk form. LoadMetadata sets up the
// state the rest relies on: definitions first, then field offsets, then one counter per field in
// FLastAutoIncValues, indexed by field number. ApplyAutoincsToRecordBuffer gives a NULL field the
// next counter value, while a value already present goes to UpdateLastAutoinc, which can only
// raise the counter. Values drawn or raised this way are also recorded in the session under the
// field's object ID, where GetLastAutoinc looks before it falls back to the shared counter.
int64_t AutoincColumnMin(const TVexFieldDef& fieldDef) {
    switch (fieldDef.FBaseFieldType) {
        case bftSignedInt8:
            return std::numeric_limits<int8_t>::min();
        case bftSignedInt16:
            return std::numeric_limits<int16_t>::min();
        case bftSignedInt32:
            return std::numeric_limits<int32_t>::min();
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            return 0;
        default:
            return std::numeric_limits<int64_t>::min();
    }
}

// Types not listed get the int64_t limit because counters are held as int64_t. The unsigned 32-bit
// maximum, 4294967295, still fits that type, so the comparison in IncrementAutoinc needs no
// special case.
int64_t AutoincColumnMax(const TVexFieldDef& fieldDef) {
    switch (fieldDef.FBaseFieldType) {
        case bftSignedInt8:
            return std::numeric_limits<int8_t>::max();
        case bftSignedInt16:
            return std::numeric_limits<int16_t>::max();
        case bftSignedInt32:
            return std::numeric_limits<int32_t>::max();
        case bftUnsignedInt8:
            return std::numeric_limits<uint8_t>::max();
        case bftUnsignedInt16:
            return std::numeric_limits<uint16_t>::max();
        case bftUnsignedInt32:
            return std::numeric_limits<uint32_t>::max();
        default:
            return std::numeric_limits<int64_t>::max();
    }
}

int64_t ReadAutoincValue(const TVexFieldDef& fieldDef, const uint8_t* recordBuffer) {
    return LoadAnyInteger(recordBuffer + fieldDef.FMemoryOffset, fieldDef.FBaseFieldType);
}

// The cast narrows without a check, so the value must already lie within the column's range: 300
// written to an unsigned 8-bit column would be stored as 44. IncrementAutoinc ensures this for the
// values it hands out. The default case writes all 8 bytes, so the field must have room for them.
void WriteAutoincValue(const TVexFieldDef& fieldDef, uint8_t* recordBuffer, int64_t value) {
    uint8_t* p = recordBuffer + fieldDef.FMemoryOffset;
    switch (fieldDef.FBaseFieldType) {
        case bftSignedInt8:
            StoreValue(p, static_cast<int8_t>(value));
            break;
        case bftSignedInt16:
            StoreValue(p, static_cast<int16_t>(value));
            break;
        case bftSignedInt32:
            StoreValue(p, static_cast<int32_t>(value));
            break;
        case bftUnsignedInt8:
            StoreValue(p, static_cast<uint8_t>(value));
            break;
        case bftUnsignedInt16:
            StoreValue(p, static_cast<uint16_t>(value));
            break;
        case bftUnsignedInt32:
            StoreValue(p, static_cast<uint32_t>(value));
            break;
        default:
            StoreValue(p, value);
            break;
    }
}

int64_t TVexBaseFieldManager::IncrementAutoinc(int32_t fieldNo) {
    if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount())
        throw EVexException(err::AutoincFieldNotFound, fieldNo);
    // Checked apart from the field count because LoadMostUpdated sizes the counter list from the
    // stored number, which may be smaller than the number of fields.
    if (fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
        throw EVexException(err::AutoincValueFieldNotFound, fieldNo);
    const TVexFieldDef& def = *FFieldDefs.GetDef(fieldNo);
    int64_t& counter = FLastAutoIncValues[fieldNo];
    // A step of 0 counts as 1; otherwise the counter would stand still and the same value would be
    // handed out on each call.
    const int64_t step = def.FAutoincIncrement != 0 ? def.FAutoincIncrement : 1;
    const int64_t columnMax = AutoincColumnMax(def);
    // The tighter of the two limits wins. With the default FAutoincMaxValue of INT64_MAX, a signed
    // 8-bit column is still capped at 127.
    const int64_t max =
        def.FAutoincMaxValue != 0 ? std::min(def.FAutoincMaxValue, columnMax) : columnMax;
    int64_t next;
    const bool overflow = __builtin_add_overflow(counter, step, &next);
    // When the addition overflows, next holds a wrapped number, so the overflow flag is tested
    // before next is compared. For a signed 8-bit column with step 1, a counter of 126 yields 127
    // here; the following call computes 128 and goes on to the cycle or failure path.
    if (!overflow && next <= max && next >= AutoincColumnMin(def)) return counter = next;
    // The next value does not fit: restart when cycling, else fail without handing out a value
    // that wrapped. The counter keeps the value past the limit, so the failure repeats.
    if (def.FAutoincCycled && def.FAutoincMinValue >= AutoincColumnMin(def) &&
        def.FAutoincMinValue <= max)
        return counter = def.FAutoincMinValue;
    // After an overflow the counter stays where it was, and adding the same step overflows again
    // on the next call.
    if (!overflow) counter = next;
    throw EVexException(err::AutoincMaxValueExceeded, def.FName);
}

// Writes over whatever a field with a default already holds, so values supplied for the record
// have to be put in afterwards. If it runs before ApplyAutoincsToRecordBuffer, an autoincrement
// field that received a default is no longer NULL and is treated there as a given value.
void TVexBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TVexBaseSession* /*session*/,
                                                            uint8_t* recordBuffer) {
    for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
        const TVexFieldDef& def = *FFieldDefs.GetDef(i);
        if (def.IsBlob() || def.FDefaultValue.IsNull()) continue;
        TVexVariant value;
        if (def.FDefaultValueExpr != nullptr) {
            const TVexVariant* result = def.FDefaultValueExpr->GetValue(true);
            // An expression that yields nothing or NULL leaves both the field's bytes and its null
            // bit as they were.
            if (result == nullptr || result->IsNull()) continue;
            value.Assign(*result, true);
        } else {
            value.Assign(def.FDefaultValue, true);
        }
        // The value must have the column's base type before its bytes are copied, since the buffer
        // holds the raw stored form.
        value.Cast(def.FBaseFieldType);
        // A default longer than the field raises 20056 rather than being cut.
        if (value.CopyDataToAddress(recordBuffer + def.FMemoryOffset, def.FMemoryDataSize))
            SetFieldNull(recordBuffer, i, false);
    }
}

void TVexBaseFieldManager::ApplyAutoincsToRecordBuffer(TVexBaseSession* session,
                                                       uint8_t* recordBuffer) {
    for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
        const TVexFieldDef& def = *FFieldDefs.GetDef(i);
        if (!def.IsAutoInc()) continue;
        if (IsFieldNull(recordBuffer, i)) {
            // The null bit is cleared only after the value is written. If the counter is
            // exhausted, the exception leaves this field NULL, though autoincrement fields earlier
            // in the loop already have their values.
            WriteAutoincValue(def, recordBuffer, GetNextAutoinc(session, i));
            SetFieldNull(recordBuffer, i, false);
        } else {
            UpdateLastAutoinc(session, i, ReadAutoincValue(def, recordBuffer));
        }
    }
}

// The session is updated only after IncrementAutoinc succeeds, so a failed call leaves its
// previous value in place.
int64_t TVexBaseFieldManager::GetNextAutoinc(TVexBaseSession* session, int32_t fieldNo) {
    const int64_t value = IncrementAutoinc(fieldNo);
    if (session != nullptr)
        session->SetObject(std::make_unique<TVexSessionNamedObjectSequenceValue>(
            FFieldDefs.GetDef(fieldNo)->FObjectID, value));
    return value;
}

int64_t TVexBaseFieldManager::GetLastAutoinc(TVexBaseSession* session, int32_t fieldNo) {
    if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount())
        throw EVexException(err::AutoincFieldNotFound, fieldNo);
    const TVexFieldDef& def = *FFieldDefs.GetDef(fieldNo);
    if (session != nullptr) {
        const auto* known = dynamic_cast<TVexSessionNamedObjectSequenceValue*>(
            session->GetObjectByID(def.FObjectID));
        if (known != nullptr) return known->FValue;
        // In a multi-user session the shared counter may reflect another session's insert, so it
        // is not offered as this session's last value.
        if (session->FMultiUser) throw EVexException(err::NoSequenceLastValue, def.FName);
    }
    if (!def.IsAutoInc() || fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size())) return 0;
    return FLastAutoIncValues[fieldNo];
}

// The order matters: counters are sized by the loaded definitions. InitLastAutoIncValues also
// resets every counter, so LoadMostUpdated has to come after this call or the saved counters are
// lost.
void TVexBaseFieldManager::LoadMetadata(TVexStream& stream) {
    FFieldDefs.LoadFromStream(stream);
    RecalcFieldOffsets();
    InitLastAutoIncValues();
}

void TVexBaseFieldManager::SaveMetadata(TVexStream& stream) {
    FFieldDefs.SaveToStream(stream);
}

// Fields without autoincrement get a 0 entry so that field numbers index the list directly. The
// initial value is the one before the first handed out: initial 0 with step 1 gives 1 first.
void TVexBaseFieldManager::InitLastAutoIncValues() {
    FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs.GetCount()), 0);
    for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
        const TVexFieldDef& def = *FFieldDefs.GetDef(i);
        if (def.IsAutoInc()) FLastAutoIncValues[i] = def.FAutoincInitialValue;
    }
}

void TVexBaseFieldManager::LoadMostUpdated(const uint8_t* buf, int32_t bufSize, int32_t& offset) {
    if (offset < 0 || bufSize - offset < 4)
        throw EVexException(err::MetadataDamaged, "autoinc counters cut short");
    const int32_t n = GetLEInt32(buf + offset);
    // The count is checked before the list is resized by it. With bufSize 20 and offset 0, (20 - 0
    // - 4) / 8 allows at most 2 counters.
    CheckStreamCount(n, (int64_t{bufSize} - offset - 4) / 8, "autoinc counter count");
    offset += 4;
    FLastAutoIncValues.resize(static_cast<size_t>(n));
    for (auto& v : FLastAutoIncValues) {
        v = static_cast<int64_t>(GetLE64(buf + offset));
        offset += 8;
    }
}

// Does no bounds check: the caller must provide MostUpdatedSize() bytes from offset on.
void TVexBaseFieldManager::SaveMostUpdated(uint8_t* buf, int32_t& offset) const {
    PutLEInt32(buf + offset, static_cast<int32_t>(FLastAutoIncValues.size()));
    offset += 4;
    for (int64_t v : FLastAutoIncValues) {
        PutLE64(buf + offset, static_cast<uint64_t>(v));
        offset += 8;
    }
}

namespace {

// Copies the null bitmap and every field between the two layouts, one memcpy per run of fields
// that lie back to back in both (all of them when the table has no BLOB field).
template <bool ToMemory>
void CopyFields(const TVexFieldDefs& defs, const uint8_t* from, uint8_t* to) {
    const int32_t count = defs.GetCount();
    // The first run is the null bitmap, which starts at 0 in both layouts.
    int32_t disk = 0, memory = 0, length = (count + 7) / 8;
    const auto flush = [&] {
        if (ToMemory)
            std::memcpy(to + memory, from + disk, static_cast<size_t>(length));
        else
            std::memcpy(to + disk, from + memory, static_cast<size_t>(length));
    };
    for (int32_t i = 0; i < count; ++i) {
        const TVexFieldDef& def = *defs.GetDef(i);
        // A run continues only while the field follows it in both layouts. With a 1-byte bitmap, a
        // 4-byte field at 1 and a BLOB at 5, the run reaches 11 bytes. The next field lies at disk
        // offset 11 but memory offset 15, so a new run starts there.
        if (def.FDiskOffset == disk + length && def.FMemoryOffset == memory + length) {
            // The disk size is used in both directions, so a BLOB moves only its 6-byte record ID
            // and never its 4-byte memory handle.
            length += def.FDiskDataSize;
            continue;
        }
        flush();
        disk = def.FDiskOffset;
        memory = def.FMemoryOffset;
        length = def.FDiskDataSize;
    }
    // The last run is still pending when the loop ends; without fields this copies 0 bytes.
    flush();
}

}  // namespace

void TVexBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* diskRecordBuffer,
                                                             uint8_t* memRecordBuffer) const {
    // Every record read converts: the common layout is one copy, with nothing left to clear.
    const int32_t same = FFieldDefs.SameLayoutSize();
    if (same >= 0) {
        std::memcpy(memRecordBuffer, diskRecordBuffer, static_cast<size_t>(same));
        return;
    }
    // CopyFields skips the BLOB handle bytes, so they must be zeroed first: 0 means no handle,
    // while leftover bytes could pass for one.
    std::memset(memRecordBuffer, 0, static_cast<size_t>(FFieldDefs.GetMemoryRecordBufferSize()));
    CopyFields<true>(FFieldDefs, diskRecordBuffer, memRecordBuffer);
}

void TVexBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* memRecordBuffer,
                                                             uint8_t* diskRecordBuffer) const {
    // Every record written converts: the common layout is one copy that fills the whole buffer.
    const int32_t same = FFieldDefs.SameLayoutSize();
    if (same >= 0) {
        std::memcpy(diskRecordBuffer, memRecordBuffer, static_cast<size_t>(same));
        return;
    }
    std::memset(diskRecordBuffer, 0, static_cast<size_t>(FFieldDefs.GetDiskRecordBufferSize()));
    CopyFields<false>(FFieldDefs, memRecordBuffer, diskRecordBuffer);
}

bool TVexBaseFieldManager::CompareRecordBuffers(const uint8_t* recordBuffer1,
                                                const uint8_t* recordBuffer2) const {
    if (std::memcmp(recordBuffer1, recordBuffer2,
                    static_cast<size_t>(FFieldDefs.GetNullBitmapSize())) != 0)
        return false;
    for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
        const TVexFieldDef& def = *FFieldDefs.GetDef(i);
        // Using the disk size at the memory offset leaves out the BLOB handle, so two buffers with
        // the same BLOB record ID compare equal even if their cache handles differ.
        if (std::memcmp(recordBuffer1 + def.FMemoryOffset, recordBuffer2 + def.FMemoryOffset,
                        static_cast<size_t>(def.FDiskDataSize)) != 0)
            return false;
    }
    return true;
}

bool TVexBaseFieldManager::BlobFieldsPresent() const {
    for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
        const TVexFieldDef& def = *FFieldDefs.GetDef(i);
        if (!def.IsBlob()) continue;
        if (def.FBLOBBlockSize <= 0) throw EVexException(err::BlobBlockSizeZero, def.FName);
        return true;
    }
    return false;
}

void TVexBaseFieldManager::UpdateLastAutoinc(TVexBaseSession* session, int32_t fieldNo,
                                             int64_t insertedValue) {
    if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
        throw EVexException(err::AutoincValueFieldNotFound, fieldNo);
    // A value at or below the counter changes neither counter nor session. With the counter at 10,
    // inserting 7 is ignored, while 15 makes the next value 16 at step 1.
    if (insertedValue <= FLastAutoIncValues[fieldNo]) return;
    FLastAutoIncValues[fieldNo] = insertedValue;
    if (session != nullptr)
        session->SetObject(std::make_unique<TVexSessionNamedObjectSequenceValue>(
            FFieldDefs.GetDef(fieldNo)->FObjectID, insertedValue));
}

}  // namespace vex
