// The disk store end to end over real database files, driven through the disk table data as the
// local cursor drives it: every column type and BLOBs of every size across many pages, changed
// and read back after reopening (plain and encrypted); rename, empty and delete with the space
// they free; two sessions of one process whose transactions stay apart; two processes sharing a
// table in multi-user mode, and one of them killed in the middle of its transactions.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/disk/disk_table_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/record_buffer.h"
#include "fixtures/db_file_test.h"
#include "fixtures/locked_database.h"
#include "fixtures/noop_session.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::TTestTableCursor;

using TSession = test::TNoOpSession;

struct TColumn {
    const char* Name;
    TVexAdvancedFieldType Type;
    int32_t Size;
    TVexCompressionAlgorithm Compression;
};
// Every column type; BLOB fields each with another compression. ID (first) is the primary key.
const std::vector<TColumn> kColumns = {
    {"ID", aftInteger, 0, acaNone},
    {"C", aftChar, 12, acaNone},
    {"S", aftString, 40, acaNone},
    {"WC", aftWideChar, 6, acaNone},
    {"WS", aftWideString, 20, acaNone},
    {"I8", aftShortint, 0, acaNone},
    {"I16", aftSmallint, 0, acaNone},
    {"I64", aftLargeint, 0, acaNone},
    {"U8", aftByte, 0, acaNone},
    {"U16", aftWord, 0, acaNone},
    {"U32", aftCardinal, 0, acaNone},
    {"AI", aftAutoInc, 0, acaNone},
    {"AI64", aftAutoIncLargeint, 0, acaNone},
    {"F32", aftSingle, 0, acaNone},
    {"F64", aftDouble, 0, acaNone},
    {"F80", aftExtended, 0, acaNone},
    {"B", aftBoolean, 0, acaNone},
    {"CUR", aftCurrency, 0, acaNone},
    {"D", aftDate, 0, acaNone},
    {"T", aftTime, 0, acaNone},
    {"DT", aftDateTime, 0, acaNone},
    {"TS", aftTimeStamp, 0, acaNone},
    {"BY", aftBytes, 8, acaNone},
    {"VB", aftVarBytes, 16, acaNone},
    {"G", aftGuid, 0, acaNone},
    {"BL", aftBlob, 0, acaZLIB},
    {"GR", aftGraphic, 0, acaNone},
    {"M", aftMemo, 0, acaBZIP},
    {"FM", aftFormattedMemo, 0, acaNone},
    {"WM", aftWideMemo, 0, acaPPM},
};
constexpr int32_t kIdField = 0, kBigBlobField = 25;

bool IsBlobColumn(TVexAdvancedFieldType t) {
    return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo ||
           t == aftWideMemo;
}

// The value of a BLOB field of a row version: empty, a few bytes, about one page, and for one
// row several MiB in the zlib field. The slow coders get small values.
std::vector<uint8_t> BlobValue(int32_t id, int32_t version, int32_t fieldNo) {
    static const size_t sizes[] = {0, 5, 990, 400, 1500, 60};
    size_t size = sizes[(id + version + fieldNo) % 6];
    if (fieldNo == kBigBlobField && id == 7) size = size_t{3} << 20;
    std::vector<uint8_t> v =
        test::RandomBytes(size, static_cast<uint32_t>(id * 1000 + version * 100 + fieldNo));
    for (auto& b : v) b = static_cast<uint8_t>('a' + b % 20);  // compressible
    return v;
}

