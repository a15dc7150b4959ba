// Record navigation of memory and temporary tables through the table data: walks in physical and
// index order, ranges, filters, DISTINCT, FindKey, Locate, record numbers and counts of
// restricted views, and the cursor's bitmap kept current by the cursor's own record changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/storage/btree/record_bitmap.h"
#include "engine/storage/btree/scan_conditions.h"
#include "engine/storage/errors.h"
#include "engine/storage/memory/memory_database_data.h"
#include "engine/storage/memory/memory_table_data.h"
#include "engine/storage/temp/temporary_database_data.h"
#include "engine/storage/temp/temporary_table_data.h"
#include "engine/storage/view/record_search.h"
#include "engine/storage/view/navigation_expression.h"
#include "fixtures/store_tables.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::TTermsExpression;

// A bitmap move is named: neither a Boolean nor the index ID beside it passes for one.
template <typename... A>
constexpr bool CanBitmapNavigate =
    std::is_invocable_v<decltype(&BitmapNavigate), TVexTableData&, int32_t, A...,
                        TVexRecordBitmap&, TVexPageItemID&, TVexPageItemID>;
static_assert(CanBitmapNavigate<TVexBitmapMove, int32_t>);
static_assert(!CanBitmapNavigate<bool, int32_t>);
static_assert(!CanBitmapNavigate<int32_t, TVexBitmapMove>);

constexpr int32_t kRows = 40;

// Five names, each eight times; the IDs are 0..39 inserted in shuffled order.
std::string NameOf(int32_t id) {
    return "g" + std::to_string(id % 5);
}

template <class DatabaseData>
class Navigation : public ::testing::Test {
  protected:
    Navigation() {
        TVexFieldDefs fields;
        test::AddTestFields(fields, false);
        TVexIndexDefs indexes;
        AddIndex(indexes, "BY_ID", {"ID"}, {""}, true);
        AddIndex(indexes, "BY_NAME_ID", {"NAME", "ID"}, {"", ""}, false);
        AddIndex(indexes, "BY_NAME_CI", {"NAME"}, {"NO_CASE"}, false);
        TVexConstraintDefs constraints;
        Table = Db.CreateTableData(&Cursor);
        Table->CreateTable(&Cursor, fields, indexes, constraints);
        Size = Table->GetRecordSize();
        Cursor.Resize(Size);
        Cursor.Layout.FKeyBufferSize = Size;
        Key.assign(static_cast<size_t>(Size), 0);
        Cursor.Buffers.FKeyBuffer = Key.data();
        Bits = std::make_unique<TVexRecordBitmap>(Table);
        Bitmap = Bits.get();
        Cursor.View.FRecordBitmap = Bitmap;
        Cursor.Position.FIndexPositionCache = &Cache;
        std::vector<int32_t> ids(kRows);
        std::iota(ids.begin(), ids.end(), 0);
        std::reverse(ids.begin() + 10, ids.end());
        for (const int32_t id : ids) EXPECT_TRUE(test::InsertRow(*Table, Cursor, id, NameOf(id)));
    }
    ~Navigation() override {
        Cursor.View.FRecordBitmap = nullptr;
        Cursor.Position.FIndexPositionCache = nullptr;
    }

