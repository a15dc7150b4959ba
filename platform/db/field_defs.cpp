// Field definitions and index definitions.

#include "platform/db/field_defs.h"

#include <algorithm>
#include <cctype>

#include "platform/db/dataset.h"
#include "platform/db/index_defs.h"
#include "platform/rtl/format.h"

namespace db {

// Both the field and the index lists look names up with this, so it decides what counts as a
// duplicate. Bytes outside a to z must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    // ASCII letters alone, whatever the process locale: no library call per character.
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past it if b were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return upper(x) == upper(y); });
}

// For "Last; First" with pos 0 this returns "Last" and sets pos to 5; the next call returns
// "First" and sets pos to 11, the size. Callers loop while pos is below the size. A pos beyond the
// size makes substr throw.
std::string ExtractFieldName(std::string_view fields, size_t& pos) {
    size_t end = fields.find(';', pos);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view name = fields.substr(pos, end - pos);
    pos = end < fields.size() ? end + 1 : end;
    // isspace is undefined for negative values, so the character is cast to unsigned char first.
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
        name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.remove_suffix(1);
    return std::string(name);
}

// ---- TFieldDef -----------------------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size,
                     bool required, int32_t fieldNo)
    : FOwner(owner),
      FName(std::move(name)),
      FDataType(dataType),
      FSize(size),
      FAttributes(required ? faRequired : 0),
      FFieldNo(fieldNo) {}

void TFieldDef::Changed() {
    // A definition without an owner has no list to mark out of date.
    if (FOwner != nullptr) FOwner->Changed();
}

void TFieldDef::SetName(std::string value) {
    FName = std::move(value);
    Changed();
}

void TFieldDef::SetDataType(TFieldType value) {
    FDataType = value;
    Changed();
}

void TFieldDef::SetSize(int32_t value) {
    FSize = value;
    Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
    FAttributes = value;
    Changed();
}

void TFieldDef::SetRequired(bool value) {
    // Only the faRequired bit changes: attributes 0x06 become 0x02 when the value is false. Going
    // through SetAttributes also marks the list out of date.
    SetAttributes(value ? (FAttributes | faRequired) : (FAttributes & ~faRequired));
}

TField* TFieldDef::CreateField(TDataSet& dataset) const {
    std::unique_ptr<TField> field = CreateFieldForType(FDataType, FSize);
    // A null result means there is no field class for this data type, and the definition's name
    // goes into the error.
    if (!field) DatabaseError(rtl::Format(msg::UnknownFieldType, FName), &dataset);
    field->SetFieldName(FName);
    field->SetRequired(Required());
    field->SetReadOnly((FAttributes & faReadonly) != 0);
    if (FInternalCalcField) field->SetFieldKind(fkInternalCalc);
    // The cast relies on CreateFieldForType producing a TStringField for ftFixedChar.
    if (FDataType == ftFixedChar) static_cast<TStringField*>(field.get())->SetFixedChar(true);
    // Ownership passes to the dataset's field list here. Until then the unique_ptr frees the field
    // if a step throws.
    return dataset.Fields().Add(std::move(field));
}

// FOwner and FFieldNo are left alone, so the target stays in its own list at its own position.
void TFieldDef::Assign(const TFieldDef& source) {
    FName = source.FName;
    FDataType = source.FDataType;
    FSize = source.FSize;
    FPrecision = source.FPrecision;
    FAttributes = source.FAttributes;
    FInternalCalcField = source.FInternalCalcField;
    Changed();
}

// ---- TFieldDefs ----------------------------------------------------------------------------

void TFieldDefs::Changed() {
    FUpdated = false;
}

TFieldDef* TFieldDefs::Items(int32_t index) const {
    if (index < 0 || index >= Count()) DatabaseError(msg::FieldIndexError, FDataSet);
    return FItems[static_cast<size_t>(index)].get();
}

TFieldDef* TFieldDefs::Add(std::string name, TFieldType dataType, int32_t size, bool required) {
    if (IndexOf(name) >= 0) DatabaseError(rtl::Format(msg::DuplicateFieldName, name), FDataSet);
    // Count() + 1 is evaluated before the list grows, so the first definition gets number 1. Each
    // definition is a separate heap object, so returned pointers survive later additions but not
    // Clear().
    FItems.push_back(
        std::make_unique<TFieldDef>(this, std::move(name), dataType, size, required, Count() + 1));
    FUpdated = false;
    return FItems.back().get();
}

