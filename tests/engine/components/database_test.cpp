// The database component: create, open and close plain and encrypted files, passwords and their
// prompt, the repair question, multi-user use, and bad files left as they were.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/components/component_fixture.h"
#include "engine/components/errors.h"
#include "engine/components/session.h"
#include "engine/storage/errors.h"

namespace vex::test {
namespace {

using DatabaseTest = ComponentFileTest;

// The message of a database error or engine exception, "" when f raises nothing.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(DatabaseTest, CreateOpenCloseAPlainAndAnEncryptedFile) {
    for (const std::string password : {"", "secret"}) {
        std::filesystem::remove(Name);
        MakeFile(password, 3);
        auto d = Database(password);
        EXPECT_TRUE(d->Exists());
        d->Open();
        EXPECT_TRUE(d->Connected());
        d->Open();  // once open, nothing more happens
        EXPECT_EQ(Rows(*d), (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(d->PageSize(), 1024);
        EXPECT_FALSE(d->ReadOnly());
        EXPECT_TRUE(d->TableExists("T"));
        TVexStrings tables;
        d->GetTablesList(tables);
        EXPECT_EQ(tables, TVexStrings{"T"});
        EXPECT_EQ(d->CurrentVersion(), "7.30 ");
        d->Close();
        EXPECT_FALSE(d->Connected());
        d->Close();
        // The table list of a closed database leaves it closed; TableExists leaves it open.
        d->GetTablesList(tables);
        EXPECT_FALSE(d->Connected());
        EXPECT_TRUE(d->TableExists("T"));
        EXPECT_TRUE(d->Connected());
    }
    // The encrypted file does not hold its rows' text in the clear.
    const std::vector<char> bytes = FileBytes(Name);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("row2"), std::end("row2") - 1),
              bytes.end());
}

TEST_F(DatabaseTest, WrongPasswordFailsAndLeavesTheFileAsItWas) {
    MakeFile("right");
    const std::vector<char> before = FileBytes(Name);
    auto d = Database("wrong");
    d->SetSilentMode(true);
    EXPECT_EQ(ErrorOf([&] { d->Open(); }), err::IncorrectPassword.Code);
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(d->Handle(), nullptr);
    EXPECT_EQ(FileBytes(Name), before);
    d->SetPassword("right");
    d->Open();
    EXPECT_EQ(Rows(*d).size(), 3u);
}

// Passwords are their UTF-8 bytes: two passwords that an 8-bit code page would both turn into
// "??" are different keys.
TEST_F(DatabaseTest, PasswordsKeepEveryCharacter) {
    MakeFile("\xE5\xAF\x86\xE7\xA0\x81");  // two CJK characters
    auto other = Database("\xE5\x8F\xA3\xE4\xBB\xA4");
    other->SetSilentMode(true);
    EXPECT_EQ(ErrorOf([&] { other->Open(); }), err::IncorrectPassword.Code);
    auto qmarks = Database("??");
    qmarks->SetSilentMode(true);
    EXPECT_EQ(ErrorOf([&] { qmarks->Open(); }), err::IncorrectPassword.Code);
    auto right = Database("\xE5\xAF\x86\xE7\xA0\x81");
    right->Open();
    EXPECT_EQ(Rows(*right).size(), 3u);
}

TEST_F(DatabaseTest, PasswordPromptIsAskedAtMostThreeTimes) {
    MakeFile("right");
    struct Case {
        const char* What;
        std::vector<std::string> Answers;  // a missing answer is Cancel
        int Prompts;
        bool Opens;
    };
    const Case cases[] = {
        {"right on the second try", {"bad", "right"}, 2, true},
        {"never right", {"bad1", "bad2", "bad3", "bad4", "bad5"}, 3, false},
        {"cancelled at once", {}, 1, false},
        {"right on the third", {"bad1", "bad2", "right"}, 3, true},
    };
    for (const Case& c : cases) {
        ScriptedDialogs dialogs;
        dialogs.Passwords = c.Answers;
        auto d = Database("first wrong");
        std::string message;
        const int32_t error = ErrorOf([&] { d->Open(); }, &message);
        EXPECT_EQ(dialogs.PasswordPrompts, c.Prompts) << c.What;
        EXPECT_EQ(d->Connected(), c.Opens) << c.What;
        if (!c.Opens) {
            EXPECT_EQ(error, err::IncorrectPassword.Code) << c.What;
            // No password typed or set appears in what the caller is told.
            for (const std::string& p : c.Answers) EXPECT_EQ(message.find(p), std::string::npos);
            EXPECT_EQ(message.find("first wrong"), std::string::npos);
        }
    }
}

TEST_F(DatabaseTest, OnPasswordHandlerDecidesAndSilentModeAsksNothing) {
    MakeFile("right");
    ScriptedDialogs dialogs;  // must not be used while a handler is set or in silent mode
    int calls = 0;
    auto d = Database("wrong");
    d->OnPassword = [&](TVexDatabase& db, bool& cont) {
        ++calls;
        db.SetPassword(calls == 2 ? "right" : "still wrong");
        cont = true;
    };
    d->Open();
    EXPECT_EQ(calls, 2);
    d->Close();
    d->OnPassword = [&](TVexDatabase&, bool& cont) { cont = false; };
    d->SetPassword("wrong");
    EXPECT_EQ(ErrorOf([&] { d->Open(); }), err::IncorrectPassword.Code);
    d->OnPassword = nullptr;
    d->SetSilentMode(true);
    EXPECT_EQ(ErrorOf([&] { d->Open(); }), err::IncorrectPassword.Code);
    EXPECT_EQ(dialogs.PasswordPrompts, 0);
    // Without installed dialogs nothing is asked either.
    SetDialogs(nullptr);
    d->SetSilentMode(false);
    EXPECT_EQ(ErrorOf([&] { d->Open(); }), err::IncorrectPassword.Code);
}

TEST_F(DatabaseTest, RepairQuestionForAFileNotClosedCleanly) {
    MakeFileNeedingRepair();
    const std::vector<char> before = FileBytes(Name);
    {
        // Answered no: the database opens as it is.
        int asked = 0;
        auto d = Database();
        d->OnNeedRepair = [&](TVexDatabase&, bool& doRepair) {
            ++asked;
            doRepair = false;
        };
        d->Open();
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(d->Connected());
        d->Close();
    }
    {
        // Silent mode, or no dialogs installed: no question, opened as it is.
        auto d = Database();
        d->SetSilentMode(true);
        ScriptedDialogs dialogs;
        d->Open();
        EXPECT_TRUE(dialogs.Shown.empty());
        d->Close();
        SetDialogs(nullptr);
        d->SetSilentMode(false);
        d->Open();
        d->Close();
    }
    {
        // The message box asks when no handler is set.
        ScriptedDialogs dialogs;
        auto d = Database();
        d->Open();
        ASSERT_EQ(dialogs.Shown.size(), 1u);
        EXPECT_EQ(dialogs.Shown[0], msg::NeedRepairQuestion);
        d->Close();
    }
    {
        // Answered yes: the repair belongs to the maintenance operations this build lacks, so
        // the open fails with 20238 and leaves nothing connected.
        auto d = Database();
        d->OnNeedRepair = [&](TVexDatabase&, bool& doRepair) { doRepair = true; };
        EXPECT_EQ(ErrorOf([&] { d->Open(); }), err::CannotConvertDatabase.Code);
        EXPECT_FALSE(d->Connected());
    }
    EXPECT_EQ(FileBytes(Name), before);
}

TEST_F(DatabaseTest, TwoSessionsAndTwoDatabasesOnOneFileInMultiUserMode) {
    MakeFile();
    TVexSession second;
    second.SetSessionName("Second");
    auto a = Database();
    a->SetMultiUser(true);
    auto b = Database();
    b->SetSessionName("Second");
    b->SetMultiUser(true);
    EXPECT_EQ(b->Session(), &second);
    a->Open();
    b->Open();
    EXPECT_TRUE(second.Active());
    // One engine database per session component: each a connection of its own.
    EXPECT_EQ(Local(*a).GetDBFileConnectionsCount(), 2);
    EXPECT_NE(Local(*a).FDatabaseData, Local(*b).FDatabaseData);
    {
        TTestCursor c(Local(*a), "T");
        c.Open();
        ASSERT_EQ(c.Insert(10, "from a"), 0);
    }
    EXPECT_EQ(Rows(*b), (std::vector<int32_t>{1, 2, 3, 10}));
    b->Close();
    EXPECT_EQ(Local(*a).GetDBFileConnectionsCount(), 1);
    second.SetActive(false);
    // A database of a session that goes away falls back to the default session.
    auto c = std::make_unique<TVexSession>();
    c->SetSessionName("Third");
    auto d = Database();
    d->SetSessionName("Third");
    d->Open();
    c.reset();
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(d->Session(), DefaultSession);
}

TEST_F(DatabaseTest, SingleUserComponentsOfOneProcessShareTheFile) {
    MakeFile("pw");
    auto a = Database("pw");
    auto b = Database("pw");
    a->Open();
    b->Open();
    EXPECT_EQ(Local(*a).FDatabaseData, Local(*b).FDatabaseData);
    // A second component with another password is refused while the file is open.
    auto c = Database("other");
    EXPECT_EQ(ErrorOf([&] { c->Open(); }), err::InvalidDatabasePassword.Code);
}

TEST_F(DatabaseTest, NamesAndGuards) {
    MakeFile();
    TVexDatabase unnamed;
    unnamed.SetDatabaseFileName(Name);
    EXPECT_EQ(MessageOf([&] { unnamed.Open(); }), msg::DatabaseNameMissing);
    unnamed.SetName("Db1");
    EXPECT_EQ(MessageOf([&] { unnamed.Open(); }), std::string("Db1: ") + msg::DatabaseNameMissing);

    auto a = Database("", "SAME");
    EXPECT_EQ(MessageOf([&] { Database("", "same"); }), "Duplicate database name 'same'");
    a->Open();
    EXPECT_EQ(MessageOf([&] { a->SetDatabaseName("OTHER"); }), msg::DatabaseOpen);
    EXPECT_EQ(MessageOf([&] { a->CreateDatabase(); }), msg::DatabaseOpen);
    a->Close();
    // Two components may share a name and a handle when both allow it.
    a->SetHandleShared(true);
    a->Open();
    auto b = std::make_unique<TVexDatabase>();
    b->SetHandleShared(true);
    b->SetDatabaseName("SAME");
    b->Open();
    EXPECT_EQ(b->Handle(), a->Handle());
    b->Close();  // the shared handle stays with its owner
    EXPECT_TRUE(a->Connected());
    EXPECT_EQ(Rows(*a).size(), 3u);
    // A handle made by another session is refused.
    TVexSession other;
    other.SetSessionName("Other");
    TVexLocalSession foreign;
    foreign.FSessionHandle = other.Handle();
    EXPECT_EQ(MessageOf([&] { b->SetHandle(&foreign); }), msg::HandleOfOtherSession);
}

TEST_F(DatabaseTest, BadFilesGiveClearErrorsAndStayAsTheyWere) {
    auto d = Database();
    d->SetSilentMode(true);
    auto opens = [&](const std::string& file) {
        d->SetDatabaseFileName(file);
        return MessageOf([&] { d->Open(); });
    };
    // Missing folder, missing file, a directory.
    EXPECT_EQ(opens(Dir + "/nofolder/x.vdb"),
              "Database file '" + Dir + "/nofolder/x.vdb' does not exist");
    EXPECT_EQ(opens(Dir), "Database file '" + Dir + "' does not exist");
    d->SetDatabaseFileName(Dir + "/nofolder/x.vdb");
    EXPECT_NE(ErrorOf([&] { d->CreateDatabase(); }), 0);
    EXPECT_FALSE(std::filesystem::exists(Dir + "/nofolder"));

    // A file that is not a database, and an empty file.
    const std::string text = Dir + "/notes.txt";
    {
        std::ofstream out(text);
        for (int i = 0; i < 200; ++i) out << "not a database file at all\n";
    }
    const std::string empty = Dir + "/empty.vdb";
    std::ofstream(empty).close();
    for (const std::string& file : {text, empty}) {
        const std::vector<char> before = FileBytes(file);
        d->SetDatabaseFileName(file);
        EXPECT_NE(ErrorOf([&] { d->Open(); }), 0) << file;
        EXPECT_FALSE(d->Connected());
        EXPECT_EQ(FileBytes(file), before) << file;
    }
    EXPECT_FALSE(d->Connected());
}

TEST_F(DatabaseTest, AFileAnotherProcessHoldsExclusively) {
    MakeFile();
    Pipe ready, done;
    const pid_t child = Spawn([&] {
        TVexDatabase held;
        held.SetDatabaseName("HELD");
        held.SetDatabaseFileName(Name);
        held.SetExclusive(true);
        held.Open();
        ready.Send('r');
        done.Receive();
        held.Close();
        return 0;
    });
    ASSERT_EQ(ready.Receive(), 'r');
    const std::vector<char> before = FileBytes(Name);
    auto d = Database();
    d->SetSilentMode(true);
    std::string message;
    EXPECT_NE(ErrorOf([&] { d->Open(); }, &message), 0);
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(FileBytes(Name), before);
    done.Send('d');
    EXPECT_EQ(Wait(child), 0);
    d->Open();
    EXPECT_EQ(Rows(*d).size(), 3u);
}

}  // namespace
}  // namespace vex::test
