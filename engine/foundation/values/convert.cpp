// Conversion of stored values between base types.
#include "engine/foundation/values/convert.h"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/values/date_routines.h"
#include "engine/foundation/values/sql_field_types.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// A pair the table has no rule for.
struct Unsupported {};

// The range test relies on the order of the enumerators: it accepts whatever is declared from
// bftSignedInt8 through bftUnsignedInt32, so a type inserted between them would be converted as an
// integer.
constexpr bool IsIntegerType(TVexBaseFieldType t) {
    return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}

// Copies the bytes as they are and sets destSize last. The fixed-size builders below end here;
// text goes through NewAnsi and NewWide, which add a terminator.
void* NewBlock(const void* data, int32_t size, int32_t& destSize) {
    void* p = MemoryManager->GetMem(size);
    std::memcpy(p, data, static_cast<size_t>(size));
    destSize = size;
    return p;
}

// The length comes from the view, not from a terminator, so zero bytes inside CLOB text are copied
// too. destSize counts the added terminator: "abc" gives a block of 4 bytes.
void* NewAnsi(std::string_view s, int32_t& destSize) {
    const auto n = static_cast<int32_t>(s.size());
    auto* p = static_cast<char*>(MemoryManager->GetMem(int64_t{n} + 1));
    std::memcpy(p, s.data(), s.size());
    p[n] = 0;
    destSize = n + 1;
    return p;
}

// Sizes here are bytes, two per unit, plus a two-byte terminator: u"ab" needs (2 + 1) * 2 = 6
// bytes. The terminator is written byte by byte, at offsets 4 and 5 in that example.
void* NewWide(std::u16string_view s, int32_t& destSize) {
    const auto bytes = static_cast<int64_t>(s.size() + 1) * 2;
    auto* p = static_cast<uint8_t*>(MemoryManager->GetMem(bytes));
    std::memcpy(p, s.data(), s.size() * 2);
    p[bytes - 2] = p[bytes - 1] = 0;
    destSize = static_cast<int32_t>(bytes);
    return p;
}

// Takes UTF-8 text and widens it only for the wide targets. Callers pass temporary strings and
// local buffers, which works because both builders copy the text before returning.
void* NewText(std::string_view s, TVexBaseFieldType dest, int32_t& destSize) {
    switch (dest) {
        case bftChar:
        case bftVarchar:
            return NewAnsi(s, destSize);
        case bftWideChar:
        case bftWideVarchar:
            return NewWide(rtl::Utf8ToUtf16(s), destSize);
        default:
            throw Unsupported{};
    }
}

// Integer targets keep the low bytes of the two's complement value.
void* NewInteger(uint64_t bits, TVexBaseFieldType dest, int32_t& destSize) {
    // PutLE64 puts the low byte first, so taking the first FixedDataSize(dest) bytes is the
    // truncation. There is no range check: 300 is 0x012C, and bftUnsignedInt8 keeps 0x2C, which is
    // 44. A negative value keeps its sign pattern, so -1 in 16 bits is FF FF.
    uint8_t b[8];
    PutLE64(b, bits);
    return NewBlock(b, FixedDataSize(dest), destSize);
}

// The block is as large as T, so the argument's C++ type decides the stored size. Callers must
// cast to the exact storage type first; passing an int64_t where a date is stored would produce 8
// bytes instead of 4.
template <class T>
void* NewPlain(T v, int32_t& destSize) {
    return NewBlock(&v, sizeof v, destSize);
}

// Out-of-range values fail instead of becoming infinite, as a checked floating-point store would.
float ToSingle(long double v) {
    // The comparison is made in long double, before narrowing. Infinities and NaN skip the test
    // through isfinite and are stored as they are; only a finite value that is too large fails.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) throw std::range_error("single overflow");
    return static_cast<float>(v);
}
double ToDouble(long double v) {
    if (std::isfinite(v) && std::fabs(v) > DBL_MAX) throw std::range_error("double overflow");
    return static_cast<double>(v);
}

