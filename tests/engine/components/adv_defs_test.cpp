// Component-level field and index definitions: defaults, lookups, the checks before a table is
// created, and the conversions to and from the engine's and the framework's definitions,
// round-tripped through a real table.
#include <gtest/gtest.h>

#include "engine/components/adv_defs.h"
#include "engine/components/errors.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "engine/storage/table/component_services.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

// RoundTripThroughARealTable makes one column of each entry and picks two by position: 1 must stay
// aftString and 6 aftInteger.
const TVexAdvancedFieldType AllTypes[] = {
    aftChar,    aftString,   aftWideChar,      aftWideString, aftShortint, aftSmallint,
    aftInteger, aftLargeint, aftByte,          aftWord,       aftCardinal, aftAutoIncLargeint,
    aftSingle,  aftDouble,   aftExtended,      aftBoolean,    aftCurrency, aftDate,
    aftTime,    aftDateTime, aftTimeStamp,     aftBytes,      aftVarBytes, aftBlob,
    aftGraphic, aftMemo,     aftFormattedMemo, aftWideMemo,   aftGuid,
};

TEST(AdvDefsTest, NewDefinitionsAndLookups) {
    TVexAdvFieldDef d;
    // -1 stands for no object ID yet. Definitions read back from a table have IDs of 0 or more.
    EXPECT_EQ(d.FObjectID, -1);
    EXPECT_EQ(d.FAutoincIncrement, 1);
    EXPECT_EQ(d.FAutoincInitialValue, 0);
    EXPECT_EQ(d.FAutoincMinValue, 0);
    EXPECT_EQ(d.FAutoincMaxValue, INT64_MAX);
    EXPECT_EQ(d.FBLOBBlockSize, 102400);
    EXPECT_TRUE(d.FDefaultValue.IsNull() && d.FMinValue.IsNull() && d.FMaxValue.IsNull());

    TVexAdvFieldDefs fields;
    // Add returns the new definition, so its default can be set in the same statement.
    fields.Add("Name", aftString, 10, true)->FDefaultValue.SetAsAnsiString("x");
    fields.Add("Age", aftInteger, 0, false);
    // Names are found whatever their case, and a missing one gives a null pointer. DeleteFieldDef
    // also ignores case but throws for a missing name.
    EXPECT_EQ(fields.Find("NAME"), fields.Defs(0));
    EXPECT_EQ(fields.Find("nope"), nullptr);
    TVexAdvFieldDefs copy;
    copy.Assign(fields);
    fields.Defs(0)->FDefaultValue.SetAsAnsiString("changed");
    EXPECT_EQ(copy.Defs(0)->FDefaultValue.AsAnsiString(), "x");  // an independent copy
    EXPECT_EQ(ErrorOf([&] { copy.DeleteFieldDef("missing"); }), err::AdvFieldDefNotFound.Code);
    copy.DeleteFieldDef("age");
    EXPECT_EQ(copy.Count(), 1);

    TVexAdvIndexDefs indexes;
    indexes.Add("ByName", "Name", db::ixUnique);
    indexes.Add("MyTemporaryIdx", "Name", 0);
    indexes.Add("Session", "Age", 0, true);
    TVexAdvIndexDefs kept;
    // With true, Assign leaves out temporary indexes: neither MyTemporaryIdx nor Session, which
    // was added with true as its fourth argument, is kept.
    kept.Assign(indexes, true);
    ASSERT_EQ(kept.Count(), 1);
    EXPECT_EQ(kept.Defs(0)->FName, "ByName");
    // Assign replaces what the list held, so the count is 3 and not 4.
    kept.Assign(indexes, false);
    EXPECT_EQ(kept.Count(), 3);
    EXPECT_EQ(kept.Find("bYnAME"), kept.Defs(0));
    EXPECT_EQ(ErrorOf([&] { kept.DeleteIndexDef("none"); }), err::AdvIndexDefNotFound.Code);
}

