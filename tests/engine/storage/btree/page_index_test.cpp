// Record-page and BLOB-page indexes: page choice for new records and BLOBs, amounts, walking the
// record pages and the record-number conversions, over trees of small pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/storage/btree/page_index.h"
#include "engine/storage/errors.h"
#include "fixtures/btree_fixtures.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::MemoryPages;

class RecordPages : public ::testing::Test {
  protected:
    RecordPages() : Pages(128), Index(&Pages) {
        Index.SetMaxRecordsOnPage(10);
        Index.CreateIndex(0);
    }
    MemoryPages Pages;
    TVexBTreeRecordPageIndex Index;
};

TEST_F(RecordPages, ChoosesPagesFromTheEndsOfTheIndex) {
    int32_t page = -1;
    EXPECT_FALSE(Index.FindPageForNewRecord(0, page));
    Index.AddRecord(0, 5, 10);
    Index.AddRecord(0, 9, 4);
    Index.AddRecord(0, 12, 10);
    ASSERT_TRUE(Index.FindPageForNewRecord(0, page));
    EXPECT_EQ(page, 9);
    for (int i = 0; i < 6; ++i) Index.AddRecord(0, 9, 1);
    EXPECT_EQ(ErrorOf([&] { Index.AddRecord(0, 9, 1); }), err::PageIndexPageFull.Code);
    EXPECT_FALSE(Index.FindPageForNewRecord(0, page));  // 12, 9 backwards; 5, 9 forwards
    Index.DeleteRecord(0, 5, 9);
    ASSERT_TRUE(Index.FindPageForNewRecord(0, page));
    EXPECT_EQ(page, 5);
}

// The entry FindPageForNewRecord stops at is handed to AddRecord, which then needs no search:
// the count must land on that page's entry whether it was found in the last leaf or the first,
// and an entry that is not the page's (the tree changed meanwhile) must not take it.
TEST_F(RecordPages, AddsToTheEntryTheSearchFound) {
    // Three levels of 13-entry leaves; every page full except the ones opened below.
    for (int32_t p = 0; p < 300; ++p) Index.AddRecord(0, 1000 + 3 * p, 10);
    struct Case {
        int32_t Opened;  // the one page with room
    };
    int64_t total = 300 * 10;
    for (const Case c : {Case{1000 + 3 * 299}, Case{1000 + 3 * 298}, Case{1000}, Case{1003}}) {
        SCOPED_TRACE(c.Opened);
        Index.DeleteRecord(0, c.Opened, 7);
        total -= 3;
        int32_t page = -1;
        TVexKeyPath found;
        ASSERT_TRUE(Index.FindPageForNewRecord(0, page, &found));
        ASSERT_EQ(page, c.Opened);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Index.FindPageForNewRecord(0, page, &found));
            Index.AddRecord(0, page, 1, &found);
            ++total;
        }
        Index.Validate(0, total);
        EXPECT_FALSE(Index.FindPageForNewRecord(0, page, &found));
    }
    // A stale entry: found names page 1000's entry, the count goes to 1003 all the same.
    Index.DeleteRecord(0, 1000, 9);
    Index.DeleteRecord(0, 1003, 9);
    int32_t page = -1;
    TVexKeyPath found;
    ASSERT_TRUE(Index.FindPageForNewRecord(0, page, &found));
    ASSERT_EQ(page, 1000);
    Index.AddRecord(0, 1003, 1, &found);
    Index.Validate(0, total - 1);
    EXPECT_EQ(ErrorOf([&] { Index.AddRecord(0, 1003, 1, &found); }),
              err::PageIndexPageFull.Code);
    Index.AddRecord(0, 1000, 1, &found);
    Index.Validate(0, total);
}

