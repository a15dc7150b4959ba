// Tests of the SQL type table.
#include "engine/foundation/values/sql_field_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"

namespace vex {
namespace {

using namespace db;

// Checks the table that relates SQL names, dataset field types, advanced types and base types, and
// the lookups and predicates built on it. Several rows share a type, so a lookup answers with the
// first row that matches and the order of rows is part of the behaviour. The tests pin the rows
// where that order matters, then each direction of conversion, the names, and the predicates over
// the whole range of ordinals. A type found in no row gives an unknown type or name, except that
// an unlisted dataset type raises an error.
TEST(SQLFieldTypes, TableShapeAndInvariants) {
    // An assertion that stops the test, since the checks below index up to row 61.
    ASSERT_EQ(SQLFieldTypes.size(), 62u);
    // Spot rows whose position decides a lookup.
    EXPECT_STREQ(SQLFieldTypes[0].SqlName, "CHAR");
    // ftFloat and ftBCD both convert to aftDouble, and aftDouble converts back to ftFloat. With
    // these two rows swapped, the way back would find ftBCD first.
    EXPECT_EQ(SQLFieldTypes[32].FieldType, ftFloat);  // row 33 before row 34
    EXPECT_EQ(SQLFieldTypes[33].FieldType, ftBCD);
    EXPECT_STREQ(SQLFieldTypes[61].SqlName, "GUID");
    EXPECT_EQ(SQLFieldTypes[61].BaseFieldType, bftChar);
    for (const TSQLFieldType& row : SQLFieldTypes) {
        // Because no row carries aftUnknown, that value can serve as the answer of a failed
        // lookup. bftBFile has no row either, so it converts to aftUnknown and its name is
        // Unknown.
        EXPECT_NE(row.AdvancedFieldType, aftUnknown) << row.SqlName;
        EXPECT_NE(row.BaseFieldType, bftBFile) << row.SqlName;
    }
    // Ordinals are stored in files.
    EXPECT_EQ(int{bftBFile}, 25);
    EXPECT_EQ(int{aftGuid}, 36);
    EXPECT_EQ(int{aftTimeStamp}, 28);
    EXPECT_EQ(int{ftFixedWideChar}, 38);
}

TEST(SQLFieldTypes, FirstMatchLookups) {
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftGuid), bftChar);
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftTimeStamp), bftDateTime);
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftUnknown), bftUnknown);
    EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftAutoIncCardinal), bftUnsignedInt32);

    // Where several advanced types share a base type, the plain one has to come first:
    // bftSignedInt32 gives aftInteger, although aftAutoInc has the same base.
    const std::pair<TVexBaseFieldType, TVexAdvancedFieldType> toAdvanced[] = {
        {bftSignedInt32, aftInteger}, {bftDouble, aftDouble}, {bftDateTime, aftDateTime},
        {bftChar, aftChar},           {bftBlob, aftBlob},     {bftClob, aftMemo},
        {bftWideClob, aftWideMemo},   {bftBFile, aftUnknown}, {bftVarchar, aftString},
        {bftUnknown, aftUnknown},
    };
    for (auto [base, adv] : toAdvanced)
        EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(base), adv) << int{base};
    // The way through the base type does not give back the declared type.
    EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(aftAutoInc)),
              aftInteger);

    // Many dataset types fall together here. The kinds of OLE and Oracle large objects become
    // aftBlob, and that includes ftOraClob, which does not become aftMemo.
    const std::pair<TFieldType, TVexAdvancedFieldType> fromFieldType[] = {
        {ftWideString, aftWideChar}, {ftSmallint, aftSmallint},   {ftWord, aftWord},
        {ftLargeint, aftLargeint},   {ftFloat, aftDouble},        {ftBCD, aftDouble},
        {ftAutoInc, aftAutoInc},     {ftParadoxOle, aftBlob},     {ftTypedBinary, aftBlob},
        {ftDBaseOle, aftBlob},       {ftOraBlob, aftBlob},        {ftOraClob, aftBlob},
        {ftGuid, aftGuid},           {ftTimeStamp, aftTimeStamp},
    };
    for (auto [ft, adv] : fromFieldType)
        EXPECT_EQ(FieldTypeToAdvancedFieldType(ft), adv) << int{ft};

    // The way back is not the inverse. aftShortint goes to ftSmallint and aftByte to ftWord,
    // though ftShortint and ftByte themselves are refused on the way in. aftUnknown quietly gives
    // ftUnknown, while ftUnknown given to the opposite lookup raises.
    const std::pair<TVexAdvancedFieldType, TFieldType> toFieldType[] = {
        {aftDouble, ftFloat},
        {aftShortint, ftSmallint},
        {aftByte, ftWord},
        {aftCardinal, ftLargeint},
        {aftAutoIncLargeint, ftLargeint},
        {aftWideChar, ftWideString},
        {aftWideString, ftWideString},
        {aftUnknown, ftUnknown},
    };
    for (auto [adv, ft] : toFieldType) EXPECT_EQ(AdvancedFieldTypeToFieldType(adv), ft) << int{adv};
}

