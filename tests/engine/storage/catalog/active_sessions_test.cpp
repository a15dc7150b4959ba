// Session slots shared by real processes: connects, a process that dies holding a slot, the
// single-user connection, a wait that runs out, and read-only openers.
#include "engine/storage/catalog/active_sessions.h"

#include <csignal>

#include "engine/storage/errors.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

class ActiveSessionsTest : public test::DBFileTest {
  protected:
    // A file whose sessions file has `slots` slots; its first page goes to First.
    void CreateSessions(int32_t slots) {
        auto m = Create();
        TVexActiveSessionsFile sessions(*m);
        First = sessions.CreateFile(slots);
        m->ApplyChanges(SystemSessionID);
    }
    struct Opened {
        std::unique_ptr<TVexDiskPageManager> M;
        std::unique_ptr<TVexActiveSessionsFile> S;
    };
    Opened Connectable(bool multiUser = true, bool readOnly = false) {
        Opened o{Open(multiUser, readOnly), nullptr};
        o.S = std::make_unique<TVexActiveSessionsFile>(*o.M);
        o.S->OpenFile(First);
        return o;
    }
    int32_t First = -1;
};

TEST_F(ActiveSessionsTest, SlotsAcrossProcessesAndADeadHolder) {
    CreateSessions(2);
    auto a = Connectable();
    EXPECT_EQ(a.S->MaxSessionCount(), 2);
    EXPECT_EQ(a.S->MultiUserConnect(), 0);

    test::Pipe toParent, toChild;
    const pid_t child = test::Spawn([&] {
        auto b = Connectable();
        toParent.Send(static_cast<char>('0' + b.S->MultiUserConnect()));
        toChild.Receive();  // dies holding its slot
        return 0;
    });
    EXPECT_EQ(toParent.Receive(), '1');
    EXPECT_EQ(a.S->GetDBFileConnectionsCount(), 2);
    EXPECT_EQ(ErrorOf([&] { a.S->MultiUserConnect(); }), err::CannotConnectSession.Code);
    ::kill(child, SIGKILL);
    test::Wait(child);
    // Its descriptor went with it, and the slot with the descriptor.
    EXPECT_EQ(a.S->GetDBFileConnectionsCount(), 1);
    EXPECT_EQ(a.S->MultiUserConnect(), 1);
    a.S->MultiUserDisconnect(0);
    EXPECT_EQ(ErrorOf([&] { a.S->MultiUserDisconnect(0); }), err::CannotDisconnectSession.Code);
    EXPECT_EQ(a.S->MultiUserConnect(), 0);

    auto single = Connectable(false);
    EXPECT_EQ(single.S->MultiUserConnect(), 0);  // not multi-user: no slot is touched
    EXPECT_EQ(a.S->GetDBFileConnectionsCount(), 2);
}

TEST_F(ActiveSessionsTest, SingleUserKeepsOthersOut) {
    CreateSessions(3);
    test::Pipe toParent, toChild;
    const pid_t child = test::Spawn([&] {
        auto b = Connectable(false);
        toParent.Send(b.S->SingleUserConnect() ? 'y' : 'n');
        toChild.Receive();
        b.S->SingleUserDisconnect();
        toParent.Send('d');
        toChild.Receive();
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 'y');
    auto a = Connectable();
    EXPECT_EQ(ErrorOf([&] { a.S->MultiUserConnect(); }), err::CannotConnectSession.Code);
    EXPECT_FALSE(a.S->SingleUserConnect());
    EXPECT_EQ(a.S->GetDBFileConnectionsCount(), 3);
    toChild.Send('g');
    ASSERT_EQ(toParent.Receive(), 'd');
    EXPECT_EQ(a.S->MultiUserConnect(), 0);
    EXPECT_FALSE(a.S->SingleUserConnect());  // a multi-user session is in
    a.S->MultiUserDisconnect(0);
    EXPECT_TRUE(a.S->SingleUserConnect());
    toChild.Send('g');
    EXPECT_EQ(test::Wait(child), 0);
}

// A wait for the sessions file's lock that runs out is an error, never a connect without it.
TEST_F(ActiveSessionsTest, FailedWaitIsAnError) {
    CreateSessions(2);
    test::Pipe toParent, toChild;
    const pid_t child = test::Spawn([&] {
        auto b = Connectable();
        TVexInternalDBDirectAccessFile file(*b.M, ptActiveSessionList);
        file.OpenFile(First);
        toParent.Send(file.LockFile() ? 'y' : 'n');
        toChild.Receive();
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 'y');
    auto a = Connectable();
    a.S->SetLockWait(3, 1);
    EXPECT_EQ(ErrorOf([&] { a.S->MultiUserConnect(); }), err::SessionsFileLocked.Code);
    EXPECT_EQ(ErrorOf([&] { a.S->SingleUserConnect(); }), err::SessionsFileLocked.Code);
    EXPECT_EQ(ErrorOf([&] { a.S->GetDBFileConnectionsCount(); }), err::SessionsFileLocked.Code);
    toChild.Send('g');
    EXPECT_EQ(test::Wait(child), 0);
    EXPECT_EQ(a.S->GetDBFileConnectionsCount(), 0);  // nothing was taken meanwhile
    EXPECT_TRUE(a.S->SingleUserConnect());
}

// Read-only openers hold their slots with shared locks: every writer is kept off them.
TEST_F(ActiveSessionsTest, ReadOnlyOpenersKeepWritersOut) {
    CreateSessions(3);
    test::Pipe toParent, toChild;
    const pid_t child = test::Spawn([&] {
        auto reader = Connectable(true, true);
        if (reader.M->DatabaseFile().AccessMode() != amReadOnly) return 1;
        toParent.Send(static_cast<char>('0' + reader.S->MultiUserConnect()));
        toChild.Receive();
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), '0');
    auto writer = Connectable();
    EXPECT_EQ(writer.S->MultiUserConnect(), 1);
    EXPECT_FALSE(writer.S->SingleUserConnect());
    EXPECT_EQ(writer.S->GetDBFileConnectionsCount(), 2);
    auto reader = Connectable(true, true);
    // Readers do not see one another (they may share a slot), but always see a writer.
    EXPECT_EQ(reader.S->MultiUserConnect(), 0);
    EXPECT_FALSE(reader.S->SingleUserConnect());
    EXPECT_EQ(writer.S->MultiUserConnect(), 2);
    toChild.Send('g');
    EXPECT_EQ(test::Wait(child), 0);
}

}  // namespace
}  // namespace vex
