// Tests of the engine's text order and case mapping.
#include "platform/rtl/collation.h"

#include <gtest/gtest.h>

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