TEST(AdvDefsTest, ChecksBeforeATableIsCreated) {
    // An Error of 0 means that the check must pass, as ErrorOf gives 0 when nothing is thrown.
    struct Case {
        TVexAdvancedFieldType Type;
        int32_t Size;
        TCompressionAlgorithm Algorithm;
        uint8_t Mode;
        int32_t Error;
    };
    // A sized type needs a size above 0. With a compression algorithm, modes 0 and 10 are refused
    // and 9 is accepted, while caNone goes with mode 0. An integer needs no size.
    const Case cases[] = {
        {aftString, 0, caNone, 0, err::InvalidFieldSize.Code},
        {aftBytes, -1, caNone, 0, err::InvalidFieldSize.Code},
        {aftBlob, 0, caZLIB, 0, err::InvalidBlobCompressionMode.Code},
        {aftMemo, 0, caBZIP, 10, err::InvalidBlobCompressionMode.Code},
        {aftBlob, 0, caNone, 0, 0},
        {aftBlob, 0, caZLIB, 9, 0},
        {aftInteger, 0, caNone, 0, 0},
    };
    for (const Case& c : cases) {
        TVexAdvFieldDefs fields;
        fields.Add("COL", c.Type, c.Size, false, c.Algorithm, c.Mode);
        std::string message;
        EXPECT_EQ(ErrorOf([&] { CheckAdvFieldDefs(fields, "TBL"); }, &message), c.Error);
        if (c.Type == aftString) {
            // The message must name the table and describe the column with its type and size, so
            // that the user can find the bad definition.
            EXPECT_NE(message.find("Cannot create table 'TBL' with field: COL STRING(0)"),
                      std::string::npos);
        }
    }
    TVexAdvFieldDefs unnamed;
    unnamed.Add("A", aftInteger, 0, false);
    unnamed.Add("", aftInteger, 0, false);
    std::string message;
    // The field number in the message counts from 0, so the unnamed second column is FieldNo=1.
    EXPECT_EQ(ErrorOf([&] { CheckAdvFieldDefs(unnamed, "TBL"); }, &message),
              err::MissingFieldName.Code);
    EXPECT_NE(message.find("FieldNo=1, table 'TBL'"), std::string::npos);

    // Preparation: sizes of unsized types dropped, GUIDs sized, defaults and bounds cast.
    TVexAdvFieldDefs fields;
    fields.Add("I", aftInteger, 10, false)->FDefaultValue.SetAsAnsiString("12");
    fields.Add("G", aftGuid, 0, false);
    fields.Add("E", aftString, 5, false)->FDefaultValue.SetAsAnsiString("");
    // Replaces the default with a single byte, the literal's terminating zero, typed as
    // bftVarchar. Preparation must turn this default into null.
    fields.Defs(2)->FDefaultValue.SetData(reinterpret_cast<const uint8_t*>(""), 1, bftVarchar,
                                          true);
    fields.Defs(0)->FMinValue.SetAsAnsiString("1");
    PrepareAdvFieldDefs(fields);
    EXPECT_EQ(fields.Defs(0)->FSize, 0);
    // The default was given as the text 12. After preparation it has the column's own type, so it
    // no longer has to be converted when used.
    EXPECT_EQ(fields.Defs(0)->FDefaultValue.DataType(), bftSignedInt32);
    EXPECT_EQ(fields.Defs(0)->FDefaultValue.AsInteger(), 12);
    EXPECT_EQ(fields.Defs(0)->FMinValue.AsInteger(), 1);
    // 38 is the length of a GUID written in braces: 32 digits, 4 hyphens and 2 braces.
    EXPECT_EQ(fields.Defs(1)->FSize, 38);
    EXPECT_TRUE(fields.Defs(2)->FDefaultValue.IsNull());
}

