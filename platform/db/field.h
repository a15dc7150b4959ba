#pragma once

// TField and its family: one object per column of a dataset, reading and writing the value of
// the dataset's current record (the record buffer of its state) in the framework's native
// formats, and converting between the types. A field belongs to one dataset, which owns it.
//
// Native formats (what GetFieldData / SetFieldData move, DataSize bytes):
//   ftString, ftFixedChar          Size + 1 bytes: UTF-8 text, zero-terminated
//   ftGuid                          39 bytes: a braced GUID, zero-terminated (Size is 38)
//   ftWideString                    (Size + 1) * 2 bytes: UTF-16 units, zero-terminated
//   ftSmallint / ftWord             int16 / uint16
//   ftInteger, ftAutoInc            int32
//   ftLargeint                      int64
//   ftBoolean                       uint16: 0 False, 0xFFFF True (any non-zero reads True)
//   ftFloat, ftCurrency             double
//   ftBCD                           int64, the amount scaled by 10,000
//   ftDate                          int32 day number, 0001-01-01 is day 1
//   ftTime                          int32 milliseconds since midnight
//   ftDateTime                      double milliseconds since 0001-01-01 00:00
//   ftTimeStamp                     TSQLTimeStamp (16 bytes)
//   ftBytes                         Size bytes; ftVarBytes: uint16 length, then Size bytes
//   BLOB and memo types             none: the value goes through the dataset's CreateBlobStream
// The non-native form of the date and time types is a TDateTime (double); every other type has
// one form. A NULL value is "GetData returns false".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"
#include "platform/db/stream.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/variant.h"

namespace db {

class TDataSet;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

#pragma pack(push, 2)
struct TSQLTimeStamp {
    int16_t Year;
    uint16_t Month;
    uint16_t Day;
    uint16_t Hour;
    uint16_t Minute;
    uint16_t Second;
    uint32_t Fractions;  // milliseconds
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);

// Native value bytes of a field of this type and declared size (0 for BLOB types).
int32_t FieldDataSize(TFieldType type, int32_t size);
bool IsBlobFieldType(TFieldType type);
// The type's name as messages show it ("String", "Integer", ...).
std::string FieldTypeName(TFieldType type);

// Native date and time forms and TDateTime. The native forms raise rtl::EConvertError for a
// date-time outside 0001-01-01 .. 9999-12-31.
int32_t DateTimeToNativeDate(rtl::TDateTime value);
rtl::TDateTime NativeDateToDateTime(int32_t days);
int32_t DateTimeToNativeTime(rtl::TDateTime value);
rtl::TDateTime NativeTimeToDateTime(int32_t msecs);
double DateTimeToNativeDateTime(rtl::TDateTime value);
rtl::TDateTime NativeDateTimeToDateTime(double msecs);
TSQLTimeStamp DateTimeToSQLTimeStamp(rtl::TDateTime value);
rtl::TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

class TField {
  public:
    TField(TFieldType dataType, int32_t size);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual ~TField();

    // Identity and layout.
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(std::string value);
    const std::string& DisplayLabel() const;
    void SetDisplayLabel(std::string value) { FDisplayLabel = std::move(value); }
    const std::string& DisplayName() const { return DisplayLabel(); }
    TFieldType DataType() const { return FDataType; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t value);
    virtual int32_t DataSize() const { return FieldDataSize(FDataType, FSize); }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind value);
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    // 1-based number of the field definition a data field is bound to; -1 for other kinds
    // and unbound fields.
    int32_t FieldNo() const { return FFieldNo; }
    // Offset of a calculated or lookup field's slot in the calculated-field area.
    int32_t Offset() const { return FOffset; }
    // Position in the dataset's field list.
    int32_t Index() const;
    TDataSet* DataSet() const { return FDataSet; }
    virtual bool IsBlob() const { return false; }
    bool IsIndexField() const;

