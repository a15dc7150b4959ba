// A prepared query run again: new parameter values (of the same type, of another type, NULL,
// LIKE patterns), rows changed between runs by this process and by another one, and what the
// query's own dataset left on the cursor. Each run must give what a fresh query gives. A
// prepared INSERT run again writes what a fresh one writes: across transactions, failures, a
// database closed between runs and another process inserting between runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "engine/query/query_fixture.h"
#include "engine/storage/table/cursor.h"

namespace vex::test {
namespace {

using Keys = std::vector<std::string>;

class QueryRerun : public QueryFileTest {
  protected:
    // Row K of R in t gets column := value.
    static void SetInR(TVexTable& t, int32_t k, const char* column, int32_t value) {
        ASSERT_TRUE(t.Locate("K", rtl::Variant::FromInteger(k), 0));
        t.Edit();
        t.FieldByName(column)->SetAsInteger(value);
        t.Post();
    }
    static void AddToR(TVexTable& t, int32_t k, int32_t v) {
        t.Append();
        t.FieldByName("K")->SetAsInteger(k);
        t.FieldByName("V")->SetAsInteger(v);
        t.Post();
    }
    // Another process: on 'g' it opens R of this file in multi-user mode, makes change (0 when
    // done, else the exit code that says what failed) and answers 'd'.
    pid_t SpawnChangeOfR(Pipe& go, Pipe& done, const std::function<int(TVexTable&)>& change) {
        return Spawn([&] {
            if (go.Receive() != 'g') return 1;
            TVexDatabase db;
            db.SetDatabaseName("OTHER");
            db.SetDatabaseFileName(Name);
            db.SetMultiUser(true);
            db.Open();
            TVexTable r;
            r.SetDatabaseName("OTHER");
            r.SetTableName("R");
            r.Open();
            if (const int failed = change(r); failed != 0) return failed;
            r.Close();
            db.Close();
            done.Send('d');
            return 0;
        });
    }
};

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
          {p(1), {"1"}},
          // A value of another type is taken as it is, not in the last run's type.
          {[](TVexQuery& q) { q.ParamByName("P")->SetAsFloat(3.5); }, {}},
          {[](TVexQuery& q) { q.ParamByName("P")->SetAsFloat(4.0); }, {"4"}},
          {p(2), {"2"}}}},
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

// The values a kept plan takes follow the names, wherever the parameters now stand in the list.
TEST_F(QueryRerun, ParametersPutInAnotherOrderKeepTheirNames) {
    MakeR(10);
    auto q = Query("SELECT K FROM R WHERE K > :A AND K <= :B ORDER BY K DESC", true);
    q->Prepare();
    auto run = [&](std::initializer_list<std::pair<const char*, int32_t>> values) {
        q->Params().Clear();
        for (const auto& [name, value] : values)
            q->Params().CreateParam(db::ftInteger, name, db::ptInput)->SetAsInteger(value);
        q->Open();
        Keys keys = Column(*q, "K");
        q->Close();
        return keys;
    };
    EXPECT_EQ(run({{"A", 2}, {"B", 4}}), (Keys{"4", "3"}));
    q->Open();
    const TVexCursor* kept = q->Handle();
    q->Close();
    EXPECT_EQ(run({{"B", 10}, {"A", 8}}), (Keys{"10", "9"}));
    EXPECT_EQ(run({{"b", 6}, {"a", 4}}), (Keys{"6", "5"}));
    EXPECT_EQ(run({{"A", 1}, {"B", 3}}), (Keys{"3", "2"}));
    q->Open();
    EXPECT_EQ(q->Handle(), kept);
    q->Close();
}

