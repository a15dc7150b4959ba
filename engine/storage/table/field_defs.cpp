// Field definitions: types and sizes, stream form, and the list's offsets.
#include "engine/storage/table/field_defs.h"

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/expression.h"

namespace vex {

namespace {

void SaveInt32(TVexStream& stream, int32_t v, const TVexError& e) {
    uint8_t b[4];
    PutLEInt32(b, v);
    SaveDataToStream(b, 4, stream, e.Code);
}
int32_t LoadInt32(TVexStream& stream, const TVexError& e) {
    uint8_t b[4];
    LoadDataFromStream(b, 4, stream, e.Code);
    return GetLEInt32(b);
}
void SaveInt64(TVexStream& stream, int64_t v, const TVexError& e) {
    uint8_t b[8];
    PutLE64(b, static_cast<uint64_t>(v));
    SaveDataToStream(b, 8, stream, e.Code);
}
int64_t LoadInt64(TVexStream& stream, const TVexError& e) {
    uint8_t b[8];
    LoadDataFromStream(b, 8, stream, e.Code);
    return static_cast<int64_t>(GetLE64(b));
}
void SaveByte(TVexStream& stream, uint8_t v, const TVexError& e) {
    SaveDataToStream(&v, 1, stream, e.Code);
}
uint8_t LoadByte(TVexStream& stream, const TVexError& e) {
    uint8_t v = 0;
    LoadDataFromStream(&v, 1, stream, e.Code);
    return v;
}

}  // namespace

TVexFieldDef::TVexFieldDef() = default;
TVexFieldDef::~TVexFieldDef() = default;

bool TVexFieldDef::IsBlob() const {
    return IsBlobBaseFieldType(FBaseFieldType);
}

bool TVexFieldDef::IsAutoInc() const {
    return IsAutoIncAdvancedFieldType(FAdvancedFieldType);
}

void TVexFieldDef::RecalcDataSizes() {
    if (FBaseFieldType == bftUnknown) {
        FMemoryDataSize = FDiskDataSize = 0;
        return;
    }
    FMemoryDataSize = GetDataTypeSize(FBaseFieldType, FFieldSize);
    FDiskDataSize = IsBlob() ? TVexPageItemID::StoredSize : FMemoryDataSize;
}

void TVexFieldDef::SetFieldDefDataType(TVexAdvancedFieldType advancedFieldType, int32_t fieldSize) {
    const TVexBaseFieldType base = AdvancedFieldTypeToBaseFieldType(advancedFieldType);
    if (base == bftUnknown)
        throw EVexException(err::UnsupportedAdvancedType,
                            AdvancedFieldTypeToString(advancedFieldType));
    FAdvancedFieldType = advancedFieldType;
    FBaseFieldType = base;
    FFieldSize = fieldSize;
    RecalcDataSizes();
}

void TVexFieldDef::SetFieldDefDataType(TVexBaseFieldType baseFieldType, int32_t fieldSize) {
    const TVexAdvancedFieldType advanced = BaseFieldTypeToAdvancedFieldType(baseFieldType);
    if (advanced == aftUnknown)
        throw EVexException(err::UnsupportedBaseType, BaseFieldTypeToString(baseFieldType));
    FBaseFieldType = baseFieldType;
    FAdvancedFieldType = advanced;
    FFieldSize = fieldSize;
    RecalcDataSizes();
}

void TVexFieldDef::RebuildDefaultValueExpression() {
    FDefaultValueExpr.reset();
    if (!IsDefaultValueExpression(FDefaultValue)) return;
    auto expression = ExpressionServices()->CreateExpression();
    if (expression != nullptr &&
        expression->ParseForDefaultValueExpression(FDefaultValue.AsAnsiString()))
        FDefaultValueExpr = std::move(expression);
}

void TVexFieldDef::Assign(const TVexMetaObjectDef& source) {
    const auto* src = dynamic_cast<const TVexFieldDef*>(&source);
    if (src == nullptr) throw rtl::Exception("Invalid class typecast");
    TVexMetaObjectDef::Assign(source);
    FBaseFieldType = src->FBaseFieldType;
    FAdvancedFieldType = src->FAdvancedFieldType;
    FFieldSize = src->FFieldSize;
    FDiskDataSize = src->FDiskDataSize;
    FMemoryDataSize = src->FMemoryDataSize;
    FDiskOffset = src->FDiskOffset;
    FMemoryOffset = src->FMemoryOffset;
    FDefaultValue.Assign(src->FDefaultValue, true);
    FBLOBCompressionAlgorithm = src->FBLOBCompressionAlgorithm;
    FBLOBCompressionMode = src->FBLOBCompressionMode;
    FBLOBBlockSize = src->FBLOBBlockSize;
    FAutoincIncrement = src->FAutoincIncrement;
    FAutoincInitialValue = src->FAutoincInitialValue;
    FAutoincMinValue = src->FAutoincMinValue;
    FAutoincMaxValue = src->FAutoincMaxValue;
    FAutoincCycled = src->FAutoincCycled;
    RebuildDefaultValueExpression();
}

void TVexFieldDef::SaveToStream(TVexStream& stream) const {
    TVexMetaObjectDef::SaveToStream(stream);
    SaveByte(stream, FBaseFieldType, err::FieldBaseTypeWrite);
    SaveByte(stream, FAdvancedFieldType, err::FieldAdvancedTypeWrite);
    SaveInt32(stream, FFieldSize, err::FieldSizeWrite);
    if (IsBlob()) {
        SaveByte(stream, FBLOBCompressionAlgorithm, err::FieldBlobAlgorithmWrite);
        SaveByte(stream, FBLOBCompressionMode, err::FieldBlobModeWrite);
        SaveInt32(stream, FBLOBBlockSize, err::FieldBlobBlockSizeWrite);
    }
    SaveInt64(stream, FAutoincIncrement, err::FieldAutoincIncrementWrite);
    SaveInt64(stream, FAutoincInitialValue, err::FieldAutoincInitialWrite);
    SaveInt64(stream, FAutoincMinValue, err::FieldAutoincMinWrite);
    SaveInt64(stream, FAutoincMaxValue, err::FieldAutoincMaxWrite);
    SaveByte(stream, FAutoincCycled ? 255 : 0, err::FieldAutoincCycledWrite);
    FDefaultValue.SaveToStream(stream);
}

void TVexFieldDef::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDef::LoadFromStream(stream);
    const uint8_t base = LoadByte(stream, err::FieldBaseTypeRead);
    const uint8_t advanced = LoadByte(stream, err::FieldAdvancedTypeRead);
    // Type ordinals come from a file: one outside the known types would index type tables.
    if (base > bftBFile || advanced > aftGuid)
        throw EVexException(err::MetadataDamaged, rtl::Format("field '%s' has unknown type %d/%d",
                                                              FName, base, advanced));
    FBaseFieldType = static_cast<TVexBaseFieldType>(base);
    FAdvancedFieldType = static_cast<TVexAdvancedFieldType>(advanced);
    FFieldSize = LoadInt32(stream, err::FieldSizeRead);
    if (IsBlob()) {
        const uint8_t algorithm = LoadByte(stream, err::FieldBlobAlgorithmRead);
        if (algorithm > acaPPM)
            throw EVexException(
                err::MetadataDamaged,
                rtl::Format("field '%s' has unknown compression %d", FName, algorithm));
        FBLOBCompressionAlgorithm = static_cast<TVexCompressionAlgorithm>(algorithm);
        FBLOBCompressionMode = LoadByte(stream, err::FieldBlobModeRead);
        FBLOBBlockSize = LoadInt32(stream, err::FieldBlobBlockSizeRead);
    }
    FAutoincIncrement = LoadInt64(stream, err::FieldAutoincIncrementRead);
    FAutoincInitialValue = LoadInt64(stream, err::FieldAutoincInitialRead);
    FAutoincMinValue = LoadInt64(stream, err::FieldAutoincMinRead);
    FAutoincMaxValue = LoadInt64(stream, err::FieldAutoincMaxRead);
    FAutoincCycled = LoadByte(stream, err::FieldAutoincCycledRead) != 0;
    FDefaultValue.LoadFromStream(stream);
    // A size that gives no storage (negative, or beyond what a record can hold) is damage.
    if (FFieldSize < 0 || FFieldSize > MaxFieldSize)
        throw EVexException(err::MetadataDamaged,
                            rtl::Format("field '%s' has size %d", FName, FFieldSize));
    RecalcDataSizes();
    RebuildDefaultValueExpression();
}

