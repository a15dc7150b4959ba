// Arithmetic, inversion, comparison and the wide-to-ANSI reduction of TVexVariant.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/foundation/values/variant.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// Integer operations in the type's own width: computed in unsigned so that they wrap without
// undefined behaviour. Division truncates toward zero; a zero divisor and the one quotient that
// does not fit (the smallest value divided by -1) fail instead of trapping.
template <class T>
T IntegerOp(char op, T a, T b) {
    using U = std::make_unsigned_t<T>;
    // Narrow types compute in 32 bits and keep the low bytes, so -128 / -1 wraps to -128.
    constexpr bool narrow = sizeof(T) < 4;
    // Sums, differences and products keep the low bits of the type: for int8_t, 100 + 100 is 200,
    // stored as -56. Division is the one branch that can throw, so the other operators wrap
    // silently.
    switch (op) {
        case '+':
            return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
        case '-':
            return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
        case '*':
            return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
        default:
            if (b == 0) throw std::domain_error("Division by zero");
            if constexpr (narrow) {
                return static_cast<T>(static_cast<U>(int32_t{a} / int32_t{b}));
            } else if constexpr (std::is_signed_v<T>) {
                // For int32_t, -2147483648 / -1 would be 2147483648, one more than the type holds.
                // The test stays in the signed branch because an unsigned b compared with -1 would
                // match the largest value instead.
                if (a == std::numeric_limits<T>::min() && b == -1)
                    throw std::overflow_error("Integer overflow");
            }
            return static_cast<T>(a / b);
    }
}

// 16-bit unsigned operands promote to int, whose product can overflow: compute in 32-bit
// unsigned.
template <>
uint16_t IntegerOp<uint16_t>(char op, uint16_t a, uint16_t b) {
    // 65535 * 65535 is 4294836225, too big for int but within uint32_t; the cast back keeps the
    // low 16 bits, which are 1. A difference below zero wraps likewise: 3 - 5 gives 65534.
    const uint32_t x = a, y = b;
    switch (op) {
        case '+':
            return static_cast<uint16_t>(x + y);
        case '-':
            return static_cast<uint16_t>(x - y);
        case '*':
            return static_cast<uint16_t>(x * y);
        default:
            if (y == 0) throw std::domain_error("Division by zero");
            return static_cast<uint16_t>(x / y);
    }
}

template <>
int16_t IntegerOp<int16_t>(char op, int16_t a, int16_t b) {
    const auto r = IntegerOp<int32_t>(op, a, b);  // cannot overflow 32 bits
    // -32768 / -1 arrives here as 32768 and becomes -32768, so a 16-bit quotient wraps as an 8-bit
    // one does, while 32 and 64 bits raise an overflow.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(r)));
}

template <class T>
T FloatOp(char op, T a, T b) {
    switch (op) {
        case '+':
            return a + b;
        case '-':
            return a - b;
        case '*':
            return a * b;
        default:
            // -0.0 compares equal to 0 and is refused too. A NaN divisor passes the test and makes
            // the result NaN.
            if (b == 0) throw std::domain_error("Floating point division by zero");
            return a / b;
    }
}

}  // namespace

void TVexVariant::Add(const TVexVariant& value) {
    Arithmetic('+', value);
}
void TVexVariant::Sub(const TVexVariant& value) {
    Arithmetic('-', value);
}
void TVexVariant::Mul(const TVexVariant& value) {
    Arithmetic('*', value);
}

// IntegerOp and FloatOp report a zero divisor or an unrepresentable quotient as standard
// exceptions; they leave here as DivisionError with the same text. An EVexException, such as the
// one for a type that cannot be divided, passes through with its own code.
void TVexVariant::Division(const TVexVariant& value) {
    try {
        Arithmetic('/', value);
    } catch (const EVexException&) {
        throw;
    } catch (const std::exception& e) {
        throw EVexException(err::DivisionError, e.what());
    }
}

