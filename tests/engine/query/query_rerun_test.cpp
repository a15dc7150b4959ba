// A prepared query run again: new parameter values (of the same type, of another type, NULL,
// LIKE patterns), rows changed between runs by this process and by another one, and what the
// query's own dataset left on the cursor. Each run must give what a fresh query gives.
#include <gtest/gtest.h>

#include "engine/query/query_fixture.h"
#include "engine/storage/table/cursor.h"

namespace vex::test {
namespace {

using QueryRerun = QueryFileTest;
using Keys = std::vector<std::string>;

TEST_F(QueryRerun, EachRunTakesTheParametersNowSet) {
    MakeR(10);
    using Set = std::function<void(TVexQuery&)>;
    auto p = [](int32_t v) {
        return Set([v](TVexQuery& q) { q.ParamByName("P")->SetAsInteger(v); });
    };
    auto s = [](const std::string& v) {
        return Set([v](TVexQuery& q) { q.ParamByName("P")->SetAsString(v); });
    };
    struct Case {
        std::string sql;
        std::vector<std::pair<Set, Keys>> runs;
    };
    const std::vector<Case> cases{
        {"SELECT K, S FROM R WHERE K = :P",
         {{p(3), {"3"}},
          {p(7), {"7"}},
          {[](TVexQuery& q) { q.ParamByName("P")->Clear(); }, {}},
          {p(5), {"5"}},
          {[](TVexQuery& q) { q.ParamByName("P")->SetAsLargeInt(6); }, {"6"}},
          {p(99), {}},
          {p(1), {"1"}}}},
        {"SELECT K FROM R WHERE S = :P ORDER BY K",
         {{s("s2"), {"2", "9"}},
          {[](TVexQuery& q) { q.ParamByName("P")->SetAsWideString(u"s1"); }, {"1", "8"}},
          {s("s3"), {"3", "10"}}}},
        {"SELECT K FROM R WHERE S LIKE :P ORDER BY K",
         {{s("s1%"), {"1", "8"}},
          {s("%2"), {"2", "9"}},
          {s("s_"), Keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}}},
        {"SELECT K FROM R WHERE K > :A AND K <= :B ORDER BY K DESC",
         {{[](TVexQuery& q) {
               q.ParamByName("A")->SetAsInteger(2);
               q.ParamByName("B")->SetAsInteger(4);
           },
           {"4", "3"}},
          {[](TVexQuery& q) {
               q.ParamByName("A")->SetAsInteger(8);
               q.ParamByName("B")->SetAsInteger(20);
           },
           {"10", "9"}}}},
        {"SELECT K FROM R WHERE V = :P OR K = :P ORDER BY K",
         {{p(2), {"2"}}, {p(4), {"4"}}, {p(9), {"9"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        for (bool live : {true, false}) {
            SCOPED_TRACE(live);
            auto q = Query(c.sql, live);
            q->Prepare();
            for (size_t run = 0; run < c.runs.size(); ++run) {
                SCOPED_TRACE(run);
                c.runs[run].first(*q);
                q->Open();
                EXPECT_EQ(Column(*q, "K"), c.runs[run].second);
                q->Close();
            }
        }
    }
    // The simple live one keeps its cursor from run to run.
    auto q = Query("SELECT K, S FROM R WHERE K = :P", true);
    q->Prepare();
    q->ParamByName("P")->SetAsInteger(2);
    q->Open();
    const TVexCursor* first = q->Handle();
    q->Close();
    q->ParamByName("P")->SetAsInteger(4);
    q->Open();
    EXPECT_EQ(q->Handle(), first);
    EXPECT_EQ(Column(*q, "S"), (Keys{"s4"}));
}

// The program runs each SELECT with ExecSQL before it opens it; ExecSQL reads no result, and
// the Open after it still gives the kind of result the query asks for.
TEST_F(QueryRerun, ExecSQLThenOpenGivesTheResultAskedFor) {
    MakeR(6);
    for (bool prepared : {false, true}) {
        for (bool live : {false, true}) {
            SCOPED_TRACE(std::to_string(prepared) + std::to_string(live));
            auto q = Query("SELECT K, S FROM R ORDER BY K DESC", live);
            if (prepared) q->Prepare();
            q->ExecSQL();
            EXPECT_FALSE(q->Active());
            q->Open();
            EXPECT_EQ(Column(*q, "K"), (Keys{"6", "5", "4", "3", "2", "1"}));
            EXPECT_EQ(q->CanModify(), live);
            q->Close();
            q->ExecSQL();
            q->Open();
            EXPECT_EQ(q->RecordCount(), 6);
            EXPECT_EQ(q->CanModify(), live);
            // A copied result is a table of its own.
            EXPECT_EQ(q->Handle()->FTableName == "R", live) << q->Handle()->FTableName;
        }
    }
    // ExecSQL still reports what a run reports.
    auto missing = Query("SELECT * FROM NOPE");
    EXPECT_NE(ErrorOf([&] { missing->ExecSQL(); }).first, 0);
    auto badColumn = Query("SELECT NOPE FROM R");
    EXPECT_NE(ErrorOf([&] { badColumn->ExecSQL(); }).first, 0);
}

TEST_F(QueryRerun, SeesRowsChangedBetweenRunsInThisProcess) {
    MakeR(10);
    auto q = Query("SELECT K, V FROM R WHERE V = :P ORDER BY K", true);
    q->Prepare();
    q->ParamByName("P")->SetAsInteger(3);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"3"}));
    // An edit through the live result itself.
    q->First();
    q->Edit();
    q->FieldByName("V")->SetAsInteger(4);
    q->Post();
    q->Close();
    auto t = Table("R");
    t->Open();
    t->Append();
    t->FieldByName("K")->SetAsInteger(13);
    t->FieldByName("V")->SetAsInteger(4);
    t->Post();
    ASSERT_TRUE(t->Locate("K", rtl::Variant::FromInteger(4), 0));
    t->Delete();
    t->Close();
    q->ParamByName("P")->SetAsInteger(4);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"3", "13"}));
    q->Close();
    q->ParamByName("P")->SetAsInteger(3);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), Keys{});
    q->Close();
    // An order no index serves, and a row added between runs.
    auto ordered = Query("SELECT K FROM R WHERE K > :P ORDER BY V DESC, K", true);
    ordered->Prepare();
    ordered->ParamByName("P")->SetAsInteger(7);
    ordered->Open();
    EXPECT_EQ(Column(*ordered, "K"), (Keys{"9", "8", "13", "10"}));
    ordered->Close();
    t->Open();
    t->Append();
    t->FieldByName("K")->SetAsInteger(14);
    t->FieldByName("V")->SetAsInteger(8);
    t->Post();
    t->Close();
    ordered->ParamByName("P")->SetAsInteger(8);
    ordered->Open();
    EXPECT_EQ(Column(*ordered, "K"), (Keys{"9", "14", "13", "10"}));
    ordered->Close();
    // A filter the dataset set on the shared cursor in one run is gone in the next.
    q->ParamByName("P")->SetAsInteger(4);
    q->SetFilter("K > 5");
    q->SetFiltered(true);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"13"}));
    q->Close();
    q->SetFiltered(false);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"3", "13"}));
}

