// The local cursor driven the way the components drive it: table life, edits with their result
// codes, BLOB streams, transactions and two cursors on one table, on "MEMORY" and "TEMP".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/errors.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "engine/storage/view/navigation_expression.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

// Stands in for the SQL engine's parser: Locate of ID and NAME (one or both, "ID;NAME"), and
// filters of the form "ID>n" / "ID<n" / "ID=n".
class TParsedExpression : public TTermsExpression {
  public:
    using TTermsExpression::TTermsExpression;
    void ParseForLocate(TVexCursor*, const std::string& keyFields, const rtl::Variant& values,
                        bool caseInsensitive, bool partialKey) override {
        auto term = [&](const std::string& field, const rtl::Variant& v) {
            if (field == "ID")
                Int(IdNo, scEqual, static_cast<int32_t>(v.SignedValue()));
            else
                Text(NameNo, v.StringValue(), caseInsensitive, partialKey);
        };
        if (keyFields == "ID;NAME") {
            term("ID", values.Item(0));
            term("NAME", values.Item(1));
        } else {
            term(keyFields, values);
        }
    }
    void ParseForFilter(TVexCursor*, const std::string& filter, bool, bool) override {
        const char op = filter.at(2);
        const int32_t value = std::stoi(filter.substr(3));
        Int(IdNo, op == '>' ? scGreater : op == '<' ? scLower : scEqual, value);
    }
};

class TParsedExpressions : public TVexExpressionServices {
  public:
    std::unique_ptr<TVexExpression> CreateExpression() override {
        return std::make_unique<TParsedExpression>(*Cursor->Layout.FFieldDefs,
                                                   Cursor->Layout.FRecordBufferSize);
    }
    bool IsDefaultValueExpression(const TVexVariant&) override { return false; }
    TVexCursor* Cursor = nullptr;
};

class LocalCursorTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        Table = std::string("T_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : Table)
            if (ch == '/') ch = '_';
        if (!IsDisk()) {
            Session = ConnectedSession(GetParam());
            return;
        }
        char pattern[] = "/tmp/vexcur_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Session = FileSession(Dir + "/cursor.vdb", std::string(GetParam()) == "DISK_MULTI");
        Session->CreateDatabase();
        Session->SetConnected(true);
    }
    void TearDown() override {
        if (Session->TableExists(Table)) TTestCursor(*Session, Table).DeleteTable();
        Session->SetConnected(false);
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
    bool IsTemp() const { return std::string(GetParam()) == "TEMP"; }
    bool IsDisk() const { return std::string(GetParam()).starts_with("DISK"); }
    bool IsMultiUserDisk() const { return std::string(GetParam()) == "DISK_MULTI"; }

    std::unique_ptr<TVexLocalSession> Session;
    std::string Table, Dir;
};

TEST_P(LocalCursorTest, TableLifeFromCreateToDelete) {
    TTestCursor c(*Session, Table);
    c.Create();
    EXPECT_FALSE(c.Table.FIsOpen);
    EXPECT_TRUE(Session->TableExists(Table));
    c.Open();
    EXPECT_TRUE(c.Table.FIsOpen);
    for (int32_t id : {3, 1, 2}) ASSERT_EQ(c.Insert(id, "n" + std::to_string(id)), ceOK);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{3, 1, 2}));
    EXPECT_EQ(c.GetRecordCount(), 3);
    c.SetIndexName("BY_ID");
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_TRUE(c.Seek(2));
    EXPECT_EQ(c.Name(), "n2");
    c.Close();

    // Emptying keeps the table, renaming moves it, a second create replaces it.
    c.EmptyTable();
    c.Open();
    EXPECT_TRUE(c.Ids().empty());
    ASSERT_EQ(c.Insert(7, "seven"), ceOK);
    c.Close();
    const std::string renamed = Table + "_R";
    c.RenameTable(renamed);
    EXPECT_EQ(c.Table.FTableName, renamed);
    EXPECT_FALSE(Session->TableExists(Table));
    c.Open();
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{7}));
    c.Close();
    c.Create();
    c.Open();
    EXPECT_TRUE(c.Ids().empty());
    c.Close();
    c.DeleteTable();
    EXPECT_FALSE(Session->TableExists(renamed));
}

