// The table component's definition changes on a database file holding a few thousand rows with
// BLOBs: create (replacing a table of the same name), empty, rename, drop, indexes, and the
// restructure with its column map and conversions; every change refused inside a transaction;
// a restructure stopped by its progress handler or failing on a value puts the old table back.
#include <gtest/gtest.h>

#include "engine/components/errors.h"
#include "engine/components/table_fixture.h"

namespace vex::test {
namespace {

constexpr int32_t RowCount = 2500;

class TableDefsTest : public TableFileTest {
  protected:
    // Every row of P, read in ID order: ID, NAME, CITY and the BLOB as text.
    std::vector<std::string> Snapshot(const std::string& table = "P",
                                      const std::string& nameField = "NAME") {
        auto t = Table(table);
        t->SetIndexFieldNames("ID");
        t->Open();
        std::vector<std::string> rows;
        for (t->First(); !t->Eof(); t->Next())
            rows.push_back(t->FieldByName("ID")->AsString() + "|" +
                           t->FieldByName(nameField)->AsString() + "|" +
                           t->FieldByName("CITY")->AsString() + "|" + ReadBlob(*t, "DATA"));
        return rows;
    }
    static std::vector<std::string> Expected(int32_t count) {
        std::vector<std::string> rows;
        for (int32_t id = 1; id <= count; ++id)
            rows.push_back(std::to_string(id) + "|name" + std::to_string(id) + "|" +
                           Cities[static_cast<size_t>(id % 3)] + "|" + BlobOf(id));
        return rows;
    }
    // The pending definitions are renewed whenever the table is opened.
    static void Reread(TVexTable& t) {
        t.Open();
        t.Close();
    }
    static int32_t NativeOf(const std::function<void()>& f, std::string* message = nullptr) {
        try {
            f();
        } catch (const EVexException& e) {
            if (message != nullptr) *message = e.what();
            return e.NativeError;
        }
        return 0;
    }
};

TEST_F(TableDefsTest, CreateEmptyRenameDropAndIndexes) {
    MakePeople(RowCount);
    EXPECT_EQ(Snapshot(), Expected(RowCount));
    EXPECT_EQ(Db->RefCount(), 0);  // each change gave its database reference back

    // An open component refuses, a blank name is refused before anything.
    auto t = Table();
    t->Open();
    EXPECT_THROW(t->CreateTable(), db::EDatabaseError);
    EXPECT_THROW(t->EmptyTable(), db::EDatabaseError);
    EXPECT_THROW(t->RenameTable("Q"), db::EDatabaseError);
    t->Close();
    EXPECT_EQ(Snapshot().size(), static_cast<size_t>(RowCount));

    // Indexes: added over the rows, found by FindKey, dropped.
    t->AddIndex("BY_CITY", "CITY", 0, "CITY");
    t->SetIndexName("BY_CITY");
    t->Open();
    EXPECT_EQ(t->FieldByName("CITY")->AsString(), "Oslo");  // descending
    EXPECT_EQ(t->RecordCount(), RowCount);
    t->Close();
    EXPECT_EQ(NativeOf([&] { t->AddIndex("", "CITY", 0); }), 20046);
    EXPECT_EQ(NativeOf([&] { t->AddIndex("X", "", 0); }), 20047);
    EXPECT_EQ(NativeOf([&] { t->AddIndex("X", "NOPE", 0); }), 20050);
    EXPECT_EQ(NativeOf([&] { t->AddIndex("BY_CITY", "CITY", 0); }), 20022);
    t->SetIndexName("");
    t->Open();
    t->DeleteIndex("BY_CITY");  // on the open table's own cursor
    EXPECT_TRUE(t->Active());
    t->Close();
    t->IndexDefs().Update();
    EXPECT_EQ(t->IndexDefs().Count(), 4);
    EXPECT_EQ(NativeOf([&] { t->DeleteIndex("BY_CITY"); }), 20021);

    // Rename: the name follows only once the engine renamed the table.
    EXPECT_EQ(NativeOf([&] { t->RenameTable("P"); }), 30452);
    MakePeople(1, "OTHER");
    EXPECT_EQ(NativeOf([&] { t->RenameTable("OTHER"); }), 30451);
    EXPECT_EQ(t->TableName(), "P");
    t->RenameTable("PEOPLE");
    EXPECT_EQ(t->TableName(), "PEOPLE");
    EXPECT_FALSE(TableThere("P"));
    EXPECT_EQ(Snapshot("PEOPLE"), Expected(RowCount));

    // A column renamed keeps its values.
    t->RenameField("NAME", "FULLNAME");
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->Exclusive());
    EXPECT_EQ(Snapshot("PEOPLE", "FULLNAME"), Expected(RowCount));

    // Empty keeps the table and its definitions.
    t->EmptyTable();
    t->Open();
    EXPECT_EQ(t->RecordCount(), 0);
    EXPECT_EQ(t->FieldCount(), 4);
    // DeleteTable closes an open component and drops the table.
    t->DeleteTable();
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(TableThere("PEOPLE"));
    EXPECT_THROW(t->DeleteTable(), EVexException);

