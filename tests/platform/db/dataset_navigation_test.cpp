// Navigation over the buffer ring, bookmarks and record numbers.

#include <gtest/gtest.h>

#include "platform/db/test_data.h"

namespace db::test {
namespace {

class NavigationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ds = MakePeople(20);
        source.SetDataSet(ds.get());
        link.SetBufferCount(5);
        link.SetDataSource(&source);
    }
    int32_t Id() { return ds->FieldByName("ID")->AsInteger(); }

    std::unique_ptr<MemoryDataSet> ds;
    TDataSource source;
    RecordingLink link;
};

TEST_F(NavigationTest, WalksForwardAndBackThroughMoreRecordsThanBuffers) {
    EXPECT_EQ(ds->BufferCount(), 5);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(link.WindowIds(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    std::vector<int32_t> seen;
    while (!ds->Eof()) {
        seen.push_back(Id());
        ds->Next();
        ASSERT_GE(link.ActiveRecord(), 0);
        ASSERT_LT(link.ActiveRecord(), 5);
    }
    ASSERT_EQ(seen.size(), 20u);
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(seen[i], i + 1);
    EXPECT_EQ(Id(), 20);
    EXPECT_EQ(link.WindowIds(), (std::vector<int32_t>{16, 17, 18, 19, 20}));

    std::vector<int32_t> back;
    while (!ds->Bof()) {
        back.push_back(Id());
        ds->Prior();
    }
    ASSERT_EQ(back.size(), 20u);
    EXPECT_EQ(back.front(), 20);
    EXPECT_EQ(back.back(), 1);
    EXPECT_EQ(link.WindowIds(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(NavigationTest, MoveByStopsAtTheEnds) {
    EXPECT_EQ(ds->MoveBy(7), 7);
    EXPECT_EQ(Id(), 8);
    EXPECT_EQ(ds->MoveBy(-3), 3);
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(ds->MoveBy(100), 15);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(Id(), 20);
    EXPECT_EQ(ds->MoveBy(-100), 19);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(Id(), 1);
}

TEST_F(NavigationTest, LastAndFirstFillTheRingFromTheirEnd) {
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_FALSE(ds->Bof());
    EXPECT_EQ(Id(), 20);
    EXPECT_EQ(link.WindowIds(), (std::vector<int32_t>{16, 17, 18, 19, 20}));
    EXPECT_EQ(link.ActiveRecord(), 4);
    ds->First();
    EXPECT_EQ(Id(), 1);
    EXPECT_EQ(link.ActiveRecord(), 0);
}

TEST_F(NavigationTest, BookmarksReturnToTheirRecord) {
    ds->MoveBy(12);
    const TBookmark mark = ds->GetBookmark();
    ASSERT_FALSE(mark.empty());
    ds->First();
    ds->GotoBookmark(mark);
    EXPECT_EQ(Id(), 13);
    EXPECT_TRUE(ds->BookmarkValid(mark));
    // Centred: the record sits in the middle of the window.
    EXPECT_EQ(link.WindowIds(), (std::vector<int32_t>{11, 12, 13, 14, 15}));

    ds->Delete();
    EXPECT_FALSE(ds->BookmarkValid(mark));
    EXPECT_THROW(ds->GotoBookmark(mark), EDatabaseError);
}

TEST_F(NavigationTest, RecNoAndRecordCount) {
    EXPECT_EQ(ds->RecordCount(), 20);
    ds->MoveBy(9);
    EXPECT_EQ(ds->RecNo(), 10);
    ds->SetRecNo(3);
    EXPECT_EQ(Id(), 3);
    ds->Insert();
    EXPECT_EQ(ds->RecNo(), -1);
    ds->Cancel();
}

TEST_F(NavigationTest, ShrinkingTheWindowKeepsTheActiveRecord) {
    ds->MoveBy(4);
    link.SetBufferCount(2);
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(ds->BufferCount(), 2);
    ds->Next();
    EXPECT_EQ(Id(), 6);
    link.SetBufferCount(8);
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(link.RecordCount(), 8);
}

TEST(NavigationEmpty, EmptyDatasetIsBofAndEof) {
    auto ds = MakePeople(0);
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->GetBookmark().empty());
    EXPECT_EQ(ds->MoveBy(1), 0);
    EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
    EXPECT_THROW(ds->Delete(), EDatabaseError);
}

TEST(NavigationEmpty, OpenAndCloseFireTheirEventsAndClosedAccessFails) {
    MemoryDataSet ds({{"ID", ftInteger}});
    std::vector<std::string> log;
    ds.BeforeOpen = [&](TDataSet&) { log.push_back("BeforeOpen"); };
    ds.AfterOpen = [&](TDataSet&) { log.push_back("AfterOpen"); };
    ds.BeforeClose = [&](TDataSet&) { log.push_back("BeforeClose"); };
    ds.AfterClose = [&](TDataSet&) { log.push_back("AfterClose"); };
    ds.Open();
    ds.Close();
    EXPECT_EQ(log,
              (std::vector<std::string>{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
    EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
    EXPECT_THROW(ds.Next(), EDatabaseError);
    try {
        ds.SetName("People");
        ds.Next();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "People: Cannot perform this operation on a closed dataset");
    }
}

}  // namespace
}  // namespace db::test
