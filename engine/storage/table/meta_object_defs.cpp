// The common definition and the owning definition list.
#include "engine/storage/table/meta_object_defs.h"

#include <algorithm>

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/errors.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/format.h"
#include "platform/rtl/text.h"

namespace vex {

// Holds the shared header of a metadata definition and the list that owns such definitions. Every
// path that changes the list calls Changed(), and a definition forwards its own changes to the
// list through FOwner, so Generation() tells whether an answer computed earlier still holds. Names
// are kept within 255 bytes, so the one-byte length of the stream form can hold them. Loading a
// list reads the count only and leaves the list empty; the definitions have to be added
// afterwards.
std::string CutName(std::string_view s, size_t maxBytes) {
    return std::string(s.substr(0, rtl::Utf8FitBytes(s, maxBytes)));
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return true;
    // Two names of ASCII alone: their upper cases differ only in a-z, compared here without
    // making them. One non-ASCII character may well upper-case to an ASCII one.
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) {
        const auto upper = [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        };
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [&](char x, char y) { return upper(x) == upper(y); });
    }
    // Sizes are not compared first on this path, because upper-casing can change the number of
    // bytes in a non-ASCII name.
    return rtl::UpperCaseUtf8(a) == rtl::UpperCaseUtf8(b);
}

// A position past the end counts as nothing left, so limits built from this are never negative.
int64_t BytesLeft(TVexStream& stream) {
    return std::max<int64_t>(0, stream.Size() - stream.Position());
}

void CheckStreamCount(int64_t count, int64_t limit, const char* what) {
    if (count < 0 || count > limit)
        throw EVexException(err::MetadataDamaged, rtl::Format("%s %lld, at most %lld possible",
                                                              what, static_cast<long long>(count),
                                                              static_cast<long long>(limit)));
}

void SaveShortString(TVexStream& stream, const std::string& s, const TVexError& lengthError,
                     const TVexError& dataError) {
    // Cutting comes before the cast to one byte: a 300-byte ASCII name is stored as 255 bytes,
    // where a bare cast would write length 44.
    const std::string name = CutName(s);
    const auto length = static_cast<uint8_t>(name.size());
    SaveDataToStream(&length, 1, stream, lengthError);
    if (length > 0) SaveDataToStream(name.data(), length, stream, dataError);
}

std::string LoadShortString(TVexStream& stream, const TVexError& lengthError,
                            const TVexError& dataError) {
    uint8_t length = 0;
    LoadDataFromStream(&length, 1, stream, lengthError);
    // A length of 200 with 10 bytes left raises here, before the string is allocated or any name
    // byte is read.
    CheckStreamCount(length, BytesLeft(stream), "name length");
    std::string s(length, '\0');
    if (length > 0) LoadDataFromStream(s.data(), length, stream, dataError);
    return s;
}

// A definition outside a list has no owner, so it can be filled freely before a list takes it.
void TVexMetaObjectDef::Changed() {
    if (FOwner != nullptr) FOwner->Changed();
}

// FOwner is not copied: the target stays in its own list, and it is that list's generation that
// moves.
void TVexMetaObjectDef::Assign(const TVexMetaObjectDef& source) {
    FName = source.FName;
    FObjectID = source.FObjectID;
    FSchemaName = source.FSchemaName;
    FSchemaID = source.FSchemaID;
    Changed();
}

void TVexMetaObjectDef::LoadFromStream(TVexStream& stream) {
    // Called before the reads, so a load that fails after replacing the name has still moved the
    // generation.
    Changed();
    FName = LoadShortString(stream, err::DefNameLengthRead, err::DefNameRead);
    uint8_t id[4];
    LoadDataFromStream(id, 4, stream, err::DefObjectIDRead);
    FObjectID = GetLEInt32(id);
}

void TVexMetaObjectDef::SaveToStream(TVexStream& stream) const {
    SaveShortString(stream, FName, err::DefNameLengthWrite, err::DefNameWrite);
    uint8_t id[4];
    PutLEInt32(id, FObjectID);
    SaveDataToStream(id, 4, stream, err::DefObjectIDWrite);
}

int32_t TVexMetaObjectDefs::InternalAdd(std::unique_ptr<TVexMetaObjectDef> def) {
    Adopt(std::move(def));
    return GetCount() - 1;
}

TVexMetaObjectDef* TVexMetaObjectDefs::Adopt(std::unique_ptr<TVexMetaObjectDef> def) {
    Changed();
    // Without the owner set here, later changes to the definition would not reach this list's
    // generation.
    if (def != nullptr) def->FOwner = this;
    FDefsList.push_back(std::move(def));
    return FDefsList.back().get();
}

