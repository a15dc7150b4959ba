// SQL parameters and the parameter-mark parser.

#include "platform/db/params.h"

#include <cctype>
#include <cmath>

#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/db/variant_convert.h"
#include "platform/rtl/format.h"
#include "platform/rtl/text.h"

namespace db {

namespace {

// Holds the values of SQL parameters and rewrites SQL text so that its named marks become "?". The
// typed setters of TParam fix the data type first and then go through SetValue, which turns to
// TypeOfVariant only while the type is still ftUnknown; the getters convert the stored variant on
// demand. TParams owns its parameters in order and finds them by name through FindParam, on which
// ParamByName, AssignValues and ParseSQL rest. ParseSQL creates parameters as ftUnknown, so a
// value set later decides their type.
TFieldType TypeOfVariant(const rtl::Variant& v) {
    switch (v.VarType()) {
        case rtl::varSmallint:
        case rtl::varShortInt:
        case rtl::varByte:
            return ftSmallint;
        case rtl::varWord:
            return ftWord;
        case rtl::varInteger:
            return ftInteger;
        case rtl::varLongWord:
        case rtl::varInt64:
        case rtl::varUInt64:
            return ftLargeint;
        case rtl::varSingle:
        case rtl::varDouble:
            return ftFloat;
        case rtl::varCurrency:
            return ftCurrency;
        case rtl::varDate:
            return ftDateTime;
        case rtl::varBoolean:
            return ftBoolean;
        case rtl::varString:
            return ftString;
        case rtl::varOleStr:
        case rtl::varUString:
            return ftWideString;
        case rtl::varArray | rtl::varByte:
            return ftBlob;
        default:
            return ftUnknown;
    }
}

}  // namespace

// ---- TParam --------------------------------------------------------------------------------

void TParam::SetDataType(TFieldType value) {
    FDataType = value;
}

// A known type is kept whatever kind of variant arrives. Null and Empty map to ftUnknown, so they
// leave an open type open for the next value.
void TParam::SetValue(const rtl::Variant& value) {
    if (FDataType == ftUnknown) FDataType = TypeOfVariant(value);
    FValue = value;
    // Empty counts as no value and unbinds the parameter again.
    FBound = !value.IsEmpty();
}

// Needs no IsNull check, unlike the other getters: VarToStr itself gives "" for Null and Empty.
std::string TParam::AsString() const {
    return VarToStr(FValue);
}
// The type must be set before SetValue, here and in the setters below; otherwise a parameter that
// is still ftUnknown would take the type derived from the variant.
void TParam::SetAsString(const std::string& value) {
    FDataType = ftString;
    SetValue(rtl::Variant::FromString(value));
}
std::u16string TParam::AsWideString() const {
    return IsNull() ? std::u16string() : VarToWideStr(FValue);
}
void TParam::SetAsWideString(const std::u16string& value) {
    FDataType = ftWideString;
    SetValue(rtl::Variant::FromOleStr(value));
}
// Null reads as 0, so callers that must tell the two apart ask IsNull first. A value that is not
// numeric or does not fit 32 bits raises.
int32_t TParam::AsInteger() const {
    return IsNull() ? 0 : VarToInt32(FValue);
}
void TParam::SetAsInteger(int32_t value) {
    FDataType = ftInteger;
    SetValue(rtl::Variant::FromInteger(value));
}
int64_t TParam::AsLargeInt() const {
    return IsNull() ? 0 : VarToInt64(FValue);
}
void TParam::SetAsLargeInt(int64_t value) {
    FDataType = ftLargeint;
    SetValue(rtl::Variant::FromInt64(value));
}
void TParam::SetAsSmallInt(int16_t value) {
    FDataType = ftSmallint;
    SetValue(rtl::Variant::FromSmallint(value));
}
void TParam::SetAsWord(uint16_t value) {
    FDataType = ftWord;
    SetValue(rtl::Variant::FromWord(value));
}
double TParam::AsFloat() const {
    return IsNull() ? 0 : VarToDouble(FValue);
}
void TParam::SetAsFloat(double value) {
    FDataType = ftFloat;
    SetValue(rtl::Variant::FromDouble(value));
}
// A currency variant already holds the scaled integer and is returned without passing through
// double, which keeps large amounts exact. Other kinds are scaled here: an integer 3 gives 30000.
int64_t TParam::AsCurrency() const {
    if (IsNull()) return 0;
    if (FValue.VarType() == rtl::varCurrency) return FValue.CurrencyValue();
    // Rounding is needed because a decimal fraction times 1e4 can land just beside the whole
    // number, and the cast alone would cut it off.
    return static_cast<int64_t>(std::nearbyint(VarToDouble(FValue) * 1e4));
}
void TParam::SetAsCurrency(int64_t value) {
    FDataType = ftCurrency;
    SetValue(rtl::Variant::FromCurrency(value));
}
bool TParam::AsBoolean() const {
    return !IsNull() && VarToBool(FValue);
}
void TParam::SetAsBoolean(bool value) {
    FDataType = ftBoolean;
    SetValue(rtl::Variant::FromBoolean(value));
}
rtl::TDateTime TParam::AsDateTime() const {
    return IsNull() ? 0 : VarToDateTime(FValue);
}
void TParam::SetAsDateTime(rtl::TDateTime value) {
    FDataType = ftDateTime;
    SetValue(rtl::Variant::FromDate(value));
}
// SetAsDate, SetAsTime and SetAsDateTime store the same kind of variant; only FDataType tells them
// apart. The value is not trimmed to its date or time part.
void TParam::SetAsDate(rtl::TDateTime value) {
    FDataType = ftDate;
    SetValue(rtl::Variant::FromDate(value));
}
void TParam::SetAsTime(rtl::TDateTime value) {
    FDataType = ftTime;
    SetValue(rtl::Variant::FromDate(value));
}
void TParam::SetAsMemo(const std::string& value) {
    FDataType = ftMemo;
    SetValue(rtl::Variant::FromString(value));
}
// A byte array comes back as it is; any other kind gives the bytes of its text form, so an integer
// 12 reads as "12".
std::string TParam::AsBlob() const {
    return IsNull() ? std::string() : VarToBytes(FValue);
}
void TParam::SetAsBlob(const std::string& value) {
    FDataType = ftBlob;
    SetValue(rtl::Variant::FromBytes(value.data(), value.size()));
}
void TParam::SetAsBytes(const std::string& value) {
    FDataType = ftVarBytes;
    SetValue(rtl::Variant::FromBytes(value.data(), value.size()));
}

// The value becomes Null while the data type and the bound flag stay as they were.
void TParam::Clear() {
    FValue = rtl::Variant::Null();
}

void TParam::Assign(const TParam& source) {
    if (&source == this) return;
    FName = source.FName;
    FDataType = source.FDataType;
    FParamType = source.FParamType;
    FValue = source.FValue;
    FBound = source.FBound;
}

void TParam::AssignField(const TField& field) {
    FName = field.FieldName();
    AssignFieldValue(field, field.Value());
}

// Writes the members directly instead of calling SetValue: the field's type replaces an earlier
// one, and the parameter counts as bound even when value is Null or Empty.
void TParam::AssignFieldValue(const TField& field, const rtl::Variant& value) {
    // A parameter only carries the number, so an auto-increment field is passed as a plain
    // integer.
    FDataType = field.DataType() == ftAutoInc ? ftInteger : field.DataType();
    FValue = value;
    FBound = true;
}

// ---- TParams -------------------------------------------------------------------------------

TParam* TParams::Items(int32_t index) const {
    if (index < 0 || index >= Count()) DatabaseError(msg::FieldIndexError);
    return FItems[static_cast<size_t>(index)].get();
}

// The list owns the parameter. The returned pointer survives later additions, because the vector
// moves only the unique_ptrs, and ends with RemoveParam, Clear or Assign. Names are not checked
// for duplicates here.
TParam* TParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType) {
    auto param = std::make_unique<TParam>(std::move(name), paramType);
    param->SetDataType(dataType);
    FItems.push_back(std::move(param));
    return FItems.back().get();
}

