// Date formats: a pattern such as YYYY-MM-DD HH24:NN:SS split once into words and literal text,
// then used to write date-time numbers as text and to read them back (TOSTRING and TODATE).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/field_types.h"
#include "platform/rtl/format_settings.h"

namespace vex::sql {

enum TDateFormatType : uint8_t {
    dfYYYY,
    dfYY,
    dfYEAR,
    dfQ,
    dfMONTH,
    dfMON,
    dfMM,
    dfM,
    dfRM,
    dfDDD,
    dfDD,
    dfDAY,
    dfDY,
    dfDW,
    dfD,
    dfHH12,
    dfHH24,
    dfHH,
    dfH12,
    dfH24,
    dfH,
    dfNN,
    dfN,
    dfSS,
    dfS,
    dfAMPM,
    dfText,
};

// The texts of the words, indexed by TDateFormatType (dfText has none).
extern const char* const DateFormatWords[dfText];

struct TDateFormatToken {
    TDateFormatType TokenType;
    std::string Text;  // the word as written, or the literal text
};

// Names come from the settings given (the process's by default), which must outlive the object.
class TDateFormater {
  public:
    explicit TDateFormater(std::string_view pattern,
                           const rtl::FormatSettings& settings = rtl::DefaultFormatSettings());

    // Raises rtl::EConvertError for a value outside 0001-01-01 .. 9999-12-31.
    std::string ToString(double value) const;
    // Raises rtl::EConvertError for text that does not fit the pattern, an impossible date or
    // time, or a date of which the pattern or the text leaves out the year, month or day;
    // EVexException AmPmWordExpected for a bad AM/PM word.
    double ToDate(std::string_view text) const;
    // Bytes the longest text ToString can write.
    int32_t GetStringMaxSize() const;
    // Date words only: aftDate; time words only: aftTime; else aftDateTime.
    TVexAdvancedFieldType GetDataType() const;
    bool HasWords() const;
    std::string DebugGetTotenList() const;

    const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

  private:
    std::vector<TDateFormatToken> FDateFormat;
    const rtl::FormatSettings& FSettings;
};

}  // namespace vex::sql