// Assign creates its copies through this method, so a list kind must override it before a
// non-empty list can be assigned to it.
TVexMetaObjectDef* TVexMetaObjectDefs::InternalAddCreated() {
    throw EVexException(err::MethodNotOverridden, "InternalAddCreated", ClassName());
}

void TVexMetaObjectDefs::LoadFromStream(TVexStream& stream) {
    Changed();
    Clear();
    uint8_t count[4];
    LoadDataFromStream(count, 4, stream, err::DefsCountRead);
    // The 5 bytes are one length byte, an empty name and a 4-byte ID. With 23 bytes left, a count
    // of 4 passes and 5 raises.
    FLoadedItemCount = GetLEInt32(count);
    // Every definition takes at least its 5-byte header.
    CheckStreamCount(FLoadedItemCount, BytesLeft(stream) / 5, "definition count");
}

void TVexMetaObjectDefs::SaveToStream(TVexStream& stream) const {
    uint8_t count[4];
    PutLEInt32(count, GetCount());
    SaveDataToStream(count, 4, stream, err::DefsCountWrite);
}

void TVexMetaObjectDefs::Assign(const TVexMetaObjectDefs& source) {
    Changed();
    Clear();
    for (const auto& def : source.FDefsList) {
        // The check runs against the copies made so far and uses SameName, so "Id" and "ID"
        // collide. When it raises, the earlier copies stay in the list.
        if (GetDefNumberByName(def->FName) != -1)
            throw EVexException(err::DuplicateFieldName, def->FName);
        // The new definition is already in the list when it is filled, and the virtual Assign lets
        // a derived kind copy its own fields too.
        InternalAddCreated()->Assign(*def);
    }
}

void TVexMetaObjectDefs::CheckIndex(int32_t index) const {
    if (index < 0 || index >= GetCount())
        throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
}

void TVexMetaObjectDefs::Delete(int32_t index) {
    CheckIndex(index);
    Changed();
    FDefsList.erase(FDefsList.begin() + index);
}

void TVexMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TVexMetaObjectDef> def) {
    // Unlike CheckIndex, this allows index equal to GetCount(), which appends.
    if (index < 0 || index > GetCount())
        throw rtl::Exception(rtl::Format("List index out of bounds (%d)", index));
    Changed();
    if (def != nullptr) def->FOwner = this;
    FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TVexMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    Changed();
    // newIndex is the position after the removal: moving 0 to 2 in A B C D leaves B C D, then
    // gives B C A D. Taking the pointer out first keeps the erase from freeing the definition.
    auto def = std::move(FDefsList[curIndex]);
    FDefsList.erase(FDefsList.begin() + curIndex);
    FDefsList.insert(FDefsList.begin() + newIndex, std::move(def));
}

void TVexMetaObjectDefs::Clear() {
    // Entries go one by one through the virtual Delete, so a derived list that overrides it sees
    // each removal.
    Changed();
    while (GetCount() > 0) Delete(0);
}

void TVexMetaObjectDefs::SetDef(int32_t index, std::unique_ptr<TVexMetaObjectDef> def) {
    CheckIndex(index);
    Changed();
    if (def != nullptr) def->FOwner = this;
    // The assignment frees the old definition, so pointers to it obtained earlier become invalid.
    FDefsList[index] = std::move(def);
}

int32_t TVexMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
    for (size_t i = 0; i < FDefsList.size(); ++i)
        if (SameName(FDefsList[i]->FName, name)) return static_cast<int32_t>(i);
    return -1;
}

TVexMetaObjectDef* TVexMetaObjectDefs::GetDefByName(std::string_view name) const {
    const int32_t i = GetDefNumberByName(name);
    return i < 0 ? nullptr : FDefsList[i].get();
}

// The first match in list order wins. Definitions without an assigned ID hold -1, so a search for
// -1 finds the first of those.
int32_t TVexMetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
    for (size_t i = 0; i < FDefsList.size(); ++i)
        if (FDefsList[i]->FObjectID == id) return static_cast<int32_t>(i);
    return -1;
}

TVexMetaObjectDef* TVexMetaObjectDefs::GetDefByObjectId(int32_t id) const {
    const int32_t i = GetDefNumberByObjectId(id);
    return i < 0 ? nullptr : FDefsList[i].get();
}

}  // namespace vex
