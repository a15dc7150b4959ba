// The table component with another real process on the same file: Exists while the other holds
// the table or the whole database exclusively (it raises rather than answering "not there", and
// no caller replaces the table), and a restructure whose process is killed (SIGKILL) in the
// middle of the copy or after the swap leaves the old table or the new one whole under its name.
#include <signal.h>

#include <gtest/gtest.h>

#include "engine/components/table_fixture.h"

namespace vex::test {
namespace {

constexpr int32_t RowCount = 1500;

class TableProcessesTest : public TableFileTest {
  protected:
    // The other process opens the file and runs body; 'k' on Ready once it holds what it holds,
    // then it waits for anything on Done.
    pid_t Other(bool exclusiveDatabase, const std::function<void(TVexDatabase&)>& body) {
        return Alone([=, this] {
            TVexDatabase db;
            db.SetDatabaseName("OTHER");
            db.SetDatabaseFileName(Name);
            db.SetMultiUser(!exclusiveDatabase);
            db.SetExclusive(exclusiveDatabase);
            db.Open();
            body(db);
            Ready.Send('k');
            Done.Receive();
            return 0;
        });
    }
    std::vector<std::string> Rows(const std::string& table = "P") {
        auto t = Table(table);
        t->SetIndexFieldNames("ID");
        t->Open();
        std::vector<std::string> rows;
        for (t->First(); !t->Eof(); t->Next())
            rows.push_back(t->FieldByName("ID")->AsString() + "|" +
                           t->FieldByName("NAME")->AsString() + "|" + ReadBlob(*t, "DATA"));
        return rows;
    }
    static std::vector<std::string> Expected() {
        std::vector<std::string> rows;
        for (int32_t id = 1; id <= RowCount; ++id)
            rows.push_back(std::to_string(id) + "|name" + std::to_string(id) + "|" + BlobOf(id));
        return rows;
    }
    // A child that opens the file on its own: this process lets go of it while forking, so the
    // child shares neither its descriptor (and so its locks) nor its cache.
    pid_t Alone(const std::function<int()>& body) {
        const bool wasOpen = Db->Connected();
        Db->Close();
        DefaultSession->DropConnections();
        const pid_t pid = Spawn(body);
        if (wasOpen) Db->Open();
        return pid;
    }
    // What a caller that must not replace a table does.
    void CreateIfNotExists(TVexTable& t) {
        if (t.Exists()) return;
        t.AdvFieldDefs().Add("K", aftInteger, 0, false);
        t.CreateTable();
    }

    Pipe Ready, Done;
};

TEST_F(TableProcessesTest, ExistsWhileAnotherProcessHoldsTheTableOrTheDatabase) {
    MakePeople(RowCount);
    // The table held exclusively by the other process: it is there, and it stays as it was.
    std::unique_ptr<TVexTable> held;
    const pid_t tableHolder = Other(false, [&](TVexDatabase&) {
        held = std::make_unique<TVexTable>();
        held->SetDatabaseName("OTHER");
        held->SetTableName("P");
        held->SetExclusive(true);
        held->Open();
    });
    ASSERT_EQ(Ready.Receive(), 'k');
    auto t = Table();
    EXPECT_TRUE(t->Exists());
    CreateIfNotExists(*t);
    // Replacing it outright is refused too while the other has it.
    auto replace = Table();
    replace->AdvFieldDefs().Add("K", aftInteger, 0, false);
    EXPECT_THROW(replace->CreateTable(), std::exception);
    Done.Send('q');
    EXPECT_EQ(Wait(tableHolder), 0);
    EXPECT_EQ(Rows(), Expected());

    // The whole database held exclusively: whether the table is there cannot be told, and
    // Exists says so by raising instead of answering false.
    Db->Close();
    const pid_t dbHolder = Other(true, [](TVexDatabase&) {});
    ASSERT_EQ(Ready.Receive(), 'k');
    auto u = Table();
    EXPECT_THROW(u->Exists(), std::exception);
    EXPECT_THROW(CreateIfNotExists(*u), std::exception);
    Done.Send('q');
    EXPECT_EQ(Wait(dbHolder), 0);
    EXPECT_TRUE(u->Exists());
    EXPECT_EQ(Rows(), Expected());
    // Not there is the only false.
    EXPECT_FALSE(Table("NOPE")->Exists());
    auto noDatabase = std::make_unique<TVexTable>();
    noDatabase->SetTableName("P");
    EXPECT_FALSE(noDatabase->Exists());
}

// The restructuring process is killed by the test: during the copy (the old table is whole under
// its name) or once the new table has the name (the new table is whole).
TEST_F(TableProcessesTest, RestructureKilledMidwayLeavesOneTableWhole) {
    for (const bool afterSwap : {false, true}) {
        SCOPED_TRACE(afterSwap ? "after the swap" : "during the copy");
        MakePeople(RowCount);
        const pid_t worker = Alone([&] {
            TVexDatabase db;
            db.SetDatabaseName("WORKER");
            db.SetDatabaseFileName(Name);
            db.SetMultiUser(true);
            db.Open();
            TVexTable t;
            t.SetDatabaseName("WORKER");
            t.SetTableName("P");
            t.Open();
            t.Close();
            t.RestructureFieldDefs().Find("CITY")->FSize = 50;
            int32_t reports = 0;
            t.OnRestructureProgress = [&](db::TComponent*, int32_t, bool&) {
                if (!afterSwap && ++reports == 20) {
                    Ready.Send('k');
                    Done.Receive();  // killed here
                }
            };
            t.AfterRestructure = [&](db::TComponent*) {
                if (afterSwap) {
                    Ready.Send('k');
                    Done.Receive();  // killed here
                }
            };
            t.RestructureTable();
            return 3;  // not reached
        });
        ASSERT_EQ(Ready.Receive(), 'k');
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
        EXPECT_EQ(Wait(worker), 128 + SIGKILL);
        EXPECT_EQ(Rows(), Expected());
        auto t = Table();
        t->Open();
        EXPECT_EQ(t->FieldByName("CITY")->Size(), afterSwap ? 50 : 20);
        EXPECT_EQ(t->RecordCount(), RowCount);
        t->Close();
        // Whatever was left beside it is a table of its own, not in the way.
        for (const std::string& name : TableList())
            if (name != "P") Table(name)->DeleteTable();
        t->DeleteTable();
    }
}

}  // namespace
}  // namespace vex::test