// Single, Double, Extended and Currency (an amount held as a double).
void* NewFloat(long double v, TVexBaseFieldType dest, int32_t& destSize) {
    switch (dest) {
        case bftSingle:
            return NewPlain(ToSingle(v), destSize);
        case bftDouble:
        case bftCurrency:
            return NewPlain(ToDouble(v), destSize);
        // The bytes are produced by rtl because the size and layout of long double in memory
        // differ between platforms, while the stored form must not.
        case bftExtended: {
            uint8_t b[rtl::ExtendedSize];
            rtl::LongDoubleToExtended(v, b);
            return NewBlock(b, sizeof b, destSize);
        }
        default:
            throw Unsupported{};
    }
}

// Date occupies bytes 0 to 3 and time bytes 4 to 7. Convert reads date-times back at the same
// offsets, so the two places must change together.
void* NewDateTime(int32_t date, int32_t time, int32_t& destSize) {
    uint8_t b[8];
    StoreValue(b, date);
    StoreValue(b + 4, time);
    return NewBlock(b, 8, destSize);
}

// True is stored as 16 set bits. Reading is looser: FromLogical takes any nonzero value as true.
void* NewLogical(bool v, int32_t& destSize) {
    return NewPlain(static_cast<uint16_t>(v ? 0xFFFF : 0), destSize);
}

// Truncation toward zero; values outside the 64-bit range and NaN fail.
int64_t TruncToInt64(long double v) {
    // The test is written as a negated range because every comparison with NaN is false, so NaN
    // ends in the throw. The upper bound is exclusive, since 2^63 itself does not fit. The check
    // has to come before the cast, which is undefined for values out of range.
    if (!(v > -9223372036854775809.0L && v < 9223372036854775808.0L))
        throw std::range_error("integer overflow");
    return static_cast<int64_t>(v);
}

// Removes spaces and tabs only. A line break at either end stays in the text and makes
// ParseInteger fail.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first: " +42
// " gives 42. The whole remaining text must be consumed, so "4x" fails, as do empty text and a
// number that does not fit T.
template <class T>
T ParseInteger(std::string_view s) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw std::invalid_argument("not an integer");
    return v;
}

// Only the floating-point branch of FromText passes these settings; the currency and date parsers
// are called without any.
const rtl::FormatSettings& DotSettings() {
    static const rtl::FormatSettings settings{};  // "." whatever the user's settings
    return settings;
}

// Accepts "1" or the word true in any letter case. Clearing bit 0x20 folds a lowercase letter to
// uppercase: 't' is 0x74 and becomes 0x54, 'T'. Blanks are not trimmed, so " true" does not match.
bool IsTrueText(std::string_view s) {
    if (s == "1") return true;
    if (s.size() != 4) return false;
    for (int i = 0; i < 4; ++i)
        if ((s[i] & ~0x20) != "TRUE"[i]) return false;
    return true;
}

// Wide means that the UTF-16 view is the source for wide and BLOB targets. Convert also passes
// Clob for a wide CLOB whose target needs UTF-8 text.
enum class TextKind { Ansi, Wide, Clob };

