// The disk database data over real files: creation, connections and their session IDs, commit
// and rollback per session, the table list, object IDs, and a second process on the same file.
#include "engine/storage/disk/disk_database_data.h"

#include <cstring>

#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/base_session.h"
#include "fixtures/db_file_test.h"
#include "fixtures/noop_session.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

using TSession = test::TNoOpSession;

// Every test starts with a fresh file at Name, built in SetUp by one database object and then
// opened by others, so settings and contents have to travel through the file. The tests are
// friends of nothing special: they read the F-fields directly to see what a connection changed.
class DiskDatabaseDataTest : public test::DBFileTest {
  protected:
    void SetUp() override {
        test::DBFileTest::SetUp();
        MakeFile(Name, "");
    }
    // Sets only the name, password and cipher and opens nothing; the page manager appears when the
    // first session connects. Page size, extent size and session limit are left out on purpose of
    // the checks, which expect the values that MakeFile stored.
    static std::unique_ptr<TVexDiskDatabaseData> Data(const std::string& name,
                                                      const std::string& password = "") {
        auto db = std::make_unique<TVexDiskDatabaseData>();
        db->FDatabaseName = name;
        db->FPassword = {password, craRijndael_128};
        return db;
    }
    // The three sizes have to be set before CreateDatabase, which lays out the file by them. The
    // object is dropped on return, so a test that needs the file builds another one with Data.
    static void MakeFile(const std::string& name, const std::string& password) {
        auto db = Data(name, password);
        db->FPageSize = 1024;
        db->FPageCountInExtent = 8;
        db->FMaxSessionCount = 16;
        db->CreateDatabase();
    }
    // A new page of the session holding text, left uncommitted; returns its number.
    static int32_t WritePage(TVexDiskDatabaseData& db, int32_t sessionID, const char* text) {
        // The lock is declared first, so it covers adding, filling and putting back the page and
        // is released when the function returns.
        TVexDatabaseLock lock(db);
        TVexPage* page = db.FPageManager->AddPage(TVexSessionID(sessionID), ptTableRecord);
        std::memcpy(page->PageData(), text, std::strlen(text) + 1);
        // The number is taken while the page is still held; after PutPage the pointer is not used
        // again.
        const int32_t pageNo = page->PageNo();
        db.FPageManager->PutPage(page);
        return pageNo;
    }
    // A session the page manager does not know counts as 0, so a 0 means either no page
    // information for that ID or no dirty pages. That lets the tests ask about an ID whose session
    // has already left.
    static int32_t DirtyCount(TVexDiskDatabaseData& db, int32_t sessionID) {
        const TVexSessionPageInfo* s = db.FPageManager->FindSession(sessionID);
        return s == nullptr ? 0 : s->DirtyPages->Count();
    }
    // Reads through a page manager of its own, so it sees what reached the file and not the pages
    // cached by a database object. The text must end in a zero byte, which WritePage copies along,
    // and it is copied out before the pinned page and the manager go.
    std::string ReadPageText(int32_t pageNo) {
        auto m = Open(false);
        TVexPinnedPage page(*m,
                            m->GetPage(TVexSessionID(0), TVexPageNo(pageNo), ptTableRecord, false));
        std::string text(reinterpret_cast<const char*>(page->PageData()));
        return text;
    }
};

TEST_F(DiskDatabaseDataTest, OpensAtFirstConnectionAndClosesAfterLast) {
    auto db = Data(Name);
    TSession a, b;
    db->ConnectSession(&a);
    ASSERT_NE(db->DiskPageManager(), nullptr);
    EXPECT_EQ(db->FPageSize, 1024);
    EXPECT_EQ(db->FPageCountInExtent, 8);
    EXPECT_EQ(db->FMaxSessionCount, 16);
    EXPECT_FALSE(db->FReadOnly);
    EXPECT_TRUE(db->SingleUserConnected());
    EXPECT_FALSE(db->IsEncrypted());
    db->ConnectSession(&b);
    // The session that opened the file leaves first. The page manager has to stay for b and goes
    // only with the last session, whichever that is.
    db->DisconnectSession(&a);
    EXPECT_NE(db->DiskPageManager(), nullptr);
    db->DisconnectSession(&b);
    EXPECT_EQ(db->DiskPageManager(), nullptr);
    EXPECT_EQ(db->FPageManager, nullptr);
    EXPECT_FALSE(db->SingleUserConnected());
}