// The bytes of a non-BLOB field of a row version, or nothing for NULL.
std::vector<uint8_t> FieldValue(const TVexFieldDef& def, int32_t id, int32_t version,
                                int32_t fieldNo) {
    if (fieldNo == kIdField) {
        std::vector<uint8_t> v(4);
        std::memcpy(v.data(), &id, 4);
        return v;
    }
    if ((id + version + fieldNo) % 9 == 0) return {};
    std::vector<uint8_t> v = test::RandomBytes(static_cast<size_t>(def.FDiskDataSize),
                                               uint32_t(id * 31 + version * 7 + fieldNo));
    const TVexAdvancedFieldType t = def.FAdvancedFieldType;
    if (t == aftChar || t == aftString) {
        for (auto& b : v) b = static_cast<uint8_t>('A' + b % 26);
        v.back() = 0;
    } else if (t == aftWideChar || t == aftWideString) {
        for (size_t i = 0; i + 1 < v.size(); i += 2) v[i] = 'a' + v[i] % 26, v[i + 1] = 0;
        v[v.size() - 1] = v[v.size() - 2] = 0;
    } else if (t == aftBoolean) {
        v.assign(v.size(), 0);
        v[0] = static_cast<uint8_t>(id % 2);
    }
    return v;
}

// One database file open in this process (one database data) with its sessions and cursors.
// The test drives the store directly, as the local cursor does, so it holds the database's lock
// throughout.
class TDatabase {
  public:
    TDatabase(const std::string& fileName, const std::string& password) {
        Db = test::MakeLockedDatabase<TVexDiskDatabaseData>();
        Db->FDatabaseName = fileName;
        Db->FPassword = {password, craRijndael_128};
    }
    ~TDatabase() {
        for (auto& c : Cursors)
            if (c->Store != nullptr) Close(*c);
        Cursors.clear();
        for (auto& s : Sessions) Db->DisconnectSession(s.get());
    }
    TSession& Connect(bool multiUser = false) {
        Sessions.push_back(std::make_unique<TSession>(multiUser));
        Db->ConnectSession(Sessions.back().get());
        return *Sessions.back();
    }

    struct TCursor : TTestTableCursor {
        TCursor(const std::string& table, TSession& session) : TTestTableCursor(table, 1) {
            Table.FSession = &session;
        }
        TVexDiskTableData* Store = nullptr;
        std::vector<uint8_t> Edit;  // the record as read before an update
    };
    TCursor& Open(const std::string& table, TSession& session) {
        Cursors.push_back(std::make_unique<TCursor>(table, session));
        TCursor& c = *Cursors.back();
        c.Store = static_cast<TVexDiskTableData*>(Db->FindOrCreateTableData(&c));
        c.Store->OpenTable(&c);
        c.Resize(c.Store->GetRecordSize());
        return c;
    }
    void Close(TCursor& c) {
        c.Store->ClearBlobsCacheInRecordBuffer(c.Buffers.FCurrentRecordBuffer);
        c.Store->CloseTable(&c);
        c.Store->FreeIfNoCursorsConnected();
        c.Store = nullptr;
    }
    void CreateTable(const std::string& table, TSession& session) {
        TCursor c(table, session);
        TVexFieldDefs fields;
        for (const TColumn& col : kColumns) {
            TVexFieldDef* d = fields.AddCreated();
            d->SetName(col.Name);
            d->SetFieldDefDataType(col.Type, col.Size);
            d->FBLOBCompressionAlgorithm = col.Compression;
            d->FBLOBCompressionMode = col.Compression == acaNone ? 0 : 1;
            d->FBLOBBlockSize = 65536;
        }
        TVexIndexDefs indexes;
        TVexIndexDef* pk = indexes.AddCreated();
        pk->SetName(table + "_PK");
        pk->AssignByNames({"ID"}, {""}, {""});
        pk->FPrimary = true;
        TVexConstraintDefs constraints;
        auto* t = static_cast<TVexDiskTableData*>(Db->FindOrCreateTableData(&c));
        t->CreateTable(&c, fields, indexes, constraints);
        t->FreeIfNoCursorsConnected();
    }
    TVexStrings Tables() {
        TVexStrings list;
        Db->GetTablesList(list);
        std::sort(list.begin(), list.end());
        return list;
    }
    void Commit(TSession& s) {
        Db->Commit(s.FSessionID, true);
        s.FInTransaction = false;
    }
    void Rollback(TSession& s) {
        Db->Rollback(s.FSessionID);
        s.FInTransaction = false;
    }

    test::LockedDatabase<TVexDiskDatabaseData> Db;
    std::vector<std::unique_ptr<TSession>> Sessions;
    std::vector<std::unique_ptr<TCursor>> Cursors;
};

