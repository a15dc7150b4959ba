// Table and record locks between sessions of one process and between real processes.
#include "engine/storage/catalog/lock_manager.h"

#include "engine/storage/errors.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
constexpr int32_t kSessions = 4;
constexpr TVexPageItemID kRecord{17, 3};
constexpr TVexPageItemID kOtherRecord{17, 4};

class LockManagerTest : public test::DBFileTest {
  protected:
    void SetUp() override {
        test::DBFileTest::SetUp();
        auto m = Create(256);
        TVexTableLocksFile file(*m);
        Table = file.CreateFile(kSessions);
        m->ApplyChanges(SystemSessionID);
    }
    // One process's view: its manager, lock manager and the table's locks file.
    struct User {
        std::unique_ptr<TVexDiskPageManager> M;
        std::unique_ptr<TVexDatabaseTableLockManager> Locks;
        std::unique_ptr<TVexTableLocksFile> File;
        bool Lock(int32_t s, TVexLockType t, bool allowXIRW = false) {
            return Locks->LockTable(s, t, *File, 2, 2, false, allowXIRW);
        }
        bool Unlock(int32_t s, TVexLockType t) { return Locks->UnlockTable(s, t, *File); }
    };
    User Connect(bool readOnly = false) {
        User u{Open(true, readOnly), nullptr, nullptr};
        u.Locks = std::make_unique<TVexDatabaseTableLockManager>(kSessions, *u.M);
        u.File = std::make_unique<TVexTableLocksFile>(*u.M);
        u.File->OpenFile(Table);
        return u;
    }
    // A child process that takes what `take` takes, reports, and holds it until told.
    pid_t Holder(const std::function<bool(User&)>& take) {
        return test::Spawn([this, take] {
            User u = Connect();
            ToParent.Send(take(u) ? 'y' : 'n');
            ToChild.Receive();
            return 0;
        });
    }
    void Release(pid_t child) {
        ToChild.Send('g');
        EXPECT_EQ(test::Wait(child), 0);
    }

    int32_t Table = -1;
    test::Pipe ToParent, ToChild;
};

TEST_F(LockManagerTest, CoverRule) {
    for (int t = 0; t < LockTypeCount; ++t) {
        EXPECT_TRUE(LockCovers(ltX, TVexLockType(t)));
        EXPECT_TRUE(LockCovers(TVexLockType(t), TVexLockType(t)));
    }
    EXPECT_TRUE(LockCovers(ltRW, ltS));
    EXPECT_TRUE(LockCovers(ltXIRW, ltSIRW));
    EXPECT_FALSE(LockCovers(ltS, ltRW));
    EXPECT_TRUE(LockCovers(ltU, ltIS));
    EXPECT_FALSE(LockCovers(ltU, ltS));
}

TEST_F(LockManagerTest, SharedLockInAnotherProcessStopsAWriter) {
    const pid_t child = Holder([](User& u) { return u.Lock(0, ltS); });
    ASSERT_EQ(ToParent.Receive(), 'y');
    User me = Connect();
    EXPECT_FALSE(me.Lock(1, ltRW));
    EXPECT_FALSE(me.Lock(1, ltX));
    EXPECT_TRUE(me.Lock(1, ltSIRW));
    Release(child);
    EXPECT_TRUE(me.Lock(1, ltRW));
    EXPECT_TRUE(me.Unlock(1, ltRW));
    EXPECT_TRUE(me.Unlock(1, ltSIRW));
    me.Locks->CheckAllReleased();
}

