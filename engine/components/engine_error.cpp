// Engine result codes turned into the components' database error.
#include "engine/components/engine_error.h"

#include <array>

namespace vex {

namespace {

// Indexed by -code - 1, so the order is fixed: -1 is entry 0 and -13 is entry 12. A new text goes
// at the end, with the range test below widened.
constexpr std::array<const char*, 13> ResultTexts = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by other process",
    "Error deleting record - record was modified by other process",
    "Error updating record - record was deleted by other process",
    "Error deleting record - record was deleted by other process",
    nullptr,  // -8: the text handed in
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    "Table is locked",
};

}  // namespace

std::string EngineErrorText(int32_t errorCode, const std::string& errMessage) {
    // Answered before the table is read: entry 7 is null, and a std::string must not be built from
    // it.
    if (errorCode == -8) return errMessage;
    // Keeps the index within 0 to 12; -12 gives 11, "Record is locked".
    if (errorCode >= -13 && errorCode <= -1)
        return ResultTexts[static_cast<size_t>(-errorCode - 1)];
    return {};
}

// A code without a text, such as 5, still raises: what() ends after the number and FErrorMessage
// is empty.
EVexEngineError::EVexEngineError(int32_t errorCode, const std::string& errMessage)
    : db::EDatabaseError("Vexor Engine Error # " + std::to_string(errorCode) + " " +
                         EngineErrorText(errorCode, errMessage)),
      FErrorCode(errorCode),
      FErrorMessage(EngineErrorText(errorCode, errMessage)) {}

void RaiseEngineError(int32_t errorCode, const std::string& errMessage) {
    throw EVexEngineError(errorCode, errMessage);
}

// Positive codes raise too, since the test is for nonzero.
void CheckEngineResult(int32_t errorCode, const std::string& errMessage) {
    if (errorCode != 0) RaiseEngineError(errorCode, errMessage);
}

}  // namespace vex
