// Component-level field and index definitions and their conversions.
#include "engine/components/adv_defs.h"

#include <algorithm>
#include <cctype>

#include "engine/components/errors.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/expression.h"
#include "engine/storage/table/meta_object_defs.h"
#include "platform/db/dataset.h"
#include "platform/rtl/collation.h"

namespace vex {

namespace {

// Changes case byte by byte. In the default C locale only a to z change, so the bytes of a
// multi-byte UTF-8 character pass through as they are.
std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::toupper is undefined for a negative value
    // other than EOF, which a byte above 127 would give where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Strips white space from both ends by narrowing the view and copies once at the end. Text that is
// all white space comes back empty.
std::string Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Linear search in which SameName decides equality. An empty list holds nothing, so
// FillVexIndexDef tests for an empty list before it asks.
bool ListHolds(const TVexStrings& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& n) { return SameName(n, name); });
}

// Builds the list text that SplitFieldNames takes apart again: the names A and B give "A;B", and
// an empty list gives an empty string.
std::string Join(const TVexStrings& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ';';
        out += n;
    }
    return out;
}

void CopyValue(TVexVariant& dest, const TVexVariant& source) {
    dest.Assign(source, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field definitions

TVexAdvFieldDef::TVexAdvFieldDef()
    : FDefaultValue(bftUnknown), FMinValue(bftUnknown), FMaxValue(bftUnknown) {}

// Copies member by member, so a member added to the class has to be added here too, or list copies
// made through TVexAdvFieldDefs::Assign will lose it. The object id is copied along with the rest.
void TVexAdvFieldDef::Assign(const TVexAdvFieldDef& source) {
    FName = source.FName;
    FObjectID = source.FObjectID;
    FDataType = source.FDataType;
    FRequired = source.FRequired;
    FSize = source.FSize;
    CopyValue(FDefaultValue, source.FDefaultValue);
    CopyValue(FMinValue, source.FMinValue);
    CopyValue(FMaxValue, source.FMaxValue);
    FAutoincIncrement = source.FAutoincIncrement;
    FAutoincInitialValue = source.FAutoincInitialValue;
    FAutoincMinValue = source.FAutoincMinValue;
    FAutoincMaxValue = source.FAutoincMaxValue;
    FAutoincCycled = source.FAutoincCycled;
    FBLOBCompressionAlgorithm = source.FBLOBCompressionAlgorithm;
    FBLOBCompressionMode = source.FBLOBCompressionMode;
    FBLOBBlockSize = source.FBLOBBlockSize;
}

// Replaces an existing slot and never grows the list. at() throws std::out_of_range for a bad
// index, including a negative one, which the cast turns into a huge number. The former definition
// is destroyed, so pointers to it must not be used afterwards.
void TVexAdvFieldDefs::SetDefs(int32_t index, std::unique_ptr<TVexAdvFieldDef> def) {
    FDefsList.at(static_cast<size_t>(index)) = std::move(def);
}

// The list owns the definition and the caller gets a borrowed pointer. Each definition is a
// separate heap object, so the pointer survives further additions, until that definition is
// deleted or replaced.
TVexAdvFieldDef* TVexAdvFieldDefs::AddFieldDef() {
    FDefsList.push_back(std::make_unique<TVexAdvFieldDef>());
    return FDefsList.back().get();
}

// Neither duplicates nor bad sizes are refused here; CheckAdvFieldDefs looks at names and sizes
// later. Members without a parameter, such as the bounds and the autoinc settings, keep what the
// constructor gave them.
TVexAdvFieldDef* TVexAdvFieldDefs::Add(const std::string& name, TVexAdvancedFieldType dataType,
                                       int32_t size, bool required,
                                       TCompressionAlgorithm blobCompressionAlgorithm,
                                       uint8_t blobCompressionMode) {
    TVexAdvFieldDef* def = AddFieldDef();
    def->FName = name;
    def->FDataType = dataType;
    def->FSize = size;
    def->FRequired = required;
    def->FBLOBCompressionAlgorithm = blobCompressionAlgorithm;
    def->FBLOBCompressionMode = blobCompressionMode;
    return def;
}

// Removes the first match only. A missing name is an error here, while Find reports it with a null
// pointer.
void TVexAdvFieldDefs::DeleteFieldDef(std::string_view name) {
    auto it = std::find_if(FDefsList.begin(), FDefsList.end(),
                           [&](const auto& d) { return SameName(d->FName, name); });
    if (it == FDefsList.end()) throw EVexException(err::AdvFieldDefNotFound, std::string(name));
    FDefsList.erase(it);
}

TVexAdvFieldDef* TVexAdvFieldDefs::Find(std::string_view name) const {
    // The sought name is converted once, outside the loop. With duplicate names the first in list
    // order wins.
    const std::string upper = AsciiUpper(name);
    for (const auto& d : FDefsList)
        if (AsciiUpper(d->FName) == upper) return d.get();
    return nullptr;
}

void TVexAdvFieldDefs::Assign(const TVexAdvFieldDefs& source) {
    // Without this test, assigning a list to itself would clear the source before anything had
    // been copied.
    if (&source == this) return;
    Clear();
    // Makes a new definition for each source entry, so the two lists share no objects afterwards.
    for (const auto& d : source.FDefsList) AddFieldDef()->Assign(*d);
}

// ---------------------------------------------------------------------------------------------
// Index definitions

void TVexAdvIndexDefs::SetDefs(int32_t index, std::unique_ptr<TVexAdvIndexDef> def) {
    // Same rules as for fields: the index must already exist or at() throws, and the definition
    // that was there is destroyed.
    FDefsList.at(static_cast<size_t>(index)) = std::move(def);
}

// Appends a definition owned by the list and lends it to the caller for filling in.
TVexAdvIndexDef* TVexAdvIndexDefs::AddIndexDef() {
    FDefsList.push_back(std::make_unique<TVexAdvIndexDef>());
    return FDefsList.back().get();
}

// The column lists are stored as plain text, unparsed. Unknown columns or malformed sizes come to
// light only when FillVexIndexDef splits the texts.
TVexAdvIndexDef* TVexAdvIndexDefs::Add(const std::string& name, const std::string& fields,
                                       db::TIndexOptions options, bool temporary,
                                       const std::string& descFields,
                                       const std::string& caseInsFields,
                                       const std::string& maxIndexedSizes) {
    TVexAdvIndexDef* def = AddIndexDef();
    def->FName = name;
    def->FFields = fields;
    def->FOptions = options;
    def->FTemporary = temporary;
    def->FDescFields = descFields;
    def->FCaseInsFields = caseInsFields;
    def->FMaxIndexedSizes = maxIndexedSizes;
    return def;
}

// Returns a borrowed pointer to the first match, or null if there is none.
TVexAdvIndexDef* TVexAdvIndexDefs::Find(std::string_view name) const {
    for (const auto& d : FDefsList)
        if (SameName(d->FName, name)) return d.get();
    return nullptr;
}

void TVexAdvIndexDefs::DeleteIndexDef(std::string_view name) {
    auto it = std::find_if(FDefsList.begin(), FDefsList.end(),
                           [&](const auto& d) { return SameName(d->FName, name); });
    if (it == FDefsList.end()) throw EVexException(err::AdvIndexDefNotFound, std::string(name));
    FDefsList.erase(it);
}

void TVexAdvIndexDefs::Assign(const TVexAdvIndexDefs& source, bool skipTemporary) {
    if (&source == this) return;
    Clear();
    for (const auto& d : source.FDefsList) {
        // An index counts as temporary by its flag or by its name alone: one named
        // "My_Temporary_1" is left out too, even with the flag off, because the name is searched
        // in upper case.
        if (skipTemporary &&
            (d->FTemporary || rtl::UpperCaseUtf8(d->FName).find("TEMPORARY") != std::string::npos))
            continue;
        AddIndexDef()->Assign(*d);
    }
}

void TVexAdvIndexDefs::Update() {
    // A list that has no dataset attached is left unchanged.
    if (FDataset != nullptr) FDataset->UpdateIndexDefs();
}

// ---------------------------------------------------------------------------------------------
// Conversions

TCompressionAlgorithm VexCompressionToCompressionAlgorithm(TVexCompressionAlgorithm value) {
    // Any value outside the three named algorithms becomes caNone, so a new algorithm needs its
    // own case here or it is reported as no compression.
    switch (value) {
        case acaZLIB:
            return caZLIB;
        case acaBZIP:
            return caBZIP;
        case acaPPM:
            return caPPM;
        default:
            return caNone;
    }
}

// Carries over name, type and size only. The required attribute is not transferred, since no
// constraint list is passed in to receive it.
void FieldDefsToVexFieldDefs(const db::TFieldDefs& fieldDefs, TVexFieldDefs& vexFieldDefs) {
    vexFieldDefs.Clear();
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
        const db::TFieldDef* f = fieldDefs[i];
        TVexFieldDef* d = vexFieldDefs.AddCreated();
        d->SetName(f->Name());
        d->SetFieldDefDataType(FieldTypeToAdvancedFieldType(f->DataType()), f->Size());
    }
}

// Keeps just the name, type, size and required flag; defaults, bounds, autoinc and BLOB settings
// do not reach the target.
void AdvFieldDefsToFieldDefs(const TVexAdvFieldDefs& advFieldDefs, db::TFieldDefs& fieldDefs) {
    fieldDefs.Clear();
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TVexAdvFieldDef* a = advFieldDefs.Defs(i);
        fieldDefs.Add(a->FName, AdvancedFieldTypeToFieldType(a->FDataType), a->FSize, a->FRequired);
    }
}

