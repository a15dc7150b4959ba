// The SQL type table and its lookups.
#include "engine/foundation/values/sql_field_types.h"

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"

namespace vex {

using namespace db;

// Translates between declared column types, stored base types and data-set field types through one
// table of rows, and classifies those types. Each lookup scans the rows from the top and stops at
// the first hit, so where several rows share a type, the earlier one supplies the answer:
// aftDouble prints as "FLOAT", not "DOUBLE". Adding an alias above an existing row therefore
// changes results, while adding it below does not. The predicates after the lookups mostly test
// enum ordinals directly; two of them go through the table to the stored type first.
const std::array<TSQLFieldType, 62> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

namespace {

// The member pointer picks the column to compare, so one scan serves searches by declared, stored
// or data-set type. The returned pointer refers to the constant table itself and is never to be
// freed; null means that no row matched.
template <class Key>
const TSQLFieldType* FindRow(Key key, Key TSQLFieldType::*column) {
    for (const TSQLFieldType& row : SQLFieldTypes)
        if (row.*column == key) return &row;
    return nullptr;
}

}  // namespace

// Rows that repeat a declared type agree on its base type, so here the row order does not affect
// the result. aftUnknown has no row and gives bftUnknown.
TVexBaseFieldType AdvancedFieldTypeToBaseFieldType(TVexAdvancedFieldType type) {
    const TSQLFieldType* row = FindRow(type, &TSQLFieldType::AdvancedFieldType);
    return row ? row->BaseFieldType : bftUnknown;
}

// Going back from the stored type loses detail, because several declared types share one.
// bftSignedInt32 gives aftInteger and never an auto-increment type, bftDateTime gives aftDateTime
// and not aftTimeStamp, and bftChar gives aftChar even if the column was a GUID.
TVexAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TVexBaseFieldType type) {
    const TSQLFieldType* row = FindRow(type, &TSQLFieldType::BaseFieldType);
    return row ? row->AdvancedFieldType : aftUnknown;
}

TVexAdvancedFieldType FieldTypeToAdvancedFieldType(db::TFieldType type) {
    const TSQLFieldType* row = FindRow(type, &TSQLFieldType::FieldType);
    // Unlike the other lookups, this one has no "unknown" result: a missing row is an error, and
    // the message carries the ordinal of the data-set type.
    if (row == nullptr)
        throw EVexException(err::UnknownDataSetFieldType, std::to_string(int{type}));
    return row->AdvancedFieldType;
}

// Not an exact inverse of FieldTypeToAdvancedFieldType. aftShortint gives ftSmallint, which maps
// back to aftSmallint. For aftDouble the first FLOAT row wins, so the result is ftFloat and not
// ftBCD.
db::TFieldType AdvancedFieldTypeToFieldType(TVexAdvancedFieldType type) {
    const TSQLFieldType* row = FindRow(type, &TSQLFieldType::AdvancedFieldType);
    return row ? row->FieldType : ftUnknown;
}

// Of several aliases the topmost is returned, so aftBoolean reads "LOGICAL" and aftString reads
// "STRING".
std::string AdvancedFieldTypeToString(TVexAdvancedFieldType type) {
    const TSQLFieldType* row = FindRow(type, &TSQLFieldType::AdvancedFieldType);
    return row ? row->SqlName : "Unknown";
}

// bftUnknown and bftBFile have no row and read "Unknown". The value code puts these names into its
// error messages.
std::string BaseFieldTypeToString(TVexBaseFieldType type) {
    const TSQLFieldType* row = FindRow(type, &TSQLFieldType::BaseFieldType);
    return row ? row->SqlName : "Unknown";
}

bool IsBlobBaseFieldType(TVexBaseFieldType type) {
    return type == bftBlob || type == bftClob || type == bftWideClob;
}

// Must stay in step with the table: these are the declared types whose rows store a BLOB, CLOB or
// wide CLOB.
bool IsBlobAdvancedFieldType(TVexAdvancedFieldType type) {
    return type == aftBlob || type == aftGraphic || type == aftMemo || type == aftFormattedMemo ||
           type == aftWideMemo;
}

// CLOB types hold text too but are not counted here; callers rely on that, since these four types
// carry a terminator in their stored size.
bool IsStringBaseFieldType(TVexBaseFieldType type) {
    return type == bftChar || type == bftWideChar || type == bftVarchar || type == bftWideVarchar;
}

// aftGuid belongs here because its row stores it as bftChar.
bool IsStringAdvancedFieldType(TVexAdvancedFieldType type) {
    return type == aftChar || type == aftString || type == aftWideChar || type == aftWideString ||
           type == aftGuid;
}

bool IsWideStringBaseFieldType(TVexBaseFieldType type) {
    return type == bftWideChar || type == bftWideVarchar;
}

bool IsWideStringAdvancedFieldType(TVexAdvancedFieldType type) {
    return type == aftWideChar || type == aftWideString;
}

bool IsBytesAdvancedFieldType(TVexAdvancedFieldType type) {
    return type == aftBytes || type == aftVarBytes;
}

// A range test over the ordinals 12 to 19, so it depends on the auto-increment types staying
// contiguous in the enum.
bool IsAutoIncAdvancedFieldType(TVexAdvancedFieldType type) {
    return type >= aftAutoInc && type <= aftAutoIncCardinal;
}

// Ordinals 5 to 14 run from the signed integers through bftExtended. bftCurrency is 22, beyond the
// date, blob and logical types, and so needs its own test.
bool IsNumericBaseFieldType(TVexBaseFieldType type) {
    return (type >= bftSignedInt8 && type <= bftExtended) || type == bftCurrency;
}

// Deciding by the stored type makes the auto-increment types numeric without listing them;
// aftBoolean is stored as bftLogical and is not numeric.
bool IsNumericAdvancedFieldType(TVexAdvancedFieldType type) {
    return IsNumericBaseFieldType(AdvancedFieldTypeToBaseFieldType(type));
}

bool IsDateTimeBaseFieldType(TVexBaseFieldType type) {
    return type == bftDate || type == bftTime || type == bftDateTime;
}

// aftTimeStamp qualifies through its stored type, bftDateTime.
bool IsDateTimeAdvancedFieldType(TVexAdvancedFieldType type) {
    return IsDateTimeBaseFieldType(AdvancedFieldTypeToBaseFieldType(type));
}

// Differs from the string test in two ways: the byte types are included, and aftGuid is left out.
bool IsSizedAdvancedFieldType(TVexAdvancedFieldType type) {
    return type == aftChar || type == aftString || type == aftWideChar || type == aftWideString ||
           type == aftBytes || type == aftVarBytes;
}

// The range covers ordinals 1 to 28, aftChar to aftTimeStamp. Beyond it the three memo types are
// admitted one by one, which leaves out the byte types, aftBlob, aftGraphic and aftGuid.
bool IsConvertibleAdvancedFieldType(TVexAdvancedFieldType type) {
    return (type >= aftChar && type <= aftTimeStamp) || type == aftMemo ||
           type == aftFormattedMemo || type == aftWideMemo;
}

}  // namespace vex
