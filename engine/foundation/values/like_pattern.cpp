// SQL LIKE matching over wide text with the engine's collation.
#include "engine/foundation/values/like_pattern.h"

#include <unicode/utf16.h>

#include "platform/rtl/collation.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

char32_t Next(std::string_view s, size_t& pos) {
    return rtl::Utf8Next(s, pos);
}
char32_t Next(std::u16string_view s, size_t& pos) {
    return rtl::Utf16Next(s, pos);
}

bool IsPrintableAscii(char32_t c) {
    return c >= 0x20 && c < 0x7F;
}

size_t EncodeUtf16(char32_t c, char16_t (&buf)[2]) {
    size_t n = 0;
    U16_APPEND_UNSAFE(buf, n, c);
    return n;
}

// One value character against one pattern character, as the collation orders them.
bool SameChar(char32_t v, char32_t p, bool caseInsensitive) {
    if (v == p) return true;
    if (v > 0x10FFFF || p > 0x10FFFF) return false;  // ill-formed input equals only itself
    if (caseInsensitive) {
        v = rtl::FoldCase(v);
        p = rtl::FoldCase(p);
        if (v == p) return true;
    }
    // Distinct printable ASCII characters never collate equal (after folding, not even
    // case-insensitively); everything else asks the collator.
    if (IsPrintableAscii(v) && IsPrintableAscii(p)) return false;
    char16_t a[2], b[2];
    const size_t na = EncodeUtf16(v, a), nb = EncodeUtf16(p, b);
    return rtl::CompareTextUtf16({a, na}, {b, nb}, caseInsensitive) == 0;
}

enum class TokenKind { AnyRun, OneChar, Literal, Never };
struct Token {
    TokenKind Kind;
    char32_t Char;
};

// "%" and "_" are wildcards even when they are also the escape character.
template <class S>
Token NextToken(S pattern, size_t& pos, bool useEscape, char32_t escapeChar) {
    const char32_t c = Next(pattern, pos);
    if (c == U'%') return {TokenKind::AnyRun, c};
    if (c == U'_') return {TokenKind::OneChar, c};
    if (useEscape && c == escapeChar) {
        if (pos >= pattern.size()) return {TokenKind::Never, c};
        return {TokenKind::Literal, Next(pattern, pos)};
    }
    return {TokenKind::Literal, c};
}

// Greedy match that, on a mismatch, lets the last "%" take one more character and retries
// from there. Earlier "%"s never need to take more: whatever they would take, the last one can.
// So each value position is retried at most once per pattern position: O(value x pattern).
template <class S>
bool Match(S value, S pattern, bool useEscape, char32_t escapeChar, bool caseInsensitive) {
    size_t v = 0, p = 0;
    bool haveRun = false;
    size_t runPattern = 0, runValue = 0;  // after the last "%", and where its match ends
    while (v < value.size()) {
        if (p < pattern.size()) {
            size_t np = p;
            const Token t = NextToken(pattern, np, useEscape, escapeChar);
            if (t.Kind == TokenKind::AnyRun) {
                haveRun = true;
                runPattern = p = np;
                runValue = v;
                continue;
            }
            size_t nv = v;
            const char32_t c = Next(value, nv);
            if (t.Kind == TokenKind::OneChar ||
                (t.Kind == TokenKind::Literal && SameChar(c, t.Char, caseInsensitive))) {
                v = nv;
                p = np;
                continue;
            }
        }
        if (!haveRun) return false;
        Next(value, runValue);
        v = runValue;
        p = runPattern;
    }
    // The value is used up: only "%"s may remain, each matching nothing.
    while (p < pattern.size())
        if (NextToken(pattern, p, useEscape, escapeChar).Kind != TokenKind::AnyRun) return false;
    return true;
}

}  // namespace

bool MatchLikePatternAnsi(std::string_view value, std::string_view pattern, bool useEscape,
                          char32_t escapeChar, bool caseInsensitive) {
    return Match(value, pattern, useEscape, escapeChar, caseInsensitive);
}

bool MatchLikePatternWide(std::u16string_view value, std::u16string_view pattern, bool useEscape,
                          char32_t escapeChar, bool caseInsensitive) {
    return Match(value, pattern, useEscape, escapeChar, caseInsensitive);
}

}  // namespace vex
