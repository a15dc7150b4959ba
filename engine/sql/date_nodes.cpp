// Date function nodes.
#include "engine/sql/date_nodes.h"

#include <cmath>

#include "engine/sql/errors.h"
#include "platform/rtl/date_time.h"

namespace vex::sql {

// Computes the date and clock functions of an expression and reports their result type and text
// size. Each constructor prepares what its operators need: nothing for the clock, a formatter for
// TODATE and TOSTRING, a part selector for EXTRACT. GetDataValue switches on Operator, sets the
// shared Value to the result type, reads the operand where there is one and returns the address of
// Value, so the next call overwrites the last result. GetDataType and GetDataSize answer from the
// operator and the formatter without evaluating the operand.
TVexExprNodeDateFunction::TVexExprNodeDateFunction(TVexDataOperator op)
    : TVexExprNode(op, true, false) {}

// TODATE and TOSTRING use DateFormater without testing it, so nodes with these operators must be
// built through this constructor.
TVexExprNodeDateFunction::TVexExprNodeDateFunction(TVexDataOperator op, TVexExprNodePtr node,
                                                   const std::string& formatStr)
    : TVexExprNode(op, std::move(node), true, false),
      DateFormater(std::make_unique<TDateFormater>(formatStr)) {}

TVexExprNodeDateFunction::TVexExprNodeDateFunction(TVexDataOperator op,
                                                   TVexDateTimeExtractField extractField,
                                                   TVexExprNodePtr extractSource)
    : TVexExprNode(op, std::move(extractSource), true, false), ExtractDateTimeField(extractField) {}

TVexVariant* TVexExprNodeDateFunction::GetDataValue() {
    switch (Operator) {
        case doSYSDATE:
            Value.Clear(bftDateTime);
            Value.SetAsTDateTime(rtl::Now());
            break;
        case doCURRENT_DATE:
            Value.Clear(bftDate);
            // The floor drops the time of day: 45000.75 becomes 45000.
            Value.SetAsTDate(std::floor(rtl::Now()));
            break;
        case doCURRENT_TIME: {
            // The clock is read once, so both uses see the same instant. Two reads around midnight
            // could subtract the new day from the old time and leave the range 0 to 1.
            const double now = rtl::Now();
            Value.Clear(bftTime);
            Value.SetAsTTime(now - std::floor(now));
            break;
        }
        case doTODATE: {
            // The type is set before the null test, so a null operand returns Value just as Clear
            // left it.
            Value.Clear(bftDateTime);
            const TVexVariant* text = Children[0]->GetDataValue();
            if (text->IsNull()) break;
            const double d = DateFormater->ToDate(text->AsAnsiString());
            // A format of time words reads a time, midnight included.
            const TVexAdvancedFieldType t = DateFormater->GetDataType();
            if (t == aftTime) {
                Value.Clear(bftTime);
                // With both date and time words the type follows the value: 2024-01-02 12:00:00
                // stays a date-time, while 2024-01-02 00:00:00 has no fraction and becomes a date.
                Value.SetAsTTime(d);
            } else if (t == aftDate || d == std::floor(d)) {
                Value.Clear(bftDate);
                Value.SetAsTDate(d);
            } else {
                Value.SetAsTDateTime(d);
            }
            break;
        }
        case doTOSTRING: {
            Value.Clear(bftVarchar);
            const TVexVariant* v = Children[0]->GetDataValue();
            if (v->IsNull()) break;
            // A time is the time of day of day 0, as a date-time number holds it.
            const double d = v->DataType() == bftTime ? v->AsTTime() : v->AsTDateTime();
            Value.SetAsAnsiString(DateFormater->ToString(d));
            break;
        }
        case doEXTRACT: {
            Value.Clear(bftUnsignedInt16);
            const TVexVariant* v = Children[0]->GetDataValue();
            if (v->IsNull()) break;
            int32_t part = 0;
            // Relies on the order of TVexDateTimeExtractField: the time parts start at dtefHour
            // and the date parts stand before it. A new part must be placed on the right side.
            if (ExtractDateTimeField >= dtefHour) {
                int32_t hour, minute, second, msec;
                rtl::DecodeTime(v->AsTTime(), hour, minute, second, msec);
                part = ExtractDateTimeField == dtefHour     ? hour
                       : ExtractDateTimeField == dtefMinute ? minute
                                                            : second;
            } else {
                int32_t year, month, day;
                rtl::DecodeDate(v->AsTDate(), year, month, day);
                part = ExtractDateTimeField == dtefYear    ? year
                       : ExtractDateTimeField == dtefMonth ? month
                                                           : day;
            }
            Value.SetAsWord(static_cast<uint16_t>(part));
            break;
        }
        default:
            throw EVexException(err::UnknownDateOperator, OperatorToString(Operator));
    }
    return &Value;
}

TVexAdvancedFieldType TVexExprNodeDateFunction::GetDataType() {
    switch (Operator) {
        case doSYSDATE:
            return aftDateTime;
        case doCURRENT_DATE:
            return aftDate;
        case doCURRENT_TIME:
            return aftTime;
        case doTODATE:
            return DateFormater->GetDataType();
        case doTOSTRING:
            return aftString;
        case doEXTRACT:
            return aftWord;
        default:
            throw EVexException(err::UnknownDateTypeOperator, OperatorToString(Operator));
    }
}

// Text from TOSTRING is the one result with a size, taken from the longest text its format can
// write.
int32_t TVexExprNodeDateFunction::GetDataSize() {
    return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

}  // namespace vex::sql
