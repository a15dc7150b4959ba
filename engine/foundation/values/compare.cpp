// Comparison of stored values of every base type, and the result type of two operands.
#include "engine/foundation/values/compare.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/foundation/values/wide_strings.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// Result types with PreferDate false, rows and columns in the order of the ordinals below;
// types missing from the order (unknown, BLOB, bytes, BFILE) meet nothing.
constexpr uint8_t kOrder[21] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                12, 13, 14, 15, 16, 17, 19, 20, 21, 22};
// The row is the left operand, the column the right, and 0 means no common type. The table is not
// symmetric, so operand order matters: ordinal 5 on the left of 10 gives 10, but 10 on the left of
// 5 gives 7.
constexpr uint8_t kResult[21][21] = {
    {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1},
    {2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 5, 22},
    {1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 6, 22},
    {1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 7, 22},
    {1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 8, 22},
    {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 9, 22},
    {1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 10, 22},
    {1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 11, 22},
    {1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 12, 22},
    {1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 13, 22},
    {1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 14, 22},
    {1, 2, 3, 4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17, 0, 0, 0, 0},
    {1, 2, 3, 4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 0, 0, 0, 0},
    {1, 2, 3, 4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 0, 0, 0, 0},
    {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0},
    {2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 21, 0},
    {1, 2, 3, 4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14, 0, 0, 0, 0, 0, 0, 22},
};

// Spreads the compact table over the type ordinals themselves, so that a lookup is one index with
// no search through kOrder. Cells of ordinals absent from kOrder keep their initial 0.
struct ResultTable {
    uint8_t Cell[26][26] = {};
    constexpr ResultTable() {
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 21; ++c) Cell[kOrder[r]][kOrder[c]] = kResult[r][c];
    }
};
constexpr ResultTable kResultTable;

TVexCompareResult Order(int c) {
    return c < 0 ? cmprLower : (c > 0 ? cmprGreater : cmprEqual);
}

// Compares instead of subtracting, since a difference can overflow or wrap: 3 minus 5 in an
// unsigned type is a large positive number.
template <class T>
TVexCompareResult CompareNumbers(const void* a, const void* b) {
    const T x = LoadValue<T>(a), y = LoadValue<T>(b);
    return x < y ? cmprLower : (y < x ? cmprGreater : cmprEqual);
}

// NaN equals only NaN and sorts after every number, so keys keep a total order.
template <class T>
TVexCompareResult CompareFloats(T x, T y) {
    if (x < y) return cmprLower;
    if (y < x) return cmprGreater;
    const bool nx = std::isnan(x), ny = std::isnan(y);
    // Reached when neither value is less than the other, which means equal numbers or at least one
    // NaN. For 5 and NaN, nx is false and ny true, so the number comes out lower. Positive and
    // negative zero are equal.
    if (nx == ny) return cmprEqual;
    return nx ? cmprGreater : cmprLower;
}

// Wide text as stored may sit at an odd address (inside a record); it is read through memcpy
// and, when misaligned, compared from an aligned copy (on the stack when short).
class WideText {
  public:
    // In the aligned case the view points straight into the caller's buffer, which must outlive
    // this object. Otherwise it points into FLocal or FHeap, so the text is valid only while the
    // object lives and a copied object would still view the storage of the first.
    WideText(const void* p, int32_t size) {
        const size_t n = WideTextLength(p, size);
        if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0) {
            FText = {static_cast<const char16_t*>(p), n};
            return;
        }
        char16_t* copy = FLocal;
        // Up to 128 code units fit in FLocal; longer text goes to the heap.
        if (n > kLocal) {
            FHeap.resize(n);
            copy = FHeap.data();
        }
        std::memcpy(copy, p, n * 2);
        FText = {copy, n};
    }
    std::u16string_view Text() const { return FText; }

  private:
    static constexpr size_t kLocal = 128;
    char16_t FLocal[kLocal];
    std::u16string FHeap;
    std::u16string_view FText;
};

// Every value other than the first two counts as greater, so a failure code has to be sorted out
// before the call, as CompareWide does.
TVexCompareResult FromSystemAnswer(int32_t r) {
    return r == CSTR_LESS_THAN ? cmprLower : (r == CSTR_EQUAL ? cmprEqual : cmprGreater);
}

// A negative partialLength compares the whole texts. Otherwise each is cut to that many
// characters, and the length is turned into bytes for each text separately, because characters
// differ in width. With 2 characters, "né1" and "né2" are both cut to the 3 bytes of "né" and
// compare equal. A length of 0 makes both texts empty and therefore equal.
[[gnu::noinline]] TVexCompareResult CompareAnsi(const char* a, const char* b, int32_t sizeA,
                                                int32_t sizeB, int32_t partialLength,
                                                bool caseInsensitive) {
    std::string_view ta(a, AnsiTextLength(a, sizeA));
    std::string_view tb(b, AnsiTextLength(b, sizeB));
    if (partialLength >= 0) {
        ta = ta.substr(0, rtl::Utf8CharsToBytes(ta, static_cast<size_t>(partialLength)));
        tb = tb.substr(0, rtl::Utf8CharsToBytes(tb, static_cast<size_t>(partialLength)));
    }
    int c;
    try {
        c = rtl::CompareTextUtf8(ta, tb, caseInsensitive);
    } catch (const std::exception&) {
        throw EVexException(err::UnknownCompareReturnCode, 0);  // the comparison failed
    }
    return Order(c);
}

