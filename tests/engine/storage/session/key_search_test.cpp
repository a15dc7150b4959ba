// Key searches of the local cursor on a tree of several levels, on every store: where FindKey
// leaves the cursor must be where a walk over the index would, for the steps that follow it and
// for a delete, also after another cursor changed the table in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/session/local_cursor_fixture.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

constexpr int32_t kRows = 3000;
constexpr int32_t kNames = 7;

std::string NameOf(int32_t id) {
    return "k" + std::to_string(id % kNames);
}

class KeySearchTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!std::string(GetParam()).starts_with("DISK")) {
            Session = ConnectedSession(GetParam());
            return;
        }
        char pattern[] = "/tmp/vexkey_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Session = FileSession(Dir + "/keys.vdb", std::string(GetParam()) == "DISK_MULTI");
        Session->CreateDatabase();
        Session->SetConnected(true);
    }
    void TearDown() override {
        for (const std::string& t : Tables)
            if (Session->TableExists(t)) TTestCursor(*Session, t).DeleteTable();
        Session->SetConnected(false);
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }

    // ID with a unique index, NAME with an index of long runs of equal keys; rows in a random
    // order, in one transaction.
    std::string MakeTable(const std::string& suffix) {
        const std::string name = "KEYS_" + suffix + "_" + std::to_string(Tables.size());
        Tables.push_back(name);
        TTestCursor c(*Session, name);
        TVexFieldDefs fields;
        TVexIndexDefs indexes;
        TVexConstraintDefs constraints;
        MakeTestDefs(fields, indexes, constraints, true);
        TVexIndexDef* byName = indexes.AddCreated();
        byName->SetName("BY_NAME");
        byName->AssignByNames({"NAME"}, {""}, {""});
        c.CreateTable(fields, indexes, constraints);
        c.Open();
        std::vector<int32_t> order(kRows);
        for (int32_t i = 0; i < kRows; ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        Session->StartTransaction();
        for (const int32_t id : order) EXPECT_EQ(c.Insert(id, NameOf(id)), ceOK);
        Session->Commit(false);
        return name;
    }

    bool IsTemp() const { return std::string(GetParam()) == "TEMP"; }

    std::unique_ptr<TVexLocalSession> Session;
    std::vector<std::string> Tables;
    std::string Dir;
};

// A cursor with a key buffer for FindKey on its current index.
class TKeyCursor : public TTestCursor {
  public:
    using TTestCursor::TTestCursor;
    ~TKeyCursor() override {
        if (FKey != nullptr) FreeRecordBuffer(FKey);
        Buffers.FKeyBuffer = nullptr;
    }
    void OpenWithKey() {
        Open();
        FKey = AllocateKeyRecordBuffer();
        InternalInitKeyBuffer(FKey);
        Buffers.FKeyBuffer = FKey;
        Buffers.FKeyFieldCount = 1;
    }
    bool FindId(int32_t id, TVexSearchCondition condition = scEqual) {
        SetFieldData(IdNo, &id, FKey);
        return FindKey(condition) && Read(grmCurrent) == grrOK;
    }
    bool FindName(const std::string& name, TVexSearchCondition condition) {
        char text[41] = {};
        std::copy(name.begin(), name.end(), text);
        SetFieldData(NameNo, text, FKey);
        return FindKey(condition) && Read(grmCurrent) == grrOK;
    }
    // The ID after one step, or -1 at an end.
    int32_t Step(TVexGetRecordMode mode) { return Read(mode) == grrOK ? Id() : -1; }

    uint8_t* FKey = nullptr;
};

