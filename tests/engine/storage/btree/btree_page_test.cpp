// Trees of small index pages: inserts in every order with splits, deletes down to empty with
// merges, duplicate keys, searches by condition against an ordered oracle, key size bounds and
// damaged pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/storage/btree/btree_page.h"
#include "engine/storage/btree/record_key_ref.h"
#include "engine/storage/errors.h"
#include "fixtures/btree_fixtures.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::MemoryPages;
using test::TreeHandle;

// (key, row) pairs in index order: the oracle.
using Entry = std::pair<int32_t, int32_t>;

// Keys of one signed 32-bit column; references are record IDs (row, 0).
class IntTree : public ::testing::Test {
  protected:
    // The key is one stored 4-byte column at offset 1, so a key has 5 bytes and, with the 6-byte
    // reference, a leaf entry has 11. Small pages keep leaves at 18 entries, so a few hundred keys
    // already give several levels.
    explicit IntTree(int32_t pageSize = 256) : Pages(pageSize) {
        TVexKeyColumn column;
        column.FieldName = "N";
        column.MemoryOffset = 1;
        column.MemoryDataSize = 4;
        column.DataType = bftSignedInt32;
        KeyRef.AssignColumns({column}, nullptr);
        KeyRef.SetReferenceSize(6);
        Tree = std::make_unique<TreeHandle>(Pages, KeyRef);
    }
    // Builds the stored form of a key: byte 0 stays zero and the number follows in little-endian
    // order at offset 1, which must agree with the column's MemoryOffset.
    static std::vector<uint8_t> Key(int32_t v) {
        std::vector<uint8_t> key(5, 0);
        PutLEInt32(key.data() + 1, v);
        return key;
    }
    // Keeps tree and oracle in step. Each (key, row) pair must be new: the set would swallow a
    // repeated one, and CheckAll would then compare different counts.
    void Insert(int32_t key, int32_t row) {
        Tree->Insert(Key(key).data(), test::RecordID(row).data());
        Oracle.insert({key, row});
    }
    // Erases from the oracle whether or not the pair is there and returns what the tree reports,
    // so callers must check the result themselves.
    bool Delete(int32_t key, int32_t row) {
        Oracle.erase({key, row});
        return Tree->Delete(Key(key).data(), test::RecordID(row).data());
    }
    // An entry is the 5 key bytes followed by the record ID, whose page number carries the row.
    static Entry Decode(const std::vector<uint8_t>& e) {
        return {GetLEInt32(e.data() + 1), TVexPageItemID::LoadFrom(e.data() + 5).PageNo};
    }
    // The whole tree against the oracle: links, separators and leaf order.
    void CheckAll() {
        // The structure is checked before the contents are read. A failed ASSERT here leaves just
        // this helper, so the calling test goes on.
        Tree->Check();
        std::vector<Entry> got;
        for (const auto& e : Tree->Entries()) got.push_back(Decode(e));
        ASSERT_EQ(got, std::vector<Entry>(Oracle.begin(), Oracle.end()));
    }

    MemoryPages Pages;
    TVexRecordKeyRef KeyRef;
    // Built on Pages and KeyRef, so it is declared after them and destroyed before them.
    std::unique_ptr<TreeHandle> Tree;
    // The set orders pairs by key and then by row, the same order the tree gives equal keys
    // through their references.
    std::set<Entry> Oracle;
};

