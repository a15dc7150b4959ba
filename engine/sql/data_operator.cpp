// Operator texts and the type-word lookup.
#include "engine/sql/data_operator.h"

#include "engine/foundation/values/sql_field_types.h"

namespace vex::sql {

// Accumulate puts this text into its error for an operator it does not handle.
std::string OperatorToString(TVexDataOperator op) {
    switch (op) {
        case doEQ:
            return "=";
        case doNE:
            return "<>";
        case doGT:
            return ">";
        case doLT:
            return "<";
        case doGE:
            return ">=";
        case doLE:
            return "<=";
        case doNOT:
            return "NOT";
        case doAND:
            return "AND";
        case doOR:
            return "OR";
        case doLIKE:
            return "LIKE";
        case doNOTLIKE:
            return "NOT LIKE";
        case doISNULL:
            return "IS NULL";
        case doISNOTNULL:
            return "IS NOT NULL";
        case doADD:
            return "+";
        case doSUB:
            return "-";
        case doMUL:
            return "*";
        case doDIV:
            return "/";
        case doCONCAT:
            return "||";
        case doUPPER:
            return "UPPER";
        case doLOWER:
            return "LOWER";
        case doTRIM:
            return "TRIM";
        case doLTRIM:
            return "LTRIM";
        case doRTRIM:
            return "RTRIM";
        case doSUM:
            return "SUM";
        case doAVG:
            return "AVG";
        case doMIN:
            return "MIN";
        case doMAX:
            return "MAX";
        case doCOUNT:
            return "COUNT";
        case doCOUNTALL:
            return "COUNT(*)";
        // Operators without a case, such as doIN, doBETWEEN and doABS, end here. A newly added
        // operator does too until it gets its own case.
        default:
            return "unknown";
    }
}

TVexAdvancedFieldType FindFieldTypeByName(std::string_view text) {
    std::string upper(text);
    // Folds by ASCII code, so 'a' (97) becomes 'A' (65) whatever the locale; other bytes pass
    // unchanged.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Only the text is folded, so a SqlName in the table must be in upper case to be found. If a
    // name occurs twice, the earlier row decides the type.
    for (const TSQLFieldType& row : SQLFieldTypes)
        if (upper == row.SqlName) return row.AdvancedFieldType;
    // An unknown word is not an error here; callers must test for aftUnknown.
    return aftUnknown;
}

}  // namespace vex::sql
