// Shared pieces of the component tests: a temporary folder with database files made through
// the database component, a recording stand-in for the engine's dialogs, and a file flagged as
// not closed cleanly, made by killing a writer in the middle of a commit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/dialogs.h"
#include "engine/components/session.h"
#include "engine/storage/file/crash_point.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex::test {

// The dialogs a person would answer, with scripted answers and a record of what was shown.
class ScriptedDialogs : public TVexDialogs {
  public:
    ScriptedDialogs() { SetDialogs(this); }
    ~ScriptedDialogs() override { SetDialogs(nullptr); }

    bool PasswordDialog(const std::string&, std::string& password) override {
        ++PasswordPrompts;
        if (Passwords.empty()) return false;  // Cancel
        password = Passwords.front();
        Passwords.erase(Passwords.begin());
        return true;
    }
    bool ConfirmYesNo(const std::string& text) override {
        Shown.push_back(text);
        return Yes;
    }
    void ShowInformation(const std::string& text) override { Shown.push_back(text); }
    void ShowWarning(const std::string& text) override { Shown.push_back(text); }

    std::vector<std::string> Passwords;  // answered in order; empty: Cancel
    bool Yes = false;
    int PasswordPrompts = 0;
    std::vector<std::string> Shown;
};

inline std::vector<char> FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ComponentFileTest : public DBFileTest {
  protected:
    // A database component for Name (not opened).
    std::unique_ptr<TVexDatabase> Database(const std::string& password = "",
                                           const std::string& databaseName = "") {
        auto d = std::make_unique<TVexDatabase>();
        d->SetDatabaseName(databaseName.empty() ? "DB" + std::to_string(++Made) : databaseName);
        d->SetDatabaseFileName(Name);
        d->SetPassword(password);
        d->SetPageSize(1024);
        return d;
    }
    // Creates Name with one table T (ID, NAME, DATA) holding rows 1..count.
    void MakeFile(const std::string& password = "", int32_t count = 3) {
        auto d = Database(password);
        d->CreateDatabase();
        d->Open();
        TTestCursor c(Local(*d), "T");
        c.Create();
        c.Open();
        for (int32_t i = 1; i <= count; ++i) ASSERT_EQ(c.Insert(i, "row" + std::to_string(i)), 0);
        c.Close();
        d->Close();
    }
    static TVexLocalSession& Local(TVexDatabase& d) {
        return *static_cast<TVexLocalSession*>(d.Handle());
    }
    // The IDs of table T read through the database's handle.
    static std::vector<int32_t> Rows(TVexDatabase& d) {
        TTestCursor c(Local(d), "T");
        c.Open();
        return c.Ids();
    }

    // Makes Name a file whose last commit was cut off between its first and last write, so the
    // header says it needs repair. A child process dies at the k-th write of a commit.
    void MakeFileNeedingRepair() {
        MakeFile();
        const std::vector<char> clean = FileBytes(Name);
        for (int64_t k = 1; k <= 8; ++k) {
            {
                std::ofstream out(Name, std::ios::binary | std::ios::trunc);
                out.write(clean.data(), static_cast<std::streamsize>(clean.size()));
            }
            const pid_t child = Spawn([&] {
                auto s = FileSession(Name);
                s->FPageSize = 1024;
                s->SetConnected(true);
                TTestCursor c(*s, "T");
                c.Open();
                s->StartTransaction();
                for (int32_t i = 100; i < 140; ++i) c.Insert(i, "more");
                SetCrashAtWrite(k);
                s->Commit(true);
                return 0;
            });
            Wait(child);
            auto s = FileSession(Name);
            s->FPageSize = 1024;
            s->SetConnected(true);
            const bool flagged = s->FRepairNeeded;
            s->SetConnected(false);
            if (flagged) return;
        }
        FAIL() << "no kill left the file flagged";
    }

    int Made = 0;
};

}  // namespace vex::test