// Text in ANSI form; Kind says which date forms are tried (the literal forms only for ANSI).
void* FromText(std::string_view s, TextKind kind, std::u16string_view wide, TVexBaseFieldType dest,
               int32_t& destSize) {
    const bool literals = kind == TextKind::Ansi;
    double dt = 0;
    switch (dest) {
        case bftChar:
        case bftVarchar:
            return NewAnsi(s, destSize);
        case bftWideChar:
        case bftWideVarchar:
            // Wide sources are copied without a detour through UTF-8. The argument s is empty in
            // that case, because Convert skips the transcoding for these targets.
            return kind == TextKind::Wide ? NewWide(wide, destSize)
                                          : NewWide(rtl::Utf8ToUtf16(s), destSize);
        case bftSignedInt64:
            return NewInteger(static_cast<uint64_t>(ParseInteger<int64_t>(s)), dest, destSize);
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            // All these targets parse as signed 32-bit first. Text outside that range fails, while
            // text inside it is cut to the target's width without an error: "300" into
            // bftUnsignedInt8 stores 44.
            return NewInteger(static_cast<uint64_t>(int64_t{ParseInteger<int32_t>(s)}), dest,
                              destSize);
        case bftSingle:
        case bftDouble:
        case bftExtended: {
            long double v;
            if (!rtl::TryStrToFloat(s, v, DotSettings())) throw std::invalid_argument("float");
            return NewFloat(v, dest, destSize);
        }
        case bftCurrency: {
            double v;
            if (!rtl::TryStrToCurr(s, v)) throw std::invalid_argument("currency");
            return NewPlain(v, destSize);
        }
        case bftDate:
            // Each parser returns false for a shape it does not know, and the next one is tried.
            // The date-time form lets a date be taken from a longer literal: "2024-03-15 10:20:30"
            // gives date number 45366 plus a fraction, TDateToVexDate drops the fraction, and
            // 45366 + 693594 = 738960 is stored.
            if (!((literals && (TryParseDateTimeString(s, dt) || TryParseDateString(s, dt))) ||
                  rtl::TryStrToDate(s, dt)))
                throw std::invalid_argument("date");
            return NewPlain(TDateToVexDate(dt), destSize);
        case bftTime:
            if (!((literals && TryParseTimeString(s, dt)) || rtl::TryStrToTime(s, dt)))
                throw std::invalid_argument("time");
            return NewPlain(TTimeToVexTime(dt), destSize);
        case bftDateTime: {
            if (!((literals && (TryParseDateTimeString(s, dt) || TryParseDateString(s, dt))) ||
                  rtl::TryStrToDateTime(s, dt)))
                throw std::invalid_argument("date-time");
            // Both parts come from one call so that a time rounding up to midnight carries into
            // the date. Converting them separately would lose that extra day.
            const TVexDateTime v = TDateTimeToVexDateTime(dt);
            return NewDateTime(v.Date, v.Time, destSize);
        }
        case bftLogical:
            // Text that is not recognized as true becomes false; this target does not fail on
            // unknown words.
            return NewLogical(IsTrueText(s), destSize);
        case bftBlob:
            // The text with its terminator, in its own width.
            if (kind == TextKind::Wide) return NewWide(wide, destSize);
            return NewAnsi(s, destSize);
        default:
            throw Unsupported{};
    }
}

// A misaligned text is viewed through an aligned copy.
std::u16string_view WideView(const void* source, int32_t sourceSize, std::u16string& aligned) {
    // The returned view points either into source or into aligned, so both must outlive it. This
    // is why the caller supplies the string instead of this function holding a local one.
    const size_t n = WideTextLength(source, sourceSize);
    if (reinterpret_cast<uintptr_t>(source) % alignof(char16_t) == 0)
        return {static_cast<const char16_t*>(source), n};
    aligned.resize(n);
    std::memcpy(aligned.data(), source, n * 2);
    return aligned;
}

// Integer sources of all widths arrive here widened to 64 bits. FromDate and FromTime also fall
// back to it, so their numeric results are the raw day number or the raw milliseconds.
void* FromInteger(int64_t v, TVexBaseFieldType dest, int32_t& destSize) {
    if (IsIntegerType(dest)) return NewInteger(static_cast<uint64_t>(v), dest, destSize);
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar: {
            // Unsigned sources are at most 32 bits wide, so they print right in the signed form.
            const fmt::format_int text(v);
            return NewText({text.data(), text.size()}, dest, destSize);
        }
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            return NewFloat(static_cast<long double>(v), dest, destSize);
        case bftDate:
        case bftTime:
            // The low 32 bits are taken directly as a day number or as milliseconds, with no range
            // check or reduction to one day.
            return NewPlain(static_cast<int32_t>(static_cast<uint32_t>(v)), destSize);
        case bftDateTime:
            return NewDateTime(static_cast<int32_t>(static_cast<uint32_t>(v)), 0, destSize);
        case bftLogical:
            return NewLogical(v != 0, destSize);
        default:
            throw Unsupported{};
    }
}

