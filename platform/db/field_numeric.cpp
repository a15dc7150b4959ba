// Numeric and Boolean fields.

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/variant_convert.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"

namespace db {

namespace {

// Parses as floating point and accepts the result only if it is a whole number, so 2.5 is refused.
// NaN is refused as well, because it compares unequal to itself.
bool ParseInteger(const std::string& text, int64_t& value) {
    long double d = 0;
    if (!rtl::TryStrToFloat(text, d) || std::trunc(d) != d) return false;
    // The upper bound is exclusive: 2^63 is one more than int64_t can hold, and converting an
    // out-of-range value is undefined. Infinities pass the whole-number test and are stopped here.
    if (d < -9223372036854775808.0L || d >= 9223372036854775808.0L) return false;
    value = static_cast<int64_t>(d);
    return true;
}

// Rounds to the nearest integer, halves to even, as the conversions of the framework do.
double RoundEven(double value) {
    // nearbyint follows the current rounding mode, which by default gives 2 for 2.5 and 4 for 3.5.
    return std::nearbyint(value);
}

}  // namespace

// Shared text entry for the numeric fields: it parses by data type, then hands over to
// SetAsFloatImpl or SetAsLargeIntImpl, where the concrete field applies its own range checks and
// storage.
void TNumericField::SetAsStringImpl(const std::string& value) {
    // Blank text means null, not zero.
    if (value.find_first_not_of(' ') == std::string::npos) {
        Clear();
        return;
    }
    if (DataType() == ftFloat || DataType() == ftCurrency || DataType() == ftBCD) {
        double d = 0;
        if (!rtl::TryStrToFloat(value, d)) ConvertError(msg::NotFloatValue, value);
        SetAsFloatImpl(d);
        return;
    }
    int64_t v = 0;
    if (!ParseInteger(value, v)) ConvertError(msg::NotIntegerValue, value);
    SetAsLargeIntImpl(v);
}

// ---- TIntegerField -------------------------------------------------------------------------

TIntegerField::TIntegerField(TFieldType dataType) : TNumericField(dataType, 0) {
    // These are the limits of the storage type, kept apart from the optional FMinValue and
    // FMaxValue. Types not named here count as signed 32-bit integers.
    switch (dataType) {
        case ftSmallint:
            FMinRange = std::numeric_limits<int16_t>::min();
            FMaxRange = std::numeric_limits<int16_t>::max();
            break;
        case ftWord:
            FMinRange = 0;
            FMaxRange = std::numeric_limits<uint16_t>::max();
            break;
        default:
            FMinRange = std::numeric_limits<int32_t>::min();
            FMaxRange = std::numeric_limits<int32_t>::max();
            break;
    }
}

// Widens the stored value by data type; the widths must match those SetAsLargeIntImpl writes. On
// null it returns false and leaves value untouched.
bool TIntegerField::ReadValue(int64_t& value) const {
    alignas(4) uint8_t buffer[4] = {};
    if (!GetData(buffer)) return false;
    if (DataType() == ftSmallint) {
        int16_t v;
        std::memcpy(&v, buffer, sizeof v);
        value = v;
    } else if (DataType() == ftWord) {
        // Read as unsigned, so the bytes FF FF give 65535 and not -1.
        uint16_t v;
        std::memcpy(&v, buffer, sizeof v);
        value = v;
    } else {
        int32_t v;
        std::memcpy(&v, buffer, sizeof v);
        value = v;
    }
    return true;
}

int64_t TIntegerField::GetAsLargeInt() const {
    int64_t value = 0;
    // The result can be ignored: on null, value keeps its initial 0.
    ReadValue(value);
    return value;
}

int32_t TIntegerField::GetAsInteger() const {
    // The cast loses nothing, because each stored form fits in 32 signed bits.
    return static_cast<int32_t>(GetAsLargeInt());
}

double TIntegerField::GetAsFloat() const {
    return static_cast<double>(GetAsLargeInt());
}

std::string TIntegerField::GetAsString() const {
    int64_t value = 0;
    return ReadValue(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsLargeIntImpl(int64_t value) {
    int64_t low = FMinRange;
    int64_t high = FMaxRange;
    // Both limits at 0 means none are set. Once either is non-zero both apply, so 0 to 100 is a
    // valid pair. They can only narrow the storage range: 1 to 100000 on an ftSmallint field
    // allows 1 to 32767.
    if (FMinValue != 0 || FMaxValue != 0) {
        low = std::max(low, FMinValue);
        high = std::min(high, FMaxValue);
    }
    if (value < low || value > high)
        RangeError(std::to_string(value), std::to_string(low), std::to_string(high));
    // The range check above makes the narrowing casts below lossless.
    alignas(4) uint8_t buffer[4] = {};
    if (DataType() == ftSmallint) {
        const auto v = static_cast<int16_t>(value);
        std::memcpy(buffer, &v, sizeof v);
    } else if (DataType() == ftWord) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(buffer, &v, sizeof v);
    } else {
        const auto v = static_cast<int32_t>(value);
        std::memcpy(buffer, &v, sizeof v);
    }
    SetData(buffer);
}

void TIntegerField::SetAsFloatImpl(double value) {
    const double rounded = RoundEven(value);
    // Written as a negated test so that NaN fails too. 9.2e18 lies just under 2^63, which keeps
    // the cast to int64_t defined; the field's real limits are checked in SetAsLargeIntImpl.
    if (!(rounded >= -9.2e18 && rounded <= 9.2e18))
        RangeError(rtl::FloatToStr(value), std::to_string(FMinRange), std::to_string(FMaxRange));
    SetAsLargeIntImpl(static_cast<int64_t>(rounded));
}

void TIntegerField::SetAsCurrencyImpl(int64_t value) {
    // Currency arrives as an integer count of ten-thousandths: 25000 is 2.5, which is then rounded
    // to 2.
    SetAsFloatImpl(static_cast<double>(value) / 1e4);
}

rtl::Variant TIntegerField::GetAsVariant() const {
    const int64_t value = GetAsLargeInt();
    // The variant takes the field's own width and sign. A null field gives 0 here.
    if (DataType() == ftSmallint) return rtl::Variant::FromSmallint(static_cast<int16_t>(value));
    if (DataType() == ftWord) return rtl::Variant::FromWord(static_cast<uint16_t>(value));
    return rtl::Variant::FromInteger(static_cast<int32_t>(value));
}

void TIntegerField::SetVarValue(const rtl::Variant& value) {
    // Text takes the string path, so blank text clears the field and fractions are refused.
    if (VarIsText(value)) {
        SetAsStringImpl(VarToStr(value));
        return;
    }
    SetAsLargeIntImpl(VarToInt64(value));
}

// ---- TLargeintField ------------------------------------------------------------------------

TLargeintField::TLargeintField() : TNumericField(ftLargeint, 0) {}

int64_t TLargeintField::GetAsLargeInt() const {
    int64_t value = 0;
    if (!GetData(&value)) return 0;
    return value;
}

int32_t TLargeintField::GetAsInteger() const {
    const int64_t value = GetAsLargeInt();
    // Unlike TIntegerField, the stored value may exceed 32 bits, so it is checked before
    // narrowing.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        RangeError(std::to_string(value), std::to_string(std::numeric_limits<int32_t>::min()),
                   std::to_string(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(value);
}

std::string TLargeintField::GetAsString() const {
    int64_t value = 0;
    return GetData(&value) ? std::to_string(value) : std::string();
}

void TLargeintField::SetAsLargeIntImpl(int64_t value) {
    SetData(&value);
}

void TLargeintField::SetAsFloatImpl(double value) {
    const double rounded = RoundEven(value);
    // The upper bound is exclusive because the largest int64_t has no exact double; the nearest
    // one is 2^63, already out of range. The negation also catches NaN.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        RangeError(rtl::FloatToStr(value), std::to_string(std::numeric_limits<int64_t>::min()),
                   std::to_string(std::numeric_limits<int64_t>::max()));
    SetAsLargeIntImpl(static_cast<int64_t>(rounded));
}

int64_t TLargeintField::GetAsCurrency() const {
    const int64_t value = GetAsLargeInt();
    // Checked before multiplying, since signed overflow is undefined. The largest whole amount
    // that fits is 922337203685477.
    if (value > std::numeric_limits<int64_t>::max() / 10000 ||
        value < std::numeric_limits<int64_t>::min() / 10000)
        AccessError("Currency");
    return value * 10000;
}

rtl::Variant TLargeintField::GetAsVariant() const {
    return rtl::Variant::FromInt64(GetAsLargeInt());
}

void TLargeintField::SetVarValue(const rtl::Variant& value) {
    if (VarIsText(value)) {
        SetAsStringImpl(VarToStr(value));
        return;
    }
    SetAsLargeIntImpl(VarToInt64(value));
}

// ---- TFloatField ---------------------------------------------------------------------------

TFloatField::TFloatField(TFieldType dataType) : TNumericField(dataType, 0) {}

double TFloatField::GetAsFloat() const {
    double value = 0;
    if (!GetData(&value)) return 0;
    return value;
}

std::string TFloatField::GetAsString() const {
    double value = 0;
    // Null gives an empty string, while a stored zero is formatted as a number.
    if (!GetData(&value)) return {};
    return rtl::FloatToStr(value);
}

int32_t TFloatField::GetAsInteger() const {
    const double value = RoundEven(GetAsFloat());
    // The range test runs on the rounded value, so 2147483647.4 still converts. The message shows
    // the value before rounding.
    if (!(value >= std::numeric_limits<int32_t>::min() &&
          value <= std::numeric_limits<int32_t>::max()))
        RangeError(rtl::FloatToStr(GetAsFloat()),
                   std::to_string(std::numeric_limits<int32_t>::min()),
                   std::to_string(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(value);
}

int64_t TFloatField::GetAsLargeInt() const {
    const double value = RoundEven(GetAsFloat());
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        AccessError("LargeInt");
    return static_cast<int64_t>(value);
}

void TFloatField::SetAsLargeIntImpl(int64_t value) {
    // Whole numbers beyond 2^53 may be rounded to the nearest double here.
    SetAsFloatImpl(static_cast<double>(value));
}

void TFloatField::SetAsFloatImpl(double value) {
    // The limits apply only when at least one is non-zero, and then both are enforced.
    if ((FMinValue != 0 || FMaxValue != 0) && (value < FMinValue || value > FMaxValue))
        RangeError(rtl::FloatToStr(value), rtl::FloatToStr(FMinValue), rtl::FloatToStr(FMaxValue));
    SetData(&value);
}

int64_t TFloatField::GetAsCurrency() const {
    // Scaling before rounding keeps four decimals: 1.23456 becomes 12345.6 and then 12346.
    const double scaled = RoundEven(GetAsFloat() * 1e4);
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        AccessError("Currency");
    return static_cast<int64_t>(scaled);
}

void TFloatField::SetAsCurrencyImpl(int64_t value) {
    SetAsFloatImpl(static_cast<double>(value) / 1e4);
}

rtl::Variant TFloatField::GetAsVariant() const {
    return rtl::Variant::FromDouble(GetAsFloat());
}

// Text is parsed here with the field's own conversion error; other variants are left to
// VarToDouble.
double TFloatField::VarToDoubleChecked(const rtl::Variant& value) const {
    if (VarIsText(value)) {
        double d = 0;
        if (!rtl::TryStrToFloat(VarToStr(value), d))
            ConvertError(msg::NotFloatValue, VarToStr(value));
        return d;
    }
    return VarToDouble(value);
}

// ---- TBCDField -----------------------------------------------------------------------------

TBCDField::TBCDField(int32_t size) : TNumericField(ftBCD, size) {}

// The field's data is the currency integer itself, in ten-thousandths, so 1.5 is stored as 15000.
// The other accessors of this class build on that scale.
int64_t TBCDField::GetAsCurrency() const {
    int64_t value = 0;
    if (!GetData(&value)) return 0;
    return value;
}

void TBCDField::SetAsCurrencyImpl(int64_t value) {
    SetData(&value);
}

std::string TBCDField::GetAsString() const {
    int64_t value = 0;
    if (!GetData(&value)) return {};
    return rtl::CurrToStr(static_cast<double>(value) / 1e4);
}

int32_t TBCDField::GetAsInteger() const {
    const double value = RoundEven(GetAsFloat());
    if (!(value >= std::numeric_limits<int32_t>::min() &&
          value <= std::numeric_limits<int32_t>::max()))
        AccessError("Integer");
    return static_cast<int32_t>(value);
}

void TBCDField::SetAsLargeIntImpl(int64_t value) {
    // Tested before the multiplication to avoid signed overflow; the limits in the message are the
    // int64_t range divided by 10000.
    if (value > std::numeric_limits<int64_t>::max() / 10000 ||
        value < std::numeric_limits<int64_t>::min() / 10000)
        RangeError(std::to_string(value), "-922337203685477", "922337203685477");
    SetAsCurrencyImpl(value * 10000);
}

void TBCDField::SetAsFloatImpl(double value) {
    // Digits past the fourth decimal are rounded away: 2.34567 becomes 23456.7 and is stored as
    // 23457.
    const double scaled = RoundEven(value * 1e4);
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        RangeError(rtl::FloatToStr(value), "-922337203685477.5808", "922337203685477.5807");
    SetAsCurrencyImpl(static_cast<int64_t>(scaled));
}

rtl::Variant TBCDField::GetAsVariant() const {
    return rtl::Variant::FromCurrency(GetAsCurrency());
}

void TBCDField::SetVarValue(const rtl::Variant& value) {
    // Currency and integer variants are handled apart from the rest so that they stay in integer
    // arithmetic. Going through double could change the last digits of large amounts.
    if (value.VarType() == rtl::varCurrency) {
        SetAsCurrencyImpl(value.CurrencyValue());
    } else if (VarIsText(value)) {
        SetAsStringImpl(VarToStr(value));
    } else if (value.VarType() == rtl::varInt64 || value.VarType() == rtl::varInteger) {
        SetAsLargeIntImpl(value.SignedValue());
    } else {
        SetAsFloatImpl(VarToDouble(value));
    }
}

// ---- TBooleanField -------------------------------------------------------------------------

TBooleanField::TBooleanField() : TField(ftBoolean, 0) {}

bool TBooleanField::GetAsBoolean() const {
    uint16_t value = 0;
    if (!GetData(&value)) return false;
    // Any non-zero value reads as true, although SetAsBooleanImpl writes all sixteen bits set.
    return value != 0;
}

void TBooleanField::SetAsBooleanImpl(bool value) {
    const uint16_t stored = value ? 0xFFFF : 0;
    SetData(&stored);
}

std::string TBooleanField::GetAsString() const {
    uint16_t value = 0;
    if (!GetData(&value)) return {};
    return value != 0 ? "True" : "False";
}

void TBooleanField::SetAsStringImpl(const std::string& value) {
    // Has to come before the prefix test, because an empty string is a prefix of "True". A string
    // of spaces is not empty and is refused below.
    if (value.empty()) {
        Clear();
        return;
    }
    // Accepts the word or any leading part of it in any case, so "t", "TR" and "true" all match
    // "True". The size check keeps word[i] in range.
    auto isPrefixOf = [&](std::string_view word) {
        if (value.size() > word.size()) return false;
        for (size_t i = 0; i < value.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(value[i])) !=
                std::tolower(static_cast<unsigned char>(word[i])))
                return false;
        return true;
    };
    if (isPrefixOf("True"))
        SetAsBooleanImpl(true);
    else if (isPrefixOf("False"))
        SetAsBooleanImpl(false);
    else
        DatabaseError(rtl::Format(msg::InvalidBoolValue, value, DisplayName()), DataSet());
}

rtl::Variant TBooleanField::GetAsVariant() const {
    return rtl::Variant::FromBoolean(GetAsBoolean());
}

void TBooleanField::SetVarValue(const rtl::Variant& value) {
    // Text must pass the prefix test of SetAsStringImpl; other variants are converted by
    // VarToBool.
    if (VarIsText(value)) {
        SetAsStringImpl(VarToStr(value));
        return;
    }
    SetAsBooleanImpl(VarToBool(value));
}

}  // namespace db
