// The typed value: storage, getters and setters, and its stream form (type, null flag,
// little-endian size, data).
#include "engine/foundation/values/variant.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// Holds one typed value in a memory block that it either owns or merely links to, and converts it
// on the way in and out. SetValue brings data in under the value's current type, GetValue hands it
// out under the type asked for, and both call ConvertValue when the two types differ. The pointer,
// size, type, null flag and link flag describe one block together and have to change together; the
// link flag decides whether the block is freed. Setters reuse an owned block when the size fits,
// so repeated values need no new allocation. The stream methods write and check the same state.
bool IsAnsiText(TVexBaseFieldType t) {
    return t == bftChar || t == bftVarchar;
}

// Copies the text out by bytes, so the block need not be aligned for char16_t. WideTextLength
// counts two-byte units, hence the doubling in the copy.
std::u16string ReadWide(const void* p, int32_t size) {
    std::u16string s(WideTextLength(p, size), u'\0');
    std::memcpy(s.data(), p, s.size() * 2);
    return s;
}

}  // namespace

// Turns a length without terminator into the bytes a block needs. The length counts bytes for ANSI
// text and two-byte units for wide text; the other types ignore it, apart from the two byte types.
int32_t GetDataTypeSize(TVexBaseFieldType dataType, int32_t size) {
    switch (dataType) {
        case bftChar:
        case bftVarchar:
        case bftBytes:
        case bftVarBytes:
            // Five bytes of ANSI text need 6 with the terminator.
            return size + 1;
        case bftWideChar:
        case bftWideVarchar:
            // The terminator is a whole unit: five units need (5 + 1) * 2 = 12 bytes.
            return (size + 1) * 2;
        case bftBlob:
        case bftClob:
        case bftWideClob:
            return 10;
        default: {
            const int32_t fixed = FixedDataSize(dataType);
            // Zero means that the type has no fixed size. Having passed the cases above, that
            // leaves bftUnknown and bftBFile, or an ordinal outside the enum.
            if (fixed == 0)
                throw EVexException(err::UnknownDataType, BaseFieldTypeToString(dataType));
            return fixed;
        }
    }
}

// Makes an owned copy of a raw value and passes it to the caller through buffer and size. Text is
// measured by its terminator; for other types the count comes from the type alone, so value must
// point to at least that many bytes.
void CopyDataToNewMemory(TVexBaseFieldType dataType, const void* value, void*& buffer,
                         int32_t& size) {
    // Reset before anything can fail, so that the early return below leaves a null buffer and size
    // 0.
    buffer = nullptr;
    size = 0;
    int32_t bytes = 0;
    try {
        if (IsAnsiText(dataType)) {
            const char* s = value == nullptr ? "" : static_cast<const char*>(value);
            bytes = GetDataTypeSize(dataType, static_cast<int32_t>(std::strlen(s)));
        } else if (IsWideStringBaseFieldType(dataType)) {
            // The pointer comes without a byte count, which is what the -1 says.
            bytes = GetDataTypeSize(
                dataType, value == nullptr ? 0 : static_cast<int32_t>(WideTextLength(value, -1)));
        } else {
            bytes = GetDataTypeSize(dataType, 0);
        }
        buffer = MemoryManager->GetMem(bytes);
    } catch (...) {
        return;  // the caller sees the missing buffer
    }
    if (value == nullptr) {
        // A null pointer becomes zeros: an empty text with its terminator, or the number 0.
        std::memset(buffer, 0, static_cast<size_t>(bytes));
    } else {
        // The count already includes the terminator, so it is copied along with the text.
        std::memcpy(buffer, value, static_cast<size_t>(bytes));
    }
    size = bytes;
}

TVexVariant::~TVexVariant() {
    ReleaseData();
}

// Resets just the pointer. Size, null flag and link flag keep their old values, so callers that go
// on using the value must set them afterwards.
void TVexVariant::ReleaseData() {
    if (FPData != nullptr && !FIsDataLinked) MemoryManager->FreeMem(FPData);
    FPData = nullptr;
}

