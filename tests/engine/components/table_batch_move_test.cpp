// The table component's batch move: the four ways of changing rows by key with a source keyed
// 1, 2, 3 and a destination keyed 2, 4, rows the destination refuses, a key index that ignores
// case, the copy that remakes the destination, the temporary key index dropped afterwards, and
// the destination's own index and position given back.
#include <map>

#include "engine/components/table_fixture.h"

namespace vex::test {
namespace {

class TableBatchMoveTest : public TableFileTest {
  protected:
    // A table of ID, NAME, CITY with rows (id, name); indexes as asked.
    std::unique_ptr<TVexTable> Make(const std::string& name,
                                    const std::vector<std::pair<int32_t, std::string>>& rows,
                                    bool primary = true, bool uniqueName = false,
                                    bool nameWithoutCase = false) {
        auto t = Table(name);
        auto& f = t->AdvFieldDefs();
        f.Add("ID", aftInteger, 0, true);
        f.Add("NAME", aftString, 40, false);
        f.Add("CITY", aftString, 20, false);
        auto& i = t->AdvIndexDefs();
        if (primary) i.Add("PK_ID", "ID", db::ixPrimary | db::ixUnique);
        if (uniqueName)
            i.Add("U_NAME", "NAME", db::ixUnique, false, "", nameWithoutCase ? "NAME" : "");
        i.Add("BY_CITY", "CITY", 0);
        t->CreateTable();
        t->Open();
        for (const auto& [id, text] : rows) AddRow(*t, id, text, "c" + text);
        t->Close();
        return t;
    }
    static void AddRow(db::TDataSet& t, int32_t id, const std::string& name,
                       const std::string& city) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(id);
        t.FieldByName("NAME")->SetAsString(name);
        t.FieldByName("CITY")->SetAsString(city);
        t.Post();
    }
    // "id:name " for every row in ID order.
    static std::string Rows(TVexTable& t) {
        const bool wasActive = t.Active();
        if (!wasActive) t.Open();
        std::map<int32_t, std::string> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName("ID")->AsInteger()] = t.FieldByName("NAME")->AsString();
        if (!wasActive) t.Close();
        std::string all;
        for (const auto& [id, name] : rows) all += std::to_string(id) + ":" + name + " ";
        return all;
    }
};