TEST_P(LocalCursorTest, TableOperationErrors) {
    TTestCursor c(*Session, Table);
    if (IsDisk())
        EXPECT_NE(ErrorOf([&] { c.Open(); }), 0);
    else
        EXPECT_EQ(ErrorOf([&] { c.Open(); }), err::OpenTableNotFound.Code);
    EXPECT_FALSE(c.Table.FIsOpen);
    EXPECT_EQ(ErrorOf([&] { c.DeleteTable(); }), err::DeleteTableNotFound.Code);
    EXPECT_EQ(ErrorOf([&] { c.EmptyTable(); }), err::EmptyTableNotFound.Code);
    EXPECT_EQ(ErrorOf([&] { c.RenameTable("X"); }), err::RenameTableNotFound.Code);
    EXPECT_EQ(ErrorOf([&] { c.LockTableData(); }), err::LockTableDataClosed.Code);
    EXPECT_EQ(ErrorOf([&] { c.LockTable(ltS, 1, 0, true); }), err::LockTableClosed.Code);
    c.Create();
    TTestCursor other(*Session, Table + "_O");
    other.Create();
    EXPECT_EQ(ErrorOf([&] { c.RenameTable(Table); }), err::RenameTableIntoItself.Code);
    EXPECT_EQ(ErrorOf([&] { c.RenameTable(other.Table.FTableName); }), err::RenameTableExists.Code);
    other.DeleteTable();

    // A table that cannot be made leaves nothing behind.
    TVexFieldDefs none;
    TVexIndexDefs noIndexes;
    TVexConstraintDefs noConstraints;
    TTestCursor empty(*Session, Table + "_E");
    EXPECT_NE(ErrorOf([&] { empty.CreateTable(none, noIndexes, noConstraints); }), 0);
    EXPECT_FALSE(Session->TableExists(empty.Table.FTableName));

    c.Open();
    if (!IsDisk()) {
        EXPECT_TRUE(c.LockTable(ltX, 1, 0, false));  // nothing to lock outside the disk store
        EXPECT_TRUE(c.UnlockTable(ltX, false));
    }
    EXPECT_EQ(ErrorOf([&] { c.DeleteIndex("NOPE"); }), err::DeleteIndexNotFound.Code);
    TVexIndexDef again;
    again.SetName("by_id");
    again.SetColumnCount(1);
    again.GetIndexColumn(0)->FFieldName = "ID";
    EXPECT_EQ(ErrorOf([&] { c.AddIndex(&again); }), err::AddIndexExists.Code);
}

TEST_P(LocalCursorTest, EditPostAndDeleteResultCodes) {
    TTestCursor a(*Session, Table);
    a.Create();
    a.Open();
    for (int32_t id : {1, 2, 3}) ASSERT_EQ(a.Insert(id, "v"), ceOK);
    TTestCursor b(*Session, Table);
    b.Open();
    ASSERT_TRUE(a.Seek(2));
    ASSERT_TRUE(b.Seek(2));
    if (IsTemp()) {
        EXPECT_EQ(a.Edit(), ceEditTemporary);
        EXPECT_EQ(a.Delete(), ceDeleteTemporary);
        EXPECT_EQ(a.Ids(), (std::vector<int32_t>{1, 2, 3}));
        return;
    }
    // A changes the row B holds: B's update and delete see it, B keeps its own values.
    ASSERT_EQ(a.Edit(), ceOK);
    a.SetName("by A");
    ASSERT_EQ(a.Post(), ceOK);
    // A multi-user edit of a disk table reads the row again and finds the change at once.
    const bool early = IsMultiUserDisk();
    ASSERT_EQ(b.Edit(), early ? ceChangedOnUpdate : ceOK);
    b.SetName("by B");
    if (!early) {
        EXPECT_EQ(b.Post(), ceChangedOnUpdate);
    }
    EXPECT_EQ(b.Name(), "by B");
    ASSERT_TRUE(b.Seek(3));
    std::memcpy(b.FEdit, b.Buffers.FCurrentRecordBuffer, size_t(b.Layout.FRecordBufferSize));
    ASSERT_TRUE(a.Seek(3));
    ASSERT_EQ(a.Edit(), ceOK);
    a.SetName("again A");
    ASSERT_EQ(a.Post(), ceOK);
    EXPECT_EQ(b.Delete(), ceChangedOnDelete);

    // A deletes the row B holds.
    ASSERT_TRUE(a.Seek(1));
    ASSERT_TRUE(b.Seek(1));
    ASSERT_EQ(a.Delete(), ceOK);
    ASSERT_EQ(b.Edit(), early ? ceDeletedOnUpdate : ceOK);
    b.SetName("gone");
    if (!early) {
        EXPECT_EQ(b.Post(), ceDeletedOnUpdate);
    }
    EXPECT_EQ(b.Delete(), ceDeletedOnDelete);

    // After a fresh read B's change goes through and A sees it.
    ASSERT_TRUE(b.Seek(2));
    ASSERT_EQ(b.Edit(), ceOK);
    b.SetName("B wins");
    ASSERT_EQ(b.Post(), ceOK);
    ASSERT_TRUE(a.Seek(2));
    EXPECT_EQ(a.Name(), "B wins");
    EXPECT_EQ(a.Ids(), (std::vector<int32_t>{2, 3}));
}