// Works like CompareAnsi on UTF-16, where a character outside the basic plane takes two code
// units, so the character count is converted here too.
[[gnu::noinline]] TVexCompareResult CompareWide(const void* a, const void* b, int32_t sizeA,
                                                int32_t sizeB, int32_t partialLength,
                                                bool caseInsensitive) {
    // Both objects must stay in scope until the comparison is done, because the views below may
    // point into their local copies.
    const WideText wa(a, sizeA), wb(b, sizeB);
    std::u16string_view ta = wa.Text(), tb = wb.Text();
    if (partialLength >= 0) {
        ta = ta.substr(0, rtl::Utf16CharsToUnits(ta, static_cast<size_t>(partialLength)));
        tb = tb.substr(0, rtl::Utf16CharsToUnits(tb, static_cast<size_t>(partialLength)));
    }
    const int32_t r = WideCompareString(caseInsensitive, ta.data(), static_cast<int32_t>(ta.size()),
                                        tb.data(), static_cast<int32_t>(tb.size()));
    // The system call signals failure with 0, which lies outside the three valid answers. Without
    // this test FromSystemAnswer would report it as greater.
    if (r < CSTR_LESS_THAN || r > CSTR_GREATER_THAN) throw EVexException(err::UnicodeNotSupported);
    return FromSystemAnswer(r);
}

// Errors leave through cold functions, so the comparisons keep small frames.
[[noreturn, gnu::noinline]] void ThrowUnknownDataType(TVexBaseFieldType type) {
    throw EVexException(err::UnknownDataTypeToCompare, BaseFieldTypeToString(type));
}

[[noreturn, gnu::noinline]] void ThrowValueIsNull() {
    throw EVexException(err::ValueIsNullToCompare);
}

// Both buffers must be non-null and already hold values of the given type. Sizes, partialLength
// and caseInsensitive matter only to the text cases; the others read a fixed width. CLOB types
// have no case here, so callers convert them first.
TVexCompareResult CompareSameType(const void* a, const void* b, TVexBaseFieldType type,
                                  int32_t sizeA, int32_t sizeB, int32_t partialLength,
                                  bool caseInsensitive) {
    switch (type) {
        case bftChar:
        case bftVarchar:
        case bftBytes:
            return CompareAnsi(static_cast<const char*>(a), static_cast<const char*>(b), sizeA,
                               sizeB, partialLength, caseInsensitive);
        case bftWideChar:
        case bftWideVarchar:
            return CompareWide(a, b, sizeA, sizeB, partialLength, caseInsensitive);
        case bftSignedInt8:
            return CompareNumbers<int8_t>(a, b);
        case bftSignedInt16:
            return CompareNumbers<int16_t>(a, b);
        case bftSignedInt32:
        case bftDate:
        case bftTime:
            return CompareNumbers<int32_t>(a, b);
        case bftSignedInt64:
            return CompareNumbers<int64_t>(a, b);
        case bftUnsignedInt8:
            return CompareNumbers<uint8_t>(a, b);
        case bftUnsignedInt16:
            return CompareNumbers<uint16_t>(a, b);
        case bftUnsignedInt32:
            return CompareNumbers<uint32_t>(a, b);
        case bftSingle:
            return CompareFloats(LoadValue<float>(a), LoadValue<float>(b));
        case bftDouble:
        // Currency values are read as doubles here, so they follow the floating-point rules, NaN
        // included.
        case bftCurrency:
            return CompareFloats(LoadValue<double>(a), LoadValue<double>(b));
        case bftExtended:
            return CompareFloats(rtl::ExtendedToLongDouble(a), rtl::ExtendedToLongDouble(b));
        // The value is two 32-bit integers, and the second, at offset 4, counts only when the
        // first ones are equal. The pair (10, 500) is lower than (11, 0), because 10 against 11
        // already decides.
        case bftDateTime: {
            const auto* pa = static_cast<const uint8_t*>(a);
            const auto* pb = static_cast<const uint8_t*>(b);
            const TVexCompareResult r = CompareNumbers<int32_t>(pa, pb);
            return r != cmprEqual ? r : CompareNumbers<int32_t>(pa + 4, pb + 4);
        }
        // Any nonzero word is true, so stored values of 1 and 65535 are equal. False sorts before
        // true, as 0 minus 1 is negative.
        case bftLogical: {
            const bool x = LoadValue<uint16_t>(a) != 0, y = LoadValue<uint16_t>(b) != 0;
            return Order(int(x) - int(y));
        }
        default:
            ThrowUnknownDataType(type);
    }
}

}  // namespace