// A present value is converted to the new type. A null value may still hold a block, since SetNull
// keeps it; that block belongs to the old type and is dropped. With no block, changing the type is
// enough.
void TVexVariant::SetDataType(TVexBaseFieldType dataType) {
    if (!IsNull()) {
        Cast(dataType);
    } else if (FPData != nullptr) {
        Clear(dataType);
    } else {
        FDataType = dataType;
    }
}

void TVexVariant::Clear(TVexBaseFieldType dataType) {
    // Must come before the link flag is reset: ReleaseData reads the flag, and a linked buffer
    // would otherwise be freed although someone else owns it.
    ReleaseData();
    FDataSize = 0;
    FIsDataLinked = false;
    FIsNull = true;
    FDataType = dataType;
}

// Marks the value null but keeps its type, block and size, so that the next value of the same type
// can be written into the block by SetValue. The argument is ignored; Clear is the call that drops
// the block.
void TVexVariant::SetNull(TVexBaseFieldType /*dataType*/) {
    FIsNull = true;
}

// With copyDataFlag the value gets its own block; without it, it shares the source's block, which
// must then outlive this value or its next change.
void TVexVariant::Assign(const TVexVariant& source, bool copyDataFlag) {
    if (&source == this) return;
    // A value of the same size, as a parameter's next one: the block is reused.
    if (copyDataFlag && source.FPData != nullptr && FPData != nullptr && !FIsDataLinked &&
        source.FDataSize > 0 && FDataSize == source.FDataSize) {
        // The source may be linked to this very block.
        std::memmove(FPData, source.FPData, static_cast<size_t>(FDataSize));
        // The size is already equal and the block is already owned, so only the type and the null
        // flag are left to take over.
        FDataType = source.FDataType;
        FIsNull = source.FIsNull;
        return;
    }
    Clear(source.FDataType);
    FDataSize = source.FDataSize;
    FIsNull = source.FIsNull;
    // A source without a block still passes on its type, size and null flag.
    if (source.FPData == nullptr) return;
    if (copyDataFlag) {
        if (FDataSize > 0) {
            FPData = static_cast<uint8_t*>(MemoryManager->GetMem(FDataSize));
            std::memcpy(FPData, source.FPData, static_cast<size_t>(FDataSize));
        }
    } else {
        FPData = source.FPData;
        // The flag keeps ReleaseData from freeing the block of the source.
        FIsDataLinked = true;
    }
}

// Takes raw bytes of a given type, without conversion. Three cases: link to the caller's buffer,
// overwrite an owned block of equal size, or allocate a new one. A linked buffer has to stay valid
// as long as the value refers to it.
void TVexVariant::SetData(const void* buffer, int32_t size, TVexBaseFieldType dataType,
                          bool copyDataFlag) {
    if (!copyDataFlag) {
        ReleaseData();
        FPData = static_cast<uint8_t*>(const_cast<void*>(buffer));
    } else if (FPData == nullptr || FIsDataLinked || FDataSize != size) {
        // The old block is released while the link flag still describes it. The flag is cleared
        // before the allocation, so if that raises, the value holds neither a block nor a claim to
        // be linked.
        ReleaseData();
        FIsDataLinked = false;
        // An empty copy is no data: the value reads as null rather than failing.
        if (size != 0) FPData = static_cast<uint8_t*>(MemoryManager->GetMem(size));
    }
    FDataType = dataType;
    FDataSize = size;
    FIsNull = false;
    FIsDataLinked = !copyDataFlag;
    // The buffer must not lie inside this value's own block, which may have been released above.
    if (copyDataFlag && size > 0) std::memcpy(FPData, buffer, static_cast<size_t>(size));
}

