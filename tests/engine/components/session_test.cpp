// Session components and the session list: the default session, lookups, temporary databases
// made on the fly with their reference counts, automatic session names, and the engine's start
// and end with the default session.
#include <gtest/gtest.h>

#include "engine/components/database.h"
#include "engine/components/errors.h"
#include "engine/components/session.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/table/database_data.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

// Exercises the global SessionList and DefaultSession together with sessions created inside the
// tests. MessageOf runs a call and returns the text of the exception it raised, or an empty string
// if nothing was thrown, so refusals can be compared as plain strings. The tests go from names and
// lookups to reference-counted temporary databases, then to generated names shared by components
// of one form, and end with stopping and restarting the default session. Order matters within a
// test, since later checks build on sessions opened or named before.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(SessionTest, DefaultSessionAndLookups) {
    ASSERT_NE(SessionList, nullptr);
    ASSERT_NE(DefaultSession, nullptr);
    EXPECT_EQ(DefaultSession->SessionName(), "Default");
    EXPECT_TRUE(DefaultSession->IsDefault());
    EXPECT_EQ(SessionList->FindSession(""), DefaultSession);
    EXPECT_EQ(SessionList->GetSessionByName(""), DefaultSession);
    EXPECT_EQ(SessionList->FindSession("DEFAULT"), DefaultSession);
    EXPECT_EQ(SessionList->FindSession("nope"), nullptr);
    std::string message;
    EXPECT_EQ(ErrorOf([] { SessionList->GetSessionByName("nope"); }, &message),
              err::InvalidSessionName.Code);
    EXPECT_NE(message.find("Invalid session name 'nope'"), std::string::npos);

    TVexSession s;
    EXPECT_FALSE(s.IsDefault());
    EXPECT_EQ(MessageOf([&] { s.SetActive(true); }), msg::SessionNameMissing);
    s.SetSessionName("Mine");
    EXPECT_EQ(MessageOf([&] {
                  // Names clash regardless of case, so MINE collides with Mine. The local session
                  // is destroyed as the exception leaves the lambda.
                  TVexSession t;
                  t.SetSessionName("MINE");
              }),
              "Duplicate session name 'MINE'");
    s.SetActive(true);
    EXPECT_TRUE(DefaultSession->Active());  // activated first
    EXPECT_EQ(MessageOf([&] { s.SetSessionName("Other"); }), msg::SessionActive);
    SessionList->SetCurrentSession(&s);
    EXPECT_EQ(SessionList->GetCurrentSession(), &s);
    TVexStrings names;
    SessionList->GetSessionNames(names);
    EXPECT_EQ(names, (TVexStrings{"Default", "Mine"}));
    EXPECT_EQ(SessionList->OpenSession("mine"), &s);
    // An unknown name makes a new session and activates it, while "mine" above only found the
    // existing one. That gives three: Default, Mine and Made.
    TVexSession* made = SessionList->OpenSession("Made");
    EXPECT_TRUE(made->Active());
    EXPECT_EQ(SessionList->GetCount(), 3);
}

TEST(SessionTest, TemporaryDatabasesAreCountedAndFreed) {
    for (const bool keep : {false, true}) {
        TVexSession s;
        s.SetSessionName("Temp");
        s.SetKeepConnections(keep);
        TVexDatabase* a = s.OpenDatabase("MEMORY");
        // The name is matched without regard to case, so this finds the first database and raises
        // its count to 2; the handle keeps the spelling of the first open.
        TVexDatabase* b = s.OpenDatabase("memory");
        EXPECT_EQ(a, b);
        EXPECT_TRUE(a->Temporary());
        EXPECT_TRUE(a->SilentMode());
        EXPECT_EQ(a->RefCount(), 2);
        EXPECT_EQ(s.DatabaseCount(), 1);
        EXPECT_EQ(static_cast<TVexLocalSession*>(a->Handle())->FDatabaseData->FDatabaseName,
                  "MEMORY");
        TVexStrings tables;
        // Listing tables must leave the count as it found it, or the two closes below would not
        // release the database.
        s.GetTableNames("MEMORY", tables);
        s.CloseDatabase(a);
        s.CloseDatabase(a);
        // Without KeepConnection the unused database is freed; with it, it stays open.
        EXPECT_EQ(s.DatabaseCount(), keep ? 1 : 0);
        if (keep) {
            EXPECT_TRUE(s.GetDatabase(0)->Connected());
            // Closes what KeepConnections held open although nobody uses it any more.
            s.DropConnections();
            EXPECT_EQ(s.DatabaseCount(), 0);
        }
    }
    // A failing open leaves no database behind.
    TVexSession s;
    s.SetSessionName("Failing");
    EXPECT_NE(MessageOf([&] { s.OpenDatabase("NoSuchFile"); }), "");
    EXPECT_EQ(s.DatabaseCount(), 0);
}

TEST(SessionTest, AutoSessionNames) {
    db::TComponent form1, form2;
    TVexSession s1(&form1);
    s1.SetName("Session1");
    // Created before automatic naming is switched on, yet it must receive the generated name as
    // well.
    TVexDatabase d1(&form1);
    s1.SetAutoSessionName(true);
    EXPECT_EQ(s1.SessionName(), "Session1_1");
    EXPECT_EQ(d1.SessionName(), "Session1_1");
    EXPECT_EQ(d1.Session(), &s1);
    EXPECT_EQ(MessageOf([&] { s1.SetSessionName("X"); }),
              "Session1: " + std::string(msg::AutoSessionNameEnabled));
    EXPECT_EQ(MessageOf([&] { TVexSession again(&form1); }),
              "Cannot add a session to the form or data-module while session 'Session1' has "
              "AutoSessionName enabled");
    TVexSession s2(&form2);
    s2.SetName("Other");
    s2.SetAutoSessionName(true);
    // The number does not start again for another form: the second automatic session gets 2. A
    // later rename changes the front part and keeps that number.
    EXPECT_EQ(s2.SessionName(), "Other_2");
    s2.SetName("Renamed");
    EXPECT_EQ(s2.SessionName(), "Renamed_2");
    // Has to be off before s3 is created, because the constructor refuses a second session on the
    // form while it is on. Turning it on for s3 still fails, as s1 remains on form1.
    s1.SetAutoSessionName(false);
    TVexSession s3(&form1);
    s3.SetName("Third");
    EXPECT_EQ(MessageOf([&] { s3.SetAutoSessionName(true); }),
              "Third: " + std::string(msg::AutoSessionExclusive));
}

TEST(SessionTest, DeactivatingTheDefaultSessionEndsAndRestartsTheEngine) {
    auto d = std::make_unique<TVexDatabase>();
    d->SetDatabaseName("MEMORY_DB");
    TVexDatabase* temp = DefaultSession->OpenDatabase("TEMP");
    ASSERT_TRUE(temp->Connected());
    DefaultSession->SetActive(false);
    EXPECT_FALSE(DefaultSession->Active());
    // Looked up by name, because temp no longer points to a live object after the deactivation.
    EXPECT_EQ(DefaultSession->FindDatabase("TEMP"), nullptr);  // the temporary one is freed
    EXPECT_NE(DefaultSession->Handle(), nullptr);  // asking for the handle starts it again
    EXPECT_TRUE(DefaultSession->Active());
    EXPECT_TRUE(DefaultSession->OpenDatabase("TEMP")->Connected());
}

}  // namespace
}  // namespace vex::test
