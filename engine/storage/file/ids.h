// Typed numbers for the session, page and table IDs that page-level calls take side by side, so
// that a swapped pair is a compile error. Each is one int32_t, trivially copyable, at no cost.
#pragma once

#include <compare>
#include <cstdint>
#include <type_traits>

namespace vex {

// One number of one kind; Tag only tells the kinds apart. Built from an int32_t only by name,
// never converted back on its own: the number is taken out with Value where a kind ends.
template <typename Tag>
struct TVexTypedID {
    int32_t Value;

    constexpr explicit TVexTypedID(int32_t value) : Value(value) {}
    friend constexpr bool operator==(TVexTypedID, TVexTypedID) = default;
    friend constexpr auto operator<=>(TVexTypedID, TVexTypedID) = default;
};

using TVexSessionID = TVexTypedID<struct TVexSessionIDTag>;
using TVexPageNo = TVexTypedID<struct TVexPageNoTag>;
using TVexTableID = TVexTypedID<struct TVexTableIDTag>;

static_assert(std::is_trivially_copyable_v<TVexSessionID> && sizeof(TVexSessionID) == 4);

}  // namespace vex