    static void AddIndex(TVexIndexDefs& defs, const char* name, const TVexStrings& columns,
                         const TVexStrings& cases, bool unique) {
        TVexIndexDef* def = defs.AddCreated();
        def->SetName(name);
        def->AssignByNames(columns, TVexStrings(columns.size(), ""), cases);
        def->FUnique = unique;
    }
    int32_t IndexID(const char* name) {
        return Table->FIndexManager->FIndexDefs.GetIndexDefByName(name)->FObjectID;
    }
    void Order(const char* indexName) {
        Cursor.View.FIndexID = indexName == nullptr ? -1 : IndexID(indexName);
        Bitmap->Clear();
    }
    void Filter(TTermsExpression* filter) {
        Cursor.View.FSQLFilterExpression = filter;
        Bitmap->Clear();
    }
    int32_t CurrentId() { return test::GetId(*Table, Cursor.Buffers.FCurrentRecordBuffer); }
    std::vector<int32_t> Walk(bool backwards) {
        std::vector<int32_t> ids;
        Cursor.Position.FirstPosition = !backwards;
        Cursor.Position.LastPosition = backwards;
        while (Table->GetRecordBuffer(&Cursor, backwards ? grmPrior : grmNext) == grrOK)
            ids.push_back(CurrentId());
        return ids;
    }
    // The IDs in the key order of the index (BY_ID: ID; BY_NAME_ID: name, then ID).
    static std::vector<int32_t> Sorted(std::vector<int32_t> ids, bool byName) {
        std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
            return byName ? std::make_pair(NameOf(a), a) < std::make_pair(NameOf(b), b) : a < b;
        });
        return ids;
    }
    static std::vector<int32_t> Reversed(std::vector<int32_t> ids) {
        std::reverse(ids.begin(), ids.end());
        return ids;
    }
    TTermsExpression NewExpression() { return TTermsExpression(test::DefsOf(*Table), Size); }
    void SetKeyId(int32_t id) { test::SetId(*Table, Key.data(), id); }
    bool IsMemory() const { return std::is_same_v<DatabaseData, TVexMemoryDatabaseData>; }

    DatabaseData Db;
    TVexDatabaseLock Hold{Db};  // the test drives the store as the local cursor does: locked
    test::TTestTableCursor Cursor{"T", 1};
    TVexTableData* Table = nullptr;
    int32_t Size = 0;
    std::vector<uint8_t> Key;
    std::unique_ptr<TVexRecordBitmap> Bits;
    TVexRecordBitmap* Bitmap = nullptr;
    TVexIndexPositionCache Cache;
};

using Stores = ::testing::Types<TVexMemoryDatabaseData, TVexTemporaryDatabaseData>;
TYPED_TEST_SUITE(Navigation, Stores);

TYPED_TEST(Navigation, WalksPhysicalAndIndexOrderBothWays) {
    std::vector<int32_t> inserted(kRows);
    std::iota(inserted.begin(), inserted.end(), 0);
    std::reverse(inserted.begin() + 10, inserted.end());
    this->Order(nullptr);
    EXPECT_EQ(this->Walk(false), inserted);
    EXPECT_EQ(this->Walk(true), this->Reversed(inserted));
    this->Order("BY_NAME_ID");
    EXPECT_EQ(this->Walk(false), this->Sorted(inserted, true));
    EXPECT_EQ(this->Walk(true), this->Reversed(this->Sorted(inserted, true)));
    // After the last record a further step stays at the end; the step back gives the last.
    this->Order("BY_ID");
    this->Cursor.Position.FirstPosition = false;
    this->Cursor.Position.LastPosition = true;
    EXPECT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmNext), grrEOF);
    ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmPrior), grrOK);
    EXPECT_EQ(this->CurrentId(), kRows - 1);
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), kRows);
}

// A step along an index is steered by the stored current record, never by what the caller left
// in the buffer, whether it goes on from the remembered position or, after a change to the
// table, searches again; a step that finds no record leaves the stored current record there.
TYPED_TEST(Navigation, IndexStepsIgnoreTheCallersBufferAndEndOnTheStoredRecord) {
    this->Order("BY_ID");
    uint8_t* buffer = this->Cursor.Buffers.FCurrentRecordBuffer;
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        this->Cursor.Position.FirstPosition = !backwards;
        this->Cursor.Position.LastPosition = backwards;
        const TVexGetRecordMode step = backwards ? grmPrior : grmNext;
        for (int32_t i = 0; i < kRows; ++i) {
            ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, step), grrOK);
            EXPECT_EQ(this->CurrentId(), backwards ? kRows - 1 - i : i);
            test::SetId(*this->Table, buffer, 1000 + i);
        }
        EXPECT_EQ(this->Table->GetRecordBuffer(&this->Cursor, step), backwards ? grrBOF : grrEOF);
        EXPECT_EQ(this->CurrentId(), backwards ? 0 : kRows - 1);
    }
    // Another cursor's insert changes the table: the step searches from the stored key.
    this->Cursor.Position.FirstPosition = true;
    this->Cursor.Position.LastPosition = false;
    for (int32_t i = 0; i <= 20; ++i)
        ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmNext), grrOK);
    test::SetId(*this->Table, buffer, 5);
    test::TTestTableCursor other{"T", this->Size};
    ASSERT_TRUE(test::InsertRow(*this->Table, other, 100, "other"));
    ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmNext), grrOK);
    EXPECT_EQ(this->CurrentId(), 21);
}