TEST_F(RecordPages, WalksAndConvertsRecordNumbersOverManyLeaves) {
    // 128-byte pages hold 13 entries a leaf: 300 pages make a tree of three levels.
    std::vector<int32_t> counts;
    int64_t total = 0;
    for (int32_t p = 0; p < 300; ++p) {
        const int32_t count = 1 + p % 7;
        Index.AddRecord(0, 1000 + 3 * p, count);
        counts.push_back(count);
        total += count;
    }
    Index.Validate(0, total);
    EXPECT_EQ(ErrorOf([&] { Index.Validate(0, total + 1); }), err::RecordPageIndexInvalid.Code);

    int32_t page = -1, next = -1;
    ASSERT_TRUE(Index.GetFirstRecordPage(0, page));
    EXPECT_EQ(page, 1000);
    int visited = 1;
    while (Index.GetNextRecordPage(0, page, next)) {
        EXPECT_EQ(next, page + 3);
        page = next;
        ++visited;
    }
    EXPECT_EQ(visited, 300);
    ASSERT_TRUE(Index.GetLastRecordPage(0, page));
    EXPECT_EQ(page, 1000 + 3 * 299);
    ASSERT_TRUE(Index.GetPriorRecordPage(0, page, next));
    EXPECT_EQ(next, page - 3);
    // From a page the index no longer names, the walk goes on from the nearest page.
    ASSERT_TRUE(Index.GetNextRecordPage(0, 1001, next));
    EXPECT_EQ(next, 1003);
    ASSERT_TRUE(Index.GetPriorRecordPage(0, 1001, next));
    EXPECT_EQ(next, 1000);
    EXPECT_FALSE(Index.GetNextRecordPage(0, 1000 + 3 * 299 + 1, next));
    EXPECT_FALSE(Index.GetPriorRecordPage(0, 999, next));

    int64_t recNo = 0;
    for (int32_t p = 0; p < 300; ++p) {
        for (int32_t r = 0; r < counts[size_t(p)]; r += 3) {
            int32_t gotPage = -1, onPage = -1;
            Index.GetRecordByRecNo(0, recNo + r, gotPage, onPage);
            ASSERT_EQ(gotPage, 1000 + 3 * p);
            ASSERT_EQ(onPage, r);
            int64_t back = -1;
            Index.GetRecNoByRecord(0, gotPage, onPage, back);
            ASSERT_EQ(back, recNo + r);
        }
        recNo += counts[size_t(p)];
    }
    int32_t gotPage, onPage;
    EXPECT_EQ(ErrorOf([&] { Index.GetRecordByRecNo(0, total, gotPage, onPage); }),
              err::PageIndexRecNoTooLarge.Code);

    // Pages that lose their last record leave the index, and walks skip them.
    for (int32_t p = 0; p < 300; p += 2) Index.DeleteRecord(0, 1000 + 3 * p, 0);
    ASSERT_TRUE(Index.GetFirstRecordPage(0, page));
    EXPECT_EQ(page, 1003);
    ASSERT_TRUE(Index.GetNextRecordPage(0, page, next));
    EXPECT_EQ(next, 1009);
    EXPECT_EQ(ErrorOf([&] { Index.DeleteRecord(0, 1000, 0); }),
              err::PageIndexSubtractPageUnknown.Code);
    Pages.ApplyChanges(0);

    Index.EmptyIndex(0);
    EXPECT_FALSE(Index.GetFirstRecordPage(0, page));
    Pages.ApplyChanges(0);
    EXPECT_EQ(Pages.Store.size(), 1u);
    Index.DropIndex(0);
    Pages.ApplyChanges(0);
    EXPECT_TRUE(Pages.Store.empty());
    EXPECT_EQ(ErrorOf([&] { Index.AddRecord(0, 1, 1); }), err::PageIndexAddNoTree.Code);
}

TEST(BlobPages, AmountsUpToThePageDataSize) {
    MemoryPages pages(256);  // 216 data bytes: a page takes blobs while the sum stays below 214
    TVexBTreeBlobPageIndex index(&pages);
    index.CreateIndex(0);
    EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 7), -1);
    index.AddBlob(0, 250, 7);  // a new entry is stored without the room test
    EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 7), 250);
    index.AddBlob(0, 100, 8);
    EXPECT_EQ(ErrorOf([&] { index.AddBlob(0, 114, 8); }), err::PageIndexPageFull.Code);
    index.AddBlob(0, 113, 8);
    EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 8), 213);
    int32_t page = -1;
    EXPECT_FALSE(index.FindPageForNewBlob(0, 1, page));
    index.DeleteBlob(0, 113, 8);
    ASSERT_TRUE(index.FindPageForNewBlob(0, 20, page));
    EXPECT_EQ(page, 8);
    index.DeleteBlob(0, 100, 8);
    EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 8), -1);
}

}  // namespace
}  // namespace vex
