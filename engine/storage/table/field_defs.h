// Field definitions and their list: declared and stored types, sizes and record-buffer offsets,
// default value, BLOB settings and autoincrement settings. A definition owns its default value
// and its parsed default-value expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/foundation/compression/compression.h"
#include "engine/foundation/values/field_types.h"
#include "engine/foundation/values/variant.h"
#include "engine/storage/table/meta_object_defs.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexExpression;

// Bytes of a BLOB field in a memory record buffer: the 6-byte record ID of its data, then a
// 4-byte handle of the store's BLOB cache (a TVexHandleTable handle; 0 for none).
inline constexpr int32_t BlobMemoryDataSize = 10;
inline constexpr int32_t BlobMemoryHandleOffset = 6;

// Largest declared size a stored field definition may carry: wide text of this size still has
// a storage size that fits an Int32.
inline constexpr int32_t MaxFieldSize = 0x3FFFFFFE;

class TVexFieldDef : public TVexMetaObjectDef {
  public:
    TVexFieldDef();
    ~TVexFieldDef() override;

    // Copies everything but FFieldNoReference and rebuilds the default-value expression. Source
    // must be a field definition (else rtl::Exception "Invalid class typecast").
    void Assign(const TVexMetaObjectDef& source) override;
    // Loading recomputes the data sizes and the default-value expression.
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;

    // Sets the advanced type, its base type and the size, then the data sizes. A type without a
    // base type raises 30007 before anything changes.
    void SetFieldDefDataType(TVexAdvancedFieldType advancedFieldType, int32_t fieldSize);
    // The base-type form: the advanced type is derived; none raises 30008.
    void SetFieldDefDataType(TVexBaseFieldType baseFieldType, int32_t fieldSize);

    // Memory size: GetDataTypeSize of the base type and size (BLOBs BlobMemoryDataSize); disk
    // size the same except 6 for BLOBs.
    void RecalcDataSizes();
    // Frees FDefaultValueExpr and parses the default value anew when it is an expression.
    void RebuildDefaultValueExpression();

    bool IsBlob() const;
    bool IsAutoInc() const;

    TVexBaseFieldType FBaseFieldType = bftUnknown;
    TVexAdvancedFieldType FAdvancedFieldType = aftUnknown;
    int32_t FFieldSize = 0;
    // The layout. A write from outside this class calls Changed(): the list keeps an answer
    // drawn from it (SameLayoutSize).
    int32_t FDiskDataSize = 0;
    int32_t FMemoryDataSize = 0;
    int32_t FDiskOffset = 0;
    int32_t FMemoryOffset = 0;
    int32_t FFieldNoReference = 0;
    TVexVariant FDefaultValue;
    std::unique_ptr<TVexExpression> FDefaultValueExpr;
    TVexCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
    uint8_t FBLOBCompressionMode = 0;
    int32_t FBLOBBlockSize = 102400;
    int64_t FAutoincIncrement = 1;
    int64_t FAutoincInitialValue = 0;
    int64_t FAutoincMinValue = 0;
    int64_t FAutoincMaxValue = INT64_MAX;  // 0: no limit
    bool FAutoincCycled = false;
};

class TVexFieldDefs : public TVexMetaObjectDefs {
  public:
    TVexMetaObjectDef* InternalAddCreated() override;
    // The count, then each definition (all of it or none is kept per definition read).
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;
    // Memory offsets B, B + size 0, ... and disk offsets likewise, B the null bitmap size.
    virtual void RecalcFieldOffsets();

    TVexFieldDef* GetDef(int32_t index) const {
        return static_cast<TVexFieldDef*>(TVexMetaObjectDefs::GetDef(index));
    }
    void SetDef(int32_t index, std::unique_ptr<TVexFieldDef> def) {
        TVexMetaObjectDefs::SetDef(index, std::move(def));
    }
    TVexFieldDef* AddCreated() { return static_cast<TVexFieldDef*>(InternalAddCreated()); }
    TVexFieldDef* GetFieldDefByName(std::string_view name) const {
        return static_cast<TVexFieldDef*>(GetDefByName(name));
    }

    // ceil(field count / 8).
    int32_t GetNullBitmapSize() const { return (GetCount() + 7) / 8; }
    // The largest record buffer a table may need: the cursor adds its own parts to it in 32 bits.
    static constexpr int64_t MaxRecordBufferSize = int64_t{1} << 30;
    // Summed in 64 bits; a sum past MaxRecordBufferSize raises RecordBufferTooLarge.
    int32_t GetMemoryRecordBufferSize() const;
    int32_t GetDiskRecordBufferSize() const;
    // The record size when every field lies at the same offset with the same size in the memory
    // and the disk layout (a table without BLOB fields), the bitmap and fields back to back from
    // the start: then a whole buffer of one layout is one copy of the other. -1 otherwise.
    // Asked for every record converted: the answer is kept while Generation() stands (the
    // layout is read and changed under the database's lock, as the list itself).
    int32_t SameLayoutSize() const;

  protected:
    const char* ClassName() const override { return "TVexFieldDefs"; }

  private:
    int32_t ComputeSameLayoutSize() const;

    mutable uint64_t FSameLayoutAt = UINT64_MAX;  // the generation the kept answer is of
    mutable int32_t FSameLayoutSize = -1;
};

}  // namespace vex