// A walk along an index over many leaves, from the remembered position: forwards, backwards,
// turning round, and on after another cursor's insert moved the entries of the leaf the walk is
// in, gives the records in key order every time.
TYPED_TEST(Navigation, LongIndexWalksFromTheRememberedPositionFollowTheKeys) {
    std::vector<int32_t> ids(kRows);
    std::iota(ids.begin(), ids.end(), 0);
    for (int32_t id = 3998; id >= 100; id -= 2) {
        ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, id, NameOf(id)));
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    this->Order("BY_ID");
    EXPECT_EQ(this->Walk(false), ids);
    EXPECT_EQ(this->Walk(true), this->Reversed(ids));
    auto step = [&](TVexGetRecordMode mode) {
        EXPECT_EQ(this->Table->GetRecordBuffer(&this->Cursor, mode), grrOK);
        return this->CurrentId();
    };
    this->Cursor.Position.FirstPosition = true;
    this->Cursor.Position.LastPosition = false;
    size_t at = 0;
    for (; at < 1000; ++at) ASSERT_EQ(step(grmNext), ids[at]);
    --at;
    // Turning round, several times, within a leaf and across leaves.
    for (const int32_t run : {3, 7, 300, 2, 500}) {
        for (int32_t i = 0; i < run; ++i) ASSERT_EQ(step(grmPrior), ids[--at]);
        for (int32_t i = 0; i < run + 1; ++i) ASSERT_EQ(step(grmNext), ids[++at]);
    }
    // Another cursor puts a record just behind this one: the entries after it move on by one.
    const int32_t current = ids[at];
    ASSERT_EQ(current % 2, 0);
    test::TTestTableCursor other{"T", this->Size};
    ASSERT_TRUE(test::InsertRow(*this->Table, other, current - 1, "behind"));
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), current - 1);
    ++at;
    for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(step(grmNext), ids[++at]);
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(step(grmPrior), ids[--at]);
}

TYPED_TEST(Navigation, EmptyTableGivesEofInEveryMode) {
    this->Table->EmptyTable(&this->Cursor);
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scGreater, 3);
    for (TTermsExpression* f : {static_cast<TTermsExpression*>(nullptr), &filter}) {
        this->Filter(f);
        for (const TVexGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
            EXPECT_EQ(this->Table->GetRecordBuffer(&this->Cursor, mode), grrEOF) << int(mode);
        EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 0);
        const TVexPageItemID before = this->Cursor.Position.CurrentRecordID;
        this->Table->SetRecNo(&this->Cursor, 1);  // an empty view: nothing moves
        EXPECT_EQ(this->Cursor.Position.CurrentRecordID, before);
        EXPECT_EQ(this->Table->GetRecNo(&this->Cursor), -1);
    }
}

TYPED_TEST(Navigation, RangeOnTheCursorIndex) {
    this->Order("BY_ID");
    std::vector<uint8_t> from(this->Key.size()), to(this->Key.size());
    test::SetId(*this->Table, from.data(), 10);
    test::SetId(*this->Table, to.data(), 20);
    this->Cursor.ApplyRange(from.data(), to.data(), 1, 1, false, true);
    std::vector<int32_t> expected(10);
    std::iota(expected.begin(), expected.end(), 10);
    EXPECT_EQ(this->Walk(false), expected);
    EXPECT_EQ(this->Walk(true), this->Reversed(expected));
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 10);
    EXPECT_TRUE(this->Bitmap->FActive);

    // Record numbers count in the view; out-of-range numbers land on its ends.
    for (const auto& [recNo, id] : std::vector<std::pair<int64_t, int32_t>>{
             {3, 12}, {10, 19}, {11, 19}, {1000, 19}, {1, 10}, {0, 10}, {-5, 10}}) {
        this->Table->SetRecNo(&this->Cursor, recNo);
        ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmCurrent), grrOK) << recNo;
        EXPECT_EQ(this->CurrentId(), id) << recNo;
        EXPECT_EQ(this->Table->GetRecNo(&this->Cursor), id - 9) << recNo;
    }
    this->Cursor.Position.FirstPosition = true;
    EXPECT_EQ(this->Table->GetRecNo(&this->Cursor), -1);

    // A start above the end admits nothing.
    this->Cursor.ApplyRange(to.data(), from.data(), 1, 1, false, false);
    this->Bitmap->Clear();  // the local cursor's view change does this
    EXPECT_TRUE(this->Walk(false).empty());
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 0);
}