// Each run of a kept plan reads into record buffers the last close left: nothing of the last
// run's row may show through, neither values where this row has NULLs nor the other way round.
TEST_F(QueryRerun, ARunShowsNothingOfTheLastRunsRow) {
    MakeR(3);
    {
        auto t = Table("R");
        t->Open();
        t->Append();
        t->FieldByName("K")->SetAsInteger(20);
        t->Post();
    }
    const char* const columns[] = {"V", "S", "F", "B", "D", "L", "C"};
    for (bool live : {true, false}) {
        SCOPED_TRACE(live);
        auto q = Query("SELECT * FROM R WHERE K = :P", live);
        q->Prepare();
        for (int32_t k : {1, 20, 2, 20, 3}) {
            SCOPED_TRACE(k);
            q->ParamByName("P")->SetAsInteger(k);
            q->Open();
            ASSERT_FALSE(q->Eof());
            EXPECT_EQ(q->FieldByName("K")->AsInteger(), k);
            for (const char* c : columns) EXPECT_EQ(q->FieldByName(c)->IsNull(), k == 20) << c;
            if (k != 20) {
                EXPECT_EQ(q->FieldByName("S")->AsString(), "s" + std::to_string(k));
            }
            q->Close();
        }
    }
}

// A kept plan opens on the same result cursor each run and reads its columns once; a run that
// builds the plan anew (a parameter of another type or NULL, another text, the database closed
// and opened, the table altered) reads them again. Each open shows the columns it selects.
TEST_F(QueryRerun, ColumnsOfAKeptPlanStayRightAcrossRuns) {
    MakeR(10);
    auto q = Query("SELECT K, S FROM R WHERE K = :P", true);
    q->Prepare();
    auto names = [](TVexQuery& d) {
        std::string all;
        for (int32_t i = 0; i < d.FieldCount(); ++i)
            all += (i ? "," : "") + d.Fields()[i]->FieldName();
        return all + "/" + std::to_string(d.FieldDefs().Count()) + "/" +
               std::to_string(d.AdvFieldDefs().Count());
    };
    auto run = [&](const std::function<void()>& set, const std::string& shape, const Keys& rows) {
        set();
        q->Open();
        EXPECT_EQ(names(*q), shape);
        EXPECT_EQ(Column(*q, "S"), rows);
        q->Close();
    };
    auto p = [&](int32_t v) { return [&q, v] { q->ParamByName("P")->SetAsInteger(v); }; };
    run(p(3), "K,S/2/2", {"s3"});
    q->Open();
    const TVexCursor* kept = q->Handle();
    q->Close();
    run(p(4), "K,S/2/2", {"s4"});
    q->Open();
    EXPECT_EQ(q->Handle(), kept);
    q->Close();
    run([&] { q->ParamByName("P")->SetAsLargeInt(6); }, "K,S/2/2", {"s6"});
    run([&] { q->ParamByName("P")->Clear(); }, "K,S/2/2", {});
    run(p(5), "K,S/2/2", {"s5"});
    Db->Close();
    Db->Open();
    run(p(7), "K,S/2/2", {"s0"});
    q->SetSQL("SELECT S, V, K FROM R WHERE K = :P");
    q->Prepare();
    run(p(8), "S,V,K/3/3", {"s1"});
    run(p(9), "S,V,K/3/3", {"s2"});
    // Altering the table the kept plan holds: refused, or the next open shows the new column.
    auto alter = Query("ALTER TABLE R ADD (N INTEGER)");
    const bool altered = ErrorOf([&] { alter->ExecSQL(); }).first == 0;
    q->SetSQL("SELECT * FROM R WHERE K = :P");
    q->Prepare();
    const std::string star = altered ? "K,V,S,F,B,D,L,C,N/9/9" : "K,V,S,F,B,D,L,C/8/8";
    run(p(2), star, {"s2"});
    run(p(3), star, {"s3"});
    if (!altered) {
        q->UnPrepare();
        ASSERT_EQ(ErrorOf([&] { alter->ExecSQL(); }).first, 0);
        q->Prepare();
        run(p(4), "K,V,S,F,B,D,L,C,N/9/9", {"s4"});
        run(p(5), "K,V,S,F,B,D,L,C,N/9/9", {"s5"});
    }
    // Closed and unprepared, the query holds no definitions of a plan.
    q->UnPrepare();
    EXPECT_EQ(q->AdvFieldDefs().Count(), 0);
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
            EXPECT_EQ(q->Handle()->Table.FTableName == "R", live) << q->Handle()->Table.FTableName;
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
    const pid_t other = SpawnChangeOfR(go, done, [](TVexTable& t) {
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

// The framework's First right after an open asks for the row the open has just read: a kept
// plan takes it again without a search, unless a row changed between the two, here or in
// another process; then First gives what a fresh search gives.
TEST_F(QueryRerun, FirstRightAfterTheOpenSeesRowsChangedSinceTheOpen) {
    MakeR(30);  // V = 3 in rows 3, 13 and 23
    auto q = Query("SELECT K FROM R WHERE V = :P ORDER BY K", true);
    q->Prepare();
    q->ParamByName("P")->SetAsInteger(3);
    auto t = Table("R");
    t->Open();
    auto setV = [&](int32_t k, int32_t v) { SetInR(*t, k, "V", v); };
    auto add = [&](int32_t k, int32_t v) { AddToR(*t, k, v); };
    auto drop = [&](int32_t k) {
        ASSERT_TRUE(t->Locate("K", rtl::Variant::FromInteger(k), 0));
        t->Delete();
    };
    struct Step {
        const char* What;
        std::function<void()> Change;
        const char* OpenRow;  // what the open read, before the change
        Keys Rows;
    };
    const Step steps[] = {
        {"nothing", [] {}, "3", {"3", "13", "23"}},
        {"a row ahead of it", [&] { add(0, 3); }, "3", {"0", "3", "13", "23"}},
        {"that row gone", [&] { drop(0); }, "0", {"3", "13", "23"}},
        {"its value", [&] { setV(3, 4); }, "3", {"13", "23"}},
        {"its value back", [&] { setV(3, 3); }, "13", {"3", "13", "23"}},
        {"it deleted", [&] { drop(3); }, "3", {"13", "23"}},
        {"a later row's value", [&] { setV(23, 5); }, "13", {"13"}},
    };
    for (const Step& step : steps) {
        q->Open();
        EXPECT_EQ(q->FieldByName("K")->AsString(), step.OpenRow) << step.What;
        step.Change();
        EXPECT_EQ(Column(*q, "K"), step.Rows) << step.What;
        q->Close();
    }
    t->Close();

    // Another process adds a row ahead of the open's first.
    Db->Close();
    DefaultSession->DropConnections();
    Pipe go, done;
    const pid_t other = SpawnChangeOfR(go, done, [](TVexTable& r) {
        r.Append();
        r.FieldByName("K")->SetAsInteger(-1);
        r.FieldByName("V")->SetAsInteger(3);
        r.Post();
        return 0;
    });
    Db->Open();
    auto again = Query("SELECT K FROM R WHERE V = :P ORDER BY K", true);
    again->Prepare();
    again->ParamByName("P")->SetAsInteger(3);
    again->Open();
    EXPECT_EQ(again->FieldByName("K")->AsString(), "13");
    go.Send('g');
    EXPECT_EQ(done.Receive(), 'd');
    EXPECT_EQ(Wait(other), 0);
    EXPECT_EQ(Column(*again, "K"), (Keys{"-1", "13"}));
}

// A prepared point select run again with keys of every kind gives what a fresh query gives, on a
// file shared with other processes or held alone; a row another process changes between the open
// and the First after it shows its new values.
TEST_F(QueryRerun, APointSelectRunAgainGivesWhatAFreshQueryGives) {
    MakeR(20);
    using Put = std::function<void(db::TParam&)>;
    struct Key {
        const char* What;
        Put Set;
        Keys Rows;
    };
    const int64_t big = int64_t{1} << 40;
    const Key keys[] = {
        {"an integer", [](db::TParam& p) { p.SetAsInteger(7); }, {"7:s0"}},
        {"absent", [](db::TParam& p) { p.SetAsInteger(99); }, {}},
        {"NULL", [](db::TParam& p) { p.Clear(); }, {}},
        {"a whole float", [](db::TParam& p) { p.SetAsFloat(4.0); }, {"4:s4"}},
        {"a float between keys", [](db::TParam& p) { p.SetAsFloat(4.5); }, {}},
        {"a large integer", [](db::TParam& p) { p.SetAsLargeInt(12); }, {"12:s5"}},
        {"beyond the column's range", [&](db::TParam& p) { p.SetAsLargeInt(big | 3); }, {}},
        {"below it", [&](db::TParam& p) { p.SetAsLargeInt(-big); }, {}},
        {"a text of digits", [](db::TParam& p) { p.SetAsString("6"); }, {"6:s6"}},
        {"the first key again", [](db::TParam& p) { p.SetAsInteger(7); }, {"7:s0"}},
    };
    const std::string sql = "SELECT K, S FROM R WHERE K = :P";
    auto rows = [](TVexQuery& q) {
        Keys found;
        q.Open();
        for (q.First(); !q.Eof(); q.Next())
            found.push_back(q.FieldByName("K")->AsString() + ":" + q.FieldByName("S")->AsString());
        q.Close();
        return found;
    };
    for (const bool multiUser : {true, false}) {
        SCOPED_TRACE(multiUser);
        Db->Close();
        Db->SetMultiUser(multiUser);
        Db->Open();
        auto kept = Query(sql, true);
        kept->Prepare();
        for (const Key& key : keys) {
            SCOPED_TRACE(key.What);
            key.Set(*kept->ParamByName("P"));
            EXPECT_EQ(rows(*kept), key.Rows);
            auto fresh = Query(sql, true);
            key.Set(*fresh->ParamByName("P"));
            EXPECT_EQ(rows(*fresh), key.Rows);
        }
    }

    Db->Close();
    Db->SetMultiUser(true);
    DefaultSession->DropConnections();
    Pipe go, done;
    const pid_t other = SpawnChangeOfR(go, done, [](TVexTable& r) {
        if (!r.Locate("K", rtl::Variant::FromInteger(7), 0)) return 3;
        r.Edit();
        r.FieldByName("S")->SetAsString("other");
        r.Post();
        return 0;
    });
    Db->Open();
    auto q = Query(sql, true);
    q->Prepare();
    q->ParamByName("P")->SetAsInteger(7);
    EXPECT_EQ(rows(*q), (Keys{"7:s0"}));
    q->Open();
    EXPECT_EQ(q->FieldByName("S")->AsString(), "s0");
    go.Send('g');
    EXPECT_EQ(done.Receive(), 'd');
    EXPECT_EQ(Wait(other), 0);
    q->First();
    EXPECT_EQ(q->FieldByName("S")->AsString(), "other");
    q->Next();
    EXPECT_TRUE(q->Eof());
    q->Close();
}

// A kept plan's equality on the whole primary key holds one row: the step after it ends at once
// while the table is as the search left it. A row that takes the key between First and Next, here
// or in another process, is still found.
TEST_F(QueryRerun, TheStepAfterAKeyEqualitySeesARowThatTookTheKeySince) {
    MakeR(30);
    auto q = Query("SELECT K, V FROM R WHERE K = :P", true);
    q->Prepare();
    q->ParamByName("P")->SetAsInteger(3);
    auto t = Table("R");
    t->Open();
    auto moveKey = [&](int32_t from, int32_t to) { SetInR(*t, from, "K", to); };
    auto add = [&](int32_t k, int32_t v) { AddToR(*t, k, v); };
    // "K:V" of the rows after the first, each change made between First and Next.
    auto after = [](TVexQuery& d, const std::function<void()>& change) {
        d.Open();
        d.First();
        EXPECT_FALSE(d.Eof());
        change();
        Keys rows;
        for (d.Next(); !d.Eof(); d.Next())
            rows.push_back(d.FieldByName("K")->AsString() + ":" + d.FieldByName("V")->AsString());
        d.Close();
        return rows;
    };
    struct Step {
        const char* What;
        std::function<void()> Change;
        Keys Rest;
    };
    const Step steps[] = {
        {"nothing", [] {}, {}},
        {"its key moved and a new row with it", [&] { moveKey(3, 103); add(3, 7); }, {"3:7"}},
        {"nothing again", [] {}, {}},
        {"another row changed", [&] { moveKey(5, 105); }, {}},
        {"the key moved once more and taken again", [&] { moveKey(3, 203); add(3, 8); }, {"3:8"}},
    };
    for (const Step& step : steps) EXPECT_EQ(after(*q, step.Change), step.Rest) << step.What;
    t->Close();

    // Another process moves the key away and adds a row with it.
    Db->Close();
    DefaultSession->DropConnections();
    Pipe go, done;
    const pid_t other = SpawnChangeOfR(go, done, [](TVexTable& r) {
        if (!r.Locate("K", rtl::Variant::FromInteger(3), 0)) return 3;
        r.Edit();
        r.FieldByName("K")->SetAsInteger(303);
        r.Post();
        r.Append();
        r.FieldByName("K")->SetAsInteger(3);
        r.FieldByName("V")->SetAsInteger(9);
        r.Post();
        return 0;
    });
    Db->Open();
    auto again = Query("SELECT K, V FROM R WHERE K = :P", true);
    again->Prepare();
    again->ParamByName("P")->SetAsInteger(3);
    EXPECT_EQ(after(*again, [] {}), Keys{});
    EXPECT_EQ(after(*again,
                    [&] {
                        go.Send('g');
                        EXPECT_EQ(done.Receive(), 'd');
                        EXPECT_EQ(Wait(other), 0);
                    }),
              (Keys{"3:9"}));
}

// Rows of R as "K:V:S", by K.
std::vector<std::string> RowsOfR(TVexQuery& q) {
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.push_back(q.FieldByName("K")->AsString() + ":" +
                       (q.FieldByName("V")->IsNull() ? "NULL" : q.FieldByName("V")->AsString()) +
                       ":" + (q.FieldByName("S")->IsNull() ? "NULL" : q.FieldByName("S")->AsString()));
    q.Close();
    return rows;
}

TEST_F(QueryRerun, APreparedInsertWritesEachRunsValues) {
    MakeR(0);
    auto all = Query("SELECT K, V, S FROM R ORDER BY K");
    using Set = std::function<void(TVexQuery&)>;
    struct Case {
        std::string sql;
        std::vector<Set> runs;
        Keys rows;
    };
    auto kvs = [](int32_t k, int32_t v, const std::string& s) {
        return Set([=](TVexQuery& q) {
            q.ParamByName("K")->SetAsInteger(k);
            q.ParamByName("V")->SetAsInteger(v);
            q.ParamByName("S")->SetAsString(s);
        });
    };
    auto ks = [](int32_t k, const std::string& s) {
        return Set([=](TVexQuery& q) {
            q.ParamByName("K")->SetAsInteger(k);
            q.ParamByName("S")->SetAsString(s);
        });
    };
    const std::vector<Case> cases{
        // Same types, texts of every length, then other types and NULLs.
        {"INSERT INTO R (K, V, S) VALUES (:K, :V, :S)",
         {kvs(1, 10, "a"), kvs(2, 20, "a much longer text"), kvs(3, 30, ""),
          [](TVexQuery& q) {
              q.ParamByName("K")->SetAsLargeInt(4);
              q.ParamByName("V")->Clear();
              q.ParamByName("S")->SetAsWideString(u"wide");
          },
          kvs(5, 50, "x"),
          [](TVexQuery& q) {
              q.ParamByName("K")->SetAsInteger(6);
              q.ParamByName("V")->SetAsLargeInt(60);
              q.ParamByName("S")->Clear();
          },
          kvs(7, 70, "y")},
         {"1:10:a", "2:20:a much longer text", "3:30:NULL", "4:NULL:wide", "5:50:x", "6:60:NULL",
          "7:70:y"}},
        // A constant beside the parameters, and a value computed from one (built anew each run).
        {"INSERT INTO R (K, V, S) VALUES (:K, 5, :S)",
         {ks(11, "p"), ks(12, "q")},
         {"11:5:p", "12:5:q"}},
        {"INSERT INTO R (K, V, S) VALUES (:K, :V * 2, :S)",
         {kvs(21, 1, "m"), kvs(22, 2, "n")},
         {"21:2:m", "22:4:n"}},
        // Two rows per run, all or nothing.
        {"INSERT INTO R (K, V, S) VALUES (:K, :V, :S), (:K + 100, :V, :S)",
         {kvs(31, 3, "r"), kvs(32, 4, "s")},
         {"31:3:r", "32:4:s", "131:3:r", "132:4:s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        for (bool prepared : {true, false}) {
            SCOPED_TRACE(prepared);
            auto q = Query(c.sql);
            if (prepared) q->Prepare();
            for (const auto& run : c.runs) {
                run(*q);
                q->ExecSQL();
                EXPECT_EQ(q->RowsAffected(), c.sql.find("), (") != std::string::npos ? 2 : 1);
            }
            EXPECT_EQ(RowsOfR(*all), c.rows);
            q.reset();
            auto clear = Query("DELETE FROM R");
            clear->ExecSQL();
        }
    }
}

TEST_F(QueryRerun, APreparedInsertThatFailsInsertsNothingAndTheNextRunGoesIn) {
    MakeR(0);
    auto all = Query("SELECT K, V, S FROM R ORDER BY K");
    auto one = Query("INSERT INTO R (K, V, S) VALUES (:K, :V, :S)");
    auto two = Query("INSERT INTO R (K, V, S) VALUES (:K, :V, :S), (:K + 1, :V, :S)");
    for (auto* q : {one.get(), two.get()}) {
        q->Prepare();
        q->ParamByName("V")->SetAsInteger(1);
        q->ParamByName("S")->SetAsString("t");
    }
    one->ParamByName("K")->SetAsInteger(1);
    one->ExecSQL();
    // A key taken already: nothing of the run stays, and the prepared text goes on.
    EXPECT_NE(ErrorOf([&] { one->ExecSQL(); }).first, 0);
    two->ParamByName("K")->SetAsInteger(0);
    EXPECT_NE(ErrorOf([&] { two->ExecSQL(); }).first, 0);
    EXPECT_EQ(RowsOfR(*all), (Keys{"1:1:t"}));
    one->ParamByName("K")->SetAsInteger(2);
    one->ExecSQL();
    two->ParamByName("K")->SetAsInteger(3);
    two->ExecSQL();
    EXPECT_EQ(two->RowsAffected(), 2);
    EXPECT_EQ(RowsOfR(*all), (Keys{"1:1:t", "2:1:t", "3:1:t", "4:1:t"}));
}

TEST_F(QueryRerun, APreparedInsertAcrossTransactionsAndADatabaseClosedBetweenRuns) {
    MakeR(0);
    auto all = Query("SELECT K, V, S FROM R ORDER BY K");
    auto q = Query("INSERT INTO R (K, V, S) VALUES (:K, :V, 'u')");
    q->Prepare();
    auto run = [&](int32_t k) {
        q->ParamByName("K")->SetAsInteger(k);
        q->ParamByName("V")->SetAsInteger(k % 10);
        q->ExecSQL();
    };
    Db->StartTransaction();
    run(1);
    run(2);
    Db->Rollback();
    run(3);
    Db->StartTransaction();
    run(4);
    Db->Commit(true);
    EXPECT_EQ(RowsOfR(*all), (Keys{"3:3:u", "4:4:u"}));
    // Closing the database closes the query's table too; the next run opens it again.
    Db->Close();
    Db->Open();
    run(5);
    EXPECT_EQ(RowsOfR(*all), (Keys{"3:3:u", "4:4:u", "5:5:u"}));
    // Once unprepared the table is free again: it can be dropped.
    q->UnPrepare();
    all.reset();
    auto drop = Query("DROP TABLE R");
    EXPECT_EQ(ErrorOf([&] { drop->ExecSQL(); }).first, 0);
}

TEST_F(QueryRerun, APreparedTextOfTwoInsertsLeavesNoTableOpen) {
    MakeR(0);
    auto q = Query("INSERT INTO R (K, V, S) VALUES (:K, 1, 'a'); INSERT INTO R (K, V, S) VALUES "
                   "(:K + 50, 2, 'b')");
    q->Prepare();
    for (int32_t k : {1, 2}) {
        q->ParamByName("K")->SetAsInteger(k);
        q->ExecSQL();
    }
    auto all = Query("SELECT K, V, S FROM R ORDER BY K");
    EXPECT_EQ(RowsOfR(*all), (Keys{"1:1:a", "2:1:a", "51:2:b", "52:2:b"}));
    all.reset();
    // Still prepared, yet no statement holds the table.
    auto drop = Query("DROP TABLE R");
    EXPECT_EQ(ErrorOf([&] { drop->ExecSQL(); }).first, 0);
}

// Two processes run their prepared INSERTs in turns on the shared file: each sees the other's
// rows and keeps the keys apart by the unique index.
TEST_F(QueryRerun, PreparedInsertsOfTwoProcessesInTurns) {
    MakeR(0);
    Db->Close();
    DefaultSession->DropConnections();
    Pipe toChild, toParent;
    constexpr int32_t Turns = 20;
    const pid_t other = Spawn([&] {
        // Every way out answers the parent, which waits for each turn.
        try {
            TVexDatabase db;
            db.SetDatabaseName("OTHER");
            db.SetDatabaseFileName(Name);
            db.SetMultiUser(true);
            db.Open();
            TVexQuery q;
            q.SetDatabaseName("OTHER");
            q.SetSQL("INSERT INTO R (K, V, S) VALUES (:K, 2, 'child')");
            q.Prepare();
            for (int32_t turn = 0; turn < Turns; ++turn) {
                if (toChild.Receive() != 'g') return 1;
                q.ParamByName("K")->SetAsInteger(2 * turn + 1);
                q.ExecSQL();
                // The parent's row of this turn has the same key: refused.
                q.ParamByName("K")->SetAsInteger(2 * turn);
                bool refused = false;
                try {
                    q.ExecSQL();
                } catch (const std::exception&) {
                    refused = true;
                }
                if (!refused) {
                    toParent.Send('2');
                    return 2;
                }
                toParent.Send('d');
            }
            q.UnPrepare();
            db.Close();
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            toParent.Send('e');
            return 3;
        }
    });
    Db->Open();
    auto q = Query("INSERT INTO R (K, V, S) VALUES (:K, 1, 'parent')");
    q->Prepare();
    for (int32_t turn = 0; turn < Turns; ++turn) {
        q->ParamByName("K")->SetAsInteger(2 * turn);
        q->ExecSQL();
        toChild.Send('g');
        ASSERT_EQ(toParent.Receive(), 'd');
        // The child's row of this turn is there: its key is refused here too.
        q->ParamByName("K")->SetAsInteger(2 * turn + 1);
        EXPECT_NE(ErrorOf([&] { q->ExecSQL(); }).first, 0);
    }
    EXPECT_EQ(Wait(other), 0);
    auto count = Query("SELECT K, S FROM R ORDER BY K");
    count->Open();
    int32_t k = 0;
    for (count->First(); !count->Eof(); count->Next(), ++k) {
        EXPECT_EQ(count->FieldByName("K")->AsInteger(), k);
        EXPECT_EQ(count->FieldByName("S")->AsString(), k % 2 == 0 ? "parent" : "child");
    }
    EXPECT_EQ(k, 2 * Turns);
}

}  // namespace
}  // namespace vex::test
