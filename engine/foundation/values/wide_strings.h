// Wide-text comparison and case mapping, resolved once by vex::Startup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vex {

// Answers of the text comparisons; 0 means the comparison itself failed.
constexpr int32_t CSTR_LESS_THAN = 1;
constexpr int32_t CSTR_EQUAL = 2;
constexpr int32_t CSTR_GREATER_THAN = 3;

// The wide-text functions every wide comparison and case mapping goes through, resolved once by
// ResolveWideStringFunctions at engine start-up. Lengths in UTF-16 units, -1 for zero-terminated.
using TVexWideCompareFunc = int32_t (*)(bool caseInsensitive, const char16_t* s1, int32_t len1,
                                        const char16_t* s2, int32_t len2);
using TVexWideCaseFunc = std::u16string (*)(std::u16string_view s);

extern TVexWideCompareFunc WideCompareString;
extern TVexWideCaseFunc WideCharUpper;
extern TVexWideCaseFunc WideCharLower;

void ResolveWideStringFunctions();

std::u16string WideUpperCaseString(std::u16string_view s);
std::u16string WideLowerCaseString(std::u16string_view s);

}  // namespace vex
