// Field manager: autoincrement at every integer width and its limits, session values, default
// values, record buffer forms and the stored counters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/field_manager.h"
#include "fixtures/vex_test.h"
#include "test_expression.h"
#include "test_table.h"

namespace vex {
namespace {

using test::ErrorOf;

// Checks how a table's field manager hands out autoincrement values, fills in defaults, converts
// records between their memory and disk forms, and saves and loads its counters. AutoincTable puts
// the settings on a field definition, builds a table from it, and its Apply does the work of one
// insert: prepare the record, apply the counters, read the value back. The counters live in
// FLastAutoIncValues and carry over between calls, so the order of the calls within a test decides
// the numbers it expects. DefaultsTable plays the same part for default values, and ForEachLayout
// runs one conversion check over several field layouts. Expected failures are caught by ErrorOf
// and compared by engine error code.
struct AutoincTable {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    std::unique_ptr<test::TTestTable> t;

    // The initial value is the one before the first handed out: 8 with step 1 gives 9. With the
    // default maximum of INT64_MAX, a narrower column stops at the limit of its own type. The
    // minimum serves here as the value a cycled counter restarts from.
    explicit AutoincTable(TVexAdvancedFieldType type, int64_t initial = 0, int64_t max = INT64_MAX,
                          bool cycled = false, int64_t step = 1, int64_t min = 0) {
        test::AddField(fields, "ID", type);
        test::AddField(fields, "X", aftInteger);
        // The settings have to be on the definition before the table is built from it at the end
        // of this constructor.
        TVexFieldDef* id = fields.GetDef(0);
        id->FAutoincInitialValue = initial;
        id->FAutoincMaxValue = max;
        id->FAutoincCycled = cycled;
        id->FAutoincIncrement = step;
        id->FAutoincMinValue = min;
        t = std::make_unique<test::TTestTable>(fields, indexes, constraints);
    }
    // Prepares the record anew on each call, because a value left in the field would count as one
    // given by the caller and would not be replaced by a fresh one.
    int64_t Apply() {
        t->Cursor.InternalInitRecord(t->Buffer, false);
        t->Fields().ApplyAutoincsToRecordBuffer(&t->Session, t->Buffer);
        EXPECT_FALSE(IsFieldNull(t->Buffer, 0));
        // Reading through the field definition lets one helper serve columns of one to eight
        // bytes, with the result compared as int64.
        return ReadAutoincValue(*t->Fields().FFieldDefs.GetDef(0), t->Buffer);
    }
};

// Every integer width: the last values before the column's limit are handed out exactly, the
// next one fails with 20160 instead of wrapping, and keeps failing.
TEST(Autoinc, EveryWidthStopsAtItsLimitWithoutWrapping) {
    struct Case {
        TVexAdvancedFieldType type;
        int64_t max;
    } cases[] = {
        {aftAutoIncShortint, 127},
        {aftAutoIncSmallint, 32767},
        {aftAutoIncInteger, 2147483647},
        {aftAutoInc, 2147483647},
        {aftAutoIncByte, 255},
        {aftAutoIncWord, 65535},
        {aftAutoIncCardinal, 4294967295LL},
        {aftAutoIncLargeint, INT64_MAX},
    };
    for (const Case& c : cases) {
        // Starting two below the limit leaves exactly two values. For 127 the counter starts at
        // 125, hands out 126 and 127, and then has to fail. In the INT64_MAX row the next value
        // would not even fit the int64 counter.
        AutoincTable a(c.type, c.max - 2);
        ASSERT_TRUE(IsAutoIncAdvancedFieldType(c.type));
        EXPECT_EQ(a.Apply(), c.max - 1) << int(c.type);
        EXPECT_EQ(a.Apply(), c.max) << int(c.type);
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(ErrorOf([&] { a.Apply(); }), err::AutoincMaxValueExceeded.Code)
                << int(c.type);
    }
}

TEST(Autoinc, NegativeStepsStopAtTheColumnMinimum) {
    // The minimum stays at its default of 0, yet the counter goes below it: without cycling, a
    // falling counter stops at the lowest value of the column type, here -32768.
    AutoincTable a(aftAutoIncSmallint, -32766, INT64_MAX, false, -1);
    EXPECT_EQ(a.Apply(), -32767);
    EXPECT_EQ(a.Apply(), -32768);
    EXPECT_EQ(ErrorOf([&] { a.Apply(); }), err::AutoincMaxValueExceeded.Code);
    // An unsigned column has its floor at 0, so from 1 a single value is left. Running out
    // downwards gives the same error as running out upwards.
    AutoincTable u(aftAutoIncByte, 1, INT64_MAX, false, -1);
    EXPECT_EQ(u.Apply(), 0);
    EXPECT_EQ(ErrorOf([&] { u.Apply(); }), err::AutoincMaxValueExceeded.Code);
}

TEST(Autoinc, MaximumAndCycling) {
    AutoincTable plain(aftAutoIncInteger, 8, 10);
    EXPECT_EQ(plain.Apply(), 9);
    EXPECT_EQ(plain.Apply(), 10);
    EXPECT_EQ(ErrorOf([&] { plain.Apply(); }), err::AutoincMaxValueExceeded.Code);
    // After the refused call the stored counter stands one past the maximum of 10.
    EXPECT_EQ(plain.t->Fields().FLastAutoIncValues[0], 11);
    // Starts at 9 with maximum 10, step 1 and minimum 3. After 10 the counter goes on from the
    // minimum, not from the initial value, and counts up again from there.
    AutoincTable cycled(aftAutoIncInteger, 9, 10, true, 1, 3);
    EXPECT_EQ(cycled.Apply(), 10);
    EXPECT_EQ(cycled.Apply(), 3);
    EXPECT_EQ(cycled.Apply(), 4);
    // A SMALLINT cycles at its own limit when its maximum is larger.
    AutoincTable small(aftAutoIncSmallint, 32766, INT64_MAX, true, 1, 1);
    EXPECT_EQ(small.Apply(), 32767);
    EXPECT_EQ(small.Apply(), 1);
    // A step of 0 acts as a step of 1; otherwise the same value would be handed out again and
    // again.
    AutoincTable step0(aftAutoIncInteger, 0, INT64_MAX, false, 0);
    EXPECT_EQ(step0.Apply(), 1);
    EXPECT_EQ(step0.Apply(), 2);
}

TEST(Autoinc, GivenValuesMoveTheCounterForwardWithTheirSign) {
    AutoincTable a(aftAutoIncSmallint, 5);
    // Stands for an insert that brings its own value. The null flag must be cleared before the
    // counters are applied, or the field would be filled from the counter instead. The int16_t and
    // the two copied bytes match the SMALLINT column.
    auto give = [&](int16_t v) {
        a.t->Cursor.InternalInitRecord(a.t->Buffer, false);
        SetFieldNull(a.t->Buffer, 0, false);
        std::memcpy(a.t->Buffer + a.t->Fields().FFieldDefs.GetDef(0)->FMemoryOffset, &v, 2);
        a.t->Fields().ApplyAutoincsToRecordBuffer(&a.t->Session, a.t->Buffer);
    };
    give(100);
    EXPECT_EQ(a.Apply(), 101);
    // A given value below the counter is accepted but does not pull it back, so 101 is not handed
    // out twice.
    give(3);
    EXPECT_EQ(a.t->Fields().FLastAutoIncValues[0], 101);
    // -1 is 0xFFFF in the column: read with its sign it does not move the counter to 65535.
    give(-1);
    EXPECT_EQ(a.Apply(), 102);
    // The limit itself may be given, and it moves the counter there, so the next value drawn is
    // the one refused.
    give(32767);
    EXPECT_EQ(ErrorOf([&] { a.Apply(); }), err::AutoincMaxValueExceeded.Code);
}

TEST(Autoinc, FieldNumbersOutOfRange) {
    // The table has two fields, so 2 is the first number without a definition.
    AutoincTable a(aftAutoIncInteger);
    EXPECT_EQ(ErrorOf([&] { a.t->Fields().IncrementAutoinc(2); }), err::AutoincFieldNotFound.Code);
    // Field 1 still has its definition but no longer a counter, which is a different error from an
    // unknown field.
    a.t->Fields().FLastAutoIncValues.resize(1);
    EXPECT_EQ(ErrorOf([&] { a.t->Fields().IncrementAutoinc(1); }),
              err::AutoincValueFieldNotFound.Code);
}

TEST(Autoinc, SessionsRememberTheirOwnLastValue) {
    AutoincTable a(aftAutoIncInteger);
    test::TTestSession other;
    TVexBaseFieldManager& f = a.t->Fields();
    // A session that has drawn nothing reads 0 here, while the multi-user session below gets an
    // error for the same question.
    EXPECT_EQ(f.GetLastAutoinc(&a.t->Session, 0), 0);
    EXPECT_EQ(f.GetNextAutoinc(&a.t->Session, 0), 1);
    // Both sessions draw from one counter, so the second goes on with 2 and 3. What each session
    // remembers is separate: the first still reads 1 afterwards.
    EXPECT_EQ(f.GetNextAutoinc(&other, 0), 2);
    EXPECT_EQ(f.GetNextAutoinc(&other, 0), 3);
    EXPECT_EQ(f.GetLastAutoinc(&a.t->Session, 0), 1);
    EXPECT_EQ(f.GetLastAutoinc(&other, 0), 3);
    // The calls made through this session leave a single named object in it, not one for each
    // call.
    EXPECT_EQ(a.t->Session.FSessionNamedObjectList.size(), 1u);
    test::TTestSession multi;
    multi.FMultiUser = true;
    EXPECT_EQ(ErrorOf([&] { f.GetLastAutoinc(&multi, 0); }), err::NoSequenceLastValue.Code);
    EXPECT_EQ(f.GetLastAutoinc(nullptr, 1), 0);
}

TEST(Autoinc, EmptyingTheTableRestartsTheCounters) {
    AutoincTable a(aftAutoIncInteger, 10);
    a.Apply();
    a.Apply();
    // Two values, 11 and 12, are gone by now. Emptying puts the counter back to its initial value
    // of 10, so the next one is 11 again and not 13.
    a.t->Table->EmptyTable(&a.t->Cursor);
    EXPECT_EQ(a.Apply(), 11);
    EXPECT_EQ(a.t->Table->LastAutoincValue(0, &a.t->Session), 0);
}

TEST(FieldManager, MostUpdatedCountersRoundTripAndRefuseDamage) {
    AutoincTable a(aftAutoIncLargeint, -5);
    // One counter for each of the two fields. INT64_MIN shows that all eight bytes and the sign
    // survive.
    a.t->Fields().FLastAutoIncValues = {-5, INT64_MIN};
    // Three spare bytes in front make the start offset nonzero, so code that ignored the offset
    // would be caught.
    std::vector<uint8_t> buf(static_cast<size_t>(a.t->Fields().MostUpdatedSize()) + 3, 0xEE);
    int32_t offset = 3;
    a.t->Fields().SaveMostUpdated(buf.data(), offset);
    // A four-byte count and two counters of eight bytes move the offset from 3 to 23. The count
    // begins at byte 3, low byte first.
    EXPECT_EQ(offset, 3 + 4 + 16);
    EXPECT_EQ(buf[3], 2);
    // Cleared so that the values compared below can come from the load alone.
    a.t->Fields().FLastAutoIncValues.clear();
    offset = 3;
    a.t->Fields().LoadMostUpdated(buf.data(), static_cast<int32_t>(buf.size()), offset);
    EXPECT_EQ(a.t->Fields().FLastAutoIncValues, (std::vector<int64_t>{-5, INT64_MIN}));
    buf[3] = 3;  // one counter more than the block holds
    offset = 3;
    // Three counters need 24 bytes, and 16 are left after the count.
    EXPECT_EQ(ErrorOf([&] {
                  a.t->Fields().LoadMostUpdated(buf.data(), static_cast<int32_t>(buf.size()),
                                                offset);
              }),
              err::MetadataDamaged.Code);
}

struct DefaultsTable {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    // Declared before the table, so it exists when the constructor body runs and is destroyed
    // after the table. The default 40+2 has to be evaluated as an expression.
    test::TTestExpressionServices services;
    std::unique_ptr<test::TTestTable> t;

