// TField base, the field list, the field factory and the text fields.

#include "platform/db/field.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/variant_convert.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"

namespace db {

// Creates fields and gives typed access to their values. TFields owns the fields and ties each to
// its dataset, while reads and writes go through GetData and SetData, which exchange raw buffers
// of DataSize bytes with that dataset. The accessors in TField raise an error or fall back on
// another accessor, and the field classes override those they support. While OnValidate runs,
// reads are answered from the proposed value instead of the record, so the validation members must
// be reset however the handler ends.
int32_t FieldDataSize(TFieldType type, int32_t size) {
    switch (type) {
        case ftString:
        case ftFixedChar:
            // One byte more for the terminating zero: a Size of 10 takes 11 bytes.
            return size + 1;
        case ftGuid:  // always a braced GUID of 38 characters
            return 39;
        case ftWideString:
        case ftFixedWideChar:
            // Size counts UTF-16 units, and the terminator is one more: a Size of 10 takes 22
            // bytes.
            return (size + 1) * 2;
        case ftSmallint:
        case ftWord:
        case ftBoolean:
            return 2;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
            return 4;
        case ftLargeint:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftDateTime:
            return 8;
        case ftTimeStamp:
            return static_cast<int32_t>(sizeof(TSQLTimeStamp));
        case ftBytes:
            return size;
        case ftVarBytes:
            return size + 2;
        default:
            // Blob types end up here too; they have no fixed size in the record.
            return 0;
    }
}

bool IsBlobFieldType(TFieldType type) {
    switch (type) {
        case ftBlob:
        case ftMemo:
        case ftGraphic:
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob:
        case ftOraClob:
        case ftWideMemo:
            return true;
        default:
            return false;
    }
}

std::string FieldTypeName(TFieldType type) {
    // Indexed by the numeric value of TFieldType, so the order must follow the enumeration. A type
    // added in the middle needs its name at the same place, or all later names shift.
    static const char* const names[] = {
        "Unknown",      "String",      "SmallInt", "Integer",       "Word",
        "Boolean",      "Float",       "Currency", "BCD",           "Date",
        "Time",         "DateTime",    "Bytes",    "VarBytes",      "AutoInc",
        "Blob",         "Memo",        "Graphic",  "FmtMemo",       "ParadoxOle",
        "DBaseOle",     "TypedBinary", "Cursor",   "FixedChar",     "WideString",
        "LargeInt",     "ADT",         "Array",    "Reference",     "DataSet",
        "OraBlob",      "OraClob",     "Variant",  "Interface",     "IDispatch",
        "Guid",         "TimeStamp",   "FMTBcd",   "FixedWideChar", "WideMemo",
        "OraTimeStamp", "OraInterval", "LongWord", "ShortInt",      "Byte",
        "Extended",     "Connection",  "Params",   "Stream",        "TimeStampOffset",
        "Object",       "Single"};
    return type < std::size(names) ? names[type] : "Unknown";
}

std::unique_ptr<TField> CreateFieldForType(TFieldType type, int32_t size) {
    switch (type) {
        case ftString:
            return std::make_unique<TStringField>(size);
        case ftFixedChar: {
            auto field = std::make_unique<TStringField>(size, ftFixedChar);
            // Fixed and variable text share one class; this flag makes GetAsString strip the
            // trailing blanks.
            field->SetFixedChar(true);
            return field;
        }
        case ftGuid:
            return std::make_unique<TGuidField>();
        case ftWideString:
            return std::make_unique<TWideStringField>(size);
        case ftSmallint:
            return std::make_unique<TSmallintField>();
        case ftInteger:
            return std::make_unique<TIntegerField>();
        case ftWord:
            return std::make_unique<TWordField>();
        case ftAutoInc:
            return std::make_unique<TAutoIncField>();
        case ftLargeint:
            return std::make_unique<TLargeintField>();
        case ftBoolean:
            return std::make_unique<TBooleanField>();
        case ftFloat:
            return std::make_unique<TFloatField>();
        case ftCurrency:
            return std::make_unique<TCurrencyField>();
        case ftBCD:
            return std::make_unique<TBCDField>(size);
        case ftDate:
            return std::make_unique<TDateField>();
        case ftTime:
            return std::make_unique<TTimeField>();
        case ftDateTime:
            return std::make_unique<TDateTimeField>();
        case ftTimeStamp:
            return std::make_unique<TSQLTimeStampField>();
        case ftBytes:
            return std::make_unique<TBytesField>(size);
        case ftVarBytes:
            return std::make_unique<TVarBytesField>(size);
        case ftMemo:
        case ftFmtMemo:
            return std::make_unique<TMemoField>(type);
        case ftWideMemo:
            return std::make_unique<TWideMemoField>();
        case ftGraphic:
            return std::make_unique<TGraphicField>();
        case ftBlob:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob:
        case ftOraClob:
            return std::make_unique<TBlobField>(type);
        default:
            // Types without a field class give null, ftFixedWideChar among them although it has a
            // data size, so callers must check the result.
            return nullptr;
    }
}

// ---- TField --------------------------------------------------------------------------------

TField::TField(TFieldType dataType, int32_t size) : FDataType(dataType), FSize(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string value) {
    // Name, size and kind may change only while the owning dataset is closed; a field without a
    // dataset can be changed freely.
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    FFieldName = std::move(value);
}

const std::string& TField::DisplayLabel() const {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

void TField::SetSize(int32_t value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    FSize = value;
}

void TField::SetFieldKind(TFieldKind value) {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    FFieldKind = value;
}

int32_t TField::Index() const {
    return FDataSet != nullptr ? FDataSet->Fields().IndexOf(this) : -1;
}

bool TField::IsIndexField() const {
    return FDataSet != nullptr && FDataSet->GetIsIndexField(this);
}

bool TField::CanModify() const {
    if (FReadOnly || FDataSet == nullptr) return false;
    // Computed fields are open to change only while the dataset is calculating them, whatever the
    // dataset itself allows.
    if (FFieldKind == fkCalculated || FFieldKind == fkLookup)
        return FDataSet->State() == dsCalcFields;
    return FDataSet->CanModify();
}

void TField::CheckDataSet() const {
    if (FDataSet == nullptr) DatabaseError(rtl::Format(msg::DataSetMissing, DisplayName()));
}

bool TField::GetData(void* buffer, bool nativeFormat) const {
    CheckDataSet();
    // An OnValidate handler that reads the field gets the proposed value, which the record may not
    // hold yet.
    if (FValidating) {
        // A null FValueBuffer means the proposed value is null, as when the field is being
        // cleared.
        if (FValueBuffer == nullptr) return false;
        if (buffer != nullptr) {
            if (nativeFormat)
                std::memcpy(buffer, FValueBuffer, static_cast<size_t>(DataSize()));
            else
                FDataSet->DataConvert(const_cast<TField*>(this), FValueBuffer, buffer, false);
        }
        return true;
    }
    return FDataSet->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
    CheckDataSet();
    // Only data fields are protected, so a computed field marked read-only can still be filled by
    // the dataset. dsSetKey and dsFilter are exempt as well.
    if (FReadOnly && FFieldKind == fkData && FDataSet->State() != dsSetKey &&
        FDataSet->State() != dsFilter)
        DatabaseError(rtl::Format(msg::FieldReadOnly, DisplayName()), FDataSet);
    FDataSet->SetFieldData(this, buffer, nativeFormat);
}

void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    // Only the pointer is kept, so the buffer must outlive the handler call.
    FValueBuffer = buffer;
    FValidating = true;
    try {
        // A handler refuses the value by throwing. The two members are reset before the exception
        // goes on, or later reads would still use this buffer.
        OnValidate(this);
    } catch (...) {
        FValidating = false;
        FValueBuffer = nullptr;
        throw;
    }
    FValidating = false;
    FValueBuffer = nullptr;
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

bool TField::IsNull() const {
    // A null buffer asks the dataset only whether there is a value, without copying it.
    return !GetData(nullptr);
}

void TField::Clear() {
    SetData(nullptr);
}

void TField::Assign(const TField& source) {
    // Null is handled separately because a plain typed getter may return a default such as 0 or an
    // empty string for it.
    if (source.IsNull())
        Clear();
    else
        SetValue(source.Value());
}

rtl::Variant TField::Value() const {
    if (IsNull()) return rtl::Variant::Null();
    return GetAsVariant();
}

void TField::SetValue(const rtl::Variant& value) {
    // An empty variant counts as null, so SetVarValue never sees either from here.
    if (VarIsNullOrEmpty(value))
        Clear();
    else
        SetVarValue(value);
}

rtl::Variant TField::OldValue() const {
    CheckDataSet();
    // Only an edit has an earlier value to ask for; in other states the current value is returned.
    if (FDataSet->State() != dsEdit) return Value();
    // The dataset is in dsOldValue just for this read, so its GetFieldData can tell which version
    // of the record is wanted. The state must be restored even when the read throws.
    const TDataSetState old = FDataSet->SetTempState(dsOldValue);
    rtl::Variant result;
    try {
        result = Value();
    } catch (...) {
        FDataSet->RestoreState(old);
        throw;
    }
    FDataSet->RestoreState(old);
    return result;
}

void TField::AccessError(const char* typeName) const {
    DatabaseError(rtl::Format(msg::FieldAccessError, DisplayName(), typeName));
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
    DatabaseError(rtl::Format(msg::FieldRangeError, value, DisplayName(), min, max));
}

void TField::ConvertError(const char* format, const std::string& text) const {
    // Raised as a conversion error and not as EDatabaseError. The format receives the text first
    // and the field name second, the order NotIntegerValue and its neighbours use.
    throw rtl::EConvertError(rtl::Format(format, text, DisplayName()));
}

std::string TField::GetAsString() const {
    // Reached only when a field class doesn't support the conversion; the error names the type
    // that was asked for.
    AccessError("String");
}
void TField::SetAsStringImpl(const std::string&) {
    AccessError("String");
}
std::u16string TField::GetAsWideString() const {
    // A class that overrides only GetAsString gets wide text as well.
    return rtl::Utf8ToUtf16(GetAsString());
}
void TField::SetAsWideStringImpl(const std::u16string& value) {
    SetAsStringImpl(rtl::Utf16ToUtf8(value));
}
int32_t TField::GetAsInteger() const {
    AccessError("Integer");
}
void TField::SetAsIntegerImpl(int32_t) {
    AccessError("Integer");
}
int64_t TField::GetAsLargeInt() const {
    AccessError("LargeInt");
}
void TField::SetAsLargeIntImpl(int64_t) {
    AccessError("LargeInt");
}
double TField::GetAsFloat() const {
    AccessError("Float");
}
void TField::SetAsFloatImpl(double) {
    AccessError("Float");
}
int64_t TField::GetAsCurrency() const {
    // Currency is a whole number of ten-thousandths: 12.34 becomes 123400. Rounding is needed
    // because the product can fall just below the whole number, and a plain cast would lose one
    // unit.
    return static_cast<int64_t>(std::llround(GetAsFloat() * 1e4));
}
void TField::SetAsCurrencyImpl(int64_t value) {
    SetAsFloatImpl(static_cast<double>(value) / 1e4);
}
bool TField::GetAsBoolean() const {
    AccessError("Boolean");
}
void TField::SetAsBooleanImpl(bool) {
    AccessError("Boolean");
}
rtl::TDateTime TField::GetAsDateTime() const {
    AccessError("DateTime");
}
void TField::SetAsDateTimeImpl(rtl::TDateTime) {
    AccessError("DateTime");
}
std::string TField::GetAsBytes() const {
    return GetAsString();
}
void TField::SetAsBytesImpl(const std::string& value) {
    SetAsStringImpl(value);
}
rtl::Variant TField::GetAsVariant() const {
    AccessError("Variant");
}
void TField::SetVarValue(const rtl::Variant&) {
    AccessError("Variant");
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::Fields(int32_t index) const {
    if (index < 0 || index >= Count()) DatabaseError(msg::FieldIndexError, FDataSet);
    // The list keeps ownership; callers get a plain pointer that lasts until Remove or Clear.
    return FList[static_cast<size_t>(index)].get();
}

TField* TFields::FindField(std::string_view name) const {
    for (const auto& field : FList)
        if (SameName(field->FieldName(), name)) return field.get();
    return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
    TField* field = FindField(name);
    // Unlike FindField, which returns null, this raises an error for an unknown name, so the
    // result needs no check.
    if (field == nullptr)
        DatabaseError(rtl::Format(msg::FieldNotFound, std::string(name)), FDataSet);
    return field;
}

TField* TFields::Add(std::unique_ptr<TField> field) {
    // Checked before the field joins the list. On a duplicate the list is unchanged and the passed
    // field is destroyed with the parameter.
    if (FindField(field->FieldName()) != nullptr)
        DatabaseError(rtl::Format(msg::DuplicateFieldName, field->FieldName()), FDataSet);
    field->FDataSet = FDataSet;
    FList.push_back(std::move(field));
    // The pointer stays valid when the vector grows, since only the owning pointers move and not
    // the fields.
    return FList.back().get();
}

void TFields::Remove(TField* field) {
    // Erasing the entry destroys the field, so the caller's pointer is dead afterwards. A field
    // that isn't in the list changes nothing.
    std::erase_if(FList, [field](const std::unique_ptr<TField>& f) { return f.get() == field; });
}

void TFields::Clear() {
    FList.clear();
}

int32_t TFields::IndexOf(const TField* field) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == field) return static_cast<int32_t>(i);
    return -1;
}

// ---- TStringField --------------------------------------------------------------------------

namespace {

bool TryStrToInt64(const std::string& text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.size();
    while (end > i && text[end - 1] == ' ') --end;
    // Text of blanks alone is not a number. Only spaces are skipped at the ends, so a tab fails at
    // the digit test.
    if (i == end) return false;
    bool negative = false;
    // Steps over the sign and records whether it was a minus; the check after it refuses a sign
    // without digits.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    if (i == end) return false;
    uint64_t magnitude = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so the product cannot wrap. The largest magnitude let through
        // is 922337203685477580, which gives 9223372036854775800 plus a digit.
        if (magnitude > (uint64_t{1} << 63) / 10) return false;
        magnitude = magnitude * 10 + digit;
        // A last digit of 8 after that prefix gives exactly 2^63 and passes for now; a 9 is
        // refused.
        if (magnitude > (uint64_t{1} << 63)) return false;
    }
    // 2^63 exists only as a negative number, so "-9223372036854775808" is accepted and the same
    // digits without the minus are not.
    if (!negative && magnitude == (uint64_t{1} << 63)) return false;
    // The subtraction is done unsigned, where wrapping is defined, so the smallest int64_t comes
    // out without a signed overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

TStringField::TStringField(int32_t size, TFieldType dataType) : TField(dataType, size) {}

std::string TStringField::GetAsString() const {
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    // Null reads as empty text, so callers that must tell the two apart need IsNull.
    if (!GetData(buffer.data())) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    // For "AB  " the last non-blank is at 1 and erasing starts at 2. For blanks alone the search
    // gives npos, and adding 1 wraps to 0, which empties the text.
    if (FFixedChar) buffer.erase(buffer.find_last_not_of(' ') + 1);
    return buffer;
}

void TStringField::SetAsStringImpl(const std::string& value) {
    std::string_view text(value.c_str());  // an embedded zero ends the text
    // Text that is too long is shortened without an error, and a negative Size counts as 0.
    text = text.substr(0, rtl::Utf8FitBytes(text, static_cast<size_t>(std::max(Size(), 0))));
    // The zero fill supplies both terminator and padding: "AB" in an ftString of Size 5 becomes 6
    // bytes, two letters and four zeros. SetData needs the full length.
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const {
    const int64_t value = GetAsLargeInt();
    // Parsed as 64 bits first, so "3000000000" is reported as a bad integer instead of being cut
    // to 32 bits.
    if (value < INT32_MIN || value > INT32_MAX) ConvertError(msg::NotIntegerValue, GetAsString());
    return static_cast<int32_t>(value);
}

void TStringField::SetAsIntegerImpl(int32_t value) {
    SetAsStringImpl(std::to_string(value));
}

int64_t TStringField::GetAsLargeInt() const {
    const std::string text = GetAsString();
    // Empty text, and so a null field, counts as 0 and not as a conversion error.
    if (text.empty()) return 0;
    int64_t value = 0;
    if (!TryStrToInt64(text, value)) ConvertError(msg::NotIntegerValue, text);
    return value;
}

void TStringField::SetAsLargeIntImpl(int64_t value) {
    SetAsStringImpl(std::to_string(value));
}

double TStringField::GetAsFloat() const {
    const std::string text = GetAsString();
    if (text.empty()) return 0;
    double value = 0;
    if (!rtl::TryStrToFloat(text, value)) ConvertError(msg::NotFloatValue, text);
    return value;
}

void TStringField::SetAsFloatImpl(double value) {
    SetAsStringImpl(rtl::FloatToStr(value));
}

bool TStringField::GetAsBoolean() const {
    const std::string text = GetAsString();
    // Only the first letter decides: "True" and "yes" are true, while "1" and empty text are
    // false.
    return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TStringField::SetAsBooleanImpl(bool value) {
    SetAsStringImpl(value ? "T" : "F");
}

rtl::TDateTime TStringField::GetAsDateTime() const {
    const std::string text = GetAsString();
    if (text.empty()) return 0;
    rtl::TDateTime value = 0;
    // A text that isn't a date and time gets a second try as a time alone before the error is
    // raised.
    if (!rtl::TryStrToDateTime(text, value) && !rtl::TryStrToTime(text, value))
        ConvertError(msg::NotDateTimeValue, text);
    return value;
}

void TStringField::SetAsDateTimeImpl(rtl::TDateTime value) {
    SetAsStringImpl(rtl::DateTimeToStr(value));
}

rtl::Variant TStringField::GetAsVariant() const {
    return rtl::Variant::FromString(GetAsString());
}

void TStringField::SetVarValue(const rtl::Variant& value) {
    SetAsStringImpl(VarToStr(value));
}

// ---- TWideStringField ----------------------------------------------------------------------

TWideStringField::TWideStringField(int32_t size) : TStringField(size, ftWideString) {}

std::u16string TWideStringField::GetAsWideString() const {
    // DataSize is in bytes, so half of it is the number of units including the terminator: 22
    // bytes give 11 units for a Size of 10.
    std::u16string buffer(static_cast<size_t>(DataSize() / 2), u'\0');
    if (!GetData(buffer.data())) return {};
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    return buffer;
}

void TWideStringField::SetAsWideStringImpl(const std::u16string& value) {
    std::u16string_view text(value.c_str());
    // The limit is in UTF-16 units, so a character outside the basic plane uses two of them.
    text = text.substr(0, rtl::Utf16FitUnits(text, static_cast<size_t>(std::max(Size(), 0))));
    std::u16string buffer(static_cast<size_t>(DataSize() / 2), u'\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    SetData(buffer.data());
}

std::string TWideStringField::GetAsString() const {
    // The base class builds wide text from GetAsString, while here it is the other way round. Both
    // overrides must stay together, or the two would call each other without end. The number and
    // date conversions inherited from TStringField work through this method.
    return rtl::Utf16ToUtf8(GetAsWideString());
}

void TWideStringField::SetAsStringImpl(const std::string& value) {
    SetAsWideStringImpl(rtl::Utf8ToUtf16(value));
}

rtl::Variant TWideStringField::GetAsVariant() const {
    return rtl::Variant::FromOleStr(GetAsWideString());
}

void TWideStringField::SetVarValue(const rtl::Variant& value) {
    // Goes straight to the wide setter, so the value needs no detour through UTF-8.
    SetAsWideStringImpl(VarToWideStr(value));
}

}  // namespace db