// Works in place: this value is cast to the common type, both operands are read through that
// type's getters, and the setter stores the result. Both are read before anything is stored, so
// value may be this same object. The cast comes first, so a division that fails leaves this value
// already in the common type.
void TVexVariant::Arithmetic(char op, const TVexVariant& value) {
    if (value.IsNull()) {
        // A null right operand makes the result null, except when text is concatenated: 5 + null
        // is null, while 'ab' + null stays 'ab'.
        if (!(op == '+' && IsStringDataType())) SetNull();
        return;
    }
    if (IsNull()) {
        // Null text plus a value becomes a copy of that value, type included. Copying rather than
        // linking keeps the result independent of the operand's lifetime.
        if (op == '+' && IsStringDataType()) Assign(value, true);
        return;
    }
    const TVexBaseFieldType t = GetOperatorResultType(FDataType, value.FDataType, false);
    Cast(t);
    switch (t) {
        case bftChar:
        case bftVarchar:
            // Text supports concatenation alone; the other operators leave the switch and reach
            // the error at the end.
            if (op != '+') break;
            SetAsAnsiString(AsAnsiString() + value.AsAnsiString());
            return;
        case bftWideChar:
        case bftWideVarchar:
            if (op != '+') break;
            SetAsWideString(AsWideString() + value.AsWideString());
            return;
        case bftSignedInt8:
            SetAsShortint(IntegerOp(op, AsShortint(), value.AsShortint()));
            return;
        case bftSignedInt16:
            SetAsSmallint(IntegerOp(op, AsSmallint(), value.AsSmallint()));
            return;
        case bftSignedInt32:
            SetAsInteger(IntegerOp(op, AsInteger(), value.AsInteger()));
            return;
        case bftSignedInt64:
            SetAsInt64(IntegerOp(op, AsInt64(), value.AsInt64()));
            return;
        case bftUnsignedInt8:
            SetAsByte(IntegerOp(op, AsByte(), value.AsByte()));
            return;
        case bftUnsignedInt16:
            SetAsWord(IntegerOp(op, AsWord(), value.AsWord()));
            return;
        case bftUnsignedInt32:
            SetAsCardinal(IntegerOp(op, AsCardinal(), value.AsCardinal()));
            return;
        case bftSingle:
            SetAsSingle(FloatOp(op, AsSingle(), value.AsSingle()));
            return;
        case bftDouble:
            SetAsDouble(FloatOp(op, AsDouble(), value.AsDouble()));
            return;
        case bftExtended:
            SetAsExtended(FloatOp(op, AsExtended(), value.AsExtended()));
            return;
        case bftCurrency:
            SetAsCurrency(FloatOp(op, AsCurrency(), value.AsCurrency()));
            return;
        case bftDate:
            SetAsVexDate(IntegerOp(op, AsVexDate(), value.AsVexDate()));
            return;
        case bftTime:
            SetAsVexTime(IntegerOp(op, AsVexTime(), value.AsVexTime()));
            return;
        case bftDateTime: {
            const TVexDateTime a = AsVexDateTime(), b = value.AsVexDateTime();
            TVexDateTime r{IntegerOp(op, a.Date, b.Date), IntegerOp(op, a.Time, b.Time)};
            // Dates and times are combined separately, so a sum of times can exceed a day. With
            // 86,400,000 milliseconds to the day, 50,000,000 + 40,000,000 adds one to the date and
            // leaves 3,600,000 as the time.
            if (r.Time >= MSecsPerDay) {
                r.Date = IntegerOp('+', r.Date, r.Time / MSecsPerDay);
                r.Time %= MSecsPerDay;
            }
            SetAsVexDateTime(r);
            return;
        }
        case bftLogical:
            SetAsBoolean(AsBoolean() || value.AsBoolean());
            return;
        default:
            break;
    }
    // Reached by types without a case above and by text with an operator other than '+'. The error
    // depends on the operator, so 'a' * 'b' reports the multiply one.
    const TVexError& error = op == '+'   ? err::NotNumericArgumentToAdd
                             : op == '-' ? err::NotNumericArgumentToSubtract
                             : op == '*' ? err::NotNumericArgumentToMultiply
                                         : err::NotNumericArgumentToDivide;
    throw EVexException(error, std::string(1, op));
}