TEST(AdvDefsTest, IndexDefinitionsAndTheirConstraints) {
    db::TFieldDefs vcl(nullptr);
    vcl.Add("A", db::ftString, 40);
    vcl.Add("B", db::ftInteger);
    // One definition is filled again and again below. Each successful call replaces its name,
    // columns and options, so nothing carries over from the call before.
    TVexIndexDef index;
    EXPECT_EQ(ErrorOf([&] { FillVexIndexDef(index, "", "A", 0, false, "", "", "", vcl); }),
              err::InvalidIndexName.Code);
    EXPECT_EQ(ErrorOf([&] { FillVexIndexDef(index, "X", "", 0, false, "", "", "", vcl); }),
              err::IndexFieldsMissing.Code);
    std::string message;
    // Columns are looked up in the framework's field definitions. A is found there and C is not,
    // and the message names the missing one.
    EXPECT_EQ(
        ErrorOf([&] { FillVexIndexDef(index, "X", "A;C", 0, false, "", "", "", vcl); }, &message),
        err::AdvIndexFieldNotFound.Code);
    EXPECT_NE(message.find("'C'"), std::string::npos);

    // A DESC list names its columns; an empty one takes the option for every column.
    FillVexIndexDef(index, "X", "a, b", db::ixUnique, false, "B", "", "30", vcl);
    // The field list is split at a comma as well as at a semicolon, and its names match in any
    // case. Only B is in the descending list, so A stays ascending.
    EXPECT_FALSE(index.GetIndexColumn(0)->FDescending);
    EXPECT_TRUE(index.GetIndexColumn(1)->FDescending);
    // The sizes go to the columns by position: 30 belongs to A, and B, which has none, gets the
    // default of 20.
    EXPECT_EQ(index.GetIndexColumn(0)->FMaxIndexedSize, 30);
    EXPECT_EQ(index.GetIndexColumn(1)->FMaxIndexedSize, 20);
    FillVexIndexDef(index, "X", "A;B", db::ixDescending | db::ixCaseInsensitive, false, "", "", "",
                    vcl);
    // The descending and case-insensitive lists are both empty here, so each option applies to the
    // whole index.
    EXPECT_TRUE(index.GetIndexColumn(0)->FDescending && index.GetIndexColumn(1)->FDescending);
    EXPECT_TRUE(index.GetIndexColumn(0)->FCaseInsensitive);
    EXPECT_ANY_THROW(FillVexIndexDef(index, "X", "A", 0, false, "", "", "3x", vcl));

    // Constraints from indexes: unique, primary (also when unique), none for a plain index.
    TVexConstraintDefs constraints;
    FillVexIndexDef(index, "U", "A;B", db::ixUnique, false, "", "", "", vcl);
    // The constraint's name is made from its kind and the columns, joined by $; the index name U
    // does not appear in it.
    TVexConstraintDef* u = AddIndexConstraintDef(&index, &constraints);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->FName, "C_Unique$A$B");
    EXPECT_EQ(static_cast<TVexConstraintDefUnique*>(u)->Columns.size(), 2u);
    // Primary wins over unique when both options are set: one primary key constraint is added, not
    // two constraints.
    FillVexIndexDef(index, "P", "A;B", db::ixUnique | db::ixPrimary, false, "", "", "", vcl);
    TVexConstraintDef* p = AddIndexConstraintDef(&index, &constraints);
    EXPECT_EQ(p->FName, "C_PK$A$B");
    EXPECT_EQ(p->FConstraintType, ctPK);
    FillVexIndexDef(index, "N", "A", 0, false, "", "", "", vcl);
    // A plain index gives a null pointer and adds nothing, so the count below stays at 2.
    EXPECT_EQ(AddIndexConstraintDef(&index, &constraints), nullptr);
    EXPECT_EQ(constraints.GetCount(), 2);

    // Indexed sizes: kept on a sized column, 20 on an unsized one and for empty lists.
    TVexAdvFieldDefs fields;
    fields.Add("A", aftString, 40, false);
    fields.Add("B", aftInteger, 0, false);
    TVexAdvIndexDefs indexes;
    indexes.Add("S", "A;B", db::ixDescending, false, "", "", "30;30");
    indexes.Add("E", "A;B", 0);
    // In S, A is a string of 40 and keeps its 30, while B is an integer and its 30 becomes 20. E
    // has no list, and its list stays empty instead of being filled with defaults.
    NormalizeMaxIndexedSizes(indexes, fields, vcl);
    EXPECT_EQ(indexes.Defs(0)->FMaxIndexedSizes, "30;20");
    // The descending option with an empty list is written out as a list of all the index's
    // columns.
    EXPECT_EQ(indexes.Defs(0)->FDescFields, "A;B");
    EXPECT_EQ(indexes.Defs(1)->FMaxIndexedSizes, "");

    // Framework index definitions: DESC and case options when every column has them.
    TVexAdvIndexDefs adv;
    // Both columns are in the descending list but only A is in the case-insensitive one. The
    // framework's options cover a whole index, so only ixDescending can be set.
    adv.Add("D", "A;B", db::ixUnique, false, "a;b", "A", "");
    db::TIndexDefs vclIndexes(nullptr);
    AdvIndexDefsToIndexDefs(adv, vclIndexes);
    EXPECT_EQ(vclIndexes[0]->Options(), db::ixUnique | db::ixDescending);
    // The way back rebuilds the list of descending columns, with its names in the case first
    // given.
    IndexDefsToAdvIndexDefs(vclIndexes, adv);
    EXPECT_EQ(adv.Defs(0)->FDescFields, "a;b");
}