TEST_P(LocalCursorTest, ConstraintViolationAtPostIsCodeEight) {
    if (IsTemp()) GTEST_SKIP() << "temporary tables check no constraints";
    TTestCursor c(*Session, Table);
    c.Create();
    c.Open();
    ASSERT_EQ(c.Insert(1, "one"), ceOK);
    c.InternalInitRecord(c.Buffers.FCurrentRecordBuffer, true);
    c.SetId(2);  // NAME stays NULL
    EXPECT_FALSE(c.CheckConstraints(true));
    c.InternalPost(true);
    EXPECT_EQ(c.Buffers.FErrorCode, ceException);
    EXPECT_NE(c.Buffers.FErrorMessage.find("NAME"), std::string::npos) << c.Buffers.FErrorMessage;
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1}));
}

TEST_P(LocalCursorTest, BLOBStreamsThroughTheCursor) {
    TTestCursor c(*Session, Table);
    c.Create();
    c.Open();
    const std::vector<uint8_t> big = RandomBytes(70000, 7), small = {1, 2, 3};
    c.InternalInitRecord(c.Buffers.FCurrentRecordBuffer, true);
    c.SetId(1);
    c.SetName("one");
    c.WriteData(big, true);
    c.InternalPost(true);
    ASSERT_EQ(c.Buffers.FErrorCode, ceOK);
    EXPECT_TRUE(c.Table.FBLOBStreams.empty());
    ASSERT_TRUE(c.Seek(1));
    EXPECT_EQ(c.ReadData(), big);

    // One writer per field, any number of readers; a reading stream refuses writes.
    TVexStream* r1 = c.InternalCreateBlobStream(false, false, DataNo, bomRead, true);
    TVexStream* r2 = c.InternalCreateBlobStream(false, false, DataNo, bomRead, true);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(ErrorOf([&] { r1->Write("x", 1); }), err::BlobStreamWriteReadOnly.Code);
    EXPECT_EQ(ErrorOf([&] { r1->SetSize(0); }), err::BlobStreamSizeReadOnly.Code);
    EXPECT_EQ(ErrorOf([&] { c.InternalCreateBlobStream(false, false, 7, bomRead, true); }),
              err::CreateBlobFieldNumber.Code);
    c.InternalCloseBLOB(DataNo);
    EXPECT_TRUE(c.Table.FBLOBStreams.empty());
    EXPECT_EQ(ErrorOf([&] { c.InternalCloseBLOB(9); }), err::CloseBlobFieldNumber.Code);

    if (!IsTemp()) {
        ASSERT_EQ(c.Edit(), ceOK);
        c.WriteData(small, false);
        EXPECT_EQ(
            ErrorOf([&] { c.InternalCreateBlobStream(false, true, DataNo, bomWrite, false); }),
            err::BlobFieldAlreadyOpen.Code);
        ASSERT_EQ(c.Post(), ceOK);
        ASSERT_TRUE(c.Seek(1));
        EXPECT_EQ(c.ReadData(), small);
    }

    // A cancelled insert stores nothing; its stream is closed with it.
    c.InternalInitRecord(c.Buffers.FCurrentRecordBuffer, true);
    c.SetId(2);
    c.SetName("two");
    c.WriteData(big, true);
    c.InternalCancel(true);
    EXPECT_EQ(c.Buffers.FErrorCode, ceOK);
    EXPECT_TRUE(c.Table.FBLOBStreams.empty());
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1}));

    // A stream left open is closed with the table.
    ASSERT_TRUE(c.Seek(1));
    ASSERT_NE(c.InternalCreateBlobStream(false, false, DataNo, bomRead, true), nullptr);
    c.Close();
}