TVexMetaObjectDef* TVexFieldDefs::InternalAddCreated() {
    FDefsList.push_back(std::make_unique<TVexFieldDef>());
    return FDefsList.back().get();
}

void TVexFieldDefs::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDefs::LoadFromStream(stream);
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        auto def = std::make_unique<TVexFieldDef>();
        def->LoadFromStream(stream);
        InternalAdd(std::move(def));
    }
}

void TVexFieldDefs::SaveToStream(TVexStream& stream) const {
    TVexMetaObjectDefs::SaveToStream(stream);
    for (const auto& def : FDefsList) def->SaveToStream(stream);
}

void TVexFieldDefs::RecalcFieldOffsets() {
    int32_t memory = GetNullBitmapSize(), disk = memory;
    for (int32_t i = 0; i < GetCount(); ++i) {
        TVexFieldDef* def = GetDef(i);
        def->FMemoryOffset = memory;
        def->FDiskOffset = disk;
        memory += def->FMemoryDataSize;
        disk += def->FDiskDataSize;
    }
}

int32_t TVexFieldDefs::GetMemoryRecordBufferSize() const {
    int32_t size = GetNullBitmapSize();
    for (int32_t i = 0; i < GetCount(); ++i) size += GetDef(i)->FMemoryDataSize;
    return size;
}

int32_t TVexFieldDefs::GetDiskRecordBufferSize() const {
    int32_t size = GetNullBitmapSize();
    for (int32_t i = 0; i < GetCount(); ++i) size += GetDef(i)->FDiskDataSize;
    return size;
}

}  // namespace vex