void FieldDefsToAdvFieldDefs(const db::TFieldDefs& fieldDefs, TVexAdvFieldDefs& advFieldDefs) {
    advFieldDefs.Clear();
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
        const db::TFieldDef* f = fieldDefs[i];
        // The required flag is a single bit of the attributes, hence the mask. Bounds and default
        // stay as the constructor of the new definition left them.
        advFieldDefs.Add(f->Name(), FieldTypeToAdvancedFieldType(f->DataType()), f->Size(),
                         (f->Attributes() & db::faRequired) != 0);
    }
}

// Splits each component-level definition in two: the column itself goes to vexFieldDefs, while its
// required flag and bounds become separate constraints. Both targets are emptied first.
// VexFieldDefsToAdvFieldDefs joins the two parts again.
void AdvFieldDefsToVexDefs(const TVexAdvFieldDefs& advFieldDefs, TVexFieldDefs& vexFieldDefs,
                           const TVexIndexDefs& vexIndexDefs, TVexConstraintDefs& constraintDefs,
                           bool skipConstraints) {
    vexFieldDefs.Clear();
    constraintDefs.Clear();
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TVexAdvFieldDef* a = advFieldDefs.Defs(i);
        TVexFieldDef* d = vexFieldDefs.AddCreated();
        d->SetName(a->FName);
        d->SetFieldDefDataType(a->FDataType, a->FSize);
        // The algorithm is carried across by its number, so this direction depends on both
        // enumerations numbering their values alike; the way back uses a switch instead.
        d->FBLOBCompressionAlgorithm =
            static_cast<TVexCompressionAlgorithm>(a->FBLOBCompressionAlgorithm);
        d->FBLOBCompressionMode = a->FBLOBCompressionMode;
        // A block size of zero or less means that none was chosen, and the default takes its
        // place.
        d->FBLOBBlockSize = a->FBLOBBlockSize > 0 ? a->FBLOBBlockSize : DefaultBLOBBlockSize(0);
        d->FAutoincIncrement = a->FAutoincIncrement;
        d->FAutoincInitialValue = a->FAutoincInitialValue;
        d->FAutoincMinValue = a->FAutoincMinValue;
        d->FAutoincMaxValue = a->FAutoincMaxValue;
        d->FAutoincCycled = a->FAutoincCycled;
        d->FDefaultValue.Assign(a->FDefaultValue, true);
        // Skips only the constraints that come from this field; the index loop further down still
        // runs.
        if (skipConstraints) continue;
        if (a->FRequired) constraintDefs.AddNotNull()->SetNames(d->FName, "", "");
        // One bound is enough to create a check. The other is then copied as null, so a field with
        // only a minimum of 1 gets a check with minimum 1 and a null maximum.
        if (!a->FMinValue.IsNull() || !a->FMaxValue.IsNull()) {
            TVexConstraintDefCheck* check = constraintDefs.AddCheck();
            check->SetNames(d->FName, "", "");
            check->FMinValue.Assign(a->FMinValue, true);
            check->FMaxValue.Assign(a->FMaxValue, true);
        }
    }
    // Runs whatever skipConstraints says, and after the loop above, so constraints made from
    // indexes follow those made from fields.
    for (int32_t i = 0; i < vexIndexDefs.GetCount(); ++i)
        AddIndexConstraintDef(vexIndexDefs.GetIndexDef(i), &constraintDefs);
}

