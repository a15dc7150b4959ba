// The text formats (copy, hex, Base64 and the rest) and their registry.
#include "engine/foundation/core/string_formats.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/format.h"

namespace vex {

namespace {

// Converts bytes to printable text and back through stateless format objects looked up by numeric
// id in one process-wide list. The two conversion functions at the end resolve the length, find
// the format, ask its IsValid and then call StrTo (bytes to text) or ToStr (text to bytes). The
// list starts empty, so a lookup finds nothing until RegisterStringFormats or AddTextFormatClasses
// has run. It is a function-local static, built on first use, and nothing here locks it.
std::vector<TStringFormatClass>& Registry() {
    static std::vector<TStringFormatClass> registry;
    return registry;
}

// Nil gives 0; a negative length is the zero-terminated length.
int32_t ResolveLength(const void* value, int32_t len) {
    if (value == nullptr) return 0;
    // The count stops at the first zero byte, so binary data that may contain zeros needs an
    // explicit length.
    if (len < 0) return static_cast<int32_t>(std::strlen(static_cast<const char*>(value)));
    return len;
}

// "=" sits at index 64, which a 6-bit value cannot reach, so the encoder writes padding
// explicitly. It is in the table because the inherited IsValid searches this string and has to
// accept padded text.
constexpr char Mime64Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Position in the Base64 table (64 for "="), or -1.
constexpr int8_t Mime64Index(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

}  // namespace

// ---- copy format

std::string TStringFormat::ToStr(const void* value, int32_t len) const {
    if (value == nullptr || len <= 0) return {};
    return std::string(static_cast<const char*>(value), static_cast<size_t>(len));
}

std::string TStringFormat::StrTo(const void* value, int32_t len) const {
    return ToStr(value, len);
}

std::string TStringFormat::Name() const {
    // A derived class that keeps this method is named by what follows the first underscore:
    // "TStringFormat_ABC" gives "ABC". A class name without an underscore is returned whole.
    const std::string cls = ClassName();
    if (cls == "TStringFormat") return "copy Input to Output";
    const size_t underscore = cls.find('_');
    return underscore == std::string::npos ? cls : cls.substr(underscore + 1);
}

bool TStringFormat::IsValid(const void*, int32_t, bool) const {
    return true;
}

// ---- formats without a character table

const char* TStringFormat_HEX::CharTable() const {
    throw rtl::Exception("Not Implemented 2");
}
const char* TStringFormat_HEXL::CharTable() const {
    throw rtl::Exception("Not implemented 3");
}
const char* TStringFormat_UU::CharTable() const {
    throw rtl::Exception("Not implemented 5");
}
const char* TStringFormat_XX::CharTable() const {
    throw rtl::Exception("Not implemented 6");
}
const char* TStringFormat_MIME64::CharTable() const {
    return Mime64Table;
}

std::string TStringFormat_HEX::ToStr(const void* value, int32_t len) const {
    if (ResolveLength(value, len) == 0) return {};
    CharTable();
    return {};
}

std::string TStringFormat_HEX::StrTo(const void* value, int32_t len) const {
    return TStringFormat_HEX::ToStr(value, len);
}

bool TStringFormat_HEX::IsValid(const void* value, int32_t len, bool toStr) const {
    // Any bytes can be turned into text, so only the text-to-bytes direction is checked.
    if (!toStr) return true;
    // The virtual call picks the table of the actual class. For MIME64 this makes the check
    // stricter than its ToStr: a line break fails here but is skipped there. The zero test in the
    // loop is needed because strchr also matches the table's terminator.
    const char* table = CharTable();
    const auto* p = static_cast<const uint8_t*>(value);
    const int32_t n = ResolveLength(value, len);
    for (int32_t i = 0; i < n; ++i)
        if (p[i] == 0 || std::strchr(table, p[i]) == nullptr) return false;
    return true;
}

std::string TStringFormat_UU::ToStr(const void* value, int32_t len) const {
    if (ResolveLength(value, len) == 0) return {};
    CharTable();
    return {};
}

std::string TStringFormat_UU::StrTo(const void* value, int32_t len) const {
    return TStringFormat_UU::ToStr(value, len);
}

bool TStringFormat_UU::IsValid(const void*, int32_t, bool toStr) const {
    if (toStr) CharTable();
    return true;
}

// ---- Base64

std::string TStringFormat_MIME64::StrTo(const void* value, int32_t len) const {
    const int32_t n = ResolveLength(value, len);
    if (n == 0) return {};
    const auto* p = static_cast<const uint8_t*>(value);
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes make 2 groups, hence 8
    // characters.
    out.reserve(static_cast<size_t>((n + 2) / 3) * 4);
    for (int32_t i = 0; i < n; i += 3) {
        // Missing bytes of the last group stay zero in the 24-bit value and "=" replaces the
        // digits that hold none of the input. "Ma" gives 0x4D6100, digits 19, 22 and 4, so "TWE=".
        const int32_t have = std::min(3, n - i);
        uint32_t group = uint32_t{p[i]} << 16;
        if (have > 1) group |= uint32_t{p[i + 1]} << 8;
        if (have > 2) group |= p[i + 2];
        out += Mime64Table[(group >> 18) & 63];
        out += Mime64Table[(group >> 12) & 63];
        out += have > 1 ? Mime64Table[(group >> 6) & 63] : '=';
        out += have > 2 ? Mime64Table[group & 63] : '=';
    }
    return out;
}

std::string TStringFormat_MIME64::ToStr(const void* value, int32_t len) const {
    const int32_t n = ResolveLength(value, len);
    if (n == 0) return {};
    // Characters outside the alphabet (line breaks, blanks) are skipped and not counted, so they
    // add no bytes to the result.
    const auto* p = static_cast<const uint8_t*>(value);
    std::vector<int8_t> digits;
    // The extra three leave room for the pads that complete the last group, so unpadded text
    // decodes too: "TQ" is treated as "TQ==".
    digits.reserve(static_cast<size_t>(n) + 3);
    for (int32_t i = 0; i < n; ++i) {
        const int8_t d = Mime64Index(p[i]);
        if (d >= 0) digits.push_back(d);
    }
    while (digits.size() % 4 != 0) digits.push_back(64);
    // A pad anywhere counts against the expected byte count, as it always has.
    int64_t expected = static_cast<int64_t>(digits.size()) * 3 / 4;
    // Sized for three bytes per group before pads are deducted, so the three writes per group
    // below always fit, even when fewer bytes count.
    std::string out(static_cast<size_t>(expected), '\0');
    int64_t pos = 0;
    size_t next = 0;
    while (expected > 0 && next < digits.size()) {
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int8_t d = digits[next++];
            group <<= 6;
            if (d < 64)
                group |= static_cast<uint32_t>(d);
            else
                --expected;
        }
        out[static_cast<size_t>(pos)] = static_cast<char>(group >> 16);
        out[static_cast<size_t>(pos) + 1] = static_cast<char>(group >> 8);
        out[static_cast<size_t>(pos) + 2] = static_cast<char>(group);
        // For "TWE=" the pad lowers expected from 3 to 2, so pos advances by 2 and the resize
        // drops the third byte. A pad in an earlier group shortens the end instead: "TQ==TWFu"
        // gives four bytes, M, 0, 0, M. The lower bound of 0 covers a group such as "====", where
        // expected falls to -1.
        pos += expected <= 3 ? std::max<int64_t>(expected, 0) : 3;
        expected -= 3;
    }
    out.resize(static_cast<size_t>(pos));
    return out;
}

// ---- registry

void AddTextFormatClasses(std::initializer_list<TStringFormatClass> classes) {
    auto& registry = Registry();
    for (TStringFormatClass cls : classes) {
        // The id -1 is refused because FindStringFormat turns it into the default id, so such an
        // entry could not be found.
        if (cls == nullptr || cls->Format() == -1) continue;
        bool replaced = false;
        for (auto& entry : registry)
            if (entry->Format() == cls->Format()) {
                // Replacing in place keeps ids unique. Only the pointer is stored, so the format
                // object must outlive its entry.
                entry = cls;
                replaced = true;
                break;
            }
        if (!replaced) registry.push_back(cls);
    }
}

// Calling this again adds no duplicates; it puts the built-in classes back under their ids and
// leaves entries with other ids alone.
void RegisterStringFormats() {
    AddTextFormatClasses(
        {StringFormatClassOf<TStringFormat>(), StringFormatClassOf<TStringFormat_HEX>(),
         StringFormatClassOf<TStringFormat_HEXL>(), StringFormatClassOf<TStringFormat_MIME64>(),
         StringFormatClassOf<TStringFormat_UU>(), StringFormatClassOf<TStringFormat_XX>()});
}

void ClearStringFormats() {
    Registry().clear();
}

TStringFormatClass FindStringFormat(int32_t format) {
    // The default is looked up like any other id, so even -1 gives null while MIME64's id is
    // unregistered.
    if (format == -1) format = DefaultStringFormat;
    for (TStringFormatClass cls : Registry())
        if (cls->Format() == format) return cls;
    return nullptr;
}

namespace {

// FindStringFormat changes only its own copy of the id, so a failed default lookup reports -1 in
// the message.
TStringFormatClass FindOrRaise(int32_t format) {
    TStringFormatClass cls = FindStringFormat(format);
    if (cls == nullptr)
        throw EStringFormat(rtl::Format("String Format \"%d\" not exists.", format));
    return cls;
}

}  // namespace

std::string BinaryToFormattedText(const void* value, int32_t len, int32_t format) {
    // Null input, format 0 and empty input return before the lookup, so an unknown id raises an
    // error only when there is data to convert.
    if (value == nullptr || format == 0) return {};
    len = ResolveLength(value, len);
    if (len == 0) return {};
    TStringFormatClass cls = FindOrRaise(format);
    if (!cls->IsValid(value, len, false))
        throw EStringFormat(rtl::Format("Input can not be convert to %s Format.", cls->Name()));
    return cls->StrTo(value, len);
}

std::string FormattedTextToBinary(const void* value, int32_t len, int32_t format) {
    if (value == nullptr || format == 0) return {};
    // Resolving the length here means the format receives a positive count, which the copy format
    // relies on, since its own ToStr returns nothing for a negative one.
    len = ResolveLength(value, len);
    if (len == 0) return {};
    TStringFormatClass cls = FindOrRaise(format);
    if (!cls->IsValid(value, len, true))
        throw EStringFormat(rtl::Format("Input is not an valid %s Format.", cls->Name()));
    return cls->ToStr(value, len);
}

}  // namespace vex