using TCursor = TDatabase::TCursor;

const TVexFieldDefs& Defs(TCursor& c) {
    return c.Store->FFieldManager->FFieldDefs;
}

// Fills the cursor's buffer with the row version and posts it (insert or update), with the
// table lock a posting cursor of a multi-user session takes: ltXIRW kept to the transaction's
// end, ltRW around a post of its own.
void PutRow(TCursor& c, int32_t id, int32_t version, bool insert) {
    if (insert) {
        c.Clear();
    } else {
        c.Edit = c.FBuffer;
        c.Buffers.FEditRecordBuffer = c.Edit.data();
    }
    const TVexFieldDefs& defs = Defs(c);
    for (int32_t f = 0; f < defs.GetCount(); ++f) {
        const TVexFieldDef& def = *defs.GetDef(f);
        if (IsBlobColumn(def.FAdvancedFieldType)) {
            const std::vector<uint8_t> value = BlobValue(id, version, f);
            auto s = c.Store->InternalCreateBlobStream(&c, insert, f, bomWrite);
            for (size_t done = 0; done < value.size();) {
                const auto n = static_cast<int32_t>(std::min<size_t>(value.size() - done, 1 << 20));
                ASSERT_EQ(s->Write(value.data() + done, n), n);
                done += static_cast<size_t>(n);
            }
            s->SetModified(true);
            c.Store->WriteBLOBFieldToRecordBuffer(&c, f, s.get());
            continue;
        }
        const std::vector<uint8_t> value = FieldValue(def, id, version, f);
        SetFieldNull(c.Buffers.FCurrentRecordBuffer, f, value.empty());
        if (!value.empty())
            std::memcpy(c.Buffers.FCurrentRecordBuffer + def.FMemoryOffset, value.data(),
                        value.size());
    }
    const int32_t sessionID = c.Table.FSession->FSessionID;
    const bool multiUser = c.Table.FSession->FMultiUser,
               inTransaction = c.Table.FSession->FInTransaction;
    if (multiUser) {
        ASSERT_TRUE(c.Store->LockTable(sessionID, inTransaction ? ltXIRW : ltRW, 2250, 40, true));
    }
    if (insert) {
        TVexCursor* p = &c;
        EXPECT_TRUE(c.Store->InsertRecord(p)) << id;
    } else {
        EXPECT_TRUE(c.Store->UpdateRecord(&c)) << id;
        c.Buffers.FEditRecordBuffer = nullptr;
    }
    if (multiUser && !inTransaction) c.Store->UnlockTable(sessionID, ltRW, false);
}

int32_t IdOf(TCursor& c) {
    int32_t id = 0;
    std::memcpy(&id, c.Buffers.FCurrentRecordBuffer + Defs(c).GetDef(kIdField)->FMemoryOffset, 4);
    return id;
}

std::vector<uint8_t> ReadBlobField(TCursor& c, int32_t fieldNo) {
    auto s = c.Store->InternalCreateBlobStream(&c, false, fieldNo, bomRead);
    std::vector<uint8_t> value(static_cast<size_t>(s->Size()));
    for (size_t done = 0; done < value.size();) {
        const auto n = static_cast<int32_t>(std::min<size_t>(value.size() - done, 1 << 20));
        EXPECT_EQ(s->Read(value.data() + done, n), n);
        done += static_cast<size_t>(n);
    }
    return value;
}

