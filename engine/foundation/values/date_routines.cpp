// Stored dates and times to and from date-time numbers.
#include "engine/foundation/values/date_routines.h"

#include <cmath>

#include "platform/rtl/text.h"

namespace vex {

namespace {

constexpr int32_t MSecsPerDay = rtl::MSecsPerDay;

// Trunc into 64 bits without overflow (NaN counts as 0).
int64_t SafeTrunc(double value) {
    if (!(std::fabs(value) < 9.2e18))
        return std::isnan(value) ? 0 : value < 0 ? INT64_MIN : INT64_MAX;
    return static_cast<int64_t>(value);
}

// Frac(value) * 86,400,000, rounded half to even; +-86,400,000 when it rounds to a whole day.
int32_t RoundedTime(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::nearbyint((value - std::trunc(value)) * MSecsPerDay));
}

// Reads digit groups of the given lengths; each group is ended by any one character or the end.
template <size_t N>
bool ReadGroups(std::string_view text, const int (&lengths)[N], int32_t (&values)[N]) {
    size_t pos = 0;
    for (size_t g = 0; g < N; ++g) {
        const size_t start = pos;
        int32_t v = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (pos - start < 9) v = v * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos - start != static_cast<size_t>(lengths[g])) return false;
        values[g] = v;
        // The character that ended the group, whatever it is (a whole character, not a byte).
        if (pos < text.size())
            rtl::Utf8Next(text, pos);
        else
            ++pos;
    }
    return pos >= text.size();
}

}  // namespace

int32_t TDateToVexDate(double value) {
    return static_cast<int32_t>(static_cast<uint32_t>(SafeTrunc(value)) + uint32_t{VexDateDelta});
}

double VexDateToTDate(int32_t date) {
    return static_cast<double>(date) - VexDateDelta;
}

int32_t TTimeToVexTime(double value) {
    const int32_t t = RoundedTime(value);
    return t == MSecsPerDay || t == -MSecsPerDay ? 0 : t;
}

double VexTimeToTTime(int32_t time) {
    const double days = static_cast<double>(time) / MSecsPerDay;
    return days - std::trunc(days);
}

TVexDateTime TDateTimeToVexDateTime(double value) {
    TVexDateTime r{TDateToVexDate(value), RoundedTime(value)};
    // Both signs: the time of day reached the next midnight, which begins the next day.
    if (r.Time == MSecsPerDay || r.Time == -MSecsPerDay) {
        r.Time = 0;
        r.Date = static_cast<int32_t>(static_cast<uint32_t>(r.Date) + 1u);
    }
    return r;
}

double VexDateTimeToTDateTime(const TVexDateTime& value) {
    return VexDateToTDate(value.Date) + VexTimeToTTime(value.Time);
}

bool TryParseDateString(std::string_view text, double& value) {
    int32_t v[3];
    if (!ReadGroups(text, {4, 2, 2}, v)) return false;
    value = rtl::EncodeDate(v[0], v[1], v[2]);
    return true;
}

bool TryParseTimeString(std::string_view text, double& value) {
    int32_t v[3];
    if (!ReadGroups(text, {2, 2, 2}, v)) return false;
    value = rtl::EncodeTime(v[0], v[1], v[2], 0);
    return true;
}

bool TryParseDateTimeString(std::string_view text, double& value) {
    int32_t v[6];
    if (!ReadGroups(text, {4, 2, 2, 2, 2, 2}, v)) return false;
    value = rtl::EncodeDateTime(v[0], v[1], v[2], v[3], v[4], v[5], 0);
    return true;
}

}  // namespace vex