TEST_F(LockManagerTest, RecordLockInAnotherProcess) {
    const pid_t child =
        Holder([](User& u) { return u.Locks->LockRecord(0, *u.File, kRecord, 2, 2); });
    ASSERT_EQ(ToParent.Receive(), 'y');
    User me = Connect();
    EXPECT_FALSE(me.Lock(1, ltX));
    EXPECT_TRUE(me.Lock(1, ltRW));
    EXPECT_TRUE(me.Locks->IsRecordLocked(1, *me.File, kRecord));
    EXPECT_FALSE(me.Locks->LockRecord(1, *me.File, kRecord, 2, 2));
    EXPECT_TRUE(me.Locks->LockRecord(1, *me.File, kOtherRecord, 2, 2));
    EXPECT_FALSE(me.Locks->LockRecord(1, *me.File, kOtherRecord, 2, 2));  // one per table
    EXPECT_TRUE(me.Locks->UnlockRecord(1, *me.File, kOtherRecord));
    Release(child);
    EXPECT_FALSE(me.Locks->IsRecordLocked(1, *me.File, kRecord));
    EXPECT_TRUE(me.Unlock(1, ltRW));
    EXPECT_TRUE(me.Lock(1, ltX));
    EXPECT_TRUE(me.Unlock(1, ltX));
}

TEST_F(LockManagerTest, SessionsOfOneProcess) {
    User me = Connect();
    User other = Connect();  // a second descriptor sees this process's bytes as another's
    auto& list = me.Locks->SessionLocks(0);

    ASSERT_TRUE(me.Lock(0, ltSIRW));
    EXPECT_FALSE(me.Lock(0, ltSIRW));  // a second one is refused
    EXPECT_FALSE(me.Lock(1, ltXIRW));
    EXPECT_TRUE(me.Lock(1, ltXIRW, true));
    EXPECT_TRUE(me.Unlock(1, ltXIRW));

    ASSERT_TRUE(me.Lock(0, ltS));
    ASSERT_TRUE(me.Lock(0, ltS));
    EXPECT_EQ(list.Items().back().Count, 2);
    EXPECT_TRUE(me.Unlock(0, ltS));
    EXPECT_TRUE(other.File->IsTableLockedByAnyOtherSession(3, ltS));
    EXPECT_TRUE(me.Unlock(0, ltS));
    EXPECT_FALSE(other.File->IsTableLockedByAnyOtherSession(3, ltS));
    EXPECT_TRUE(me.Unlock(0, ltSIRW));

    // ltX first: an ltS under it has no byte until ltX goes, and gets it before the file's lock
    // is given back.
    ASSERT_TRUE(me.Lock(0, ltX));
    EXPECT_FALSE(other.File->LockFile());
    EXPECT_FALSE(me.Lock(1, ltIS));
    ASSERT_TRUE(me.Lock(0, ltS));
    EXPECT_FALSE(list.Items().back().HasPhysicalLock);
    EXPECT_FALSE(other.File->IsTableLockedByAnyOtherSession(3, ltS));
    EXPECT_TRUE(me.Unlock(0, ltX));
    EXPECT_TRUE(list.Items().back().HasPhysicalLock);
    EXPECT_TRUE(other.File->IsTableLockedByAnyOtherSession(3, ltS));
    EXPECT_TRUE(other.File->LockFile());
    other.File->UnlockFile();
    EXPECT_TRUE(me.Unlock(0, ltS));

    EXPECT_EQ(ErrorOf([&] { me.Lock(kSessions, ltS); }), err::CannotSetTableLockSession.Code);
    EXPECT_EQ(ErrorOf([&] { me.File->LockTable(kSessions, ltS); }),
              err::CannotSetTableLockSession.Code);
    EXPECT_EQ(ErrorOf([&] { me.Unlock(0, ltS); }), err::TableLockNotFound.Code);
    EXPECT_TRUE(me.Locks->UnlockTable(0, ltS, *me.File, true));
    ASSERT_TRUE(me.Lock(2, ltIS));
    EXPECT_EQ(ErrorOf([&] { me.Locks->CheckAllReleased(); }), err::TableLocksStillExist.Code);
    EXPECT_TRUE(me.Unlock(2, ltIS));
    TVexTableLocksFile none(*me.M);
    EXPECT_EQ(ErrorOf([&] { none.LockTable(0, ltS); }), err::TableLocksNilLock.Code);
    EXPECT_EQ(ErrorOf([&] { none.StartPageNo(); }), err::TableLocksNilStartPage.Code);
}

