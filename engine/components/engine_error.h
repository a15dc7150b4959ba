// The components' error for the table engine's result codes (-1 to -13) of a data change.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db_error.h"

namespace vex {

// "Vexor Engine Error # <code> <text>", the text chosen by the code (the handed-in text for -8,
// empty for a code outside -1 to -13).
class EVexEngineError : public db::EDatabaseError {
  public:
    EVexEngineError(int32_t errorCode, const std::string& errMessage);

    int32_t FErrorCode;
    std::string FErrorMessage;
};

// The text of a result code; errMessage is used only for -8.
std::string EngineErrorText(int32_t errorCode, const std::string& errMessage);
[[noreturn]] void RaiseEngineError(int32_t errorCode, const std::string& errMessage);
// Nothing for 0, else RaiseEngineError.
void CheckEngineResult(int32_t errorCode, const std::string& errMessage);

}  // namespace vex