    // Creating a table of a name that exists replaces it: new columns, no rows.
    MakePeople(10);
    auto again = Table();
    again->AdvFieldDefs().Add("K", aftInteger, 0, false);
    again->CreateTable();
    again->Open();
    EXPECT_EQ(again->FieldCount(), 1);
    EXPECT_EQ(again->RecordCount(), 0);
    again->Close();
    // Bad definitions fail before anything is created or dropped.
    auto bad = Table("BAD");
    bad->AdvFieldDefs().Add("S", aftString, 0, false);
    EXPECT_EQ(NativeOf([&] { bad->CreateTable(); }), 30453);
    EXPECT_FALSE(TableThere("BAD"));
    auto blank = Table(" ");
    EXPECT_THROW(blank->CreateTable(), db::EDatabaseError);
}

TEST_F(TableDefsTest, EveryChangeIsRefusedInsideATransaction) {
    MakePeople(20);
    Db->Handle()->StartTransaction();
    auto t = Table();
    struct Case {
        const char* name;
        int32_t native;
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"CreateTable", 20182, [&] { Table("NEW")->CreateTable(); }},
        {"DeleteTable", 20183, [&] { t->DeleteTable(); }},
        {"RenameTable", 20181, [&] { t->RenameTable("Q"); }},
        {"RenameField", 20179, [&] { t->RenameField("NAME", "N2"); }},
        {"AddIndex", 20175, [&] { t->AddIndex("BY_CITY", "CITY", 0); }},
        {"DeleteIndex", 20177, [&] { t->DeleteIndex("BY_NAME"); }},
        {"DeleteAllIndexes", 20178, [&] { t->DeleteAllIndexes(); }},
        {"RenameTable", 20181, [&] { t->RestructureTable(); }},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(NativeOf(c.run, &message), c.native) << c.name;
        EXPECT_EQ(
            message.substr(0, message.find(" - Native")),
            std::string("Cannot perform '") + c.name + "' operation on a database in transaction")
            << c.name;
    }
    // A column without a size reports its own error first.
    auto bad = Table("NEW");
    bad->AdvFieldDefs().Add("S", aftString, 0, false);
    EXPECT_EQ(NativeOf([&] { bad->CreateTable(); }), 30453);
    // An empty index name too.
    EXPECT_EQ(NativeOf([&] { t->AddIndex("", "CITY", 0); }), 20046);
    Db->Handle()->Rollback();
    EXPECT_EQ(TableList(), TVexStrings{"P"});
    EXPECT_EQ(Snapshot().size(), 20u);
    t->IndexDefs().SetUpdated(false);
    t->IndexDefs().Update();
    EXPECT_EQ(t->IndexDefs().Count(), 4);
}

