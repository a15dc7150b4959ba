// Transactions of the in-process stores ("MEMORY", "TEMP") through sessions and local cursors:
// a rollback takes back the session's own record changes and no other session's, and the
// indexes always agree with the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/session/local_cursor_fixture.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

class InProcessTransactionTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        Table =
            std::string("TX_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : Table)
            if (ch == '/') ch = '_';
        A = ConnectedSession(GetParam());
        B = ConnectedSession(GetParam());
    }
    void TearDown() override {
        if (A->TableExists(Table)) TTestCursor(*A, Table).DeleteTable();
    }
    bool IsTemp() const { return std::string(GetParam()) == "TEMP"; }

    // The IDs in physical order and in the unique index's order must hold the same rows, and
    // each one must be found by its key.
    static std::vector<int32_t> CheckedIds(TTestCursor& c) {
        c.SetIndexName("");
        std::vector<int32_t> scan = c.Ids();
        c.SetIndexName("BY_ID");
        const std::vector<int32_t> indexed = c.Ids();
        std::vector<int32_t> sorted = scan;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(indexed, sorted) << "the index disagrees with the records";
        uint8_t* key = c.AllocateKeyRecordBuffer();
        for (const int32_t id : scan) {
            c.InternalInitKeyBuffer(key);
            c.SetFieldData(IdNo, &id, key);
            c.Buffers.FKeyBuffer = key;
            c.Buffers.FKeyFieldCount = 1;
            EXPECT_TRUE(c.FindKey(scEqual)) << id;
        }
        c.Buffers.FKeyBuffer = nullptr;
        c.FreeRecordBuffer(key);
        c.SetIndexName("");
        return sorted;
    }

    std::unique_ptr<TVexLocalSession> A, B;
    std::string Table;
};

TEST_P(InProcessTransactionTest, RollbackTakesBackOnlyTheSessionsOwnInserts) {
    EXPECT_EQ(A->FSessionID, 0);
    EXPECT_EQ(B->FSessionID, 0);
    TTestCursor a(*A, Table), b(*B, Table);
    a.Create();
    a.Open();
    b.Open();
    for (int32_t id : {1, 2}) ASSERT_EQ(a.Insert(id, "kept"), ceOK);

    B->StartTransaction();
    ASSERT_EQ(b.Insert(20, "B's"), ceOK);
    A->StartTransaction();
    ASSERT_EQ(a.Insert(10, "A's"), ceOK);
    ASSERT_EQ(a.Insert(11, "A's"), ceOK);
    // Both see every change at once: these stores keep no row apart.
    EXPECT_EQ(CheckedIds(b), (std::vector<int32_t>{1, 2, 10, 11, 20}));

    A->Rollback();
    EXPECT_FALSE(A->FInTransaction);
    EXPECT_TRUE(B->FInTransaction);
    EXPECT_EQ(CheckedIds(a), (std::vector<int32_t>{1, 2, 20}));
    EXPECT_EQ(a.GetRecordCount(), 3);

    B->Rollback();
    EXPECT_EQ(CheckedIds(a), (std::vector<int32_t>{1, 2}));

    // A commit keeps the session's rows; the next rollback of another session leaves them.
    A->StartTransaction();
    B->StartTransaction();
    ASSERT_EQ(a.Insert(3, "A's"), ceOK);
    A->Commit(false);
    ASSERT_EQ(b.Insert(4, "B's"), ceOK);
    B->Rollback();
    EXPECT_EQ(CheckedIds(b), (std::vector<int32_t>{1, 2, 3}));
}