void TVexVariant::InvertValue() {
    if (IsNull()) return;
    switch (FDataType) {
        case bftSignedInt8:
            // Negating -128 wraps back to -128, and the 16-bit case behaves alike; the 32-bit and
            // 64-bit cases raise an overflow for their smallest value.
            SetAsShortint(IntegerOp<int8_t>('-', 0, AsShortint()));
            return;
        case bftSignedInt16:
            SetAsSmallint(IntegerOp<int16_t>('-', 0, AsSmallint()));
            return;
        case bftSignedInt32:
        case bftDate: {
            // Reading and storing under FDataType lets integers and dates share this branch, and a
            // date stays a date. The smallest value has no positive counterpart, so it must be
            // stopped before the negation.
            const int32_t v = Get<int32_t>(FDataType);
            if (v == std::numeric_limits<int32_t>::min())
                throw std::overflow_error("Integer overflow");
            Set(FDataType, -v);
            return;
        }
        case bftSignedInt64: {
            const int64_t v = AsInt64();
            if (v == std::numeric_limits<int64_t>::min())
                throw std::overflow_error("Integer overflow");
            SetAsInt64(-v);
            return;
        }
        case bftUnsignedInt8:
            // Unsigned types negate modulo their range: 5 becomes 251 here.
            SetAsByte(IntegerOp<uint8_t>('-', 0, AsByte()));
            return;
        case bftUnsignedInt16:
            SetAsWord(IntegerOp<uint16_t>('-', 0, AsWord()));
            return;
        case bftUnsignedInt32:
            SetAsCardinal(IntegerOp<uint32_t>('-', 0, AsCardinal()));
            return;
        case bftSingle:
            SetAsSingle(-AsSingle());
            return;
        case bftDouble:
            SetAsDouble(-AsDouble());
            return;
        case bftExtended:
            SetAsExtended(-AsExtended());
            return;
        case bftCurrency:
            SetAsCurrency(-AsCurrency());
            return;
        case bftLogical:
            SetAsBoolean(!AsBoolean());
            return;
        default:
            // Times and date-times end up here along with text and blobs, although a plain date
            // can be negated.
            throw EVexException(err::CannotInvertNotNumeric, BaseFieldTypeToString(FDataType));
    }
}

TVexCompareResult TVexVariant::Compare(const TVexVariant& value, bool trueFalseNullLogic,
                                       bool caseInsensitive, bool partialKey) const {
    // A partial comparison passes the length of the right-hand text, so 'abc' against 'ab' is
    // limited to 2 characters. StrLen gives -1 for a null or non-text value, the same argument as
    // for a full comparison.
    const TVexCompareResult r =
        CompareValues(FPData, value.FPData, FDataType, value.FDataType, IsNull(), value.IsNull(),
                      partialKey ? value.StrLen() : -1, caseInsensitive, LOCALE_USER_DEFAULT,
                      FDataSize, value.FDataSize);
    return trueFalseNullLogic ? r : WithNullsLowest(r);
}

void TVexVariant::TryToReduceWideStringToAnsiString() {
    if (!IsWideStringDataType()) return;
    const std::u16string wide = AsWideString();
    const std::string ansi = rtl::Utf16ToUtf8(wide);
    if (rtl::Utf8ToUtf16(ansi) != wide) return;
    // The type has to be dropped first: the setter converts into the current type, so without this
    // the text would be turned back into wide text. Both strings are local copies and survive the
    // release.
    Clear(bftUnknown);
    SetAsAnsiString(ansi);
}

}  // namespace vex
