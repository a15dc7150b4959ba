// Constraint definitions: copies, stream forms with counted names, and the list.
#include "engine/storage/table/constraint_defs.h"

#include "engine/foundation/core/byte_order.h"
#include "engine/foundation/core/streams.h"
#include "engine/storage/errors.h"

namespace vex {

namespace {

// The name as it follows its count: the length byte and the characters.
void SaveCountedBody(TVexStream& stream, const std::string& name, const TVexError& e) {
    // One byte holds the length, so callers limit the name first: SaveByteCountedName refuses long
    // names and SaveIntCountedName cuts them. "AB" becomes the byte 2, then A and B.
    std::string body(1, static_cast<char>(name.size()));
    body += name;
    SaveDataToStream(body.data(), static_cast<int32_t>(body.size()), stream, e);
}

// The count includes the length byte, hence the + 1 in the limit. It is checked against the bytes
// left in the stream before the body is sized by it.
std::string LoadCountedBody(TVexStream& stream, int64_t count, const TVexError& e) {
    CheckStreamCount(count, std::min<int64_t>(MaxShortStringLength + 1, BytesLeft(stream)),
                     "name count");
    // Even an empty name has its length byte and so a count of 1; body[0] below relies on that
    // byte.
    if (count < 1) throw EVexException(err::MetadataDamaged, "name count 0");
    std::string body(static_cast<size_t>(count), '\0');
    LoadDataFromStream(body.data(), static_cast<int32_t>(count), stream, e);
    // The length is stored twice and both must agree: a count of 3 needs a length byte of 2. The
    // cast to uint8_t keeps lengths above 127 from turning negative where char is signed.
    if (static_cast<uint8_t>(body[0]) != count - 1)
        throw EVexException(err::MetadataDamaged, rtl::Format("name length %d under count %d",
                                                              static_cast<uint8_t>(body[0]),
                                                              static_cast<int32_t>(count)));
    return body.substr(1);
}

// NOT NULL and CHECK names: UInt8 count L + 1.
void SaveByteCountedName(TVexStream& stream, const std::string& name, const TVexError& countError,
                         const TVexError& nameError) {
    // Tested before the first byte is written, so a refused name leaves nothing of itself in the
    // stream.
    if (name.size() > MaxCountedNameLength) throw EVexException(err::ConstraintNameTooLong, name);
    // The count must fit one byte: 254 characters give 255, while 255 characters would wrap to 0.
    // "AB" is stored as 3, 2, A, B.
    const auto count = static_cast<uint8_t>(name.size() + 1);
    SaveDataToStream(&count, 1, stream, countError);
    SaveCountedBody(stream, name, nameError);
}

std::string LoadByteCountedName(TVexStream& stream, const TVexError& countError,
                                const TVexError& nameError) {
    // The count byte and the body have separate error codes, so a failed read tells which of the
    // two was missing.
    uint8_t count = 0;
    LoadDataFromStream(&count, 1, stream, countError);
    return LoadCountedBody(stream, count, nameError);
}

// UNIQUE and PRIMARY KEY names: Int32 count L + 1.
void SaveIntCountedName(TVexStream& stream, const std::string& name, const TVexError& countError,
                        const TVexError& nameError) {
    // Long names are shortened here, not refused. The count and the body both use the cut name, or
    // the loader would find them at odds.
    const std::string cut = CutName(name);
    // "AB" takes 7 bytes: the Int32 3, the length byte 2 and the two characters.
    SaveLEInt32(stream, static_cast<int32_t>(cut.size() + 1), countError);
    SaveCountedBody(stream, cut, nameError);
}

std::string LoadIntCountedName(TVexStream& stream, const TVexError& countError,
                               const TVexError& nameError) {
    // The count is signed and may be damaged; LoadCountedBody bounds it before allocating, and a
    // count below 1 is an error.
    return LoadCountedBody(stream, LoadLEInt32(stream, countError), nameError);
}

void CheckCountedName(std::string_view name) {
    // The same limit as in SaveByteCountedName, so a name that is too long is reported when it is
    // set, not first when it is saved.
    if (name.size() > MaxCountedNameLength)
        throw EVexException(err::ConstraintNameTooLong, std::string(name));
}

template <class T>
const T& SourceAs(const TVexMetaObjectDef& source) {
    // The pointer form of the cast yields null on a mismatch, so callers get the rtl::Exception
    // below and not std::bad_cast.
    const auto* src = dynamic_cast<const T*>(&source);
    if (src == nullptr) throw rtl::Exception("Invalid class typecast");
    return *src;
}

}  // namespace

void TVexConstraintDefNotNull::Assign(const TVexMetaObjectDef& source) {
    // Cast before anything is copied, so a source of the wrong class leaves this definition
    // unchanged.
    const auto& src = SourceAs<TVexConstraintDefNotNull>(source);
    TVexMetaObjectDef::Assign(source);
    // The type goes along because the stream methods pick their error codes by it and the list
    // writes it as the item's type byte.
    FConstraintType = src.FConstraintType;
    FTableSchemaName = src.FTableSchemaName;
    FTableSchemaObjectID = src.FTableSchemaObjectID;
    FTableName = src.FTableName;
    FTableObjectID = src.FTableObjectID;
    FColumnName = src.FColumnName;
    FColumnObjectID = src.FColumnObjectID;
}

void TVexConstraintDefNotNull::SetNames(std::string_view columnName, std::string_view tableName,
                                        std::string_view schemaName) {
    // All three names are checked before the first is assigned, so a name that is too long changes
    // none of them.
    CheckCountedName(columnName);
    CheckCountedName(tableName);
    CheckCountedName(schemaName);
    FColumnName = columnName;
    FTableName = tableName;
    FSchemaName = schemaName;
}

void TVexConstraintDefNotNull::SetTableName(std::string_view tableName) {
    CheckCountedName(tableName);
    FTableName = tableName;
}

void TVexConstraintDefNotNull::SaveToStream(TVexStream& stream) const {
    // NOT NULL and CHECK share this layout; the type selects just the error codes and does not
    // alter the bytes written.
    const bool check = FConstraintType == ctCheck;
    TVexMetaObjectDef::SaveToStream(stream);
    // After the base part come the IDs of schema, table and column, then their names in the same
    // order. Nothing in the stream marks a field, so LoadFromStream has to read in exactly this
    // order.
    SaveLEInt32(stream, FTableSchemaObjectID,
                check ? err::CheckSchemaIDWrite : err::NotNullSchemaIDWrite);
    SaveLEInt32(stream, FTableObjectID, check ? err::CheckTableIDWrite : err::NotNullTableIDWrite);
    SaveLEInt32(stream, FColumnObjectID,
                check ? err::CheckColumnIDWrite : err::NotNullColumnIDWrite);
    SaveByteCountedName(stream, FTableSchemaName,
                        check ? err::CheckSchemaCountWrite : err::NotNullSchemaCountWrite,
                        check ? err::CheckSchemaNameWrite : err::NotNullSchemaNameWrite);
    SaveByteCountedName(stream, FTableName,
                        check ? err::CheckTableCountWrite : err::NotNullTableCountWrite,
                        check ? err::CheckTableNameWrite : err::NotNullTableNameWrite);
    SaveByteCountedName(stream, FColumnName,
                        check ? err::CheckColumnCountWrite : err::NotNullColumnCountWrite,
                        check ? err::CheckColumnNameWrite : err::NotNullColumnNameWrite);
}

void TVexConstraintDefNotNull::LoadFromStream(TVexStream& stream) {
    // Taken before the record is read, so the type must already be set on the object; the list
    // does this by creating the class that matches the type byte.
    const bool check = FConstraintType == ctCheck;
    TVexMetaObjectDef::LoadFromStream(stream);
    // Mirrors SaveToStream field by field; a change to one of them needs the same change in the
    // other, or every later field is read from the wrong place.
    FTableSchemaObjectID =
        LoadLEInt32(stream, check ? err::CheckSchemaIDRead : err::NotNullSchemaIDRead);
    FTableObjectID = LoadLEInt32(stream, check ? err::CheckTableIDRead : err::NotNullTableIDRead);
    FColumnObjectID =
        LoadLEInt32(stream, check ? err::CheckColumnIDRead : err::NotNullColumnIDRead);
    FTableSchemaName =
        LoadByteCountedName(stream, check ? err::CheckSchemaCountRead : err::NotNullSchemaCountRead,
                            check ? err::CheckSchemaNameRead : err::NotNullSchemaNameRead);
    FTableName =
        LoadByteCountedName(stream, check ? err::CheckTableCountRead : err::NotNullTableCountRead,
                            check ? err::CheckTableNameRead : err::NotNullTableNameRead);
    FColumnName =
        LoadByteCountedName(stream, check ? err::CheckColumnCountRead : err::NotNullColumnCountRead,
                            check ? err::CheckColumnNameRead : err::NotNullColumnNameRead);
}

void TVexConstraintDefCheck::Assign(const TVexMetaObjectDef& source) {
    // Asks for a CHECK source before the base copies its fields, since the base would also accept
    // a plain NOT NULL definition, which has no limits to copy.
    const auto& src = SourceAs<TVexConstraintDefCheck>(source);
    TVexConstraintDefNotNull::Assign(source);
    FMinValue.Assign(src.FMinValue, true);
    FMaxValue.Assign(src.FMaxValue, true);
}

void TVexConstraintDefCheck::SaveToStream(TVexStream& stream) const {
    // The shared NOT NULL part comes first, then the minimum and the maximum; LoadFromStream reads
    // them back in that order.
    TVexConstraintDefNotNull::SaveToStream(stream);
    FMinValue.SaveToStream(stream);
    FMaxValue.SaveToStream(stream);
}

void TVexConstraintDefCheck::LoadFromStream(TVexStream& stream) {
    // Reading the shared part first leaves the stream at the minimum value.
    TVexConstraintDefNotNull::LoadFromStream(stream);
    FMinValue.LoadFromStream(stream);
    FMaxValue.LoadFromStream(stream);
}

void TVexConstraintDefUnique::Assign(const TVexMetaObjectDef& source) {
    // Both UNIQUE and PRIMARY KEY definitions are copied through here, and a source of another
    // class throws before any field changes.
    const auto& src = SourceAs<TVexConstraintDefUnique>(source);
    TVexMetaObjectDef::Assign(source);
    FConstraintType = src.FConstraintType;
    // Replaces the whole column list; columns held before are not merged with the new ones.
    Columns = src.Columns;
    FTableSchemaName = src.FTableSchemaName;
    FTableSchemaObjectID = src.FTableSchemaObjectID;
    FTableName = src.FTableName;
    FTableObjectID = src.FTableObjectID;
    FIndexName = src.FIndexName;
    FIndexObjectID = src.FIndexObjectID;
}

void TVexConstraintDefUnique::SaveToStream(TVexStream& stream) const {
    TVexMetaObjectDef::SaveToStream(stream);
    // The IDs are those of schema, table and index; columns carry their own IDs further down.
    SaveLEInt32(stream, FTableSchemaObjectID, err::UniqueSchemaIDWrite);
    SaveLEInt32(stream, FTableObjectID, err::UniqueTableIDWrite);
    SaveLEInt32(stream, FIndexObjectID, err::UniqueIndexIDWrite);
    // These names have Int32 counts, unlike the one-byte counts of NOT NULL and CHECK, so the two
    // kinds of record cannot be read by each other's loader.
    SaveIntCountedName(stream, FTableSchemaName, err::UniqueSchemaCountWrite,
                       err::UniqueSchemaNameWrite);
    SaveIntCountedName(stream, FTableName, err::UniqueTableCountWrite, err::UniqueTableNameWrite);
    SaveIntCountedName(stream, FIndexName, err::UniqueIndexCountWrite, err::UniqueIndexNameWrite);
    // Written ahead of the columns so that the loader knows how many follow; with no columns, this
    // 0 ends the record.
    SaveLEInt32(stream, static_cast<int32_t>(Columns.size()), err::UniqueColumnCountWrite);
    for (const auto& c : Columns) {
        // The ID precedes the name. A column named "AB" takes 4 + 4 + 1 + 2 = 11 bytes.
        SaveLEInt32(stream, c.ColumnObjectID, err::UniqueColumnIDWrite);
        SaveIntCountedName(stream, c.ColumnName, err::UniqueColumnNameCountWrite,
                           err::UniqueColumnNameWrite);
    }
}

void TVexConstraintDefUnique::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDef::LoadFromStream(stream);
    // The order here is that of SaveToStream: three IDs, three names, then the counted columns.
    FTableSchemaObjectID = LoadLEInt32(stream, err::UniqueSchemaIDRead);
    FTableObjectID = LoadLEInt32(stream, err::UniqueTableIDRead);
    FIndexObjectID = LoadLEInt32(stream, err::UniqueIndexIDRead);
    FTableSchemaName =
        LoadIntCountedName(stream, err::UniqueSchemaCountRead, err::UniqueSchemaNameRead);
    FTableName = LoadIntCountedName(stream, err::UniqueTableCountRead, err::UniqueTableNameRead);
    FIndexName = LoadIntCountedName(stream, err::UniqueIndexCountRead, err::UniqueIndexNameRead);
    // The smallest column takes 4 + 4 + 1 = 9 bytes, so with 90 bytes left at most 10 columns can
    // be real. The bound is applied before the vector is sized by this count.
    const int32_t count = LoadLEInt32(stream, err::UniqueColumnCountRead);
    // A column takes at least its ID, its count and the length byte.
    CheckStreamCount(count, BytesLeft(stream) / 9, "constraint column count");
    // Clearing first makes resize build new entries, so no column from an earlier load remains.
    Columns.clear();
    Columns.resize(static_cast<size_t>(count));
    for (auto& c : Columns) {
        c.ColumnObjectID = LoadLEInt32(stream, err::UniqueColumnIDRead);
        c.ColumnName =
            LoadIntCountedName(stream, err::UniqueColumnNameCountRead, err::UniqueColumnNameRead);
    }
}

