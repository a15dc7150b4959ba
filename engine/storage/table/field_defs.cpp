// Field definitions: types and sizes, stream form, and the list's offsets.
#include "engine/storage/table/field_defs.h"

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/expression.h"

namespace vex {

namespace {}  // namespace

// Describes a table's fields and works out where each one lies in a record, in memory and on disk.
// A field's type and declared size give its two data sizes, and the list adds these up behind the
// null bitmap to give offsets and buffer sizes. Sizes must therefore be current before
// RecalcFieldOffsets runs, and it must run again after a field's type or size changes. The stream
// form holds types and settings but no data sizes or offsets, so loading derives the sizes again
// and rebuilds the default-value expression.
TVexFieldDef::TVexFieldDef() = default;
TVexFieldDef::~TVexFieldDef() = default;

bool TVexFieldDef::IsBlob() const {
    return IsBlobBaseFieldType(FBaseFieldType);
}

bool TVexFieldDef::IsAutoInc() const {
    return IsAutoIncAdvancedFieldType(FAdvancedFieldType);
}

void TVexFieldDef::RecalcDataSizes() {
    Changed();
    // An unknown type takes no space in either record form, whatever FFieldSize says.
    if (FBaseFieldType == bftUnknown) {
        FMemoryDataSize = FDiskDataSize = 0;
        return;
    }
    FMemoryDataSize = GetDataTypeSize(FBaseFieldType, FFieldSize);
    // A blob's disk record holds only an item ID of fixed size, so its disk and memory sizes are
    // computed separately. For other types they are equal.
    FDiskDataSize = IsBlob() ? TVexPageItemID::StoredSize : FMemoryDataSize;
}

void TVexFieldDef::SetFieldDefDataType(TVexAdvancedFieldType advancedFieldType, int32_t fieldSize) {
    const TVexBaseFieldType base = AdvancedFieldTypeToBaseFieldType(advancedFieldType);
    // Tested before any member is assigned, so a refused type leaves the definition as it was.
    if (base == bftUnknown)
        throw EVexException(err::UnsupportedAdvancedType,
                            AdvancedFieldTypeToString(advancedFieldType));
    FAdvancedFieldType = advancedFieldType;
    FBaseFieldType = base;
    FFieldSize = fieldSize;
    RecalcDataSizes();
}

void TVexFieldDef::SetFieldDefDataType(TVexBaseFieldType baseFieldType, int32_t fieldSize) {
    // Several advanced types may share a base type, so this overload settles for the one the
    // mapping gives. Callers that need a particular advanced type must use the other overload.
    const TVexAdvancedFieldType advanced = BaseFieldTypeToAdvancedFieldType(baseFieldType);
    if (advanced == aftUnknown)
        throw EVexException(err::UnsupportedBaseType, BaseFieldTypeToString(baseFieldType));
    FBaseFieldType = baseFieldType;
    FAdvancedFieldType = advanced;
    FFieldSize = fieldSize;
    RecalcDataSizes();
}

void TVexFieldDef::RebuildDefaultValueExpression() {
    // Dropped first, so that an expression from an earlier default value cannot outlive it. If the
    // new value is no expression, or fails to parse, the pointer stays null.
    FDefaultValueExpr.reset();
    if (!IsDefaultValueExpression(FDefaultValue)) return;
    // The services pointer is used without a test because IsDefaultValueExpression answers true
    // only when services are installed.
    auto expression = ExpressionServices()->CreateExpression();
    if (expression != nullptr &&
        expression->ParseForDefaultValueExpression(FDefaultValue.AsAnsiString()))
        FDefaultValueExpr = std::move(expression);
}

void TVexFieldDef::Assign(const TVexMetaObjectDef& source) {
    const auto* src = dynamic_cast<const TVexFieldDef*>(&source);
    // The cast is checked before anything is copied, so a source of another class leaves this
    // definition untouched.
    if (src == nullptr) throw rtl::Exception("Invalid class typecast");
    TVexMetaObjectDef::Assign(source);
    FBaseFieldType = src->FBaseFieldType;
    FAdvancedFieldType = src->FAdvancedFieldType;
    FFieldSize = src->FFieldSize;
    FDiskDataSize = src->FDiskDataSize;
    FMemoryDataSize = src->FMemoryDataSize;
    // Offsets are copied as they stand and fit only a list with the same layout; in another list
    // RecalcFieldOffsets must set them anew.
    FDiskOffset = src->FDiskOffset;
    FMemoryOffset = src->FMemoryOffset;
    Changed();
    FDefaultValue.Assign(src->FDefaultValue, true);
    FBLOBCompressionAlgorithm = src->FBLOBCompressionAlgorithm;
    FBLOBCompressionMode = src->FBLOBCompressionMode;
    FBLOBBlockSize = src->FBLOBBlockSize;
    FAutoincIncrement = src->FAutoincIncrement;
    FAutoincInitialValue = src->FAutoincInitialValue;
    FAutoincMinValue = src->FAutoincMinValue;
    FAutoincMaxValue = src->FAutoincMaxValue;
    FAutoincCycled = src->FAutoincCycled;
    // The expression has a single owner and cannot be shared with the source, so it is built again
    // from the copied default value.
    RebuildDefaultValueExpression();
}

void TVexFieldDef::SaveToStream(TVexStream& stream) const {
    // The order and widths here must match LoadFromStream exactly, since nothing in the stream
    // names the values. Blob settings are written for blobs only, but the autoinc values for every
    // field.
    TVexMetaObjectDef::SaveToStream(stream);
    SaveUInt8(stream, FBaseFieldType, err::FieldBaseTypeWrite);
    SaveUInt8(stream, FAdvancedFieldType, err::FieldAdvancedTypeWrite);
    SaveLEInt32(stream, FFieldSize, err::FieldSizeWrite);
    if (IsBlob()) {
        SaveUInt8(stream, FBLOBCompressionAlgorithm, err::FieldBlobAlgorithmWrite);
        SaveUInt8(stream, FBLOBCompressionMode, err::FieldBlobModeWrite);
        SaveLEInt32(stream, FBLOBBlockSize, err::FieldBlobBlockSizeWrite);
    }
    SaveLEInt64(stream, FAutoincIncrement, err::FieldAutoincIncrementWrite);
    SaveLEInt64(stream, FAutoincInitialValue, err::FieldAutoincInitialWrite);
    SaveLEInt64(stream, FAutoincMinValue, err::FieldAutoincMinWrite);
    SaveLEInt64(stream, FAutoincMaxValue, err::FieldAutoincMaxWrite);
    SaveUInt8(stream, FAutoincCycled ? 255 : 0, err::FieldAutoincCycledWrite);
    FDefaultValue.SaveToStream(stream);
}

void TVexFieldDef::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDef::LoadFromStream(stream);
    const uint8_t base = LoadUInt8(stream, err::FieldBaseTypeRead);
    const uint8_t advanced = LoadUInt8(stream, err::FieldAdvancedTypeRead);
    // Type ordinals come from a file: one outside the known types would index type tables.
    if (base > bftBFile || advanced > aftGuid)
        throw EVexException(err::MetadataDamaged, rtl::Format("field '%s' has unknown type %d/%d",
                                                              FName, base, advanced));
    FBaseFieldType = static_cast<TVexBaseFieldType>(base);
    FAdvancedFieldType = static_cast<TVexAdvancedFieldType>(advanced);
    FFieldSize = LoadLEInt32(stream, err::FieldSizeRead);
    // Relies on the base type just checked: it decides whether the blob settings come next, and a
    // wrong answer would shift every later read.
    if (IsBlob()) {
        const uint8_t algorithm = LoadUInt8(stream, err::FieldBlobAlgorithmRead);
        if (algorithm > acaPPM)
            throw EVexException(
                err::MetadataDamaged,
                rtl::Format("field '%s' has unknown compression %d", FName, algorithm));
        FBLOBCompressionAlgorithm = static_cast<TVexCompressionAlgorithm>(algorithm);
        FBLOBCompressionMode = LoadUInt8(stream, err::FieldBlobModeRead);
        FBLOBBlockSize = LoadLEInt32(stream, err::FieldBlobBlockSizeRead);
    }
    FAutoincIncrement = LoadLEInt64(stream, err::FieldAutoincIncrementRead);
    FAutoincInitialValue = LoadLEInt64(stream, err::FieldAutoincInitialRead);
    FAutoincMinValue = LoadLEInt64(stream, err::FieldAutoincMinRead);
    FAutoincMaxValue = LoadLEInt64(stream, err::FieldAutoincMaxRead);
    // Written as 255 or 0, but any nonzero byte reads as true.
    FAutoincCycled = LoadUInt8(stream, err::FieldAutoincCycledRead) != 0;
    FDefaultValue.LoadFromStream(stream);
    // A size that gives no storage (negative, or beyond what a record can hold) is damage.
    if (FFieldSize < 0 || FFieldSize > MaxFieldSize)
        throw EVexException(err::MetadataDamaged,
                            rtl::Format("field '%s' has size %d", FName, FFieldSize));
    // Must follow the size check, as it computes the storage from FFieldSize. Offsets are left to
    // the list.
    RecalcDataSizes();
    RebuildDefaultValueExpression();
}