void* FromFloat(long double v, TVexBaseFieldType dest, int32_t& destSize) {
    // The fraction is dropped first and the low bytes are kept afterwards, so 300.9 into
    // bftUnsignedInt8 becomes 300 and then 44. Only a value outside 64 bits fails.
    if (IsIntegerType(dest))
        return NewInteger(static_cast<uint64_t>(TruncToInt64(v)), dest, destSize);
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
            return NewText(rtl::FloatToStr(v), dest, destSize);
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            return NewFloat(v, dest, destSize);
        case bftDate:
            return NewPlain(static_cast<int32_t>(static_cast<uint64_t>(TruncToInt64(v))), destSize);
        case bftTime:
            // The whole part counts as milliseconds here, not as days: 86400500.7 is cut to
            // 86400500 and leaves 500 after the modulo. A negative number keeps its sign, because
            // % follows the dividend.
            return NewPlain(static_cast<int32_t>(TruncToInt64(v) % MSecsPerDay), destSize);
        case bftDateTime: {
            // For a date-time the whole part is the stored day and the fraction is the time of
            // day, truncated to milliseconds: 2.25 gives day 2 and 21,600,000 ms. A negative
            // number gives negative parts: -1.5 is day -1 and -43,200,000 ms.
            const int64_t days = TruncToInt64(v);
            const auto time = static_cast<int32_t>(TruncToInt64((v - days) * MSecsPerDay));
            return NewDateTime(static_cast<int32_t>(static_cast<uint64_t>(days)), time, destSize);
        }
        case bftLogical:
            // NaN converts to true, since it compares unequal to 0.
            return NewLogical(v != 0, destSize);
        default:
            throw Unsupported{};
    }
}

// Handles the targets where a date differs from a plain number and leaves the rest to FromInteger,
// which also rejects the targets that do not convert.
void* FromDate(int32_t d, TVexBaseFieldType dest, int32_t& destSize) {
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
            // EmptyVexDate is a marker rather than a calendar day, so it must be caught before
            // VexDateToTDate turns it into a date number. It becomes empty text.
            return NewText(d == EmptyVexDate ? std::string() : rtl::DateToStr(VexDateToTDate(d)),
                           dest, destSize);
        case bftDate:
            return NewPlain(d, destSize);
        case bftTime:
            return NewPlain(d % MSecsPerDay, destSize);
        case bftDateTime:
            return NewDateTime(d, 0, destSize);
        case bftLogical:
            return NewLogical(d != EmptyVexDate, destSize);
        default:
            return FromInteger(d, dest, destSize);
    }
}

void* FromTime(int32_t t, TVexBaseFieldType dest, int32_t& destSize) {
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
            // Midnight is a time like any other: '' would read back as NULL.
            return NewText(rtl::TimeToStr(VexTimeToTTime(t)), dest, destSize);
        case bftTime:
        case bftDate:
            return NewPlain(t, destSize);
        case bftDateTime:
            // The missing date is marked with EmptyVexDate instead of day 0, so FromDateTime can
            // later recognize the value as a time alone and print it without a date.
            return NewDateTime(EmptyVexDate, t, destSize);
        default:
            return FromInteger(t, dest, destSize);
    }
}

void* FromDateTime(int32_t d, int32_t t, TVexBaseFieldType dest, int32_t& destSize) {
    // Gives stored days plus the fraction of a day: day 738960 at 06:00 is 738960.25. An empty
    // date counts as 0, because INT32_MIN would otherwise swamp the time, so 06:00 alone is 0.25.
    // FromFloat splits such a number the same way, but then the date reads as day 0, not as empty.
    const long double number = (d == EmptyVexDate ? 0.0L : static_cast<long double>(d)) +
                               static_cast<long double>(t) / MSecsPerDay;
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar: {
            std::string text;
            // With neither a date nor a time the text stays empty. Midnight on a real day takes
            // the other branch and is printed as a date-time.
            if (d == EmptyVexDate) {
                // A time without a date: the date part has no calendar day to show.
                if (t != 0) text = rtl::TimeToStr(VexTimeToTTime(t));
            } else {
                text = rtl::DateTimeToStr(VexDateTimeToTDateTime({d, t}));
            }
            return NewText(text, dest, destSize);
        }
        case bftSingle:
        case bftDouble:
        case bftExtended:
            return NewFloat(number, dest, destSize);
        case bftCurrency:
            // Rounded to four decimals while still in long double, so 08:00 without a date, a
            // third of a day, is stored as 0.3333. No overflow check is needed, because the number
            // is bounded by a 32-bit day count.
            return NewPlain(static_cast<double>(std::round(number * 10000) / 10000), destSize);
        case bftDate:
            return NewPlain(d, destSize);
        case bftTime:
            return NewPlain(t, destSize);
        case bftDateTime:
            return NewDateTime(d, t, destSize);
        case bftLogical:
            // False needs both an empty date and a zero time; midnight on a real day is true.
            return NewLogical(!(d == EmptyVexDate && t == 0), destSize);
        default:
            // Integers take the day and drop the time. An empty date is not replaced by 0 here, as
            // it is in number: its INT32_MIN goes through NewInteger, which keeps the low bytes.
            if (IsIntegerType(dest))
                return NewInteger(static_cast<uint64_t>(int64_t{d}), dest, destSize);
            throw Unsupported{};
    }
}