TYPED_TEST(Navigation, SetRecNoBelowOneIsTheFirstRecordInEveryView) {
    for (const char* index : {static_cast<const char*>(nullptr), "BY_NAME_ID"}) {
        this->Order(index);
        TTermsExpression filter = this->NewExpression();
        filter.Int(test::IdField, scGreaterEqual, 30);
        for (TTermsExpression* f : {static_cast<TTermsExpression*>(nullptr), &filter}) {
            this->Filter(f);
            const std::vector<int32_t> walk = this->Walk(false);
            for (const int64_t recNo : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
                this->Table->SetRecNo(&this->Cursor, recNo);
                ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmCurrent), grrOK);
                EXPECT_EQ(this->CurrentId(), walk.front()) << (index ? index : "physical");
                EXPECT_EQ(this->Table->GetRecNo(&this->Cursor), 1);
            }
        }
    }
}

TYPED_TEST(Navigation, FilterWithRecordNumbersAndCounts) {
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 5).Int(test::IdField, scLower, 15);
    for (const char* index : {static_cast<const char*>(nullptr), "BY_ID", "BY_NAME_ID"}) {
        this->Order(index);
        this->Filter(&filter);
        std::vector<int32_t> expected(10);
        std::iota(expected.begin(), expected.end(), 5);
        if (index == nullptr) {
            // Physical order: 5..9 were inserted first, 10..14 after the others in reverse.
            expected = {5, 6, 7, 8, 9, 14, 13, 12, 11, 10};
        } else {
            expected = this->Sorted(expected, std::string(index) == "BY_NAME_ID");
        }
        EXPECT_EQ(this->Walk(false), expected) << (index ? index : "physical");
        EXPECT_EQ(this->Walk(true), this->Reversed(expected));
        // After the end was reached, the step back gives the last record of the view.
        this->Walk(false);
        ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmPrior), grrOK);
        EXPECT_EQ(this->CurrentId(), expected.back());
        // Counting fills the bitmap; the cursor's record and position stay as they were, and the
        // filter reads the cursor's record again, not the search's buffer.
        this->Table->SetRecNo(&this->Cursor, 2);
        this->Table->GetRecordBuffer(&this->Cursor, grmCurrent);
        this->Bitmap->Clear();
        const TVexPageItemID at = this->Cursor.Position.CurrentRecordID;
        uint8_t* const buffer = this->Cursor.Buffers.FCurrentRecordBuffer;
        EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 10);
        EXPECT_EQ(this->Cursor.Position.CurrentRecordID, at);
        EXPECT_EQ(this->Cursor.Buffers.FCurrentRecordBuffer, buffer);
        EXPECT_EQ(this->CurrentId(), expected[1]);
        EXPECT_EQ(filter.Bound(), this->Cursor.Buffers.FCurrentRecordBuffer);
        for (int64_t n = 1; n <= 10; ++n) {
            this->Table->SetRecNo(&this->Cursor, n);
            ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmCurrent), grrOK);
            EXPECT_EQ(this->CurrentId(), expected[size_t(n - 1)]);
            EXPECT_EQ(this->Table->GetRecNo(&this->Cursor), n);
        }
    }
}

TYPED_TEST(Navigation, NullFilterValueIsNoMatch) {
    this->Cursor.Clear();
    SetFieldNull(this->Cursor.Buffers.FCurrentRecordBuffer, test::IdField, true);
    test::SetName(*this->Table, this->Cursor.Buffers.FCurrentRecordBuffer, "null id");
    TVexCursor* c = &this->Cursor;
    ASSERT_TRUE(this->Table->InsertRecord(c));
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scLower, 3);
    filter.OffersIndexConditions = false;  // every record, the NULL one too, is evaluated
    this->Filter(&filter);
    EXPECT_EQ(this->Walk(false), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 3);
}