    bool Required() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }
    int32_t DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : FSize; }
    void SetDisplayWidth(int32_t value) { FDisplayWidth = value; }
    // Not read-only, and the dataset can be modified (calculated fields only in calc state).
    bool CanModify() const;

    // A lookup field takes LookupResultField of the record of LookupDataSet whose
    // LookupKeyFields equal this dataset's KeyFields.
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* value) { FLookupDataSet = value; }
    const std::string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(std::string value) { FKeyFields = std::move(value); }
    const std::string& LookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(std::string value) { FLookupKeyFields = std::move(value); }
    const std::string& LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(std::string value) { FLookupResultField = std::move(value); }

    // Values. A type the field cannot give raises "Cannot access field '%s' as type %s"; text
    // that does not convert raises rtl::EConvertError; a number outside the field's range
    // raises EDatabaseError "%s is not a valid value for field '%s'. ...". NULL reads as "",
    // 0, False; setting empty text clears all but string fields.
    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string& value) { SetAsStringImpl(value); }
    std::u16string AsWideString() const { return GetAsWideString(); }
    void SetAsWideString(const std::u16string& value) { SetAsWideStringImpl(value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t value) { SetAsIntegerImpl(value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t value) { SetAsLargeIntImpl(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatImpl(value); }
    // Scaled by 10,000.
    int64_t AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(int64_t value) { SetAsCurrencyImpl(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanImpl(value); }
    rtl::TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(rtl::TDateTime value) { SetAsDateTimeImpl(value); }
    std::string AsBytes() const { return GetAsBytes(); }
    void SetAsBytes(const std::string& value) { SetAsBytesImpl(value); }
    // Null for NULL; Null or Empty clears.
    rtl::Variant AsVariant() const { return Value(); }
    void SetAsVariant(const rtl::Variant& value) { SetValue(value); }
    rtl::Variant Value() const;
    void SetValue(const rtl::Variant& value);
    // The value the record had when editing began (edit state), else the current value.
    rtl::Variant OldValue() const;
    std::string Text() const { return GetAsString(); }
    std::string DisplayText() const { return GetAsString(); }

    virtual bool IsNull() const;
    virtual void Clear();
    // Takes source's value (NULL clears).
    virtual void Assign(const TField& source);

    // Raw access to the value in the dataset's current record.
    bool GetData(void* buffer, bool nativeFormat = true) const;
    void SetData(const void* buffer, bool nativeFormat = true);
    // Runs OnValidate with buffer as the value being stored (GetData reads it meanwhile).
    void Validate(const void* buffer);
    // Runs OnChange (the dataset calls it after a field change).
    void Change();

    std::function<void(TField*)> OnChange;
    std::function<void(TField*)> OnValidate;

  protected:
    virtual std::string GetAsString() const;
    virtual void SetAsStringImpl(const std::string& value);
    virtual std::u16string GetAsWideString() const;
    virtual void SetAsWideStringImpl(const std::u16string& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerImpl(int32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntImpl(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatImpl(double value);
    virtual int64_t GetAsCurrency() const;
    virtual void SetAsCurrencyImpl(int64_t value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanImpl(bool value);
    virtual rtl::TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeImpl(rtl::TDateTime value);
    virtual std::string GetAsBytes() const;
    virtual void SetAsBytesImpl(const std::string& value);
    // Value of a non-NULL field, and assignment from a variant that is neither Null nor Empty.
    virtual rtl::Variant GetAsVariant() const;
    virtual void SetVarValue(const rtl::Variant& value);

    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                                 const std::string& max) const;
    [[noreturn]] void ConvertError(const char* format, const std::string& text) const;
    void CheckDataSet() const;

  private:
    friend class TDataSet;
    friend class TFields;

    std::string FFieldName;
    std::string FDisplayLabel;
    TFieldType FDataType;
    int32_t FSize;
    TFieldKind FFieldKind = fkData;
    int32_t FFieldNo = -1;
    int32_t FOffset = 0;
    TDataSet* FDataSet = nullptr;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
    int32_t FDisplayWidth = 0;
    TDataSet* FLookupDataSet = nullptr;
    std::string FKeyFields;
    std::string FLookupKeyFields;
    std::string FLookupResultField;
    const void* FValueBuffer = nullptr;
    bool FValidating = false;
};

// ftString, ftFixedChar (FixedChar: trailing blanks dropped on reading). Text longer than Size
// bytes is cut at a character boundary; an embedded zero ends it.
class TStringField : public TField {
  public:
    explicit TStringField(int32_t size = 20, TFieldType dataType = ftString);
    bool FixedChar() const { return FFixedChar; }
    void SetFixedChar(bool value) { FFixedChar = value; }

  protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanImpl(bool value) override;
    rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTimeImpl(rtl::TDateTime value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;

  private:
    bool FFixedChar = false;
};

// ftGuid: text of a braced GUID, 38 characters.
class TGuidField : public TStringField {
  public:
    TGuidField() : TStringField(38, ftGuid) {}
};

// ftWideString: UTF-16 text, cut to Size units (never inside a surrogate pair).
class TWideStringField : public TStringField {
  public:
    explicit TWideStringField(int32_t size = 20);

  protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    std::u16string GetAsWideString() const override;
    void SetAsWideStringImpl(const std::u16string& value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

class TNumericField : public TField {
  public:
    using TField::TField;

  protected:
    void SetAsStringImpl(const std::string& value) override;
    void SetAsBooleanImpl(bool value) override { SetAsIntegerImpl(value ? 1 : 0); }
    bool GetAsBoolean() const override { return GetAsFloat() != 0; }
};

// ftInteger, ftSmallint, ftWord, ftAutoInc: range of the native type, narrowed by
// MinValue/MaxValue when either is not 0.
class TIntegerField : public TNumericField {
  public:
    explicit TIntegerField(TFieldType dataType = ftInteger);
    int64_t MinValue() const { return FMinValue; }
    void SetMinValue(int64_t value) { FMinValue = value; }
    int64_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int64_t value) { FMaxValue = value; }

  protected:
    std::string GetAsString() const override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override { SetAsLargeIntImpl(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    int64_t GetAsCurrency() const override { return GetAsLargeInt() * 10000; }
    void SetAsCurrencyImpl(int64_t value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;

  private:
    bool ReadValue(int64_t& value) const;
    int64_t FMinRange;
    int64_t FMaxRange;
    int64_t FMinValue = 0;
    int64_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
  public:
    TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
  public:
    TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
  public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLargeintField : public TNumericField {
  public:
    TLargeintField();

  protected:
    std::string GetAsString() const override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override { SetAsLargeIntImpl(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
    void SetAsFloatImpl(double value) override;
    int64_t GetAsCurrency() const override;
    void SetAsCurrencyImpl(int64_t value) override { SetAsLargeIntImpl(value / 10000); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

// ftFloat and ftCurrency (Currency set): a double; MinValue/MaxValue checked when either is
// not 0.
class TFloatField : public TNumericField {
  public:
    explicit TFloatField(TFieldType dataType = ftFloat);
    bool Currency() const { return FCurrency; }
    void SetCurrency(bool value) { FCurrency = value; }
    double MinValue() const { return FMinValue; }
    void SetMinValue(double value) { FMinValue = value; }
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double value) { FMaxValue = value; }
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t value) { FPrecision = value; }

  protected:
    std::string GetAsString() const override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override { SetAsFloatImpl(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    int64_t GetAsCurrency() const override;
    void SetAsCurrencyImpl(int64_t value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override {
        SetAsFloatImpl(VarToDoubleChecked(value));
    }
    double VarToDoubleChecked(const rtl::Variant& value) const;

  private:
    bool FCurrency = false;
    double FMinValue = 0;
    double FMaxValue = 0;
    int32_t FPrecision = 15;
};

class TCurrencyField : public TFloatField {
  public:
    TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }
};

// ftBCD: an exact amount with four decimals; values round to the nearest ten-thousandth.
class TBCDField : public TNumericField {
  public:
    explicit TBCDField(int32_t size = 4);

  protected:
    std::string GetAsString() const override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override { SetAsCurrencyImpl(int64_t{value} * 10000); }
    int64_t GetAsLargeInt() const override { return GetAsCurrency() / 10000; }
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override { return static_cast<double>(GetAsCurrency()) / 1e4; }
    void SetAsFloatImpl(double value) override;
    int64_t GetAsCurrency() const override;
    void SetAsCurrencyImpl(int64_t value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

// ftBoolean: text "True" / "False"; setting text takes any leading part of either word,
// ignoring case.
class TBooleanField : public TField {
  public:
    TBooleanField();

  protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanImpl(bool value) override;
    int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
    void SetAsIntegerImpl(int32_t value) override { SetAsBooleanImpl(value != 0); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

// ftDateTime, and through the subclasses ftDate, ftTime, ftTimeStamp.
class TDateTimeField : public TField {
  public:
    explicit TDateTimeField(TFieldType dataType = ftDateTime);

  protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTimeImpl(rtl::TDateTime value) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloatImpl(double value) override { SetAsDateTimeImpl(value); }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

class TDateField : public TDateTimeField {
  public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
  public:
    TTimeField() : TDateTimeField(ftTime) {}
};
class TSQLTimeStampField : public TDateTimeField {
  public:
    TSQLTimeStampField() : TDateTimeField(ftTimeStamp) {}
};

// ftBytes (always Size bytes, zero-padded) and ftVarBytes (up to Size bytes).
class TBinaryField : public TField {
  public:
    TBinaryField(TFieldType dataType, int32_t size);

  protected:
    std::string GetAsString() const override { return GetAsBytes(); }
    void SetAsStringImpl(const std::string& value) override { SetAsBytesImpl(value); }
    std::string GetAsBytes() const override;
    void SetAsBytesImpl(const std::string& value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

class TBytesField : public TBinaryField {
  public:
    explicit TBytesField(int32_t size = 16) : TBinaryField(ftBytes, size) {}
};
class TVarBytesField : public TBinaryField {
  public:
    explicit TVarBytesField(int32_t size = 16) : TBinaryField(ftVarBytes, size) {}
};

// BLOB types: the value is read and written through the dataset's CreateBlobStream; every
// stream made here is freed before the call returns, also on errors.
class TBlobField : public TField {
  public:
    explicit TBlobField(TFieldType dataType = ftBlob);

    bool IsBlob() const override { return true; }
    int64_t BlobSize() const;
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    // Replaces the value with source's bytes from its start.
    void LoadFromStream(TStream& source);
    // Writes the value at dest's position.
    void SaveToStream(TStream& dest) const;
    // Raises EStreamError for a file that cannot be read or written.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    // Replaces the value with exactly size bytes at data.
    void SetBlobData(const void* data, size_t size);

    void Clear() override;
    void Assign(const TField& source) override;

  protected:
    std::string GetAsString() const override { return GetAsBytes(); }
    void SetAsStringImpl(const std::string& value) override { SetAsBytesImpl(value); }
    std::string GetAsBytes() const override;
    void SetAsBytesImpl(const std::string& value) override {
        SetBlobData(value.data(), value.size());
    }
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
    std::unique_ptr<TStream> OpenStream(TBlobStreamMode mode) const;

  private:
    bool FModified = false;
};

// ftMemo, ftFmtMemo: 8-bit (UTF-8) text.
class TMemoField : public TBlobField {
  public:
    explicit TMemoField(TFieldType dataType = ftMemo) : TBlobField(dataType) {}

  protected:
    rtl::Variant GetAsVariant() const override;
};

// ftWideMemo: UTF-16 text, two bytes per unit in the BLOB.
class TWideMemoField : public TBlobField {
  public:
    TWideMemoField() : TBlobField(ftWideMemo) {}

  protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    std::u16string GetAsWideString() const override;
    void SetAsWideStringImpl(const std::u16string& value) override;
    rtl::Variant GetAsVariant() const override;
    void SetVarValue(const rtl::Variant& value) override;
};

class TGraphicField : public TBlobField {
  public:
    TGraphicField() : TBlobField(ftGraphic) {}
};

// The field class for a data type and size; nullptr for a type the framework has no field for.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int32_t size);

// A dataset's fields in order; owns them.
class TFields {
  public:
    explicit TFields(TDataSet* dataset) : FDataSet(dataset) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FList.size()); }
    // Raises "Field index out of range".
    TField* Fields(int32_t index) const;
    TField* operator[](int32_t index) const { return Fields(index); }
    // nullptr when absent (ASCII case ignored).
    TField* FindField(std::string_view name) const;
    // Raises "Field '%s' not found".
    TField* FieldByName(std::string_view name) const;
    // Takes ownership; the field joins the dataset. A name already present raises
    // "Duplicate field name '%s'".
    TField* Add(std::unique_ptr<TField> field);
    // Removes and frees.
    void Remove(TField* field);
    void Clear();
    int32_t IndexOf(const TField* field) const;

  private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TField>> FList;
};

}  // namespace db
