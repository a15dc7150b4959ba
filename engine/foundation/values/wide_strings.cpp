// Wide-text comparison and case mapping through the collation.
#include "engine/foundation/values/wide_strings.h"

#include "platform/rtl/collation.h"

namespace vex {

namespace {

int32_t ToSystemAnswer(int c) {
    return c < 0 ? CSTR_LESS_THAN : (c > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL);
}

template <class C>
std::basic_string_view<C> View(const C* s, int32_t len) {
    if (s == nullptr) return {};
    return len < 0 ? std::basic_string_view<C>(s) : std::basic_string_view<C>(s, len);
}

int32_t IcuCompareWide(bool caseInsensitive, const char16_t* s1, int32_t len1, const char16_t* s2,
                       int32_t len2) {
    return ToSystemAnswer(rtl::CompareTextUtf16(View(s1, len1), View(s2, len2), caseInsensitive));
}

}  // namespace

TVexWideCompareFunc WideCompareString = nullptr;
TVexWideCaseFunc WideCharUpper = nullptr;
TVexWideCaseFunc WideCharLower = nullptr;

void ResolveWideStringFunctions() {
    // ICU collation and case mapping is the one implementation there is on this platform.
    WideCompareString = &IcuCompareWide;
    WideCharUpper = &rtl::UpperCaseUtf16;
    WideCharLower = &rtl::LowerCaseUtf16;
}

std::u16string WideUpperCaseString(std::u16string_view s) {
    return s.empty() ? std::u16string() : WideCharUpper(s);
}

std::u16string WideLowerCaseString(std::u16string_view s) {
    return s.empty() ? std::u16string() : WideCharLower(s);
}

}  // namespace vex