void TParams::AddParam(std::unique_ptr<TParam> param) {
    FItems.push_back(std::move(param));
}

// Destroys the parameter, so param dangles afterwards. A pointer that is not in the list changes
// nothing.
void TParams::RemoveParam(TParam* param) {
    std::erase_if(FItems, [param](const std::unique_ptr<TParam>& p) { return p.get() == param; });
}

// With duplicate names the first one in list order wins.
TParam* TParams::FindParam(std::string_view name) const {
    for (const auto& p : FItems)
        if (SameName(p->Name(), name)) return p.get();
    return nullptr;
}

TParam* TParams::ParamByName(std::string_view name) const {
    TParam* param = FindParam(name);
    if (param == nullptr) DatabaseError(rtl::Format(msg::ParameterNotFound, std::string(name)));
    return param;
}

// TParam::Assign copies type, direction and bound flag along with the value, and the spelling of
// the name too. Parameters without a counterpart in source stay untouched.
void TParams::AssignValues(const TParams& source) {
    for (const auto& p : source.FItems)
        if (TParam* mine = FindParam(p->Name())) mine->Assign(*p);
}

void TParams::Assign(const TParams& source) {
    // Without this check Clear would destroy the very parameters about to be copied.
    if (&source == this) return;
    Clear();
    for (const auto& p : source.FItems) {
        auto copy = std::make_unique<TParam>();
        copy->Assign(*p);
        FItems.push_back(std::move(copy));
    }
}

