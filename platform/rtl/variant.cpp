// The dynamic Variant: conversions, arrays and messages.
#include "platform/rtl/variant.h"

namespace rtl {

// Keeps a value as a type code plus one of four stores: a 64-bit scalar union, an 8-bit string, a
// wide string or a heap array. The factories set code and store together, and the code alone
// decides which store is read, so the two must change together. Raw reads check the code first and
// raise through WrongKind instead of converting. Array elements are full variants, so copying and
// comparing an array recurse through the same operators.
struct Variant::ArrayData {
    int32_t Low = 0;
    std::vector<Variant> Items;
};

namespace {

bool IsSignedKind(uint16_t t) {
    return t == varShortInt || t == varSmallint || t == varInteger || t == varInt64;
}
bool IsUnsignedKind(uint16_t t) {
    return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}
// varCurrency is left out: its amount is a scaled integer in FScalar.Signed, not a double.
bool IsDoubleKind(uint16_t t) {
    return t == varSingle || t == varDouble || t == varDate;
}
bool IsWideKind(uint16_t t) {
    return t == varOleStr || t == varUString;
}

// The kinds an array may have besides varVariant. Codes are compared whole, so varEmpty, varNull
// and a code that already carries varArray or varByRef are refused.
bool IsScalarKind(uint16_t t) {
    return IsSignedKind(t) || IsUnsignedKind(t) || IsDoubleKind(t) || IsWideKind(t) ||
           t == varCurrency || t == varBoolean || t == varString;
}

}  // namespace

Variant::Variant() = default;
// Sets the code and leaves the scalar zero and FArray null. For an array code the caller must
// create FArray at once, since Array() dereferences it unchecked.
Variant::Variant(uint16_t type) : FType(type) {}
Variant::Variant(Variant&& other) noexcept
    : FType(other.FType),
      FScalar(other.FScalar),
      FString(std::move(other.FString)),
      FWide(std::move(other.FWide)),
      FArray(std::move(other.FArray)) {
    // The source's array pointer is null now; an array code left in place would make its next
    // Array() call dereference it.
    other.FType = varEmpty;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    // Without this test a self-move would end with the code set to varEmpty and lose the value.
    if (this != &other) {
        FType = other.FType;
        FScalar = other.FScalar;
        FString = std::move(other.FString);
        FWide = std::move(other.FWide);
        FArray = std::move(other.FArray);
        other.FType = varEmpty;
    }
    return *this;
}
Variant::~Variant() = default;

// Deep copy: the elements go through this same constructor, so two variants do not share an array.
Variant::Variant(const Variant& other)
    : FType(other.FType),
      FScalar(other.FScalar),
      FString(other.FString),
      FWide(other.FWide),
      FArray(other.FArray ? std::make_unique<ArrayData>(*other.FArray) : nullptr) {}

Variant& Variant::operator=(const Variant& other) {
    // Copies first and then moves, so a copy that throws leaves the target as it was.
    if (this != &other) *this = Variant(other);
    return *this;
}

Variant Variant::Null() {
    return Variant(varNull);
}

// The assignment widens v to the 64-bit member named by Field: FromShortInt(-1) stores -1 in
// Signed, FromByte(255) stores 255 in Unsigned, and a float becomes a double without loss.
#define RTL_VARIANT_FROM(Name, Type, Code, Field) \
    Variant Variant::Name(Type v) {               \
        Variant r(Code);                          \
        r.Field = v;                              \
        return r;                                 \
    }
RTL_VARIANT_FROM(FromShortInt, int8_t, varShortInt, FScalar.Signed)
RTL_VARIANT_FROM(FromSmallint, int16_t, varSmallint, FScalar.Signed)
RTL_VARIANT_FROM(FromInteger, int32_t, varInteger, FScalar.Signed)
RTL_VARIANT_FROM(FromInt64, int64_t, varInt64, FScalar.Signed)
RTL_VARIANT_FROM(FromByte, uint8_t, varByte, FScalar.Unsigned)
RTL_VARIANT_FROM(FromWord, uint16_t, varWord, FScalar.Unsigned)
RTL_VARIANT_FROM(FromLongWord, uint32_t, varLongWord, FScalar.Unsigned)
RTL_VARIANT_FROM(FromUInt64, uint64_t, varUInt64, FScalar.Unsigned)
RTL_VARIANT_FROM(FromSingle, float, varSingle, FScalar.Double)
RTL_VARIANT_FROM(FromDouble, double, varDouble, FScalar.Double)
RTL_VARIANT_FROM(FromCurrency, int64_t, varCurrency, FScalar.Signed)
RTL_VARIANT_FROM(FromDate, TDateTime, varDate, FScalar.Double)
#undef RTL_VARIANT_FROM

Variant Variant::FromBoolean(bool v) {
    Variant r(varBoolean);
    r.FScalar.Boolean = v;
    return r;
}

Variant Variant::FromString(std::string v) {
    Variant r(varString);
    r.FString = std::move(v);
    return r;
}

Variant Variant::FromOleStr(std::u16string v) {
    Variant r(varOleStr);
    r.FWide = std::move(v);
    return r;
}

// Shares its store with FromOleStr but has another code, so the same text from the two does not
// compare equal.
Variant Variant::FromUString(std::u16string v) {
    Variant r(varUString);
    r.FWide = std::move(v);
    return r;
}

Variant Variant::CreateArray(int32_t low, int32_t high, uint16_t elementType) {
    if (elementType != varVariant && !IsScalarKind(elementType))
        throw EVariantError("Invalid variant array element type " + std::to_string(elementType));
    // Widened before subtracting, as high - low can exceed 32 bits. Bounds 1..0 give 0 and an
    // empty array; 5..3 give -1 and the error below.
    const int64_t count = static_cast<int64_t>(high) - low + 1;
    if (count < 0) throw EVariantError("Invalid variant array bounds");
    Variant r(static_cast<uint16_t>(varArray | elementType));
    r.FArray = std::make_unique<ArrayData>();
    r.FArray->Low = low;
    Variant element;
    if (elementType != varVariant) {
        element.FType = elementType;  // zero of that kind
    }
    r.FArray->Items.assign(static_cast<size_t>(count), element);
    return r;
}

Variant Variant::FromBytes(const void* data, size_t size) {
    Variant r(static_cast<uint16_t>(varArray | varByte));
    r.FArray = std::make_unique<ArrayData>();
    r.FArray->Items.reserve(size);
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) r.FArray->Items.push_back(FromByte(p[i]));
    return r;
}