void TVexConstraintDefs::SaveToStream(TVexStream& stream) const {
    // The base part of the list goes first, since LoadFromStream needs the item count before it
    // can read any definition.
    TVexMetaObjectDefs::SaveToStream(stream);
    for (int32_t i = 0; i < GetCount(); ++i) {
        const TVexConstraintDef* def = GetDef(i);
        // The type is put into a uint8_t so that exactly one byte is written. It stands before the
        // definition because the loader must know which class to create.
        const uint8_t type = def->FConstraintType;
        SaveDataToStream(&type, 1, stream, err::ConstraintTypeWrite);
        def->SaveToStream(stream);
    }
}

void TVexConstraintDefs::LoadFromStream(TVexStream& stream) {
    TVexMetaObjectDefs::LoadFromStream(stream);
    // Bounded by the count that was loaded, not by GetCount, which grows with each Add call in the
    // loop.
    for (int32_t i = 0; i < FLoadedItemCount; ++i) {
        uint8_t type = 0;
        LoadDataFromStream(&type, 1, stream, err::ConstraintTypeRead);
        TVexConstraintDef* def;
        // Each case creates the class whose LoadFromStream understands the bytes that follow.
        switch (type) {
            case ctPK:
                def = AddPK();
                break;
            case ctUnique:
                def = AddUnique();
                break;
            case ctNotNull:
                def = AddNotNull();
                break;
            case ctCheck:
                def = AddCheck();
                break;
            default:
                // A record has no overall length, so one of unknown type cannot be skipped and
                // loading ends here.
                throw EVexException(err::UnknownConstraintType, static_cast<int32_t>(type));
        }
        // The definition already belongs to the list. If this read throws, nothing leaks, but the
        // partly read item stays in the list.
        def->LoadFromStream(stream);
    }
}