TEST(AdvDefsTest, FrameworkFieldDefinitions) {
    db::TFieldDefs vcl(nullptr);
    vcl.Add("S", db::ftString, 20, true);
    vcl.Add("G", db::ftGuid);
    vcl.Add("C", db::ftAutoInc);
    // Changes the definitions in place: the GUID column was added without a size and now has 38.
    SetGuidFieldDefSizes(vcl);
    EXPECT_EQ(vcl[1]->Size(), 38);
    TVexAdvFieldDefs adv;
    FieldDefsToAdvFieldDefs(vcl, adv);
    EXPECT_EQ(adv.Defs(0)->FDataType, aftString);
    EXPECT_TRUE(adv.Defs(0)->FRequired);
    EXPECT_EQ(adv.Defs(2)->FDataType, aftAutoInc);
    db::TFieldDefs back(nullptr);
    AdvFieldDefsToFieldDefs(adv, back);
    EXPECT_EQ(back[0]->DataType(), db::ftString);
    EXPECT_TRUE(back[0]->Required());
    // This conversion goes straight to the engine's definitions without the component-level ones
    // between, and must give the same type and size.
    TVexFieldDefs vex;
    FieldDefsToVexFieldDefs(vcl, vex);
    EXPECT_EQ(vex.GetDef(0)->FAdvancedFieldType, aftString);
    EXPECT_EQ(vex.GetDef(0)->FFieldSize, 20);
    // A cursor field has no component-level counterpart. It is added last because it makes the
    // conversion of the whole list fail.
    vcl.Add("X", db::ftCursor);
    EXPECT_EQ(ErrorOf([&] { FieldDefsToAdvFieldDefs(vcl, adv); }),
              err::UnknownDataSetFieldType.Code);
}

// Every column type with constraints and index options, through a table of a real file and
// back.
class AdvDefsTableTest : public DBFileTest {};

