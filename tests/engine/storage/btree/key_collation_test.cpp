// Keys of text columns cut to their indexed size: the tree's order, every search and every range
// must agree with the order of the whole values under the engine's collation, for case and accent
// variants that differ only at the lower levels of the collation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/btree/btree_page.h"
#include "engine/storage/btree/record_key_ref.h"
#include "fixtures/btree_fixtures.h"
#include "platform/rtl/collation.h"

namespace vex {
namespace {

using test::MemoryPages;
using test::TestTable;
using test::TreeHandle;

constexpr int32_t kValueOffset = 1;
// Roomy enough for the longest random text, 7 letters of 2 bytes each.
constexpr int32_t kValueSize = 33;

// The parameter is the column's case-insensitivity. Rows live in Table and their texts also in
// Texts, so expected results come from whole values and never from the cut keys under test.
class CutTextKeys : public ::testing::TestWithParam<bool> {
  protected:
    CutTextKeys() : Pages(256), Table(kValueOffset + kValueSize) {
        TVexKeyColumn column;
        column.FieldName = "T";
        column.MemoryOffset = kValueOffset;
        column.MemoryDataSize = kValueSize;
        column.DataType = bftVarchar;
        column.CaseInsensitive = GetParam();
        // Random texts reach 14 bytes, so many do not fit the indexed size and their keys tie with
        // those of other texts.
        column.MaxIndexedSize = 5;
        // The table is handed over because a cut key cannot settle a tie alone; the whole values
        // have to come from the rows.
        KeyRef.AssignColumns({column}, &Table);
        KeyRef.SetReferenceSize(6);
    }

    // Draws 1 to 7 letters from a few that differ mainly in case and accent, so that texts often
    // agree at the first level. Accented letters take two bytes in UTF-8, so a limit in bytes can
    // fall inside one.
    static std::string RandomText(std::mt19937& gen) {
        static const char* const kLetters[] = {"a", "A", "\xc3\xa1", "\xc3\x81", "b",
                                               "B", "e", "\xc3\xa9", "E",        "\xc3\x89"};
        std::string s;
        const int n = 1 + static_cast<int>(gen() % 7);
        for (int i = 0; i < n; ++i) s += kLetters[gen() % 10];
        return s;
    }
    int32_t AddRow(const std::string& text) {
        const int32_t row = Table.AddRow();
        Table.SetText(row, 0, kValueOffset, text);
        // Texts is indexed by row number, so each row of the table must be added through this
        // method.
        Texts.push_back(text);
        return row;
    }
    // The full index order: whole texts first, then the row number, as the tree orders equal
    // values by record ID.
    int Compare(int32_t rowA, int32_t rowB) const {
        const int c = rtl::CompareTextUtf8(Texts[size_t(rowA)], Texts[size_t(rowB)], GetParam());
        return c != 0 ? c : (rowA < rowB ? -1 : (rowA > rowB ? 1 : 0));
    }
    // Leaves the row number out, since a search condition looks at the value alone and equal texts
    // must all satisfy scEqual.
    int CompareText(const std::string& a, const std::string& b) const {
        return rtl::CompareTextUtf8(a, b, GetParam());
    }
    std::vector<uint8_t> ShortKey(int32_t row) {
        std::vector<uint8_t> key(static_cast<size_t>(KeyRef.ShortKeySize()), 0);
        KeyRef.MakeShortKeyFromRecordBuffer(Table.Row(row), key.data());
        return key;
    }
    int32_t RowOf(const std::vector<uint8_t>& entry) const {
        // The record ID follows directly after the short key, and its page number is the row.
        return TVexPageItemID::LoadFrom(entry.data() + KeyRef.ShortKeySize()).PageNo;
    }