TEST_P(LocalCursorTest, TwoCursorsSeeEachOthersRows) {
    TTestCursor a(*Session, Table), b(*Session, Table);
    a.Create();
    a.Open();
    b.Open();
    ASSERT_EQ(a.Insert(1, "a"), ceOK);
    ASSERT_EQ(b.Insert(2, "b"), ceOK);
    EXPECT_EQ(a.Ids(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(b.Ids(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ErrorOf([&] { TTestCursor(*Session, Table).DeleteTable(); }),
              err::CannotDeleteOpenTable.Code);
}

TEST_P(LocalCursorTest, RolledBackTransactionLeavesNoRows) {
    TTestCursor c(*Session, Table);
    c.Create();
    c.Open();
    ASSERT_EQ(c.Insert(1, "kept"), ceOK);
    Session->StartTransaction();
    ASSERT_EQ(c.Insert(2, "dropped"), ceOK);
    if (!IsTemp()) {  // temporary rows cannot be changed
        ASSERT_TRUE(c.Seek(1));
        ASSERT_EQ(c.Edit(), ceOK);
        c.SetName("changed");
        ASSERT_EQ(c.Post(), ceOK);
    }
    Session->Rollback();
    EXPECT_FALSE(Session->FInTransaction);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1}));
    c.SetIndexName("BY_ID");
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1}));
    ASSERT_TRUE(c.Seek(1));
    EXPECT_EQ(c.Name(), "kept");
}

TEST_P(LocalCursorTest, FailedPostOutsideATransactionLeavesNothingBehind) {
    if (!IsDisk()) GTEST_SKIP() << "the in-process stores take a failed change back themselves";
    const std::vector<uint8_t> data = RandomBytes(3000, 3);
    auto check = [&](TTestCursor& c) {
        c.SetIndexName("");
        EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2, 3, 4}));
        c.SetIndexName("BY_ID");
        EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2, 3, 4})) << "index and records disagree";
        EXPECT_EQ(c.GetRecordCount(), 4);
        ASSERT_TRUE(c.Seek(1));
        EXPECT_EQ(c.Name(), "one");
        EXPECT_EQ(c.ReadData(), data);
    };
    {
        TTestCursor c(*Session, Table);
        c.Create();
        c.Open();
        c.InternalInitRecord(c.Buffers.FCurrentRecordBuffer, true);
        c.SetId(1);
        c.SetName("one");
        c.WriteData(data, true);
        c.InternalPost(true);
        ASSERT_EQ(c.Buffers.FErrorCode, ceOK);
        for (int32_t id : {2, 3}) ASSERT_EQ(c.Insert(id, "n"), ceOK);

        // The update moves the row's index entry, then fails on freeing its old BLOB value (a
        // damaged reference): the moved entry must not reach the file with the next change.
        ASSERT_TRUE(c.Seek(1));
        ASSERT_EQ(c.Edit(), ceOK);
        c.SetId(10);
        c.SetName("ten");
        c.WriteData(RandomBytes(9000, 4), false);
        const int32_t dataOffset = c.Layout.FFieldDefs->GetDef(DataNo)->FMemoryOffset;
        TVexPageItemID{1 << 24, 0}.StoreTo(c.Buffers.FCurrentRecordBuffer + dataOffset);
        EXPECT_NE(ErrorOf([&] { c.Post(); }), 0);
        c.InternalCancel(false);

        ASSERT_EQ(c.Insert(4, "four"), ceOK);
        check(c);
    }
    Session->SetConnected(false);
    Session->SetConnected(true);
    TTestCursor c(*Session, Table);
    c.Open();
    check(c);
}

TEST_P(LocalCursorTest, RollbackWithATemporaryIndexKeepsItWhole) {
    TTestCursor c(*Session, Table);
    c.Create();
    c.Open();
    ASSERT_EQ(c.Insert(1, "kept"), ceOK);
    bool created = false;
    const std::string byName = c.FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, created);
    Session->StartTransaction();
    for (int32_t id = 2; id <= 800; ++id) ASSERT_EQ(c.Insert(id, "n" + std::to_string(id)), ceOK);
    Session->Rollback();
    c.SetIndexName(byName);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1}));
    ASSERT_EQ(c.Insert(2, "after"), ceOK);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{2, 1}));
}

TEST_P(LocalCursorTest, CommittedTransactionKeepsItsRows) {
    TTestCursor c(*Session, Table);
    c.Create();
    c.Open();
    Session->StartTransaction();
    ASSERT_EQ(c.Insert(1, "in tx"), ceOK);
    Session->Commit(false);
    EXPECT_FALSE(Session->FInTransaction);
    c.SetIndexName("BY_ID");
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1}));
}