TEST(SQLFieldTypes, UnknownDataSetTypeRaises) {
    for (TFieldType ft : {ftUnknown, ftFMTBcd, ftFixedWideChar, ftLongWord, ftShortint, ftByte,
                          ftExtended, ftSingle, ftVariant, ftADT, ftCursor}) {
        try {
            FieldTypeToAdvancedFieldType(ft);
            // Reached when the call returns normally. Without this line a missing exception would
            // pass unnoticed. The failure does not end the loop, so the remaining types are still
            // tried.
            ADD_FAILURE() << "no exception for " << int{ft};
        } catch (const EVexException& e) {
            EXPECT_EQ(e.NativeError, err::UnknownDataSetFieldType.Code);
            // The message carries the ordinal, not a name: ftFixedWideChar is reported as '38'.
            EXPECT_EQ(e.Message(),
                      "Unknown DataType: '" + std::to_string(int{ft}) + "' - Native error: 30289");
        }
    }
}

TEST(SQLFieldTypes, Names) {
    // The names are those of the SQL types, not of the enumerators, so aftDouble reads FLOAT and
    // aftBoolean reads LOGICAL.
    const std::pair<TVexAdvancedFieldType, const char*> advanced[] = {
        {aftString, "STRING"},     {aftDouble, "FLOAT"}, {aftBoolean, "LOGICAL"}, {aftMemo, "MEMO"},
        {aftLargeint, "LARGEINT"}, {aftGuid, "GUID"},    {aftUnknown, "Unknown"},
    };
    for (auto [t, name] : advanced) EXPECT_EQ(AdvancedFieldTypeToString(t), name);
    // A base type takes the name of its plain advanced type: bftClob converts to aftMemo and so
    // reads MEMO.
    const std::pair<TVexBaseFieldType, const char*> base[] = {
        {bftVarchar, "STRING"},  {bftSignedInt32, "INTEGER"}, {bftUnsignedInt8, "BYTE"},
        {bftLogical, "LOGICAL"}, {bftClob, "MEMO"},           {bftWideClob, "WIDEMEMO"},
        {bftBFile, "Unknown"},
    };
    for (auto [t, name] : base) EXPECT_EQ(BaseFieldTypeToString(t), name);
}

// Each predicate against its exact set over every ordinal.
TEST(SQLFieldTypes, Predicates) {
    using A = std::set<int>;
    // trueFor lists every ordinal the predicate accepts. An ordinal missing from it must be
    // refused, so a new type needs a decision in each set it belongs to.
    struct AdvancedCase {
        const char* name;
        bool (*predicate)(TVexAdvancedFieldType);
        A trueFor;
    };
    A numeric;
    // The set is built from a run of neighbouring ordinals, so it follows the order of the
    // enumeration. aftCurrency is added on its own.
    for (int t = aftShortint; t <= aftExtended; ++t) numeric.insert(t);
    numeric.insert(aftCurrency);
    A convertible{aftMemo, aftFormattedMemo, aftWideMemo};
    // The run ends at aftTimeStamp, ordinal 28. aftGuid is 36 and stays outside, so it counts as a
    // string type below but not as a convertible or sized one.
    for (int t = aftChar; t <= aftTimeStamp; ++t) convertible.insert(t);
    const AdvancedCase advanced[] = {
        {"Blob",
         IsBlobAdvancedFieldType,
         {aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo}},
        {"String",
         IsStringAdvancedFieldType,
         {aftChar, aftString, aftWideChar, aftWideString, aftGuid}},
        {"WideString", IsWideStringAdvancedFieldType, {aftWideChar, aftWideString}},
        {"Bytes", IsBytesAdvancedFieldType, {aftBytes, aftVarBytes}},
        {"AutoInc",
         IsAutoIncAdvancedFieldType,
         {aftAutoInc, aftAutoIncShortint, aftAutoIncSmallint, aftAutoIncInteger, aftAutoIncLargeint,
          aftAutoIncByte, aftAutoIncWord, aftAutoIncCardinal}},
        {"Numeric", IsNumericAdvancedFieldType, numeric},
        {"DateTime", IsDateTimeAdvancedFieldType, {aftDate, aftTime, aftDateTime, aftTimeStamp}},
        {"Sized",
         IsSizedAdvancedFieldType,
         {aftChar, aftString, aftWideChar, aftWideString, aftBytes, aftVarBytes}},
        {"Convertible", IsConvertibleAdvancedFieldType, convertible},
    };
    // Walks all 37 ordinals from 0 to aftGuid, so a predicate that accepts too much fails just as
    // one that accepts too little.
    for (const AdvancedCase& c : advanced)
        for (int t = 0; t <= aftGuid; ++t)
            EXPECT_EQ(c.predicate(TVexAdvancedFieldType(t)), c.trueFor.count(t) == 1)
                << c.name << " " << t;

    struct BaseCase {
        const char* name;
        bool (*predicate)(TVexBaseFieldType);
        A trueFor;
    };
    // The numeric types are given as bare ordinals 5 to 14, which ties this row to the stored
    // numbering. bftCurrency lies apart from them.
    const BaseCase base[] = {
        {"Blob", IsBlobBaseFieldType, {bftBlob, bftClob, bftWideClob}},
        {"String", IsStringBaseFieldType, {bftChar, bftWideChar, bftVarchar, bftWideVarchar}},
        {"WideString", IsWideStringBaseFieldType, {bftWideChar, bftWideVarchar}},
        {"Numeric", IsNumericBaseFieldType, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, bftCurrency}},
        {"DateTime", IsDateTimeBaseFieldType, {bftDate, bftTime, bftDateTime}},
    };
    for (const BaseCase& c : base)
        for (int t = 0; t <= bftBFile; ++t)
            EXPECT_EQ(c.predicate(TVexBaseFieldType(t)), c.trueFor.count(t) == 1)
                << c.name << " " << t;
}

}  // namespace
}  // namespace vex