TVexMetaObjectDef* TVexFieldDefs::InternalAddCreated() {
    return Adopt(std::make_unique<TVexFieldDef>());
}

void TVexFieldDefs::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDefs::LoadFromStream(stream);
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        auto def = std::make_unique<TVexFieldDef>();
        // Each definition is loaded in full before it joins the list, so one that throws is not
        // added, while those before it remain.
        def->LoadFromStream(stream);
        InternalAdd(std::move(def));
    }
}

void TVexFieldDefs::SaveToStream(TVexStream& stream) const {
    TVexMetaObjectDefs::SaveToStream(stream);
    for (const auto& def : FDefsList) def->SaveToStream(stream);
}

namespace {

// Many large fields would wrap a 32-bit sum into a small or negative size.
int32_t CheckedRecordBufferSize(int64_t size) {
    // The sum arrives in 64 bits and is compared before it is narrowed, so the cast cannot lose
    // anything from a large total.
    if (size > TVexFieldDefs::MaxRecordBufferSize)
        throw EVexException(err::RecordBufferTooLarge, size, TVexFieldDefs::MaxRecordBufferSize);
    return static_cast<int32_t>(size);
}

}  // namespace

void TVexFieldDefs::RecalcFieldOffsets() {
    Changed();
    // Both results are dropped: the calls are made because they throw when a record would be too
    // large. That happens before any offset is written, and it keeps the 32-bit sums below within
    // the limit.
    GetMemoryRecordBufferSize();
    GetDiskRecordBufferSize();
    int32_t memory = GetNullBitmapSize(), disk = memory;
    for (int32_t i = 0; i < GetCount(); ++i) {
        TVexFieldDef* def = GetDef(i);
        def->FMemoryOffset = memory;
        def->FDiskOffset = disk;
        memory += def->FMemoryDataSize;
        disk += def->FDiskDataSize;
    }
}