// Finds the type in which two operands meet, or bftUnknown when there is none. With preferDate,
// text against a date or time takes the date type whichever side it is on, and the table is not
// asked.
TVexBaseFieldType GetOperatorResultType(TVexBaseFieldType left, TVexBaseFieldType right,
                                        bool preferDate) {
    // This range test has to come before the lookup, which uses both types as array indexes.
    if (left > bftBFile || right > bftBFile) return bftUnknown;
    if (preferDate) {
        if (IsStringBaseFieldType(left) && IsDateTimeBaseFieldType(right)) return right;
        if (IsDateTimeBaseFieldType(left) && IsStringBaseFieldType(right)) return left;
    }
    return static_cast<TVexBaseFieldType>(kResultTable.Cell[left][right]);
}

TVexAdvancedFieldType GetExpressionResultType(TVexAdvancedFieldType a, TVexAdvancedFieldType b,
                                              bool preferDate) {
    const TVexBaseFieldType ba = AdvancedFieldTypeToBaseFieldType(a);
    const TVexBaseFieldType bb = AdvancedFieldTypeToBaseFieldType(b);
    const TVexBaseFieldType t = GetOperatorResultType(ba, bb, preferDate);
    // When the result has the base type of an operand, that operand's own advanced type is
    // returned, so a more specific type is not lost in a round trip through its base type. If both
    // match, the left one wins.
    if (t == ba) return a;
    if (t == bb) return b;
    return BaseFieldTypeToAdvancedFieldType(t);
}

namespace {

// Operands of different types, or CLOBs: both are brought to the common type first.
[[gnu::noinline]] TVexCompareResult CompareMixed(const void* buffer1, const void* buffer2,
                                                 TVexBaseFieldType dataType1,
                                                 TVexBaseFieldType dataType2, int32_t partialLength,
                                                 bool caseInsensitive, int32_t size1,
                                                 int32_t size2) {
    // Asking with preferDate true makes text against a date compare in date order, not character
    // by character. An incompatible pair is reported before the buffers are looked at.
    const TVexBaseFieldType common = GetOperatorResultType(dataType1, dataType2, true);
    if (common == bftUnknown)
        throw EVexException(err::CannotCompareIncompatibleTypes, BaseFieldTypeToString(dataType1),
                            BaseFieldTypeToString(dataType2));
    if (buffer1 == nullptr || buffer2 == nullptr) ThrowValueIsNull();
    // The sizes start as the given ones, so an operand that needs no conversion keeps its own,
    // while ConvertValue can set the new size of the other.
    int32_t converted1 = size1, converted2 = size2;
    // An empty guard marks an operand already in the common type, and its own buffer is then used
    // below. The guards hold the converted values until the comparison has returned, and the first
    // is also cleaned up if the second conversion throws.
    const TVexBlockGuard temp1(dataType1 == common
                                   ? nullptr
                                   : ConvertValue(buffer1, size1, dataType1, common, converted1));
    const TVexBlockGuard temp2(dataType2 == common
                                   ? nullptr
                                   : ConvertValue(buffer2, size2, dataType2, common, converted2));
    return CompareSameType(temp1.Get() != nullptr ? temp1.Get() : buffer1,
                           temp2.Get() != nullptr ? temp2.Get() : buffer2, common, converted1,
                           converted2, partialLength, caseInsensitive);
}

}  // namespace

TVexCompareResult CompareValues(const void* buffer1, const void* buffer2,
                                TVexBaseFieldType dataType1, TVexBaseFieldType dataType2,
                                bool isNull1, bool isNull2, int32_t partialLength,
                                bool caseInsensitive, int32_t /*locale*/, int32_t size1,
                                int32_t size2) {
    // Null flags decide before types and buffers are looked at, so a null against an incompatible
    // type gives an answer instead of raising.
    if (isNull1 || isNull2)
        return isNull1 ? (isNull2 ? cmprBothNull : cmprLeftNull) : cmprRightNull;
    // CLOBs take the other route even when both types agree, since CompareSameType would raise for
    // them.
    if (dataType1 == dataType2 && dataType1 != bftClob && dataType1 != bftWideClob) {
        if (buffer1 == nullptr || buffer2 == nullptr) ThrowValueIsNull();
        return CompareSameType(buffer1, buffer2, dataType1, size1, size2, partialLength,
                               caseInsensitive);
    }
    return CompareMixed(buffer1, buffer2, dataType1, dataType2, partialLength, caseInsensitive,
                        size1, size2);
}

// Reduces the comparison to the sign a sorted key needs. Nulls come before every value and equal
// each other: null against 5 is cmprLeftNull and gives -1, 5 against null gives 1, and two nulls
// fall to the default and give 0. Errors from CompareValues pass through. No sizes are passed on,
// so their declared defaults apply.
int32_t CompareKeyValues(const void* buffer1, const void* buffer2, TVexBaseFieldType dataType1,
                         TVexBaseFieldType dataType2, bool isNull1, bool isNull2,
                         int32_t partialLength, bool caseInsensitive, int32_t locale) {
    switch (CompareValues(buffer1, buffer2, dataType1, dataType2, isNull1, isNull2, partialLength,
                          caseInsensitive, locale)) {
        case cmprLower:
        case cmprLeftNull:
            return -1;
        case cmprGreater:
        case cmprRightNull:
            return 1;
        default:
            return 0;
    }
}

}  // namespace vex