TEST_F(TableDefsTest, RestructureKeepsRowsAndConvertsColumns) {
    MakePeople(RowCount);
    auto t = Table();
    Reread(*t);
    t->IndexDefs().Update();
    auto& f = t->RestructureFieldDefs();
    ASSERT_EQ(f.Count(), 4);
    // NAME renamed (kept by object ID) and narrowed, CITY widened, ID to text, a new column with
    // a default, and an index on the new name.
    f.Find("NAME")->FName = "FULLNAME";
    f.Find("FULLNAME")->FSize = 8;
    f.Find("CITY")->FSize = 60;
    f.Find("ID")->FDataType = aftString;
    f.Find("ID")->FSize = 12;
    TVexAdvFieldDef* added = f.AddFieldDef();
    added->FName = "SCORE";
    added->FDataType = aftInteger;
    t->RestructureIndexDefs().DeleteIndexDef("BY_NAME");
    t->RestructureIndexDefs().DeleteIndexDef("BY_NAME_DESC");
    t->RestructureIndexDefs().DeleteIndexDef("BY_CITY_NAME");
    t->RestructureIndexDefs().Add("BY_FULLNAME", "FULLNAME", 0);
    int32_t before = 0, after = 0, last = -1, reports = 0;
    t->BeforeRestructure = [&](db::TComponent*) { ++before; };
    t->AfterRestructure = [&](db::TComponent*) { ++after; };
    t->OnRestructureProgress = [&](db::TComponent*, int32_t p, bool&) {
        EXPECT_GE(p, last);
        last = p;
        ++reports;
    };
    std::string log;
    ASSERT_TRUE(t->RestructureTable(log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_GE(last, 98);
    EXPECT_LE(last, 99);
    // Every 26 rows: the record count over the 99 steps, plus one.
    EXPECT_EQ(reports, (RowCount - 1) / 26 + 1);
    EXPECT_EQ(t->TableName(), "P");
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(TableList(), TVexStrings{"P"});  // the old table is gone

    t->SetIndexName("BY_FULLNAME");
    t->Open();
    ASSERT_EQ(t->RecordCount(), RowCount);
    EXPECT_EQ(t->FieldByName("ID")->DataType(), db::ftString);
    std::vector<std::string> rows;
    for (t->First(); !t->Eof(); t->Next()) {
        const int32_t id = std::stoi(t->FieldByName("ID")->AsString());
        const std::string name = "name" + std::to_string(id);
        ASSERT_EQ(t->FieldByName("FULLNAME")->AsString(), name.substr(0, 8));
        ASSERT_EQ(t->FieldByName("CITY")->AsString(), Cities[static_cast<size_t>(id % 3)]);
        ASSERT_TRUE(t->FieldByName("SCORE")->IsNull());
        ASSERT_EQ(ReadBlob(*t, "DATA"), BlobOf(id)) << id;
    }
    EXPECT_EQ(t->FieldByName("FULLNAME")->Size(), 8);
    EXPECT_EQ(t->FieldByName("CITY")->Size(), 60);
    t->Close();

    // Back from text to numbers: the ID texts convert.
    Reread(*t);
    t->RestructureFieldDefs().Find("ID")->FDataType = aftInteger;
    t->RestructureFieldDefs().Find("ID")->FSize = 0;
    last = -1;
    ASSERT_TRUE(t->RestructureTable(log)) << log;
    t->SetIndexName("");
    t->SetIndexFieldNames("");
    t->Open();
    int64_t sum = 0;
    for (t->First(); !t->Eof(); t->Next()) sum += t->FieldByName("ID")->AsInteger();
    EXPECT_EQ(sum, int64_t{RowCount} * (RowCount + 1) / 2);
}

TEST_F(TableDefsTest, FailedRestructuresLeaveTheOldTable) {
    MakePeople(300);
    const auto expected = Expected(300);
    auto t = Table();
    Reread(*t);

    // A value that does not convert: the error passes on, the old table is back whole.
    t->RestructureFieldDefs().Find("NAME")->FDataType = aftInteger;
    t->RestructureFieldDefs().Find("NAME")->FSize = 0;
    std::string log;
    EXPECT_THROW(t->RestructureTable(log), std::exception);
    // The owner is named in the log by the name it has during the copy.
    EXPECT_NE(log.find("\". Record #1, field 'NAME' was copied with Null value due to error: "),
              std::string::npos)
        << log;
    EXPECT_EQ(t->TableName(), "P");
    EXPECT_EQ(TableList(), TVexStrings{"P"});
    EXPECT_EQ(Snapshot(), expected);

    // Definitions that cannot be created: False and a line in the log.
    Reread(*t);
    t->RestructureFieldDefs().Find("NAME")->FSize = 0;
    log.clear();
    EXPECT_FALSE(t->RestructureTable(log));
    EXPECT_EQ(log.rfind("Error restructuring table. Cannot create table due to error: Cannot "
                        "create table '",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("' with field: NAME STRING(0) - Native error: 30453\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(TableList(), TVexStrings{"P"});
    EXPECT_EQ(Snapshot(), expected);

    // Stopped by the progress handler: False, the new table dropped, the old one back.
    Reread(*t);
    t->RestructureFieldDefs().Find("CITY")->FSize = 30;
    t->OnRestructureProgress = [](db::TComponent*, int32_t, bool& Continue) { Continue = false; };
    log.clear();
    EXPECT_FALSE(t->RestructureTable(log));
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_EQ(TableList(), TVexStrings{"P"});
    EXPECT_EQ(Snapshot(), expected);
    auto check = Table();
    check->Open();
    EXPECT_EQ(check->FieldByName("CITY")->Size(), 20);
}

// The old table cannot be dropped at the end (another cursor holds it): the change is done and
// says so, and the log names the table left behind.
TEST_F(TableDefsTest, RestructureThatCannotDropTheOldTableStillSucceeds) {
    MakePeople(200);
    auto t = Table();
    Reread(*t);
    t->RestructureFieldDefs().Find("CITY")->FSize = 30;
    std::unique_ptr<TVexTable> holder;
    std::string aside;
    t->AfterRestructure = [&](db::TComponent* sender) {
        aside = static_cast<TVexTable*>(sender)->TableName();
        holder = Table(aside);
        holder->Open();
    };
    std::string log;
    EXPECT_TRUE(t->RestructureTable(log));
    ASSERT_EQ(aside.rfind("OLD_P_{", 0), 0u) << aside;
    EXPECT_NE(log.find("Error restructuring table. Cannot delete table due to error: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("its old rows remain in table '" + aside + "'"), std::string::npos) << log;
    EXPECT_EQ(t->TableName(), "P");
    EXPECT_EQ(Snapshot(), Expected(200));
    auto check = Table();
    check->Open();
    EXPECT_EQ(check->FieldByName("CITY")->Size(), 30);
    EXPECT_EQ(holder->RecordCount(), 200);
    holder.reset();
    EXPECT_TRUE(TableThere(aside));
}

}  // namespace
}  // namespace vex::test