// Works in two passes: first one definition per visible field, in the same order, then the
// constraints folded into those definitions. The second pass relies on position v meaning the same
// field in visibleFieldDefs and advFieldDefs, so the first pass must not skip or reorder entries.
void VexFieldDefsToAdvFieldDefs(const TVexFieldDefs& visibleFieldDefs,
                                const TVexFieldDefs& tableFieldDefs,
                                const TVexConstraintDefs& constraintDefs,
                                TVexAdvFieldDefs& advFieldDefs) {
    advFieldDefs.Clear();
    for (int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
        const TVexFieldDef* d = visibleFieldDefs.GetDef(i);
        TVexAdvFieldDef* a = advFieldDefs.AddFieldDef();
        a->FName = d->FName;
        a->FObjectID = d->FObjectID;
        a->FDataType = d->FAdvancedFieldType;
        // A GUID is reported with size 0, whatever the stored size. PrepareAdvFieldDefs puts
        // GuidFieldSize back.
        a->FSize = d->FAdvancedFieldType == aftGuid ? 0 : d->FFieldSize;
        a->FAutoincIncrement = d->FAutoincIncrement;
        a->FAutoincInitialValue = d->FAutoincInitialValue;
        a->FAutoincMinValue = d->FAutoincMinValue;
        a->FAutoincMaxValue = d->FAutoincMaxValue;
        a->FAutoincCycled = d->FAutoincCycled;
        a->FBLOBCompressionAlgorithm =
            VexCompressionToCompressionAlgorithm(d->FBLOBCompressionAlgorithm);
        a->FBLOBCompressionMode = d->FBLOBCompressionMode;
        a->FBLOBBlockSize = d->FBLOBBlockSize;
        a->FDefaultValue.Assign(d->FDefaultValue, true);
    }
    for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
        const TVexConstraintDef* c = constraintDefs.GetDef(i);
        // Primary key and unique constraints have no member in a field definition to go to, so
        // they are passed over.
        if (c->FConstraintType == ctPK || c->FConstraintType == ctUnique) continue;
        if (c->FConstraintType == ctFK) throw EVexException(err::ForeignKeyNotImplemented);
        // From here on the constraint is taken to belong to one column. The cast is unchecked, so
        // a new constraint type must be dealt with before this line.
        const auto* column = static_cast<const TVexConstraintDefNotNull*>(c);
        // A constraint knows its column by object id, a visible field by its number in the table.
        // The id is therefore turned into a table number first. If that is 3 and the second
        // visible field refers to number 3, the loop below stops with v = 1 matched and takes
        // definition 1. An id unknown to the table is an error, unlike a column that is merely not
        // visible.
        const int32_t n = tableFieldDefs.GetDefNumberByObjectId(column->FColumnObjectID);
        if (n < 0)
            throw EVexException(c->FConstraintType == ctNotNull ? err::AdvNotNullColumnNotFound
                                                                : err::AdvCheckColumnNotFound,
                                column->FColumnObjectID);
        TVexAdvFieldDef* a = nullptr;
        for (int32_t v = 0; v < visibleFieldDefs.GetCount() && a == nullptr; ++v)
            if (visibleFieldDefs.GetDef(v)->FFieldNoReference == n) a = advFieldDefs.Defs(v);
        if (a == nullptr) continue;  // the column is not visible
        if (c->FConstraintType == ctNotNull) {
            a->FRequired = true;
        } else {
            const auto* check = static_cast<const TVexConstraintDefCheck*>(c);
            // Both bounds are overwritten, so with several checks on one column the last one in
            // the list decides.
            a->FMinValue.Assign(check->FMinValue, true);
            a->FMaxValue.Assign(check->FMaxValue, true);
        }
    }
}