TEST_F(DiskDatabaseDataTest, TableListSurvivesReopenAndFailsWhileClosed) {
    auto db = Data(Name);
    int32_t id = 0, meta = 0, most = 0, locks = 0;
    // Before a connection there is no table list in memory, and get, remove and rename each report
    // that with their own error code.
    EXPECT_EQ(ErrorOf([&] { db->GetTableFromList("t", id, meta, most, locks); }),
              err::TableListNilOnGet.Code);
    EXPECT_EQ(ErrorOf([&] { db->RemoveTableFromList("t"); }), err::TableListNilOnRemove.Code);
    EXPECT_EQ(ErrorOf([&] { db->RenameTableInList("t", "u"); }), err::TableListNilOnRename.Code);

    TSession s;
    db->ConnectSession(&s);
    db->AddTableToList("Cuentas", 7, 20, 21, 22);
    db->AddTableToList("Correo", 8, 30, 31, 32);
    // The lower-case name finds "Correo", and "CUENTAS" below finds "Cuentas": names are matched
    // without regard to case but listed as written.
    db->RenameTableInList("correo", "Bandeja");
    db->RemoveTableFromList("CUENTAS");
    // Changes to the table list belong to the system session, not to s. Left pending, they would
    // make the disconnect fail, as ClosingWithUncommittedPagesIsReported shows.
    db->Commit(SystemSessionID, true);
    db->DisconnectSession(&s);

    db->ConnectSession(&s);
    TVexStrings names;
    db->GetTablesList(names);
    EXPECT_EQ(names, TVexStrings{"Bandeja"});
    db->GetTableFromList("bandeja", id, meta, most, locks);
    // The rename changed only the name: the four numbers are those given for "Correo", now read
    // back from the file.
    EXPECT_EQ(std::vector<int32_t>({id, meta, most, locks}), std::vector<int32_t>({8, 30, 31, 32}));
    db->DisconnectSession(&s);
}

// Each single-user session of a process has its own pages: one session's commit writes only its
// own changes, and another's rollback leaves them alone.
TEST_F(DiskDatabaseDataTest, SessionsOfOneProcessCommitOnlyTheirOwnPages) {
    auto db = Data(Name);
    TSession a, b;
    db->ConnectSession(&a);
    db->ConnectSession(&b);
    ASSERT_NE(a.FSessionID, b.FSessionID);
    const int32_t pageA = WritePage(*db, a.FSessionID, "from a");
    const int32_t pageB = WritePage(*db, b.FSessionID, "from b");
    // b commits while a still has one dirty page, so a commit that ignored the session ID would
    // bring a's count to 0 as well.
    db->Commit(b.FSessionID, false);
    EXPECT_EQ(DirtyCount(*db, a.FSessionID), 1);
    EXPECT_EQ(DirtyCount(*db, b.FSessionID), 0);
    db->Rollback(a.FSessionID);
    EXPECT_EQ(DirtyCount(*db, a.FSessionID), 0);
    db->DisconnectSession(&a);
    db->DisconnectSession(&b);
    EXPECT_NE(pageA, pageB);
    EXPECT_EQ(ReadPageText(pageB), "from b");
}

// A session that leaves with changes takes them with it; the next session given its ID starts
// clean, and the other sessions keep theirs.
TEST_F(DiskDatabaseDataTest, DisconnectDiscardsTheLeavingSessionsChanges) {
    auto db = Data(Name);
    TSession a, b, c;
    db->ConnectSession(&a);
    db->ConnectSession(&b);
    // The open transaction gives the disconnect something to end; the flag is checked after b has
    // left.
    b.StartTransaction();
    WritePage(*db, a.FSessionID, "kept");
    WritePage(*db, b.FSessionID, "left behind");
    const int32_t leftID = b.FSessionID;
    db->DisconnectSession(&b);
    EXPECT_FALSE(b.FInTransaction);
    EXPECT_EQ(DirtyCount(*db, leftID), 0);
    EXPECT_EQ(DirtyCount(*db, a.FSessionID), 1);
    db->ConnectSession(&c);
    // a still holds its own ID, so the one b gave up is handed out again. Pages left under that ID
    // would now be taken for c's.
    EXPECT_EQ(c.FSessionID, leftID);
    EXPECT_EQ(DirtyCount(*db, c.FSessionID), 0);
    db->Commit(a.FSessionID, false);
    db->DisconnectSession(&c);
    db->DisconnectSession(&a);
}