void TVexConstraintDefs::Assign(const TVexMetaObjectDefs& source) {
    // Runs before the source is read, so the source has to be a different list; assigning a list
    // to itself would empty it.
    Clear();
    for (int32_t i = 0; i < source.GetCount(); ++i) {
        // The general list interface returns base definitions, so each item is checked to be a
        // constraint. A failure midway leaves the items copied so far.
        const auto* src = dynamic_cast<const TVexConstraintDef*>(source.GetDef(i));
        if (src == nullptr) throw rtl::Exception("Invalid class typecast");
        TVexConstraintDef* def;
        // The copy is created by the source's type, so the Assign below finds the same kind of
        // object on both sides.
        switch (src->FConstraintType) {
            case ctPK:
                def = AddPK();
                break;
            case ctUnique:
                def = AddUnique();
                break;
            case ctNotNull:
                def = AddNotNull();
                break;
            case ctCheck:
                def = AddCheck();
                break;
            default:
                throw EVexException(err::ConstraintAssignNotImplemented);
        }
        def->Assign(*src);
    }
}

// Adopt gives ownership to the list, and the pointer returned here is for filling in the
// definition; callers must not free it. The downcast is exact because the object was created in
// the same expression.
TVexConstraintDefNotNull* TVexConstraintDefs::AddNotNull() {
    return static_cast<TVexConstraintDefNotNull*>(
        Adopt(std::make_unique<TVexConstraintDefNotNull>()));
}
TVexConstraintDefCheck* TVexConstraintDefs::AddCheck() {
    return static_cast<TVexConstraintDefCheck*>(Adopt(std::make_unique<TVexConstraintDefCheck>()));
}
// The result also passes as a TVexConstraintDefUnique, which lets AddIndexConstraintDef fill
// primary and unique definitions with the same code.
TVexConstraintDefPrimary* TVexConstraintDefs::AddPK() {
    return static_cast<TVexConstraintDefPrimary*>(
        Adopt(std::make_unique<TVexConstraintDefPrimary>()));
}
// Appends without looking for an equal definition, so repeated calls give separate items.
TVexConstraintDefUnique* TVexConstraintDefs::AddUnique() {
    return static_cast<TVexConstraintDefUnique*>(
        Adopt(std::make_unique<TVexConstraintDefUnique>()));
}

}  // namespace vex