// Returns false when nothing was copied, and raises when the data is larger than maxSize; -1 means
// no limit. The data is never cut short.
bool TVexVariant::CopyDataToAddress(void* buffer, int32_t maxSize) const {
    if (IsNull()) return false;
    if (maxSize != -1 && FDataSize > maxSize) throw EVexException(err::BufferSizeExceeded);
    // ANSI text of one byte is a bare terminator, so an empty text reports false, while "A" with
    // its 2 bytes is copied.
    if (IsStringDataType() && FDataSize < 2) return false;
    if (FDataSize > 0) std::memcpy(buffer, FPData, static_cast<size_t>(FDataSize));
    return true;
}

// Changes the stored type and carries the value over. For a null value there is nothing to
// convert, so Clear drops a leftover block and sets the type.
void TVexVariant::Cast(TVexBaseFieldType newDataType) {
    if (FDataType == newDataType) return;
    if (IsNull()) {
        Clear(newDataType);
        return;
    }
    if (FDataType == bftClob && newDataType == bftVarchar) {
        // The CLOB's bytes become the text: one zero byte more. Linked data is copied first.
        void* data = FPData;
        // A linked block belongs to someone else and must not be resized, so the text gets a block
        // of its own.
        if (FIsDataLinked) {
            data = MemoryManager->GetMem(int64_t{FDataSize} + 1);
            std::memcpy(data, FPData, static_cast<size_t>(FDataSize));
            static_cast<uint8_t*>(data)[FDataSize] = 0;
        } else {
            MemoryManager->ReallocMemAndClearTail(data, int64_t{FDataSize} + 1);
        }
        FPData = static_cast<uint8_t*>(data);
        FIsDataLinked = false;
        // A CLOB of 5 bytes becomes a 6-byte bftVarchar, as that type counts its terminator in the
        // size.
        ++FDataSize;
        FDataType = bftVarchar;
        return;
    }
    int32_t size = 0;
    // Converted before the old block is released: ConvertValue reads from that block, and if it
    // raises, the value is still unchanged.
    void* data = ConvertValue(FPData, FDataSize, FDataType, newDataType, size);
    ReleaseData();
    FPData = static_cast<uint8_t*>(data);
    FDataSize = size;
    FDataType = newDataType;
    FIsNull = false;
    FIsDataLinked = false;
}

// This test and the four that follow look at the type alone, so a null value answers by its type
// as well.
bool TVexVariant::IsNumericDataType() const {
    return IsNumericBaseFieldType(FDataType);
}
bool TVexVariant::IsStringDataType() const {
    return IsStringBaseFieldType(FDataType);
}
bool TVexVariant::IsWideStringDataType() const {
    return IsWideStringBaseFieldType(FDataType);
}
bool TVexVariant::IsBlobDataType() const {
    return IsBlobBaseFieldType(FDataType);
}
bool TVexVariant::IsDateTimeDataType() const {
    return IsDateTimeBaseFieldType(FDataType);
}

// Characters, not bytes or units, so that a partial key of Value's length covers all of it.
int32_t TVexVariant::StrLen() const {
    // -1 stands for "no text", both for null and for types that are not strings; an empty text
    // gives 0.
    if (IsNull()) return -1;
    if (IsAnsiText(FDataType)) {
        const auto* s = reinterpret_cast<const char*>(FPData);
        // Leaves out the terminator. The max keeps a size of 0 from wrapping round in the unsigned
        // subtraction. The two-byte UTF-8 letter "é" is stored in 3 bytes, so 2 are examined and
        // the count is 1.
        return static_cast<int32_t>(rtl::Utf8CharCount({s, std::max<size_t>(FDataSize, 1) - 1}));
    }
    if (IsWideStringBaseFieldType(FDataType)) {
        // Less than one unit cannot hold even the terminator, so there are no characters to count.
        if (FDataSize < 2) return 0;
        return static_cast<int32_t>(rtl::Utf16CharCount(ReadWide(FPData, FDataSize - 2)));
    }
    return -1;
}

