// INSERT, UPDATE and DELETE with other real processes on the same file: two processes that
// increment one counter by UPDATE lose no increment, and an INSERT ... SELECT whose process is
// killed (SIGKILL) at any write of its commit leaves the old rows or all the new ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/components/component_fixture.h"
#include "engine/query/query_fixture.h"
#include "engine/storage/file/crash_point.h"
#include "engine/storage/file/rollback_journal.h"

namespace vex::test {
namespace {

class QueryDmlProcesses : public QueryFileTest {
  protected:
    // A child that opens the file on its own, multi-user, as database "CHILD": this process
    // lets go of the file while forking.
    pid_t Alone(const std::function<int(TVexDatabase&)>& body) {
        Db->Close();
        DefaultSession->DropConnections();
        return Spawn([=, this] {
            TVexDatabase db;
            db.SetDatabaseName("CHILD");
            db.SetDatabaseFileName(Name);
            db.SetMultiUser(true);
            db.Open();
            return body(db);
        });
    }
    static std::unique_ptr<TVexQuery> ChildQuery(const std::string& sql) {
        auto q = std::make_unique<TVexQuery>();
        q->SetDatabaseName("CHILD");
        q->SetSQL(sql);
        return q;
    }
    void MakeTable(const std::string& name, int32_t rows, int32_t firstA) {
        auto t = Table(name);
        t->AdvFieldDefs().Add("A", aftInteger, 0, false);
        t->AdvFieldDefs().Add("B", aftString, 30, false);
        t->CreateTable();
        t->Open();
        Db->StartTransaction();
        for (int32_t a = firstA; a < firstA + rows; ++a) {
            t->Append();
            t->FieldByName("A")->SetAsInteger(a);
            t->FieldByName("B")->SetAsString("row " + std::to_string(a));
            t->Post();
        }
        Db->Commit(true);
        t->Close();
    }
    std::vector<int32_t> ValuesOf(const std::string& table) {
        auto t = Table(table);
        t->Open();
        std::vector<int32_t> values;
        for (t->First(); !t->Eof(); t->Next()) {
            values.push_back(t->FieldByName("A")->AsInteger());
            EXPECT_EQ(t->FieldByName("B")->AsString(), "row " + std::to_string(values.back()));
        }
        std::sort(values.begin(), values.end());
        return values;
    }
    static std::vector<int32_t> Range(int32_t from, int32_t to) {
        std::vector<int32_t> v;
        for (int32_t a = from; a <= to; ++a) v.push_back(a);
        return v;
    }

    Pipe Go;
};

TEST_F(QueryDmlProcesses, TwoProcessesIncrementingOneCounterLoseNothing) {
    constexpr int32_t Increments = 1000;
    MakeTable("C", 1, 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i)
        children.push_back(Alone([&](TVexDatabase&) {
            auto q = ChildQuery("UPDATE C SET A = A + 1");
            q->Prepare();
            if (Go.Receive() != 'g') return 2;
            for (int32_t n = 0; n < Increments; ++n) {
                q->ExecSQL();
                if (q->RowsAffected() != 1) return 3;
            }
            return 0;
        }));
    Go.Send('g');
    Go.Send('g');
    for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
    Db->Open();
    auto t = Table("C");
    t->Open();
    EXPECT_EQ(t->FieldByName("A")->AsInteger(), 2 * Increments);
}

TEST_F(QueryDmlProcesses, InsertSelectKilledAtAnyWriteOfItsCommitLeavesOldOrNew) {
    MakeTable("TGT", 40, 1);
    MakeTable("SRC", 160, 1001);
    Db->Close();
    DefaultSession->DropConnections();
    const std::vector<char> clean = FileBytes(Name);
    const std::vector<int32_t> before = Range(1, 40);
    std::vector<int32_t> after = before;
    for (int32_t a : Range(1001, 1160)) after.push_back(a);
    const std::string sql = "INSERT INTO TGT SELECT * FROM SRC";
    // The writes of one whole run, counted in a child that finishes.
    const int total = Wait(Alone([&](TVexDatabase&) {
        auto q = ChildQuery(sql);
        const int64_t start = DatabaseFileWriteCount();
        q->ExecSQL();
        return static_cast<int>(std::min<int64_t>(DatabaseFileWriteCount() - start, 250));
    }));
    ASSERT_GT(total, 3);
    ASSERT_LT(total, 250);
    Db->Open();
    EXPECT_EQ(ValuesOf("TGT"), after);
    int oldSeen = 0, newSeen = 0;
    for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE("killed before write " + std::to_string(k));
        Db->Close();
        DefaultSession->DropConnections();
        {
            std::ofstream out(Name, std::ios::binary | std::ios::trunc);
            out.write(clean.data(), static_cast<std::streamsize>(clean.size()));
        }
        std::filesystem::remove(JournalFileName(Name));
        const pid_t child = Alone([&](TVexDatabase&) {
            auto q = ChildQuery(sql);
            q->Prepare();
            SetCrashAtWrite(k);
            q->ExecSQL();
            return 0;
        });
        EXPECT_EQ(Wait(child), 128 + SIGKILL);
        Db->Open();
        const std::vector<int32_t> rows = ValuesOf("TGT");
        if (rows == before) {
            ++oldSeen;
        } else {
            EXPECT_EQ(rows, after);
            ++newSeen;
        }
    }
    EXPECT_GT(oldSeen, 0);
}

// Inside a transaction, a statement refused at a row another process holds (its record lock)
// takes back only the rows it changed: never the refused row, which it would write back over
// the other's edit or add a second time, and which is locked anyway.
TEST_F(QueryDmlProcesses, StatementRefusedAtALockedRowTakesBackOnlyItsOwnRows) {
    const char* statements[] = {"DELETE FROM T WHERE A >= 3", "UPDATE T SET A = A + 100 WHERE A >= 3"};
    MakeTable("T", 6, 1);
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        Pipe locked, done;
        const pid_t other = Alone([&](TVexDatabase&) {
            TVexTable t;
            t.SetDatabaseName("CHILD");
            t.SetTableName("T");
            t.Open();
            for (t.First(); !t.Eof() && t.FieldByName("A")->AsInteger() != 4;) t.Next();
            if (t.Eof()) return 1;
            t.Edit();  // row 4 locked until the cancel
            locked.Send('L');
            if (done.Receive() != 'q') return 2;
            t.Cancel();
            return 0;
        });
        ASSERT_EQ(locked.Receive(), 'L');
        Db->Open();
        Db->StartTransaction();
        auto q = Query(sql);
        const auto [code, message] = ErrorOf([&] { q->ExecSQL(); });
        EXPECT_NE(code, 0);
        EXPECT_EQ(message.find("could not be undone"), std::string::npos) << message;
        // Row 3, changed before the refusal, is back; row 4 is there once.
        EXPECT_EQ(ValuesOf("T"), Range(1, 6));
        Db->Commit(true);
        done.Send('q');
        EXPECT_EQ(Wait(other), 0);
        EXPECT_EQ(ValuesOf("T"), Range(1, 6));
    }
}

}  // namespace
}  // namespace vex::test
