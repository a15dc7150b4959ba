// Metadata definitions: stream forms byte for byte, every column type round trip, index lookup by
// columns, and damaged or oversized input refused with a clear error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/field_defs.h"
#include "engine/storage/table/index_defs.h"
#include "fixtures/vex_test.h"
#include "test_expression.h"
#include "test_table.h"

namespace vex {
namespace {

using test::ErrorOf;

// Independent little-endian byte builder for expected stream forms.
struct Bytes {
    std::vector<uint8_t> b;
    // Each append returns the builder, so an expected stream can be written as one chain in the
    // order of its bytes.
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& i32(int32_t v) {
        // The value is made unsigned before the shift, so negative numbers come out in two's
        // complement: -1 gives four bytes of 0xFF, and 20 gives 0x14 followed by three zeros.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * i)));
        return *this;
    }
    Bytes& i64(int64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(uint64_t(v) >> (8 * i)));
        return *this;
    }
    // Appends the characters alone. The caller writes the length or count first, because its form
    // differs between the streams.
    Bytes& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Returns the whole stream form of a list. Writing leaves the position at the end, so it has to go
// back to 0 before the bytes can be read.
template <class T>
std::vector<uint8_t> Saved(const T& defs) {
    TVexMemoryStream stream;
    defs.SaveToStream(stream);
    std::vector<uint8_t> out(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.Read(out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// Feeds raw bytes to a list's reader, from the start of the stream. An engine error passes through
// to the caller, which lets the tests for damaged input wrap this call in ErrorOf.
template <class T>
void Load(T& defs, const std::vector<uint8_t>& bytes) {
    TVexMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    defs.LoadFromStream(stream);
}

TEST(FieldDefsStream, TwoIntegerFieldsWriteTheDocumentedBytes) {
    TVexFieldDefs defs;
    test::AddField(defs, "A", aftInteger);
    test::AddField(defs, "BC", aftInteger);
    // Object IDs are part of the stream, so they are fixed here to make the expected bytes
    // predictable.
    defs.GetDef(0)->FObjectID = 5;
    defs.GetDef(1)->FObjectID = 6;
    Bytes e;
    e.i32(2);
    for (auto [name, id] : {std::pair<std::string, int>{"A", 5}, {"BC", 6}}) {
        // A length byte and the name, the object ID, two type bytes that are both 7 for an integer
        // column, and the field size, which is 0 because an integer has none.
        e.u8(static_cast<uint8_t>(name.size())).str(name).i32(id).u8(7).u8(7).i32(0);
        // Four numbers of eight bytes and a flag byte hold the autoincrement settings, untouched
        // here. These are the 33 bytes that the BLOB test below adds up.
        e.i64(1).i64(0).i64(0).i64(INT64_MAX).u8(0);
        e.u8(0).u8(255);  // NULL default of type bftUnknown
    }
    EXPECT_EQ(Saved(defs), e.b);
}

TEST(FieldDefsStream, BlobFieldsStoreTheirCompressionSettings) {
    for (auto type : {aftBlob, aftMemo}) {
        TVexFieldDefs defs;
        test::AddField(defs, "B", type);
        defs.GetDef(0)->FBLOBCompressionAlgorithm = acaZLIB;
        defs.GetDef(0)->FBLOBCompressionMode = 6;
        const auto bytes = Saved(defs);
        // count, header(1+1+4), types(2), size(4), then algorithm, mode, block size.
        ASSERT_EQ(bytes.size(), 4u + 6 + 2 + 4 + 6 + 33 + 2);
        // The count (4), header (6), types (2) and size (4) come first, so the BLOB settings begin
        // at byte 16.
        EXPECT_EQ(bytes[16], acaZLIB);
        EXPECT_EQ(bytes[17], 6);
        TVexFieldDefs back;
        Load(back, bytes);
        EXPECT_EQ(back.GetDef(0)->FBLOBCompressionAlgorithm, acaZLIB);
        // The test sets no block size, so 102400 is what the definition took on by itself, carried
        // through the stream.
        EXPECT_EQ(back.GetDef(0)->FBLOBBlockSize, 102400);
        // The stream has no place for the memory and disk sizes, as the byte count above shows.
        // The reader must derive them from the type.
        EXPECT_EQ(back.GetDef(0)->FMemoryDataSize, BlobMemoryDataSize);
        EXPECT_EQ(back.GetDef(0)->FDiskDataSize, 6);
    }
}

// Every row of the SQL type table: defined, streamed, read back with the same types and sizes.
TEST(FieldDefsStream, EveryColumnTypeRoundTrips) {
    TVexFieldDefs defs;
    for (size_t i = 0; i < SQLFieldTypes.size(); ++i) {
        const TSQLFieldType& row = SQLFieldTypes[i];
        // These rows cannot become columns, so their definition must be refused. For the BFile row
        // the expected code is taken from GetDataTypeSize itself, which ties the two refusals
        // together.
        if (row.BaseFieldType == bftUnknown || row.BaseFieldType == bftBFile) {
            TVexFieldDef def;
            EXPECT_EQ(ErrorOf([&] { def.SetFieldDefDataType(row.AdvancedFieldType, 10); }),
                      row.AdvancedFieldType == aftUnknown
                          ? err::UnsupportedAdvancedType.Code
                          : ErrorOf([&] { GetDataTypeSize(bftBFile, 0); }))
                << row.SqlName;
            continue;
        }
        TVexFieldDef* def = defs.AddCreated();
        def->SetName(std::string("F_") + row.SqlName);
        def->FObjectID = static_cast<int32_t>(i);
        // The size 12 goes to each type, including those with a fixed width, and must come back
        // unchanged for all of them.
        def->SetFieldDefDataType(row.AdvancedFieldType, 12);
        EXPECT_EQ(def->FBaseFieldType, row.BaseFieldType) << row.SqlName;
        def->FAutoincIncrement = -3;
        // The maximum differs from field to field and the cycled flag alternates, so settings read
        // into the wrong field would show.
        def->FAutoincMaxValue = 1000 + static_cast<int64_t>(i);
        def->FAutoincCycled = i % 2 == 0;
    }
    // Offsets are not in the stream. Both lists have to compute them before they can be compared.
    defs.RecalcFieldOffsets();
    TVexFieldDefs back;
    Load(back, Saved(defs));
    back.RecalcFieldOffsets();
    ASSERT_EQ(back.GetCount(), defs.GetCount());
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const TVexFieldDef &a = *defs.GetDef(i), &b = *back.GetDef(i);
        EXPECT_EQ(b.FName, a.FName);
        EXPECT_EQ(b.FObjectID, a.FObjectID);
        EXPECT_EQ(b.FBaseFieldType, a.FBaseFieldType) << a.FName;
        EXPECT_EQ(b.FAdvancedFieldType, a.FAdvancedFieldType) << a.FName;
        EXPECT_EQ(b.FFieldSize, 12);
        EXPECT_EQ(b.FMemoryDataSize, a.FMemoryDataSize) << a.FName;
        EXPECT_EQ(b.FDiskDataSize, a.FDiskDataSize) << a.FName;
        EXPECT_EQ(b.FMemoryOffset, a.FMemoryOffset);
        EXPECT_EQ(b.FDiskOffset, a.FDiskOffset);
        EXPECT_EQ(b.FAutoincIncrement, -3);
        EXPECT_EQ(b.FAutoincMaxValue, a.FAutoincMaxValue);
        EXPECT_EQ(b.FAutoincCycled, a.FAutoincCycled);
    }
    // Writing the loaded list again must give the same bytes, which also covers streamed settings
    // not compared one by one above.
    EXPECT_EQ(Saved(back), Saved(defs));
}

TEST(FieldDefs, OffsetsFollowTheNullBitmapAndEachFieldsSize) {
    TVexFieldDefs defs;
    for (int i = 0; i < 9; ++i) test::AddField(defs, "F" + std::to_string(i), aftInteger);
    test::AddField(defs, "S", aftString, 20);
    test::AddField(defs, "B", aftBlob);
    defs.RecalcFieldOffsets();
    EXPECT_EQ(defs.GetDef(0)->FMemoryOffset, 2);  // 11 fields: two bitmap bytes
    EXPECT_EQ(defs.GetDef(9)->FMemoryOffset, 2 + 9 * 4);
    // A string of size 20 takes 21 bytes, so the BLOB starts at 2 + 36 + 21 = 59. It adds 10 bytes
    // in memory and 6 on disk, giving records of 69 and 65 bytes.
    EXPECT_EQ(defs.GetDef(10)->FMemoryOffset, 2 + 36 + 21);
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 2 + 36 + 21 + 10);
    EXPECT_EQ(defs.GetDiskRecordBufferSize(), 2 + 36 + 21 + 6);
}

// The answer walked afresh, as the list computes it.
int32_t WalkedSameLayoutSize(const TVexFieldDefs& defs) {
    // Walks the fields with the end of the previous one, starting after the bitmap. An integer, a
    // string of 10 and a smallint give 1, 5, 16 and then 18, which is the answer.
    int64_t end = defs.GetNullBitmapSize();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const TVexFieldDef& def = *defs.GetDef(i);
        // A field must begin where the last one ended in both forms and be equally long in both. A
        // BLOB fails this with 6 bytes against 10, and the answer is -1.
        if (def.FDiskOffset != end || def.FMemoryOffset != end ||
            def.FDiskDataSize != def.FMemoryDataSize || def.FDiskDataSize < 0)
            return -1;
        end += def.FDiskDataSize;
    }
    return static_cast<int32_t>(end);
}

// The list keeps its same-layout answer between record conversions: every way the list or the
// layout of a definition in it changes must drop the kept answer. Each change here moves the
// answer, so an answer kept too long shows.
TEST(FieldDefs, EveryChangeOfTheListOrALayoutDropsTheKeptSameLayoutAnswer) {
    // Makes a loose definition that belongs to no list yet. The cases either hand it over to the
    // list or copy from it.
    const auto other = [](TVexAdvancedFieldType type, int32_t size) {
        auto def = std::make_unique<TVexFieldDef>();
        def->SetName("O");
        def->SetFieldDefDataType(type, size);
        return def;
    };
    struct Case {
        const char* Name;
        std::function<void(TVexFieldDefs&)> Change;
        // The answer kept when the last step begins, when the change asks on the way (-2:
        // the first answer).
        int32_t Kept = -2;
    };
    const Case cases[] = {
        {"list Assign",
         [](TVexFieldDefs& d) {
             TVexFieldDefs source;
             test::AddField(source, "X", aftString, 5);
             source.RecalcFieldOffsets();
             d.Assign(source);
         }},
        {"list LoadFromStream",
         [](TVexFieldDefs& d) {
             TVexFieldDefs source;
             test::AddField(source, "X", aftInteger);
             Load(d, Saved(source));
         }},
        {"SetDef", [&](TVexFieldDefs& d) { d.SetDef(1, other(aftString, 3)); }},
        {"Delete", [](TVexFieldDefs& d) { d.Delete(2); }},
        {"Insert", [&](TVexFieldDefs& d) { d.Insert(0, other(aftInteger, 0)); }},
        {"InternalAdd", [&](TVexFieldDefs& d) { d.InternalAdd(other(aftInteger, 0)); }},
        {"AddCreated", [](TVexFieldDefs& d) { d.AddCreated(); }},
        {"Move", [](TVexFieldDefs& d) { d.Move(0, 2); }},
        {"Clear", [](TVexFieldDefs& d) { d.Clear(); }},
        {"RecalcDataSizes",
         [](TVexFieldDefs& d) {
             // Widening B from 10 to 20 makes it 21 bytes long, ending at 26, while C still claims
             // offset 16. The answer falls from 18 to -1.
             d.GetDef(1)->FFieldSize = 20;
             d.GetDef(1)->RecalcDataSizes();
         }},
        {"SetFieldDefDataType",
         [](TVexFieldDefs& d) { d.GetDef(2)->SetFieldDefDataType(aftInteger, 0); }},
        {"RecalcFieldOffsets",
         [](TVexFieldDefs& d) {
             // The list must first keep an answer that recomputing the offsets will change.
             // Widening B makes it -1, and the offsets then bring it to 1 + 4 + 21 + 2 = 28.
             // Without the question in between, this case would not show whether
             // RecalcFieldOffsets drops anything.
             d.GetDef(1)->FFieldSize = 20;
             d.GetDef(1)->RecalcDataSizes();
             ASSERT_EQ(d.SameLayoutSize(), -1);  // kept: the offsets no longer follow
             d.RecalcFieldOffsets();
         },
         -1},
        {"definition Assign", [&](TVexFieldDefs& d) { d.GetDef(2)->Assign(*other(aftDouble, 0)); }},
        {"definition LoadFromStream",
         [&](TVexFieldDefs& d) {
             // Loads a single definition in place, without going through the list's own reader, so
             // the definition has to tell its list about the change.
             TVexMemoryStream stream;
             other(aftString, 30)->SaveToStream(stream);
             stream.SetPosition(0);
             d.GetDef(1)->LoadFromStream(stream);
         }},
        {"direct write and Changed",
         [](TVexFieldDefs& d) {
             // A plain write to a member goes unnoticed by the list, so whoever does it must call
             // Changed afterwards. Offset 3 leaves a gap after the one-byte bitmap, which makes
             // the answer -1.
             d.GetDef(0)->FMemoryOffset = 3;
             d.GetDef(0)->Changed();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVexFieldDefs defs;
        test::AddField(defs, "A", aftInteger);
        test::AddField(defs, "B", aftString, 10);
        test::AddField(defs, "C", aftSmallint);
        defs.RecalcFieldOffsets();
        // Asking here makes the list keep its first answer, 18. Without that there would be
        // nothing outdated to find after the change.
        ASSERT_EQ(defs.SameLayoutSize(), WalkedSameLayoutSize(defs));
        const int32_t first = defs.SameLayoutSize();
        ASSERT_GT(first, 0);
        const uint64_t generation = defs.Generation();
        c.Change(defs);
        EXPECT_NE(defs.Generation(), generation);
        // Checks the case itself: the fresh answer must differ from the one kept before the last
        // step, or an outdated answer would pass unnoticed. The default of -2 picks the first
        // answer, since -1 is a real one.
        EXPECT_NE(WalkedSameLayoutSize(defs), c.Kept >= -1 ? c.Kept : first);
        EXPECT_EQ(defs.SameLayoutSize(), WalkedSameLayoutSize(defs));
    }
}

TEST(FieldDefs, DefaultValueExpressionIsParsedOnAssignAndLoad) {
    test::TTestExpressionServices services;
    TVexFieldDefs defs;
    test::AddField(defs, "N", aftInteger);
    test::AddField(defs, "S", aftString, 10);
    // Text in the default of a number field is taken as an expression. The same kind of value in a
    // string field is plain text and gets no expression, as the second field shows.
    defs.GetDef(0)->FDefaultValue.SetAsAnsiString("2+3");
    defs.GetDef(1)->FDefaultValue.SetAsAnsiString("plain");
    TVexFieldDefs copy;
    copy.Assign(defs);
    EXPECT_NE(copy.GetDef(0)->FDefaultValueExpr, nullptr);
    EXPECT_EQ(copy.GetDef(1)->FDefaultValueExpr, nullptr);
    TVexFieldDefs back;
    // The loaded list needs an expression of its own, built from the text it read, and evaluating
    // it must give 5.
    Load(back, Saved(defs));
    ASSERT_NE(back.GetDef(0)->FDefaultValueExpr, nullptr);
    EXPECT_EQ(back.GetDef(0)->FDefaultValueExpr->GetValue(true)->AsInt64(), 5);
}

TEST(FieldDefs, ListAssignRefusesDuplicateNames) {
    TVexFieldDefs defs;
    test::AddField(defs, "A", aftInteger);
    // The two names differ in case alone. Adding them to a list passes, and the copy is where the
    // clash is found.
    test::AddField(defs, "a", aftInteger);
    TVexFieldDefs copy;
    EXPECT_EQ(ErrorOf([&] { copy.Assign(defs); }), err::DuplicateFieldName.Code);
    TVexConstraintDefs constraints;
    // A constraint list cannot create an entry without knowing its kind, so the general call is
    // refused. AddNotNull, AddUnique and the others name the kind.
    EXPECT_EQ(ErrorOf([&] { constraints.InternalAddCreated(); }), err::MethodNotOverridden.Code);
}

// Names match by their upper cases; an ASCII name may match a non-ASCII one whose upper case is
// ASCII, so the ASCII shortcut must not decide that pair.
TEST(MetaObjectDefs, NamesMatchByTheirUpperCases) {
    struct Case {
        const char* A;
        const char* B;
        bool Same;
    };
    const Case cases[] = {
        {"", "", true},
        {"PK", "pk", true},
        {"Idx_1", "IDX_1", true},
        {"IDX", "IDX2", false},
        {"A[", "a{", false},  // bytes 0x5B and 0x7B differ by the case bit only
        {"K@", "k`", false},  // so do 0x40 and 0x60
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},  // \u00e9 and \u00c9
        {"\xc5\xbfUM", "SUM", true},                       // long s upper-cases to S
        {"\xc4\xb1\x44", "ID", true},                      // dotless i upper-cases to I
        {"\xc3\xa9", "E", false},
    };
    // Both orders are tried because a shortcut for ASCII names might look at one side only.
    for (const Case& c : cases) {
        EXPECT_EQ(SameName(c.A, c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(SameName(c.B, c.A), c.Same) << c.B << " / " << c.A;
    }
    // The lookup by name has to follow the same rule as SameName, including the dotless i, and
    // must not accept a longer name that merely begins with a stored one.
    TVexIndexDefs defs;
    defs.AddCreated()->FName = "Primary";
    // The D is written as an escape because a plain D straight after the hex escape before it
    // would be read as another of its digits.
    defs.AddCreated()->FName = "\xc4\xb1\x44X";
    EXPECT_EQ(defs.GetDefNumberByName("PRIMARY"), 0);
    EXPECT_EQ(defs.GetDefNumberByName("idx"), 1);
    EXPECT_EQ(defs.GetDefNumberByName("PRIMARY2"), -1);
}

TEST(IndexDefsStream, TemporaryIndexesAreNotWritten) {
    TVexIndexDefs defs;
    TVexIndexDef* stored = defs.AddCreated();
    stored->SetName("IX");
    stored->FObjectID = 9;
    stored->FUnique = true;
    // The two columns take opposite settings, so each flag shows up in the stream once as 0 and
    // once as 255.
    stored->AssignByNames({"A", "B"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
    TVexIndexDef* temp = defs.AddCreated();
    temp->SetName("TMP");
    temp->FTemporary = true;
    Bytes e;
    // The count is 1 although the list holds two indexes: the temporary one must be left out of
    // the count as well as the body, or a reader would look for an entry that is not there.
    e.i32(1).u8(2).str("IX").i32(9).u8(itBTree).u8(255).u8(0).i32(2).i32(-1);
    e.u8(1).str("A").u8(0).u8(0).i32(20);
    // Descending and ignoring case are both written as 255, where the first column has 0 for each.
    e.u8(1).str("B").u8(255).u8(255).i32(20);
    EXPECT_EQ(Saved(defs), e.b);
    TVexIndexDefs back;
    // Loads the bytes built by hand, so the reader is held to the layout on its own and not just
    // to what the writer produced.
    Load(back, e.b);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_TRUE(back.GetIndexDef(0)->GetIndexColumn(1)->FDescending);
    EXPECT_TRUE(back.GetIndexDef(0)->GetIndexColumn(1)->FCaseInsensitive);
    EXPECT_FALSE(back.GetIndexDef(0)->FTemporary);
}

TEST(IndexDefs, ColumnCountGrowsWithEmptyColumnsAndShrinks) {
    TVexIndexDef def;
    def.AssignByNames({"A", "B", "C"}, {"", "", ""}, {"", "", ""});
    // Shrinking to one column drops B and C for good. Growing back to three adds blank columns and
    // does not bring the old ones back.
    def.SetColumnCount(1);
    def.SetColumnCount(3);
    EXPECT_EQ(def.GetIndexColumn(0)->FFieldName, "A");
    EXPECT_EQ(def.GetIndexColumn(1)->FFieldName, "");
    EXPECT_EQ(def.GetIndexColumn(2)->FMaxIndexedSize, 0);
    // Directions and case settings need one entry for each column name. Too few or too many is
    // refused, with a separate error for each of the two lists.
    EXPECT_EQ(ErrorOf([&] {
                  def.AssignByNames({"A", "B"}, {"ASC"}, {"", ""});
              }),
              err::AssignByNamesListLengths1.Code);
    EXPECT_EQ(ErrorOf([&] {
                  def.AssignByNames({"A", "B"}, {"", ""}, {"", "", ""});
              }),
              err::AssignByNamesListLengths2.Code);
}

TEST(IndexDefs, FindIndexServesColumnPrefixesByDirectionCaseAndSession) {
    TVexFieldDefs fields;
    test::AddField(fields, "A", aftString, 10);
    test::AddField(fields, "N", aftInteger);
    TVexIndexDefs defs;
    // The session is -1 unless given. Only the temporary index below sets one, which ties it to
    // session 7.
    auto add = [&](const char* name, int id, TVexStrings cols, TVexStrings dirs, TVexStrings cs,
                   bool temporary = false, int session = -1) {
        TVexIndexDef* d = defs.AddCreated();
        d->SetName(name);
        d->FObjectID = id;
        d->AssignByNames(cols, dirs, cs);
        d->FTemporary = temporary;
        d->FSessionID = session;
    };
    add("AB", 1, {"A", "N"}, {"ASC", "ASC"}, {"CASE", "CASE"});
    add("AD", 2, {"A"}, {"DESC"}, {"NO_CASE"});
    add("NT", 3, {"N"}, {"ASC"}, {"NO_CASE"}, true, 7);
    // The expected number is the index's object ID, not its position in the list, and -1 means
    // that no index serves the request.
    struct Case {
        TVexStrings cols, dirs, cs;
        int session;
        int32_t expected;
    } cases[] = {
        {{"a"}, {"ASC"}, {"CASE"}, 0, 1},  // prefix of (A, N), names without case
        {{"A"}, {"DESC"}, {""}, 0, 2},     // skips the ascending index
        {{"A"}, {""}, {"NO_CASE"}, 0, 2},  // empty direction accepts either
        {{"A", "N"}, {"", "DESC"}, {"", ""}, 0, -1},
        {{"N"}, {""}, {""}, 0, -1},          // another session's temporary index
        {{"N"}, {""}, {""}, 7, 3},           // the caller's own
        {{"N"}, {""}, {"CASE"}, 7, 3},       // case does not matter for numbers
        {{"A"}, {"DESC"}, {"CASE"}, 0, -1},  // ... but does for text
    };
    for (const Case& c : cases)
        EXPECT_EQ(defs.FindIndex(&c.cols, &c.dirs, &c.cs, c.session, &fields), c.expected)
            << c.cols[0] << " " << c.dirs[0] << " session " << c.session;
    const TVexStrings one{"A"}, two{"A", "B"};
    // A missing list is reported differently from one of the wrong length, and each list has its
    // own code, so the caller can tell which argument was at fault.
    EXPECT_EQ(ErrorOf([&] { defs.FindIndex(nullptr, &one, &one, 0, &fields); }),
              err::FindIndexNoFieldNames.Code);
    EXPECT_EQ(ErrorOf([&] { defs.FindIndex(&one, &one, nullptr, 0, &fields); }),
              err::FindIndexNoCaseList.Code);
    EXPECT_EQ(ErrorOf([&] { defs.FindIndex(&one, &two, &one, 0, &fields); }),
              err::FindIndexListLengths1.Code);
    EXPECT_EQ(ErrorOf([&] { defs.FindIndex(&one, &one, &two, 0, &fields); }),
              err::FindIndexListLengths2.Code);
}

TEST(ConstraintDefsStream, NotNullAndUniqueWriteCountedNames) {
    TVexConstraintDefs defs;
    TVexConstraintDefNotNull* nn = defs.AddNotNull();
    nn->SetName("NN");
    nn->FObjectID = 3;
    // The arguments begin with the column, followed by the table. The stream has them the other
    // way round, with the column last.
    nn->SetNames("C", "T", "");
    nn->FTableSchemaObjectID = 1;
    nn->FTableObjectID = 2;
    nn->FColumnObjectID = 4;
    TVexConstraintDefUnique* u = defs.AddUnique();
    u->SetName("U");
    u->FIndexName = "IX";
    u->Columns.push_back({"C", 4});
    Bytes e;
    e.i32(2);
    e.u8(ctNotNull).u8(2).str("NN").i32(3).i32(1).i32(2).i32(4);
    // The count byte holds the length plus one and is followed by a length byte and the text. The
    // empty name becomes 1 and 0, and T becomes 2, 1 and the letter.
    e.u8(1).u8(0).u8(2).u8(1).str("T").u8(2).u8(1).str("C");
    // The IDs of the unique key were not set, so each of them is written as -1.
    e.u8(ctUnique).u8(1).str("U").i32(-1).i32(-1).i32(-1).i32(-1);
    // Here the count takes four bytes instead of one but is still the length plus one: 1 for the
    // two empty names and 3 for IX.
    e.i32(1).u8(0).i32(1).u8(0).i32(3).u8(2).str("IX");
    // One column follows, with its ID 4 and then its name counted in the same way.
    e.i32(1).i32(4).i32(2).u8(1).str("C");
    EXPECT_EQ(Saved(defs), e.b);
    TVexConstraintDefs back;
    Load(back, e.b);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(static_cast<TVexConstraintDefNotNull*>(back.GetDef(0))->FColumnName, "C");
    EXPECT_EQ(static_cast<TVexConstraintDefUnique*>(back.GetDef(1))->FIndexName, "IX");
    EXPECT_EQ(Saved(back), e.b);
}

TEST(ConstraintDefsStream, CheckBoundsRoundTrip) {
    TVexConstraintDefs defs;
    TVexConstraintDefCheck* c = defs.AddCheck();
    c->SetNames("N", "T", "");
    // Only the upper bound is set. The lower one must come back as null, which means no bound and
    // is not the same as a bound of 0.
    c->FMaxValue.SetAsInteger(10);
    TVexConstraintDefs back;
    Load(back, Saved(defs));
    auto* b = static_cast<TVexConstraintDefCheck*>(back.GetDef(0));
    EXPECT_TRUE(b->FMinValue.IsNull());
    EXPECT_EQ(b->FMaxValue.AsInteger(), 10);
}

// A one-byte count holds at most 254 + 1: longer names are refused, never wrapped.
TEST(ConstraintDefs, NamesTooLongForTheirCountAreRefused) {
    TVexConstraintDefs defs;
    TVexConstraintDefNotNull* nn = defs.AddNotNull();
    // The count byte stores the length plus one. For 254 characters that is 255, the most a byte
    // can hold; 255 characters would need 256 and wrap to 0.
    const std::string ok(254, 'x'), tooLong(255, 'x');
    nn->SetNames(ok, ok, "");
    EXPECT_EQ(ErrorOf([&] { nn->SetNames("C", tooLong, ""); }), err::ConstraintNameTooLong.Code);
    // A refused call leaves the earlier table name in place.
    EXPECT_EQ(nn->FTableName, ok);
    TVexConstraintDefs back;
    // The longest permitted name also has to pass through the writer and the reader unharmed.
    Load(back, Saved(defs));
    EXPECT_EQ(static_cast<TVexConstraintDefNotNull*>(back.GetDef(0))->FColumnName, ok);
    nn->FColumnName = tooLong;  // set past the setter: the writer still refuses it
    EXPECT_EQ(ErrorOf([&] { Saved(defs); }), err::ConstraintNameTooLong.Code);
}

TEST(ConstraintDefs, AssignCopiesByKindAndRefusesForeignKeys) {
    TVexConstraintDefs defs;
    defs.AddPK()->Columns.push_back({"A", 1});
    defs.AddCheck()->FMinValue.SetAsInteger(1);
    TVexConstraintDefs copy;
    copy.Assign(defs);
    EXPECT_EQ(copy.GetDef(0)->FConstraintType, ctPK);
    // The copy must be an object of the right class and not just carry the kind, since code that
    // handles constraints casts by that kind.
    EXPECT_NE(dynamic_cast<TVexConstraintDefPrimary*>(copy.GetDef(0)), nullptr);
    EXPECT_EQ(static_cast<TVexConstraintDefCheck*>(copy.GetDef(1))->FMinValue.AsInteger(), 1);
    // The object is still a primary key and only its kind is overwritten. Assign goes by the kind,
    // so this is enough to make it refuse.
    defs.GetDef(0)->FConstraintType = ctFK;
    EXPECT_EQ(ErrorOf([&] { copy.Assign(defs); }), err::ConstraintAssignNotImplemented.Code);
}

TEST(ConstraintDefs, IndexConstraintDefNamesPrimaryAndUniqueKeys) {
    TVexConstraintDefs defs;
    TVexIndexDef index;
    index.SetName("IX");
    index.FObjectID = 12;
    index.AssignByNames({"A", "B"}, {"", ""}, {"", ""});
    // An index that is neither unique nor primary stands for no constraint, so nothing is added
    // and the result is null.
    EXPECT_EQ(AddIndexConstraintDef(&index, &defs), nullptr);
    index.FUnique = true;
    auto* u = static_cast<TVexConstraintDefUnique*>(AddIndexConstraintDef(&index, &defs));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->FConstraintType, ctUnique);
    // The name is made of a prefix for the kind and the column names in index order, joined by
    // dollar signs.
    EXPECT_EQ(u->FName, "C_Unique$A$B");
    EXPECT_EQ(u->FIndexName, "IX");
    EXPECT_EQ(u->FIndexObjectID, 12);
    ASSERT_EQ(u->Columns.size(), 2u);
    EXPECT_EQ(u->Columns[1].ColumnName, "B");
    // The index stays unique as well, and being primary takes precedence.
    index.FPrimary = true;
    index.SetColumnCount(0);
    // Sixty columns make the full name 4 + 10 * 8 + 50 * 9 = 534 characters long, so it has to be
    // cut to 255.
    for (int i = 0; i < 60; ++i) {
        index.SetColumnCount(i + 1);
        index.GetIndexColumn(i)->FFieldName = "COLUMN" + std::to_string(i);
    }
    TVexConstraintDef* pk = AddIndexConstraintDef(&index, &defs);
    EXPECT_EQ(pk->FConstraintType, ctPK);
    EXPECT_EQ(pk->FName.substr(0, 12), "C_PK$COLUMN0");
    EXPECT_EQ(pk->FName.size(), 255u);
    // The first call, which returned null, has left nothing behind: the list holds the unique key
    // and the primary key.
    EXPECT_EQ(defs.GetCount(), 2);
}

// Damaged streams: every cut, and counts or lengths larger than the bytes left, raise an engine
// error before anything is allocated.
TEST(MetadataStream, TruncatedStreamsRaiseEngineErrors) {
    TVexFieldDefs fields;
    test::AddField(fields, "A", aftBlob);
    test::AddField(fields, "B", aftString, 5);
    // With a default value and a BLOB in the list, some cuts also fall inside those parts of the
    // stream.
    fields.GetDef(1)->FDefaultValue.SetAsAnsiString("x");
    TVexIndexDefs indexes;
    indexes.AddCreated()->AssignByNames({"A"}, {""}, {""});
    TVexConstraintDefs constraints;
    constraints.AddCheck()->FMinValue.SetAsInteger(3);
    constraints.AddPK()->Columns.push_back({"A", 1});
    auto check = [](auto& defs, const std::vector<uint8_t>& full) {
        // Tries each length from no bytes at all to one short of the full stream. The failed loads
        // go into the same list time after time.
        for (size_t n = 0; n < full.size(); ++n) {
            std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
            EXPECT_NE(ErrorOf([&] { Load(defs, cut); }), 0) << "cut at " << n;
        }
        // After all those failures the full bytes must still load into the same list.
        Load(defs, full);
    };
    check(fields, Saved(fields));
    check(indexes, Saved(indexes));
    check(constraints, Saved(constraints));
}

TEST(MetadataStream, OversizedCountsAreDamage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;  // 0 fields, 1 indexes, 2 constraints
        int32_t error;
    };
    const int32_t damaged = err::MetadataDamaged.Code;
    // Each row is well formed up to the part it is named after, so the reader gets that far before
    // it fails. In the row that sets a count against its length byte, the count 3 means two
    // characters while the length says 9. A count of zero would mean a length of -1.
    std::vector<Case> cases = {
        {"list count", Bytes().i32(0x7FFFFFFF).b, 0, damaged},
        {"negative list count", Bytes().i32(-1).b, 1, damaged},
        {"index column count", Bytes().i32(1).u8(0).i32(1).u8(0).u8(0).u8(0).i32(1 << 30).i32(-1).b,
         1, damaged},
        {"name length past the end", Bytes().i32(1).u8(200).str("AB").b, 0, damaged},
        {"unknown field type",
         Bytes()
             .i32(1)
             .u8(0)
             .i32(1)
             .u8(99)
             .u8(7)
             .i32(0)
             .i64(0)
             .i64(0)
             .i64(0)
             .i64(0)
             .u8(0)
             .u8(0)
             .u8(255)
             .b,
         0, damaged},
        {"unknown constraint type", Bytes().i32(1).u8(9).u8(0).i32(0).b, 2,
         err::UnknownConstraintType.Code},
        {"unique name count",
         Bytes().i32(1).u8(ctUnique).u8(0).i32(0).i32(0).i32(0).i32(0).i32(1 << 30).b, 2, damaged},
        {"name count against its length byte",
         Bytes().i32(1).u8(ctNotNull).u8(0).i32(0).i32(0).i32(0).i32(0).u8(3).u8(9).str("AB").b, 2,
         damaged},
        {"zero name count", Bytes().i32(1).u8(ctNotNull).u8(0).i32(0).i32(0).i32(0).i32(0).u8(0).b,
         2, damaged},
    };
    for (const Case& c : cases) {
        TVexFieldDefs f;
        TVexIndexDefs x;
        TVexConstraintDefs k;
        // The kind selects the reader for the row; the other two lists stay unused. Loading into
        // new lists keeps one row's failure from affecting the next.
        const int32_t got = c.kind == 0   ? ErrorOf([&] { Load(f, c.bytes); })
                            : c.kind == 1 ? ErrorOf([&] { Load(x, c.bytes); })
                                          : ErrorOf([&] { Load(k, c.bytes); });
        EXPECT_EQ(got, c.error) << c.what;
    }
}

}  // namespace
}  // namespace vex