// Every record read asks: the count is read once.
int32_t TVexFieldDefs::GetMemoryRecordBufferSize() const {
    const int32_t count = GetCount();
    // One null bit per field, rounded up to whole bytes: 8 fields take 1 byte, 9 take 2.
    int64_t size = (count + 7) / 8;
    for (int32_t i = 0; i < count; ++i) size += GetDef(i)->FMemoryDataSize;
    return CheckedRecordBufferSize(size);
}

int32_t TVexFieldDefs::SameLayoutSize() const {
    // The answer, including -1, is kept until the generation moves on. Code that alters sizes or
    // offsets must therefore call Changed, or the old answer stays in use.
    if (FSameLayoutAt != Generation()) {
        FSameLayoutSize = ComputeSameLayoutSize();
        FSameLayoutAt = Generation();
    }
    return FSameLayoutSize;
}

int32_t TVexFieldDefs::ComputeSameLayoutSize() const {
    const int32_t count = GetCount();
    // Gives the record size when disk and memory layouts are identical and without gaps, else -1.
    // With three fields of 4, 8 and 20 bytes the bitmap takes 1, the offsets must be 1, 5 and 13
    // in both forms, and the result is 33.
    int64_t end = (count + 7) / 8;
    for (int32_t i = 0; i < count; ++i) {
        const TVexFieldDef& def = *GetDef(i);
        if (def.FDiskOffset != end || def.FMemoryOffset != end ||
            def.FDiskDataSize != def.FMemoryDataSize || def.FDiskDataSize < 0)
            return -1;
        end += def.FDiskDataSize;
    }
    // A layout that is too large gives -1 here, whereas the buffer size methods throw.
    return end <= MaxRecordBufferSize ? static_cast<int32_t>(end) : -1;
}

int32_t TVexFieldDefs::GetDiskRecordBufferSize() const {
    const int32_t count = GetCount();
    int64_t size = (count + 7) / 8;
    // A blob adds only its stored item ID, so this total can differ from the memory size.
    for (int32_t i = 0; i < count; ++i) size += GetDef(i)->FDiskDataSize;
    return CheckedRecordBufferSize(size);
}

}  // namespace vex