    MemoryPages Pages;
    TestTable Table;
    TVexRecordKeyRef KeyRef;
    std::vector<std::string> Texts;
};

TEST_P(CutTextKeys, ShortKeysNeverContradictTheWholeValues) {
    // Whole "Abc" < "abd" (first level), while the cut "ab" would sort after "Ab" (third level).
    const int32_t a = AddRow("Abc"), b = AddRow("abd");
    EXPECT_LE(
        KeyRef.CompareShortKeys(ShortKey(a).data(), ShortKey(b).data(), false, 0, nullptr, nullptr),
        0);
    std::mt19937 gen(5);
    for (int i = 0; i < 3000; ++i) {
        const int32_t x = AddRow(RandomText(gen)), y = AddRow(RandomText(gen));
        const int whole = CompareText(Texts[size_t(x)], Texts[size_t(y)]);
        // Without record IDs just the cut keys can be compared.
        const int cut = KeyRef.CompareShortKeys(ShortKey(x).data(), ShortKey(y).data(), false, 0,
                                                nullptr, nullptr);
        // A cut key may tie where the values differ, never order them the other way.
        ASSERT_TRUE(cut == 0 || cut == whole) << Texts[size_t(x)] << " " << Texts[size_t(y)];
        const auto idX = test::RecordID(x), idY = test::RecordID(y);
        // With the record IDs given, ties between cut keys must be settled by the whole values.
        const int full = KeyRef.CompareShortKeys(ShortKey(x).data(), ShortKey(y).data(), true, 0,
                                                 idX.data(), idY.data());
        // The two rows always differ, yet equal texts must still give 0: the IDs serve to find the
        // values and do not break ties here.
        ASSERT_EQ(full, whole) << Texts[size_t(x)] << " " << Texts[size_t(y)];
    }
}

TEST_P(CutTextKeys, SearchesAndRangesMatchAFullScan) {
    TreeHandle tree(Pages, KeyRef);
    std::mt19937 gen(GetParam() ? 21 : 12);
    std::vector<int32_t> rows;
    for (int i = 0; i < 500; ++i) rows.push_back(AddRow(RandomText(gen)));
    for (const int32_t row : rows) tree.Insert(ShortKey(row).data(), test::RecordID(row).data());
    tree.Check();

    std::sort(rows.begin(), rows.end(), [&](int32_t x, int32_t y) { return Compare(x, y) < 0; });
    std::vector<int32_t> inTree;
    for (const auto& e : tree.Entries()) inTree.push_back(RowOf(e));
    // Also proves that rows with equal texts stand in row order.
    ASSERT_EQ(inTree, rows);

    auto satisfies = [&](int c, TVexSearchCondition cond) {
        switch (cond) {
            case scEqual:
                return c == 0;
            case scLower:
                return c < 0;
            case scGreater:
                return c > 0;
            case scLowerEqual:
                return c <= 0;
            case scGreaterEqual:
                return c >= 0;
            default:
                return true;
        }
    };
    for (int i = 0; i < 150; ++i) {
        // Even turns probe with a text that is in the tree, odd ones with a random text that may
        // be missing.
        const std::string probeText =
            i % 2 ? RandomText(gen) : Texts[size_t(rows[gen() % rows.size()])];
        // The probe gets a row so that its key can be made from a record buffer, but it goes
        // neither into the tree nor into rows, so it must not turn up in a result.
        const int32_t probe = AddRow(probeText);
        const std::vector<uint8_t> key = ShortKey(probe);
        for (const auto cond : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
            std::vector<int32_t> match;
            // Rows are sorted by now, so match comes out in index order, judged by the whole probe
            // text.
            for (const int32_t row : rows)
                if (satisfies(CompareText(Texts[size_t(row)], probeText), cond))
                    match.push_back(row);
            for (const bool first : {true, false}) {
                TVexKeyPath path;
                const bool found = tree.Root().FindByCondition(0, first, key.data(), cond, path);
                ASSERT_EQ(found, !match.empty()) << probeText << " " << int(cond);
                if (found) {
                    // The exact row is expected, not just an equal text: among equal texts the
                    // first search must give the lowest row and the last search the highest.
                    ASSERT_EQ(RowOf(tree.EntryAt(path)), first ? match.front() : match.back())
                        << probeText << " " << int(cond) << " " << first;
                }
            }
            // The range itself: from the first entry that satisfies the condition onwards, by
            // the sibling links, as a forward scan reads it.
            if (cond != scGreaterEqual || match.empty()) continue;
            TVexKeyPath path;
            ASSERT_TRUE(tree.Root().FindByCondition(0, true, key.data(), cond, path));
            std::vector<int32_t> scanned;
            int32_t entry = path.Last().EntryNo;
            // The found entry number applies to the first leaf alone; later leaves are read from
            // entry 0. A right link of -1 ends the chain.
            for (int32_t pageNo = path.Last().PageNo; pageNo != -1; entry = 0) {
                TVexBTreePage leaf = tree.Access().GetIndexPage(0, pageNo);
                for (int32_t e = entry; e < leaf.EntryCount(); ++e)
                    scanned.push_back(TVexPageItemID::LoadFrom(leaf.GetPReference(e)).PageNo);
                // The link is read while the leaf is still held, which is why the loop header does
                // not advance the page number.
                pageNo = leaf.RightPageNo();
            }
            ASSERT_EQ(scanned, match) << probeText;
        }
    }
    // Deleting by key and record ID finds every entry through the cut keys.
    for (size_t i = 0; i < rows.size(); i += 2)
        ASSERT_TRUE(tree.Delete(ShortKey(rows[i]).data(), test::RecordID(rows[i]).data()));
    tree.Check();
    // Of 500 rows, those at even positions are deleted, which leaves 250.
    EXPECT_EQ(tree.Entries().size(), rows.size() / 2);
}

// Runs each test for both values, so the column, the expected order and the random seed of the
// search test change together.
INSTANTIATE_TEST_SUITE_P(CaseSensitiveAndNot, CutTextKeys, ::testing::Bool());

}  // namespace
}  // namespace vex
