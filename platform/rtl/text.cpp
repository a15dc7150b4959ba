// UTF-8 / UTF-16 conversion and character counting.
#include "platform/rtl/text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace rtl {

namespace {

// Converts between UTF-8 and UTF-16, counts characters, and finds cuts that do not split one.
// Nearly everything steps through the text with Utf8Next or Utf16Next, which advance a position
// and return a code point. Ill-formed input comes back as this base plus the offending byte or
// unit, above every real code point, so callers can recognise it.
constexpr char32_t IllFormedBase = 0x110000;

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for any input: a UTF-8 byte never yields more than one unit, and four-byte characters
    // yield two.
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = Utf8Next(s, pos);
        if (c >= IllFormedBase) c = 0xFFFD;
        if (c <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // Only a starting size, since one unit can need three bytes.
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = Utf16Next(s, pos);
        if (c >= IllFormedBase) c = 0xFFFD;
        uint8_t buf[4];
        int32_t n = 0;
        // The unchecked macro relies on the line that replaced ill-formed values, so at most four
        // bytes are written.
        U8_APPEND_UNSAFE(buf, n, c);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

// An ill-formed sequence counts as one character per Utf8Next step, matching what Utf8ToUtf16
// replaces.
size_t Utf8CharCount(std::string_view s) {
    size_t n = 0;
    for (size_t pos = 0; pos < s.size(); ++n) Utf8Next(s, pos);
    return n;
}

size_t Utf16CharCount(std::u16string_view s) {
    size_t n = 0;
    for (size_t pos = 0; pos < s.size(); ++n) Utf16Next(s, pos);
    return n;
}

size_t Utf8CharsToBytes(std::string_view s, size_t maxChars) {
    size_t pos = 0;
    for (size_t n = 0; n < maxChars && pos < s.size(); ++n) Utf8Next(s, pos);
    return pos;
}

size_t Utf16CharsToUnits(std::u16string_view s, size_t maxChars) {
    size_t pos = 0;
    for (size_t n = 0; n < maxChars && pos < s.size(); ++n) Utf16Next(s, pos);
    return pos;
}

size_t Utf8FitBytes(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    // Walk back over at most three continuation bytes to where the cut character begins, then
    // check that it really is one character reaching past the cut.
    size_t start = maxBytes;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (start > 0 && maxBytes - start < 3 && U8_IS_TRAIL(p[start])) --start;
    // The byte after the cut starts a character, so nothing is split.
    if (start == maxBytes) return maxBytes;
    size_t pos = start;
    Utf8Next(s, pos);
    // For bytes 61 C3 A9 and a limit of 2, start is 1 and the character ends at 3, so the cut
    // moves to 1.
    return pos > maxBytes ? start : maxBytes;
}

size_t Utf16FitUnits(std::u16string_view s, size_t maxUnits) {
    if (s.size() <= maxUnits) return s.size();
    // Only a complete surrogate pair across the cut moves it back.
    if (maxUnits > 0 && U16_IS_LEAD(s[maxUnits - 1]) && U16_IS_TRAIL(s[maxUnits]))
        return maxUnits - 1;
    return maxUnits;
}

char32_t Utf8Next(std::string_view s, size_t& pos) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + pos;
    const size_t remaining = s.size() - pos;
    if (p[0] < 0x80) {
        ++pos;
        return p[0];
    }
    // Needs pos inside the text. The cap keeps U8_NEXT from reading past the end.
    const auto len = static_cast<int32_t>(remaining < 4 ? remaining : 4);
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    pos += static_cast<size_t>(i);
    // U8_NEXT gives a negative value for ill-formed input but still advances, so callers' loops
    // end.
    return c < 0 ? IllFormedBase + p[0] : static_cast<char32_t>(c);
}

char32_t Utf16Next(std::u16string_view s, size_t& pos) {
    const char16_t u = s[pos++];
    if (!U16_IS_SURROGATE(u)) return u;
    if (U16_IS_LEAD(u) && pos < s.size() && U16_IS_TRAIL(s[pos])) {
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(u, s[pos++]));
    }
    return IllFormedBase + u;
}

}  // namespace rtl
