// The message forms of EVexException.
#include "engine/foundation/core/exception.h"

namespace vex {

// Builds the exception's text before the base class is constructed, so the number ends up both in
// the message and in NativeError.
EVexException::EVexException(int32_t nativeError, std::string_view message)
    : rtl::Exception(std::string(message) + " - Native error: " + rtl::Format("%.5d", nativeError)),
      NativeError(nativeError) {}

std::string EVexException::Compose(int32_t nativeError, std::string_view format,
                                   const std::optional<std::string>& text) {
    std::string s = text ? *text : std::string(format) + " Arguments are invalid!";
    // 42 gives "   42" here, "00042" in the constructor.
    return s + " - Native error: " + rtl::Format("%5d", nativeError);
}

}  // namespace vex