// Fields are added as not required at first; a second pass over the NOT NULL constraints then sets
// the flag. Other constraint types have no effect here, and foreign keys do not throw as they do
// in VexFieldDefsToAdvFieldDefs.
void VexFieldDefsToFieldDefs(const TVexFieldDefs& visibleFieldDefs,
                             const TVexConstraintDefs& constraintDefs, db::TFieldDefs& fieldDefs) {
    fieldDefs.Clear();
    for (int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
        const TVexFieldDef* d = visibleFieldDefs.GetDef(i);
        const db::TFieldType type = AdvancedFieldTypeToFieldType(d->FAdvancedFieldType);
        int32_t size = 0;
        // A size is passed on only for types that take one, and a GUID keeps 0 until
        // SetGuidFieldDefSizes is called.
        if (type != db::ftGuid && IsSizedAdvancedFieldType(d->FAdvancedFieldType))
            size = d->FFieldSize;
        fieldDefs.Add(d->FName, type, size, false);
    }
    for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
        const TVexConstraintDef* c = constraintDefs.GetDef(i);
        if (c->FConstraintType != ctNotNull) continue;
        const auto* column = static_cast<const TVexConstraintDefNotNull*>(c);
        const TVexMetaObjectDef* d = visibleFieldDefs.GetDefByObjectId(column->FColumnObjectID);
        // The lookup covers visible fields only, so a constraint on a column outside them is
        // ignored.
        if (d == nullptr) continue;
        db::TFieldDef* f = fieldDefs.FindDef(d->FName);
        // An auto-increment field stays not required even when its column has a NOT NULL
        // constraint.
        if (f != nullptr && f->DataType() != db::ftAutoInc) f->SetRequired(true);
    }
}

