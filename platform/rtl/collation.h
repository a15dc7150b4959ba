// The engine's text order and case mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Text order of the whole engine: the root collation, independent of the machine's locale, so
// index order stored in a file holds on every machine. Tertiary strength with punctuation
// significant; secondary strength (case ignored, accents kept) when caseInsensitive is set.
// Results are -1, 0 or 1. The collators are made once (InitCollation, or on first use) and
// shared by all threads.
int CompareTextUtf8(std::string_view a, std::string_view b, bool caseInsensitive = false);
int CompareTextUtf16(std::u16string_view a, std::u16string_view b, bool caseInsensitive = false);

// Whether CompareTextUtf8 finds two texts equal, answered without the collator when both are
// printable ASCII alone: each such character is one collation element of its own, never
// ignorable, so the texts are equal exactly when their bytes are (without case: when only the
// case of letters differs). False when either text holds any other byte: ask the collator.
bool TryEqualAsciiTextUtf8(std::string_view a, std::string_view b, bool caseInsensitive,
                           bool& equal);

// Writes the first `size` bytes of the text's sort key under the same collation into dest: byte
// order of two keys (memcmp) is the order of the texts, so a cut key orders consistently with
// the whole text. A key that ends sooner is followed by zero bytes (sort key bytes are never zero,
// and 1 only separates the levels). Returns the key's length without its terminator when it is
// shorter than size, else size (the key may go on).
int32_t SortKeyPrefixUtf8(std::string_view text, bool caseInsensitive, uint8_t* dest, int32_t size);
int32_t SortKeyPrefixUtf16(std::u16string_view text, bool caseInsensitive, uint8_t* dest,
                           int32_t size);

// Creates the collators at start-up, so no comparison pays for it; raises rtl::Exception when the
// collation data cannot be loaded.
void InitCollation();

// Simple (one character to one character) case mapping of every code point.
std::string UpperCaseUtf8(std::string_view s);
std::string LowerCaseUtf8(std::string_view s);
std::u16string UpperCaseUtf16(std::u16string_view s);
std::u16string LowerCaseUtf16(std::u16string_view s);

// Simple case folding of one code point (values above 0x10FFFF are returned unchanged).
char32_t FoldCase(char32_t c);

}  // namespace rtl