TYPED_TEST(Navigation, EqualityFilterWalksItsRowsBothWays) {
    // Physical order, each search through one index run. A unique key's row is the only one; a
    // key of a plain index goes on to the rows after it.
    struct Case {
        const char* what;
        std::function<void(TTermsExpression&)> build;
        std::vector<int32_t> ids;
    };
    const std::vector<Case> cases{
        {"unique key", [](TTermsExpression& e) { e.Int(test::IdField, scEqual, 23); }, {23}},
        {"unique key, none", [](TTermsExpression& e) { e.Int(test::IdField, scEqual, 99); }, {}},
        {"unique key and another column",
         [](TTermsExpression& e) { e.Int(test::IdField, scEqual, 23).Text(test::NameField, "g2"); },
         {}},
        {"plain index, case-insensitive",
         [](TTermsExpression& e) { e.Text(test::NameField, "G2", true); },
         {2, 7, 37, 32, 27, 22, 17, 12}},
    };
    this->Order(nullptr);
    for (const Case& c : cases) {
        TTermsExpression e = this->NewExpression();
        c.build(e);
        this->Filter(&e);
        EXPECT_EQ(this->Walk(false), c.ids) << c.what;
        EXPECT_EQ(this->Walk(true), this->Reversed(c.ids)) << c.what;
        // From a row outside the view, the next step finds the view's first row.
        this->Filter(nullptr);
        this->Table->SetRecNo(&this->Cursor, 1);
        this->Filter(&e);
        const TVexGetRecordResult r = this->Table->GetRecordBuffer(&this->Cursor, grmNext);
        if (c.ids.empty()) {
            EXPECT_EQ(r, grrEOF) << c.what;
        } else {
            ASSERT_EQ(r, grrOK) << c.what;
            EXPECT_EQ(this->CurrentId(), c.ids.front()) << c.what;
            // The step after the first row: the rest of the run, or none past a unique key.
            const bool more = this->Table->GetRecordBuffer(&this->Cursor, grmNext) == grrOK;
            EXPECT_EQ(more, c.ids.size() > 1) << c.what;
            if (more) {
                EXPECT_EQ(this->CurrentId(), c.ids[1]) << c.what;
            }
        }
        this->Filter(nullptr);
    }
}

TYPED_TEST(Navigation, DistinctStepsOverEqualKeys) {
    this->Order("BY_NAME_ID");
    this->Cursor.View.FDistinctFieldCount = 1;
    // The first ID of each name, in name order; forwards without a bitmap and with one.
    const std::vector<int32_t> expected{0, 1, 2, 3, 4};
    this->Cursor.View.FRecordBitmap = nullptr;
    EXPECT_EQ(this->Walk(false), expected);
    this->Cursor.View.FRecordBitmap = this->Bitmap;
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 5);
    EXPECT_EQ(this->Walk(false), expected);
    EXPECT_EQ(this->Walk(true), this->Reversed(expected));
    this->Table->SetRecNo(&this->Cursor, 4);
    ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmCurrent), grrOK);
    EXPECT_EQ(this->CurrentId(), 3);
    EXPECT_EQ(this->Table->GetRecNo(&this->Cursor), 4);
    // A row inserted through the cursor with a name already there adds no key; a new name does.
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, 50, "g2"));
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 5);
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, 51, "g9"));
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 6);
}

TYPED_TEST(Navigation, FindKeyWithEachCondition) {
    // IDs 0..39: the first record in index order that the key condition admits.
    this->Order("BY_ID");
    for (const auto& [condition, key, id] :
         std::vector<std::tuple<TVexSearchCondition, int32_t, int32_t>>{
             {scEqual, 17, 17},
             {scGreater, 17, 18},
             {scGreaterEqual, 17, 17},
             {scLower, 17, 0},
             {scLowerEqual, 0, 0},
             {scGreaterEqual, -100, 0}}) {
        this->SetKeyId(key);
        this->Cursor.Buffers.FKeyFieldCount = 1;
        ASSERT_TRUE(this->Table->FindKey(&this->Cursor, condition)) << int(condition) << key;
        ASSERT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmCurrent), grrOK);
        EXPECT_EQ(this->CurrentId(), id) << int(condition) << " " << key;
    }
    // Nothing found: the cursor stays exactly where it was.
    this->Table->SetRecNo(&this->Cursor, 7);
    const TVexPageItemID before = this->Cursor.Position.CurrentRecordID;
    for (const auto& [condition, key] : std::vector<std::pair<TVexSearchCondition, int32_t>>{
             {scEqual, 99}, {scGreater, 39}, {scLower, 0}}) {
        this->SetKeyId(key);
        EXPECT_FALSE(this->Table->FindKey(&this->Cursor, condition));
        EXPECT_EQ(this->Cursor.Position.CurrentRecordID, before);
        EXPECT_FALSE(this->Cursor.Position.FirstPosition || this->Cursor.Position.LastPosition);
    }
    this->Order(nullptr);
    EXPECT_EQ(ErrorOf([&] { this->Table->FindKey(&this->Cursor, scEqual); }),
              err::NoIndexForKeySearch.Code);
}

