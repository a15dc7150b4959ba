// printf-style formatting for messages.
#pragma once

#include <fmt/printf.h>

#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// printf-style formatting, type-checked by fmt: a placeholder that does not fit its argument, or
// an argument that is missing, is reported instead of reading garbage.
template <class... A>
std::string Format(std::string_view format, const A&... args) {
    return fmt::sprintf(format, args...);
}

// As Format, but gives no value when the arguments do not fit the placeholders.
template <class... A>
std::optional<std::string> TryFormat(std::string_view format, const A&... args) noexcept {
    try {
        return fmt::sprintf(format, args...);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace rtl
