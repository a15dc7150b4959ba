// B-tree indexes of memory and temporary tables: after inserts in shuffled order and deletes,
// reading through an index, forwards and backwards, gives exactly the rows of a full scan in key
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/temp/temporary_database_data.h"
#include "engine/storage/temp/temporary_table_data.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

// Enough rows to split index pages several levels deep.
constexpr int32_t kRows = 3000;

std::string NameOf(int32_t id) {
    // Names sort differently from the IDs, so the two indexes give different orders.
    return "n" + std::to_string((id * 7919) % 10007);
}

// A table with an index on ID and one on NAME, filled in shuffled ID order.
template <class DatabaseData>
struct IndexedTable {
    IndexedTable() {
        TVexFieldDefs fields;
        test::AddTestFields(fields, false);
        TVexIndexDefs indexes;
        test::AddTestIndex(indexes, "BY_ID", "ID");
        test::AddTestIndex(indexes, "BY_NAME", "NAME");
        TVexConstraintDefs constraints;
        table = db.CreateTableData(&cursor);
        table->CreateTable(&cursor, fields, indexes, constraints);
        cursor.Resize(table->GetRecordSize());
        std::vector<int32_t> ids(kRows);
        std::iota(ids.begin(), ids.end(), 0);
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        for (const int32_t id : ids) EXPECT_TRUE(test::InsertRow(*table, cursor, id, NameOf(id)));
    }
    int32_t IndexID(int32_t n) {
        return table->FIndexManager->FIndexDefs.GetIndexDef(n)->FObjectID;
    }
    // (ID, NAME) of every row read through the index, in the order read.
    std::vector<std::pair<int32_t, std::string>> Read(int32_t indexID, bool backwards) {
        std::vector<std::pair<int32_t, std::string>> rows;
        cursor.View.FIndexID = indexID;
        cursor.Position.FirstPosition = !backwards;
        cursor.Position.LastPosition = backwards;
        while (table->GetRecordBuffer(&cursor, backwards ? grmPrior : grmNext) == grrOK)
            rows.emplace_back(test::GetId(*table, cursor.Buffers.FCurrentRecordBuffer),
                              test::GetName(*table, cursor.Buffers.FCurrentRecordBuffer));
        if (backwards) std::reverse(rows.begin(), rows.end());
        cursor.View.FIndexID = -1;
        return rows;
    }
    // The full scan in physical order, sorted by ID or by NAME.
    std::vector<std::pair<int32_t, std::string>> Expected(bool byName) {
        std::vector<std::pair<int32_t, std::string>> rows;
        for (const int32_t id : test::ScanIds(*table, cursor)) rows.emplace_back(id, NameOf(id));
        if (byName)
            std::sort(rows.begin(), rows.end(),
                      [](const auto& a, const auto& b) { return a.second < b.second; });
        else
            std::sort(rows.begin(), rows.end());
        return rows;
    }
    void ExpectIndexOrder() {
        for (const bool backwards : {false, true}) {
            EXPECT_EQ(Read(IndexID(0), backwards), Expected(false)) << "by ID " << backwards;
            EXPECT_EQ(Read(IndexID(1), backwards), Expected(true)) << "by NAME " << backwards;
        }
    }

    DatabaseData db;
    TVexDatabaseLock Hold{db};  // the test drives the store as the local cursor does: locked
    test::TTestTableCursor cursor{"T", 1};
    TVexTableData* table = nullptr;
};

TEST(MemoryTableIndex, IndexOrderFollowsInsertsAndDeletes) {
    IndexedTable<TVexMemoryDatabaseData> t;
    ASSERT_EQ(t.Expected(false).size(), size_t(kRows));
    t.ExpectIndexOrder();
    // Delete every third row, found through the ID index, and read again.
    const auto rows = t.Read(t.IndexID(0), false);
    for (const auto& [id, name] : rows) {
        if (id % 3 != 0) continue;
        t.cursor.View.FIndexID = -1;
        t.cursor.Position.FirstPosition = true;
        t.cursor.Position.LastPosition = false;
        bool found = false;
        while (!found && t.table->GetRecordBuffer(&t.cursor, grmNext) == grrOK)
            found = test::GetId(*t.table, t.cursor.Buffers.FCurrentRecordBuffer) == id;
        ASSERT_TRUE(found) << id;
        ASSERT_TRUE(t.table->DeleteRecord(&t.cursor)) << id;
    }
    ASSERT_EQ(t.Expected(false).size(), size_t(kRows - (kRows + 2) / 3));
    t.ExpectIndexOrder();
    // Rows inserted after the deletes take their places in key order.
    for (int32_t id = kRows; id < kRows + 50; ++id)
        ASSERT_TRUE(test::InsertRow(*t.table, t.cursor, id, NameOf(id)));
    t.ExpectIndexOrder();
}

TEST(TemporaryTableIndex, IndexOrderFollowsInsertsAndDeleteIsRefused) {
    IndexedTable<TVexTemporaryDatabaseData> t;
    ASSERT_EQ(t.Expected(false).size(), size_t(kRows));
    t.ExpectIndexOrder();
    // Temporary tables only grow: a delete is refused and the indexes keep every row.
    t.cursor.View.FIndexID = -1;
    t.cursor.Position.FirstPosition = true;
    t.cursor.Position.LastPosition = false;
    ASSERT_EQ(t.table->GetRecordBuffer(&t.cursor, grmNext), grrOK);
    EXPECT_FALSE(t.table->DeleteRecord(&t.cursor));
    for (int32_t id = kRows; id < kRows + 50; ++id)
        ASSERT_TRUE(test::InsertRow(*t.table, t.cursor, id, NameOf(id)));
    ASSERT_EQ(t.Expected(false).size(), size_t(kRows + 50));
    t.ExpectIndexOrder();
}

}  // namespace
}  // namespace vex
