// Local sessions and the database registry: connecting to "MEMORY", "TEMP" and database files,
// which sessions share one database data object, passwords, read-only sessions, transactions
// and named objects.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "engine/storage/table/database_data.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

// Counts the database data objects registered in this process. The tests compare it with a value
// taken earlier, not with a fixed number, because the process databases stay registered while data
// objects for files come and go with their sessions.
size_t RegistryCount() {
    return DatabaseDataList().Count();
}

TEST(LocalSessionTest, ProcessDatabasesAreRegisteredAtStartup) {
    auto memory = ConnectedSession("MEMORY");
    auto temp = ConnectedSession("TEMP");
    // Session IDs start at 0, so -1 is free to mean a session that is not connected, as the
    // disconnect tests expect.
    EXPECT_EQ(memory->FSessionID, 0);
    EXPECT_NE(memory->FDatabaseData, temp->FDatabaseData);
    EXPECT_EQ(memory->FDatabaseData->FDatabaseName, "MEMORY");
    EXPECT_EQ(temp->FDatabaseData->FDatabaseName, "TEMP");
    auto again = ConnectedSession("MEMORY");
    EXPECT_EQ(again->FDatabaseData, memory->FDatabaseData);

    // A session named "memory" is a file name like any other.
    TVexLocalSession lower;
    // This session is never connected. Setting the name is enough here, because the match is asked
    // for directly, and it must tell "memory" from "MEMORY".
    lower.FDatabaseName = "memory";
    EXPECT_FALSE(IsDatabaseDataOfSession(lower, *memory->FDatabaseData));
}

TEST(LocalSessionTest, DisconnectDropsTheDatabaseData) {
    const size_t before = RegistryCount();
    auto a = ConnectedSession("MEMORY");
    auto b = ConnectedSession("MEMORY");
    a->SetConnected(false);
    EXPECT_FALSE(a->GetConnected());
    EXPECT_EQ(a->FDatabaseData, nullptr);
    EXPECT_EQ(a->FSessionID, -1);
    // With FDatabaseData now null, a call that needs the database has to end in an error code
    // instead of reaching through the pointer.
    EXPECT_EQ(ErrorOf([&] { a->FlushBuffers(); }), err::SessionNotConnected.Code);
    // The other session goes on working, and the process database stays.
    EXPECT_TRUE(b->GetConnected());
    b->SetConnected(false);
    EXPECT_EQ(RegistryCount(), before);
    // The same session object can be connected again after a disconnect, with its settings still
    // in place.
    a->SetConnected(true);
    EXPECT_TRUE(a->GetConnected());
}

TEST(LocalSessionTest, TransactionsNeedStartTransaction) {
    auto s = ConnectedSession("MEMORY");
    EXPECT_EQ(ErrorOf([&] { s->Commit(false); }), err::NotInTransaction.Code);
    EXPECT_EQ(ErrorOf([&] { s->Rollback(); }), err::NotInTransaction.Code);
    s->StartTransaction();
    s->Rollback();
    EXPECT_FALSE(s->FInTransaction);
}

// Names are matched without regard to case, and the list holds one object for each name or ID.
// Setting "SEQ" after "Seq" therefore leaves one entry, which "seq" finds. SetObject takes over
// the unique_ptr, so the raw pointer kept here is only for comparing.
TEST(LocalSessionTest, NamedObjectsByNameAndID) {
    TVexLocalSession s;
    auto named = std::make_unique<TVexSessionNamedObject>();
    named->FName = "Seq";
    s.SetObject(std::move(named));
    auto replacing = std::make_unique<TVexSessionNamedObject>();
    replacing->FName = "SEQ";
    TVexSessionNamedObject* kept = replacing.get();
    s.SetObject(std::move(replacing));
    EXPECT_EQ(s.FSessionNamedObjectList.size(), 1u);
    EXPECT_EQ(s.GetObjectByName("seq"), kept);
    s.SetObject(std::make_unique<TVexSessionNamedObjectSequenceValue>(42, 7));
    // A second value for ID 42 replaces the first, so the lookup below gives 9 and not 7.
    s.SetObject(std::make_unique<TVexSessionNamedObjectSequenceValue>(42, 9));
    ASSERT_NE(s.GetObjectByID(42), nullptr);
    EXPECT_EQ(static_cast<TVexSessionNamedObjectSequenceValue*>(s.GetObjectByID(42))->FValue, 9);
    // Deleting an ID that is not in the list does nothing and raises no error.
    s.DeleteObject(1234);
    s.DeleteObject(42);
    EXPECT_EQ(s.GetObjectByID(42), nullptr);
}