// Stores a raw value of type t. If the value already has another type, that type stays and the
// input is converted to it: an integer given to a bftVarchar value is stored as text. An unknown
// type takes over t. The two fast paths write into the present block; the rest builds a new one.
void TVexVariant::SetValue(TVexBaseFieldType t, const void* value, bool emptyText) {
    const bool text = IsStringBaseFieldType(t);
    // Row after row of one type reuses the block; so does a value whose type was dropped to be
    // given anew (ReplaceByVariant), which would take the block's size again.
    if ((FDataType == t || (FDataType == bftUnknown && value != nullptr)) && FPData != nullptr &&
        !FIsDataLinked && !text && FDataSize == FixedDataSize(t)) {
        // FixedDataSize is 0 for the blob and byte types, so a block of theirs with a nonzero size
        // does not get here.
        std::memcpy(FPData, value, static_cast<size_t>(FDataSize));
        FDataType = t;
        FIsNull = false;
        return;
    }
    // A text of the length the block holds (a parameter's next value) is copied into it, the
    // bytes CopyDataToNewMemory would copy.
    if ((FDataType == t || FDataType == bftUnknown) && IsAnsiText(t) && !emptyText &&
        value != nullptr && FPData != nullptr && !FIsDataLinked) {
        const int32_t bytes =
            GetDataTypeSize(t, static_cast<int32_t>(std::strlen(static_cast<const char*>(value))));
        // The size includes the terminator: "abc" needs 4 bytes and fits a block that held "xyz".
        // Another length falls through to a new block.
        if (bytes == FDataSize) {
            // memmove, because the new text may overlap the block it is written to.
            std::memmove(FPData, value, static_cast<size_t>(bytes));
            FDataType = t;
            FIsNull = false;
            return;
        }
    }
    // Passing the current type keeps it across the Clear. From here on the old content is gone,
    // even if the conversion below raises.
    if (FPData != nullptr) Clear(FDataType);
    if (FDataType == bftUnknown) FDataType = t;
    // Empty text gets no block at all, but the type set above remains.
    if (text && emptyText) {
        FIsDataLinked = false;
        return;
    }
    void* data = nullptr;
    int32_t size = 0;
    if (FDataType == t) {
        CopyDataToNewMemory(t, value, data, size);
    } else {
        // The source is a bare pointer, so its size is passed as -1. The result is in the value's
        // own type, not in t.
        data = ConvertValue(value, -1, t, FDataType, size);
    }
    // Both branches deliver a freshly allocated block, which this value now owns.
    FPData = static_cast<uint8_t*>(data);
    FDataSize = size;
    FIsNull = false;
    FIsDataLinked = false;
}

// Fills exactly resultSize bytes in the requested type. Raises for null, so callers that accept
// null must ask IsNull first.
void TVexVariant::GetValue(TVexBaseFieldType t, void* result, int32_t resultSize) const {
    if (IsNull()) throw EVexException(err::ValueIsNull);
    // Clearing first makes the tail zero when the data is shorter than the result; longer data is
    // cut at resultSize.
    std::memset(result, 0, static_cast<size_t>(resultSize));
    if (FDataType == t) {
        std::memcpy(result, FPData, static_cast<size_t>(std::min(FDataSize, resultSize)));
        return;
    }
    int32_t size = 0;
    // The converted copy is temporary; the guard frees it when the method ends. The stored value
    // keeps its type.
    const TVexBlockGuard temp(ConvertValue(FPData, FDataSize, FDataType, t, size));
    std::memcpy(result, temp.Get(), static_cast<size_t>(std::min(size, resultSize)));
}

