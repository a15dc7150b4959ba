// Record keys: layout of short and full keys, NULLs, descending and case-insensitive columns,
// partial compare, cut text with and without full keys, and the order of references.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/btree/record_key_ref.h"
#include "engine/storage/errors.h"
#include "fixtures/btree_fixtures.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::TestTable;

// Field 0: varchar of 31 bytes at 1 (kept whole); field 1: int at 33; field 2: varchar of 31
// bytes at 37, cut to 4 sort-key bytes.
class RecordKeys : public ::testing::Test {
  protected:
    RecordKeys() : Table(68) {}
    void Define(bool descending, bool caseInsensitive) {
        std::vector<TVexKeyColumn> columns(3);
        columns[0] = {"A", 0, 1, 31, bftVarchar, descending, caseInsensitive, 40};
        columns[1] = {"N", 1, 33, 4, bftSignedInt32, descending, false, 20};
        columns[2] = {"C", 2, 37, 31, bftVarchar, false, false, 4};
        KeyRef.AssignColumns(columns, &Table);
        KeyRef.SetReferenceSize(6);
    }
    int32_t Row(const char* a, const int32_t* n, const char* c) {
        const int32_t row = Table.AddRow();
        if (a) Table.SetText(row, 0, 1, a);
        if (n) Table.SetInt(row, 1, 33, *n);
        if (c) Table.SetText(row, 2, 37, c);
        return row;
    }
    std::vector<uint8_t> Key(int32_t row) {
        std::vector<uint8_t> key(static_cast<size_t>(KeyRef.ShortKeySize()), 0);
        KeyRef.MakeShortKeyFromRecordBuffer(Table.Row(row), key.data());
        return key;
    }
    int Short(int32_t x, int32_t y, bool full) {
        const auto kx = Key(x), ky = Key(y);
        const auto rx = test::RecordID(x), ry = test::RecordID(y);
        return KeyRef.CompareShortKeys(kx.data(), ky.data(), full, 0, rx.data(), ry.data());
    }

    TestTable Table;
    TVexRecordKeyRef KeyRef;
};

TEST_F(RecordKeys, LayoutOfWholeAndCutParts) {
    Define(false, false);
    ASSERT_EQ(KeyRef.PartCount(), 3);
    EXPECT_EQ(KeyRef.Parts[0].ShortSize, 32);
    EXPECT_EQ(KeyRef.Parts[0].AddedSize, 0);
    EXPECT_EQ(KeyRef.Parts[2].ShortSize, 7);
    EXPECT_EQ(KeyRef.Parts[2].AddedSize, 2);
    EXPECT_EQ(KeyRef.Parts[2].OffsetInShortKeyBuffer, 32 + 5);
    EXPECT_EQ(KeyRef.ShortKeySize(), 32 + 5 + 7);
    EXPECT_EQ(KeyRef.FullKeySize(), 32 + 5 + 32);
    std::vector<TVexKeyColumn> blob(1);
    blob[0] = {"B", 0, 1, 10, bftBlob, false, false, 20};
    TVexRecordKeyRef other;
    EXPECT_EQ(ErrorOf([&] { other.AssignColumns(blob, nullptr); }), err::IndexBlobField.Code);
}

TEST_F(RecordKeys, NullsDescendingAndCase) {
    Define(false, true);
    const int32_t one = 1, two = 2;
    const int32_t nullA = Row(nullptr, &one, "x"), valueA = Row("a", &one, "x");
    EXPECT_EQ(Short(nullA, valueA, false), -1);
    EXPECT_EQ(Short(valueA, nullA, false), 1);
    // NULL equals NULL, and the next column decides.
    const int32_t nullA2 = Row(nullptr, &two, "x");
    EXPECT_EQ(Short(nullA, nullA2, false), -1);
    // Case-insensitive: abc and ABC are one key; the integer column then decides.
    EXPECT_EQ(Short(Row("abc", &one, "x"), Row("ABC", &one, "x"), false), 0);
    EXPECT_EQ(Short(Row("abc", &one, "x"), Row("ABC", &two, "x"), false), -1);

    Define(true, false);
    EXPECT_EQ(Short(nullA, valueA, false), 1);
    EXPECT_EQ(Short(Row("abc", &one, "x"), Row("ABC", &one, "x"), false),
              1);  // abc < ABC, reversed
}