void* FromLogical(uint16_t stored, TVexBaseFieldType dest, int32_t& destSize) {
    const bool v = stored != 0;
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
            return NewText(v ? "True" : "False", dest, destSize);
        case bftLogical:
            // The stored bits are copied unchanged, so a true value held as 1 stays 1 and is not
            // turned into 0xFFFF.
            return NewPlain(stored, destSize);
        case bftSingle:
        case bftDouble:
        case bftExtended:
            return NewFloat(v ? 1.0L : 0.0L, dest, destSize);
        default:
            if (IsIntegerType(dest)) return NewInteger(v ? 1 : 0, dest, destSize);
            throw Unsupported{};
    }
}

void* FromCurrency(double amount, TVexBaseFieldType dest, int32_t& destSize) {
    switch (dest) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar:
            return NewText(rtl::CurrToStr(amount), dest, destSize);
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            // NewFloat applies the range check of the target, so an amount too large for a single
            // fails instead of becoming infinite.
            return NewFloat(amount, dest, destSize);
        case bftLogical:
            return NewLogical(amount != 0, destSize);
        default:
            // The fraction is cut off, not rounded: 19.99 becomes 19. Date and time targets are
            // not handled and end as an unsupported pair.
            if (IsIntegerType(dest))
                return NewInteger(static_cast<uint64_t>(TruncToInt64(amount)), dest, destSize);
            throw Unsupported{};
    }
}

