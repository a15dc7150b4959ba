// A dynamic value (Variant) of the run-time layer: typed scalars, text and arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/date_time.h"
#include "platform/rtl/exception.h"

namespace rtl {

// Variant type codes (the numbers messages show).
enum VarTypeCode : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varBoolean = 0x000B,
    varVariant = 0x000C,  // element type of an array of variants
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varString = 0x0100,   // 8-bit (UTF-8) text
    varUString = 0x0102,  // wide text, as varOleStr
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
    varByRef = 0x4000,
};

// Raised for a read of the wrong kind or an array index out of range.
class EVariantError : public Exception {
  public:
    using Exception::Exception;
};

// A run-time typed value: Empty, Null, the scalar kinds, 8-bit and wide text, and
// one-dimensional arrays (of variants, or of one scalar kind). Value semantics.
class Variant {
  public:
    Variant();  // Empty
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    static Variant Null();
    static Variant FromShortInt(int8_t v);
    static Variant FromSmallint(int16_t v);
    static Variant FromInteger(int32_t v);
    static Variant FromInt64(int64_t v);
    static Variant FromByte(uint8_t v);
    static Variant FromWord(uint16_t v);
    static Variant FromLongWord(uint32_t v);
    static Variant FromUInt64(uint64_t v);
    static Variant FromSingle(float v);
    static Variant FromDouble(double v);
    // The amount scaled by 10,000.
    static Variant FromCurrency(int64_t scaled);
    static Variant FromDate(TDateTime v);
    static Variant FromBoolean(bool v);
    static Variant FromString(std::string v);      // varString
    static Variant FromOleStr(std::u16string v);   // varOleStr
    static Variant FromUString(std::u16string v);  // varUString
    // An array with indexes low..high (high = low - 1 for none), elements Empty or 0 of the kind.
    static Variant CreateArray(int32_t low, int32_t high, uint16_t elementType = varVariant);
    // An array of varByte holding the bytes, indexes from 0.
    static Variant FromBytes(const void* data, size_t size);

    // The code: a kind, or varArray | element kind.
    uint16_t VarType() const { return FType; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsNull() const { return FType == varNull; }
    bool IsArray() const { return (FType & varArray) != 0; }

    // Raw reads; each raises EVariantError for a variant of another kind.
    // varShortInt, varSmallint, varInteger, varInt64:
    int64_t SignedValue() const;
    // varByte, varWord, varLongWord, varUInt64:
    uint64_t UnsignedValue() const;
    // varSingle, varDouble, varDate:
    double DoubleValue() const;
    int64_t CurrencyValue() const;
    bool BooleanValue() const;
    const std::string& StringValue() const;         // varString
    const std::u16string& WideStringValue() const;  // varOleStr, varUString

    // Arrays; raise EVariantError for a variant that is no array or an index out of range.
    int32_t ArrayLowBound() const;
    int32_t ArrayHighBound() const;
    int32_t ArrayCount() const;
    const Variant& Item(int32_t index) const;
    // The element must be of the array's element kind, unless that is varVariant.
    void SetItem(int32_t index, Variant value);
    // The bytes of a varByte array.
    std::string Bytes() const;

    // Same kind and same value (arrays element by element; NaN is not equal to itself).
    bool operator==(const Variant& other) const;

  private:
    struct ArrayData;

    explicit Variant(uint16_t type);
    const ArrayData& Array() const;
    [[noreturn]] void WrongKind(const char* wanted) const;

    uint16_t FType = varEmpty;
    union Scalar {
        int64_t Signed;
        uint64_t Unsigned;
        double Double;
        bool Boolean;
    } FScalar{};
    std::string FString;
    std::u16string FWide;
    std::unique_ptr<ArrayData> FArray;
};

}  // namespace rtl