// Accepts commas and semicolons, even mixed: "A,B;C" becomes "A;B;C" and then three names. The
// list is cleared first, so empty text gives an empty list. The loop ends because ExtractFieldName
// moves pos forward.
void SplitFieldNames(TVexStrings& list, const std::string& text) {
    list.clear();
    std::string s = text;
    std::replace(s.begin(), s.end(), ',', ';');
    size_t pos = 0;
    while (pos < s.size()) list.push_back(db::ExtractFieldName(s, pos));
}

bool FieldDefExists(const db::TFieldDefs& fieldDefs, std::string_view name) {
    // Compares by UTF-8 upper case, so names that differ only in letter case count as the same
    // field.
    const std::string upper = rtl::UpperCaseUtf8(name);
    for (int32_t i = 0; i < fieldDefs.Count(); ++i)
        if (rtl::UpperCaseUtf8(fieldDefs[i]->Name()) == upper) return true;
    return false;
}

// Checks name and fields before touching indexDef, then splits the four texts and fills one column
// per name. The column loop can still throw, for an unknown field or a bad size, and indexDef is
// then partly filled.
void FillVexIndexDef(TVexIndexDef& indexDef, const std::string& name, const std::string& fields,
                     db::TIndexOptions options, bool temporary, const std::string& descFields,
                     const std::string& caseInsFields, const std::string& maxIndexedSizes,
                     const db::TFieldDefs& fieldDefs) {
    if (name.empty()) throw EVexException(err::InvalidIndexName, name);
    // The stored name holds at most that many bytes: a longer one is refused, never cut short.
    if (name.size() > MaxShortStringLength)
        throw EVexException(err::IndexNameTooLong, name,
                            static_cast<int32_t>(MaxShortStringLength));
    if (fields.empty()) throw EVexException(err::IndexFieldsMissing, std::string());
    indexDef.SetName(name);
    indexDef.FIndexType = itBTree;
    indexDef.FUnique = (options & db::ixUnique) != 0;
    indexDef.FPrimary = (options & db::ixPrimary) != 0;
    indexDef.FTemporary = temporary;
    TVexStrings names, desc, caseIns, sizes;
    SplitFieldNames(names, fields);
    SplitFieldNames(desc, descFields);
    SplitFieldNames(caseIns, caseInsFields);
    SplitFieldNames(sizes, maxIndexedSizes);
    // The columns must exist before the loop fetches them by position.
    indexDef.SetColumnCount(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        if (!FieldDefExists(fieldDefs, names[i]))
            throw EVexException(err::AdvIndexFieldNotFound, names[i]);
        TVexIndexColumn* column = indexDef.GetIndexColumn(static_cast<int32_t>(i));
        column->FFieldName = names[i];
        // A non-empty list overrides the option for the whole index. With fields "A;B" and
        // descending list "B", A is ascending even if ixDescending is set; with no list, the
        // option applies to both. Case insensitivity below follows the same rule.
        column->FDescending =
            desc.empty() ? (options & db::ixDescending) != 0 : ListHolds(desc, names[i]);
        column->FCaseInsensitive =
            caseIns.empty() ? (options & db::ixCaseInsensitive) != 0 : ListHolds(caseIns, names[i]);
        column->FMaxIndexedSize = DefaultMaxIndexedSize;
        // Sizes are matched by position, not by name: fields "A;B" with sizes "20" give A 20 and
        // leave B at the default. An empty entry also keeps the default.
        if (i < sizes.size() && !sizes[i].empty()) {
            size_t used = 0;
            int value = 0;
            try {
                value = std::stoi(sizes[i], &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // The whole entry must be consumed: "20x" parses as 20 but uses 2 of 3 characters, so
            // it is refused. Text that is no number, or is too large for int, leaves used at 0,
            // which never equals the length of a non-empty entry.
            if (used != sizes[i].size())
                throw rtl::Exception("'" + sizes[i] + "' is not a valid integer value");
            column->FMaxIndexedSize = value;
        }
    }
}

void AdvIndexDefToVexIndexDef(const TVexAdvIndexDef& advIndexDef, TVexIndexDef& indexDef,
                              const db::TFieldDefs& fieldDefs) {
    FillVexIndexDef(indexDef, advIndexDef.FName, advIndexDef.FFields, advIndexDef.FOptions,
                    advIndexDef.FTemporary, advIndexDef.FDescFields, advIndexDef.FCaseInsFields,
                    advIndexDef.FMaxIndexedSizes, fieldDefs);
}

void AdvIndexDefsToVexIndexDefs(const TVexAdvIndexDefs& advIndexDefs, TVexIndexDefs& vexIndexDefs,
                                const db::TFieldDefs& fieldDefs) {
    vexIndexDefs.Clear();
    // The target is appended before it is filled, so when a definition throws, the ones before it
    // and its own unfinished entry remain in vexIndexDefs.
    for (int32_t i = 0; i < advIndexDefs.Count(); ++i)
        AdvIndexDefToVexIndexDef(*advIndexDefs.Defs(i), *vexIndexDefs.AddCreated(), fieldDefs);
}

// Rebuilds the texts from the columns, the reverse of FillVexIndexDef. Columns A, ascending with
// size 20, and B, descending with size 30, give fields "A;B", descending "B" and sizes "20;30".
void VexIndexDefToAdvIndexDef(const TVexIndexDef& indexDef, TVexAdvIndexDef& advIndexDef) {
    TVexStrings all, desc, caseIns, sizes;
    for (int32_t i = 0; i < indexDef.GetColumnCount(); ++i) {
        const TVexIndexColumn* c = indexDef.GetIndexColumn(i);
        all.push_back(c->FFieldName);
        if (c->FDescending) desc.push_back(c->FFieldName);
        if (c->FCaseInsensitive) caseIns.push_back(c->FFieldName);
        // Every column writes a size, default or not, because sizes are read back by position.
        sizes.push_back(std::to_string(c->FMaxIndexedSize));
    }
    advIndexDef.FName = indexDef.FName;
    advIndexDef.FFields = Join(all);
    advIndexDef.FDescFields = Join(desc);
    advIndexDef.FCaseInsFields = Join(caseIns);
    advIndexDef.FMaxIndexedSizes = Join(sizes);
    // Only unique and primary are set again. Direction and case go into the lists, and when a list
    // is empty the cleared option makes FillVexIndexDef read every column as ascending or
    // case-sensitive, as it was.
    advIndexDef.FOptions = 0;
    if (indexDef.FUnique) advIndexDef.FOptions |= db::ixUnique;
    if (indexDef.FPrimary) advIndexDef.FOptions |= db::ixPrimary;
    advIndexDef.FTemporary = indexDef.FTemporary;
}

void VexIndexDefsToAdvIndexDefs(const TVexIndexDefs& vexIndexDefs, TVexAdvIndexDefs& advIndexDefs) {
    advIndexDefs.Clear();
    for (int32_t i = 0; i < vexIndexDefs.GetCount(); ++i)
        VexIndexDefToAdvIndexDef(*vexIndexDefs.GetIndexDef(i), *advIndexDefs.AddIndexDef());
}

void AdvIndexDefsToIndexDefs(const TVexAdvIndexDefs& advIndexDefs, db::TIndexDefs& indexDefs) {
    indexDefs.Clear();
    for (int32_t i = 0; i < advIndexDefs.Count(); ++i) {
        const TVexAdvIndexDef* a = advIndexDefs.Defs(i);
        db::TIndexDef* d = indexDefs.AddIndexDef();
        d->SetName(a->FName);
        d->SetFields(a->FFields);
        d->SetDescFields(a->FDescFields);
        d->SetCaseInsFields(a->FCaseInsFields);
        db::TIndexOptions options = a->FOptions;
        // The option is added when the list names the same columns as the index, compared as text
        // without regard to ASCII case or outer spaces. Order counts: "A;B" matches "a;b" but not
        // "B;A". A partial list sets no option and travels only as text.
        const std::string fields = AsciiUpper(Trim(a->FFields));
        if (fields == AsciiUpper(Trim(a->FDescFields))) options |= db::ixDescending;
        if (fields == AsciiUpper(Trim(a->FCaseInsFields))) options |= db::ixCaseInsensitive;
        d->SetOptions(options);
    }
}

void IndexDefsToAdvIndexDefs(const db::TIndexDefs& indexDefs, TVexAdvIndexDefs& advIndexDefs) {
    advIndexDefs.Clear();
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
        const db::TIndexDef* d = indexDefs[i];
        // The source supplies no temporary flag or indexed sizes here, so the index becomes
        // permanent, and the empty size text later gives every column the default.
        advIndexDefs.Add(d->Name(), d->Fields(), d->Options(), false, d->DescFields(),
                         d->CaseInsFields(), "");
    }
}

// ---------------------------------------------------------------------------------------------
// Preparation before a table is created

void PrepareAdvFieldDefs(TVexAdvFieldDefs& advFieldDefs) {
    // Changes the definitions in place so that default and bounds carry the column's base type and
    // the size fits it. Run it before CheckAdvFieldDefs, which would refuse a GUID field that
    // still has size 0.
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        TVexAdvFieldDef* a = advFieldDefs.Defs(i);
        const TVexBaseFieldType base = AdvancedFieldTypeToBaseFieldType(a->FDataType);
        TVexVariant& def = a->FDefaultValue;
        // A default that is present but reads as empty text is treated like no default at all;
        // both end up cleared to the base type.
        if (!def.IsNull() && def.AsAnsiString().empty()) {
            def.Clear(base);
        } else if (def.IsNull()) {
            def.Clear(base);
        } else {
            bool expression = false;
            try {
                expression = IsDefaultValueExpression(def);
            } catch (const std::exception&) {
                // If the test itself throws, the default is taken as a plain value and cast like
                // any other.
                expression = false;
            }
            // An expression must keep its own form, since its text is not yet a value of the
            // column's type. Only a literal is cast.
            if (!expression) def.Cast(base);
        }
        // Bounds are never treated as expressions: empty text is cleared, everything else is cast,
        // and a null bound goes through the cast as well.
        for (TVexVariant* bound : {&a->FMinValue, &a->FMaxValue}) {
            if (!bound->IsNull() && bound->AsAnsiString().empty())
                bound->Clear(base);
            else
                bound->Cast(base);
        }
        // Only string and byte types keep a size: an integer field given size 10 ends up with 0.
        if (a->FSize != 0 && !IsStringBaseFieldType(base) && base != bftBytes &&
            base != bftVarBytes)
            a->FSize = 0;
        // Has to follow the reset above, which could otherwise set the GUID size to 0 again.
        if (a->FDataType == aftGuid) a->FSize = GuidFieldSize;
    }
}

