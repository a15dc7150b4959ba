// Live ORDER BY results over one table of a database file, read through a temporary index whose
// build keeps the table's rows beside it: the rows read are the table's as they are now, after
// changes through the result and through other statements, in both directions, in one process
// and with another process changing the shared file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/query/query_fixture.h"
#include "engine/storage/table/carried_rows.h"

namespace vex::test {
namespace {

constexpr int32_t kRows = 1500;

using TRow = std::tuple<int32_t, std::string, std::string>;  // K, V, S

class QueryOrder : public QueryFileTest {
  protected:
    void SetUp() override {
        QueryFileTest::SetUp();
        auto t = Table("T");
        t->AdvFieldDefs().Add("K", aftInteger, 0, true);
        t->AdvFieldDefs().Add("V", aftInteger, 0, false);
        t->AdvFieldDefs().Add("S", aftString, 30, false);
        t->AdvIndexDefs().Add("PK_K", "K", db::ixPrimary | db::ixUnique);
        t->CreateTable();
        t->Open();
        Db->StartTransaction();
        for (int32_t k = 0; k < kRows; ++k) {
            t->Append();
            t->FieldByName("K")->SetAsInteger(k);
            if (k % 17 != 0) t->FieldByName("V")->SetAsInteger(k % 100);
            // Ties, NULLs and case: the index decides their order.
            if (k % 23 != 0)
                t->FieldByName("S")->SetAsString((k % 3 == 0 ? "Name " : "name ") +
                                                 std::to_string(k * 7919 % 211));
            t->Post();
        }
        Db->Commit(true);
        t->Close();
        // Most rows go through the file.
        TVexCarriedRows::MemoryBytes = 4096;
    }
    void TearDown() override {
        TVexCarriedRows::MemoryBytes = int64_t{1} << 20;
        TVexCarriedRows::Kept = true;
        QueryFileTest::TearDown();
    }
    // The file single-user, as one process alone has it.
    void SingleUser() {
        Db->Close();
        DefaultSession->DropConnections();
        Db->SetMultiUser(false);
        Db->Open();
    }
    static std::string Text(db::TField* f) { return f->IsNull() ? "NULL" : f->AsString(); }
    static TRow Row(db::TDataSet& d) {
        return {d.FieldByName("K")->AsInteger(), Text(d.FieldByName("V")),
                Text(d.FieldByName("S"))};
    }
    // Every row forward, then every row backward (reversed again).
    static std::pair<std::vector<TRow>, std::vector<TRow>> Walks(db::TDataSet& d) {
        std::vector<TRow> forward, backward;
        for (d.First(); !d.Eof(); d.Next()) forward.push_back(Row(d));
        for (d.Last(); !d.Bof(); d.Prior()) backward.insert(backward.begin(), Row(d));
        return {forward, backward};
    }
    // What a live query gives when its index keeps no rows: the table's own reads.
    std::vector<TRow> Reference(const std::string& sql) {
        TVexCarriedRows::Kept = false;
        auto q = Query(sql, true);
        q->Open();
        std::vector<TRow> rows;
        for (q->First(); !q->Eof(); q->Next()) rows.push_back(Row(*q));
        q->Close();
        TVexCarriedRows::Kept = true;
        return rows;
    }
    // The rows as the table holds them, by key.
    std::map<int32_t, TRow> Stored() {
        auto t = Table("T");
        t->Open();
        std::map<int32_t, TRow> rows;
        for (t->First(); !t->Eof(); t->Next()) rows[t->FieldByName("K")->AsInteger()] = Row(*t);
        return rows;
    }
    void ExpectStored(const std::vector<TRow>& walked) {
        const auto stored = Stored();
        ASSERT_EQ(walked.size(), stored.size());
        for (const TRow& row : walked) EXPECT_EQ(row, stored.at(std::get<0>(row)));
    }
    void Exec(const std::string& sql) {
        auto q = Query(sql);
        q->ExecSQL();
    }
};

const std::vector<std::string> kOrders{"S", "S DESC", "K DESC", "V, S", "V DESC, K"};

TEST_F(QueryOrder, RowsComeInTheIndexOrderWithTheTablesValuesBothWays) {
    SingleUser();
    for (const std::string& order : kOrders) {
        SCOPED_TRACE(order);
        const std::string sql = "SELECT K, V, S FROM T ORDER BY " + order;
        const std::vector<TRow> reference = Reference(sql);
        auto q = Query(sql, true);
        q->Open();
        for (int run = 0; run < 2; ++run) {
            const auto [forward, backward] = Walks(*q);
            EXPECT_EQ(forward, reference);
            EXPECT_EQ(backward, reference);
        }
        q->Close();
    }
}

TEST_F(QueryOrder, ChangesBetweenWalksAreSeen) {
    SingleUser();
    auto q = Query("SELECT K, V, S FROM T ORDER BY S", true);
    q->Prepare();
    q->Open();
    ExpectStored(Walks(*q).first);
    // Another statement changes a column outside the key, then the key, then the row count.
    q->Close();
    Exec("UPDATE T SET V = V + 1000 WHERE K = 5 OR K = 700");
    q->Open();
    ExpectStored(Walks(*q).first);
    q->Close();
    Exec("UPDATE T SET S = 'aaa' WHERE K = 1400");
    Exec("DELETE FROM T WHERE K = 3");
    Exec("INSERT INTO T (K, V, S) VALUES (5000, 1, 'zzz')");
    q->Open();
    auto [forward, backward] = Walks(*q);
    ExpectStored(forward);
    ExpectStored(backward);
    EXPECT_EQ(std::get<2>(forward.front()), "NULL");
    EXPECT_EQ(std::get<2>(forward.back()), "zzz");
    // Through the result itself, standing in the middle of a walk.
    q->First();
    q->MoveBy(kRows / 2);
    const int32_t k = q->FieldByName("K")->AsInteger();
    q->Edit();
    q->FieldByName("V")->SetAsInteger(-7);
    q->Post();
    q->Next();
    ExpectStored(Walks(*q).first);
    EXPECT_EQ(std::get<1>(Stored().at(k)), "-7");
    q->Close();
}

TEST_F(QueryOrder, AnotherProcessesChangeIsSeenByASharedFilesReader) {
    auto q = Query("SELECT K, V, S FROM T ORDER BY S", true);
    q->Open();
    ExpectStored(Walks(*q).first);
    const std::string name = Name;
    const pid_t child = Spawn([name] {
        TVexDatabase db;
        db.SetDatabaseName("CHILD");
        db.SetDatabaseFileName(name);
        db.SetMultiUser(true);
        db.Open();
        TVexQuery u;
        u.SetDatabaseName("CHILD");
        u.SetSQL("UPDATE T SET V = -1 WHERE K = 10 OR K = 1200");
        u.ExecSQL();
        return u.RowsAffected() == 2 ? 0 : 1;
    });
    ASSERT_EQ(Wait(child), 0);
    const auto [forward, backward] = Walks(*q);
    ExpectStored(forward);
    ExpectStored(backward);
    EXPECT_EQ(std::get<1>(Stored().at(1200)), "-1");
    q->Close();
}

}  // namespace
}  // namespace vex::test