// The current row compared field by field with its expected version.
void ExpectRow(TCursor& c, int32_t version) {
    const int32_t id = IdOf(c);
    const TVexFieldDefs& defs = Defs(c);
    for (int32_t f = 0; f < defs.GetCount(); ++f) {
        const TVexFieldDef& def = *defs.GetDef(f);
        if (IsBlobColumn(def.FAdvancedFieldType)) {
            const std::vector<uint8_t> expected = BlobValue(id, version, f);
            EXPECT_EQ(IsFieldNull(c.Buffers.FCurrentRecordBuffer, f), expected.empty())
                << id << " " << f;
            EXPECT_TRUE(ReadBlobField(c, f) == expected) << id << " " << def.FName;
            continue;
        }
        const std::vector<uint8_t> expected = FieldValue(def, id, version, f);
        ASSERT_EQ(IsFieldNull(c.Buffers.FCurrentRecordBuffer, f), expected.empty())
            << id << " " << f;
        if (!expected.empty()) {
            EXPECT_EQ(std::memcmp(c.Buffers.FCurrentRecordBuffer + def.FMemoryOffset,
                                  expected.data(), expected.size()),
                      0)
                << id << " " << def.FName;
        }
    }
    c.Store->ClearBlobsCacheInRecordBuffer(c.Buffers.FCurrentRecordBuffer);
}

// IDs of the table in physical order.
std::vector<int32_t> ScanIds(TCursor& c) {
    std::vector<int32_t> ids;
    c.View.FIndexID = -1;
    c.Position.FirstPosition = true;
    c.Position.LastPosition = false;
    while (c.Store->GetRecordBuffer(&c, grmNext) == grrOK) ids.push_back(IdOf(c));
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> ids;
    for (int32_t i = from; i < to; ++i) ids.push_back(i);
    return ids;
}

class DiskStoreTest : public test::DBFileTest {
  protected:
    void MakeFile(const std::string& password = "") {
        Password = password;
        TVexDiskDatabaseData db;
        db.FDatabaseName = Name;
        db.FPassword = {password, craRijndael_128};
        db.FPageSize = 1024;
        db.FPageCountInExtent = 8;
        db.FMaxSessionCount = 8;
        db.CreateDatabase();
    }
    std::unique_ptr<TDatabase> OpenFile() { return std::make_unique<TDatabase>(Name, Password); }

    std::string Password;
};

class DiskStoreRoundTrip : public DiskStoreTest, public ::testing::WithParamInterface<bool> {};