// A released lock hands its bytes to the locks it covered that had none; a lock that covered
// nothing leaves no byte behind. Another descriptor looks on as another process would.
TEST_F(LockManagerTest, ReleasedLockGivesBytesToTheLocksItCovered) {
    struct Case {
        TVexLockType stronger;
        TVexLockType weaker;  // ltIS: none taken under the stronger one
    };
    const Case cases[] = {{ltRW, ltS}, {ltXIRW, ltSIRW}, {ltX, ltS}, {ltRW, ltIS}, {ltS, ltIS}};
    User me = Connect();
    User other = Connect();
    auto& list = me.Locks->SessionLocks(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.stronger)) + " over " + std::to_string(int(c.weaker)));
        const bool covered = c.weaker != ltIS;
        ASSERT_TRUE(me.Lock(0, c.stronger));
        if (covered) {
            ASSERT_TRUE(me.Lock(0, c.weaker));
            EXPECT_FALSE(list.Items().back().HasPhysicalLock);
            EXPECT_FALSE(other.File->IsTableLockedByAnyOtherSession(3, c.weaker));
        }
        EXPECT_TRUE(me.Unlock(0, c.stronger));
        if (c.stronger != ltX) {
            EXPECT_FALSE(other.File->IsTableLockedByAnyOtherSession(3, c.stronger));
        }
        EXPECT_EQ(other.File->IsTableLockedByAnyOtherSession(3, c.weaker), covered);
        // Nothing of the locks file's own lock is left behind.
        EXPECT_TRUE(other.File->LockFile());
        other.File->UnlockFile();
        if (covered) {
            EXPECT_TRUE(me.Unlock(0, c.weaker));
        }
        EXPECT_FALSE(other.File->IsTableLockedByAnyOtherSession(3, c.weaker));
        EXPECT_TRUE(list.Empty());
    }
}

// Another process holds one session's ltRW byte; each session asks whether any other session
// holds ltRW, and for ltS. A byte held by another process under the asker's own number (a stale
// holder) counts as nobody else's; the sessions between the first and the last ask too.
TEST_F(LockManagerTest, EveryOtherSessionsByteIsSeenWhereverItLies) {
    for (int32_t held = 0; held < kSessions; ++held) {
        const pid_t child = Holder([held](User& u) { return u.File->LockTable(held, ltRW); });
        ASSERT_EQ(ToParent.Receive(), 'y');
        User me = Connect();
        for (int32_t asker = 0; asker < kSessions; ++asker) {
            SCOPED_TRACE("held " + std::to_string(held) + ", asked by " + std::to_string(asker));
            EXPECT_EQ(me.File->IsTableLockedByAnyOtherSession(asker, ltRW), asker != held);
            EXPECT_EQ(me.Lock(asker, ltS), asker == held);
            if (asker == held) {
                EXPECT_TRUE(me.Unlock(asker, ltS));
            }
        }
        me.Locks->CheckAllReleased();
        Release(child);
    }
    // This process's own sessions share its handle: each sees the others' bytes, not its own.
    User me = Connect();
    ASSERT_TRUE(me.Lock(1, ltRW));
    ASSERT_TRUE(me.Lock(2, ltIS));
    for (int32_t asker = 0; asker < kSessions; ++asker)
        EXPECT_EQ(me.File->IsTableLockedByAnyOtherSession(asker, ltRW), asker != 1) << asker;
    EXPECT_FALSE(me.Lock(2, ltS));
    EXPECT_TRUE(me.Unlock(1, ltRW));
    EXPECT_TRUE(me.Lock(2, ltS));
    EXPECT_TRUE(me.Unlock(2, ltS));
    EXPECT_TRUE(me.Unlock(2, ltIS));
}

// A lock byte that cannot be set raises, and the locks file's own lock is not left behind.
TEST_F(LockManagerTest, RaisedErrorsReleaseTheFileLock) {
    User me = Connect();
    User stranger = Connect();  // holds session 0's own bytes, as a stale holder would
    ASSERT_TRUE(stranger.File->LockTable(0, ltIS));
    ASSERT_TRUE(stranger.File->LockRecord(0, kRecord));
    EXPECT_EQ(ErrorOf([&] { me.Lock(0, ltIS); }), err::CannotSetTableLock.Code);
    EXPECT_TRUE(stranger.File->LockFile());
    stranger.File->UnlockFile();
    EXPECT_EQ(ErrorOf([&] { me.Locks->LockRecord(0, *me.File, kOtherRecord, 2, 2); }),
              err::CannotLockRecord.Code);
    EXPECT_TRUE(stranger.File->LockFile());
    stranger.File->UnlockFile();
}

