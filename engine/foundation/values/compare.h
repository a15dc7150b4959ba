// Comparison of stored values (the order of every index) and operand type rules. Text order comes
// from the collation in platform/rtl, so it is the same on every machine.
#pragma once

#include <cstdint>

#include "engine/foundation/values/field_types.h"

namespace vex {

enum TVexCompareResult : uint8_t {
    cmprEqual = 0,
    cmprLower = 1,
    cmprGreater = 2,
    cmprLeftNull = 3,
    cmprRightNull = 4,
    cmprBothNull = 5,
};

// The locale every caller passes: the user default.
constexpr int32_t LOCALE_USER_DEFAULT = 1024;

// Common type of two operands; bftUnknown when they are incompatible. Arithmetic passes
// PreferDate false (text wins over dates), comparisons true (dates win over text).
TVexBaseFieldType GetOperatorResultType(TVexBaseFieldType left, TVexBaseFieldType right,
                                        bool preferDate);

// The same for declared types: an operand keeps its declared type when its base type wins.
TVexAdvancedFieldType GetExpressionResultType(TVexAdvancedFieldType a, TVexAdvancedFieldType b,
                                              bool preferDate);

// Orders two raw values. PartialLength is the number of characters to compare, -1 for all.
// Size1 and Size2 are the byte counts of the data when known (-1: text is zero-terminated);
// CLOB data is read within its size when one is given. Equal types other than CLOBs are
// compared in place without allocating.
TVexCompareResult CompareValues(const void* buffer1, const void* buffer2,
                                TVexBaseFieldType dataType1, TVexBaseFieldType dataType2,
                                bool isNull1, bool isNull2, int32_t partialLength,
                                bool caseInsensitive, int32_t locale = LOCALE_USER_DEFAULT,
                                int32_t size1 = -1, int32_t size2 = -1);

// A NULL ordered as the lowest value, where a comparison has no third answer.
inline TVexCompareResult WithNullsLowest(TVexCompareResult r) {
    switch (r) {
        case cmprLeftNull:
            return cmprLower;
        case cmprRightNull:
            return cmprGreater;
        case cmprBothNull:
            return cmprEqual;
        default:
            return r;
    }
}

// Index-key form: -1 lower or left null, 1 greater or right null, 0 otherwise.
int32_t CompareKeyValues(const void* buffer1, const void* buffer2, TVexBaseFieldType dataType1,
                         TVexBaseFieldType dataType2, bool isNull1, bool isNull2,
                         int32_t partialLength, bool caseInsensitive,
                         int32_t locale = LOCALE_USER_DEFAULT);

}  // namespace vex
