// Tests of SQL LIKE matching.
#include "engine/foundation/values/like_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/rtl/collation.h"
#include "platform/rtl/text.h"

namespace {

// Checks LIKE matching in its two forms, over UTF-8 and over UTF-16 text. Most cases go through
// this helper, which runs both matchers on the same text, reports a difference between them and
// returns the UTF-8 answer for the caller to check. It takes ci before esc, while the matchers
// take the escape flag and character first and ci last. Beyond the fixed examples, the UTF-8
// matcher is compared with a simple table-based matcher on random strings and with the collation
// on single ASCII characters, and one test guards the running time.
bool Like(std::string_view value, std::string_view pattern, bool ci = false, bool esc = false) {
    const bool ansi = vex::MatchLikePatternAnsi(value, pattern, esc, U'\\', ci);
    const bool wide = vex::MatchLikePatternWide(rtl::Utf8ToUtf16(value), rtl::Utf8ToUtf16(pattern),
                                                esc, U'\\', ci);
    EXPECT_EQ(ansi, wide) << value << " LIKE " << pattern;
    return ansi;
}

TEST(LikePattern, MatchesTheDialectsExamples) {
    // The three flags are ci, esc and expected, in that order. Some literals are split after a
    // byte escape because a hex escape takes in every hex digit that follows: the C of COLE would
    // otherwise become part of the escape. The four-byte character before x is a surrogate pair in
    // UTF-16, so one underscore has to step over two units there.
    const struct {
        const char* value;
        const char* pattern;
        bool ci, esc, expected;
    } cases[] = {
        {"abc", "a%", false, false, true},
        {"abc", "%c", false, false, true},
        {"abc", "_b_", false, false, true},
        {"abc", "%", false, false, true},
        {"", "%", false, false, true},
        {"", "_", false, false, false},
        {"ABC", "a%", true, false, true},
        {"ABC", "a%", false, false, false},
        {"a%", "a\\%", false, true, true},
        {"ab", "a\\%", false, true, false},
        {"a_", "a\\_", false, true, true},
        {"ab", "a\\_", false, true, false},
        {"a\\", "a\\\\", false, true, true},
        {"a", "a\\", false, true, false},  // an escape at the very end matches nothing
        {"a\\", "a\\", false, true, false},
        {"a\\b", "a\\b", false, false, true},  // without escape the backslash is literal
        {"abc", "abc", false, false, true},
        {"abc", "ab", false, false, false},
        {"ab", "abc", false, false, false},
        {"abcbc", "%bc", false, false, true},
        {"abcbd", "a%bc", false, false, false},
        {"xaaab", "%a_b", false, false, true},
        // Trailing "%"s match an empty rest.
        {"a", "a%%", false, false, true},
        {"", "%%", false, false, true},
        {"ab", "a%_%", false, false, true},
        {"a", "a%_%", false, false, false},
        // Characters, not bytes.
        {"\xC3\xA9", "_", false, false, true},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "__", false, false, true},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "_", false, false, false},
        {"\xF0\x9D\x84\x9Ex", "_x", false, false, true},
        // Case is ignored by the collation's rules, accents are not.
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "%",
         true, false, true},
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "%",
         false, false, false},
        {"\xC3\xA9"
         "cole",
         "e%", true, false, false},
        {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82", true, false, true},  // sigma and final sigma
    };
    for (const auto& c : cases)
        EXPECT_EQ(Like(c.value, c.pattern, c.ci, c.esc), c.expected)
            << c.value << " LIKE " << c.pattern << (c.ci ? " (ci)" : "");
}

// A percent sign or underscore keeps its wildcard meaning even when it is passed as the escape
// character. Other escapes work outside ASCII too: an escaped ordinary character stands for
// itself, and an escape character of two UTF-8 bytes is skipped as a whole before the literal
// percent sign.
TEST(LikePattern, WildcardsStayWildcardsWhenNamedAsEscape) {
    EXPECT_TRUE(vex::MatchLikePatternAnsi("abc", "a%", true, U'%', false));
    EXPECT_TRUE(vex::MatchLikePatternAnsi("abc", "a_c", true, U'_', false));
    EXPECT_TRUE(vex::MatchLikePatternWide(u"a\u00E9", u"a!\u00E9", true, U'!', false));
    EXPECT_TRUE(vex::MatchLikePatternAnsi("a%", "a\xC2\xA7%", true, U'\u00A7', false));
}