TEST_F(IntTree, InsertsInEveryOrderThenDeletesDownToAnEmptyRoot) {
    constexpr int32_t kPhase = 33334;  // three phases: 100,002 keys
    int32_t row = 0;
    for (int32_t i = 0; i < kPhase; ++i) Insert(i, row++);
    CheckAll();
    const int32_t depth = Tree->Depth();
    // Even full pages need four levels: 33334 keys at 18 a leaf make 1852 leaves, and at 9 bytes a
    // node entry, 22 to a node, these need 85 nodes, then 4, then a root.
    EXPECT_GE(depth, 4);
    // These keys all lie above the first phase and come in descending order, so each one lands
    // just before the one inserted ahead of it.
    for (int32_t i = 2 * kPhase; i >= kPhase; --i) Insert(i, row++);
    CheckAll();
    std::mt19937 gen(7);
    // Random keys may be negative or repeat earlier ones; the ever-growing row number keeps the
    // pairs distinct.
    for (int32_t i = 0; i < kPhase; ++i)
        Insert(static_cast<int32_t>(gen() % 1000000) - 500000, row++);
    CheckAll();
    // Committing needs every page put back.
    Pages.ApplyChanges(Tree->Session);

    // A copy is needed because Delete erases from the oracle while the loop runs.
    std::vector<Entry> order(Oracle.begin(), Oracle.end());
    std::shuffle(order.begin(), order.end(), gen);
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(Delete(order[i].first, order[i].second));
        if (i == order.size() / 2) CheckAll();
    }
    CheckAll();
    Pages.ApplyChanges(Tree->Session);
    // Merges gave every page back but the root, which is an empty leaf again.
    EXPECT_EQ(Pages.Store.size(), 1u);
    TVexBTreePage root = Tree->Root();
    EXPECT_TRUE(root.IsLeaf());
    EXPECT_TRUE(root.IsRoot());
    EXPECT_EQ(root.EntryCount(), 0);
    // Deleting from an empty root reports false and raises nothing.
    EXPECT_FALSE(Delete(5, 5));
}

TEST_F(IntTree, RootSplitKeepsItsPageAndZeroKeyInEntryZero) {
    // Fills the root exactly: 18 entries of 11 bytes take 198 of the 216 data bytes, and the
    // page's own 18 bytes take the rest. Keys start at 1, so a zero key in the root cannot be a
    // copy of the lowest key.
    for (int32_t i = 0; i < 18; ++i) Insert(i + 1, i);
    EXPECT_TRUE(Tree->Root().IsLeaf());
    Insert(100, 100);  // the 19th entry overflows the 18-entry root
    TVexBTreePage root = Tree->Root();
    // The tree is reached through its root page number, so a split must move the entries into
    // children and leave the root where it is.
    EXPECT_EQ(root.PageNo(), Tree->RootPageNo);
    ASSERT_FALSE(root.IsLeaf());
    ASSERT_EQ(root.EntryCount(), 2);
    const std::vector<uint8_t> zero(5, 0);
    EXPECT_EQ(std::memcmp(root.GetPKey(0), zero.data(), 5), 0);
    TVexBTreePage left = Tree->Access().GetIndexPage(0, root.ChildPageNo(0));
    TVexBTreePage right = Tree->Access().GetIndexPage(0, root.ChildPageNo(1));
    EXPECT_EQ(left.EntryCount(), 9);  // odd count: the right half takes one more
    EXPECT_EQ(right.EntryCount(), 10);
    EXPECT_EQ(left.RightPageNo(), right.PageNo());
    EXPECT_EQ(right.LeftPageNo(), left.PageNo());
}

TEST_F(IntTree, DuplicateKeysAcrossLeavesAreFoundAndDeletedByReference) {
    std::mt19937 gen(3);
    // Seven keys over 3000 rows give over 400 entries a key, more than 20 full leaves each.
    for (int32_t row = 0; row < 3000; ++row) Insert(static_cast<int32_t>(gen() % 7), row);
    CheckAll();
    // Each key runs over many leaves; the node tie-break finds the right leaf by reference.
    for (int32_t row = 0; row < 3000; row += 3) {
        // The set is ordered by key, so finding a row takes a linear scan; rows are unique, so the
        // match is the right one.
        const auto it = std::find_if(Oracle.begin(), Oracle.end(),
                                     [&](const Entry& e) { return e.second == row; });
        // Copied out, since Delete erases the element the iterator points to.
        const int32_t key = it->first;
        TVexKeyPath path;
        ASSERT_TRUE(Tree->Root().FindEntry(0, Key(key).data(), test::RecordID(row).data(), path));
        EXPECT_EQ(Decode(Tree->EntryAt(path)), Entry(key, row));
        ASSERT_TRUE(Delete(key, row));
        // Goes to the tree directly because the oracle has already dropped the pair. It must fail
        // although many entries with the same key remain.
        EXPECT_FALSE(Tree->Delete(Key(key).data(), test::RecordID(row).data()));
    }
    CheckAll();
}