TEST_F(LockManagerTest, TransactionLocks) {
    User me = Connect();
    auto& list = me.Locks->SessionLocks(0);
    EXPECT_TRUE(me.Locks->AddRWLocksBeforeCommit(0));
    ASSERT_TRUE(me.Lock(0, ltXIRW));
    ASSERT_TRUE(me.Locks->LockRecord(0, *me.File, kRecord, 2, 2));
    EXPECT_TRUE(me.Locks->AddRWLocksBeforeCommit(0));
    EXPECT_TRUE(list.LockExists(ltRW, Table));
    EXPECT_TRUE(me.Locks->ClearTransactionLocks(0));
    EXPECT_FALSE(list.LockExists(ltRW, Table));
    EXPECT_FALSE(list.LockExists(ltXIRW, Table));
    EXPECT_TRUE(list.LockExists(ltSIRW, Table));
    EXPECT_TRUE(me.Locks->UnlockRecord(0, *me.File, kRecord));
    EXPECT_TRUE(me.Unlock(0, ltSIRW));

    // Another session's ltS keeps the ltRW out: nothing is committed, no ltRW is left.
    User other = Connect();
    ASSERT_TRUE(other.Lock(1, ltS));
    ASSERT_TRUE(me.Lock(0, ltXIRW));
    me.Locks->SetTransactionLockWait(2, 1);
    EXPECT_FALSE(me.Locks->AddRWLocksBeforeCommit(0));
    EXPECT_FALSE(list.LockExists(ltRW, Table));
    EXPECT_TRUE(me.Unlock(0, ltXIRW));
    EXPECT_TRUE(other.Unlock(1, ltS));
}

TEST_F(LockManagerTest, ExclusiveOpenTakesNoLocks) {
    auto m = std::make_unique<TVexDiskPageManager>();
    bool ro = false, repair = false, multi = true;
    m->OpenDatabase(Name, {}, ro, repair, TVexDiskPageManager::TVexFileSharing::Exclusive, multi);
    TVexDatabaseTableLockManager locks(kSessions, *m);
    TVexTableLocksFile file(*m);
    file.OpenFile(Table);
    EXPECT_TRUE(locks.LockTable(0, ltX, file, 1, 1));
    EXPECT_TRUE(locks.LockTable(1, ltX, file, 1, 1));
    EXPECT_TRUE(locks.SessionLocks(0).Empty());
    EXPECT_TRUE(locks.UnlockTable(0, ltX, file));
}

// A read-only opener gets the reading locks, which keep writers out, and never a writing one.
TEST_F(LockManagerTest, ReadOnlyOpener) {
    const pid_t child = Holder([](User& u) { return u.Lock(0, ltRW); });
    ASSERT_EQ(ToParent.Receive(), 'y');
    User reader = Connect(true);
    ASSERT_EQ(reader.M->DatabaseFile().AccessMode(), amReadOnly);
    EXPECT_FALSE(reader.Lock(1, ltS));  // the writer's ltRW is seen
    Release(child);
    EXPECT_TRUE(reader.Lock(1, ltS));
    for (const TVexLockType t : {ltXIRW, ltRW, ltU, ltX}) EXPECT_FALSE(reader.Lock(2, t)) << int(t);
    EXPECT_FALSE(reader.Locks->LockRecord(2, *reader.File, kRecord, 2, 2));
    EXPECT_TRUE(reader.Lock(2, ltSIRW));

    const pid_t writer =
        Holder([](User& u) { return !u.Lock(3, ltRW) && !u.Lock(3, ltX) && u.Lock(3, ltIS); });
    EXPECT_EQ(ToParent.Receive(), 'y');
    Release(writer);
    EXPECT_TRUE(reader.Unlock(1, ltS));
    EXPECT_TRUE(reader.Unlock(2, ltSIRW));
}

}  // namespace
}  // namespace vex