int32_t TFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameName(FItems[i]->Name(), name)) return static_cast<int32_t>(i);
    return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
    TFieldDef* def = FindDef(name);
    if (def == nullptr) DatabaseError(rtl::Format(msg::FieldNotFound, std::string(name)), FDataSet);
    return def;
}

void TFieldDefs::Clear() {
    FItems.clear();
    FUpdated = false;
}

void TFieldDefs::Assign(const TFieldDefs& source) {
    // Without this check Clear() would empty the source before it is copied.
    if (&source == this) return;
    Clear();
    // Add gives each copy this list as owner and a fresh number; the definition's Assign then
    // brings over precision, attributes and the internal-calc flag. The list ends up marked out of
    // date, whatever the source's state.
    for (const auto& def : source.FItems)
        Add(def->Name(), def->DataType(), def->Size())->Assign(*def);
}

void TFieldDefs::Update() {
    if (FUpdated || FDataSet == nullptr) return;
    FDataSet->InitFieldDefs();
    // Set after InitFieldDefs because Clear, Add and the setters reset the flag. Setting it
    // earlier would leave the list out of date and cause another read on the next Update().
    FUpdated = true;
}

// ---- TIndexDefs ----------------------------------------------------------------------------

TIndexDef* TIndexDefs::Items(int32_t index) const {
    if (index < 0 || index >= Count()) DatabaseError(msg::FieldIndexError, FDataSet);
    return FItems[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
    FItems.push_back(std::make_unique<TIndexDef>());
    return FItems.back().get();
}

TIndexDef* TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
    // Unnamed indexes may repeat; only a non-empty name has to be unique.
    if (!name.empty() && IndexOf(name) >= 0)
        DatabaseError(rtl::Format(msg::DuplicateIndexName, name), FDataSet);
    FItems.push_back(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options));
    return FItems.back().get();
}

int32_t TIndexDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameName(FItems[i]->Name(), name)) return static_cast<int32_t>(i);
    return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
    const int32_t i = IndexOf(name);
    if (i < 0) DatabaseError(rtl::Format(msg::IndexNotFound, std::string(name)), FDataSet);
    return FItems[static_cast<size_t>(i)].get();
}

namespace {

// The names of a list, blanks around them removed, joined by ";".
std::string NormalizedList(std::string_view fields) {
    std::string out;
    size_t pos = 0;
    // " Last ; First;" becomes "Last;First": a trailing separator leaves pos at the end and adds
    // no empty name.
    while (pos < fields.size()) {
        if (!out.empty()) out += ';';
        out += ExtractFieldName(fields, pos);
    }
    return out;
}

}  // namespace

// Finds an index that can serve a search on these fields in this order. An exact match wins over a
// longer index, whatever their order in the list, and within each pass the first match is taken.
TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
    const std::string wanted = NormalizedList(fields);
    if (wanted.empty()) return nullptr;
    // Descending and expression indexes are passed over. A case-insensitive index is required only
    // when asked for, but is accepted otherwise too.
    auto usable = [&](const TIndexDef& def) {
        return (def.Options() & (ixDescending | ixExpression)) == 0 &&
               (!caseInsensitive || (def.Options() & ixCaseInsensitive) != 0);
    };
    for (const auto& def : FItems)
        if (usable(*def) && SameName(NormalizedList(def->Fields()), wanted)) return def.get();
    for (const auto& def : FItems) {
        const std::string have = NormalizedList(def->Fields());
        // The ';' check makes the match end at a whole name: "Cust" matches "Cust;Date" but not
        // "CustNo;Date". The size test comes first so that the index stays in range.
        if (usable(*def) && have.size() > wanted.size() && have[wanted.size()] == ';' &&
            SameName(std::string_view(have).substr(0, wanted.size()), wanted))
            return def.get();
    }
    return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
    TIndexDef* def = GetIndexForFields(fields, false);
    // An empty field list also ends here, since GetIndexForFields returns null for it.
    if (def == nullptr)
        DatabaseError(rtl::Format(msg::NoIndexForFields, std::string(fields)), FDataSet);
    return def;
}

void TIndexDefs::Assign(const TIndexDefs& source) {
    if (&source == this) return;
    Clear();
    for (const auto& def : source.FItems) AddIndexDef()->Assign(*def);
}

void TIndexDefs::Update() {
    // No flag is kept here, so each call asks the dataset again.
    if (FDataSet != nullptr) FDataSet->UpdateIndexDefs();
}

}  // namespace db