// The page manager is checked before it is destroyed: pending system pages are reported.
TEST_F(DiskDatabaseDataTest, ClosingWithUncommittedPagesIsReported) {
    auto db = Data(Name);
    TSession s;
    db->ConnectSession(&s);
    db->AddTableToList("Pendiente", 9, 40, 41, 42);
    // The error is raised, yet the closing is carried through: the page manager is gone and the
    // session list is empty afterwards.
    EXPECT_EQ(ErrorOf([&] { db->DisconnectSession(&s); }), err::CannotFreeUncommittedPages.Code);
    EXPECT_EQ(db->DiskPageManager(), nullptr);
    EXPECT_TRUE(db->FSessionList.empty());
}

TEST_F(DiskDatabaseDataTest, ModesCannotMix) {
    auto db = Data(Name);
    TSession single, multi(true);
    db->ConnectSession(&single);
    // The refused session must not stay in the list, or the file would not close when the
    // single-user one leaves.
    EXPECT_EQ(ErrorOf([&] { db->ConnectSession(&multi); }), err::MultiAndSingleUserMix.Code);
    EXPECT_EQ(db->FSessionList.size(), 1u);
    db->DisconnectSession(&single);
}

TEST_F(DiskDatabaseDataTest, EncryptedFileNeedsItsPassword) {
    const std::string name = Dir + "/secret.vdb";
    MakeFile(name, "clave");
    auto wrong = Data(name, "otra");
    TSession s;
    // The password is checked while connecting, and the failed attempt leaves no page manager
    // behind.
    EXPECT_EQ(ErrorOf([&] { wrong->ConnectSession(&s); }), err::IncorrectPassword.Code);
    EXPECT_EQ(wrong->DiskPageManager(), nullptr);
    auto right = Data(name, "clave");
    right->ConnectSession(&s);
    EXPECT_TRUE(right->IsEncrypted());
    right->DisconnectSession(&s);
}

// Multi-user: each connection has its slot, object IDs never repeat, and a second process sees
// the connections; a second process finds a single-user file taken and works read-only.
TEST_F(DiskDatabaseDataTest, SecondProcess) {
    {
        auto db = Data(Name);
        TSession a(true), b(true);
        db->ConnectSession(&a);
        db->ConnectSession(&b);
        EXPECT_NE(a.FSessionID, b.FSessionID);
        const int32_t first = db->GetNewObjectId();
        EXPECT_GT(db->GetNewObjectId(), first);
        EXPECT_EQ(db->GetDBFileConnectionsCount(), 2);
        // The child builds its own database object, so it can learn of the parent's two
        // connections only through the file: it expects a third slot, a count of 3 and an object
        // ID above the first one.
        const pid_t child = test::Spawn([&] {
            auto other = Data(Name);
            TSession c(true);
            other->ConnectSession(&c);
            const bool ok = c.FSessionID != a.FSessionID && c.FSessionID != b.FSessionID &&
                            other->GetDBFileConnectionsCount() == 3 &&
                            other->GetNewObjectId() > first;
            other->DisconnectSession(&c);
            return ok ? 0 : 1;
        });
        // The parent stays connected until the child has ended, since the child's count includes
        // both of its sessions.
        EXPECT_EQ(test::Wait(child), 0);
        db->DisconnectSession(&a);
        db->DisconnectSession(&b);
    }
    auto db = Data(Name);
    TSession s;
    db->ConnectSession(&s);
    ASSERT_TRUE(db->SingleUserConnected());
    // This time the parent holds the file as a single user. The child's connection is not refused
    // but falls back to read-only, and it does not count as the single user.
    const pid_t child = test::Spawn([&] {
        auto other = Data(Name);
        TSession t;
        other->ConnectSession(&t);
        const bool ok = other->FReadOnly && !other->SingleUserConnected();
        other->DisconnectSession(&t);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(test::Wait(child), 0);
    db->DisconnectSession(&s);
}

}  // namespace
}  // namespace vex
