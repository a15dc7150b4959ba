// The engine's exception and the named-error record. Rule: a raise site names its error
// (errors.h of its layer), never a bare number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace vex {

// Selects the formatting constructor of EVexException even when there are no arguments.
struct FormatArgs {};

// A raise site's native error number with its message (a printf format where the site passes
// arguments). Each layer names its errors in one header: engine/foundation/core/errors.h,
// engine/storage/errors.h.
struct TVexError {
    int32_t Code;
    std::string_view Text;
};

// The engine's exception: NativeError names the raise site.
class EVexException : public rtl::Exception {
  public:
    // Message + " - Native error: " + the number zero-filled to five digits.
    EVexException(int32_t nativeError, std::string_view message);

    // Format filled from args by printf rules; " Arguments are invalid!" is appended to the bare
    // format when they do not fit. Then " - Native error: " + the number right-aligned in five.
    template <class... A>
    EVexException(int32_t nativeError, std::string_view format, FormatArgs, const A&... args)
        : rtl::Exception(Compose(nativeError, format, rtl::TryFormat(format, args...))),
          NativeError(nativeError) {}

    template <class A0, class... A>
    requires(!std::is_same_v<std::decay_t<A0>, FormatArgs>)
        EVexException(int32_t nativeError, std::string_view format, const A0& a0, const A&... args)
        : EVexException(nativeError, format, FormatArgs{}, a0, args...) {}

    // The named forms: the error's text is the message, or the format when args follow.
    explicit EVexException(const TVexError& error) : EVexException(error.Code, error.Text) {}
    template <class... A>
    EVexException(const TVexError& error, const A&... args)
        : EVexException(error.Code, error.Text, FormatArgs{}, args...) {}

    int32_t NativeError;

  private:
    static std::string Compose(int32_t nativeError, std::string_view format,
                               const std::optional<std::string>& text);
};

}  // namespace vex