int8_t TVexVariant::AsShortint() const {
    return Get<int8_t>(bftSignedInt8);
}
void TVexVariant::SetAsShortint(int8_t v) {
    Set(bftSignedInt8, v);
}
int16_t TVexVariant::AsSmallint() const {
    return Get<int16_t>(bftSignedInt16);
}
void TVexVariant::SetAsSmallint(int16_t v) {
    Set(bftSignedInt16, v);
}
int32_t TVexVariant::AsInteger() const {
    return Get<int32_t>(bftSignedInt32);
}
void TVexVariant::SetAsInteger(int32_t v) {
    Set(bftSignedInt32, v);
}
int64_t TVexVariant::AsInt64() const {
    return Get<int64_t>(bftSignedInt64);
}
void TVexVariant::SetAsInt64(int64_t v) {
    Set(bftSignedInt64, v);
}
// Reads a stored integer in its own width and then widens it, which preserves the value: a
// bftUnsignedInt8 of 200 comes back as 200. Types not listed, such as text or floating point, are
// requested as a 64-bit integer.
int64_t TVexVariant::AsAnyInteger() const {
    switch (FDataType) {
        case bftSignedInt8:
            return AsShortint();
        case bftSignedInt16:
            return AsSmallint();
        case bftSignedInt32:
            return AsInteger();
        case bftUnsignedInt8:
            return AsByte();
        case bftUnsignedInt16:
            return AsWord();
        case bftUnsignedInt32:
            return AsCardinal();
        default:
            return AsInt64();
    }
}
uint8_t TVexVariant::AsByte() const {
    return Get<uint8_t>(bftUnsignedInt8);
}
void TVexVariant::SetAsByte(uint8_t v) {
    Set(bftUnsignedInt8, v);
}
uint16_t TVexVariant::AsWord() const {
    return Get<uint16_t>(bftUnsignedInt16);
}
void TVexVariant::SetAsWord(uint16_t v) {
    Set(bftUnsignedInt16, v);
}
uint32_t TVexVariant::AsCardinal() const {
    return Get<uint32_t>(bftUnsignedInt32);
}
void TVexVariant::SetAsCardinal(uint32_t v) {
    Set(bftUnsignedInt32, v);
}
float TVexVariant::AsSingle() const {
    return Get<float>(bftSingle);
}
void TVexVariant::SetAsSingle(float v) {
    Set(bftSingle, v);
}
double TVexVariant::AsDouble() const {
    return Get<double>(bftDouble);
}
void TVexVariant::SetAsDouble(double v) {
    Set(bftDouble, v);
}
int32_t TVexVariant::AsVexDate() const {
    return Get<int32_t>(bftDate);
}
void TVexVariant::SetAsVexDate(int32_t v) {
    Set(bftDate, v);
}
int32_t TVexVariant::AsVexTime() const {
    return Get<int32_t>(bftTime);
}
void TVexVariant::SetAsVexTime(int32_t v) {
    Set(bftTime, v);
}
// Currency is held as a double here, not as a scaled integer; SetAsVariant does the scaling for
// currency variants.
double TVexVariant::AsCurrency() const {
    return Get<double>(bftCurrency);
}
void TVexVariant::SetAsCurrency(double v) {
    Set(bftCurrency, v);
}

// The value travels as raw extended bytes because the layout of long double differs between
// platforms.
long double TVexVariant::AsExtended() const {
    uint8_t bytes[rtl::ExtendedSize];
    GetValue(bftExtended, bytes, sizeof bytes);
    return rtl::ExtendedToLongDouble(bytes);
}

// SetValue copies the 10 bytes that FixedDataSize gives for bftExtended, so the local buffer must
// hold at least that many.
void TVexVariant::SetAsExtended(long double v) {
    uint8_t bytes[rtl::ExtendedSize];
    rtl::LongDoubleToExtended(v, bytes);
    SetValue(bftExtended, bytes);
}

// The 8 bytes hold the date at offset 0 and the time at offset 4. SetAsVexDateTime writes the same
// layout, so the two must change together.
TVexDateTime TVexVariant::AsVexDateTime() const {
    uint8_t bytes[8];
    GetValue(bftDateTime, bytes, sizeof bytes);
    return {LoadValue<int32_t>(bytes), LoadValue<int32_t>(bytes + 4)};
}

void TVexVariant::SetAsVexDateTime(const TVexDateTime& v) {
    uint8_t bytes[8];
    StoreValue(bytes, v.Date);
    StoreValue(bytes + 4, v.Time);
    SetValue(bftDateTime, bytes);
}

