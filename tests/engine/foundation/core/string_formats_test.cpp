// Tests of the text formats and their registry.
#include "engine/foundation/core/string_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace vex {
namespace {

// Checks the text formats by two routes: direct calls on a Base64 object and the registry
// functions, which find a format by its number. StrTo turns bytes into text and ToStr turns text
// back into bytes; Encode and Decode wrap them for strings. The registry is shared by the tests of
// the process, so the test that replaces an entry puts the old one back.
const TStringFormat_MIME64 kMime;

// The length is passed explicitly, so zero bytes inside the data do not end it.
std::string Encode(const std::string& bytes) {
    return kMime.StrTo(bytes.data(), static_cast<int32_t>(bytes.size()));
}
std::string Decode(const std::string& text) {
    return kMime.ToStr(text.data(), static_cast<int32_t>(text.size()));
}

// RFC 4648, section 10.
TEST(StringFormats, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Encode(bytes), text);
        EXPECT_EQ(Decode(text), bytes);
    }
}

TEST(StringFormats, PaddingOptionalAndRoundTrip) {
    // The number of characters settles the length without padding: three carry 18 bits, enough for
    // two bytes, and two carry 12 bits, enough for one.
    EXPECT_EQ(Decode("Zm8"), "fo");
    EXPECT_EQ(Decode("Zg"), "f");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // The step grows with n, so lengths 0 to 8 are all tried and longer ones more sparsely: 10,
    // 12, 14, 16, 19 and so on.
    for (size_t n = 0; n <= all.size(); n += 1 + n / 8) {
        // Takes the last n byte values and adds up to two zero bytes, which must survive the round
        // trip. For n = 4 that is FC to FF and one zero.
        const std::string bytes = all.substr(256 - n) + std::string(n % 3, '\0');
        EXPECT_EQ(Decode(Encode(bytes)), bytes) << n;
    }
    // Zero-terminated input when the length is negative.
    EXPECT_EQ(kMime.StrTo("foo", -1), "Zm9v");
    EXPECT_EQ(kMime.ToStr("Zm9v", -1), "foo");
    EXPECT_EQ(kMime.StrTo(nullptr, 5), "");
}

// Line breaks and blanks in Base64 text are skipped and add no bytes.
TEST(StringFormats, DecodeSkipsCharactersOutsideTheAlphabet) {
    EXPECT_EQ(Decode("Zm9v\r\n"), "foo");
    EXPECT_EQ(Decode("Zm9v YmFy"), "foobar");
    EXPECT_EQ(Decode("Zm9v\r\nYmFy\r\nZg==\r\n"), "foobarf");
    EXPECT_EQ(Decode(" Zm 8 "), "fo");
    // FormattedTextToBinary still refuses such text, as its validity check says.
    const std::string text = "Zm9v\r\n";
    try {
        FormattedTextToBinary(text.data(), static_cast<int32_t>(text.size()), 4196);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "Input is not an valid MIME Base 64 Format.");
    }
}

TEST(StringFormats, RegistryAndConversions) {
    // The number -1 selects the default format, while an unregistered number such as 7 gives null.
    EXPECT_EQ(FindStringFormat(-1)->Format(), 4196);
    EXPECT_EQ(FindStringFormat(4196)->Name(), "MIME Base 64");
    EXPECT_EQ(FindStringFormat(1)->Name(), "copy Input to Output");
    EXPECT_EQ(FindStringFormat(16)->Name(), "Hexadecimal");
    EXPECT_EQ(FindStringFormat(1016)->Name(), "Hexadecimal lowercase");
    EXPECT_EQ(FindStringFormat(21845)->Name(), "UU Coding");
    EXPECT_EQ(FindStringFormat(22616)->Name(), "XX Coding");
    EXPECT_EQ(FindStringFormat(7), nullptr);

    // The length is needed because the literal has a zero byte in the middle. Its bytes 61 00 62
    // split into the six-bit values 24, 16, 1 and 34, which are Y, Q, B and i.
    const std::string bytes("a\0b", 3);
    EXPECT_EQ(BinaryToFormattedText(bytes.data(), 3, -1), "YQBi");
    EXPECT_EQ(BinaryToFormattedText(bytes.data(), 3, 0), "");
    EXPECT_EQ(BinaryToFormattedText(nullptr, 3, -1), "");
    EXPECT_EQ(FormattedTextToBinary("YQBi", -1, 4196), bytes);
    EXPECT_EQ(FormattedTextToBinary("any\r\n", 5, 1), "any\r\n");
    try {
        BinaryToFormattedText(bytes.data(), 3, 7);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "String Format \"7\" not exists.");
    }
}

// The formats without a character table raise their own texts for any non-empty input.
TEST(StringFormats, UnimplementedFormatsRaise) {
    const std::pair<int32_t, const char*> cases[] = {{16, "Not Implemented 2"},
                                                     {1016, "Not implemented 3"},
                                                     {21845, "Not implemented 5"},
                                                     {22616, "Not implemented 6"}};
    for (const auto& [id, message] : cases) {
        SCOPED_TRACE(id);
        TStringFormatClass cls = FindStringFormat(id);
        ASSERT_NE(cls, nullptr);
        for (bool toText : {true, false}) {
            try {
                if (toText)
                    BinaryToFormattedText("ab", 2, id);
                else
                    FormattedTextToBinary("ab", 2, id);
                FAIL();
            } catch (const EStringFormat&) {
                // EStringFormat is what an unknown number or malformed text raises, so it must not
                // appear for a format that is registered but unimplemented.
                FAIL() << "plain exception expected";
            } catch (const rtl::Exception& e) {
                EXPECT_STREQ(e.what(), message);
            }
        }
        // Empty and null input return an empty result before the point where the format would
        // raise.
        EXPECT_EQ(cls->ToStr("ab", 0), "");
        EXPECT_EQ(cls->StrTo(nullptr, 2), "");
        EXPECT_TRUE(cls->IsValid("ab", 2, false));
        EXPECT_EQ(BinaryToFormattedText("", -1, id), "");
    }
}

TEST(StringFormats, RegistrationReplacesSameId) {
    // Overrides the class name alone. The name of the format is derived from it by dropping the
    // TStringFormat_ prefix, which gives Copy2.
    struct TStringFormat_Copy2 : TStringFormat {
        const char* ClassName() const override { return "TStringFormat_Copy2"; }
    };
    const TStringFormat_Copy2 replacement;
    // The null entry shows that the list may contain one without harm to the others.
    AddTextFormatClasses({&replacement, nullptr});
    EXPECT_EQ(FindStringFormat(1), &replacement);
    EXPECT_EQ(FindStringFormat(1)->Name(), "Copy2");
    // The registry holds the address of the local object, so the original must be registered again
    // before that object goes out of scope.
    AddTextFormatClasses({StringFormatClassOf<TStringFormat>()});
    EXPECT_EQ(FindStringFormat(1), StringFormatClassOf<TStringFormat>());
}

}  // namespace
}  // namespace vex
