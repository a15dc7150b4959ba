#pragma once

// TParams and TParam: named parameter values of SQL text, and ParseSQL, which finds the
// ":name" marks in SQL text. The parser skips text in single or double quotes, square brackets
// and backquotes (a doubled closing quote stays inside), "--" line comments and "/* */"
// comments; ":" followed by a quote or "[" starts a quoted name; "::" is no mark and stays as
// it is; a ":" not followed by a name character stays as it is.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/variant.h"

namespace db {

class TField;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
  public:
    TParam() = default;
    TParam(std::string name, TParamType paramType)
        : FName(std::move(name)), FParamType(paramType) {}

    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType value);
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType value) { FParamType = value; }
    // Set by every assignment of a value; a detail query clears it to take a master's value.
    bool Bound() const { return FBound; }
    void SetBound(bool value) { FBound = value; }
    bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }

    // Setting a value through a typed setter also sets DataType; Value takes the type from the
    // variant's kind while DataType is ftUnknown.
    const rtl::Variant& Value() const { return FValue; }
    void SetValue(const rtl::Variant& value);
    std::string AsString() const;
    void SetAsString(const std::string& value);
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string& value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    int32_t AsSmallInt() const { return AsInteger(); }
    void SetAsSmallInt(int16_t value);
    int32_t AsWord() const { return AsInteger(); }
    void SetAsWord(uint16_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    // Scaled by 10,000.
    int64_t AsCurrency() const;
    void SetAsCurrency(int64_t value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    rtl::TDateTime AsDateTime() const;
    void SetAsDateTime(rtl::TDateTime value);
    void SetAsDate(rtl::TDateTime value);
    void SetAsTime(rtl::TDateTime value);
    std::string AsMemo() const { return AsString(); }
    void SetAsMemo(const std::string& value);
    // The bytes of a BLOB value.
    std::string AsBlob() const;
    void SetAsBlob(const std::string& value);
    void SetAsBytes(const std::string& value);

    void Clear();
    // Name, type, parameter type, value and bound flag of source.
    void Assign(const TParam& source);
    // The field's type and value; the name becomes the field's name.
    void AssignField(const TField& field);
    // The field's type, with value.
    void AssignFieldValue(const TField& field, const rtl::Variant& value);

  private:
    std::string FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    rtl::Variant FValue;
    bool FBound = false;
};

class TParams {
  public:
    TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Raises EDatabaseError "Field index out of range".
    TParam* Items(int32_t index) const;
    TParam* operator[](int32_t index) const { return Items(index); }
    TParam* CreateParam(TFieldType dataType, std::string name, TParamType paramType);
    void AddParam(std::unique_ptr<TParam> param);
    void RemoveParam(TParam* param);
    void Clear() { FItems.clear(); }
    // Names compared ignoring ASCII case; nullptr when absent.
    TParam* FindParam(std::string_view name) const;
    // Raises "Parameter '%s' not found".
    TParam* ParamByName(std::string_view name) const;
    // Every parameter of source whose name is here gives its value (Assign) to it.
    void AssignValues(const TParams& source);
    // A copy of every parameter of source, in place of this list's.
    void Assign(const TParams& source);
    // Same count and the same names, types and values in order.
    bool IsEqual(const TParams& other) const;

    // The text with every parameter mark replaced by "?"; with doCreate the list is cleared and
    // receives one ptInput parameter per mark, in order (a name repeated gives one parameter).
    std::string ParseSQL(std::string_view sql, bool doCreate);

  private:
    std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace db