// A cursor standing on a row whose whole page another cursor emptied walks on from where it
// stood, both ways: inside the transaction (the page is still there, out of the table's page
// index) and outside one (the page is freed at once).
TEST_P(LocalCursorTest, WalkOnFromARowWhosePageWasEmptied) {
    if (IsTemp()) GTEST_SKIP() << "temporary tables refuse deletes";
    TTestCursor a(*Session, Table), b(*Session, Table);
    a.Create(false);
    a.Open();
    b.Open();
    for (int32_t id = 1; id <= 400; ++id)
        ASSERT_EQ(a.Insert(id, "row " + std::to_string(id)), ceOK);
    std::vector<std::vector<int32_t>> pages;  // ids by page, in physical order
    b.InternalFirst();
    for (int32_t last = -1; b.Read(grmNext) == grrOK;) {
        if (b.Position.CurrentRecordID.PageNo != last) pages.emplace_back();
        last = b.Position.CurrentRecordID.PageNo;
        pages.back().push_back(b.Id());
    }
    if (pages.size() < 4) GTEST_SKIP() << "this store keeps the rows on fewer pages";
    const auto emptyPage = [&](const std::vector<int32_t>& ids) {
        for (const int32_t id : ids) {
            ASSERT_TRUE(b.Seek(id));
            ASSERT_EQ(b.Delete(), ceOK);
        }
    };
    for (const bool inTransaction : {true, false}) {
        const std::vector<int32_t>& forward = pages[inTransaction ? 1 : 2];
        if (inTransaction) Session->StartTransaction();
        ASSERT_TRUE(a.Seek(forward.front()));
        emptyPage(forward);
        ASSERT_EQ(a.Read(grmNext), grrOK);
        EXPECT_EQ(a.Id(), forward.back() + 1) << "in transaction " << inTransaction;
        if (inTransaction) Session->Commit(false);
    }
    const std::vector<int32_t>& backward = pages[3];
    ASSERT_TRUE(a.Seek(backward.back()));
    emptyPage(backward);
    ASSERT_EQ(a.Read(grmPrior), grrOK);
    EXPECT_EQ(a.Id(), pages[0].back());
}

TEST_P(LocalCursorTest, ProjectionNamesAndCopies) {
    TTestCursor src(*Session, Table), dest(*Session, Table + "_D");
    src.Create();
    dest.Create(false);
    src.Open();
    dest.Open();
    ASSERT_EQ(src.Insert(5, "five"), ceOK);
    ASSERT_TRUE(src.Seek(5));
    src.ApplyProjection({"NAME", "ID"}, {"LABEL", ""});
    // Output names stand for their table fields when an index is asked for.
    EXPECT_TRUE(src.IndexExists({"id"}, {"ASC"}, {"CASE"}));
    dest.InternalInitRecord(dest.Buffers.FCurrentRecordBuffer, true);
    src.CopyFieldValue(0, false, NameNo, &dest);  // LABEL -> NAME
    src.CopyFieldValue(1, false, IdNo, &dest);
    EXPECT_EQ(ErrorOf([&] { src.CopyFieldValue(2, false, 0, &dest); }),
              err::CopyFieldSourceNumber.Code);
    EXPECT_EQ(ErrorOf([&] { src.CopyFieldValue(0, false, 5, &dest); }),
              err::CopyFieldDestNumber.Code);
    EXPECT_EQ(dest.Id(), 5);
    EXPECT_EQ(dest.Name(), "five");
    dest.InternalPost(true);
    EXPECT_EQ(dest.Buffers.FErrorCode, ceOK);
    dest.Close();
    dest.DeleteTable();
}

