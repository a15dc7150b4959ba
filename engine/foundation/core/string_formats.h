// Text formats that turn bytes into printable text and back, found by class through a registry
// filled once by vex::Startup.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/rtl/exception.h"

namespace vex {

class EStringFormat : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// A text format that turns bytes into printable text and back. The operations use no instance
// data: a format class is reached through a stateless instance. Strings hold bytes (any value,
// zero included). Wherever Value and Len are taken, a negative Len means Value is zero-terminated
// (except in the copy format's own ToStr and StrTo, where it gives an empty result).
class TStringFormat {
  public:
    virtual ~TStringFormat() = default;

    virtual std::string ToStr(const void* value, int32_t len) const;  // slot 0: text to bytes
    virtual std::string StrTo(const void* value, int32_t len) const;  // slot 1: bytes to text
    virtual std::string Name() const;                                 // slot 2
    virtual int32_t Format() const { return 1; }                      // slot 3
    virtual bool IsValid(const void* value, int32_t len, bool toStr) const;  // slot 4
    virtual const char* ClassName() const { return "TStringFormat"; }
};

class TStringFormat_HEX : public TStringFormat {
  public:
    std::string ToStr(const void* value, int32_t len) const override;
    std::string StrTo(const void* value, int32_t len) const override;
    std::string Name() const override { return "Hexadecimal"; }
    int32_t Format() const override { return 16; }
    bool IsValid(const void* value, int32_t len, bool toStr) const override;
    const char* ClassName() const override { return "TStringFormat_HEX"; }
    // Zero-terminated character table of the format (slot 5).
    virtual const char* CharTable() const;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
  public:
    std::string Name() const override { return "Hexadecimal lowercase"; }
    int32_t Format() const override { return 1016; }
    const char* ClassName() const override { return "TStringFormat_HEXL"; }
    const char* CharTable() const override;
};

// Base64 of RFC 4648, without line breaks.
class TStringFormat_MIME64 : public TStringFormat_HEX {
  public:
    std::string ToStr(const void* value, int32_t len) const override;
    std::string StrTo(const void* value, int32_t len) const override;
    std::string Name() const override { return "MIME Base 64"; }
    int32_t Format() const override { return 4196; }
    const char* ClassName() const override { return "TStringFormat_MIME64"; }
    const char* CharTable() const override;
};

class TStringFormat_UU : public TStringFormat {
  public:
    std::string ToStr(const void* value, int32_t len) const override;
    std::string StrTo(const void* value, int32_t len) const override;
    std::string Name() const override { return "UU Coding"; }
    int32_t Format() const override { return 21845; }
    bool IsValid(const void* value, int32_t len, bool toStr) const override;
    const char* ClassName() const override { return "TStringFormat_UU"; }
    virtual const char* CharTable() const;
};

class TStringFormat_XX : public TStringFormat_UU {
  public:
    std::string Name() const override { return "XX Coding"; }
    int32_t Format() const override { return 22616; }
    const char* ClassName() const override { return "TStringFormat_XX"; }
    const char* CharTable() const override;
};

using TStringFormatClass = const TStringFormat*;

template <class F>
TStringFormatClass StringFormatClassOf() {
    static const F instance;
    return &instance;
}

// The id that -1 stands for.
inline constexpr int32_t DefaultStringFormat = 4196;

// Registers each class; one with an id already registered takes that entry's place.
void AddTextFormatClasses(std::initializer_list<TStringFormatClass> classes);
// The registry of the engine's start-up: copy, HEX, HEXL, MIME64, UU, XX.
void RegisterStringFormats();
void ClearStringFormats();
TStringFormatClass FindStringFormat(int32_t format);

std::string BinaryToFormattedText(const void* value, int32_t len, int32_t format);
std::string FormattedTextToBinary(const void* value, int32_t len, int32_t format);

}  // namespace vex