// The integer column alone decides (same text before it): signed order across zero and at the
// extremes, equal values passing to the next column, NULL first, all reversed when descending.
TEST_F(RecordKeys, IntegerColumnOrder) {
    struct Case {
        int64_t x, y;  // a value outside int32 stands for NULL
        int expected;  // ascending
    };
    constexpr int64_t kNull = INT64_MIN;
    const Case cases[] = {{1, 2, -1},          {2, 1, 1},       {-1, 1, -1},
                          {-2, -1, -1},        {0, 0, 0},       {INT32_MIN, INT32_MAX, -1},
                          {INT32_MAX, -1, 1},  {INT32_MIN, 0, -1}, {kNull, INT32_MIN, -1},
                          {INT32_MIN, kNull, 1}, {kNull, kNull, 0}, {256, 1, 1}};
    for (const bool descending : {false, true}) {
        Define(descending, false);
        for (const Case& c : cases) {
            const auto value = [](int64_t v) { return static_cast<int32_t>(v); };
            const int32_t vx = value(c.x), vy = value(c.y);
            const int32_t x = Row("same", c.x == kNull ? nullptr : &vx, "x");
            const int32_t y = Row("same", c.y == kNull ? nullptr : &vy, "x");
            // Descending reverses the text column too, but the text is equal here.
            EXPECT_EQ(Short(x, y, false), descending ? -c.expected : c.expected)
                << c.x << " " << c.y << (descending ? " descending" : "");
        }
        // Equal integers pass to the cut text column.
        const int32_t five = 5;
        EXPECT_EQ(Short(Row("same", &five, "aaaa"), Row("same", &five, "zzzz"), false), -1);
    }
}

TEST_F(RecordKeys, CutTextTiesAreSettledByTheRecords) {
    Define(false, false);
    const int32_t one = 1;
    // Equal in their first sort-key bytes, different further on.
    const int32_t x = Row("a", &one, "kkkkkkkkkkb"), y = Row("a", &one, "kkkkkkkkkkc");
    Table.Reads = 0;
    EXPECT_EQ(Short(x, y, false), 0);
    EXPECT_EQ(Table.Reads, 0);
    EXPECT_EQ(Short(x, y, true), -1);
    EXPECT_EQ(Short(y, x, true), 1);
    EXPECT_GT(Table.Reads, 0);
    // Values that differ within the kept bytes compare without reading a record; an empty
    // value's whole sort key (two level separators) fits, so equal ones need no record either.
    Table.Reads = 0;
    EXPECT_EQ(Short(Row("a", &one, "k"), Row("a", &one, "l"), true), -1);
    EXPECT_EQ(Short(Row("a", &one, ""), Row("a", &one, ""), true), 0);
    EXPECT_EQ(Table.Reads, 0);
    // A record that cannot be read is an error, not an order.
    auto kx = Key(x), ky = Key(y);
    const auto missing = test::RecordID(9999), ry = test::RecordID(y);
    EXPECT_EQ(ErrorOf([&] {
                  KeyRef.CompareShortKeys(kx.data(), ky.data(), true, 0, missing.data(), ry.data());
              }),
              err::IndexRecordNotRead.Code);
}

TEST_F(RecordKeys, PartialCompareMatchesPrefixes) {
    Define(false, false);
    const int32_t one = 1;
    const int32_t search = Row("ab", &one, "ab");
    const std::vector<uint8_t> key = Key(search);
    KeyRef.SetCompareFieldCount(1);
    TVexPartialCompareGuard partial(KeyRef, Table.Row(search), true);
    const auto order = [&](const char* a) {
        const int32_t row = Row(a, &one, "x");
        const auto entry = Key(row);
        KeyRef.LRecordBuffer = Table.Row(search);
        return KeyRef.CompareShortKeys(key.data(), entry.data(), true, 0, nullptr,
                                       test::RecordID(row).data());
    };
    EXPECT_EQ(order("ab"), 0);
    EXPECT_EQ(order("abc"), 0);
    EXPECT_EQ(order("abz"), 0);
    EXPECT_EQ(order("aa"), 1);
    EXPECT_EQ(order("b"), -1);
}

