// Datasets of two processes on one multi-user file: an edit or delete of a row that the other
// process changed or deleted first is refused with the engine's result code, and so is an edit
// of a row the other process holds.
#include <gtest/gtest.h>

#include "engine/components/component_fixture.h"
#include "engine/components/dataset_fixture.h"
#include "engine/components/engine_error.h"

namespace vex::test {
namespace {

class DataSetProcessesTest : public ComponentFileTest {
  protected:
    // The other process: answers each command on Commands with 'k' on Answers.
    pid_t StartOther() {
        return Spawn([this] {
            TVexDatabase db;
            db.SetDatabaseName("OTHER");
            db.SetDatabaseFileName(Name);
            db.SetMultiUser(true);
            db.Open();
            TTestDataSet d("OTHER", "T");
            d.Open();
            auto go = [&](int32_t id) {
                for (d.First(); !d.Eof(); d.Next())
                    if (d.FieldByName("ID")->AsInteger() == id) return;
                throw std::runtime_error("row not found");
            };
            for (;;) {
                const char c = Commands.Receive();
                switch (c) {
                    case 'u':
                    case 'U':
                        go(c == 'u' ? 1 : 3);
                        d.Edit();
                        d.FieldByName("NAME")->SetAsString("changed by the other");
                        d.Post();
                        break;
                    case 'd':
                    case 'D':
                        go(c == 'd' ? 2 : 4);
                        d.Delete();
                        break;
                    case 'l':
                        go(5);
                        d.Edit();  // holds the row until 'r'
                        break;
                    case 'r':
                        d.Cancel();
                        break;
                    default:
                        return 0;
                }
                Answers.Send('k');
            }
        });
    }
    void Tell(char c) {
        Commands.Send(c);
        ASSERT_EQ(Answers.Receive(), 'k') << c;
    }
    // The result code of an operation on the dataset, 0 when it passed.
    static int32_t CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
        try {
            f();
        } catch (const EVexEngineError& e) {
            if (message != nullptr) *message = e.what();
            return e.FErrorCode;
        }
        return 0;
    }

    Pipe Commands, Answers;
};

TEST_F(DataSetProcessesTest, ChangesOfTheOtherProcessAreNoticed) {
    MakeFile("", 5);
    const pid_t other = StartOther();
    TVexDatabase db;
    db.SetDatabaseName("MINE");
    db.SetDatabaseFileName(Name);
    db.SetMultiUser(true);
    db.Open();
    TTestDataSet d("MINE", "T");
    d.Open();
    auto go = [&](int32_t id) {
        for (d.First(); !d.Eof(); d.Next())
            if (d.FieldByName("ID")->AsInteger() == id) return;
        FAIL() << "row " << id << " not found";
    };
    // A row read here, then changed by the other process, is refused when edited or deleted.
    std::string message;
    go(1);
    Tell('u');
    EXPECT_EQ(CodeOf([&] { d.Edit(); }, &message), -4);
    EXPECT_EQ(message,
              "Vexor Engine Error # -4 Error updating record - record was modified by other "
              "process");
    EXPECT_EQ(d.State(), db::dsBrowse);
    go(3);
    Tell('U');
    EXPECT_EQ(CodeOf([&] { d.Delete(); }, &message), -5);
    EXPECT_EQ(message,
              "Vexor Engine Error # -5 Error deleting record - record was modified by other "
              "process");
    d.Refresh();
    go(1);
    EXPECT_EQ(d.FieldByName("NAME")->AsString(), "changed by the other");

    // A row the other process holds.
    Tell('l');
    go(5);
    EXPECT_EQ(CodeOf([&] { d.Edit(); }, &message), -12);
    EXPECT_EQ(message, "Vexor Engine Error # -12 Record is locked");
    Tell('r');
    d.Edit();
    d.FieldByName("NAME")->SetAsString("mine now");
    d.Post();
    Commands.Send('q');
    EXPECT_EQ(Wait(other), 0);
}

TEST_F(DataSetProcessesTest, RowsDeletedByTheOtherProcess) {
    MakeFile("", 5);
    const pid_t other = StartOther();
    TVexDatabase db;
    db.SetDatabaseName("MINE");
    db.SetDatabaseFileName(Name);
    db.SetMultiUser(true);
    db.Open();
    TTestDataSet d("MINE", "T");
    d.Open();
    d.First();  // row 1 read
    d.Next();   // row 2 read
    Tell('d');  // the other deletes row 2
    std::string message;
    EXPECT_EQ(CodeOf([&] { d.Edit(); }, &message), -6);
    EXPECT_EQ(
        message,
        "Vexor Engine Error # -6 Error updating record - record was deleted by other process");
    d.Next();
    d.Next();  // row 4 read
    EXPECT_EQ(d.FieldByName("ID")->AsInteger(), 4);
    Tell('D');  // the other deletes row 4
    EXPECT_EQ(CodeOf([&] { d.Delete(); }, &message), -7);
    EXPECT_EQ(
        message,
        "Vexor Engine Error # -7 Error deleting record - record was deleted by other process");
    Commands.Send('q');
    EXPECT_EQ(Wait(other), 0);
}

}  // namespace
}  // namespace vex::test
