// Arithmetic, rounding, string, CAST, CASE/COALESCE and MIMETOBIN nodes.
#include "engine/sql/expr_functions.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "engine/foundation/core/string_formats.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/foundation/values/wide_strings.h"
#include "engine/sql/errors.h"
#include "engine/sql/reserved_words.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/text.h"

namespace vex::sql {

namespace {

// The test leans on the order of the enum: a type counts as an integer when it lies between these
// two enumerators, both included. Moving or inserting enumerators there changes which operands
// take the exact integer path.
bool IsIntegerType(TVexBaseFieldType t) {
    return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}

// Bounds are given in 128 bits so that signed 64-bit and unsigned 32-bit limits can be compared in
// one type. For a type that is not an integer the result is false and low and high stay unset, so
// callers must test the result before reading them.
bool IntegerRange(TVexBaseFieldType t, __int128& low, __int128& high) {
    switch (t) {
        case bftSignedInt8:
            low = INT8_MIN;
            high = INT8_MAX;
            return true;
        case bftSignedInt16:
            low = INT16_MIN;
            high = INT16_MAX;
            return true;
        case bftSignedInt32:
            low = INT32_MIN;
            high = INT32_MAX;
            return true;
        case bftSignedInt64:
            low = INT64_MIN;
            high = INT64_MAX;
            return true;
        case bftUnsignedInt8:
            low = 0;
            high = UINT8_MAX;
            return true;
        case bftUnsignedInt16:
            low = 0;
            high = UINT16_MAX;
            return true;
        case bftUnsignedInt32:
            low = 0;
            high = UINT32_MAX;
            return true;
        default:
            return false;
    }
}

// v := r (within t's range) as a value of type t; a value of that type keeps its block.
void SetIntegerOf(TVexVariant& v, TVexBaseFieldType t, __int128 r) {
    if (v.DataType() != t) v.Clear(t);
    switch (t) {
        case bftSignedInt8:
            v.SetAsShortint(static_cast<int8_t>(r));
            break;
        case bftSignedInt16:
            v.SetAsSmallint(static_cast<int16_t>(r));
            break;
        case bftSignedInt32:
            v.SetAsInteger(static_cast<int32_t>(r));
            break;
        case bftUnsignedInt8:
            v.SetAsByte(static_cast<uint8_t>(r));
            break;
        case bftUnsignedInt16:
            v.SetAsWord(static_cast<uint16_t>(r));
            break;
        case bftUnsignedInt32:
            v.SetAsCardinal(static_cast<uint32_t>(r));
            break;
        // Only bftSignedInt64 reaches this branch, because IntegerArithmetic has already turned
        // away types without an integer range. The casts in this switch narrow silently, so the
        // range check has to come before the call.
        default:
            v.SetAsInt64(static_cast<int64_t>(r));
            break;
    }
}

// a op b of integers of types ta and tb in their common integer type, into v; false when they
// have none. A result outside that type is an error.
bool IntegerArithmetic(char op, TVexBaseFieldType ta, __int128 a, TVexBaseFieldType tb, __int128 b,
                       TVexVariant& v) {
    // The common type decides both the permitted range and the type of the result. When it is not
    // an integer type, v is left untouched and the caller can try another way.
    const TVexBaseFieldType t = GetOperatorResultType(ta, tb, false);
    __int128 low, high;
    if (!IntegerRange(t, low, high)) return false;
    // Two 64-bit operands give a product of at most 2^126 in magnitude, so the 128-bit calculation
    // cannot overflow before the range check. With a signed 32-bit common type, 2147483647 + 1
    // gives 2147483648, which is above high and raises the error. An operator other than + or - is
    // taken as multiplication.
    const __int128 r = op == '+' ? a + b : op == '-' ? a - b : a * b;
    if (r < low || r > high) throw EVexException(err::IntegerOverflow, std::string(1, op));
    SetIntegerOf(v, t, r);
    return true;
}

// +, - and * of two integers in the common integer type; a result outside it is an error.
bool TryIntegerArithmetic(char op, TVexVariant& acc, const TVexVariant& operand) {
    // NULL operands are declined here with acc unchanged, which leaves the rules for NULL to the
    // steps that the caller tries next.
    if (acc.IsNull() || operand.IsNull()) return false;
    if (!IsIntegerType(acc.DataType()) || !IsIntegerType(operand.DataType())) return false;
    // Both integers are passed by value, so acc can serve as the left operand and as the
    // destination of the result.
    return IntegerArithmetic(op, acc.DataType(), acc.AsAnyInteger(), operand.DataType(),
                             operand.AsAnyInteger(), acc);
}

// A date, time or date-time moved by a number of days (a fraction moves the time).
bool TryDateArithmetic(char op, TVexVariant& acc, const TVexVariant& operand) {
    const TVexVariant* date = nullptr;
    const TVexVariant* days = nullptr;
    // A date may stand on the left of + or -, but on the right only of +. A number minus a date,
    // or two dates together, returns false with acc unchanged.
    if (acc.IsDateTimeDataType() && operand.IsNumericDataType()) {
        date = &acc;
        days = &operand;
    } else if (op == '+' && acc.IsNumericDataType() && operand.IsDateTimeDataType()) {
        date = &operand;
        days = &acc;
    } else {
        return false;
    }
    // The result takes the type of the date side even when acc held the number, so NULL + date has
    // the date's type.
    if (acc.IsNull() || operand.IsNull()) {
        acc.Clear(date->DataType());
        return true;
    }
    // Type, day count and base are read out before acc is cleared, because either date or days
    // points at acc itself.
    const TVexBaseFieldType t = date->DataType();
    const double n = days->AsDouble();
    double base = t == bftDate   ? date->AsTDate()
                  : t == bftTime ? date->AsTTime()
                                 : date->AsTDateTime();
    const double r = op == '+' ? base + n : base - n;
    // The result must be finite and within 3,000,000 days of zero on either side. NaN is caught by
    // the finite test, since a comparison with the limit alone would let it through.
    if (!std::isfinite(r) || std::fabs(r) > 3.0e6)
        throw EVexException(err::IntegerOverflow, std::string(1, op));
    acc.Clear(t);
    // A time keeps only its fraction of a day, so it wraps at midnight in both directions: 0.75 +
    // 0.5 = 1.25 becomes 0.25, and 0.25 - 0.5 = -0.25 becomes 0.75, as floor gives -1.
    if (t == bftDate)
        acc.SetAsTDate(r);
    else if (t == bftTime)
        acc.SetAsTTime(r - std::floor(r));
    else
        acc.SetAsTDateTime(r);
    return true;
}

std::string TypeName(const TVexVariant& v) {
    return BaseFieldTypeToString(v.DataType());
}

// The attempts run from the most specific to the most general, and each one that returns false
// leaves acc as it was. Integers go first so that overflow is detected in their common type; what
// remains, including NULL with a non-date operand, goes to the variant's own Add.
void AddValue(TVexVariant& acc, const TVexVariant& operand) {
    if (TryIntegerArithmetic('+', acc, operand)) return;
    if (TryDateArithmetic('+', acc, operand)) return;
    acc.Add(operand);
}

// Subtraction never joins texts.
void SubtractValue(TVexVariant& acc, const TVexVariant& operand) {
    // A NULL of string type passes this test and ends as a NULL result further down, whereas a
    // BLOB operand is refused even when it is NULL. The check stands before the attempts so that
    // no text is converted to a number.
    if ((acc.IsStringDataType() && !acc.IsNull()) ||
        (operand.IsStringDataType() && !operand.IsNull()) || acc.IsBlobDataType() ||
        operand.IsBlobDataType())
        throw EVexException(err::InvalidArithmeticOperands, "-", TypeName(acc), TypeName(operand));
    if (TryIntegerArithmetic('-', acc, operand)) return;
    if (TryDateArithmetic('-', acc, operand)) return;
    // The NULL result keeps the type of the left operand.
    if (acc.IsNull() || operand.IsNull()) {
        acc.SetNull(acc.DataType());
        return;
    }
    // Taking a date from something that is not a date has no meaning here. Two date operands do
    // pass and are handled by Sub.
    if (operand.IsDateTimeDataType() && !acc.IsDateTimeDataType())
        throw EVexException(err::InvalidArithmeticOperands, "-", TypeName(acc), TypeName(operand));
    acc.Sub(operand);
}

void MultiplyValue(TVexVariant& acc, const TVexVariant& operand) {
    if (TryIntegerArithmetic('*', acc, operand)) return;
    acc.Mul(operand);
}

// The variant reports a value that cannot be negated with a standard exception; it is translated
// here so that callers see the same overflow error as for the other operators.
void Negate(TVexVariant& v) {
    try {
        v.InvertValue();
    } catch (const std::overflow_error&) {
        throw EVexException(err::IntegerOverflow, "-");
    }
}

const char* MathName(TVexDataOperator op) {
    switch (op) {
        case doACOS:
            return "ACOS";
        case doASIN:
            return "ASIN";
        case doLOG:
            return "LOG";
        case doSQRT:
            return "SQRT";
        case doEXP:
            return "EXP";
        case doPOWER:
            return "POWER";
        case doCEIL:
            return "CEIL";
        case doFLOOR:
            return "FLOOR";
        case doROUND:
            return "ROUND";
        // ATAN, COS and SIN also go through CheckedMath, but for finite arguments their results
        // are finite, so an error never needs their names.
        default:
            return "unknown";
    }
}

// Turns both NaN and infinity into an SQL error: POWER(-8, 0.5) has no real result, and EXP(1000)
// is too large for a double.
double CheckedMath(TVexDataOperator op, double r) {
    if (!std::isfinite(r)) throw EVexException(err::MathArgumentOutOfRange, MathName(op));
    return r;
}

// A whole number that must fit 64 bits.
int64_t ToInt64(TVexDataOperator op, long double r) {
    // The condition is written as a negated range so that NaN, which fails every comparison, is
    // rejected too. The upper bound is exclusive because 2^63 itself does not fit, while -2^63
    // does.
    if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
        throw EVexException(err::MathArgumentOutOfRange, MathName(op));
    return static_cast<int64_t>(r);
}

// Ties go to the even neighbour under the default floating-point rounding mode: 2.5 gives 2 and
// 3.5 gives 4. The argument must already lie within the 64-bit range, since the cast does not
// check it.
int64_t RoundHalfEven(long double v) {
    return static_cast<int64_t>(std::nearbyintl(v));
}

}  // namespace

// --- arithmetic ---

bool TVexExprNodeArithmetic::StoredIntegerArithmetic() {
    // A shortcut for exactly two operands that works on stored field data without evaluating the
    // children. False means that nothing was written to Value and GetDataValue has to take the
    // general path.
    if (!DirectEvaluation || Children.size() != 2) return false;
    const TVexExprNode* right = Children[1].get();
    char op = '*';
    if (Operator == doADD) {
        op = '+';
        // The grammar's "a - b" is a + (-b).
        if (const auto* term = NodeAs<TVexExprNodeArithmetic>(right);
            term != nullptr && term->IsNegation()) {
            // Subtracting the operand below the negation avoids negating it first. For -1 -
            // (-2147483648) in 32 bits the difference 2147483647 fits, although 2147483648 as an
            // intermediate value would not.
            op = '-';
            right = term->Children[0].get();
        }
    } else if (Operator != doMUL) {
        return false;
    }
    TVexStoredOperand a, b;
    if (!ReadStoredOperand(Children[0].get(), a) || !ReadStoredOperand(right, b)) return false;
    // A NULL, absent data or a non-integer type is left to the general path, which applies the
    // full rules for NULL, dates and other types.
    if (a.Null || b.Null || a.Data == nullptr || b.Data == nullptr || !IsIntegerType(a.Type) ||
        !IsIntegerType(b.Type))
        return false;
    return IntegerArithmetic(op, a.Type, LoadAnyInteger(a.Data, a.Type), b.Type,
                             LoadAnyInteger(b.Data, b.Type), Value);
}

TVexVariant* TVexExprNodeArithmetic::GetDataValue() {
    // Results are written to the node's own Value and returned as a pointer to it, so the next
    // evaluation of this node overwrites what the caller sees.
    if (StoredIntegerArithmetic()) return &Value;
    switch (Operator) {
        case doADD: {
            // The operand is copied, not linked, because the steps that follow change Value in
            // place and would otherwise alter the child's value.
            Value.Assign(*Children[0]->GetDataValue(), true);
            for (size_t i = 1; i < Children.size(); ++i) {
                auto* term = NodeAs<TVexExprNodeArithmetic>(Children[i].get());
                // As in StoredIntegerArithmetic, a negated term is subtracted instead of being
                // evaluated and added. This also makes SubtractValue's ban on text operands apply
                // to a - b.
                if (term != nullptr && term->IsNegation())
                    SubtractValue(Value, *term->Children[0]->GetDataValue());
                else
                    AddValue(Value, *Children[i]->GetDataValue());
            }
            return &Value;
        }
        // This operator has a single operand and means negation; a subtraction of two values
        // arrives as doADD with a negated term.
        case doSUB:
            Value.Assign(*Children[0]->GetDataValue(), true);
            Negate(Value);
            return &Value;
        case doMUL:
            Value.Assign(*Children[0]->GetDataValue(), true);
            for (size_t i = 1; i < Children.size(); ++i)
                MultiplyValue(Value, *Children[i]->GetDataValue());
            return &Value;
        case doDIV:
            Value.Assign(*Children[0]->GetDataValue(), true);
            Value.Division(*Children[1]->GetDataValue());
            return &Value;
        case doABS: {
            Value.Assign(*Children[0]->GetDataValue(), true);
            // NULL, non-numeric and non-negative values pass through unchanged. Using Negate keeps
            // the operand's type and reports a value whose negation does not fit.
            if (!Value.IsNull() && Value.IsNumericDataType() && Value.AsDouble() < 0) Negate(Value);
            return &Value;
        }
        case doSQR: {
            TVexVariant* x = Children[0]->GetDataValue();
            Value.Assign(*x, true);
            // The child's value and Value are separate copies here, so x keeps the original factor
            // while Value takes the product. Integer squares are range-checked by MultiplyValue.
            MultiplyValue(Value, *x);
            return &Value;
        }
        case doCEIL:
        case doFLOOR: {
            const double x = Children[0]->GetDataValue()->AsDouble();
            // Rounding happens in floating point first, and only a whole number within 64 bits is
            // accepted. CEIL(-1.5) gives -1 and FLOOR(-1.5) gives -2.
            const int64_t r = ToInt64(Operator, Operator == doCEIL ? std::ceil(x) : std::floor(x));
            Value.Clear(bftSignedInt64);
            Value.SetAsInt64(r);
            return &Value;
        }
        case doSIGN: {
            const double x = Children[0]->GetDataValue()->AsDouble();
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(x > 0 ? 1 : x < 0 ? -1 : 0);
            return &Value;
        }
        case doRAND: {
            const int32_t n = Children[0]->GetDataValue()->AsInteger();
            // Each thread has its own generator, seeded once on first use, so evaluations in
            // parallel share no generator state and need no lock.
            thread_local std::mt19937 generator{std::random_device{}()};
            Value.Clear(bftSignedInt32);
            // The bounds of the distribution are inclusive, hence n - 1: RAND(6) gives 0 to 5.
            // Zero or a negative n gives 0 without using the generator, since the distribution
            // would have an invalid range.
            Value.SetAsInteger(
                n <= 0 ? 0 : std::uniform_int_distribution<int32_t>(0, n - 1)(generator));
            return &Value;
        }
        case doROUND: {
            const size_t n = Children.size();
            if (n < 1 || n > 3) return &Value;
            const double x = Children[0]->GetDataValue()->AsDouble();
            if (n == 1) {
                // With one argument, rounding is to a whole number with ties to even, so 2.5 gives
                // 2. DecimalRound hands back NaN, infinite and very large values unrounded;
                // ToInt64 then rejects those that do not fit.
                const int64_t r = ToInt64(Operator, std::nearbyintl(DecimalRoundDbl(0, 1, x)));
                Value.Clear(bftSignedInt64);
                Value.SetAsInt64(r);
                return &Value;
            }
            const int32_t digits = Children[1]->GetDataValue()->AsInteger();
            uint8_t mode = 1;
            if (n == 3) {
                const int32_t word = Children[2]->GetDataValue()->AsInteger();
                // The mode arrives as a reserved-word number, and the words from rwHALFEVEN to
                // rwRNDUP map in order to the modes of DecimalRound, starting at 1. Their order is
                // therefore part of the contract. A number outside the range becomes mode 0, which
                // leaves the value unrounded.
                mode = word >= rwHALFEVEN && word <= rwRNDUP
                           ? static_cast<uint8_t>(word - rwHALFEVEN + 1)
                           : 0;
            }
            Value.Clear(bftDouble);
            Value.SetAsDouble(static_cast<double>(DecimalRoundDbl(digits, mode, x)));
            return &Value;
        }
        case doACOS:
        case doASIN: {
            const double x = Children[0]->GetDataValue()->AsDouble();
            // Negating the range test makes NaN raise the error along with values outside -1 to 1.
            if (!(x >= -1.0 && x <= 1.0))
                throw EVexException(err::MathArgumentOutOfRange, MathName(Operator));
            Value.Clear(bftDouble);
            Value.SetAsDouble(Operator == doACOS ? std::acos(x) : std::asin(x));
            return &Value;
        }
        case doATAN:
        case doCOS:
        case doEXP:
        case doLOG:
        case doSIN:
        case doSQRT: {
            const double x = Children[0]->GetDataValue()->AsDouble();
            double r;
            switch (Operator) {
                case doATAN:
                    r = std::atan(x);
                    break;
                case doCOS:
                    r = std::cos(x);
                    break;
                case doEXP:
                    r = std::exp(x);
                    break;
                case doLOG:
                    // Zero and negative arguments are turned into NaN, which CheckedMath reports
                    // as an argument error. SQRT does the same for negative arguments but accepts
                    // zero.
                    r = x > 0 ? std::log(x) : NAN;
                    break;
                case doSIN:
                    r = std::sin(x);
                    break;
                default:
                    r = x >= 0 ? std::sqrt(x) : NAN;
                    break;
            }
            Value.Clear(bftDouble);
            // Only a finite argument with a non-finite result counts as an error. An argument that
            // is already infinite or NaN passes its result on unchecked.
            Value.SetAsDouble(std::isfinite(x) ? CheckedMath(Operator, r) : r);
            return &Value;
        }
        case doPOWER: {
            const double x = Children[0]->GetDataValue()->AsDouble();
            const double y = Children[1]->GetDataValue()->AsDouble();
            Value.Clear(bftDouble);
            // Unlike the one-argument functions, POWER checks its result whatever the arguments
            // were. POWER(0, -1) is infinite and raises the error.
            Value.SetAsDouble(CheckedMath(Operator, std::pow(x, y)));
            return &Value;
        }
        default:
            throw EVexException(err::UnknownArithmeticOperator, OperatorToString(Operator));
    }
}

// The types reported here have to agree with what GetDataValue stores: CEIL, FLOOR and
// one-argument ROUND store 64-bit integers, SIGN and RAND store 32-bit ones. A new operator with a
// result other than double needs a case in both methods.
TVexAdvancedFieldType TVexExprNodeArithmetic::GetDataType() {
    switch (Operator) {
        case doADD:
        case doSUB:
        case doMUL:
        case doDIV:
            return TVexExprNode::GetDataType();
        case doABS:
        case doSQR:
            return Children.empty() ? aftUnknown : Children[0]->GetDataType();
        case doCEIL:
        case doFLOOR:
            return aftLargeint;
        case doSIGN:
        case doRAND:
            return aftInteger;
        case doROUND:
            return Children.size() == 1 ? aftLargeint : aftDouble;
        default:
            return aftDouble;
    }
}

// --- decimal rounding ---

bool IsNanOrInf(long double value) {
    return !std::isfinite(value);
}

// The value is scaled so that the last wanted digit becomes the units digit, rounded to a whole
// number and scaled back. Negative digits round to the left of the decimal point: 1250 with -2
// digits and mode 1 becomes 12.5, then 12, then 1200.
long double DecimalRound(int32_t digits, uint8_t mode, double maxRelErr, long double value) {
    if (IsNanOrInf(value) || mode == 0) return value;
    long double scale = 1;
    // Widening before the negation keeps the smallest 32-bit number of digits from overflowing.
    int64_t magnitude = digits < 0 ? -static_cast<int64_t>(digits) : digits;
    if (magnitude > 4932) magnitude = 4932;  // beyond this the scale is infinite anyway
    for (int64_t i = 0; i < magnitude; ++i) scale *= 10;
    const long double x = digits >= 0 ? value * scale : value / scale;
    // This is the distance within which a scaled value still counts as lying on a tie or on a
    // whole number. It is scaled in the same way as the value, so it remains relative to it.
    long double fuzz = std::fabs(value * maxRelErr);
    fuzz = digits >= 0 ? fuzz * scale : fuzz / scale;
    // Besides skipping needless work, this keeps the values passed to RoundHalfEven within 64
    // bits, provided that maxRelErr is tiny. An infinite x also ends here.
    if (IsNanOrInf(x) || std::fabs(x) >= 9.2e18L) return value;  // no fraction left to round
    long double r;
    const long double ax = std::fabs(x);
    switch (mode) {
        case 1: {
            // Ties go to the even digit even when the binary value lies slightly beside the tie.
            // For 1.015 and two digits x is about 101.5: the low side gives 101, which is odd, so
            // the high side gives 102 and the result is 1.02. For 1.025 the low side already gives
            // 102 and is kept.
            const int64_t lo = RoundHalfEven(x - fuzz);
            r = (lo % 2 != 0) ? RoundHalfEven(x + fuzz) : lo;
            break;
        }
        case 2:
            // Adding the fuzz pushes ties upwards, towards positive infinity: 2.5 gives 3 and -2.5
            // gives -2.
            r = RoundHalfEven(x + fuzz);
            break;
        case 3:
            // The mirror image of mode 2, with ties going down: 2.5 gives 2 and -2.5 gives -3.
            r = RoundHalfEven(x - fuzz);
            break;
        case 4:
            // Working on the absolute value sends ties towards zero for both signs: 2.5 gives 2
            // and -2.5 gives -2 once the sign is restored.
            r = RoundHalfEven(ax - fuzz);
            break;
        case 5:
            // Ties go away from zero: 2.5 gives 3 and -2.5 gives -3.
            r = RoundHalfEven(ax + fuzz);
            break;
        case 6:
            // Rounds down to the next whole number: 2.7 becomes 2.2 and gives 2, -2.2 becomes -2.7
            // and gives -3. The fuzz is essential for whole numbers: 3 - 0.5 is a tie that would
            // go to 2, but slightly above 2.5 it stays 3.
            r = RoundHalfEven(x + fuzz - 0.5L);
            break;
        case 7:
            // Rounds up: 2.2 becomes 2.7 and gives 3, -2.7 gives -2. Here the fuzz is subtracted
            // so that 2 + 0.5 falls just below the tie and stays 2.
            r = RoundHalfEven(x - fuzz + 0.5L);
            break;
        case 8:
            // The method of mode 6 on the absolute value, which cuts towards zero: 2.7 gives 2 and
            // -2.7 gives -2.
            r = RoundHalfEven(ax + fuzz - 0.5L);
            break;
        case 9:
            // The method of mode 7 on the absolute value, which moves away from zero: 2.2 gives 3
            // and -2.2 gives -3.
            r = RoundHalfEven(ax - fuzz + 0.5L);
            break;
        default:
            r = RoundHalfEven(x);
            break;
    }
    long double result = digits >= 0 ? r / scale : r * scale;
    // These four modes rounded the absolute value, so the sign is put back here. The other modes
    // worked on x itself and already carry it; the list must follow the cases that use ax.
    if ((mode == 4 || mode == 5 || mode == 8 || mode == 9) && !(value >= 0)) result = -result;
    return result;
}

// The relative error supplied here is larger than the rounding error of storing a decimal number
// as a double, about 1.1e-16. A decimal tie is therefore recognised whichever side of it the
// stored value lies on.
long double DecimalRoundDbl(int32_t digits, uint8_t mode, double value) {
    return DecimalRound(digits, mode, 5.481726184209375e-16, static_cast<long double>(value));
}

// --- string functions ---

void TVexExprNodeStringFunction::PrepareFirstOperand() {
    Value.Assign(*Children[0]->GetDataValue(), true);
    // Wide strings keep their width, since they count as strings already. A NULL of another type
    // is only given the string type, and other values are converted to their text.
    if (!Value.IsStringDataType()) {
        if (Value.IsNull())
            Value.Clear(bftVarchar);
        else
            Value.Cast(bftVarchar);
    }
}

namespace {

// Covers the space and the control characters below it; other blanks, such as the no-break space,
// are kept.
bool IsTrimmed(char16_t c) {
    return c <= 32;
}

// Text of a value as UTF-16 or UTF-8; NULL reads as empty.
struct TText {
    // This flag tells which of the two strings holds the text; the other one stays empty.
    // StoreText relies on it to write the text back in the same width.
    bool Wide;
    std::string Ansi;
    std::u16string WideText;
};

TText TextOf(const TVexVariant& v) {
    TText t{v.IsWideStringDataType(), {}, {}};
    if (t.Wide)
        t.WideText = v.AsWideString();
    else
        t.Ansi = v.AsAnsiString();
    return t;
}

void StoreText(TVexVariant& v, const TText& t) {
    if (t.Wide)
        v.SetAsWideString(t.WideText);
    else
        v.SetAsAnsiString(t.Ansi);
}

// The count is in characters, not in bytes or UTF-16 units, so positions and lengths in SQL do not
// depend on how the text is stored.
int32_t CharCount(const TText& t) {
    return static_cast<int32_t>(t.Wide ? rtl::Utf16CharCount(t.WideText)
                                       : rtl::Utf8CharCount(t.Ansi));
}

// Applies the rules of PrepareFirstOperand to a separate variable, for functions that need several
// texts or return a number in Value.
void CopyAsText(TVexVariant& dest, const TVexVariant& source) {
    dest.Assign(source, true);
    if (!dest.IsStringDataType()) {
        if (dest.IsNull())
            dest.Clear(bftVarchar);
        else
            dest.Cast(bftVarchar);
    }
}

}  // namespace

TVexVariant* TVexExprNodeStringFunction::GetDataValue() {
    switch (Operator) {
        case doCONCAT:
            // Making the first operand text before the loop means that Add starts from a string,
            // so that 1 || 2 joins digits instead of adding numbers.
            PrepareFirstOperand();
            for (size_t i = 1; i < Children.size(); ++i) Value.Add(*Children[i]->GetDataValue());
            return &Value;
        case doUPPER:
        case doLOWER:
        case doTRIM:
        case doLTRIM:
        case doRTRIM: {
            PrepareFirstOperand();
            // Without this exit a NULL would be read as empty text and stored back as a value that
            // is not NULL.
            if (Value.IsNull()) return &Value;
            TText t = TextOf(Value);
            if (Operator == doUPPER || Operator == doLOWER) {
                if (t.Wide)
                    t.WideText = Operator == doUPPER ? WideUpperCaseString(t.WideText)
                                                     : WideLowerCaseString(t.WideText);
                else
                    t.Ansi = Operator == doUPPER ? rtl::UpperCaseUtf8(t.Ansi)
                                                 : rtl::LowerCaseUtf8(t.Ansi);
            } else {
                const bool left = Operator != doRTRIM, right = Operator != doLTRIM;
                if (t.Wide) {
                    // Both scans stop where b meets e, so text made only of blanks ends as an
                    // empty range and gives an empty string.
                    size_t b = 0, e = t.WideText.size();
                    while (left && b < e && IsTrimmed(t.WideText[b])) ++b;
                    while (right && e > b && IsTrimmed(t.WideText[e - 1])) --e;
                    t.WideText = t.WideText.substr(b, e - b);
                } else {
                    size_t b = 0, e = t.Ansi.size();
                    // The cast matters where char is signed: the bytes of non-ASCII UTF-8
                    // characters would be negative there, pass the comparison and be trimmed away.
                    auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
                    while (left && b < e && trimmed(t.Ansi[b])) ++b;
                    while (right && e > b && trimmed(t.Ansi[e - 1])) --e;
                    t.Ansi = t.Ansi.substr(b, e - b);
                }
            }
            StoreText(Value, t);
            return &Value;
        }
        case doLENGTH: {
            TVexVariant text;
            CopyAsText(text, *Children[0]->GetDataValue());
            // The length of NULL is 0, not NULL.
            const int32_t n = text.IsNull() ? 0 : CharCount(TextOf(text));
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(n);
            return &Value;
        }
        case doPOS: {
            TVexVariant sub, s;
            CopyAsText(sub, *Children[0]->GetDataValue());
            CopyAsText(s, *Children[1]->GetDataValue());
            // Positions count from 1. Zero stays the answer when the text is not found, when the
            // searched text is empty or when either operand is NULL.
            int32_t position = 0;
            if (!sub.IsNull() && !s.IsNull()) {
                // If either side is wide, both are read as UTF-16 so that the search compares like
                // with like.
                if (sub.IsWideStringDataType() || s.IsWideStringDataType()) {
                    const std::u16string a = sub.AsWideString(), b = s.AsWideString();
                    // An empty search text has to be ruled out first, because find would report it
                    // at offset 0 and the result would be 1.
                    const size_t at = a.empty() ? std::u16string::npos : b.find(a);
                    if (at != std::u16string::npos)
                        position = static_cast<int32_t>(
                                       rtl::Utf16CharCount(std::u16string_view(b).substr(0, at))) +
                                   1;
                } else {
                    const std::string a = sub.AsAnsiString(), b = s.AsAnsiString();
                    const size_t at = a.empty() ? std::string::npos : b.find(a);
                    // The byte offset is turned into a character position by counting the
                    // characters before it. In a text of one two-byte character followed by "a",
                    // "a" is found at byte 2 with one character before it, so the position is 2.
                    if (at != std::string::npos)
                        position = static_cast<int32_t>(
                                       rtl::Utf8CharCount(std::string_view(b).substr(0, at))) +
                                   1;
                }
            }
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(position);
            return &Value;
        }
        case doSUBSTRING: {
            const int32_t start = Children[1]->GetDataValue()->AsInteger();
            TVexVariant s;
            CopyAsText(s, *Children[0]->GetDataValue());
            int64_t length;
            // Without a length argument the whole character count is used, which is enough to
            // reach the end from any start.
            if (Children.size() > 2)
                length = Children[2]->GetDataValue()->AsInteger();
            else
                length = s.IsNull() ? 0 : CharCount(TextOf(s));
            Value.Assign(s, true);
            if (Value.IsNull()) return &Value;
            TText t = TextOf(Value);
            // A start below 1 is treated as 1 without shortening the length, so start -2 and
            // length 3 on "abcdef" give "abc".
            const int64_t from = start < 1 ? 0 : static_cast<int64_t>(start) - 1;
            const int64_t count = CharCount(t);
            // A start past the end or a length below 1 gives an empty string, not NULL. Catching
            // negative lengths here also keeps them away from the conversions below, which work on
            // sizes.
            if (from >= count || length < 1) {
                t.Ansi.clear();
                t.WideText.clear();
            } else if (t.Wide) {
                const size_t b = rtl::Utf16CharsToUnits(t.WideText, static_cast<size_t>(from));
                const std::u16string_view rest = std::u16string_view(t.WideText).substr(b);
                t.WideText = std::u16string(rest.substr(0, rtl::Utf16CharsToUnits(rest, length)));
            } else {
                // Start and length are converted one after the other, since characters differ in
                // bytes and the length must be measured from the start found. With start 3 and
                // length 2 on "abcdef", b is 2, the rest is "cdef" and the result is "cd".
                const size_t b = rtl::Utf8CharsToBytes(t.Ansi, static_cast<size_t>(from));
                const std::string_view rest = std::string_view(t.Ansi).substr(b);
                t.Ansi = std::string(rest.substr(0, rtl::Utf8CharsToBytes(rest, length)));
            }
            StoreText(Value, t);
            return &Value;
        }
        default:
            throw EVexException(err::UnknownStringOperator, OperatorToString(Operator));
    }
}

TVexAdvancedFieldType TVexExprNodeStringFunction::GetDataType() {
    switch (Operator) {
        case doCONCAT:
            return TVexExprNode::GetDataType();
        case doLENGTH:
        case doPOS:
            return aftInteger;
        default: {
            const TVexAdvancedFieldType t = Children[0]->GetDataType();
            const TVexBaseFieldType b = AdvancedFieldTypeToBaseFieldType(t);
            // Large text operands are reported as ordinary strings of the same width.
            if (b == bftClob) return aftString;
            if (b == bftWideClob) return aftWideString;
            return t;
        }
    }
}

// The child moves under the new cast node, which takes its place in Children. A raw pointer to the
// old child stays valid but bypasses the cast, so a parent that keeps such pointers must replace
// them with the returned one.
TVexExprNode* WrapChildInCast(TVexExprNode& parent, size_t i, TVexAdvancedFieldType t) {
    TVexExprNodePtr inner = std::move(parent.Children[i]);
    parent.Children[i] = std::make_unique<TVexExprNodeCast>(std::move(inner), t, nullptr);
    return parent.Children[i].get();
}

// Asking for the size can change the tree, because CONCAT wraps operands of a different type in
// casts on the way.
int32_t TVexExprNodeStringFunction::GetDataSize() {
    switch (Operator) {
        case doCONCAT: {
            const TVexAdvancedFieldType t = GetDataType();
            int32_t sum = 0;
            for (size_t i = 0; i < Children.size(); ++i) {
                // A child that is already a cast is not wrapped again, which keeps repeated calls
                // from stacking casts.
                if (Children[i]->GetDataType() != t &&
                    dynamic_cast<TVexExprNodeCast*>(Children[i].get()) == nullptr)
                    WrapChildInCast(*this, i, t);
                // The size is read after wrapping, so a non-string operand counts with the width
                // of its text. For a string result, a 10-character string and an INTEGER give 10 +
                // 11 = 21.
                if (__builtin_add_overflow(sum, Children[i]->GetDataSize(), &sum))
                    throw EVexException(err::IntegerOverflow, "||");
            }
            return sum;
        }
        case doLENGTH:
        case doPOS:
            return 0;
        case doSUBSTRING: {
            const int32_t size = Children[0]->GetDataSize();
            if (size != 0) return size;
            if (!IsStringAdvancedFieldType(GetDataType())) return 0;
            if (Children.size() < 3) return 4096;
            // With no size known from the operand, the length argument is evaluated right here, so
            // it must be computable at the time the size is requested.
            return Children[2]->GetDataValue()->AsInteger();
        }
        default:
            return Children[0]->GetDataSize();
    }
}

// --- CAST ---

TVexExprNodeCast::TVexExprNodeCast(TVexExprNodePtr node, TVexAdvancedFieldType castType,
                                   TVexExprNodePtr castSizeNode)
    : TVexExprNode(doCAST, std::move(node), true, false), FCastType(castType) {
    if (castSizeNode != nullptr) {
        // The raw pointer is taken before ownership moves to the child list. The value to be cast
        // stays child 0 and the size node follows it.
        LCastSizeNode = castSizeNode.get();
        AddChild(std::move(castSizeNode));
    }
}

TVexVariant* TVexExprNodeCast::GetDataValue() {
    Value.Assign(*Children[0]->GetDataValue(), true);
    const TVexBaseFieldType target = AdvancedFieldTypeToBaseFieldType(FCastType);
    // NULL skips the conversion and only takes on the target type.
    if (Value.IsNull()) {
        Value.Clear(target);
        return &Value;
    }
    Value.Cast(target);
    if (IsStringAdvancedFieldType(FCastType)) {
        // String targets are cut to the size argument, or to 4096 characters when there is none.
        const int32_t maxLen =
            LCastSizeNode != nullptr ? LCastSizeNode->GetDataValue()->AsInteger() : 4096;
        const size_t limit = maxLen < 0 ? 0 : static_cast<size_t>(maxLen);
        if (Value.IsWideStringDataType()) {
            std::u16string s = Value.AsWideString();
            // The limit counts characters and is converted to units before cutting. The value is
            // stored again only when something is really cut off.
            const size_t units = rtl::Utf16CharsToUnits(s, limit);
            if (units < s.size()) Value.SetAsWideString(s.substr(0, units));
        } else {
            std::string s = Value.AsAnsiString();
            const size_t bytes = rtl::Utf8CharsToBytes(s, limit);
            if (bytes < s.size()) Value.SetAsAnsiString(s.substr(0, bytes));
        }
    }
    return &Value;
}

int32_t TVexExprNodeCast::GetDataSize() {
    // An explicit size wins over everything else, whatever the target type.
    if (LCastSizeNode != nullptr) return LCastSizeNode->GetDataValue()->AsInteger();
    if (!IsStringAdvancedFieldType(FCastType)) return 0;
    const TVexAdvancedFieldType source = Children[0]->GetDataType();
    switch (source) {
        case aftChar:
        case aftString:
        case aftWideChar:
        case aftWideString:
        case aftBytes:
        case aftVarBytes:
        case aftBlob:
        case aftGraphic:
            return Children[0]->GetDataSize();
        // The integer widths below are those of the longest value including its sign: -128 takes 4
        // characters, -32768 takes 6, -2147483648 takes 11 and -9223372036854775808 takes 20.
        // Unsigned types need no sign, so 4294967295 takes 10.
        case aftShortint:
        case aftAutoIncShortint:
            return 4;
        case aftSmallint:
        case aftAutoIncSmallint:
            return 6;
        case aftInteger:
        case aftAutoInc:
        case aftAutoIncInteger:
            return 11;
        case aftLargeint:
        case aftAutoIncLargeint:
            return 20;
        case aftByte:
        case aftAutoIncByte:
            return 3;
        case aftWord:
        case aftAutoIncWord:
        case aftBoolean:
            return 5;
        case aftCardinal:
        case aftAutoIncCardinal:
            return 10;
        case aftSingle:
        case aftDouble:
        case aftExtended:
        case aftDate:
        case aftTime:
        case aftDateTime:
        case aftTimeStamp:
            return 26;
        case aftCurrency:
            return 21;
        case aftMemo:
        case aftFormattedMemo:
        case aftWideMemo:
            return 4096;
        case aftGuid:
            return 38;
        default:
            // A source type without a width is an error, so a new field type that can be cast to a
            // string needs an entry above.
            throw EVexException(err::UnsupportedCastSourceType, AdvancedFieldTypeToString(source));
    }
}

// --- CASE and COALESCE ---

std::unique_ptr<TVexExprNodeCase> TVexExprNodeCase::CreateSimpleCase(
    TVexExprNodePtr inputExpression) {
    std::unique_ptr<TVexExprNodeCase> n(new TVexExprNodeCase());
    // The list of children owns the node and this member only points into it, so the address is
    // taken before the move. The other expression members of this class work the same way.
    n->FInputExpression = inputExpression.get();
    n->AddChild(std::move(inputExpression));
    return n;
}

std::unique_ptr<TVexExprNodeCase> TVexExprNodeCase::CreateSearchedCase() {
    return std::unique_ptr<TVexExprNodeCase>(new TVexExprNodeCase());
}

std::unique_ptr<TVexExprNodeCase> TVexExprNodeCase::CreateCoalesce(
    std::vector<TVexExprNodePtr> nodes) {
    std::unique_ptr<TVexExprNodeCase> n(new TVexExprNodeCase());
    n->FIsCoalesceExpression = true;
    for (auto& node : nodes) {
        // The order of this list is the order of evaluation, in which the first value that is not
        // NULL wins.
        n->FCoalesceNodes.push_back(node.get());
        n->AddChild(std::move(node));
    }
    return n;
}

void TVexExprNodeCase::AddWhenExpression(TVexExprNodePtr node) {
    // A condition and its result are paired only by their index in the two lists, so each WHEN
    // must be added in step with its result.
    FWhenExpressions.push_back(node.get());
    AddChild(std::move(node));
}

void TVexExprNodeCase::AddResultExpression(TVexExprNodePtr node) {
    FResultExpressions.push_back(node.get());
    AddChild(std::move(node));
}

void TVexExprNodeCase::SetElseResultExpression(TVexExprNodePtr node) {
    FElseResultExpression = node.get();
    AddChild(std::move(node));
}

TVexVariant* TVexExprNodeCase::GetDataValue() {
    // This cleared value is the result when nothing is chosen: no condition holds and there is no
    // ELSE, or all COALESCE operands are NULL.
    Value.Clear(bftUnknown);
    TVexVariant* chosen = nullptr;
    if (FIsCoalesceExpression) {
        for (TVexExprNode* n : FCoalesceNodes) {
            // Operands after the first non-NULL one are not evaluated, so an error in them does
            // not surface.
            TVexVariant* v = n->GetDataValue();
            if (!v->IsNull()) {
                chosen = v;
                break;
            }
        }
    } else {
        bool matched = false;
        if (FInputExpression != nullptr) {
            TVexVariant input;
            // The input is evaluated once and copied, so it stays fixed while the WHEN expressions
            // are evaluated against it.
            input.Assign(*FInputExpression->GetDataValue(), true);
            for (size_t i = 0; i < FWhenExpressions.size() && !matched; ++i) {
                if (FWhenExpressions[i]->GetDataValue()->Compare(input, false, true, false) ==
                    cmprEqual) {
                    matched = true;
                    if (i < FResultExpressions.size())
                        chosen = FResultExpressions[i]->GetDataValue();
                }
            }
        } else {
            for (size_t i = 0; i < FWhenExpressions.size() && !matched; ++i) {
                TVexVariant* c = FWhenExpressions[i]->GetDataValue();
                // A NULL condition counts as not true, and the search goes on with the next WHEN.
                if (!c->IsNull() && c->AsBoolean()) {
                    matched = true;
                    if (i < FResultExpressions.size())
                        chosen = FResultExpressions[i]->GetDataValue();
                }
            }
        }
        if (!matched && FElseResultExpression != nullptr)
            chosen = FElseResultExpression->GetDataValue();
    }
    // A child's value stays put until that child is evaluated again: link instead of copying.
    if (chosen != nullptr) Value.Assign(*chosen, false);
    return &Value;
}

TVexAdvancedFieldType TVexExprNodeCase::GetDataType() {
    // The list is copied so that the ELSE result can be appended without changing the member. WHEN
    // conditions and the input have no influence on the result type.
    std::vector<TVexExprNode*> nodes = FIsCoalesceExpression ? FCoalesceNodes : FResultExpressions;
    if (!FIsCoalesceExpression && FElseResultExpression != nullptr)
        nodes.push_back(FElseResultExpression);
    if (nodes.empty()) return aftUnknown;
    TVexAdvancedFieldType t = nodes[0]->GetDataType();
    for (size_t i = 1; i < nodes.size(); ++i)
        t = GetExpressionResultType(t, nodes[i]->GetDataType(), false);
    return t;
}

TVexExprNode* TVexExprNodeCase::CastChild(TVexExprNode* node, TVexAdvancedFieldType t) {
    // A node of the right type, or one that is already a cast, is handed back as it is. Otherwise
    // the caller must store the returned pointer, since the node now sits beneath a cast.
    if (node->GetDataType() == t || dynamic_cast<TVexExprNodeCast*>(node) != nullptr) return node;
    for (size_t i = 0; i < Children.size(); ++i)
        if (Children[i].get() == node) return WrapChildInCast(*this, i, t);
    return node;
}

int32_t TVexExprNodeCase::GetDataSize() {
    // The common type is fixed before any child is wrapped, so all branches are cast to the same
    // one.
    const TVexAdvancedFieldType t = GetDataType();
    int32_t size = 0;
    if (FIsCoalesceExpression) {
        // The loop variable is a reference, so the list itself is updated to point at the cast.
        // With a copy, GetDataValue would go on reading the uncast node.
        for (auto& n : FCoalesceNodes) {
            n = CastChild(n, t);
            size = std::max(size, n->GetDataSize());
        }
        return size;
    }
    for (auto& n : FResultExpressions) {
        n = CastChild(n, t);
        size = std::max(size, n->GetDataSize());
    }
    if (FElseResultExpression != nullptr) {
        // The ELSE branch is cast and measured like the others, since its value can equally become
        // the result. The size is the largest of all branches.
        FElseResultExpression = CastChild(FElseResultExpression, t);
        size = std::max(size, FElseResultExpression->GetDataSize());
    }
    return size;
}

// --- MIMETOBIN ---

TVexVariant* TVexExprNodeBlob::GetDataValue() {
    const std::string text = Children[0]->GetDataValue()->AsAnsiString();
    const std::string bytes =
        TStringFormat_MIME64().ToStr(text.data(), static_cast<int32_t>(text.size()));
    Value.Clear(bftBlob);
    // When decoding yields no bytes, Value stays as the cleared BLOB and no data block is set.
    if (!bytes.empty())
        Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
    return &Value;
}

}  // namespace vex::sql