TYPED_TEST(Navigation, FindKeyWithPartialAndCaseInsensitiveKeys) {
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, 100, "MiXed"));
    // One column of two: the first record of that name in index order.
    this->Order("BY_NAME_ID");
    test::SetName(*this->Table, this->Key.data(), "g3");
    this->Cursor.Buffers.FKeyFieldCount = 1;
    ASSERT_TRUE(this->Table->FindKey(&this->Cursor, scEqual));
    this->Table->GetRecordBuffer(&this->Cursor, grmCurrent);
    EXPECT_EQ(this->CurrentId(), 3);
    // Both columns.
    this->SetKeyId(28);
    this->Cursor.Buffers.FKeyFieldCount = 2;
    ASSERT_TRUE(this->Table->FindKey(&this->Cursor, scEqual));
    this->Table->GetRecordBuffer(&this->Cursor, grmCurrent);
    EXPECT_EQ(this->CurrentId(), 28);
    // A case-insensitive index finds the name in any case; a case-sensitive one does not.
    test::SetName(*this->Table, this->Key.data(), "mixed");
    this->Cursor.Buffers.FKeyFieldCount = 1;
    EXPECT_FALSE(this->Table->FindKey(&this->Cursor, scEqual));
    this->Order("BY_NAME_CI");
    ASSERT_TRUE(this->Table->FindKey(&this->Cursor, scEqual));
    this->Table->GetRecordBuffer(&this->Cursor, grmCurrent);
    EXPECT_EQ(this->CurrentId(), 100);
}

TYPED_TEST(Navigation, LocateWithOneAndSeveralFields) {
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, 100, "MiXed"));
    struct Case {
        const char* what;
        std::function<void(TTermsExpression&)> build;
        int32_t id;  // -1: not found
    };
    const std::vector<Case> cases{
        {"one field", [](TTermsExpression& e) { e.Int(test::IdField, scEqual, 23); }, 23},
        {"three fields",
         [](TTermsExpression& e) {
             e.Text(test::NameField, "g2")
                 .Int(test::IdField, scGreater, 20)
                 .Int(test::IdField, scLower, 25);
         },
         22},
        {"two fields, none",
         [](TTermsExpression& e) { e.Text(test::NameField, "g2").Int(test::IdField, scEqual, 23); },
         -1},
        {"case-insensitive", [](TTermsExpression& e) { e.Text(test::NameField, "MIXED", true); },
         100},
        {"case matters", [](TTermsExpression& e) { e.Text(test::NameField, "MIXED"); }, -1},
        {"partial", [](TTermsExpression& e) { e.Text(test::NameField, "Mi", false, true); }, 100},
        {"partial, case-insensitive",
         [](TTermsExpression& e) { e.Text(test::NameField, "mix", true, true); }, 100},
    };
    for (const char* index : {static_cast<const char*>(nullptr), "BY_ID", "BY_NAME_ID"}) {
        this->Order(index);
        for (const Case& c : cases) {
            this->Table->SetRecNo(&this->Cursor, 5);
            const TVexPageItemID before = this->Cursor.Position.CurrentRecordID;
            TTermsExpression e = this->NewExpression();
            c.build(e);
            const bool found = this->Table->Locate(&this->Cursor, &e);
            EXPECT_EQ(found, c.id != -1) << c.what;
            EXPECT_EQ(e.ExtractedCount(), 0) << c.what;  // the expression is whole again
            if (found)
                EXPECT_EQ(this->CurrentId(), c.id) << c.what;
            else
                EXPECT_EQ(this->Cursor.Position.CurrentRecordID, before) << c.what;
        }
    }
    // Locate finds only records of the view.
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scGreater, 30);
    this->Filter(&filter);
    TTermsExpression e = this->NewExpression();
    e.Text(test::NameField, "g2");
    ASSERT_TRUE(this->Table->Locate(&this->Cursor, &e));
    EXPECT_EQ(this->CurrentId(), 32);
    EXPECT_EQ(ErrorOf([&] { this->Table->Locate(&this->Cursor, nullptr); }),
              err::LocateNoExpression.Code);
}

TYPED_TEST(Navigation, NodesComeBackWhenTheScanFails) {
    TTermsExpression e = this->NewExpression();
    e.Int(test::IdField, scEqual, 23).Text(test::NameField, "g3");
    this->Cursor.View.FilterRecord = [](uint8_t*, TVexDataSetServices*) -> bool {
        throw EVexException(err::LocateNoExpression);
    };
    EXPECT_EQ(ErrorOf([&] { this->Table->Locate(&this->Cursor, &e); }),
              err::LocateNoExpression.Code);
    EXPECT_EQ(e.ExtractedCount(), 0);
    this->Cursor.View.FilterRecord = nullptr;
    EXPECT_TRUE(this->Table->Locate(&this->Cursor, &e));
}