// The TDate, TTime and TDateTime accessors are wrappers: they fetch or store the engine's own date
// form and convert it at the boundary, so a TDate is never what the block holds.
double TVexVariant::AsTDate() const {
    return VexDateToTDate(AsVexDate());
}
void TVexVariant::SetAsTDate(double v) {
    SetAsVexDate(TDateToVexDate(v));
}
double TVexVariant::AsTTime() const {
    return VexTimeToTTime(AsVexTime());
}
void TVexVariant::SetAsTTime(double v) {
    SetAsVexTime(TTimeToVexTime(v));
}
double TVexVariant::AsTDateTime() const {
    return VexDateTimeToTDateTime(AsVexDateTime());
}
void TVexVariant::SetAsTDateTime(double v) {
    SetAsVexDateTime(TDateTimeToVexDateTime(v));
}

bool TVexVariant::AsBoolean() const {
    // A stored logical value is read in place: every filtered row asks.
    if (FDataType == bftLogical && FDataSize >= 2 && !IsNull()) {
        // Copied out rather than read through a cast pointer, as the byte block promises no
        // alignment.
        uint16_t v = 0;
        std::memcpy(&v, FPData, sizeof v);
        return v != 0;
    }
    return Get<uint16_t>(bftLogical) != 0;
}
// True is stored with all 16 bits set. Reading tests for nonzero, so a stored 1 is true as well.
void TVexVariant::SetAsBoolean(bool v) {
    Set(bftLogical, static_cast<uint16_t>(v ? 0xFFFF : 0));
}

// Null reads as an empty string instead of raising, unlike GetValue.
std::string TVexVariant::AsAnsiString() const {
    if (IsNull()) return {};
    if (IsAnsiText(FDataType)) {
        const auto* s = reinterpret_cast<const char*>(FPData);
        // Stops at the first zero byte, or at the end of the block if there is none, so the read
        // never leaves the block.
        return std::string(s, strnlen(s, static_cast<size_t>(FDataSize)));
    }
    int32_t size = 0;
    const TVexBlockGuard temp(ConvertValue(FPData, FDataSize, FDataType, bftVarchar, size));
    // The converted size counts the terminator, which std::string does not need.
    return std::string(static_cast<const char*>(temp.Get()), static_cast<size_t>(size - 1));
}

// A string that begins with a zero character counts as empty, because the C-string reading in
// SetValue would find no text in it. Such input leaves the value without a block.
void TVexVariant::SetAsAnsiString(const std::string& v) {
    SetValue(bftVarchar, v.c_str(), v.empty() || v[0] == 0);
}

std::u16string TVexVariant::AsWideString() const {
    if (IsNull()) return {};
    if (IsWideStringBaseFieldType(FDataType)) return ReadWide(FPData, FDataSize);
    int32_t size = 0;
    const TVexBlockGuard temp(ConvertValue(FPData, FDataSize, FDataType, bftWideVarchar, size));
    return ReadWide(temp.Get(), size);
}

void TVexVariant::SetAsWideString(const std::u16string& v) {
    SetValue(bftWideVarchar, v.c_str(), v.empty() || v[0] == 0);
}