TEST_P(LocalCursorTest, NavigationSearchesAndViews) {
    TTestCursor c(*Session, Table);
    c.Create();
    c.Open();
    for (int32_t id = 20; id >= 1; --id) ASSERT_EQ(c.Insert(id, "n" + std::to_string(id)), ceOK);
    TParsedExpressions parser;
    parser.Cursor = &c;
    // Without expression services (the engine's start-up installs the SQL engine's) a Locate
    // cannot be made.
    struct TRestore {
        TVexExpressionServices* Installed = ExpressionServices();
        ~TRestore() { SetExpressionServices(Installed); }
    } restore;
    SetExpressionServices(nullptr);
    EXPECT_EQ(ErrorOf([&] { c.Locate("ID", rtl::Variant::FromInteger(7), false, false); }),
              err::NoExpressionServices.Code);
    SetExpressionServices(&parser);

    // Index order both ways.
    c.SetIndexName("BY_ID");
    EXPECT_EQ(c.Ids().front(), 1);
    c.InternalLast();
    ASSERT_EQ(c.Read(grmPrior), grrOK);
    EXPECT_EQ(c.Id(), 20);

    // FindKey over the current index.
    uint8_t* key = c.AllocateKeyRecordBuffer();
    c.InternalInitKeyBuffer(key);
    const int32_t wanted = 12;
    c.SetFieldData(IdNo, &wanted, key);
    c.Buffers.FKeyBuffer = key;
    c.Buffers.FKeyFieldCount = 1;
    ASSERT_TRUE(c.FindKey(scEqual));  // places the cursor, unread
    ASSERT_EQ(c.Read(grmCurrent), grrOK);
    EXPECT_EQ(c.Id(), 12);
    const int32_t past = 99;
    c.SetFieldData(IdNo, &past, key);
    EXPECT_FALSE(c.FindKey(scGreaterEqual));
    c.Buffers.FKeyBuffer = nullptr;
    c.FreeRecordBuffer(key);

    // Locate with one and two fields, without regard to case and by prefix.
    ASSERT_TRUE(c.Locate("ID", rtl::Variant::FromInteger(7), false, false));
    EXPECT_EQ(c.Name(), "n7");
    ASSERT_TRUE(c.Locate("NAME", rtl::Variant::FromString("N13"), true, false));
    EXPECT_EQ(c.Id(), 13);
    EXPECT_FALSE(c.Locate("NAME", rtl::Variant::FromString("N13"), false, false));
    rtl::Variant both = rtl::Variant::CreateArray(0, 1);
    both.SetItem(0, rtl::Variant::FromInteger(19));
    both.SetItem(1, rtl::Variant::FromString("n19"));
    ASSERT_TRUE(c.Locate("ID;NAME", both, false, false));
    EXPECT_EQ(c.Id(), 19);
    both.SetItem(1, rtl::Variant::FromString("n18"));
    EXPECT_FALSE(c.Locate("ID;NAME", both, false, false));
    ASSERT_TRUE(c.Locate("NAME", rtl::Variant::FromString("n2"), false, true));
    EXPECT_EQ(c.Name().substr(0, 2), "n2");

    // A filter restricts counts, record numbers and the walk.
    c.ActivateFilters("ID>15", false, false);
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{16, 17, 18, 19, 20}));
    c.SetRecNo(2);
    ASSERT_EQ(c.Read(grmCurrent), grrOK);
    EXPECT_EQ(c.Id(), 17);
    EXPECT_EQ(c.GetRecNo(), 2);
    c.DeactivateFilters();
    EXPECT_EQ(c.GetRecordCount(), 20);

    // DISTINCT over a column makes its index current.
    c.ApplyDistinct({"NAME"}, {"ASC"}, {"CASE"});
    EXPECT_TRUE(c.IsDistinctApplied());
    EXPECT_NE(c.View.FIndexID, -1);
    EXPECT_EQ(c.GetRecordCount(), 20);
}

// Two processes on one file in multi-user mode: the row one of them edits is locked for the
// other, which can still change the other rows.
TEST(LocalCursorProcessesTest, ARowBeingEditedIsLockedInTheOtherProcess) {
    char pattern[] = "/tmp/vexmp_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, file = dir + "/shared.vdb";
    Pipe go;
    // The child starts before this process opens the file, so it shares none of its state.
    const pid_t child = Spawn([&]() -> int {
        ::close(go.Fd[1]);  // an early end of the parent reads as end of file
        if (go.Receive() != 'g') return 10;
        auto s = FileSession(file, true);
        s->SetConnected(true);
        TTestCursor c(*s, "SHARED");
        c.Open();
        if (!c.Seek(1)) return 11;
        if (!c.IsRecordLocked()) return 12;
        if (c.Edit() != ceRecordLocked) return 13;
        if (c.Delete() != ceRecordLocked) return 14;
        if (!c.Seek(2) || c.IsRecordLocked()) return 15;
        if (c.Edit() != ceOK) return 16;
        c.SetName("child");
        if (c.Post() != ceOK) return 17;
        c.Close();
        s->SetConnected(false);
        return 0;
    });
    auto s = FileSession(file, true);
    s->CreateDatabase();
    s->SetConnected(true);
    {
        TTestCursor c(*s, "SHARED");
        c.Create();
        c.Open();
        ASSERT_EQ(c.Insert(1, "one"), ceOK);
        ASSERT_EQ(c.Insert(2, "two"), ceOK);
        ASSERT_TRUE(c.Seek(1));
        ASSERT_EQ(c.Edit(), ceOK);
        go.Send('g');
        EXPECT_EQ(Wait(child), 0);
        c.SetName("parent");
        EXPECT_EQ(c.Post(), ceOK);
        ASSERT_TRUE(c.Seek(2));
        EXPECT_EQ(c.Name(), "child");
        ASSERT_TRUE(c.Seek(1));
        EXPECT_EQ(c.Name(), "parent");
        EXPECT_FALSE(c.IsRecordLocked());
    }
    s->SetConnected(false);
    std::filesystem::remove_all(dir);
}