TYPED_TEST(Navigation, InsertThroughTheCursorKeepsItsBitmap) {
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 35);
    this->Filter(&filter);
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 5);
    ASSERT_TRUE(this->Bitmap->FActive);
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, 50, "in"));
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, -1, "out"));
    EXPECT_TRUE(this->Bitmap->IsRecordVisible(this->Cursor.Position.CurrentRecordID) == false);
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 6);
    EXPECT_EQ(this->Walk(true).front(), 50);
}

TYPED_TEST(Navigation, AnotherCursorsInsertReachesThisCursorsBitmap) {
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 35);
    this->Filter(&filter);
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 5);
    test::TTestTableCursor other{"T", this->Size};
    ASSERT_TRUE(test::InsertRow(*this->Table, other, 60, "other"));
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 6);
    // This cursor's own insert keeps its bitmap current without a new count.
    ASSERT_TRUE(test::InsertRow(*this->Table, this->Cursor, 61, "own"));
    if (!this->IsMemory()) {
        EXPECT_TRUE(this->Bitmap->FActive);
        EXPECT_EQ(this->Bitmap->FTableState, this->Table->FRecordManager->FTableState);
    }
    EXPECT_EQ(this->Table->GetRecordCount(&this->Cursor), 7);
}

// The first record asked for again right after the search from the start found it (Reuse) is
// taken without a search; it is not read again while the buffer holds all the bytes that
// search's read wrote, and read whole again when any of them changed since.
TYPED_TEST(Navigation, TheFirstRecordAskedAgainIsReadAgainUnlessTheBufferHoldsIt) {
    TTermsExpression filter = this->NewExpression();
    filter.Int(test::IdField, scGreaterEqual, 17);
    this->Order("BY_ID");
    this->Filter(&filter);
    this->Cursor.Layout.FBookmarkOffset = this->Size;  // the record bytes, as a dataset's cursor
    auto& memo = this->Cursor.Position.FirstFound;
    uint8_t* buffer = this->Cursor.Buffers.FCurrentRecordBuffer;
    const auto first = [&](bool keepBytes, bool reuse) {
        this->Cursor.Position.FirstPosition = true;
        this->Cursor.Position.LastPosition = false;
        memo.KeepBytes = keepBytes;
        memo.Reuse = reuse;
        const TVexGetRecordResult r = this->Table->GetRecordBuffer(&this->Cursor, grmNext);
        memo.KeepBytes = memo.Reuse = false;
        return r;
    };
    struct Case {
        const char* What;
        bool KeepBytes;
        std::function<void()> Change;
    };
    const Case cases[] = {
        {"untouched", true, [] {}},
        {"its ID overwritten", true, [&] { test::SetId(*this->Table, buffer, 3); }},
        {"its name overwritten", true, [&] { test::SetName(*this->Table, buffer, "zz"); }},
        {"its last byte changed", true, [&] { buffer[this->Size - 1] ^= 0xFF; }},
        {"bytes not kept", false, [&] { test::SetId(*this->Table, buffer, 3); }},
        {"bytes not kept, untouched", false, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(first(c.KeepBytes, false), grrOK);
        EXPECT_EQ(memo.HasBytes, c.KeepBytes);
        const std::vector<uint8_t> read(buffer, buffer + this->Size);
        const TVexPageItemID at = this->Cursor.Position.CurrentRecordID;
        EXPECT_EQ(this->CurrentId(), 17);
        c.Change();
        ASSERT_EQ(first(false, true), grrOK);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + this->Size), read);
        EXPECT_EQ(this->Cursor.Position.CurrentRecordID, at);
        EXPECT_FALSE(this->Cursor.Position.FirstPosition);
        EXPECT_FALSE(this->Cursor.Position.LastPosition);
        EXPECT_EQ(this->Table->GetRecordBuffer(&this->Cursor, grmNext), grrOK);
        EXPECT_EQ(this->CurrentId(), 18);
    }
}

// Updates and deletes: memory tables only (temporary records never change).
using MemoryNavigation = Navigation<TVexMemoryDatabaseData>;