// Rows of every column type with BLOBs of every size, inserted across many pages, a third of
// them updated and a fifth deleted, committed, and read back byte for byte after reopening.
TEST_P(DiskStoreRoundTrip, EveryColumnAndBlobSurvivesChangesAndReopen) {
    MakeFile(GetParam() ? "store secret" : "");
    constexpr int32_t kRowCount = 120;
    std::map<int32_t, int32_t> expected;  // id -> version
    {
        auto db = OpenFile();
        TSession& s = db->Connect();
        db->CreateTable("T", s);
        TCursor& c = db->Open("T", s);
        s.FInTransaction = true;
        for (int32_t id = 0; id < kRowCount; ++id) {
            PutRow(c, id, 0, true);
            expected[id] = 0;
        }
        db->Commit(s);
        EXPECT_GT(c.Store->GetMaxRowNo(s.FSessionID),
                  c.Store->RecordManager()->MaxRecordsOnPage() * 20);
        // Updates and deletes, found by a scan in physical order.
        c.View.FIndexID = -1;
        c.Position.FirstPosition = true;
        c.Position.LastPosition = false;
        std::vector<TVexPageItemID> toDelete;
        while (c.Store->GetRecordBuffer(&c, grmNext) == grrOK) {
            const int32_t id = IdOf(c);
            if (id % 5 == 0)
                toDelete.push_back(c.Position.CurrentRecordID);
            else if (id % 3 == 0) {
                PutRow(c, id, 1, false);
                expected[id] = 1;
            }
            c.Store->ClearBlobsCacheInRecordBuffer(c.Buffers.FCurrentRecordBuffer);
        }
        for (TVexPageItemID rid : toDelete) {
            c.Position.CurrentRecordID = rid;
            c.Position.FirstPosition = c.Position.LastPosition = false;
            ASSERT_EQ(c.Store->GetRecordBuffer(&c, grmCurrent), grrOK);
            expected.erase(IdOf(c));
            ASSERT_TRUE(c.Store->DeleteRecord(&c));
        }
    }
    auto db = OpenFile();
    TSession& s = db->Connect();
    EXPECT_EQ(db->Db->IsEncrypted(), GetParam());
    TCursor& c = db->Open("T", s);
    c.View.FIndexID = -1;
    c.Position.FirstPosition = true;
    c.Position.LastPosition = false;
    std::set<int32_t> seen;
    while (c.Store->GetRecordBuffer(&c, grmNext) == grrOK) {
        const int32_t id = IdOf(c);
        ASSERT_TRUE(expected.count(id)) << id;
        seen.insert(id);
        ExpectRow(c, expected[id]);
    }
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(c.Store->InternalGetRecordCount(&c), int64_t(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Encryption, DiskStoreRoundTrip, ::testing::Bool());

// Rename keeps rows and BLOBs under the new name; empty and delete give the table's pages back,
// so filling a table again does not grow the file.
TEST_F(DiskStoreTest, RenameEmptyAndDeleteFreeTheStorage) {
    MakeFile();
    auto db = OpenFile();
    TSession& s = db->Connect();
    db->CreateTable("T", s);
    auto fill = [&](const std::string& table) {
        TCursor& c = db->Open(table, s);
        s.FInTransaction = true;
        for (int32_t id = 0; id < 40; ++id) PutRow(c, id, 0, true);
        db->Commit(s);
        db->Close(c);
    };
    fill("T");
    const int32_t filled = db->Db->DiskPageManager()->PageCount();

    TCursor& renamer = db->Open("T", s);
    db->Close(renamer);
    {
        TDatabase::TCursor c("T", s);
        auto* t = static_cast<TVexDiskTableData*>(db->Db->FindOrCreateTableData(&c));
        t->RenameTable("U", &c);
        t->FreeIfNoCursorsConnected();
    }
    EXPECT_EQ(db->Tables(), TVexStrings(1, "U"));
    TCursor& u = db->Open("U", s);
    EXPECT_EQ(ScanIds(u), Range(0, 40));
    u.Position.FirstPosition = true;
    u.Position.LastPosition = false;
    ASSERT_EQ(u.Store->GetRecordBuffer(&u, grmNext), grrOK);
    ExpectRow(u, 0);
    db->Close(u);

    {
        TDatabase::TCursor c("U", s);
        auto* t = static_cast<TVexDiskTableData*>(db->Db->FindOrCreateTableData(&c));
        t->EmptyTable(&c);
        t->FreeIfNoCursorsConnected();
    }
    TCursor& emptied = db->Open("U", s);
    EXPECT_TRUE(ScanIds(emptied).empty());
    db->Close(emptied);
    fill("U");
    EXPECT_LE(db->Db->DiskPageManager()->PageCount(), filled);

    {
        TDatabase::TCursor c("U", s);
        auto* t = static_cast<TVexDiskTableData*>(db->Db->FindOrCreateTableData(&c));
        t->DeleteTable(&c, false);
    }
    EXPECT_TRUE(db->Tables().empty());
    db->CreateTable("V", s);
    fill("V");
    EXPECT_LE(db->Db->DiskPageManager()->PageCount(), filled + 8);
}

// Two sessions of one process each get their own session ID: one's commit writes only its own
// pages, the other's rollback drops only its own, and a session that leaves without committing
// takes its changes with it.
TEST_F(DiskStoreTest, TwoSessionsKeepTheirTransactionsApart) {
    MakeFile();
    {
        auto db = OpenFile();
        TSession& a = db->Connect();
        TSession& b = db->Connect();
        EXPECT_NE(a.FSessionID, b.FSessionID);
        db->CreateTable("TA", a);
        db->CreateTable("TB", a);
        TCursor& ca = db->Open("TA", a);
        TCursor& cb = db->Open("TB", b);
        a.FInTransaction = b.FInTransaction = true;
        for (int32_t id = 0; id < 20; ++id) {
            PutRow(ca, id, 0, true);
            PutRow(cb, 100 + id, 0, true);
        }
        db->Commit(a);
        db->Rollback(b);
        EXPECT_EQ(ScanIds(ca), Range(0, 20));
        EXPECT_TRUE(ScanIds(cb).empty());

        // Now b commits while a has changes of its own, and a leaves without committing.
        a.FInTransaction = b.FInTransaction = true;
        for (int32_t id = 20; id < 30; ++id) PutRow(ca, id, 0, true);
        for (int32_t id = 200; id < 210; ++id) PutRow(cb, id, 0, true);
        db->Commit(b);
    }
    auto db = OpenFile();
    TSession& s = db->Connect();
    TCursor& ca = db->Open("TA", s);
    TCursor& cb = db->Open("TB", s);
    EXPECT_EQ(ScanIds(ca), Range(0, 20));
    EXPECT_EQ(ScanIds(cb), Range(200, 210));
}

// Two processes in multi-user mode insert into one table, each committing as it goes; each
// then sees every row the other committed.
TEST_F(DiskStoreTest, TwoProcessesSeeEachOthersCommittedRows) {
    MakeFile();
    {
        auto db = OpenFile();
        TSession& s = db->Connect(true);
        db->CreateTable("T", s);
    }
    test::Pipe toParent, toChild;
    auto work = [&](int32_t from, const test::Pipe& tell, const test::Pipe& hear) {
        auto db = OpenFile();
        TSession& s = db->Connect(true);
        TCursor& c = db->Open("T", s);
        for (int32_t id = from; id < from + 30; id += 10) {
            s.FInTransaction = true;
            for (int32_t k = id; k < id + 10; ++k) PutRow(c, k, 0, true);
            db->Commit(s);
        }
        tell.Send('d');
        if (hear.Receive() != 'd') return std::vector<int32_t>{};
        return ScanIds(c);
    };
    std::vector<int32_t> both = Range(0, 30);
    for (int32_t id : Range(1000, 1030)) both.push_back(id);
    const pid_t child = test::Spawn([&] { return work(1000, toParent, toChild) == both ? 0 : 1; });
    const std::vector<int32_t> seen = work(0, toChild, toParent);
    EXPECT_EQ(test::Wait(child), 0);
    EXPECT_EQ(seen, both);
}

// A process killed while it inserts and commits in multi-user mode leaves whole transactions
// or nothing of them, and the other process's rows and its own work go on intact.
TEST_F(DiskStoreTest, ProcessKilledInTransactionLeavesTheOthersDataIntact) {
    MakeFile();
    auto db = OpenFile();
    TSession& s = db->Connect(true);
    db->CreateTable("T", s);
    TCursor& c = db->Open("T", s);
    s.FInTransaction = true;
    for (int32_t id = 0; id < 20; ++id) PutRow(c, id, 0, true);
    db->Commit(s);

    test::Pipe started;
    const pid_t child = test::Spawn([&] {
        auto mine = OpenFile();
        TSession& cs = mine->Connect(true);
        TCursor& cc = mine->Open("T", cs);
        for (int32_t batch = 0;; ++batch) {
            cs.FInTransaction = true;
            for (int32_t k = 0; k < 10; ++k) PutRow(cc, 1000 + batch * 10 + k, 0, true);
            mine->Commit(cs);
            if (batch == 2) started.Send('s');
        }
        return 0;
    });
    ASSERT_EQ(started.Receive(), 's');
    usleep(20000);
    kill(child, SIGKILL);
    EXPECT_EQ(test::Wait(child), 128 + SIGKILL);

    s.FInTransaction = true;
    for (int32_t id = 20; id < 40; ++id) PutRow(c, id, 0, true);
    db->Commit(s);
    const std::vector<int32_t> ids = ScanIds(c);
    std::vector<int32_t> mine, theirs;
    for (int32_t id : ids) (id < 1000 ? mine : theirs).push_back(id);
    EXPECT_EQ(mine, Range(0, 40));
    ASSERT_GE(theirs.size(), 30u);
    EXPECT_EQ(theirs.size() % 10, 0u) << "only whole transactions";
    EXPECT_EQ(theirs, Range(1000, 1000 + int32_t(theirs.size())));
    db.reset();

    auto again = OpenFile();
    TSession& s2 = again->Connect(true);
    TCursor& c2 = again->Open("T", s2);
    EXPECT_EQ(ScanIds(c2), ids);
}

}  // namespace
}  // namespace vex
