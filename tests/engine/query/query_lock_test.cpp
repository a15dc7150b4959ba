// A SELECT while another process holds the table exclusively: the statement waits on its shared
// lock and goes on once the other lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/query/query_fixture.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/table/cursor.h"

namespace vex::test {
namespace {

using QueryLock = QueryFileTest;

TEST_F(QueryLock, SelectWaitsForAnotherProcesssExclusiveLock) {
    MakeR(5);
    Db->Close();
    DefaultSession->DropConnections();
    Pipe locked, done;
    const pid_t other = Spawn([&] {
        TVexDatabase db;
        db.SetDatabaseName("OTHER");
        db.SetDatabaseFileName(Name);
        db.SetMultiUser(true);
        db.Open();
        TVexTable t;
        t.SetDatabaseName("OTHER");
        t.SetTableName("R");
        t.Open();
        if (!t.Handle()->LockTable(ltX, 10, 20, false)) return 1;
        locked.Send('L');
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!t.Handle()->UnlockTable(ltX, false)) return 2;
        return done.Receive() == 'q' ? 0 : 3;
    });
    ASSERT_EQ(locked.Receive(), 'L');
    Db->Open();
    auto q = Query("SELECT K FROM R WHERE K > 2");
    const auto start = std::chrono::steady_clock::now();
    q->Open();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(q->RecordCount(), 3);
    // It could not have read before the other process let go.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    done.Send('q');
    EXPECT_EQ(Wait(other), 0);
}

}  // namespace
}  // namespace vex::test
