// Index definitions: columns, stream form, and the rule that finds an index for columns.
#include "engine/storage/table/index_defs.h"

#include <cctype>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/field_defs.h"

namespace vex {

namespace {

// Bytes of the smallest stored column: name length, flags and key size.
constexpr int64_t MinStoredColumnSize = 1 + 1 + 1 + 4;

// Folds only a to z, whatever the locale. Other bytes, including those of multi-byte characters,
// stay as they are, so names that differ in the case of such letters do not match in FindIndex.
std::string AsciiUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

}  // namespace

// The type is checked before anything changes. Columns are copied by value into this definition's
// own column objects, so later edits to one definition do not show in the other.
void TVexIndexDef::Assign(const TVexMetaObjectDef& source) {
    const auto* src = dynamic_cast<const TVexIndexDef*>(&source);
    if (src == nullptr) throw rtl::Exception("Invalid class typecast");
    if (src == this) return;
    TVexMetaObjectDef::Assign(source);
    FIndexType = src->FIndexType;
    FUnique = src->FUnique;
    FPrimary = src->FPrimary;
    FRootPageNo = src->FRootPageNo;
    SetColumnCount(src->GetColumnCount());
    for (int32_t i = 0; i < src->GetColumnCount(); ++i) *FIndexColumns[i] = *src->FIndexColumns[i];
    FTemporary = src->FTemporary;
    FSessionID = src->FSessionID;
    FTableState = src->FTableState;
}

// The pointer stays owned by the definition. Adding columns does not invalidate it because each
// column is allocated separately, but shrinking the count past it does.
TVexIndexColumn* TVexIndexDef::GetIndexColumn(int32_t index) const {
    if (index < 0 || index >= GetColumnCount())
        throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
    return FIndexColumns[index].get();
}

// Existing columns keep their contents when the count grows; a negative count is taken as 0.
void TVexIndexDef::SetColumnCount(int32_t count) {
    if (count < 0) count = 0;
    const auto n = static_cast<size_t>(count);
    while (FIndexColumns.size() < n) FIndexColumns.push_back(std::make_unique<TVexIndexColumn>());
    // By now the list has at least n entries, so this only trims. Growing through resize would add
    // null pointers, which the loops over the columns dereference.
    FIndexColumns.resize(n);
}

// All three lists must have the same length, and both checks come before the columns are touched,
// so a mismatch leaves the definition unchanged.
void TVexIndexDef::AssignByNames(const TVexStrings& fieldNames, const TVexStrings& ascDescList,
                                 const TVexStrings& caseSensitivityList) {
    const auto n = static_cast<int32_t>(fieldNames.size());
    if (n != static_cast<int32_t>(ascDescList.size()))
        throw EVexException(err::AssignByNamesListLengths1, n,
                            static_cast<int32_t>(ascDescList.size()));
    if (n != static_cast<int32_t>(caseSensitivityList.size()))
        throw EVexException(err::AssignByNamesListLengths2, n,
                            static_cast<int32_t>(caseSensitivityList.size()));
    SetColumnCount(n);
    for (int32_t i = 0; i < n; ++i) {
        TVexIndexColumn& c = *FIndexColumns[i];
        c.FFieldName = fieldNames[i];
        // The match is exact and case-sensitive: any string other than "DESC" gives an ascending
        // column, and any other than "NO_CASE" a case-sensitive one.
        c.FDescending = ascDescList[i] == "DESC";
        c.FCaseInsensitive = caseSensitivityList[i] == "NO_CASE";
        c.FMaxIndexedSize = 20;
    }
}

// LoadFromStream reads these fields in the same order and widths, so the two must change together.
// FTemporary, FSessionID and FTableState are not written here.
void TVexIndexDef::SaveToStream(TVexStream& stream) const {
    TVexMetaObjectDef::SaveToStream(stream);
    SaveUInt8(stream, FIndexType, err::IndexTypeWrite);
    SaveUInt8(stream, FUnique ? 255 : 0, err::IndexUniqueWrite);
    SaveUInt8(stream, FPrimary ? 255 : 0, err::IndexPrimaryWrite);
    SaveLEInt32(stream, GetColumnCount(), err::IndexColumnCountWrite);
    SaveLEInt32(stream, FRootPageNo, err::IndexRootPageWrite);
    for (const auto& c : FIndexColumns) {
        SaveShortString(stream, c->FFieldName, err::IndexColumnNameLengthWrite,
                        err::IndexColumnNameWrite);
        SaveUInt8(stream, c->FDescending ? 255 : 0, err::IndexColumnDescendingWrite);
        SaveUInt8(stream, c->FCaseInsensitive ? 255 : 0, err::IndexColumnCaseWrite);
        SaveLEInt32(stream, c->FMaxIndexedSize, err::IndexColumnMaxSizeWrite);
    }
}

void TVexIndexDef::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDef::LoadFromStream(stream);
    const uint8_t type = LoadUInt8(stream, err::IndexTypeRead);
    // Checked on the raw byte, before the cast, so FIndexType is not set to a value beyond the
    // last known type.
    if (type > itAnotherOne)
        throw EVexException(err::MetadataDamaged,
                            rtl::Format("index '%s' has unknown type %d", FName, type));
    FIndexType = static_cast<TVexIndexType>(type);
    FUnique = LoadUInt8(stream, err::IndexUniqueRead) != 0;
    FPrimary = LoadUInt8(stream, err::IndexPrimaryRead) != 0;
    const int32_t count = LoadLEInt32(stream, err::IndexColumnCountRead);
    FRootPageNo = LoadLEInt32(stream, err::IndexRootPageRead);
    // The check follows the root page number so that the bytes left are column data, and precedes
    // the allocation so that a damaged count cannot create a huge list. At 7 bytes for the
    // smallest column, 70 bytes left allow at most 10 columns.
    CheckStreamCount(count, BytesLeft(stream) / MinStoredColumnSize, "index column count");
    SetColumnCount(count);
    for (auto& c : FIndexColumns) {
        c->FFieldName =
            LoadShortString(stream, err::IndexColumnNameLengthRead, err::IndexColumnNameRead);
        c->FDescending = LoadUInt8(stream, err::IndexColumnDescendingRead) != 0;
        c->FCaseInsensitive = LoadUInt8(stream, err::IndexColumnCaseRead) != 0;
        c->FMaxIndexedSize = LoadLEInt32(stream, err::IndexColumnMaxSizeRead);
    }
    // The list's SaveToStream leaves temporary definitions out, so one that comes from a stream is
    // permanent.
    FTemporary = false;
}