void* Convert(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
              TVexBaseFieldType dest, int32_t& destSize) {
    // These targets are refused before the source is looked at, so even a CLOB to CLOB copy is
    // reported as a pair that does not convert. bftBlob is not among them, because text sources
    // can produce it.
    switch (dest) {
        case bftUnknown:
        case bftClob:
        case bftWideClob:
        case bftBytes:
        case bftVarBytes:
        case bftBFile:
            throw Unsupported{};
        default:
            break;
    }
    switch (sourceType) {
        case bftChar:
        case bftVarchar: {
            const auto* s = static_cast<const char*>(source);
            // The text ends at its terminator or at sourceSize, whichever comes first, so padding
            // after the terminator in a fixed-width field is ignored.
            return FromText({s, AnsiTextLength(s, sourceSize)}, TextKind::Ansi, {}, dest, destSize);
        }
        case bftWideChar:
        case bftWideVarchar: {
            // Declared before the view because w may point into it; it has to live until FromText
            // returns.
            std::u16string aligned;
            const std::u16string_view w = WideView(source, sourceSize, aligned);
            // The UTF-8 form is built only for targets that read it. This list must match the
            // branches of FromText that use the wide view: a target missing there but listed here
            // would receive empty text.
            const std::string s = dest == bftWideChar || dest == bftWideVarchar || dest == bftBlob
                                      ? std::string()
                                      : rtl::Utf16ToUtf8(w);
            return FromText(s, TextKind::Wide, w, dest, destSize);
        }
        case bftClob: {
            const auto* s = static_cast<const char*>(source);
            // CLOB text runs to its full size, including any zero bytes inside. A size of 0 or
            // less means that the length is unknown, so the data must then be zero-terminated.
            const size_t n = sourceSize <= 0 ? std::strlen(s) : static_cast<size_t>(sourceSize);
            return FromText({s, n}, TextKind::Clob, {}, dest, destSize);
        }
        case bftWideClob: {
            std::u16string aligned;
            std::u16string_view w;
            if (sourceSize <= 0) {
                w = WideView(source, -1, aligned);
            } else {
                // With a size given, all units are copied and a zero unit does not end the text.
                // An odd last byte is dropped: 7 bytes give 3 units. Copying also removes any
                // alignment concern.
                aligned.resize(static_cast<size_t>(sourceSize) / 2);
                std::memcpy(aligned.data(), source, aligned.size() * 2);
                w = aligned;
            }
            // Wide and BLOB targets need the kind Wide, or FromText would build them from s, which
            // is empty here.
            if (dest == bftWideChar || dest == bftWideVarchar || dest == bftBlob)
                return FromText({}, TextKind::Wide, w, dest, destSize);
            return FromText(rtl::Utf16ToUtf8(w), TextKind::Clob, w, dest, destSize);
        }
        default:
            break;
    }

    // Fixed-size sources: a short buffer is read as if zero-filled, never past its end.
    const int32_t fixed = FixedDataSize(sourceType);
    // A size of 0 means that the source type has no fixed form, so it cannot be read by the switch
    // below.
    if (fixed == 0) throw Unsupported{};
    // The buffer must be at least as large as the largest fixed type. With sourceSize -1 the
    // source has to hold the full fixed size; with 2 bytes given for a 32-bit integer, 34 12 reads
    // as 0x1234, and a size of 0 reads as zero.
    uint8_t v[16] = {};
    std::memcpy(v, source,
                static_cast<size_t>(sourceSize < 0 ? fixed : std::min(sourceSize, fixed)));
    // The type given to LoadValue decides how the value widens to 64 bits: the byte FF is -1 when
    // read as int8_t and 255 when read as uint8_t.
    switch (sourceType) {
        case bftSignedInt8:
            return FromInteger(LoadValue<int8_t>(v), dest, destSize);
        case bftSignedInt16:
            return FromInteger(LoadValue<int16_t>(v), dest, destSize);
        case bftSignedInt32:
            return FromInteger(LoadValue<int32_t>(v), dest, destSize);
        case bftSignedInt64:
            return FromInteger(LoadValue<int64_t>(v), dest, destSize);
        case bftUnsignedInt8:
            return FromInteger(LoadValue<uint8_t>(v), dest, destSize);
        case bftUnsignedInt16:
            return FromInteger(LoadValue<uint16_t>(v), dest, destSize);
        case bftUnsignedInt32:
            return FromInteger(LoadValue<uint32_t>(v), dest, destSize);
        case bftSingle:
            return FromFloat(LoadValue<float>(v), dest, destSize);
        case bftDouble:
            return FromFloat(LoadValue<double>(v), dest, destSize);
        case bftExtended:
            return FromFloat(rtl::ExtendedToLongDouble(v), dest, destSize);
        case bftDate:
            return FromDate(LoadValue<int32_t>(v), dest, destSize);
        case bftTime:
            return FromTime(LoadValue<int32_t>(v), dest, destSize);
        case bftDateTime:
            return FromDateTime(LoadValue<int32_t>(v), LoadValue<int32_t>(v + 4), dest, destSize);
        case bftLogical:
            return FromLogical(LoadValue<uint16_t>(v), dest, destSize);
        case bftCurrency:
            return FromCurrency(LoadValue<double>(v), dest, destSize);
        default:
            throw Unsupported{};
    }
}

}  // namespace

// All failures leave here as EVexException, whatever was thrown inside, a failed allocation
// included. destSize is set only when a block has been built, so it keeps its former value after
// an error.
void* ConvertValue(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
                   TVexBaseFieldType destType, int32_t& destSize) {
    try {
        // Thrown inside the try block on purpose of the handlers below: a null source is reported
        // as CannotCastValue, like any other failed value.
        if (source == nullptr) throw std::invalid_argument("no data");
        return Convert(source, sourceSize, sourceType, destType, destSize);
    } catch (const Unsupported&) {
        throw EVexException(err::CannotCastTypes, BaseFieldTypeToString(sourceType),
                            BaseFieldTypeToString(destType));
    } catch (...) {
        // The cause is not kept: the message names the two types only.
        throw EVexException(err::CannotCastValue, BaseFieldTypeToString(sourceType),
                            BaseFieldTypeToString(destType));
    }
}

// For callers that can tell the length from the target type or the terminator. The block still
// belongs to the caller, and errors are raised as in ConvertValue.
void* ConvertValueNoSize(const void* source, int32_t sourceSize, TVexBaseFieldType sourceType,
                         TVexBaseFieldType destType) {
    int32_t destSize = 0;
    return ConvertValue(source, sourceSize, sourceType, destType, destSize);
}

}  // namespace vex