TEST_F(TableBatchMoveTest, ModesByKeyWithClashes) {
    struct Case {
        TVexBatchMoveType type;
        std::string after;
        int64_t inserted, updated, deleted;
    };
    const std::vector<Case> cases = {
        {bmtAppend, "1:s1 2:d2 3:s3 4:d4 ", 2, 0, 0},
        {bmtAppendUpdate, "1:s1 2:s2 3:s3 4:d4 ", 2, 1, 0},
        {bmtUpdate, "2:s2 4:d4 ", 0, 1, 0},
        {bmtDelete, "4:d4 ", 0, 0, 1},
        {bmtSynchronize, "1:s1 2:s2 3:s3 ", 2, 1, 1},
    };
    auto source = Make("S", {{1, "s1"}, {2, "s2"}, {3, "s3"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        auto dest = Make("D", {{2, "d2"}, {4, "d4"}});
        int reports = 0;
        dest->OnBatchMoveProgress = [&](db::TComponent* sender, int32_t, bool&) {
            EXPECT_EQ(sender, source.get());
            ++reports;
        };
        const TVexBatchMoveResult r = dest->BatchMove(*source, c.type, "");
        EXPECT_EQ(Rows(*dest), c.after);
        EXPECT_EQ(r.Inserted, c.inserted);
        EXPECT_EQ(r.Updated, c.updated);
        EXPECT_EQ(r.Deleted, c.deleted);
        EXPECT_EQ(r.FailedInserts, 0);
        EXPECT_GE(reports, 3);
        source->Close();
        dest->Close();
    }
}

TEST_F(TableBatchMoveTest, ARowTheDestinationRefusesIsSkippedAndTheMoveGoesOn) {
    // Keys 1, 3 and 7 clash with the destination's unique NAME index at "d2" and "d4"; the rows
    // after each refusal still go in, updated and deleted rows included, and a refused last row
    // leaves the destination usable.
    auto source = Make("S", {{1, "d2"}, {2, "s2"}, {3, "d4"}, {5, "s5"}, {6, "s6"}, {7, "d4"}});
    struct Case {
        TVexBatchMoveType type;
        std::string after;
        int64_t inserted, updated, deleted;
    };
    const std::vector<Case> cases = {
        {bmtAppend, "2:d2 4:d4 5:s5 6:s6 ", 2, 0, 0},
        {bmtAppendUpdate, "2:s2 4:d4 5:s5 6:s6 ", 2, 1, 0},
        {bmtSynchronize, "2:s2 5:s5 6:s6 ", 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        auto dest = Make("D", {{2, "d2"}, {4, "d4"}}, true, true);
        TVexBatchMoveResult r;
        ASSERT_NO_THROW(r = dest->BatchMove(*source, c.type, ""));
        EXPECT_EQ(r.FailedInserts, 3);
        for (const char* row : {"#1 ", "#3 ", "#6 "})
            EXPECT_NE(r.Log.find(std::string("Record ") + row + "was not inserted"),
                      std::string::npos)
                << r.Log;
        EXPECT_EQ(r.Inserted, c.inserted);
        EXPECT_EQ(r.Updated, c.updated);
        EXPECT_EQ(r.Deleted, c.deleted);
        EXPECT_EQ(Rows(*dest), c.after);
        source->Close();
        dest->Close();
    }
}

TEST_F(TableBatchMoveTest, AKeyIndexWithoutCaseMatchesEitherCase) {
    // Keyed by U_NAME, which ignores case: ALPHA and Beta are the destination's alpha and BETA.
    auto source = Make("S", {{1, "ALPHA"}, {2, "Beta"}, {3, "gamma"}});
    source->Open();
    source->SetIndexName("BY_CITY");
    const int32_t sourceIndexes = source->IndexDefs().Count();
    struct Case {
        TVexBatchMoveType type;
        std::string after;
        int64_t inserted, updated, deleted;
    };
    const std::vector<Case> cases = {
        {bmtAppendUpdate, "1:ALPHA 2:Beta 3:gamma 30:delta ", 1, 2, 0},
        {bmtUpdate, "1:ALPHA 2:Beta 30:delta ", 0, 2, 0},
        {bmtDelete, "30:delta ", 0, 0, 2},
        {bmtSynchronize, "1:ALPHA 2:Beta 3:gamma ", 1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        auto dest = Make("D", {{10, "alpha"}, {20, "BETA"}, {30, "delta"}}, true, true, true);
        const TVexBatchMoveResult r = dest->BatchMove(*source, c.type, "U_NAME");
        EXPECT_EQ(r.FailedInserts, 0) << r.Log;
        EXPECT_EQ(r.Inserted, c.inserted);
        EXPECT_EQ(r.Updated, c.updated);
        EXPECT_EQ(r.Deleted, c.deleted);
        EXPECT_EQ(Rows(*dest), c.after);
        // The source's search index made for the synchronisation is gone, its own one back.
        EXPECT_EQ(source->IndexName(), "BY_CITY");
        source->IndexDefs().SetUpdated(false);
        source->IndexDefs().Update();
        EXPECT_EQ(source->IndexDefs().Count(), sourceIndexes);
        dest->Close();
    }
}

TEST_F(TableBatchMoveTest, CopyRemakesTheDestinationAndATemporaryKeyIsDropped) {
    auto source = Make("S", {{1, "s1"}, {2, "s2"}, {3, "s3"}});
    // A destination of other columns, never opened: remade with the source's.
    {
        auto other = Table("D");
        other->AdvFieldDefs().Add("X", aftDouble, 0, false);
        other->CreateTable();
    }
    auto dest = Table("D");
    const TVexBatchMoveResult copied = dest->BatchMove(*source, bmtCopy, "");
    EXPECT_EQ(copied.Inserted, 3);
    EXPECT_EQ(Rows(*dest), "1:s1 2:s2 3:s3 ");
    dest->Open();
    EXPECT_EQ(dest->FindField("X"), nullptr);
    dest->Close();

    // No primary and no named index: the rows are matched on all shared columns through an index
    // made for the move, which is gone afterwards; the chosen index of the destination is kept.
    auto plain = Make("PLAIN", {{1, "s1"}, {9, "x"}}, false);
    plain->Open();
    plain->SetIndexName("BY_CITY");
    plain->Last();
    const int32_t indexesBefore = plain->IndexDefs().Count();
    const TVexBatchMoveResult r = plain->BatchMove(*source, bmtAppend, "");
    EXPECT_EQ(r.Inserted, 2);
    EXPECT_EQ(plain->IndexName(), "BY_CITY");
    plain->IndexDefs().SetUpdated(false);
    plain->IndexDefs().Update();
    EXPECT_EQ(plain->IndexDefs().Count(), indexesBefore);
    EXPECT_EQ(Rows(*plain), "1:s1 2:s2 3:s3 9:x ");
    // A named index that does not exist raises and leaves the destination as it was.
    EXPECT_ANY_THROW(plain->BatchMove(*source, bmtAppend, "NO_SUCH_INDEX"));
    EXPECT_EQ(plain->IndexName(), "BY_CITY");
    EXPECT_EQ(Rows(*plain), "1:s1 2:s2 3:s3 9:x ");
}

TEST_F(TableBatchMoveTest, TheWaitFormShowsWithoutEventsAndAbortStops) {
    auto source = Make("S", {{1, "s1"}, {2, "s2"}, {3, "s3"}, {5, "s5"}});
    auto dest = Make("D", {});
    class Recorder : public ScriptedDialogs {
      public:
        void ShowWait(const std::string& text) override { Events.push_back(text); }
        bool WaitProgress(double) override { return ++Reports < 3; }
        void CloseWait() override { Events.push_back("close"); }
        std::vector<std::string> Events;
        int Reports = 0;
    } dialogs;
    const TVexBatchMoveResult r = dest->BatchMove(*source, bmtAppend, "");
    EXPECT_EQ(dialogs.Events, (std::vector<std::string>{"Batch Moving...", "close"}));
    // The first report shows the form; Abort is pressed at the next row's report.
    EXPECT_EQ(r.Inserted, 1);
}

}  // namespace
}  // namespace vex::test