void Variant::WrongKind(const char* wanted) const {
    // The code is printed in decimal: a varString (0x0100) shows as 256.
    throw EVariantError("Invalid variant type conversion: variant of type " +
                        std::to_string(FType) + " read as " + wanted);
}

int64_t Variant::SignedValue() const {
    if (!IsSignedKind(FType)) WrongKind("signed integer");
    return FScalar.Signed;
}

uint64_t Variant::UnsignedValue() const {
    if (!IsUnsignedKind(FType)) WrongKind("unsigned integer");
    return FScalar.Unsigned;
}

double Variant::DoubleValue() const {
    if (!IsDoubleKind(FType)) WrongKind("floating-point number");
    return FScalar.Double;
}

int64_t Variant::CurrencyValue() const {
    // SignedValue refuses currency although both use FScalar.Signed, so a scaled amount is not
    // taken for a plain integer.
    if (FType != varCurrency) WrongKind("currency");
    return FScalar.Signed;
}

bool Variant::BooleanValue() const {
    if (FType != varBoolean) WrongKind("boolean");
    return FScalar.Boolean;
}

const std::string& Variant::StringValue() const {
    if (FType != varString) WrongKind("string");
    return FString;
}

const std::u16string& Variant::WideStringValue() const {
    if (!IsWideKind(FType)) WrongKind("wide string");
    return FWide;
}

const Variant::ArrayData& Variant::Array() const {
    if (!IsArray()) WrongKind("array");
    return *FArray;
}

int32_t Variant::ArrayLowBound() const {
    return Array().Low;
}

int32_t Variant::ArrayHighBound() const {
    const ArrayData& a = Array();
    // Low 5 with 3 items gives 7; an empty array gives Low - 1.
    return static_cast<int32_t>(a.Low + static_cast<int64_t>(a.Items.size()) - 1);
}

int32_t Variant::ArrayCount() const {
    return static_cast<int32_t>(Array().Items.size());
}

const Variant& Variant::Item(int32_t index) const {
    const ArrayData& a = Array();
    const int64_t i = static_cast<int64_t>(index) - a.Low;
    if (i < 0 || i >= static_cast<int64_t>(a.Items.size()))
        throw EVariantError("Variant array index out of bounds");
    return a.Items[static_cast<size_t>(i)];
}

void Variant::SetItem(int32_t index, Variant value) {
    // Strips varArray, leaving the element kind: 0x2003 becomes 0x0003. Kinds must match exactly,
    // so a varSmallint is not widened for a varInteger array. A variant that is no array passes
    // this test and is refused by Item below.
    const uint16_t element = FType & varTypeMask;
    if (IsArray() && element != varVariant && value.FType != element)
        throw EVariantError("Invalid variant type conversion: element of type " +
                            std::to_string(value.FType) + " in an array of type " +
                            std::to_string(element));
    const Variant& slot = Item(index);
    // Item has checked the bounds, so the slot's distance from the first element is the zero-based
    // index.
    FArray->Items[static_cast<size_t>(&slot - FArray->Items.data())] = std::move(value);
}

std::string Variant::Bytes() const {
    if (FType != (varArray | varByte)) WrongKind("byte array");
    std::string out;
    out.reserve(FArray->Items.size());
    for (const Variant& v : FArray->Items) out += static_cast<char>(v.FScalar.Unsigned);
    return out;
}

bool Variant::operator==(const Variant& other) const {
    // No conversion between kinds: a varInteger 1 differs from a varInt64 1. Past this line both
    // sides use the same store.
    if (FType != other.FType) return false;
    if (IsArray()) return FArray->Low == other.FArray->Low && FArray->Items == other.FArray->Items;
    if (IsSignedKind(FType) || FType == varCurrency) return FScalar.Signed == other.FScalar.Signed;
    if (IsUnsignedKind(FType)) return FScalar.Unsigned == other.FScalar.Unsigned;
    if (IsDoubleKind(FType)) return FScalar.Double == other.FScalar.Double;
    if (FType == varBoolean) return FScalar.Boolean == other.FScalar.Boolean;
    if (FType == varString) return FString == other.FString;
    if (IsWideKind(FType)) return FWide == other.FWide;
    return true;  // Empty, Null
}

}  // namespace rtl