    DefaultsTable() {
        test::AddField(fields, "N", aftInteger);
        test::AddField(fields, "S", aftString, 5);
        test::AddField(fields, "E", aftLargeint);
        test::AddField(fields, "B", aftBlob);
        test::AddField(fields, "NONE", aftInteger);
        // The defaults cover a plain number, plain text that fits its five characters, an
        // expression given as text, and a BLOB default that must be ignored. The last field gets
        // none and has to stay null.
        fields.GetDef(0)->FDefaultValue.SetAsInteger(42);
        fields.GetDef(1)->FDefaultValue.SetAsAnsiString("abc");
        fields.GetDef(2)->FDefaultValue.SetAsAnsiString("40+2");
        fields.GetDef(3)->FDefaultValue.SetAsAnsiString("blob");
        t = std::make_unique<test::TTestTable>(fields, indexes, constraints);
    }
};

TEST(Defaults, PlainAndExpressionDefaultsFillANewRecord) {
    DefaultsTable d;
    test::TTestTable& t = *d.t;
    t.Fields().ApplyDefaultValuesToRecordBuffer(&t.Session, t.Buffer);
    TVexVariant v;
    t.Cursor.GetFieldValue(v, 0, true);
    EXPECT_EQ(v.AsInteger(), 42);
    t.Cursor.GetFieldValue(v, 1, true);
    EXPECT_EQ(v.AsAnsiString(), "abc");
    // The text 40+2 is evaluated for the number field, not stored or converted as text.
    t.Cursor.GetFieldValue(v, 2, true);
    EXPECT_EQ(v.AsInt64(), 42);
    EXPECT_TRUE(IsFieldNull(t.Buffer, 3));  // BLOBs take no default
    EXPECT_TRUE(IsFieldNull(t.Buffer, 4));
}

TEST(Defaults, ADefaultLongerThanItsFieldIsRefused) {
    DefaultsTable d;
    TVexFieldDef* s = d.t->Fields().FFieldDefs.GetDef(1);
    // Set on the table's own definition after the table exists, so the refusal comes when defaults
    // are applied. The 16 characters do not fit a field of five and are not cut to size.
    s->FDefaultValue.SetAsAnsiString("longer than five");
    EXPECT_EQ(ErrorOf([&] {
                  d.t->Fields().ApplyDefaultValuesToRecordBuffer(&d.t->Session, d.t->Buffer);
              }),
              20056);
}

TEST(FieldManager, RecordBufferFormsMoveBlobReferencesAndCompareStoredBytes) {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    test::AddField(fields, "A", aftInteger);
    test::AddField(fields, "B", aftBlob);
    test::AddField(fields, "C", aftSmallint);
    test::TTestTable t(fields, indexes, constraints);
    TVexBaseFieldManager& f = t.Fields();
    EXPECT_TRUE(f.BlobFieldsPresent());
    const int32_t mem = f.FFieldDefs.GetMemoryRecordBufferSize();
    const int32_t disk = f.FFieldDefs.GetDiskRecordBufferSize();
    // A BLOB field takes 10 bytes in memory and 6 on disk. The four bytes between them are the
    // handle, which exists in memory alone.
    ASSERT_EQ(mem - disk, 4);
    // The targets start with filler bytes, so a place the conversion should have written but did
    // not keeps its 0xAA or 0xBB.
    std::vector<uint8_t> m1(static_cast<size_t>(mem)), d(static_cast<size_t>(disk), 0xAA),
        m2(static_cast<size_t>(mem), 0xBB);
    for (size_t i = 0; i < m1.size(); ++i) m1[i] = static_cast<uint8_t>(i * 7 + 1);
    f.MemRecordBufferToDiskRecordBuffer(m1.data(), d.data());
    f.DiskRecordBufferToMemRecordBuffer(d.data(), m2.data());
    const TVexFieldDef& blob = *f.FFieldDefs.GetDef(1);
    EXPECT_EQ(std::memcmp(m2.data() + blob.FMemoryOffset, m1.data() + blob.FMemoryOffset, 6), 0);
    for (int k = 6; k < 10; ++k) EXPECT_EQ(m2[blob.FMemoryOffset + k], 0);  // the handle stays
    // The handles differ by now: the pattern put 78, 85, 92 and 99 at bytes 11 to 14 of the first
    // buffer, and the second has zeros there. The comparison must look past them.
    EXPECT_TRUE(f.CompareRecordBuffers(m1.data(), m2.data()));
    // One flipped bit in the last byte of the record, behind the BLOB, shows that the comparison
    // goes on to the end after skipping the handle.
    m2[f.FFieldDefs.GetDef(2)->FMemoryOffset + 1] ^= 1;
    EXPECT_FALSE(f.CompareRecordBuffers(m1.data(), m2.data()));
    // A BLOB field without a block size makes the question itself fail instead of giving an
    // answer.
    f.FFieldDefs.GetDef(1)->FBLOBBlockSize = 0;
    EXPECT_EQ(ErrorOf([&] { f.BlobFieldsPresent(); }), err::BlobBlockSizeZero.Code);
}

// A test table for each of a few field layouts: fixed sizes, BLOBs among them, one field.
void ForEachLayout(const std::function<void(test::TTestTable&, const TVexFieldDefs&)>& check) {
    // In the second layout the string after the BLOB lies four bytes further on in memory than on
    // disk. In the third the memo comes last, so the offsets agree and the record lengths differ.
    const std::vector<std::vector<TVexAdvancedFieldType>> layouts = {
        {aftInteger, aftString, aftDouble, aftDate, aftSmallint},
        {aftInteger, aftBlob, aftString},
        {aftString, aftInteger, aftMemo},
        {aftSmallint},
    };
    for (const auto& types : layouts) {
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        for (size_t i = 0; i < types.size(); ++i)
            test::AddField(fields, "F" + std::to_string(i), types[i],
                           types[i] == aftString ? 13 : 0);
        test::TTestTable t(fields, indexes, constraints);
        // The check gets the table's own definitions, since those are the offsets its conversions
        // work with.
        const TVexFieldDefs& defs = t.Fields().FFieldDefs;
        SCOPED_TRACE(defs.GetCount());
        check(t, defs);
    }
}

// A disk record read into a memory buffer that held other bytes: the bitmap and each field's
// stored bytes at its memory offset, every other byte clear, whichever way the fields lie.
TEST(FieldManager, DiskRecordsReadIntoMemoryBuffersWhateverTheLayout) {
    ForEachLayout([](test::TTestTable& t, const TVexFieldDefs& defs) {
        std::vector<uint8_t> disk(static_cast<size_t>(defs.GetDiskRecordBufferSize()));
        // With an odd factor the pattern does not repeat within 256 bytes, so a byte taken from a
        // wrong place shows.
        for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i * 13 + 5);
        std::vector<uint8_t> expected(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
        std::memcpy(expected.data(), disk.data(), static_cast<size_t>(defs.GetNullBitmapSize()));
        for (int32_t i = 0; i < defs.GetCount(); ++i) {
            const TVexFieldDef& def = *defs.GetDef(i);
            // The disk size is copied, so for a BLOB the four handle bytes in the expected memory
            // record stay zero.
            std::memcpy(expected.data() + def.FMemoryOffset, disk.data() + def.FDiskOffset,
                        static_cast<size_t>(def.FDiskDataSize));
        }
        // The old 0xEE bytes stand for an earlier record: any that the conversion fails to
        // overwrite or clear breaks the comparison.
        std::vector<uint8_t> memory(expected.size(), 0xEE);
        t.Fields().DiskRecordBufferToMemRecordBuffer(disk.data(), memory.data());
        EXPECT_EQ(memory, expected);
    });
}

// A memory record written into a disk buffer that held other bytes: the bitmap and each field's
// bytes at its disk offset (a BLOB field its record ID alone), every other byte clear.
TEST(FieldManager, MemoryRecordsWriteIntoDiskBuffersWhateverTheLayout) {
    ForEachLayout([](test::TTestTable& t, const TVexFieldDefs& defs) {
        std::vector<uint8_t> memory(static_cast<size_t>(defs.GetMemoryRecordBufferSize()));
        for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 11 + 3);
        std::vector<uint8_t> expected(static_cast<size_t>(defs.GetDiskRecordBufferSize()), 0);
        std::memcpy(expected.data(), memory.data(), static_cast<size_t>(defs.GetNullBitmapSize()));
        for (int32_t i = 0; i < defs.GetCount(); ++i) {
            const TVexFieldDef& def = *defs.GetDef(i);
            // Copying the disk size from the memory offset leaves out a BLOB's handle, which would
            // otherwise run into the next field.
            std::memcpy(expected.data() + def.FDiskOffset, memory.data() + def.FMemoryOffset,
                        static_cast<size_t>(def.FDiskDataSize));
        }
        std::vector<uint8_t> disk(expected.size(), 0xEE);
        t.Fields().MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
        EXPECT_EQ(disk, expected);
    });
}

}  // namespace
}  // namespace vex