TVexMetaObjectDef* TVexIndexDefs::InternalAddCreated() {
    return Adopt(std::make_unique<TVexIndexDef>());
}

void TVexIndexDefs::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDefs::LoadFromStream(stream);
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        auto def = std::make_unique<TVexIndexDef>();
        // Each definition is read in full before it joins the list. If reading fails, the partial
        // one is freed and those added earlier remain.
        def->LoadFromStream(stream);
        InternalAdd(std::move(def));
    }
}

void TVexIndexDefs::SaveToStream(TVexStream& stream) const {
    int32_t stored = 0;
    // The count goes ahead of the definitions, so it must cover just those written below. With
    // three definitions, one of them temporary, it is 2.
    for (int32_t i = 0; i < GetCount(); ++i) stored += GetIndexDef(i)->FTemporary ? 0 : 1;
    SaveLEInt32(stream, stored, err::IndexDefsCountWrite);
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!GetIndexDef(i)->FTemporary) GetIndexDef(i)->SaveToStream(stream);
}

// Returns the object ID of the first definition whose leading columns match the request in order,
// or -1. An index on A, B, C serves a request for A, B but not for B, C. A direction other than
// "ASC" or "DESC", or a case setting other than "CASE" or "NO_CASE", matches either kind of
// column. With empty lists, the first definition visible to the session is returned.
int32_t TVexIndexDefs::FindIndex(const TVexStrings* fieldNames, const TVexStrings* ascDescList,
                                 const TVexStrings* caseSensitivityList, int32_t sessionID,
                                 const TVexFieldDefs* fieldDefs) const {
    if (fieldNames == nullptr) throw EVexException(err::FindIndexNoFieldNames);
    if (ascDescList == nullptr) throw EVexException(err::FindIndexNoAscDesc);
    if (caseSensitivityList == nullptr) throw EVexException(err::FindIndexNoCaseList);
    const auto n = static_cast<int32_t>(fieldNames->size());
    if (n != static_cast<int32_t>(ascDescList->size()))
        throw EVexException(err::FindIndexListLengths1, n,
                            static_cast<int32_t>(ascDescList->size()));
    if (n != static_cast<int32_t>(caseSensitivityList->size()))
        throw EVexException(err::FindIndexListLengths2, n,
                            static_cast<int32_t>(caseSensitivityList->size()));

    for (int32_t d = 0; d < GetCount(); ++d) {
        const TVexIndexDef& def = *GetIndexDef(d);
        if (def.GetColumnCount() < n) continue;
        // A temporary index is visible only to the session that owns it.
        if (def.FTemporary && def.FSessionID != sessionID) continue;
        bool serves = true;
        for (int32_t i = 0; i < n && serves; ++i) {
            const TVexIndexColumn& c = *def.FIndexColumns[i];
            const std::string& dir = (*ascDescList)[i];
            const std::string& cs = (*caseSensitivityList)[i];
            if (AsciiUpper(c.FFieldName) != AsciiUpper((*fieldNames)[i]))
                serves = false;
            else if ((dir == "ASC" && c.FDescending) || (dir == "DESC" && !c.FDescending))
                serves = false;
            else if (cs == "NO_CASE" && !c.FCaseInsensitive)
                serves = false;
            else if (cs == "CASE" && c.FCaseInsensitive) {
                // Case matters only for text: a case-insensitive column of another type serves.
                const TVexFieldDef* field =
                    fieldDefs != nullptr ? fieldDefs->GetFieldDefByName((*fieldNames)[i]) : nullptr;
                // Without field definitions, or when the name is not found in them, the column's
                // type is unknown and the case-insensitive column is accepted.
                if (field != nullptr && IsStringBaseFieldType(field->FBaseFieldType))
                    serves = false;
            }
        }
        if (serves) return def.FObjectID;
    }
    return -1;
}

}  // namespace vex
