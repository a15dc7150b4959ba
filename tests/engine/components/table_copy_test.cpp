// The table component's transfers: copy, import and export between a disk table, "MEMORY" and
// another database file, read back row for row with their BLOBs; the copies that must be refused;
// a copy that skipped damaged rows answering false; and the wait form of the installed dialogs.
#include <algorithm>
#include <filesystem>

#include "engine/components/errors.h"
#include "engine/components/table_fixture.h"
#include "engine/storage/table/cursor.h"

namespace vex::test {
namespace {

// Rows from ID Damaged on cannot be read.
class TDamagedTable : public TVexTable {
  public:
    int32_t Damaged = 1 << 30;

  protected:
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override {
        const db::TGetResult r = TVexTable::GetRecord(buffer, mode, doCheck);
        int32_t id = 0;
        if (r == db::grOK && Handle()->GetFieldData(0, &id, buffer) && id == Damaged)
            throw EVexException(err::CannotRetrieveRecord);
        return r;
    }
};

// The wait form as the dialogs see it; Abort is pressed at the report AbortAt (0: never).
class WaitRecorder : public ScriptedDialogs {
  public:
    void ShowWait(const std::string& text) override { Events.push_back("show " + text); }
    bool WaitProgress(double) override { return ++Reports != AbortAt; }
    void CloseWait() override { Events.push_back("close"); }
    std::vector<std::string> Events;
    int Reports = 0;
    int AbortAt = 0;
};

class TableCopyTest : public TableFileTest {
  protected:
    // Every row of the table with its BLOB, sorted.
    static std::string Contents(TVexTable& t) {
        const bool wasActive = t.Active();
        if (!wasActive) t.Open();
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(t.FieldByName("ID")->AsString() + "|" +
                           t.FieldByName("NAME")->AsString() + "|" +
                           t.FieldByName("CITY")->AsString() + "|" + ReadBlob(t, "DATA") + "\n");
        if (!wasActive) t.Close();
        std::sort(rows.begin(), rows.end());
        std::string all;
        for (const std::string& r : rows) all += r;
        return all;
    }
    static std::string IndexNames(TVexTable& t) {
        t.IndexDefs().Update();
        std::string names;
        for (int32_t i = 0; i < t.IndexDefs().Count(); ++i) names += t.IndexDefs()[i]->Name() + ";";
        return names;
    }
    // A second database file, opened as "OTHER".
    std::unique_ptr<TVexDatabase> OtherFile(const std::string& password) {
        auto d = std::make_unique<TVexDatabase>();
        d->SetDatabaseName("OTHER");
        d->SetDatabaseFileName(Dir + "/other.vdb");
        d->SetPassword(password);
        d->SetPageSize(1024);
        d->CreateDatabase();
        return d;
    }
    static std::unique_ptr<TVexTable> TableOf(const std::string& database,
                                              const std::string& name) {
        auto t = std::make_unique<TVexTable>();
        t->SetDatabaseName(database);
        t->SetTableName(name);
        return t;
    }
};

TEST_F(TableCopyTest, CopyTableIntoThisDatabaseMemoryAndAnotherFile) {
    auto p = MakePeople(60);
    const std::string original = Contents(*p);
    const std::string indexes = IndexNames(*p);
    auto other = OtherFile("secret");
    struct Case {
        const char* what;
        std::string fileName, password, database, name;
    };
    const std::vector<Case> cases = {
        {"this database", "", "", "DB", "P_COPY"},
        {"memory", "MEMORY", "", "MEMORY", "P_MEM"},
        {"another file", Dir + "/other.vdb", "secret", "OTHER", "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An open source keeps its place.
        p->Open();
        p->SetIndexName("PK_ID");
        p->First();
        p->MoveBy(9);
        std::string log;
        bool go = true;
        std::vector<int32_t> percents;
        p->OnCopyProgress = [&](db::TComponent*, int32_t percent, bool&) {
            percents.push_back(percent);
        };
        EXPECT_TRUE(
            p->CopyTable(c.name, log, go, c.fileName, c.password, false, false, true, 0, 100));
        EXPECT_EQ(log, "");
        EXPECT_TRUE(p->Active());
        EXPECT_EQ(p->FieldByName("ID")->AsInteger(), 10);
        p->Close();
        p->SetIndexName("");
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        if (c.database == "OTHER") other->Open();
        auto copy = TableOf(c.database, c.name);
        EXPECT_EQ(Contents(*copy), original);
        EXPECT_EQ(IndexNames(*copy), indexes);
        if (c.database == "MEMORY") copy->DeleteTable();
        copy.reset();
        if (c.database == "OTHER") other->Close();
    }
}

TEST_F(TableCopyTest, CopiesOntoItselfOrOverAnExistingTableAreRefused) {
    auto p = MakePeople(5);
    auto other = OtherFile("");
    p->CopyTable("P", Dir + "/other.vdb", "");
    struct Case {
        const char* what;
        std::string name, fileName;
        bool overwrite;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {"itself", "p", "", false, err::CopyTableOntoItself.Code},
        {"itself by its file's name", "P", Name, false, err::CopyTableOntoItself.Code},
        {"existing in a file", "P", Dir + "/other.vdb", false, err::CopyTableExists.Code},
        {"overwritten in a file", "P", Dir + "/other.vdb", true, 0},
        {"into memory", "P_MEM", "MEMORY", false, 0},
        {"existing in memory", "P_MEM", "MEMORY", false, err::CopyMemoryTableExists.Code},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        bool go = true;
        EXPECT_EQ(ErrorOf([&] {
                      p->CopyTable(c.name, log, go, c.fileName, "", false, c.overwrite, true, 0,
                                   100);
                  }),
                  c.error);
        EXPECT_FALSE(p->Active());
        if (c.error == 0) continue;
        // Ignoring errors, the refusal is a line of the log and the answer false.
        log.clear();
        EXPECT_FALSE(p->CopyTable(c.name, log, go, c.fileName, "", true, false, true, 0, 100));
        EXPECT_NE(log, "");
    }
    // A destination file that cannot be opened, errors ignored: a line and false.
    std::string log;
    bool go = true;
    EXPECT_FALSE(p->CopyTable("P", log, go, Dir + "/none.vdb", "", true, false, true, 0, 100));
    EXPECT_NE(log.find("none.vdb"), std::string::npos) << log;
    EXPECT_ANY_THROW(p->CopyTable("P", Dir + "/none.vdb", ""));
    auto memory = TableOf("MEMORY", "P_MEM");
    memory->DeleteTable();
}

TEST_F(TableCopyTest, ACopyThatSkippedRowsOrWasStoppedAnswersFalse) {
    MakePeople(40);
    TDamagedTable p;
    p.SetDatabaseName("DB");
    p.SetTableName("P");
    p.SetIndexName("PK_ID");
    p.Damaged = 25;
    std::string log;
    bool go = true;
    EXPECT_FALSE(p.CopyTable("P_COPY", log, go, "", "", true, false, true, 0, 100));
    EXPECT_NE(log.find("Record #25 corrupted and skipped.\r\n"), std::string::npos) << log;
    auto copy = Table("P_COPY");
    copy->Open();
    EXPECT_EQ(copy->RecordCount(), 39);
    copy->Close();
    // A damaged last row: the copy ends there.
    p.Damaged = 40;
    log.clear();
    EXPECT_FALSE(p.CopyTable("P_COPY", log, go, "", "", true, true, true, 0, 100));
    copy->Open();
    EXPECT_EQ(copy->RecordCount(), 39);
    copy->Close();
    // A stop from the progress event.
    p.Damaged = 1 << 30;
    p.OnCopyProgress = [](db::TComponent*, int32_t, bool& c) { c = false; };
    log.clear();
    EXPECT_FALSE(p.CopyTable("P_COPY", log, go, "", "", false, true, true, 0, 100));
    EXPECT_FALSE(go);
    EXPECT_EQ(log, "Terminated by User.\r\n");
}

TEST_F(TableCopyTest, ImportAndExportBetweenDiskMemoryAndAnotherFile) {
    auto p = MakePeople(45);
    const std::string original = Contents(*p);
    // Disk into memory: the columns, the indexes and the rows.
    auto memory = TableOf("MEMORY", "IMPORTED");
    p->Open();
    std::string log;
    EXPECT_TRUE(memory->ImportTable(*p, log, nullptr));
    EXPECT_EQ(log, "");
    EXPECT_FALSE(memory->Active());
    EXPECT_EQ(Contents(*memory), original);
    EXPECT_EQ(IndexNames(*memory), IndexNames(*p));
    // Memory into another file by export; the destination is made by the caller's routine.
    auto other = OtherFile("");
    other->Open();
    auto exported = TableOf("OTHER", "EXPORTED");
    memory->Open();
    memory->SetIndexName("PK_ID");
    memory->Last();
    EXPECT_TRUE(memory->ExportTable(
        *exported, [&] { exported->CreateTable(); }, log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(memory->FieldByName("ID")->AsInteger(), 45);
    exported->Close();
    EXPECT_EQ(Contents(*exported), original);
    // A destination that cannot be made: a line and false, nothing raised.
    auto nowhere = TableOf("OTHER", "");
    EXPECT_FALSE(memory->ExportTable(
        *nowhere, [&] { nowhere->CreateTable(); }, log));
    EXPECT_EQ(log.rfind("Error exporting table. Cannot create table due to error: ", 0), 0u) << log;
    memory->Close();
    // Back from the other file into the disk database under a new name.
    auto back = Table("BACK");
    exported->Open();
    EXPECT_TRUE(back->ImportTable(*exported));
    EXPECT_EQ(Contents(*back), original);
    exported->Close();
    memory->DeleteTable();
}

TEST_F(TableCopyTest, TheWaitFormShowsUnlessSilentAndItsAbortStops) {
    auto p = MakePeople(200);
    WaitRecorder dialogs;
    p->Open();
    auto memory = Table("WAITED");
    EXPECT_TRUE(memory->ImportTable(*p));
    EXPECT_EQ(dialogs.Events, (std::vector<std::string>{"show Import Table...", "close"}));
    // Abort at the third report: the import stops and says why.
    dialogs.Events.clear();
    dialogs.Reports = 0;
    dialogs.AbortAt = 3;
    std::string log;
    EXPECT_FALSE(memory->ImportTable(*p, log, nullptr));
    EXPECT_NE(log.find("Terminated by User."), std::string::npos) << log;
    ASSERT_FALSE(dialogs.Events.empty());
    EXPECT_EQ(dialogs.Events.back(), "close");
    // A silent database shows nothing.
    dialogs.Events.clear();
    dialogs.AbortAt = 0;
    p->Close();
    Db->SetSilentMode(true);
    p->CopyTable("P_SILENT", "", "");
    EXPECT_TRUE(dialogs.Events.empty());
    Db->SetSilentMode(false);
    p->CopyTable("P_SHOWN", "", "");
    EXPECT_EQ(dialogs.Events, (std::vector<std::string>{"show Copy Table...", "close"}));
    memory->DeleteTable();
    // The maintenance of the database file shows its own.
    dialogs.Events.clear();
    Db->Close();
    Db->CompactDatabase();
    EXPECT_EQ(dialogs.Events, (std::vector<std::string>{"show Compacting Database...", "close"}));
}

}  // namespace
}  // namespace vex::test
