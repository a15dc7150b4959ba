// Fuzzes the strict date, time and date-time literal parsers: an accepted literal must decode
// back to the digit groups it was written with.
#include <string>
#include <string_view>

#include "engine/foundation/values/date_routines.h"
#include "fuzz/fuzz_support.h"
#include "platform/rtl/date_time.h"

namespace {

using vex::fuzz::Check;

// An independent reading of the shape on ASCII text: runs of exactly n digits, each followed by
// one other character or the end, nothing after the last group's one character.
bool ReferenceGroups(std::string_view s, std::initializer_list<int> widths, int32_t* out) {
    size_t pos = 0;
    int k = 0;
    for (const int n : widths) {
        if (pos + size_t(n) > s.size()) return false;
        int32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const char c = s[pos + size_t(i)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out[k++] = v;
        pos += size_t(n);
        if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') return false;
        ++pos;
    }
    return pos >= s.size();
}

template <class F>
bool Parse(F parse, std::string_view text, double& value, bool& raised) {
    raised = false;
    try {
        return parse(text, value);
    } catch (const rtl::EConvertError&) {
        raised = true;
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

    double value = 0;
    bool raised = false;
    int32_t g[6];
    int32_t y, mo, d, h, mi, s, ms;

    const bool date = Parse(vex::TryParseDateString, text, value, raised);
    if (ascii) Check((date || raised) == ReferenceGroups(text, {4, 2, 2}, g), "date shape");
    if (date) {
        Check(ReferenceGroups(text, {4, 2, 2}, g) || !ascii, "date accepted");
        rtl::DecodeDate(value, y, mo, d);
        if (ascii) Check(y == g[0] && mo == g[1] && d == g[2], "date value");
    }

    const bool time = Parse(vex::TryParseTimeString, text, value, raised);
    if (ascii) Check((time || raised) == ReferenceGroups(text, {2, 2, 2}, g), "time shape");
    if (time) {
        rtl::DecodeTime(value, h, mi, s, ms);
        if (ascii) Check(h == g[0] && mi == g[1] && s == g[2] && ms == 0, "time value");
    }

    const bool dateTime = Parse(vex::TryParseDateTimeString, text, value, raised);
    if (ascii)
        Check((dateTime || raised) == ReferenceGroups(text, {4, 2, 2, 2, 2, 2}, g),
              "date-time shape");
    if (dateTime) {
        rtl::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
        if (ascii)
            Check(y == g[0] && mo == g[1] && d == g[2] && h == g[3] && mi == g[4] && s == g[5] &&
                      ms == 0,
                  "date-time value");
    }
    return 0;
}
