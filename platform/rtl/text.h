// Text encodings: UTF-8 for 8-bit text, UTF-16 for wide text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rtl {

// 8-bit text is UTF-8, wide text UTF-16. A character is one code point; an ill-formed sequence
// (its longest ill-formed part) or an unpaired surrogate counts as one character.

// Conversions replace ill-formed sequences with U+FFFD, so a round trip shows whether anything
// was lost.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Number of characters.
size_t Utf8CharCount(std::string_view s);
size_t Utf16CharCount(std::u16string_view s);

// Length in bytes (units) of the first maxChars characters (all of s when it has fewer).
size_t Utf8CharsToBytes(std::string_view s, size_t maxChars);
size_t Utf16CharsToUnits(std::u16string_view s, size_t maxChars);

// Length of the longest prefix of at most maxBytes bytes (units) that ends on a character
// boundary: what fits into a buffer of that size without cutting a character in two.
size_t Utf8FitBytes(std::string_view s, size_t maxBytes);
size_t Utf16FitUnits(std::u16string_view s, size_t maxUnits);

// Decodes the character at s[pos] and advances pos past it; pos must be below s.size().
// Ill-formed input gives a value above 0x10FFFF (0x110000 + its first byte or unit), so it
// equals only itself.
char32_t Utf8Next(std::string_view s, size_t& pos);
char32_t Utf16Next(std::u16string_view s, size_t& pos);

}  // namespace rtl
