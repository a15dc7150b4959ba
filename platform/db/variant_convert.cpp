// Variant conversions for field and parameter assignment.

#include "platform/db/variant_convert.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"

namespace db {

namespace {

using rtl::Variant;

// Converts run-time variants to the C++ types that parameters and fields need. Each conversion
// sorts the variant's type code with the predicates below, reads it through the matching accessor,
// and ends in CannotConvert when no branch fits. Text is parsed with the rtl routines, and
// VarToInt32, VarToBytes and others build on the wider conversions.
[[noreturn]] void CannotConvert(const Variant& v, const char* to) {
    throw rtl::EVariantError(
        rtl::Format("Could not convert variant of type (%d) into type (%s)", v.VarType(), to));
}

bool IsSigned(uint16_t t) {
    return t == rtl::varShortInt || t == rtl::varSmallint || t == rtl::varInteger ||
           t == rtl::varInt64;
}
bool IsUnsigned(uint16_t t) {
    return t == rtl::varByte || t == rtl::varWord || t == rtl::varLongWord || t == rtl::varUInt64;
}
// Dates are included because they too are read through DoubleValue; code that treats them
// differently must test varDate first.
bool IsFloat(uint16_t t) {
    return t == rtl::varSingle || t == rtl::varDouble || t == rtl::varDate;
}

// Call only when VarIsText holds, since every kind but varString is read as wide text.
std::string TextOf(const Variant& v) {
    if (v.VarType() == rtl::varString) return v.StringValue();
    return rtl::Utf16ToUtf8(v.WideStringValue());
}

}  // namespace

bool VarIsNullOrEmpty(const Variant& v) {
    return v.IsNull() || v.IsEmpty();
}

bool VarIsText(const Variant& v) {
    const uint16_t t = v.VarType();
    return t == rtl::varString || t == rtl::varOleStr || t == rtl::varUString;
}

std::string VarToStr(const Variant& v) {
    const uint16_t t = v.VarType();
    if (VarIsNullOrEmpty(v)) return {};
    if (VarIsText(v)) return TextOf(v);
    if (IsSigned(t)) return std::to_string(v.SignedValue());
    if (IsUnsigned(t)) return std::to_string(v.UnsignedValue());
    // Must come before the IsFloat test, which would print the date as a bare number.
    if (t == rtl::varDate) return rtl::DateTimeToStr(v.DoubleValue());
    if (IsFloat(t)) return rtl::FloatToStr(v.DoubleValue());
    // The stored integer is scaled by 10,000: 12345 prints as 1.2345.
    if (t == rtl::varCurrency) return rtl::CurrToStr(static_cast<double>(v.CurrencyValue()) / 1e4);
    if (t == rtl::varBoolean) return v.BooleanValue() ? "True" : "False";
    if (t == (rtl::varArray | rtl::varByte)) return v.Bytes();
    CannotConvert(v, "String");
}

// Wide text is returned directly, without a detour through UTF-8. All else goes through VarToStr,
// so Null and Empty give an empty string.
std::u16string VarToWideStr(const Variant& v) {
    if (v.VarType() == rtl::varOleStr || v.VarType() == rtl::varUString) return v.WideStringValue();
    return rtl::Utf8ToUtf16(VarToStr(v));
}

// Fractions are rounded, not cut; in the default rounding mode halves go to the even neighbour, so
// 2.5 gives 2 and 3.5 gives 4. Null and Empty raise, which is why TParam's getters test IsNull
// first.
int64_t VarToInt64(const Variant& v) {
    const uint16_t t = v.VarType();
    if (IsSigned(t)) return v.SignedValue();
    if (IsUnsigned(t)) {
        if (v.UnsignedValue() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            CannotConvert(v, "Int64");
        return static_cast<int64_t>(v.UnsignedValue());
    }
    // True is -1 as a number, here and in VarToDouble.
    if (t == rtl::varBoolean) return v.BooleanValue() ? -1 : 0;
    if (t == rtl::varCurrency) return static_cast<int64_t>(std::nearbyint(v.CurrencyValue() / 1e4));
    double d = 0;
    if (IsFloat(t)) {
        d = v.DoubleValue();
    } else if (VarIsText(v)) {
        const std::string text = TextOf(v);
        long double ld = 0;
        if (!rtl::TryStrToFloat(text, ld)) CannotConvert(v, "Int64");
        d = static_cast<double>(ld);
        // Whole numbers in text are cast straight from long double, which keeps digits a double
        // would lose where long double is wider. The bound stays a little below 2^63 so that the
        // cast cannot overflow.
        if (std::trunc(ld) == ld && std::fabs(ld) < 9.2e18L) return static_cast<int64_t>(ld);
    } else {
        CannotConvert(v, "Int64");
    }
    d = std::nearbyint(d);
    // The upper bound is exclusive because 2^63 itself does not fit. The negated form also rejects
    // NaN, for which both comparisons are false.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) CannotConvert(v, "Int64");
    return static_cast<int64_t>(d);
}

// Checks the range after the 64-bit conversion, so 2147483648 raises instead of wrapping to a
// negative number.
int32_t VarToInt32(const Variant& v) {
    const int64_t value = VarToInt64(v);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        CannotConvert(v, "Integer");
    return static_cast<int32_t>(value);
}

double VarToDouble(const Variant& v) {
    const uint16_t t = v.VarType();
    if (IsFloat(t)) return v.DoubleValue();
    if (IsSigned(t)) return static_cast<double>(v.SignedValue());
    if (IsUnsigned(t)) return static_cast<double>(v.UnsignedValue());
    if (t == rtl::varCurrency) return static_cast<double>(v.CurrencyValue()) / 1e4;
    if (t == rtl::varBoolean) return v.BooleanValue() ? -1.0 : 0.0;
    if (VarIsText(v)) {
        double d = 0;
        if (rtl::TryStrToFloat(TextOf(v), d)) return d;
    }
    CannotConvert(v, "Double");
}

// Numbers are true when not zero. Text may be "true" or "false" in any case, or a number: "0" is
// false, "2" is true, and "yes" raises.
bool VarToBool(const Variant& v) {
    const uint16_t t = v.VarType();
    if (t == rtl::varBoolean) return v.BooleanValue();
    if (IsSigned(t) || IsUnsigned(t) || IsFloat(t) || t == rtl::varCurrency)
        return VarToDouble(v) != 0;
    if (VarIsText(v)) {
        const std::string text = TextOf(v);
        auto same = [&](const char* word) {
            const std::string w(word);
            // Equal lengths are required first, which keeps the loop inside text. Only text is
            // lowered, so word must be given in lower case.
            if (text.size() != w.size()) return false;
            for (size_t i = 0; i < w.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(text[i])) != w[i]) return false;
            return true;
        };
        if (same("true")) return true;
        if (same("false")) return false;
        double d = 0;
        if (rtl::TryStrToFloat(text, d)) return d != 0;
    }
    CannotConvert(v, "Boolean");
}

rtl::TDateTime VarToDateTime(const Variant& v) {
    if (VarIsText(v)) {
        rtl::TDateTime d = 0;
        const std::string text = TextOf(v);
        // A full date-time is tried first, then a time alone.
        if (rtl::TryStrToDateTime(text, d) || rtl::TryStrToTime(text, d)) return d;
        CannotConvert(v, "Date");
    }
    // Booleans are refused here because VarToDouble would turn true into the date value -1. Other
    // numbers pass and are taken as date values.
    if (VarIsNullOrEmpty(v) || v.IsArray() || v.VarType() == rtl::varBoolean)
        CannotConvert(v, "Date");
    return VarToDouble(v);
}

// Kinds other than a byte array give their VarToStr text, so Null gives no bytes.
std::string VarToBytes(const Variant& v) {
    if (v.VarType() == (rtl::varArray | rtl::varByte)) return v.Bytes();
    return VarToStr(v);
}

}  // namespace db
