// The ICU collators and case mapping of the engine, opened once and shared read-only.
#include "platform/rtl/collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <limits>

#include "platform/rtl/exception.h"
#include "platform/rtl/text.h"

namespace rtl {

namespace {

// Opened once and only read afterwards: ICU allows concurrent comparisons on one collator.
class Collators {
  public:
    // When the second open throws, the object was never fully constructed, so its destructor will
    // not run. The first collator is therefore closed by hand before the exception goes on.
    Collators() {
        FTertiary = Open(UCOL_TERTIARY);
        try {
            FSecondary = Open(UCOL_SECONDARY);
        } catch (...) {
            ucol_close(FTertiary);
            throw;
        }
    }
    ~Collators() {
        ucol_close(FTertiary);
        ucol_close(FSecondary);
    }
    Collators(const Collators&) = delete;
    Collators& operator=(const Collators&) = delete;

    const UCollator* Get(bool caseInsensitive) const {
        return caseInsensitive ? FSecondary : FTertiary;
    }

  private:
    // ICU calls do nothing once status holds a failure, so the single check after both settings
    // catches the first error of either. On failure the half-configured collator is closed here,
    // and the caller never receives it.
    static UCollator* Open(UColAttributeValue strength) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* c = ucol_open("", &status);  // root
        if (U_SUCCESS(status)) {
            ucol_setAttribute(c, UCOL_STRENGTH, strength, &status);
            // Spaces and punctuation keep their own primary weight, so "a b" and "ab" differ at
            // both strengths. TryEqualAsciiTextUtf8 depends on this: with ignorable punctuation,
            // texts of different length could be equal.
            ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
        }
        if (U_FAILURE(status)) {
            ucol_close(c);
            throw Exception(std::string("Cannot open the collation: ") + u_errorName(status));
        }
        return c;
    }

    UCollator* FTertiary = nullptr;
    UCollator* FSecondary = nullptr;
};

// The language runs this initialisation once even when several threads arrive together. If the
// constructor throws, the next call tries again.
const Collators& GetCollators() {
    static const Collators collators;
    return collators;
}

// ICU takes 32-bit lengths and reads -1 as "ends at a zero". A larger size has to throw here,
// since a plain cast could turn it negative or cut the text short.
int32_t Length(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw Exception("Text too long to compare");
    return static_cast<int32_t>(n);
}

int Sign(UCollationResult r) {
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Decodes, maps and re-encodes one code point at a time. The result may differ in length from the
// input, so the reserve is only an estimate: U+0131 takes two bytes, its upper case "I" one.
template <class Map>
std::string MapUtf8(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t start = pos;
        const char32_t c = Utf8Next(s, pos);
        if (c > 0x10FFFF) {  // ill-formed bytes stay as they are
            out.append(s.substr(start, pos - start));
            continue;
        }
        uint8_t buf[4];
        int32_t n = 0;
        // The macro does no bounds check. Four bytes are enough because values above 0x10FFFF were
        // already handled, and mapping yields another code point.
        U8_APPEND_UNSAFE(buf, n, map(static_cast<UChar32>(c)));
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

template <class Map>
std::u16string MapUtf16(std::u16string_view s, Map map) {
    std::u16string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t start = pos;
        const char32_t c = Utf16Next(s, pos);
        if (c > 0x10FFFF) {
            out.append(s.substr(start, pos - start));
            continue;
        }
        const UChar32 m = map(static_cast<UChar32>(c));
        // A code point above 0xFFFF needs a surrogate pair: U+10428 maps to upper case U+10400,
        // written as D801 DC00.
        if (m <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(m));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(m)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(m)));
        }
    }
    return out;
}

}  // namespace

void InitCollation() {
    GetCollators();
}

int CompareTextUtf8(std::string_view a, std::string_view b, bool caseInsensitive) {
    // Identical bytes need no collator, and this path skips the length limit too. Different bytes
    // can still compare as 0, for example "abc" and "ABC" when case is ignored.
    if (a == b) return 0;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(GetCollators().Get(caseInsensitive), a.data(), Length(a.size()), b.data(),
                         Length(b.size()), &status);
    if (U_FAILURE(status))
        throw Exception(std::string("Cannot compare texts: ") + u_errorName(status));
    return Sign(r);
}

// Return value and answer are separate: equal is written only when the function returns true, so a
// caller must not read it after false.
bool TryEqualAsciiTextUtf8(std::string_view a, std::string_view b, bool caseInsensitive,
                           bool& equal) {
    const auto printable = [](std::string_view s) {
        for (const char c : s)
            if (c < 0x20 || c > 0x7E) return false;
        return true;
    };
    if (!printable(a) || !printable(b)) return false;
    if (a.size() != b.size()) {
        equal = false;
    } else if (!caseInsensitive) {
        equal = a == b;
    } else {
        // Only the 26 letters move: 'A' (65) becomes 'a' (97), while '[' (91) stays.
        const auto fold = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        equal = true;
        for (size_t i = 0; i < a.size() && equal; ++i) equal = fold(a[i]) == fold(b[i]);
    }
    return true;
}

// ucol_strcoll has no status argument, so unlike in the UTF-8 form there is no error to check
// after the call.
int CompareTextUtf16(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
    if (a == b) return 0;
    return Sign(ucol_strcoll(GetCollators().Get(caseInsensitive), a.data(), Length(a.size()),
                             b.data(), Length(b.size())));
}

namespace {

int32_t SortKeyPrefix(UCharIterator& it, bool caseInsensitive, uint8_t* dest, int32_t size) {
    // A zeroed state makes ICU start at the beginning of the key. Each call asks for one part
    // only, so the state is dropped afterwards.
    uint32_t state[2] = {0, 0};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucol_nextSortKeyPart(GetCollators().Get(caseInsensitive), &it, state, dest, size, &status);
    if (U_FAILURE(status))
        throw Exception(std::string("Cannot make a sort key: ") + u_errorName(status));
    // With size 16 and a key of 5 bytes, dest[5] to dest[15] become zero and 5 is returned. The
    // fill lets memcmp over the full size place a shorter key before any longer one that starts
    // with it.
    for (int32_t i = n; i < size; ++i) dest[i] = 0;
    return n;
}

}  // namespace

int32_t SortKeyPrefixUtf8(std::string_view text, bool caseInsensitive, uint8_t* dest,
                          int32_t size) {
    // The iterator reads the caller's text in place, so it must not outlive this call.
    UCharIterator it;
    uiter_setUTF8(&it, text.data(), Length(text.size()));
    return SortKeyPrefix(it, caseInsensitive, dest, size);
}

int32_t SortKeyPrefixUtf16(std::u16string_view text, bool caseInsensitive, uint8_t* dest,
                           int32_t size) {
    UCharIterator it;
    uiter_setString(&it, text.data(), Length(text.size()));
    return SortKeyPrefix(it, caseInsensitive, dest, size);
}

// One code point never becomes two: "ß" has no simple upper case and stays, so "straße" gives
// "STRAßE".
std::string UpperCaseUtf8(std::string_view s) {
    return MapUtf8(s, u_toupper);
}
std::string LowerCaseUtf8(std::string_view s) {
    return MapUtf8(s, u_tolower);
}
std::u16string UpperCaseUtf16(std::u16string_view s) {
    return MapUtf16(s, u_toupper);
}
std::u16string LowerCaseUtf16(std::u16string_view s) {
    return MapUtf16(s, u_tolower);
}

// The default option folds "I" to "i", without the Turkic dotless variant.
char32_t FoldCase(char32_t c) {
    if (c > 0x10FFFF) return c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace rtl