// The stored type selects the kind of variant, and null is handled before the type is looked at.
// CLOB, wide CLOB and the byte types have no counterpart here and raise.
rtl::Variant TVexVariant::AsVariant() const {
    if (IsNull()) return rtl::Variant::Null();
    switch (FDataType) {
        case bftChar:
        case bftVarchar:
            return rtl::Variant::FromString(AsAnsiString());
        case bftWideChar:
        case bftWideVarchar:
            return rtl::Variant::FromOleStr(AsWideString());
        case bftSignedInt8:
            return rtl::Variant::FromShortInt(AsShortint());
        case bftSignedInt16:
            return rtl::Variant::FromSmallint(AsSmallint());
        case bftSignedInt32:
            return rtl::Variant::FromInteger(AsInteger());
        case bftSignedInt64:
            return rtl::Variant::FromInt64(AsInt64());
        case bftUnsignedInt8:
            return rtl::Variant::FromByte(AsByte());
        case bftUnsignedInt16:
            return rtl::Variant::FromWord(AsWord());
        case bftUnsignedInt32:
            return rtl::Variant::FromLongWord(AsCardinal());
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            // The four floating types share one variant kind, so an extended value is reduced to
            // double precision.
            return rtl::Variant::FromDouble(AsDouble());
        case bftDate:
            return rtl::Variant::FromDate(AsTDate());
        case bftTime:
            return rtl::Variant::FromDate(AsTTime());
        case bftDateTime:
            // Dates, times and date-times become the same variant kind; the receiver can no longer
            // tell which one was stored.
            return rtl::Variant::FromDate(AsTDateTime());
        case bftLogical:
            return rtl::Variant::FromBoolean(AsBoolean());
        case bftBlob:
            // All the bytes: a BLOB may hold anything, so none is taken for a terminator.
            return rtl::Variant::FromString(
                std::string(reinterpret_cast<const char*>(FPData), static_cast<size_t>(FDataSize)));
        default:
            throw EVexException(err::UnsupportedVariantType, BaseFieldTypeToString(FDataType));
    }
}

// The variant's kind names the type of the input, not of the result: a value that already has a
// type keeps it and converts. Use ReplaceByVariant to take over the variant's type.
void TVexVariant::SetAsVariant(const rtl::Variant& v) {
    switch (v.VarType()) {
        case rtl::varEmpty:
        case rtl::varNull:
            // Keeps the type and the block, ready for the next value.
            SetNull();
            return;
        case rtl::varSmallint:
            SetAsSmallint(static_cast<int16_t>(v.SignedValue()));
            return;
        case rtl::varInteger:
            SetAsInteger(static_cast<int32_t>(v.SignedValue()));
            return;
        case rtl::varSingle:
            SetAsSingle(static_cast<float>(v.DoubleValue()));
            return;
        case rtl::varDouble:
            SetAsDouble(v.DoubleValue());
            return;
        case rtl::varCurrency:
            // A currency variant is an integer scaled by 10000: 123400 becomes 12.34.
            SetAsCurrency(static_cast<double>(v.CurrencyValue()) / 10000.0);
            return;
        case rtl::varDate:
            // A date variant arrives as a date-time, so an untyped value becomes bftDateTime even
            // if the variant was made from a plain date.
            SetAsTDateTime(v.DoubleValue());
            return;
        case rtl::varOleStr:
        case rtl::varUString:
            SetAsWideString(v.WideStringValue());
            return;
        case rtl::varString:
            SetAsAnsiString(v.StringValue());
            return;
        case rtl::varBoolean:
            SetAsBoolean(v.BooleanValue());
            return;
        case rtl::varShortInt:
            SetAsShortint(static_cast<int8_t>(v.SignedValue()));
            return;
        case rtl::varByte:
            SetAsByte(static_cast<uint8_t>(v.UnsignedValue()));
            return;
        case rtl::varWord:
            SetAsWord(static_cast<uint16_t>(v.UnsignedValue()));
            return;
        case rtl::varLongWord:
            SetAsCardinal(static_cast<uint32_t>(v.UnsignedValue()));
            return;
        case rtl::varInt64:
            SetAsInt64(v.SignedValue());
            return;
        default:
            throw EVexException(err::UnsupportedRtlVariantType, std::to_string(v.VarType()));
    }
}

// Gives the value the variant's type instead of converting to the present one, by making the type
// unknown first. An owned block is kept for reuse: a value holding a 4-byte integer that receives
// another one is overwritten in place.
void TVexVariant::ReplaceByVariant(const rtl::Variant& v) {
    if (FPData == nullptr || FIsDataLinked) {
        Clear(bftUnknown);
        SetAsVariant(v);
        return;
    }
    // The block stays while the type is unknown: SetValue takes it when the size fits and
    // frees it otherwise.
    FDataType = bftUnknown;
    // Must be set along with the unknown type, since a null variant or empty text stores nothing
    // and the old bytes would otherwise still count as a value.
    FIsNull = true;
    try {
        SetAsVariant(v);
    } catch (...) {
        // Drops the kept block, so that old bytes do not stay behind under an unknown type, and
        // passes the error on.
        Clear(bftUnknown);
        throw;
    }
    // A null (or empty) variant sets no value: no block is left behind.
    if (IsNull()) Clear(FDataType);
}