// A subquery whose result is a copy keeps it for one run only.
TEST_F(QueryRerun, ASubqueryIsRunAgainOnEachRun) {
    MakeR(10);
    auto q = Query("SELECT K FROM R WHERE K IN (SELECT K * 1 FROM R WHERE V = 3) ORDER BY K", true);
    q->Prepare();
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"3"}));
    q->Close();
    auto t = Table("R");
    t->Open();
    ASSERT_TRUE(t->Locate("K", rtl::Variant::FromInteger(3), 0));
    t->Edit();
    t->FieldByName("V")->SetAsInteger(5);
    t->Post();
    ASSERT_TRUE(t->Locate("K", rtl::Variant::FromInteger(8), 0));
    t->Edit();
    t->FieldByName("V")->SetAsInteger(3);
    t->Post();
    t->Close();
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"8"}));
}

TEST_F(QueryRerun, SeesRowsAnotherProcessChangedBetweenRuns) {
    MakeR(10);
    Db->Close();
    DefaultSession->DropConnections();
    Pipe go, done;
    const pid_t other = Spawn([&] {
        if (go.Receive() != 'g') return 1;
        TVexDatabase db;
        db.SetDatabaseName("OTHER");
        db.SetDatabaseFileName(Name);
        db.SetMultiUser(true);
        db.Open();
        TVexTable t;
        t.SetDatabaseName("OTHER");
        t.SetTableName("R");
        t.Open();
        t.Append();
        t.FieldByName("K")->SetAsInteger(21);
        t.FieldByName("V")->SetAsInteger(1);
        t.Post();
        if (!t.Locate("K", rtl::Variant::FromInteger(1), 0)) return 2;
        t.Delete();
        if (!t.Locate("K", rtl::Variant::FromInteger(5), 0)) return 3;
        t.Edit();
        t.FieldByName("V")->SetAsInteger(1);
        t.Post();
        t.Close();
        db.Close();
        done.Send('d');
        return 0;
    });
    Db->Open();
    auto q = Query("SELECT K FROM R WHERE V = :P ORDER BY K", true);
    q->Prepare();
    q->ParamByName("P")->SetAsInteger(1);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"1"}));
    q->Close();
    go.Send('g');
    EXPECT_EQ(done.Receive(), 'd');
    EXPECT_EQ(Wait(other), 0);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), (Keys{"5", "21"}));
    q->Close();
    q->ParamByName("P")->SetAsInteger(5);
    q->Open();
    EXPECT_EQ(Column(*q, "K"), Keys{});
}

}  // namespace
}  // namespace vex::test
