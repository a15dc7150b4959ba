// The database's lock knows its holder in debug builds, and the page manager, the B-trees and the
// record managers of a real table refuse a caller that does not hold it.
#include "engine/storage/file/database_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/storage/file/page_manager.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/index_manager.h"
#include "engine/storage/table/record_manager.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

bool HeldElsewhere(const TVexDatabaseMutex& mutex) {
    bool held = true;
    std::thread([&] { held = mutex.HeldByThisThread(); }).join();
    return held;
}

TEST(DatabaseMutex, KnowsItsHolderUntilTheLastUnlock) {
    if (!kChecked) GTEST_SKIP() << "release builds do not track the holder";
    TVexDatabaseMutex mutex;
    EXPECT_FALSE(mutex.HeldByThisThread());
    mutex.lock();
    ASSERT_TRUE(mutex.try_lock());  // recursive
    mutex.unlock();
    EXPECT_TRUE(mutex.HeldByThisThread());
    EXPECT_FALSE(HeldElsewhere(mutex));
    mutex.unlock();
    EXPECT_FALSE(mutex.HeldByThisThread());
}

bool TakenElsewhere(TVexDatabaseMutex& mutex) {
    bool taken = false;
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken) mutex.unlock();
    }).join();
    return taken;
}

// A hold inside a hold only counts; the lock is the OS mutex's from the first hold to the last
// release, also across a wait that gives every hold up and takes them back.
TEST(DatabaseMutex, NestedHoldsKeepOtherThreadsOutUntilTheLastUnlock) {
    TVexDatabaseMutex mutex;
    mutex.lock();
    mutex.lock();
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(TakenElsewhere(mutex));
    mutex.unlock();
    mutex.unlock();
    EXPECT_TRUE(mutex.HeldByThisThread());
    EXPECT_FALSE(TakenElsewhere(mutex));
    mutex.unlock();
    EXPECT_FALSE(mutex.HeldByThisThread());
    EXPECT_TRUE(TakenElsewhere(mutex));

    // Two holds given up for a wait: another thread takes the lock meanwhile and signals.
    mutex.lock();
    mutex.lock();
    const uint64_t seen = mutex.Releases();
    std::thread other([&] {
        std::lock_guard hold(mutex);
        mutex.SignalRelease();
    });
    EXPECT_TRUE(mutex.WaitForRelease(seen, std::chrono::seconds(10)));
    other.join();
    EXPECT_FALSE(TakenElsewhere(mutex));
    mutex.unlock();
    EXPECT_FALSE(TakenElsewhere(mutex));
    mutex.unlock();
    EXPECT_TRUE(TakenElsewhere(mutex));

    // Threads taking it at several depths never overlap.
    int64_t inside = 0, total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::lock_guard outer(mutex);
                EXPECT_EQ(++inside, 1);
                {
                    std::lock_guard inner(mutex);
                    ++total;
                }
                --inside;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(total, 20000);
}

// A memory table with an index, made and filled under the lock as the local cursor does.
struct LockedTable {
    LockedTable() {
        TVexDatabaseLock lock(db);
        TVexFieldDefs fields;
        test::AddTestFields(fields, false);
        TVexIndexDefs indexes;
        test::AddTestIndex(indexes, "BY_ID", "ID");
        TVexConstraintDefs constraints;
        table = db.CreateTableData(&cursor);
        table->CreateTable(&cursor, fields, indexes, constraints);
        cursor.Resize(table->GetRecordSize());
        EXPECT_TRUE(test::InsertRow(*table, cursor, 1, "one"));
    }
    TVexIndex& Index() {
        return *table->FIndexManager->OpenIndex(
            table->FIndexManager->FIndexDefs.GetIndexDef(0)->FObjectID);
    }

    TVexMemoryDatabaseData db;
    test::TTestTableCursor cursor{"T", 1};
    TVexTableData* table = nullptr;
};

TEST(DatabaseMutex, ManagersRefuseACallerWithoutTheLock) {
    if (!kChecked) GTEST_SKIP() << "release builds do not check the lock";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LockedTable t;
    TVexNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = t.cursor.Buffers.FCurrentRecordBuffer;
    {
        TVexDatabaseLock lock(t.db);  // the same calls pass under the lock
        t.table->FRecordManager->GetRecordBuffer(SystemSessionID, nav);
        EXPECT_EQ(nav.GetRecordResult, grrOK);
        EXPECT_EQ(t.Index().GetRecordIDByRecNo(SystemSessionID, 1), nav.RecordID);
    }
    const char* refused = "the caller must hold the database's lock";
    EXPECT_DEATH(t.table->FPageManager->ApplyChanges(SystemSessionID), refused);
    EXPECT_DEATH(t.table->FRecordManager->GetRecordBuffer(SystemSessionID, nav), refused);
    EXPECT_DEATH(t.Index().GetRecordIDByRecNo(SystemSessionID, 1), refused);
}

}  // namespace
}  // namespace vex