// Pages a transaction read after its own change were once marked with the table's count of
// changes as that transaction saw it: a count the file did not have. After a rollback, another
// process's commit of as many changes reached that count with other bytes, and the stale page
// passed for current. The reads of a transaction that holds the table's write lock now trust
// their first checked read; after its commit or rollback another process's change is read.
// Rows sit on many record pages; the child changes the last one.
TEST(LocalCursorProcessesTest, RowsCommittedAfterATransactionEndsAreRead) {
    char pattern[] = "/tmp/vexmp_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    constexpr int32_t kRows = 300;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const std::string file = dir + (commit ? "/commit.vdb" : "/rollback.vdb");
        Pipe go;
        const pid_t child = Spawn([&]() -> int {
            ::close(go.Fd[1]);
            if (go.Receive() != 'g') return 10;
            auto s = FileSession(file, true);
            s->SetConnected(true);
            TTestCursor c(*s, "SHARED");
            c.Open();
            if (!c.Seek(kRows)) return 11;
            if (c.Edit() != ceOK) return 12;
            c.SetName("child");
            if (c.Post() != ceOK) return 13;
            c.Close();
            s->SetConnected(false);
            return 0;
        });
        auto s = FileSession(file, true);
        s->CreateDatabase();
        s->SetConnected(true);
        {
            TTestCursor c(*s, "SHARED");
            c.Create(false);
            c.Open();
            s->StartTransaction();
            for (int32_t id = 1; id <= kRows; ++id)
                ASSERT_EQ(c.Insert(id, "row " + std::to_string(id) + " of the parent's"), ceOK);
            s->Commit(true);
            s->StartTransaction();
            ASSERT_TRUE(c.Seek(1));
            ASSERT_EQ(c.Edit(), ceOK);
            c.SetName("parent");
            ASSERT_EQ(c.Post(), ceOK);
            ASSERT_TRUE(c.Seek(kRows));  // every page read after the change
            ASSERT_TRUE(c.Seek(1));
            EXPECT_EQ(c.Name(), "parent");
            if (commit)
                s->Commit(true);
            else
                s->Rollback();
            go.Send('g');
            EXPECT_EQ(Wait(child), 0);
            ASSERT_TRUE(c.Seek(kRows));
            EXPECT_EQ(c.Name(), "child");
            ASSERT_TRUE(c.Seek(1));
            EXPECT_EQ(c.Name(), commit ? "parent" : "row 1 of the parent's");
        }
        s->SetConnected(false);
    }
    std::filesystem::remove_all(dir);
}

// Definitions no table can work with are refused with their own error, and nothing is made.
TEST_P(LocalCursorTest, DefinitionsThatCannotWorkAreRefused) {
    struct Case {
        const char* Name;
        void (*Spoil)(TVexFieldDefs&, TVexIndexDefs&);
        const TVexError* Error;
    };
    const Case cases[] = {
        {"an index without columns",
         [](TVexFieldDefs&, TVexIndexDefs& indexes) { indexes.GetIndexDef(0)->SetColumnCount(0); },
         &err::IndexWithoutColumns},
        // 40 fields of 30,000,000 bytes: a 32-bit sum wraps past 2^31.
        {"a record buffer past the limit",
         [](TVexFieldDefs& fields, TVexIndexDefs&) {
             for (int32_t i = 0; i < 80; ++i) {
                 TVexFieldDef* d = fields.AddCreated();
                 d->SetName("BIG" + std::to_string(i));
                 d->SetFieldDefDataType(aftBytes, 30000000);
             }
         },
         &err::RecordBufferTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        MakeTestDefs(fields, indexes, constraints, true);
        c.Spoil(fields, indexes);
        TTestCursor cursor(*Session, Table);
        EXPECT_EQ(ErrorOf([&] { cursor.CreateTable(fields, indexes, constraints); }),
                  c.Error->Code);
        EXPECT_FALSE(Session->TableExists(Table));
    }

    // Added to a table, an index without columns is refused as well.
    TTestCursor c(*Session, Table);
    c.Create(false);
    c.Open();
    ASSERT_EQ(c.Insert(1, "one"), ceOK);
    TVexIndexDef empty;
    empty.SetName("NONE");
    EXPECT_EQ(ErrorOf([&] { c.AddIndex(&empty); }), err::IndexWithoutColumns.Code);
    ASSERT_EQ(c.Insert(2, "two"), ceOK);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2}));
}