TEST_F(MemoryNavigation, CurrentRecordChangedOutOfTheViewIsAnError) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scLower, 10);
    Filter(&filter);
    Table->SetRecNo(&Cursor, 3);
    ASSERT_EQ(Table->GetRecordBuffer(&Cursor, grmCurrent), grrOK);
    const TVexPageItemID at = Cursor.Position.CurrentRecordID;
    std::vector<uint8_t> old(Cursor.FBuffer);
    Cursor.Buffers.FEditRecordBuffer = old.data();
    test::SetId(*Table, Cursor.Buffers.FCurrentRecordBuffer, 99);
    ASSERT_TRUE(Table->UpdateRecord(&Cursor));
    Cursor.Buffers.FEditRecordBuffer = nullptr;
    EXPECT_EQ(Table->GetRecordBuffer(&Cursor, grmCurrent), grrError);
    EXPECT_EQ(Cursor.Position.CurrentRecordID, at);
    EXPECT_EQ(Table->GetRecordCount(&Cursor), 9);
}

TEST_F(MemoryNavigation, NextAfterTheCurrentRecordLeftAnEqualityRun) {
    // Physical order, NAME = "g1" served by the one-column BY_NAME_CI index: the g1 rows in
    // physical order are 1, 6, 36, 31, ...
    TTermsExpression filter = NewExpression();
    filter.Text(test::NameField, "g1", true);
    Filter(&filter);
    Cursor.View.FRecordBitmap = nullptr;  // each step searches the index
    Cursor.Position.FirstPosition = true;
    Cursor.Position.LastPosition = false;
    ASSERT_EQ(Table->GetRecordBuffer(&Cursor, grmNext), grrOK);
    ASSERT_EQ(Table->GetRecordBuffer(&Cursor, grmNext), grrOK);
    ASSERT_EQ(CurrentId(), 6);
    std::vector<uint8_t> old(Cursor.FBuffer);
    Cursor.Buffers.FEditRecordBuffer = old.data();
    test::SetName(*Table, Cursor.Buffers.FCurrentRecordBuffer, "zz");
    ASSERT_TRUE(Table->UpdateRecord(&Cursor));
    Cursor.Buffers.FEditRecordBuffer = nullptr;
    // The record left the run: the next one in physical order all the same.
    ASSERT_EQ(Table->GetRecordBuffer(&Cursor, grmNext), grrOK);
    EXPECT_EQ(CurrentId(), 36);
}

TEST_F(MemoryNavigation, DeleteThroughTheCursorKeepsItsBitmapCurrent) {
    TTermsExpression filter = NewExpression();
    filter.Int(test::IdField, scLower, 10);
    Filter(&filter);
    EXPECT_EQ(Table->GetRecordCount(&Cursor), 10);
    Table->SetRecNo(&Cursor, 4);
    ASSERT_EQ(Table->GetRecordBuffer(&Cursor, grmCurrent), grrOK);
    const TVexPageItemID gone = Cursor.Position.CurrentRecordID;
    ASSERT_TRUE(Table->DeleteRecord(&Cursor));
    EXPECT_TRUE(Bitmap->FActive);
    EXPECT_EQ(Bitmap->FTableState, Table->FRecordManager->FTableState);
    EXPECT_FALSE(Bitmap->IsRecordVisible(gone));
    EXPECT_EQ(Table->GetRecordCount(&Cursor), 9);
    EXPECT_EQ(Walk(false), (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
}

TEST_F(MemoryNavigation, DistinctStepFromADeletedRecordIsAnError) {
    Order("BY_NAME_ID");
    Table->SetRecNo(&Cursor, 3);
    const TVexPageItemID at = Cursor.Position.CurrentRecordID;
    // Deleted through another cursor, behind this one's back.
    test::TTestTableCursor other{"T", Size};
    other.Position.CurrentRecordID = at;
    other.Position.FirstPosition = false;
    ASSERT_EQ(Table->GetRecordBuffer(&other, grmCurrent), grrOK);
    ASSERT_TRUE(Table->DeleteRecord(&other));
    Cursor.View.FDistinctFieldCount = 1;
    EXPECT_EQ(Table->GetRecordBuffer(&Cursor, grmNext), grrError);
    EXPECT_EQ(Cursor.Position.CurrentRecordID, at);
    EXPECT_EQ(Cursor.View.FDistinctRecordBuffer, nullptr);
}

}  // namespace
}  // namespace vex
