// SQL LIKE matching.
#pragma once

#include <string_view>

namespace vex {

// SQL LIKE: "%" matches any run of characters (also none), "_" exactly one character; with
// useEscape, escapeChar makes the next pattern character literal (an escape at the very end of
// the pattern matches nothing). Other characters compare by the engine's collation, one
// character at a time, case-insensitively when asked. Characters are code points: ANSI text is
// UTF-8, wide text UTF-16. Time is at most proportional to value length times pattern length.
bool MatchLikePatternAnsi(std::string_view value, std::string_view pattern, bool useEscape,
                          char32_t escapeChar, bool caseInsensitive);
bool MatchLikePatternWide(std::u16string_view value, std::u16string_view pattern, bool useEscape,
                          char32_t escapeChar, bool caseInsensitive);

}  // namespace vex