// Reference: textbook dynamic programming over single-byte characters.
bool ReferenceLike(const std::string& v, const std::string& p) {
    // One pattern element. The kind is a wildcard character itself, l for the literal in c, or n
    // for an escape with nothing after it, which matches no character.
    struct Tok {
        char kind, c;
    };
    std::vector<Tok> t;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '%' || p[i] == '_')
            t.push_back({p[i], 0});
        else if (p[i] == '\\')
            t.push_back(i + 1 < p.size() ? Tok{'l', p[++i]} : Tok{'n', 0});
        else
            t.push_back({'l', p[i]});
    }
    // m[i][j] tells whether the value from i on matches the elements from j on. The extra row and
    // column stand for the empty rests.
    std::vector<std::vector<char>> m(v.size() + 1, std::vector<char>(t.size() + 1, 0));
    m[v.size()][t.size()] = 1;
    // Both indexes run downward because a cell reads its right neighbour and the row below. For
    // value ab and pattern %b, m[1][1] is set from the corner, then m[1][0], and m[0][0] takes it
    // from m[1][0].
    for (size_t i = v.size() + 1; i-- > 0;)
        for (size_t j = t.size(); j-- > 0;) {
            // A percent sign either matches nothing and moves to the next element, or takes one
            // character and stays. The bound on i keeps the read inside the table on the last row.
            if (t[j].kind == '%')
                m[i][j] = m[i][j + 1] || (i < v.size() && m[i + 1][j]);
            else if (i < v.size() && (t[j].kind == '_' || (t[j].kind == 'l' && t[j].c == v[i])))
                m[i][j] = m[i + 1][j + 1];
        }
    return m[0][0];
}

TEST(LikePattern, AgreesWithReferenceOnRandomCases) {
    // The fixed seed gives the same strings in every run, so a failing pair comes up again.
    std::mt19937 rng(12345);
    const char valueChars[] = "ab%_\\";
    const char patternChars[] = "ab%_\\";
    for (int n = 0; n < 20000; ++n) {
        std::string v, p;
        // Values have 0 to 6 characters out of a, b and the percent sign, so an escaped percent
        // sign in a pattern can find its literal.
        for (int i = static_cast<int>(rng() % 7); i > 0; --i) v += valueChars[rng() % 3];
        for (int i = static_cast<int>(rng() % 7); i > 0; --i) p += patternChars[rng() % 5];
        ASSERT_EQ(vex::MatchLikePatternAnsi(v, p, true, U'\\', false), ReferenceLike(v, p))
            << "'" << v << "' LIKE '" << p << "'";
    }
}

TEST(LikePattern, AsciiShortcutAgreesWithCollation) {
    for (char a = 0x20; a < 0x7F; ++a)
        for (char b = 0x20; b < 0x7F; ++b)
            for (bool ci : {false, true}) {
                const std::string va(1, a), pb(1, b);
                // As pattern characters these two match as wildcards, while the collation compares
                // them as plain text, so the answers would rightly differ.
                if (b == '%' || b == '_') continue;
                ASSERT_EQ(vex::MatchLikePatternAnsi(va, pb, false, 0, ci),
                          rtl::CompareTextUtf8(va, pb, ci) == 0)
                    << a << " " << b << " " << ci;
            }
}

TEST(LikePattern, ManyPercentSignsStayPolynomial) {
    // The naive recursive matcher needs about C(200, 40) steps for this.
    const std::string value(200, 'a');
    // No time is measured: a matcher that tries every split would simply not finish. The forty
    // pairs need 40 of the 200 letters. The pattern ending in b then fails for want of a b, the
    // one ending in a percent sign lets it take the other 160 letters, and the last succeeds once
    // the value ends in b.
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "%a";
    EXPECT_FALSE(Like(value, pattern + "%b"));
    EXPECT_TRUE(Like(value, pattern + "%"));
    EXPECT_TRUE(Like(value + "b", pattern + "%b"));
}

}  // namespace
