// Tests of UTF-8 / UTF-16 conversion and character counting.
#include "platform/rtl/text.h"

#include <gtest/gtest.h>

namespace {

// Checks conversion between UTF-8 and UTF-16 and the functions that count or cut text by
// characters. The samples have characters of one to four bytes, so that bytes, units and
// characters give different numbers, and ill-formed input has its own cases.
TEST(Text, ConvertsBothWays) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9", u"\u00E9"},              // 2 bytes
        {"\xE2\x82\xAC", u"\u20AC"},          // 3 bytes
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},  // 4 bytes, a surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(rtl::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Text, IllFormedInputBecomesReplacementCharacter) {
    EXPECT_EQ(rtl::Utf8ToUtf16("a\xC3"), u"a\uFFFD");
    // The unfinished sequence E2 82 becomes one replacement character, and the z that breaks it
    // off is kept.
    EXPECT_EQ(rtl::Utf8ToUtf16("\xE2\x82z"), u"\uFFFDz");
    EXPECT_EQ(rtl::Utf8ToUtf16("\xFF\xFE"), u"\uFFFD\uFFFD");
    // A surrogate without its partner has no UTF-8 form, whichever half it is.
    EXPECT_EQ(rtl::Utf16ToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(rtl::Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
}

TEST(Text, CountsAndCutsWholeCharacters) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // 1 + 2 + 3 + 4 bytes
    EXPECT_EQ(rtl::Utf8CharCount(s), 4u);
    // Entry n is the byte length of the first n characters; asking for 5 of 4 characters stays at
    // 10.
    const size_t prefix[] = {0, 1, 3, 6, 10, 10};
    for (size_t n = 0; n < std::size(prefix); ++n)
        EXPECT_EQ(rtl::Utf8CharsToBytes(s, n), prefix[n]);
    // Entry n is the longest run of whole characters within n bytes: 5 bytes hold a and the
    // two-byte character, so 3.
    const size_t fit[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
    for (size_t n = 0; n < std::size(fit); ++n) EXPECT_EQ(rtl::Utf8FitBytes(s, n), fit[n]) << n;

    const std::u16string w = u"a\u00E9\u20AC\U0001D11E";
    EXPECT_EQ(rtl::Utf16CharCount(w), 4u);
    EXPECT_EQ(rtl::Utf16CharsToUnits(w, 3), 3u);
    // The fourth character is a surrogate pair, hence 3 + 2 = 5 units.
    EXPECT_EQ(rtl::Utf16CharsToUnits(w, 4), 5u);
    EXPECT_EQ(rtl::Utf16FitUnits(w, 4), 3u);  // never half a surrogate pair
    EXPECT_EQ(rtl::Utf16FitUnits(w, 5), 5u);

    // Ill-formed bytes count one each and may be cut anywhere.
    EXPECT_EQ(rtl::Utf8CharCount("\xFF\xFE"
                                 "a"),
              3u);
    EXPECT_EQ(rtl::Utf8FitBytes("\x80\x80\x80\x80", 2), 2u);
}

}  // namespace