// The table list keeps 255 bytes of a name: a longer one is refused, at create and at rename,
// rather than cut so that the table cannot be found by its name.
TEST_P(LocalCursorTest, TableNameBeyondTheStoredLimitIsRefused) {
    if (!IsDisk()) GTEST_SKIP() << "only the database file stores table names";
    const std::string longName = Table + std::string(256 - Table.size(), 'x');
    TTestCursor tooLong(*Session, longName);
    EXPECT_EQ(ErrorOf([&] { tooLong.Create(); }), err::TableNameTooLong.Code);
    EXPECT_FALSE(Session->TableExists(longName));
    EXPECT_FALSE(Session->TableExists(longName.substr(0, 255)));

    TTestCursor c(*Session, Table);
    c.Create();
    EXPECT_EQ(ErrorOf([&] { c.RenameTable(longName); }), err::TableNameTooLong.Code);
    EXPECT_TRUE(Session->TableExists(Table));
    const std::string longest = longName.substr(0, 255);
    c.RenameTable(longest);
    EXPECT_TRUE(Session->TableExists(longest));
    c.RenameTable(Table);
}

// A unique index over rows that hold a key twice is not made; the rows stay as they were.
TEST_P(LocalCursorTest, UniqueIndexOverDuplicateKeysIsRefused) {
    TTestCursor c(*Session, Table);
    c.Create(false);
    c.Open();
    for (int32_t id : {1, 2, 2, 3}) ASSERT_EQ(c.Insert(id, "n" + std::to_string(id)), ceOK);
    TVexIndexDef unique;
    unique.SetName("BY_ID");
    unique.FUnique = true;
    unique.SetColumnCount(1);
    unique.GetIndexColumn(0)->FFieldName = "ID";
    EXPECT_EQ(ErrorOf([&] { c.AddIndex(&unique); }), err::UniqueIndexDuplicateKeys.Code);
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2, 2, 3}));
    if (IsTemp()) return;  // temporary tables refuse deletes
    ASSERT_TRUE(c.Seek(2));
    ASSERT_EQ(c.Delete(), ceOK);
    // Without the duplicate the same index is made.
    c.AddIndex(&unique);
    c.SetIndexName("BY_ID");
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2, 3}));
}

// A unique index that no UNIQUE or PRIMARY KEY definition names refuses a duplicate key itself,
// on insert and on update, and the table keeps its rows.
TEST_P(LocalCursorTest, UniqueIndexWithoutConstraintRefusesDuplicates) {
    if (IsTemp()) GTEST_SKIP() << "temporary tables check no constraints";
    TTestCursor c(*Session, Table);
    c.Create(true);
    c.Open();
    for (int32_t id : {1, 2}) ASSERT_EQ(c.Insert(id, "n" + std::to_string(id)), ceOK);
    // The store raises it; a multi-user post reports it in the cursor's error code.
    auto refused = [](const std::function<int32_t()>& change) {
        int32_t code = ceOK;
        const int32_t raised = ErrorOf([&] { code = change(); });
        return raised == err::UniqueIndexDuplicateKey.Code || code != ceOK;
    };
    EXPECT_TRUE(refused([&] { return c.Insert(2, "again"); }));
    ASSERT_TRUE(c.Seek(1));
    ASSERT_EQ(c.Edit(), ceOK);
    c.SetId(2);
    EXPECT_TRUE(refused([&] { return c.Post(); }));
    c.SetIndexName("BY_ID");
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2}));
    c.SetIndexName("");
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalCursorTest,
                         ::testing::Values("MEMORY", "TEMP", "DISK", "DISK_MULTI"));

}  // namespace
}  // namespace vex::test