// Writes the type byte, then the null flag, and stops there for null, which takes 2 bytes. A
// 32-bit integer takes 1 + 1 + 4 + 4 = 10.
void TVexVariant::SaveToStream(TVexStream& stream) const {
    const uint8_t type = FDataType;
    SaveDataToStream(&type, 1, stream, err::CannotWriteValueType);
    const uint8_t isNull = IsNull() ? 0xFF : 0;
    SaveDataToStream(&isNull, 1, stream, err::CannotWriteValueNullFlag);
    if (isNull != 0) return;
    uint8_t size[4];
    PutLEInt32(size, FDataSize);
    SaveDataToStream(size, 4, stream, err::CannotWriteValueSize);
    // The data goes out exactly as it lies in memory, terminators included; only the size is put
    // into a fixed byte order.
    SaveDataToStream(FPData, FDataSize, stream, err::CannotWriteValueData);
}

// Reads what SaveToStream writes, in the same order. The block is attached to the value at the
// very end, so an error on the way leaves it null, though possibly with the new type already set.
void TVexVariant::LoadFromStream(TVexStream& stream) {
    Clear(FDataType);
    uint8_t type = 0, isNull = 0;
    LoadDataFromStream(&type, 1, stream, err::CannotReadValueType);
    LoadDataFromStream(&isNull, 1, stream, err::CannotReadValueNullFlag);
    // bftBFile is the highest ordinal, so this bound has to move if a type is appended to the
    // enum.
    if (type > bftBFile) throw EVexException(err::UnknownDataType, std::to_string(type));
    FDataType = static_cast<TVexBaseFieldType>(type);
    // Any nonzero flag means null, and no size or data follows it.
    if (isNull != 0) return;
    uint8_t sizeBytes[4];
    LoadDataFromStream(sizeBytes, 4, stream, err::CannotReadValueSize);
    const int32_t size = GetLEInt32(sizeBytes);
    // Sizes come from a file: refuse what cannot be this type's value, or more than the stream
    // holds, before allocating.
    const int32_t fixed = FixedDataSize(FDataType);
    const bool wide = IsWideStringBaseFieldType(FDataType);
    // A bftSignedInt32 must have exactly 4 bytes. ANSI text needs at least its 1-byte terminator,
    // and wide text at least 2 bytes and an even count, so a wide size of 3 is refused.
    if (size < 0 || (fixed != 0 && size != fixed) || (IsAnsiText(FDataType) && size < 1) ||
        (wide && (size < 2 || size % 2 != 0)) || size > stream.Size() - stream.Position())
        throw EVexException(err::InvalidValueDataSize, size, BaseFieldTypeToString(FDataType));
    // Text and fixed-size types cannot get here with 0; for the others, such as an empty BLOB, the
    // value stays null.
    if (size == 0) return;
    // The guard owns the block until Release, so a failed read or a missing terminator does not
    // leak it.
    TVexBlockGuard block(MemoryManager->GetMem(size));
    LoadDataFromStream(block.Get(), size, stream, err::CannotReadValueData);
    const auto* data = static_cast<const uint8_t*>(block.Get());
    // StrLen subtracts the terminator without looking at it, so its presence is established here.
    // Wide text needs both of its last bytes to be zero.
    if ((IsAnsiText(FDataType) && data[size - 1] != 0) ||
        (wide && (data[size - 1] != 0 || data[size - 2] != 0)))
        throw EVexException(err::TextWithoutTerminator, BaseFieldTypeToString(FDataType));
    // Ownership passes from the guard to the value, and the size and null flag follow once nothing
    // more can fail.
    FPData = static_cast<uint8_t*>(block.Release());
    FDataSize = size;
    FIsNull = false;
}

}  // namespace vex