// Stricter than FindParam: names must match in case as well, and order counts. Direction and bound
// flag are not compared.
bool TParams::IsEqual(const TParams& other) const {
    if (Count() != other.Count()) return false;
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TParam& a = *FItems[i];
        const TParam& b = *other.FItems[i];
        if (a.Name() != b.Name() || a.DataType() != b.DataType() || !(a.Value() == b.Value()))
            return false;
    }
    return true;
}

namespace {

// Bytes from 0x80 up are accepted so that names with multi-byte UTF-8 characters stay whole. The
// cast keeps std::isalnum from receiving a negative value, which is undefined.
bool IsNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || c == '#' || u >= 0x80;
}

char ClosingQuote(char open) {
    return open == '[' ? ']' : open;
}

// Index just past a quoted run that opens at text[start]; a doubled closing quote stays inside.
// content receives the text between the quotes with doubled quotes collapsed.
size_t SkipQuoted(std::string_view text, size_t start, std::string* content) {
    const char close = ClosingQuote(text[start]);
    size_t i = start + 1;
    while (i < text.size()) {
        if (text[i] == close) {
            // A doubled closing quote is one literal character: "a""b" yields a"b, and the run
            // goes on past both.
            if (i + 1 < text.size() && text[i + 1] == close) {
                if (content) *content += close;
                i += 2;
                continue;
            }
            return i + 1;
        }
        if (content) *content += text[i];
        ++i;
    }
    // An unterminated quote takes in the rest of the text.
    return text.size();
}

}  // namespace

// One pass copies the text, with quoted runs and comments taken whole so that colons inside them
// are not seen as marks. For "a = :x OR b = :X" the result is "a = ? OR b = ?" with a single
// parameter x, so there can be more "?" than parameters. With doCreate false the list is left
// alone.
std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
    if (doCreate) Clear();
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            const size_t end = SkipQuoted(sql, i, nullptr);
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // Stops before the newline, which the plain branch then copies.
            size_t end = sql.find('\n', i);
            end = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            out.append("::");
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() &&
                   (sql[i + 1] == '\'' || sql[i + 1] == '"' || sql[i + 1] == '[')) {
            std::string name;
            // SkipQuoted starts at the quote after the colon and returns the index past the
            // closing one, so the loop resumes there.
            i = SkipQuoted(sql, i + 1, &name);
            out += '?';
            if (doCreate && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
        } else if (c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
            size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end])) ++end;
            const std::string name(sql.substr(i + 1, end - i - 1));
            out += '?';
            if (doCreate && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace db
