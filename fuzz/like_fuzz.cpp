// Fuzzes LIKE. Small ASCII inputs are checked against a plain backtracking matcher; any input
// must give the same answer for its UTF-8 and UTF-16 forms.
#include <cctype>
#include <string>
#include <vector>

#include "engine/foundation/values/like_pattern.h"
#include "fuzz/fuzz_support.h"

namespace {

using vex::fuzz::Check;

// Decides each LIKE match in a second, simpler way and compares the answers. An input gives flags,
// an escape byte and a pattern length, then the pattern and the value. For small inputs, Tokens
// turns the pattern into a list and Ref matches the value against it. Separately, when both texts
// are strict UTF-8 and the escape is ASCII, ToUtf16 converts them and the wide matcher must agree
// with the byte one.
enum class K { Run, One, Lit, Never };
struct T {
    K Kind;
    char C;
};

// With backslash as the escape, a\% becomes Lit a, Lit %, while a lone trailing backslash becomes
// Never, so that pattern matches no value. Wildcards are tested first, so an escape of % or _
// would still act as a wildcard.
std::vector<T> Tokens(const std::string& p, bool useEscape, char esc) {
    std::vector<T> t;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '%')
            t.push_back({K::Run, 0});
        else if (p[i] == '_')
            t.push_back({K::One, 0});
        else if (useEscape && p[i] == esc)
            t.push_back(i + 1 < p.size() ? T{K::Lit, p[++i]} : T{K::Never, 0});
        else
            t.push_back({K::Lit, p[i]});
    }
    return t;
}

// Dynamic programming over (value position, token): M[i][j] = value from i matches tokens from j.
bool Ref(const std::string& v, const std::vector<T>& t, bool ci) {
    const auto fold = [ci](char c) {
        return ci ? char(std::tolower(static_cast<unsigned char>(c))) : c;
    };
    std::vector<std::vector<char>> m(v.size() + 1, std::vector<char>(t.size() + 1, 0));
    m[v.size()][t.size()] = 1;
    // Both loops run downwards because a cell reads column j + 1 and, for Run, row i + 1 of its
    // own column.
    for (size_t j = t.size(); j-- > 0;)
        for (size_t i = v.size() + 1; i-- > 0;) {
            bool r = false;
            switch (t[j].Kind) {
                case K::Run:
                    // Run either matches nothing more and moves to the next token, or takes one
                    // character and stays.
                    r = m[i][j + 1] || (i < v.size() && m[i + 1][j]);
                    break;
                case K::One:
                    r = i < v.size() && m[i + 1][j + 1];
                    break;
                case K::Lit:
                    r = i < v.size() && fold(v[i]) == fold(t[j].C) && m[i + 1][j + 1];
                    break;
                case K::Never:
                    break;
            }
            m[i][j] = r;
        }
    return m[0][0];
}

// Strict UTF-8 to UTF-16; false for anything ill-formed.
bool ToUtf16(const std::string& s, std::u16string& out) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        size_t n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if (b >= 0xC2 && b < 0xE0) {
            c = b & 0x1F;
            n = 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            c = b & 0x0F;
            n = 3;
        } else if (b >= 0xF0 && b < 0xF5) {
            c = b & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto x = static_cast<unsigned char>(s[i + k]);
            if ((x & 0xC0) != 0x80) return false;
            c = c << 6 | (x & 0x3F);
        }
        // Rejects overlong forms, surrogates and values above 0x10FFFF, which the lead byte check
        // alone lets through.
        if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
            (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        // For example 0x1F600 leaves 0xF600, which gives the pair 0xD83D, 0xDE00.
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::TInput in(data, size);
    const uint8_t flags = in.Byte();
    const bool useEscape = flags & 1, ci = flags & 2, small = flags & 4;
    char esc = char(in.Byte());
    const size_t patternLength = in.Byte();
    // The pattern must be taken before Rest; a length beyond the remaining bytes leaves the value
    // empty.
    std::string pattern(in.Take(patternLength)), value(in.Rest());

    if (small) {
        // A tiny alphabet with both cases, the wildcards and an escape makes matches likely.
        static const char alphabet[] = "aAb%_\\";
        for (auto* s : {&pattern, &value})
            for (char& c : *s) c = alphabet[static_cast<unsigned char>(c) % 6];
        esc = '\\';
        // Keeps Ref's table to at most 65 by 65 cells.
        if (pattern.size() > 64 || value.size() > 64) return 0;
    }

    const bool got = vex::MatchLikePatternAnsi(value, pattern, useEscape,
                                               char32_t(static_cast<unsigned char>(esc)), ci);
    if (small) Check(got == Ref(value, Tokens(pattern, useEscape, esc), ci), "reference matcher");

    std::u16string wv, wp;
    const auto escape = static_cast<unsigned char>(esc);
    if (escape < 0x80 && ToUtf16(value, wv) && ToUtf16(pattern, wp))
        Check(vex::MatchLikePatternWide(wv, wp, useEscape, escape, ci) == got, "UTF-16 form");
    return 0;
}