TEST_F(RecordKeys, PartialCompareOnCutText) {
    Define(false, false);
    const int32_t one = 1;
    const int32_t search = Row("a", &one, "kkk");
    const std::vector<uint8_t> key = Key(search);
    TVexPartialCompareGuard partial(KeyRef, Table.Row(search), true);
    const auto order = [&](const char* c, bool full) {
        const int32_t row = Row("a", &one, c);
        const auto entry = Key(row);
        KeyRef.LRecordBuffer = Table.Row(search);
        return KeyRef.CompareShortKeys(key.data(), entry.data(), full, 0, nullptr,
                                       test::RecordID(row).data());
    };
    EXPECT_EQ(order("kkkkkkkkkkkkz", true), 0);
    EXPECT_EQ(order("kkj", true), 1);
    EXPECT_EQ(order("kkl", true), -1);
    EXPECT_EQ(order("b", false), 1);  // decided by the primary weights alone
    EXPECT_EQ(order("z", false), -1);
}

TEST(References, OrderOfRecordIDsAndBytes) {
    const auto id = [](int32_t page, uint16_t item) {
        std::vector<uint8_t> b(6);
        TVexPageItemID{page, item}.StoreTo(b.data());
        return b;
    };
    EXPECT_EQ(TVexBTreeKeyRef::CompareReferences(id(5, 2).data(), id(5, 10).data(), 6), -1);
    EXPECT_EQ(TVexBTreeKeyRef::CompareReferences(id(5, 10).data(), id(6, 0).data(), 6), -1);
    EXPECT_EQ(TVexBTreeKeyRef::CompareReferences(id(-1, 0).data(), id(0, 0).data(), 6), -1);
    EXPECT_EQ(TVexBTreeKeyRef::CompareReferences(id(7, 1).data(), id(7, 1).data(), 6), 0);
    const uint8_t a[2] = {1, 0x80}, b[2] = {1, 0x7F};
    EXPECT_EQ(TVexBTreeKeyRef::CompareReferences(a, b, 2), 1);
}

// The sort keys of cut texts remembered during a build are the collation's own, byte for byte:
// per part (the same text under a case-sensitive and a case-insensitive part), for wide texts,
// for texts that come again, past the number of texts remembered, and after a stream of distinct
// texts has switched the remembering off.
TEST(RememberedSortKeys, AreTheCollationsKeysByteForByte) {
    // Field 0: varchar of 31 bytes at 1, in two parts; field 1: wide varchar of 15 characters at 33.
    TestTable table(66);
    std::vector<TVexKeyColumn> columns(3);
    columns[0] = {"A", 0, 1, 31, bftVarchar, false, false, 12};
    columns[1] = {"A", 0, 1, 31, bftVarchar, true, true, 12};
    columns[2] = {"W", 1, 33, 32, bftWideVarchar, false, false, 12};
    TVexRecordKeyRef remembering, plain;
    remembering.AssignColumns(columns, &table);
    plain.AssignColumns(columns, &table);
    const int32_t row = table.AddRow();
    const auto set = [&](const std::string& text) {
        table.SetText(row, 0, 1, text);
        SetBufferBit(false, 1, table.Row(row));
        std::memset(table.Row(row) + 33, 0, 32);
        for (size_t i = 0; i < text.size() && i < 15; ++i)
            PutLE16(table.Row(row) + 33 + 2 * i, static_cast<uint8_t>(text[i]));
    };
    std::vector<std::string> texts;
    // Few texts, case variants among them, again and again.
    for (int32_t i = 0; i < 3000; ++i)
        texts.push_back((i % 3 == 0 ? "Name " : "name ") + std::to_string(i % 11));
    // More distinct texts than are remembered, then the first ones again.
    for (int32_t i = 0; i < 6000; ++i) texts.push_back("text " + std::to_string(i));
    for (int32_t i = 0; i < 3000; ++i) texts.push_back("text " + std::to_string(i % 50));
    remembering.RememberSortKeys(true);
    std::vector<uint8_t> a(static_cast<size_t>(plain.ShortKeySize())), b(a.size());
    int32_t differing = 0;
    for (const std::string& text : texts) {
        set(text);
        remembering.MakeShortKeyFromRecordBuffer(table.Row(row), a.data());
        plain.MakeShortKeyFromRecordBuffer(table.Row(row), b.data());
        if (a != b) ++differing;
    }
    EXPECT_EQ(differing, 0);
    // The two parts over one text have keys of their own.
    set("Name 1");
    plain.MakeShortKeyFromRecordBuffer(table.Row(row), b.data());
    EXPECT_NE(std::vector<uint8_t>(b.begin() + 1, b.begin() + 13),
              std::vector<uint8_t>(b.begin() + 16, b.begin() + 28));
    remembering.RememberSortKeys(false);
}

}  // namespace
}  // namespace vex