TEST_P(KeySearchTest, AKeySearchStandsWhereAWalkOverTheIndexStands) {
    const std::string table = MakeTable("WALK");
    TKeyCursor c(*Session, table);
    c.OpenWithKey();

    c.SetIndexName("BY_ID");
    for (const int32_t id : {0, 1, 97, 1500, 2998, kRows - 1}) {
        ASSERT_TRUE(c.FindId(id)) << id;
        EXPECT_EQ(c.Id(), id);
        EXPECT_EQ(c.Step(grmNext), id + 1 < kRows ? id + 1 : -1) << id;
        ASSERT_TRUE(c.FindId(id));
        EXPECT_EQ(c.Step(grmPrior), id - 1) << id;
    }
    EXPECT_FALSE(c.FindId(kRows));
    ASSERT_TRUE(c.FindId(kRows, scLower));
    EXPECT_EQ(c.Id(), 0);  // the first key of the run below
    ASSERT_TRUE(c.FindId(1000, scGreater));
    EXPECT_EQ(c.Id(), 1001);

    // Equal keys over many pages: the search lands on the first of the run in walk order, and
    // the steps from it go through the run and on to the next.
    c.SetIndexName("BY_NAME");
    const std::vector<int32_t> walk = c.Ids();
    ASSERT_EQ(walk.size(), size_t(kRows));
    for (int32_t k = 0; k < kNames; ++k) {
        const std::string name = "k" + std::to_string(k);
        const auto first =
            std::find_if(walk.begin(), walk.end(), [&](int32_t id) { return NameOf(id) == name; });
        ASSERT_TRUE(c.FindName(name, scEqual)) << name;
        EXPECT_EQ(c.Id(), *first) << name;
        for (auto it = first + 1; it != walk.end() && it != first + 600; ++it)
            ASSERT_EQ(c.Step(grmNext), *it) << name;
        ASSERT_TRUE(c.FindName(name, scEqual));
        EXPECT_EQ(c.Step(grmPrior), first == walk.begin() ? -1 : *(first - 1)) << name;
    }
    const auto firstOf = [&](const std::string& name) {
        return *std::find_if(walk.begin(), walk.end(),
                             [&](int32_t id) { return NameOf(id) == name; });
    };
    ASSERT_TRUE(c.FindName("k3", scGreater));
    EXPECT_EQ(c.Id(), firstOf("k4"));
    ASSERT_TRUE(c.FindName("k35", scGreaterEqual));
    EXPECT_EQ(c.Id(), firstOf("k4"));
    EXPECT_FALSE(c.FindName("k35", scEqual));

    // Another cursor changes the table between the search and the step: the step sees it.
    if (IsTemp()) return;  // temporary rows cannot be deleted
    TKeyCursor other(*Session, table);
    other.Open();
    other.SetIndexName("BY_ID");
    c.SetIndexName("BY_ID");
    ASSERT_TRUE(c.FindId(500));
    ASSERT_TRUE(other.Seek(501));
    ASSERT_EQ(other.Delete(), ceOK);
    EXPECT_EQ(c.Step(grmNext), 502);
    ASSERT_TRUE(c.FindId(510));
    ASSERT_EQ(other.Insert(kRows + 5, NameOf(1)), ceOK);
    ASSERT_TRUE(other.Seek(509));
    ASSERT_EQ(other.Delete(), ceOK);
    EXPECT_EQ(c.Step(grmPrior), 508);
}

// Deletes of the first, a middle and the last row found by key leave the cursor as the same
// deletes of rows reached by a walk with nothing cached.
TEST_P(KeySearchTest, ADeleteAfterAKeySearchLeavesTheCursorAsAfterAWalk) {
    if (IsTemp()) GTEST_SKIP() << "temporary tables refuse deletes";
    TKeyCursor found(*Session, MakeTable("FOUND"));
    TKeyCursor walked(*Session, MakeTable("WALKED"));
    found.OpenWithKey();
    walked.Open();
    for (const char* index : {"BY_ID", "BY_NAME"}) {
        found.SetIndexName(index);
        walked.SetIndexName(index);
        const std::vector<int32_t> walk = walked.Ids();
        for (const int32_t id : {walk.front(), walk[walk.size() / 2], walk.back(), walk[7]}) {
            if (std::string(index) == "BY_ID") {
                ASSERT_TRUE(found.FindId(id));
            } else {
                // The key search lands on the run of the name; the steps from there reach it.
                ASSERT_TRUE(found.FindName(NameOf(id), scEqual));
                while (found.Id() != id) ASSERT_EQ(found.Read(grmNext), grrOK);
            }
            ASSERT_EQ(found.Id(), id);
            ASSERT_TRUE(walked.Seek(id));
            if (walked.Position.FIndexPositionCache != nullptr)
                *walked.Position.FIndexPositionCache = {};
            ASSERT_EQ(found.Delete(), ceOK);
            ASSERT_EQ(walked.Delete(), ceOK);
            EXPECT_EQ(found.Position.FirstPosition, walked.Position.FirstPosition)
                << index << " " << id;
            EXPECT_EQ(found.Position.LastPosition, walked.Position.LastPosition)
                << index << " " << id;
            EXPECT_EQ(found.Step(grmNext), walked.Step(grmNext)) << index << " " << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, KeySearchTest,
                         ::testing::Values("MEMORY", "TEMP", "DISK", "DISK_MULTI"));

}  // namespace
}  // namespace vex::test
