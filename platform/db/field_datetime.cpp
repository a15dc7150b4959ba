// Date and time fields with their native forms, and the fixed and variable byte fields.

#include <cmath>
#include <cstring>

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/variant_convert.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"

namespace db {

// ---- Native date and time forms ------------------------------------------------------------

int32_t DateTimeToNativeDate(rtl::TDateTime value) {
    // DateTimeToNativeDate and DateTimeToNativeTime take their halves from the same split, so the
    // two agree for one value: a time that rounds up to midnight also moves the date on.
    return rtl::DateTimeToTimeStamp(value).Date;
}

rtl::TDateTime NativeDateToDateTime(int32_t days) {
    return rtl::TimeStampToDateTime({days, 0});
}

int32_t DateTimeToNativeTime(rtl::TDateTime value) {
    return rtl::DateTimeToTimeStamp(value).Time;
}

rtl::TDateTime NativeTimeToDateTime(int32_t msecs) {
    // The cast keeps the division in floating point: 43,200,000 ms gives 0.5, which is noon.
    return static_cast<double>(msecs) / rtl::MSecsPerDay;
}

double DateTimeToNativeDateTime(rtl::TDateTime value) {
    const rtl::TimeStamp ts = rtl::DateTimeToTimeStamp(value);
    // The day count is widened to double before the multiplication, because days times 86,400,000
    // no longer fits 32 bits from day 25 on.
    return static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time;
}

rtl::TDateTime NativeDateTimeToDateTime(double msecs) {
    // Floor rather than truncation keeps the time part from going negative: -1 ms becomes day -1
    // with 86,399,999 ms.
    const double days = std::floor(msecs / rtl::MSecsPerDay);
    const double time = msecs - days * rtl::MSecsPerDay;
    return rtl::TimeStampToDateTime({static_cast<int32_t>(days), static_cast<int32_t>(time)});
}

TSQLTimeStamp DateTimeToSQLTimeStamp(rtl::TDateTime value) {
    int32_t year, month, day, hour, minute, second, msec;
    // Rounded to the millisecond first, so 23:59:59.9996 becomes the next day.
    const rtl::TimeStamp ts = rtl::DateTimeToTimeStamp(value);
    rtl::DecodeDateTime(rtl::TimeStampToDateTime(ts), year, month, day, hour, minute, second, msec);
    return {static_cast<int16_t>(year),    static_cast<uint16_t>(month),
            static_cast<uint16_t>(day),    static_cast<uint16_t>(hour),
            static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
            static_cast<uint32_t>(msec)};
}

rtl::TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
    // An all-zero date means a time of day alone. Month 0 and day 0 are no calendar date, so such
    // a value goes to EncodeTime instead.
    if (value.Year == 0 && value.Month == 0 && value.Day == 0)
        return rtl::EncodeTime(value.Hour, value.Minute, value.Second,
                               static_cast<int32_t>(value.Fractions));
    return rtl::EncodeDateTime(value.Year, value.Month, value.Day, value.Hour, value.Minute,
                               value.Second, static_cast<int32_t>(value.Fractions));
}

// ---- TDateTimeField ------------------------------------------------------------------------

TDateTimeField::TDateTimeField(TFieldType dataType) : TField(dataType, 0) {}

rtl::TDateTime TDateTimeField::GetAsDateTime() const {
    rtl::TDateTime value = 0;
    if (!GetData(&value, false)) return 0;
    return value;
}

void TDateTimeField::SetAsDateTimeImpl(rtl::TDateTime value) {
    SetData(&value, false);
}

std::string TDateTimeField::GetAsString() const {
    rtl::TDateTime value = 0;
    // Reads the data directly because GetAsDateTime returns 0 for a null field, which could not be
    // told from a stored 0. Null gives an empty string.
    if (!GetData(&value, false)) return {};
    if (DataType() == ftDate) return rtl::DateToStr(value);
    if (DataType() == ftTime) return rtl::TimeToStr(value);
    return rtl::DateTimeToStr(value);
}

void TDateTimeField::SetAsStringImpl(const std::string& value) {
    // Text that is empty or holds only spaces sets the field to null instead of failing to parse.
    if (value.find_first_not_of(' ') == std::string::npos) {
        Clear();
        return;
    }
    rtl::TDateTime d = 0;
    bool ok = false;
    // The field type picks the parser. A combined field tries date and time first, then a time
    // alone, so a bare time is accepted there too.
    if (DataType() == ftDate)
        ok = rtl::TryStrToDate(value, d);
    else if (DataType() == ftTime)
        ok = rtl::TryStrToTime(value, d);
    else
        ok = rtl::TryStrToDateTime(value, d) || rtl::TryStrToTime(value, d);
    if (!ok) ConvertError(msg::NotDateTimeValue, value);
    SetAsDateTimeImpl(d);
}

rtl::Variant TDateTimeField::GetAsVariant() const {
    return rtl::Variant::FromDate(GetAsDateTime());
}

void TDateTimeField::SetVarValue(const rtl::Variant& value) {
    // Text goes through SetAsStringImpl so that the field type chooses the parser and blank text
    // clears the field.
    if (VarIsText(value)) {
        SetAsStringImpl(VarToStr(value));
        return;
    }
    SetAsDateTimeImpl(VarToDateTime(value));
}

// ---- TBinaryField --------------------------------------------------------------------------

TBinaryField::TBinaryField(TFieldType dataType, int32_t size) : TField(dataType, size) {}

std::string TBinaryField::GetAsBytes() const {
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    if (!GetData(buffer.data())) return {};
    // An ftVarBytes buffer starts with a two-byte length, followed by the bytes themselves. Other
    // types return the whole buffer, padding included.
    if (DataType() == ftVarBytes) {
        uint16_t length = 0;
        std::memcpy(&length, buffer.data(), sizeof length);
        // The stored length is capped at Size(): with Size() 10, a prefix of 300 yields 10 bytes.
        length = static_cast<uint16_t>(std::min<int32_t>(length, Size()));
        return buffer.substr(2, length);
    }
    return buffer;
}

void TBinaryField::SetAsBytesImpl(const std::string& value) {
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    // Bytes beyond Size() are cut off without an error. An empty value is still written as data
    // and does not make the field null.
    const size_t length = std::min(value.size(), static_cast<size_t>(std::max(Size(), 0)));
    if (DataType() == ftVarBytes) {
        const auto stored = static_cast<uint16_t>(length);
        std::memcpy(buffer.data(), &stored, sizeof stored);
        std::memcpy(buffer.data() + 2, value.data(), length);
    } else {
        // There is no length prefix here, so a shorter value reads back from GetAsBytes at full
        // DataSize(), filled up with zero bytes.
        std::memcpy(buffer.data(), value.data(), length);
    }
    SetData(buffer.data());
}

rtl::Variant TBinaryField::GetAsVariant() const {
    const std::string bytes = GetAsBytes();
    return rtl::Variant::FromBytes(bytes.data(), bytes.size());
}

void TBinaryField::SetVarValue(const rtl::Variant& value) {
    SetAsBytesImpl(VarToBytes(value));
}

}  // namespace db
