// Tests of the engine's text order and case mapping.
#include "platform/rtl/collation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/rtl/text.h"

namespace {

TEST(Collation, OrdersByRootCollation) {
    const struct {
        const char* a;
        const char* b;
        bool ci;
        int expected;
    } cases[] = {
        {"abc", "abd", false, -1},
        {"abc", "ABC", false, -1},  // lower case first at the third
                                    // level
        {"abc", "ABC", true, 0},
        {"a", "\xC3\xA4", true, -1},   // accents count also without
                                       // case
        {"\xC3\xA4", "b", false, -1},  // a-umlaut sorts with a, not after z
        {"co-op", "coop", false, -1},  // punctuation is not ignored
        {"a b", "ab", true, -1},
        {"10", "9", false, -1},
        {"", "a", false, -1},
        {"same", "same", false, 0},
        {"Zebra", "apple", true, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::CompareTextUtf8(c.a, c.b, c.ci), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(rtl::CompareTextUtf8(c.b, c.a, c.ci), -c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(rtl::CompareTextUtf16(rtl::Utf8ToUtf16(c.a), rtl::Utf8ToUtf16(c.b), c.ci),
                  c.expected)
            << c.a << " / " << c.b;
    }
}

// The answer without the collator is the collator's: every pair of printable ASCII characters,
// alone and inside texts, texts of other lengths, and random texts over a small alphabet rich
// in near-equal characters. Any other byte leaves the question to the collator.
TEST(Collation, EqualityOfAsciiTextsNeedsNoCollator) {
    std::vector<std::string> texts;
    for (char x = 0x20; x <= 0x7E; ++x) {
        for (char y = 0x20; y <= 0x7E; ++y) texts.push_back(std::string(1, x) + "k" + y);
        texts.push_back(std::string(1, x));
    }
    std::mt19937 gen(11);
    const std::string alphabet = "aAbB -_.'`^~0O1lI|";
    for (int i = 0; i < 4000; ++i) {
        std::string t(gen() % 4, ' ');
        for (char& c : t) c = alphabet[gen() % alphabet.size()];
        texts.push_back(t);
    }
    texts.push_back("");
    for (const bool ci : {false, true}) {
        // Each text against the next ones in the list, and the pairs of single characters.
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t step : {size_t{1}, size_t{2}, size_t{97}, size_t{3001}}) {
                const std::string& a = texts[i];
                const std::string& b = texts[(i + step) % texts.size()];
                bool equal = false;
                ASSERT_TRUE(rtl::TryEqualAsciiTextUtf8(a, b, ci, equal));
                EXPECT_EQ(equal, rtl::CompareTextUtf8(a, b, ci) == 0)
                    << "'" << a << "' / '" << b << "' ci " << ci;
            }
        }
        for (char x = 0x20; x <= 0x7E; ++x) {
            for (char y = 0x20; y <= 0x7E; ++y) {
                bool equal = false;
                ASSERT_TRUE(rtl::TryEqualAsciiTextUtf8({&x, 1}, {&y, 1}, ci, equal));
                EXPECT_EQ(equal, rtl::CompareTextUtf8({&x, 1}, {&y, 1}, ci) == 0)
                    << x << " / " << y << " ci " << ci;
            }
        }
        bool equal = false;
        const std::string control{'a', '\x01', 'b'};  // the control character is ignorable
        EXPECT_FALSE(rtl::TryEqualAsciiTextUtf8(control, "ab", ci, equal));
        EXPECT_FALSE(rtl::TryEqualAsciiTextUtf8("ab", "a\tb", ci, equal));
        EXPECT_FALSE(rtl::TryEqualAsciiTextUtf8("\xC3\xA4", "a", ci, equal));
        EXPECT_FALSE(rtl::TryEqualAsciiTextUtf8("a", "\x7F", ci, equal));
    }
}

TEST(Collation, MapsCaseCharacterByCharacter) {
    EXPECT_EQ(rtl::UpperCaseUtf8("ab\xE2\x82\xAC\xC3\xA9z"), "AB\xE2\x82\xAC\xC3\x89Z");
    EXPECT_EQ(rtl::LowerCaseUtf8("AB\xC3\x89"), "ab\xC3\xA9");
    EXPECT_EQ(rtl::UpperCaseUtf8("\xC4\xB1"), "I");  // dotless i: shorter in UTF-8
    EXPECT_EQ(rtl::UpperCaseUtf8("stra\xC3\x9F"
                                 "e"),
              "STRA\xC3\x9F"
              "E");  // no one-to-one upper
    EXPECT_EQ(rtl::UpperCaseUtf8("a\xFF"
                                 "b"),
              "A\xFF"
              "B");  // ill-formed bytes stay
    EXPECT_EQ(rtl::UpperCaseUtf16(u"\u00E9\U00010428x"), u"\u00C9\U00010400X");
    EXPECT_EQ(rtl::LowerCaseUtf16(u"\u00C9\U00010400X"), u"\u00E9\U00010428x");
    EXPECT_EQ(rtl::UpperCaseUtf16(u""), u"");
}

}  // namespace
