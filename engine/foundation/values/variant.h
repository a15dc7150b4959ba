// The engine's typed value. It owns its data block unless the data is linked (borrowed from a
// record buffer that must outlive it).
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/values/compare.h"
#include "engine/foundation/values/date_routines.h"
#include "engine/foundation/values/field_types.h"
#include "platform/rtl/variant.h"

namespace vex {

class TVexStream;

// Storage size of one value of DataType declared with Size characters or bytes; raises
// UnknownDataType for a type that has no storage (bftUnknown, bftBFile, unknown ordinals).
int32_t GetDataTypeSize(TVexBaseFieldType dataType, int32_t size);

// A new MemoryManager block holding Value in the storage of DataType. For text types Value is
// zero-terminated text (nil counts as empty); for the others GetDataTypeSize(DataType, 0) bytes
// are read from it. Buffer stays nil when the type has no storage.
void CopyDataToNewMemory(TVexBaseFieldType dataType, const void* value, void*& buffer,
                         int32_t& size);

// The engine's typed, nullable value: the raw bytes of one value in the storage form of its base
// type, owned (a MemoryManager block) or linked (memory of someone else, never freed here).
class TVexVariant {
  public:
    explicit TVexVariant(TVexBaseFieldType dataType = bftUnknown) : FDataType(dataType) {}
    TVexVariant(const TVexVariant&) = delete;
    TVexVariant& operator=(const TVexVariant&) = delete;
    ~TVexVariant();

    TVexBaseFieldType DataType() const { return FDataType; }
    // Converts a value that is not null; a null value only takes the type.
    void SetDataType(TVexBaseFieldType dataType);
    int32_t DataSize() const { return FDataSize; }
    void* pData() const { return FPData; }
    bool IsDataLinked() const { return FIsDataLinked; }
    bool IsNull() const { return FIsNull || FPData == nullptr; }

    // Releases owned data; the value becomes null, of type DataType.
    void Clear(TVexBaseFieldType dataType);
    // Sets the null flag only: type and data stay.
    void SetNull(TVexBaseFieldType dataType = bftUnknown);
    // Takes Source's type, size and null flag; its data copied, or linked when CopyDataFlag is
    // false (Source must then outlive this value unchanged).
    void Assign(const TVexVariant& source, bool copyDataFlag);
    // Without CopyDataFlag the value links to Buffer; with it the bytes are copied, reusing an
    // owned block of the same size.
    void SetData(const void* buffer, int32_t size, TVexBaseFieldType dataType, bool copyDataFlag);
    // False for a null or empty-text value; raises BufferSizeExceeded when the data exceeds MaxSize
    // (-1: no limit).
    bool CopyDataToAddress(void* buffer, int32_t maxSize) const;
    // Converts in place; on failure the value is left as it was.
    void Cast(TVexBaseFieldType newDataType);

    bool IsNumericDataType() const;
    bool IsStringDataType() const;
    bool IsWideStringDataType() const;
    bool IsBlobDataType() const;
    bool IsDateTimeDataType() const;
    // Characters of a text value without the terminator; -1 when null or not text.
    int32_t StrLen() const;

    void InvertValue();
    void Add(const TVexVariant& value);
    void Sub(const TVexVariant& value);
    void Mul(const TVexVariant& value);
    void Division(const TVexVariant& value);

    // Without TrueFalseNullLogic a null sorts first and two nulls are equal.
    TVexCompareResult Compare(const TVexVariant& value, bool trueFalseNullLogic,
                              bool caseInsensitive, bool partialKey) const;

    // Stores wide text as ANSI text when the round trip loses nothing.
    void TryToReduceWideStringToAnsiString();

    // Type byte, null byte ($FF null), and when not null an Int32 size and the data.
    void LoadFromStream(TVexStream& stream);
    void SaveToStream(TVexStream& stream) const;

    // Typed accessors: a setter converts into the value's type unless that is bftUnknown; a
    // getter converts from it. Getters of non-text types raise ValueIsNull on a null value; text
    // getters give ''. An empty text leaves the value null.
    int8_t AsShortint() const;
    void SetAsShortint(int8_t v);
    int16_t AsSmallint() const;
    void SetAsSmallint(int16_t v);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t v);
    int64_t AsInt64() const;
    void SetAsInt64(int64_t v);
    // An integer of any width read in its own type; AsInt64 of a narrower one converts it
    // through a block. Other types as AsInt64.
    int64_t AsAnyInteger() const;
    uint8_t AsByte() const;
    void SetAsByte(uint8_t v);
    uint16_t AsWord() const;
    void SetAsWord(uint16_t v);
    uint32_t AsCardinal() const;
    void SetAsCardinal(uint32_t v);
    uint32_t AsLongWord() const { return AsCardinal(); }
    void SetAsLongWord(uint32_t v) { SetAsCardinal(v); }
    float AsSingle() const;
    void SetAsSingle(float v);
    double AsDouble() const;
    void SetAsDouble(double v);
    long double AsExtended() const;
    void SetAsExtended(long double v);
    std::string AsAnsiString() const;
    void SetAsAnsiString(const std::string& v);
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string& v);
    int32_t AsVexDate() const;
    void SetAsVexDate(int32_t v);
    int32_t AsVexTime() const;
    void SetAsVexTime(int32_t v);
    TVexDateTime AsVexDateTime() const;
    void SetAsVexDateTime(const TVexDateTime& v);
    double AsTDate() const;
    void SetAsTDate(double v);
    double AsTTime() const;
    void SetAsTTime(double v);
    double AsTDateTime() const;
    void SetAsTDateTime(double v);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    bool AsLogical() const { return AsBoolean(); }
    void SetAsLogical(bool v) { SetAsBoolean(v); }
    double AsCurrency() const;
    void SetAsCurrency(double v);
    rtl::Variant AsVariant() const;
    void SetAsVariant(const rtl::Variant& v);
    // As Clear(bftUnknown) then SetAsVariant(v), except that a block already of the size v's
    // type needs is kept: a value given anew at every run of a statement.
    void ReplaceByVariant(const rtl::Variant& v);

  private:
    void ReleaseData();
    // The common setter and getter: Value is in the storage form of T (text: zero-terminated).
    void SetValue(TVexBaseFieldType t, const void* value, bool emptyText = false);
    void GetValue(TVexBaseFieldType t, void* result, int32_t resultSize) const;
    template <class V>
    V Get(TVexBaseFieldType t) const {
        V v;
        GetValue(t, &v, sizeof v);
        return v;
    }
    template <class V>
    void Set(TVexBaseFieldType t, V v) {
        SetValue(t, &v);
    }
    void Arithmetic(char op, const TVexVariant& value);

    TVexBaseFieldType FDataType = bftUnknown;
    int32_t FDataSize = 0;
    uint8_t* FPData = nullptr;
    bool FIsDataLinked = false;
    bool FIsNull = true;
};

}  // namespace vex