TEST_F(AdvDefsTableTest, RoundTripThroughARealTable) {
    TVexAdvFieldDefs fields;
    for (TVexAdvancedFieldType type : AllTypes) {
        // Only sized types get a length; 12 is used for all of them.
        const int32_t size = IsSizedAdvancedFieldType(type) ? 12 : 0;
        // The type's number is part of the name, so names stay unique even if two types share the
        // same text. Only the INTEGER column is required.
        TVexAdvFieldDef* f =
            fields.Add("F_" + AdvancedFieldTypeToString(type) + std::to_string(type), type, size,
                       type == aftInteger);
        // The limits and the default are given as text and cast by PrepareAdvFieldDefs. The limits
        // are what later makes the CHECK constraint.
        if (type == aftInteger) {
            f->FMinValue.SetAsAnsiString("1");
            f->FMaxValue.SetAsAnsiString("100");
            f->FDefaultValue.SetAsAnsiString("5");
        }
        // None of these values is a default, so a setting lost on the way through the file shows
        // up as a difference.
        if (type == aftAutoIncLargeint) {
            f->FAutoincIncrement = 3;
            f->FAutoincInitialValue = 10;
            f->FAutoincMinValue = 10;
            f->FAutoincMaxValue = 1000;
            f->FAutoincCycled = true;
        }
        if (type == aftMemo) {
            f->FBLOBCompressionAlgorithm = caZLIB;
            f->FBLOBCompressionMode = 6;
            // 524288 bytes differ from the default block size of 102400, so a dropped setting
            // can't pass unnoticed.
            f->FBLOBBlockSize = 524288;
        }
    }
    const std::string id = fields.Defs(6)->FName;    // the INTEGER column
    const std::string text = fields.Defs(1)->FName;  // the VARCHAR(12) column
    TVexAdvIndexDefs indexes;
    indexes.Add("PK", id, db::ixPrimary | db::ixUnique);
    // Only one size is given for two columns. NormalizeMaxIndexedSizes completes it to 8;20, as
    // the integer column takes the default, and that is what is read back below.
    indexes.Add("BY_TEXT", text + ";" + id, db::ixUnique, false, id, text, "8");

    // Preparation comes first because the check and the conversions work on its cast values and
    // sizes.
    PrepareAdvFieldDefs(fields);
    CheckAdvFieldDefs(fields, "ALLTYPES");
    db::TFieldDefs vcl(nullptr);
    AdvFieldDefsToFieldDefs(fields, vcl);
    NormalizeMaxIndexedSizes(indexes, fields, vcl);
    TVexFieldDefs vexFields;
    TVexIndexDefs vexIndexes;
    TVexConstraintDefs constraints;
    // The index definitions must be converted before the fields, since AdvFieldDefsToVexDefs takes
    // the primary and unique constraints from them. Its last argument is false because the table
    // is not temporary.
    AdvIndexDefsToVexIndexDefs(indexes, vexIndexes, vcl);
    AdvFieldDefsToVexDefs(fields, vexFields, vexIndexes, constraints, false);
    // NOT NULL, CHECK, PRIMARY KEY, UNIQUE.
    EXPECT_EQ(constraints.GetCount(), 4);

    auto session = FileSession(Name);
    session->CreateDatabase();
    session->SetConnected(true);
    {
        // This cursor is gone before the second one is made, so the definitions compared below
        // come from opening the table and not from the object that created it.
        TTestCursor c(*session, "ALLTYPES");
        c.CreateTable(vexFields, vexIndexes, constraints);
    }
    TTestCursor c(*session, "ALLTYPES");
    c.Open();
    TVexAdvFieldDefs readFields;
    // Required flags and limits are stored as constraints and not in the field definitions, so the
    // constraints are needed to rebuild them.
    VexFieldDefsToAdvFieldDefs(*c.View.FVisibleFieldDefs, *c.Layout.FFieldDefs,
                               *c.Layout.FConstraintDefs, readFields);
    ASSERT_EQ(readFields.Count(), fields.Count());
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TVexAdvFieldDef* w = fields.Defs(i);
        const TVexAdvFieldDef* r = readFields.Defs(i);
        SCOPED_TRACE(w->FName);
        EXPECT_EQ(r->FName, w->FName);
        EXPECT_EQ(r->FDataType, w->FDataType);
        // The GUID column was prepared with size 38, but its size is not kept and comes back as 0.
        EXPECT_EQ(r->FSize, w->FDataType == aftGuid ? 0 : w->FSize);
        EXPECT_GE(r->FObjectID, 0);
        EXPECT_EQ(r->FRequired, w->FRequired);
        EXPECT_EQ(r->FAutoincIncrement, w->FAutoincIncrement);
        EXPECT_EQ(r->FAutoincInitialValue, w->FAutoincInitialValue);
        EXPECT_EQ(r->FAutoincMinValue, w->FAutoincMinValue);
        EXPECT_EQ(r->FAutoincMaxValue, w->FAutoincMaxValue);
        EXPECT_EQ(r->FAutoincCycled, w->FAutoincCycled);
        EXPECT_EQ(r->FBLOBCompressionAlgorithm, w->FBLOBCompressionAlgorithm);
        EXPECT_EQ(r->FBLOBCompressionMode, w->FBLOBCompressionMode);
        EXPECT_EQ(r->FBLOBBlockSize, w->FBLOBBlockSize);
        // Nullness is compared on its own, because equal texts alone need not tell a null value
        // from an empty one.
        EXPECT_EQ(r->FDefaultValue.IsNull(), w->FDefaultValue.IsNull());
        EXPECT_EQ(r->FDefaultValue.AsAnsiString(), w->FDefaultValue.AsAnsiString());
        EXPECT_EQ(r->FMinValue.AsAnsiString(), w->FMinValue.AsAnsiString());
        EXPECT_EQ(r->FMaxValue.AsAnsiString(), w->FMaxValue.AsAnsiString());
    }
    TVexAdvIndexDefs readIndexes;
    VexIndexDefsToAdvIndexDefs(*c.GetIndexDefs(), readIndexes);
    // The unique and primary constraints made from the indexes must not appear as extra indexes.
    ASSERT_EQ(readIndexes.Count(), 2);
    const TVexAdvIndexDef* byText = readIndexes.Find("BY_TEXT");
    ASSERT_NE(byText, nullptr);
    EXPECT_EQ(byText->FFields, text + ";" + id);
    EXPECT_EQ(byText->FDescFields, id);
    EXPECT_EQ(byText->FCaseInsFields, text);
    EXPECT_EQ(byText->FMaxIndexedSizes, "8;20");
    EXPECT_EQ(byText->FOptions, db::ixUnique);
    // The primary key was added with both options, and both must come back, although its
    // constraint is only a primary key.
    EXPECT_EQ(readIndexes.Find("PK")->FOptions, db::ixPrimary | db::ixUnique);

    db::TFieldDefs readVcl(nullptr);
    // The framework's definitions are read from the same open table. The required flag again
    // depends on the constraints.
    VexFieldDefsToFieldDefs(*c.View.FVisibleFieldDefs, *c.Layout.FConstraintDefs, readVcl);
    ASSERT_EQ(readVcl.Count(), fields.Count());
    for (int32_t i = 0; i < fields.Count(); ++i) {
        EXPECT_EQ(readVcl[i]->DataType(), AdvancedFieldTypeToFieldType(fields.Defs(i)->FDataType));
        EXPECT_EQ(readVcl[i]->Required(), fields.Defs(i)->FRequired);
    }
    // A CHECK constraint whose column is gone: 30031 with the column's object ID.
    TVexConstraintDefs broken;
    ASSERT_NE(c.Layout.FConstraintDefs, nullptr);
    // Works on a copy, so the open cursor's own constraints stay as they are.
    broken.Assign(*c.Layout.FConstraintDefs);
    TVexConstraintDefCheck* check = broken.AddCheck();
    check->SetNames("GONE", "", "");
    // No column of the table has this object ID. The reader finds a CHECK constraint's column by
    // ID and has to report the missing one, not skip it.
    check->FColumnObjectID = 987654;
    std::string message;
    EXPECT_EQ(ErrorOf(
                  [&] {
                      VexFieldDefsToAdvFieldDefs(*c.View.FVisibleFieldDefs, *c.Layout.FFieldDefs,
                                                 broken, readFields);
                  },
                  &message),
              err::AdvCheckColumnNotFound.Code);
    EXPECT_NE(message.find("Field #987654 not found"), std::string::npos);
    c.Close();
}

// The column is required and has a minimum, which for an ordinary table would give a NOT NULL and
// a CHECK constraint. For a temporary one only the primary key from the index remains, so the
// count is 1 and not 3.
TEST(AdvDefsTest, TemporaryTablesGetOnlyIndexConstraints) {
    TVexAdvFieldDefs fields;
    fields.Add("A", aftInteger, 0, true)->FMinValue.SetAsInteger(1);
    db::TFieldDefs vcl(nullptr);
    AdvFieldDefsToFieldDefs(fields, vcl);
    TVexAdvIndexDefs indexes;
    indexes.Add("PK", "A", db::ixPrimary);
    TVexIndexDefs vexIndexes;
    AdvIndexDefsToVexIndexDefs(indexes, vexIndexes, vcl);
    TVexFieldDefs vexFields;
    TVexConstraintDefs constraints;
    AdvFieldDefsToVexDefs(fields, vexFields, vexIndexes, constraints, true);
    ASSERT_EQ(constraints.GetCount(), 1);
    EXPECT_EQ(constraints.GetDef(0)->FConstraintType, ctPK);
}

}  // namespace
}  // namespace vex::test
