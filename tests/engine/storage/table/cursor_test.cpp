// The cursor's shared operations: record buffer layout, field accessors, text garbage, positions,
// projections, ranges and the SQL filter over the test expression.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/storage/errors.h"
#include "fixtures/vex_test.h"
#include "test_expression.h"
#include "test_table.h"

namespace vex {
namespace {

using test::ErrorOf;

// Checks the operations a cursor offers on one record, using a small table whose fields are
// numbered 0 to 5 in the order they are added. OpenCursor opens the cursor, allocates a record
// buffer and makes it the current one, so calls that pass a null buffer work on it. Tests then
// write values through the cursor and look at the raw bytes, the visible field list or the filter
// result. The buffer belongs to this struct and is freed in the destructor body, while the cursor
// that allocated it still exists.
struct OpenCursor {
    TVexFieldDefs fields;
    test::TTestCursor cursor;
    uint8_t* buffer = nullptr;

    OpenCursor() {
        test::AddField(fields, "I", aftInteger);
        test::AddField(fields, "S", aftString, 20);
        test::AddField(fields, "SH", aftShortint);
        test::AddField(fields, "CA", aftCardinal);
        test::AddField(fields, "SI", aftSingle);
        test::AddField(fields, "W", aftWideString, 5);
        cursor.Open(fields);
        buffer = cursor.AllocateRecordBuffer();
        cursor.Buffers.FCurrentRecordBuffer = buffer;
        cursor.InternalInitRecord(buffer, false);
    }
    ~OpenCursor() { cursor.FreeRecordBuffer(buffer); }
};

TEST(Cursor, RecordBufferLayout) {
    TVexFieldDefs fields;
    test::AddField(fields, "A", aftInteger);
    test::AddField(fields, "B", aftString, 20);
    test::TTestCursor c;
    c.Open(fields);
    // One byte of NULL flags comes first, then 4 bytes for A and 21 for B, which puts the bookmark
    // at 1 + 4 + 21 = 26. The bookmark takes 7 bytes, up to 33.
    EXPECT_EQ(c.Layout.FFieldValuesOffset, 1);
    EXPECT_EQ(c.Layout.FBookmarkOffset, 26);
    EXPECT_EQ(c.Layout.FRecordSize, 33);
    EXPECT_EQ(c.Layout.FRecordBufferSize, 33);
    // With no calculated fields the offset equals the record size, so they would follow the record
    // directly.
    EXPECT_EQ(c.Layout.FCalculatedFieldsOffset, 33);
    // In a key buffer the tail replaces the bookmark at the same offset but is 6 bytes long, so
    // the buffer ends at 32. Initialising it sets both fields to NULL and the tail to zeros.
    EXPECT_EQ(c.Layout.FKeyOffset, 26);
    EXPECT_EQ(c.Layout.FKeyBufferSize, 32);
    uint8_t* key = c.AllocateKeyRecordBuffer();
    c.InternalInitKeyBuffer(key);
    EXPECT_TRUE(IsFieldNull(key, 0) && IsFieldNull(key, 1));
    for (int i = c.Layout.FKeyOffset; i < c.Layout.FKeyBufferSize; ++i) EXPECT_EQ(key[i], 0);
    c.FreeRecordBuffer(key);
    // Freeing also clears the caller's pointer, so a stale pointer is not left behind.
    EXPECT_EQ(key, nullptr);
}

TEST(Cursor, FieldDataIsWidenedAndNarrowedByType) {
    OpenCursor o;
    int16_t sh = -5;
    o.cursor.SetFieldData(2, &sh, o.buffer);
    int16_t shOut = 0;
    EXPECT_TRUE(o.cursor.GetFieldData(2, &shOut, o.buffer));
    EXPECT_EQ(shOut, -5);
    // The value is above the signed 32-bit maximum of 2147483647. Read back with a sign it would
    // come out as -294967296.
    int64_t ca = 4000000000LL;
    o.cursor.SetFieldData(3, &ca, o.buffer);
    int64_t caOut = 0;
    o.cursor.GetFieldData(3, &caOut, o.buffer);
    EXPECT_EQ(caOut, 4000000000LL);
    // 1.5 has an exact single-precision form, so the round trip through the narrower field can be
    // compared for equality.
    double si = 1.5;
    o.cursor.SetFieldData(4, &si, o.buffer);
    double siOut = 0;
    o.cursor.GetFieldData(4, &siOut, o.buffer);
    EXPECT_EQ(siOut, 1.5);
    // A null output pointer only asks whether the field has a value.
    EXPECT_TRUE(o.cursor.GetFieldData(4, nullptr, o.buffer));
    // An empty text is stored as NULL.
    o.cursor.SetFieldData(1, "", o.buffer);
    EXPECT_FALSE(o.cursor.GetFieldData(1, nullptr, o.buffer));
    const char16_t empty[1] = {0};
    o.cursor.SetFieldData(5, empty, o.buffer);
    EXPECT_FALSE(o.cursor.GetFieldData(5, nullptr, o.buffer));
    // Six fields make 5 the last valid number, so 6 and -1 test the two sides of the range.
    EXPECT_EQ(ErrorOf([&] { o.cursor.GetFieldData(6, nullptr, o.buffer); }),
              err::GetFieldDataNumber.Code);
    EXPECT_EQ(ErrorOf([&] { o.cursor.SetFieldData(-1, nullptr, o.buffer); }),
              err::SetFieldDataNumber.Code);
    EXPECT_EQ(ErrorOf([&] {
                  ReadFieldFromRecordBuffer(0, *o.cursor.Layout.FFieldDefs, nullptr, nullptr);
              }),
              err::ReadFieldNoRecordBuffer.Code);
    EXPECT_EQ(ErrorOf([&] { BuffersEqual(o.buffer, nullptr, 1); }),
              err::BuffersEqualSecondNil.Code);
}

TEST(Cursor, FieldValuesAndTextGarbage) {
    OpenCursor o;
    TVexVariant v;
    // The shorter text overwrites only the start of the longer one, so bytes of "ABCDEFG" remain
    // behind "AB". The second buffer never held the long text, and the two records differ as bytes
    // though their values are equal. Clearing the garbage is what makes a bytewise comparison
    // meaningful.
    v.SetAsAnsiString("ABCDEFG");
    // False counts fields in the visible list and true in the table itself. Without a projection
    // both give the same field.
    o.cursor.SetFieldValue(v, 1, false, nullptr);
    uint8_t* other = o.cursor.AllocateRecordBuffer();
    o.cursor.InternalInitRecord(other, false);
    v.SetAsAnsiString("AB");
    o.cursor.SetFieldValue(v, 1, true, nullptr);
    o.cursor.SetFieldValue(v, 1, true, other);
    EXPECT_NE(std::memcmp(o.buffer, other, static_cast<size_t>(o.cursor.Layout.FRecordSize)), 0);
    o.cursor.ClearStringFieldsGarbage(o.buffer);
    EXPECT_EQ(std::memcmp(o.buffer, other, static_cast<size_t>(o.cursor.Layout.FRecordSize)), 0);
    TVexVariant out;
    o.cursor.GetFieldValue(out, 1, false);
    EXPECT_EQ(out.AsAnsiString(), "AB");
    // NULL sets the bit and leaves the bytes until the garbage is cleared.
    TVexVariant null;
    o.cursor.SetFieldValue(null, 1, true, nullptr);
    o.cursor.GetFieldValue(out, 1, true);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(o.buffer[o.cursor.Layout.FFieldDefs->GetDef(1)->FMemoryOffset], 'A');
    o.cursor.ClearStringFieldsGarbage(o.buffer);
    EXPECT_EQ(o.buffer[o.cursor.Layout.FFieldDefs->GetDef(1)->FMemoryOffset], 0);
    // The field holds 20 characters, so 21 must be refused rather than cut.
    v.SetAsAnsiString(std::string(21, 'x'));
    EXPECT_EQ(ErrorOf([&] { o.cursor.SetFieldValue(v, 1, true, nullptr); }), 20056);
    EXPECT_EQ(ErrorOf([&] { o.cursor.SetFieldValue(v, 9, true, nullptr); }),
              err::SetFieldValueNumber.Code);
    EXPECT_EQ(ErrorOf([&] { o.cursor.GetFieldValue(v, 9, false); }),
              err::GetVisibleFieldValueNumber.Code);
    o.cursor.FreeRecordBuffer(other);
}

TEST(Cursor, ProjectionAliasesAndFailuresKeepTheOldView) {
    OpenCursor o;
    // Two equal aliases must not produce two equal names, so the second gets the suffix _1. Each
    // visible field keeps the number of its table field: "I" is second here but refers to field 0.
    o.cursor.ApplyProjection({"S", "I"}, {"X", "X"});
    ASSERT_EQ(o.cursor.View.FVisibleFieldDefs->GetCount(), 2);
    EXPECT_EQ(o.cursor.View.FVisibleFieldDefs->GetDef(0)->FName, "X");
    EXPECT_EQ(o.cursor.View.FVisibleFieldDefs->GetDef(1)->FName, "X_1");
    EXPECT_EQ(o.cursor.View.FVisibleFieldDefs->GetDef(1)->FFieldNoReference, 0);
    int32_t i = 77;
    o.cursor.SetFieldData(1, &i, o.buffer);  // visible 1 is table field 0
    TVexVariant out;
    // Reading with table numbering proves that the write to visible field 1 landed in table field
    // 0.
    o.cursor.GetFieldValue(out, 0, true);
    EXPECT_EQ(out.AsInteger(), 77);
    // An empty alias keeps the field's own name.
    o.cursor.ApplyProjection({"I", "S"}, {"", ""});
    EXPECT_EQ(o.cursor.View.FVisibleFieldDefs->GetDef(1)->FName, "S");
    EXPECT_EQ(ErrorOf([&] {
                  o.cursor.ApplyProjection({"I"}, {"", ""});
              }),
              err::ProjectionListLengths.Code);
    EXPECT_EQ(ErrorOf([&] { o.cursor.ApplyProjection({}, {}); }), err::ProjectionNoFields.Code);
    EXPECT_EQ(ErrorOf([&] {
                  // The valid "I" comes before the unknown name, so the failure happens partway
                  // through the list. The new view may replace the old one only when every name
                  // was found.
                  o.cursor.ApplyProjection({"I", "NOPE"}, {"", ""});
              }),
              err::ProjectionFieldNotFound.Code);
    EXPECT_EQ(o.cursor.View.FVisibleFieldDefs->GetDef(1)->FName, "S");
}

TEST(Cursor, PositionsIndexNamesRangesAndRenames) {
    OpenCursor o;
    o.cursor.Position.FirstPosition = false;
    o.cursor.Position.LastPosition = true;
    o.cursor.Position.CurrentRecordID = {-7, 65535};
    // The saved position belongs to the caller and must be released with FreePosition, which also
    // clears the pointer. Restoring does not release it.
    void* pos = o.cursor.SavePosition();
    o.cursor.Position.FirstPosition = true;
    // The live position is changed after saving, so a restore that did nothing would fail the
    // checks.
    o.cursor.Position.CurrentRecordID = {1, 1};
    o.cursor.RestorePosition(pos);
    o.cursor.FreePosition(pos);
    EXPECT_EQ(pos, nullptr);
    EXPECT_FALSE(o.cursor.Position.FirstPosition);
    EXPECT_TRUE(o.cursor.Position.LastPosition);
    EXPECT_EQ(o.cursor.Position.CurrentRecordID, (TVexPageItemID{-7, 65535}));

    TVexIndexDef* ix = o.cursor.Layout.FIndexDefs->AddCreated();
    ix->SetName("IX");
    ix->FObjectID = 4;
    // Index names match without regard to case, and the view stores the object ID 4, not the
    // index's place in the list. An unknown name raises no error but sets -1, meaning no index is
    // applied.
    o.cursor.SetIndexName("ix");
    EXPECT_EQ(o.cursor.View.FIndexID, 4);
    o.cursor.SetIndexName("unknown");
    EXPECT_EQ(o.cursor.View.FIndexID, -1);
    EXPECT_FALSE(o.cursor.IsIndexApplied());

    uint8_t key[1] = {0};
    // One bound is enough for a range: the other key is null with length 0.
    o.cursor.ApplyRange(key, nullptr, 1, 0, true, false);
    EXPECT_TRUE(o.cursor.IsRangeApplied() && o.cursor.IsViewRestricted());
    o.cursor.ResetRange();
    EXPECT_FALSE(o.cursor.IsViewRestricted());

    EXPECT_EQ(ErrorOf([&] { o.cursor.RenameField("NOPE", "Z"); }),
              err::CursorRenameFieldNotFound.Code);
    // The clash with "S" is found although the case differs, so two names cannot differ by case
    // alone.
    EXPECT_EQ(ErrorOf([&] { o.cursor.RenameField("I", "s"); }), err::CursorRenameFieldExists.Code);
    o.cursor.RenameField("I", "J");
    EXPECT_EQ(o.cursor.Layout.FFieldDefs->GetDef(0)->FName, "J");
}

// The SQL filter is bound to the cursor's record and evaluates what the buffer holds.
TEST(Cursor, SqlFilterEvaluatesTheBoundRecord) {
    OpenCursor o;
    test::TTestExpression filter;
    // The filter is the condition field 0 > 5. Setting it on the cursor also points it at the
    // current record buffer, so that buffer must be assigned first.
    TVexVariant five;
    five.SetAsInteger(5);
    filter.SetPredicate(o.cursor.Layout.FFieldDefs.get(), 0, cmprGreater, five);
    o.cursor.SetSQLFilter(&filter, nullptr, nullptr);
    EXPECT_TRUE(o.cursor.IsFilterApplied());
    EXPECT_EQ(filter.FBuffer, o.buffer);
    // The fresh record holds NULL in field 0, and NULL > 5 is NULL. GetResult turns this into
    // false, so such a record does not pass.
    EXPECT_TRUE(filter.GetValue(true)->IsNull());
    EXPECT_FALSE(filter.GetResult());  // NULL read with two-valued logic
    // The values change in the buffer without setting the filter again: 6 > 5 passes and 5 > 5
    // does not, so each call reads the current bytes.
    int32_t v = 6;
    o.cursor.SetFieldData(0, &v, o.buffer);
    EXPECT_TRUE(filter.GetResult());
    v = 5;
    o.cursor.SetFieldData(0, &v, o.buffer);
    EXPECT_FALSE(filter.GetResult());
    // The filter is a local object declared after the cursor and is destroyed before it, so it is
    // detached while both exist.
    o.cursor.SetSQLFilter(nullptr, nullptr, nullptr);
    EXPECT_FALSE(o.cursor.IsFilterApplied());
}

}  // namespace
}  // namespace vex