TEST_P(InProcessTransactionTest, RollbackTakesBackUpdatesAndDeletes) {
    if (IsTemp()) GTEST_SKIP() << "temporary tables are only appended to";
    TTestCursor a(*A, Table), b(*B, Table);
    a.Create();
    a.Open();
    b.Open();
    for (int32_t id : {1, 2, 3, 4}) ASSERT_EQ(a.Insert(id, "n" + std::to_string(id)), ceOK);

    A->StartTransaction();
    B->StartTransaction();
    ASSERT_TRUE(a.Seek(1));
    ASSERT_EQ(a.Edit(), ceOK);
    a.SetId(100);  // a new key: the index entry moves
    a.SetName("A moved");
    ASSERT_EQ(a.Post(), ceOK);
    ASSERT_TRUE(a.Seek(4));  // the last slot
    ASSERT_EQ(a.Delete(), ceOK);
    ASSERT_TRUE(a.Seek(2));
    ASSERT_EQ(a.Delete(), ceOK);
    ASSERT_TRUE(b.Seek(3));
    ASSERT_EQ(b.Edit(), ceOK);
    b.SetName("B's");
    ASSERT_EQ(b.Post(), ceOK);
    // B takes the slot A's delete of the last row gave up.
    ASSERT_EQ(b.Insert(5, "B's"), ceOK);
    EXPECT_EQ(CheckedIds(a), (std::vector<int32_t>{3, 5, 100}));

    A->Rollback();
    EXPECT_EQ(CheckedIds(a), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(a.Seek(1));
    EXPECT_EQ(a.Name(), "n1");
    ASSERT_TRUE(a.Seek(4));
    EXPECT_EQ(a.Name(), "n4");
    ASSERT_TRUE(a.Seek(3));
    EXPECT_EQ(a.Name(), "B's");
    EXPECT_EQ(a.GetRecordCount(), 5);
    a.SetRecNo(2);
    ASSERT_EQ(a.Read(grmCurrent), grrOK);
    EXPECT_EQ(a.Id(), 2);

    B->Rollback();
    EXPECT_EQ(CheckedIds(b), (std::vector<int32_t>{1, 2, 3, 4}));
    ASSERT_TRUE(b.Seek(3));
    EXPECT_EQ(b.Name(), "n3");
}

TEST_P(InProcessTransactionTest, RolledBackDeleteKeepsItsBLOBAfterTheCursorsClose) {
    if (IsTemp()) GTEST_SKIP() << "temporary tables are only appended to";
    const std::vector<uint8_t> first = RandomBytes(5000, 1), second = RandomBytes(300, 2);
    {
        TTestCursor c(*A, Table);
        c.Create();
        c.Open();
        c.InternalInitRecord(c.Buffers.FCurrentRecordBuffer, true);
        c.SetId(1);
        c.SetName("one");
        c.WriteData(first, true);
        c.InternalPost(true);
        ASSERT_EQ(c.Buffers.FErrorCode, ceOK);
        A->StartTransaction();
        ASSERT_TRUE(c.Seek(1));
        ASSERT_EQ(c.Edit(), ceOK);
        c.WriteData(second, false);
        ASSERT_EQ(c.Post(), ceOK);
        ASSERT_TRUE(c.Seek(1));
        EXPECT_EQ(c.ReadData(), second);
        ASSERT_EQ(c.Delete(), ceOK);
    }  // the last cursor closes: values no record holds go
    A->Rollback();
    TTestCursor c(*A, Table);
    c.Open();
    EXPECT_EQ(CheckedIds(c), (std::vector<int32_t>{1}));
    ASSERT_TRUE(c.Seek(1));
    EXPECT_EQ(c.ReadData(), first);
}

TEST_P(InProcessTransactionTest, SessionLeavingInATransactionLosesItsChanges) {
    TTestCursor a(*A, Table);
    a.Create();
    a.Open();
    ASSERT_EQ(a.Insert(1, "kept"), ceOK);
    {
        TTestCursor b(*B, Table);
        b.Open();
        B->StartTransaction();
        ASSERT_EQ(b.Insert(2, "B's"), ceOK);
    }
    B->SetConnected(false);
    EXPECT_EQ(CheckedIds(a), (std::vector<int32_t>{1}));
}

TEST_P(InProcessTransactionTest, FailedIndexRequestLeavesAnotherSessionsPagesAlone) {
    TTestCursor a(*A, Table), b(*B, Table);
    a.Create();
    a.Open();
    b.Open();
    // Enough rows that B's transaction adds index pages of its own.
    B->StartTransaction();
    for (int32_t id = 1; id <= 1500; ++id) ASSERT_EQ(b.Insert(id, "B"), ceOK);
    bool created = false;
    EXPECT_NE(ErrorOf([&] { a.FindOrCreateIndex({"NOPE"}, {"ASC"}, {"CASE"}, created); }), 0);
    for (int32_t id = 1501; id <= 3000; ++id) ASSERT_EQ(b.Insert(id, "B"), ceOK);
    B->Commit(false);
    std::vector<int32_t> all(3000);
    for (int32_t i = 0; i < 3000; ++i) all[i] = i + 1;
    EXPECT_EQ(CheckedIds(a), all);
}

INSTANTIATE_TEST_SUITE_P(Stores, InProcessTransactionTest, ::testing::Values("MEMORY", "TEMP"));

}  // namespace
}  // namespace vex::test