void SetGuidFieldDefSizes(db::TFieldDefs& fieldDefs) {
    // Fills in the size that VexFieldDefsToFieldDefs leaves at 0 for GUID fields; other types are
    // not touched.
    for (int32_t i = 0; i < fieldDefs.Count(); ++i)
        if (fieldDefs[i]->DataType() == db::ftGuid) fieldDefs[i]->SetSize(GuidFieldSize);
}

// Changes nothing and throws at the first problem found, in field order.
void CheckAdvFieldDefs(const TVexAdvFieldDefs& advFieldDefs, const std::string& tableName) {
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TVexAdvFieldDef* a = advFieldDefs.Defs(i);
        // With no name to report, the message gets the zero-based position instead.
        if (a->FName.empty()) throw EVexException(err::MissingFieldName, i, tableName);
        if (a->FName.size() > MaxShortStringLength)
            throw EVexException(err::FieldNameTooLong, a->FName,
                                static_cast<int32_t>(MaxShortStringLength), tableName);
        switch (a->FDataType) {
            case aftChar:
            case aftString:
            case aftWideChar:
            case aftWideString:
            case aftGuid:
            case aftBytes:
            case aftVarBytes:
                // For these types a size is mandatory, from 1 up to and including MaxFieldSize.
                if (a->FSize < 1 || a->FSize > MaxFieldSize)
                    throw EVexException(
                        err::InvalidFieldSize, tableName, a->FName,
                        BaseFieldTypeToString(AdvancedFieldTypeToBaseFieldType(a->FDataType)),
                        a->FSize);
                break;
            case aftBlob:
            case aftGraphic:
            case aftMemo:
            case aftFormattedMemo:
            case aftWideMemo:
                // The mode matters only when an algorithm is chosen: then it must be 1 to 9, while
                // with caNone any mode passes.
                if (a->FBLOBCompressionAlgorithm != caNone &&
                    (a->FBLOBCompressionMode < 1 || a->FBLOBCompressionMode > 9))
                    throw EVexException(err::InvalidBlobCompressionMode, a->FName, tableName);
                break;
            default:
                break;
        }
    }
}

