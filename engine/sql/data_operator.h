// The operators and built-in functions of expression nodes, their texts for messages, and the
// SQL type-word lookup of CAST and the DDL statements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/values/field_types.h"
#include "engine/storage/table/expression.h"

namespace vex {

// Declared opaque by the table engine, which passes values through unchanged.
enum TVexDataOperator : uint8_t {
    doUNDEFINED,
    doEQ,
    doNE,
    doGT,
    doLT,
    doGE,
    doLE,
    doNOT,
    doAND,
    doOR,
    doIN,
    doNOTIN,
    doEXISTS,
    doBETWEEN,
    doNOTBETWEEN,
    doLIKE,
    doNOTLIKE,
    doISNULL,
    doISNOTNULL,
    doTRUE,
    doFALSE,
    doADD,
    doSUB,
    doMUL,
    doDIV,
    doCONCAT,
    doUPPER,
    doLOWER,
    doTRIM,
    doLTRIM,
    doRTRIM,
    doLENGTH,
    doPOS,
    doSUBSTRING,
    doSUM,
    doAVG,
    doMIN,
    doMAX,
    doCOUNT,
    doCOUNTALL,
    doSYSDATE,
    doCURRENT_DATE,
    doCURRENT_TIME,
    doTODATE,
    doTOSTRING,
    doEXTRACT,
    doCAST,
    doLASTAUTOINC,
    doMIMETOBIN,
    doROWNUM,
    doABS,
    doACOS,
    doASIN,
    doATAN,
    doCEIL,
    doCOS,
    doEXP,
    doFLOOR,
    doLOG,
    doPOWER,
    doRAND,
    doROUND,
    doSIGN,
    doSIN,
    doSQR,
    doSQRT,
};

}  // namespace vex

namespace vex::sql {

// The operator's text for messages; "unknown" for the functions without one.
std::string OperatorToString(TVexDataOperator op);

// The declared type of an SQL type word (ASCII letters without case); aftUnknown for none.
TVexAdvancedFieldType FindFieldTypeByName(std::string_view text);

}  // namespace vex::sql