// The read-only flag belongs to the session, not to the shared data: the writer creates and
// deletes the table while the reader, on the same database, is refused each change with the same
// error code.
TEST(LocalSessionTest, ReadOnlySessionChangesNothing) {
    auto writer = ConnectedSession("MEMORY");
    TTestCursor make(*writer, "RO_TABLE");
    make.Create();
    TVexLocalSession reader;
    reader.FDatabaseName = "MEMORY";
    reader.FReadOnly = true;
    reader.SetConnected(true);
    EXPECT_TRUE(reader.FReadOnly);
    EXPECT_FALSE(writer->FReadOnly);
    {
        // The inner scope destroys the reader's cursor before the writer opens the table again and
        // deletes it.
        TTestCursor c(reader, "RO_TABLE");
        c.Open();  // reading is allowed
        EXPECT_EQ(ErrorOf([&] { c.Insert(1, "x"); }), err::SessionReadOnly.Code);
        EXPECT_EQ(
            ErrorOf([&] { c.InternalCreateBlobStream(true, false, DataNo, bomWrite, false); }),
            err::SessionReadOnly.Code);
        // The open mode decides: the same BLOB field that was refused for bomWrite gives a stream
        // for bomRead.
        EXPECT_NE(c.InternalCreateBlobStream(true, false, DataNo, bomRead, false), nullptr);
        c.Close();
        EXPECT_EQ(ErrorOf([&] { c.EmptyTable(); }), err::SessionReadOnly.Code);
        EXPECT_EQ(ErrorOf([&] { c.DeleteTable(); }), err::SessionReadOnly.Code);
        // RO_TABLE exists at this point, so getting SessionReadOnly shows that the session's right
        // to write is checked ahead of the clash of names.
        EXPECT_EQ(ErrorOf([&] { c.Create(); }), err::SessionReadOnly.Code);
    }
    // Looking through the writer's cursor proves that the refused Insert left no row behind.
    make.Open();
    EXPECT_TRUE(make.Ids().empty());
    make.Close();
    // MEMORY outlives the sessions of this test, so the table has to be removed by hand or later
    // tests in the process would find it.
    make.DeleteTable();
}

// Database files through sessions.
class LocalSessionFileTest : public DBFileTest {
  protected:
    // Builds a session that is set up but not yet connected, so that a test can still change flags
    // such as FReadOnly, FMultiUser or FExclusive, which have to be in place before SetConnected.
    std::unique_ptr<TVexLocalSession> FileSession(const std::string& fileName,
                                                  const std::string& password = "") {
        auto s = std::make_unique<TVexLocalSession>();
        s->FDatabaseName = "DB";
        s->FDatabaseFileName = fileName;
        s->FPassword = {password, craRijndael_128};
        s->FPageSize = 1024;
        s->FPageCountInExtent = 8;
        s->FMaxSessionCount = 16;
        return s;
    }
    void MakeDatabase(const std::string& fileName, const std::string& password = "") {
        // The temporary session is destroyed at the end of this statement, so callers start with a
        // file that no session of this helper holds.
        FileSession(fileName, password)->CreateDatabase();
    }
};

TEST_F(LocalSessionFileTest, OneFileOneDatabaseDataWhateverItsSpelling) {
    MakeDatabase(Name);
    const size_t before = RegistryCount();
    auto a = FileSession(Name);
    a->SetConnected(true);
    EXPECT_EQ(RegistryCount(), before + 1);
    EXPECT_EQ(a->FPageSize, 1024);
    EXPECT_EQ(a->FMaxSessionCount, 16);

    const std::string link = Dir + "/link.vdb";
    ASSERT_EQ(::symlink(Name.c_str(), link.c_str()), 0);
    // A hard link has no path that leads back to the first name, so resolving paths is not enough
    // to match it; the file's own identity has to be compared.
    const std::string hard = Dir + "/hard.vdb";
    ASSERT_EQ(::link(Name.c_str(), hard.c_str()), 0);
    for (const std::string& spelling :
         {Dir + "/./test.vdb", Dir + "/sub/../test.vdb", link, hard}) {
        // The system walks through "sub" before going back up, so the directory must exist for
        // that spelling to open. Repeating the call in later rounds is harmless.
        std::filesystem::create_directories(Dir + "/sub");
        auto b = FileSession(spelling);
        b->SetConnected(true);
        EXPECT_EQ(b->FDatabaseData, a->FDatabaseData) << spelling;
        b->SetConnected(false);
    }
    // Another session name is another connection of its own.
    auto named = FileSession(Name);
    named->FSessionName = "Other";
    named->SetConnected(true);
    EXPECT_NE(named->FDatabaseData, a->FDatabaseData);
    named->SetConnected(false);

    // Names that differ in case are two files on this system.
    const std::string upper = Dir + "/TEST.vdb";
    MakeDatabase(upper);
    auto c = FileSession(upper);
    c->SetConnected(true);
    EXPECT_NE(c->FDatabaseData, a->FDatabaseData);
    // One data object for the first file and one for TEST.vdb; the one for the session named
    // "Other" went with its disconnect.
    EXPECT_EQ(RegistryCount(), before + 2);
    c->SetConnected(false);
    a->SetConnected(false);
    EXPECT_EQ(RegistryCount(), before);
    EXPECT_FALSE(a->GetConnected());
}