TEST_F(IntTree, EveryConditionAtBetweenAndBeyondKeys) {
    std::mt19937 gen(11);
    // Keys are even numbers from 0 to 298, so odd probes fall between keys, and the probe range of
    // -3 to 303 reaches past both ends.
    for (int32_t row = 0; row < 400; ++row) Insert(2 * static_cast<int32_t>(gen() % 150), row);
    CheckAll();
    const std::vector<Entry> all(Oracle.begin(), Oracle.end());
    auto satisfies = [](int32_t k, int32_t probe, TVexSearchCondition c) {
        switch (c) {
            case scEqual:
                return k == probe;
            case scLower:
                return k < probe;
            case scGreater:
                return k > probe;
            case scLowerEqual:
                return k <= probe;
            case scGreaterEqual:
                return k >= probe;
            default:
                return true;
        }
    };
    for (int32_t probe = -3; probe <= 303; ++probe) {
        for (const auto c : {scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
            for (const bool first : {true, false}) {
                std::vector<Entry> match;
                // The oracle is sorted, so the front and back of match are the first and last
                // entries the search may stop at.
                for (const Entry& e : all)
                    if (satisfies(e.first, probe, c)) match.push_back(e);
                TVexKeyPath path;
                const bool found =
                    Tree->Root().FindByCondition(0, first, Key(probe).data(), c, path);
                ASSERT_EQ(found, !match.empty()) << probe << " " << int(c) << " " << first;
                if (!found) continue;
                const Entry got = Decode(Tree->EntryAt(path));
                // Among equal keys any entry may come first; the key must be the extreme one.
                EXPECT_EQ(got.first, first ? match.front().first : match.back().first)
                    << probe << " " << int(c) << " " << first;
                // The path holds one item for each level, from the root to the leaf.
                EXPECT_EQ(path.Count, Tree->Depth());
            }
        }
    }
}

TEST_F(IntTree, KeysTooLargeForThePagesAreRefused) {
    // 256-byte pages: 216 data bytes; a node needs 18 + 3 * (key + 4).
    EXPECT_NO_THROW(CheckIndexKeySize(62, 6, 216));
    // With 62 bytes the sum is 18 + 3 * 66 = 216 and just fits; with 63 it is 219.
    EXPECT_EQ(ErrorOf([] { CheckIndexKeySize(63, 6, 216); }), err::IndexKeyTooLarge.Code);

    // A tree whose stored key size no longer fits (made for larger pages) refuses inserts
    // before anything is written.
    TVexRecordKeyRef big;
    TVexKeyColumn column;
    column.MemoryOffset = 1;
    column.MemoryDataSize = 150;
    column.DataType = bftSignedInt64;
    big.AssignColumns({column}, nullptr);
    big.SetReferenceSize(6);
    EXPECT_EQ(ErrorOf([&] { CheckIndexKeySize(big.ShortKeySize(), 6, Pages.PageDataSize()); }),
              err::IndexKeyTooLarge.Code);
    TreeHandle tree(Pages, big);
    std::vector<uint8_t> key(static_cast<size_t>(big.ShortKeySize()), 0);
    // The tree can be set up with this key; the refusal comes from the insert, with a code of its
    // own.
    EXPECT_EQ(ErrorOf([&] { tree.Insert(key.data(), test::RecordID(1).data()); }),
              err::IndexEntryTooLarge.Code);
    EXPECT_EQ(tree.Root().EntryCount(), 0);
}

TEST_F(IntTree, DamagedPagesRaiseInsteadOfLoopingOrOverrunning) {
    for (int32_t row = 0; row < 500; ++row) Insert(row, row);
    int32_t leafNo, nodeNo;
    {
        TVexBTreePage root = Tree->Root();
        nodeNo = root.ChildPageNo(0);
        // 500 keys need at least 28 leaves, more than the 22 entries a root can hold, so the
        // root's child is a node and the leaf lies a level below.
        leafNo = Tree->Access().GetIndexPage(0, nodeNo).ChildPageNo(0);
    }
    // Key 1 sits in the leftmost leaf, so this search passes through both the node and the leaf
    // that get damaged.
    auto search = [&] {
        TVexKeyPath path;
        Tree->Root().FindByCondition(0, true, Key(1).data(), scEqual, path);
    };
    // An entry count beyond what the page holds.
    {
        TVexBTreePage leaf = Tree->Access().GetIndexPage(0, leafNo);
        leaf.SetEntryCount(4000);
    }
    EXPECT_EQ(ErrorOf(search), err::IndexPageDamaged.Code);
    Pages.CancelChanges(0);  // nothing was committed: start again from a sound tree
    // The cancelled pages held the old tree, so a new handle starts another one, and the oracle is
    // emptied to match.
    Tree = std::make_unique<TreeHandle>(Pages, KeyRef);
    Oracle.clear();
    for (int32_t row = 0; row < 500; ++row) Insert(row, row);
    {
        TVexBTreePage root = Tree->Root();
        nodeNo = root.ChildPageNo(0);
        // A child link back to the root: a cycle through the levels.
        TVexBTreePage node = Tree->Access().GetIndexPage(0, nodeNo);
        // In a node the reference is the child's page number. A descent now goes root, node, root,
        // node until the path reaches its depth limit.
        PutLEInt32(node.GetPReference(0), Tree->RootPageNo);
    }
    EXPECT_EQ(ErrorOf(search), err::KeyPathTooDeep.Code);
    EXPECT_EQ(ErrorOf([&] {
                  std::vector<uint8_t> key(5), ref(6);
                  // Takes the first entry at each level without a search key, so it runs into the
                  // same cycle.
                  Tree->Root().GetFirstEntry(0, key.data(), ref.data());
              }),
              err::KeyPathTooDeep.Code);
    const int32_t checked = ErrorOf([&] { Tree->Check(); });
    // Which link rule breaks first depends on the order of the checks, so any of the three codes
    // will do.
    EXPECT_TRUE(checked == err::IndexCircularLinks.Code || checked == err::IndexLeftLink.Code ||
                checked == err::IndexRightLink.Code)
        << checked;
    // A key below all others descends through the damaged link. The tree is called directly, so
    // the oracle does not gain a pair that was never stored.
    EXPECT_EQ(ErrorOf([&] { Tree->Insert(Key(-5).data(), test::RecordID(9999).data()); }),
              err::KeyPathTooDeep.Code);
    // Every page was put back on the way out.
    for (int32_t i = 0; i < Pages.FindSession(0)->DirtyPages->Count(); ++i)
        EXPECT_EQ(Pages.FindSession(0)->DirtyPages->PageAt(i)->UseCount(), 0);
}

TEST(KeyPath, BoundedDepthAndNumbering) {
    TVexKeyPath path;
    // AddItem takes the page number, the entry number and the page's entry count.
    for (int32_t i = 0; i < MaxKeyPathDepth; ++i) path.AddItem(i, 0, 1);
    EXPECT_EQ(ErrorOf([&] { path.AddItem(99, 0, 1); }), err::KeyPathTooDeep.Code);
    // The refused item must not be counted.
    EXPECT_EQ(path.Count, MaxKeyPathDepth);

    TVexKeyPath p;
    p.AddItem(1, 2, 5);
    p.AddItem(2, 0, 4);
    // The path and its number must convert both ways with the same argument, 9: entries 2 and 0
    // give 31, and 31 gives them back.
    EXPECT_EQ(p.GetBitmapRecNoByIndexPosition(9), 31);
    TVexKeyPath back;
    back.FillItemsByBitmapRecNo(31, 9);
    ASSERT_EQ(back.Count, 2);
    EXPECT_EQ(back.Item(0).EntryNo, 2);
    EXPECT_EQ(back.Item(1).EntryNo, 0);

    TVexKeyPath q;
    q.AddItem(1, 1, 2);
    q.AddItem(2, 0, 4);
    // Entry 1 of 2 has half the tree before it and entry 0 of 4 adds nothing, so the result is
    // 0.5: a fraction of one, not of a hundred.
    EXPECT_DOUBLE_EQ(q.GetApproxRecNoInPercents(), 0.5);
    EXPECT_EQ(ErrorOf([&] { q.Compare(path); }), err::KeyPathDepthsDiffer.Code);
    TVexKeyPath other;
    other.AddItem(1, 1, 2);
    // Both paths take root entry 1 but arrive at different pages, 2 and 7, which cannot happen
    // within one unchanged tree.
    other.AddItem(7, 0, 4);
    EXPECT_EQ(ErrorOf([&] { q.Compare(other); }), err::KeyPathPagesDiffer.Code);
    TVexKeyPath r;
    r.Assign(q);
    // The root entries tie, so the leaf entries decide: 0 against 3. Changing r must leave q as it
    // was.
    r.Item(1).EntryNo = 3;
    EXPECT_EQ(q.Compare(r), -1);
    EXPECT_EQ(r.Compare(q), 1);
    EXPECT_EQ(q.Compare(q), 0);
}

}  // namespace
}  // namespace vex