// Replaces indexed sizes that cannot apply with the default, parsing the texts through a temporary
// index definition. Fields "Name;Age" with sizes "20;5" keep 20 for a string Name, but an integer
// Age goes back to the default.
void NormalizeMaxIndexedSizes(TVexAdvIndexDefs& advIndexDefs, const TVexAdvFieldDefs& advFieldDefs,
                              const db::TFieldDefs& fieldDefs) {
    TVexIndexDef scratch;
    for (int32_t i = 0; i < advIndexDefs.Count(); ++i) {
        TVexAdvIndexDef* a = advIndexDefs.Defs(i);
        // Refills scratch for each index, and throws for an invalid name, unknown field or
        // malformed size just as the real conversion does.
        AdvIndexDefToVexIndexDef(*a, scratch, fieldDefs);
        bool changed = false;
        for (int32_t c = 0; c < scratch.GetColumnCount(); ++c) {
            TVexIndexColumn* column = scratch.GetIndexColumn(c);
            if (column->FMaxIndexedSize == DefaultMaxIndexedSize) continue;
            const TVexAdvFieldDef* field = advFieldDefs.Find(column->FFieldName);
            // A size of zero or less is always reset. The type test needs the field's definition,
            // so a column not found in advFieldDefs keeps a positive size.
            if (column->FMaxIndexedSize <= 0 ||
                (field != nullptr && !IsSizedAdvancedFieldType(field->FDataType))) {
                column->FMaxIndexedSize = DefaultMaxIndexedSize;
                changed = true;
            }
        }
        // Writing back regenerates all the texts and options of the index, so a definition that
        // needed no correction keeps its original wording.
        if (changed) VexIndexDefToAdvIndexDef(scratch, *a);
    }
}

}  // namespace vex