TEST_F(LocalSessionFileTest, LastDisconnectFreesTheFilesData) {
    MakeDatabase(Name);
    const size_t before = RegistryCount();
    auto a = FileSession(Name);
    auto b = FileSession(Name);
    a->FMultiUser = b->FMultiUser = true;  // a connection slot each
    a->SetConnected(true);
    b->SetConnected(true);
    EXPECT_EQ(b->GetDBFileConnectionsCount(), 2);
    a->SetConnected(false);
    EXPECT_FALSE(a->GetConnected());
    EXPECT_EQ(a->FDatabaseData, nullptr);
    TVexStrings tables;
    b->GetTablesList(tables);  // the remaining session still reaches the file
    EXPECT_EQ(b->GetDBFileConnectionsCount(), 1);
    b->SetConnected(false);
    EXPECT_EQ(RegistryCount(), before);
}

TEST_F(LocalSessionFileTest, TablesListOfASessionNotConnectedLeavesNothingRegistered) {
    MakeDatabase(Name);
    const size_t before = RegistryCount();
    auto s = FileSession(Name);
    TVexStrings tables;
    s->GetTablesList(tables);
    EXPECT_TRUE(tables.empty());
    // Like the table list above, this question is answered without a connection, and the checks
    // below show that it leaves neither a registered object nor a session ID.
    EXPECT_FALSE(s->TableExists("NOPE"));
    EXPECT_EQ(RegistryCount(), before);
    EXPECT_FALSE(s->GetConnected());
    EXPECT_EQ(s->FSessionID, -1);
    // The file is closed again: a later exclusive use finds it free.
    auto later = FileSession(Name);
    later->FExclusive = true;
    later->SetConnected(true);
    later->SetConnected(false);
    EXPECT_EQ(RegistryCount(), before);
}

TEST_F(LocalSessionFileTest, CreateDatabaseWhileOpenIsRefused) {
    MakeDatabase(Name);
    auto a = FileSession(Name);
    a->SetConnected(true);
    // Taken while the first session is connected, so it includes that session's data object; the
    // refused creation must not add another.
    const size_t before = RegistryCount();
    // The file is spelled differently from the open one, so the refusal cannot rest on comparing
    // the names as text.
    EXPECT_EQ(ErrorOf([&] { FileSession(Dir + "/./test.vdb")->CreateDatabase(); }),
              err::DatabaseAlreadyOpen.Code);
    EXPECT_EQ(RegistryCount(), before);
    a->SetConnected(false);
    MakeDatabase(Name);  // closed again, the file may be made anew
}

TEST_F(LocalSessionFileTest, WrongPasswordLeavesNothingConnected) {
    MakeDatabase(Name, "secret");
    const size_t before = RegistryCount();
    auto a = FileSession(Name, "secret");
    a->SetConnected(true);
    // The data object is already open through the first session, so this password is refused with
    // a definite code, and the first session must go on working afterwards.
    auto b = FileSession(Name, "wrong");
    EXPECT_EQ(ErrorOf([&] { b->SetConnected(true); }), err::InvalidDatabasePassword.Code);
    EXPECT_FALSE(b->GetConnected());
    EXPECT_EQ(b->FSessionID, -1);
    TVexStrings tables;
    a->GetTablesList(tables);
    a->SetConnected(false);
    EXPECT_EQ(RegistryCount(), before);

    // The first connection's wrong password is refused by the file itself.
    auto c = FileSession(Name, "wrong");
    // Only some error is required here, not a particular code, since no open data object is there
    // to compare the password with.
    EXPECT_NE(ErrorOf([&] { c->SetConnected(true); }), 0);
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(RegistryCount(), before);
}

TEST_F(LocalSessionFileTest, ReadOnlyRequestHoldsBesideAWriter) {
    MakeDatabase(Name);
    auto writer = FileSession(Name);
    writer->SetConnected(true);
    auto reader = FileSession(Name);
    reader->FReadOnly = true;
    reader->SetConnected(true);
    // Both sessions share one data object, so the reader's restriction has to be kept in the
    // session; the writer's flag stays false.
    EXPECT_EQ(reader->FDatabaseData, writer->FDatabaseData);
    EXPECT_TRUE(reader->FReadOnly);
    EXPECT_FALSE(writer->FReadOnly);
    EXPECT_EQ(ErrorOf([&] { reader->CheckWritable(); }), err::SessionReadOnly.Code);
    reader->SetConnected(false);
    writer->SetConnected(false);
}

}  // namespace
}  // namespace vex::test
