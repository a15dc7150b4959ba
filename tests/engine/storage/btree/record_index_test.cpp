// The B-tree record index driven through a table's index manager, over small index pages so
// that splits and merges come after a few keys: record changes, unique and non-unique keys,
// navigation in index order, record numbers, scans with every condition, range estimates,
// DISTINCT, temporary indexes and the errors of every entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/storage/btree/record_index.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/test_table.h"
#include "fixtures/btree_fixtures.h"
#include "fixtures/vex_test.h"
#include "platform/rtl/collation.h"

namespace vex {
namespace {

using test::ErrorOf;
using test::MemoryPages;

constexpr int32_t kID = 0, kName = 1, kGroup = 2;
constexpr int32_t kSession = 0;

// Records in ID order; reads in physical order from either end, as the stores give them.
class WalkingRecordManager : public test::TTestRecordManager {
  public:
    using TTestRecordManager::TTestRecordManager;

    void GetRecordBuffer(int32_t sessionID, TVexNavigationInfo& nav) override {
        if (nav.GetRecordMode == grmCurrent) {
            TTestRecordManager::GetRecordBuffer(sessionID, nav);
            return;
        }
        if (NextReadsBeforeFailure == 0) throw std::runtime_error("record read failed");
        if (NextReadsBeforeFailure > 0) --NextReadsBeforeFailure;
        auto it = FRecords.end();
        if (nav.GetRecordMode == grmNext) {
            it = nav.FirstPosition ? FRecords.begin() : FRecords.upper_bound(nav.RecordID.PageNo);
        } else {
            auto at = nav.LastPosition ? FRecords.end() : FRecords.lower_bound(nav.RecordID.PageNo);
            if (at != FRecords.begin()) it = std::prev(at);
        }
        if (it == FRecords.end()) {
            nav.GetRecordResult = nav.GetRecordMode == grmNext ? grrEOF : grrBOF;
            return;
        }
        std::memcpy(nav.RecordBuffer, it->second.data(), it->second.size());
        nav.RecordID = {it->first, 0};
        nav.FirstPosition = nav.LastPosition = false;
        nav.GetRecordResult = grrOK;
    }
    bool UpdateRecord(int32_t, const uint8_t* recordBuffer, TVexPageItemID recordID) override {
        auto it = FRecords.find(recordID.PageNo);
        if (it == FRecords.end()) return false;
        it->second.assign(recordBuffer, recordBuffer + FRecordBufferSize);
        ++FTableState;
        return true;
    }

    int NextReadsBeforeFailure = -1;
};

class IndexedTableData : public test::TTestTableData {
  public:
    explicit IndexedTableData(TVexDatabaseData* database) : TTestTableData(database) {}

    void CreateRecordManager() override {
        FRecordManager = std::make_unique<WalkingRecordManager>(GetRecordSize());
    }
    void CreateIndexManager(TVexIndexDefs& indexDefs) override {
        FIndexManager =
            std::make_unique<TVexBaseIndexManager>(this, FPageManager, BTreeRecordIndexFactory());
        TVexTableData::CreateIndexManager(indexDefs);
    }
    bool UpdateRecord(TVexCursor* cursor) override {
        FIndexManager->UpdateRecord(cursor, true);
        FRecordManager->UpdateRecord(SessionIDOf(cursor), cursor->Buffers.FCurrentRecordBuffer,
                                     cursor->Position.CurrentRecordID);
        FIndexManager->UpdateRecord(cursor, false);
        return true;
    }
};

class IndexedDatabase : public test::TTestDatabaseData {
  public:
    TVexTableData* CreateTableData(TVexCursor* cursor) override {
        auto table = std::make_unique<IndexedTableData>(this);
        table->FTableName = cursor->Table.FTableName;
        table->FPageManager = Pages;
        return AddTableData(std::move(table));
    }
    TVexPageManager* Pages = nullptr;
};

struct ColumnSpec {
    std::string Field;
    bool Descending = false;
    bool CaseInsensitive = false;
    int32_t MaxIndexedSize = 20;
};

struct IndexSpec {
    std::string Name;
    std::vector<ColumnSpec> Columns;
    bool Unique = false;
};

struct Values {
    std::optional<int32_t> ID;
    std::optional<std::string> Name;
    std::optional<int32_t> Group;
};

// A table (ID integer, NAME string(40), GRP integer) whose indexes are B-trees in pages of
// pageSize bytes, with a cursor open on it.
class IndexedTable {
  public:
    explicit IndexedTable(const std::vector<IndexSpec>& indexes, int32_t pageSize = 256)
        : Pages(pageSize) {
        Database.Pages = &Pages;
        TVexFieldDefs fields;
        test::AddField(fields, "ID", aftInteger);
        test::AddField(fields, "NAME", aftString, 40);
        test::AddField(fields, "GRP", aftInteger);
        TVexIndexDefs indexDefs;
        for (const IndexSpec& shape : indexes) FillIndexDef(*indexDefs.AddCreated(), shape);
        TVexConstraintDefs constraints;
        Database.ConnectSession(&Session);
        Cursor.Table.FTableName = "T";
        Cursor.Table.FSession = &Session;
        Table = static_cast<IndexedTableData*>(Database.FindOrCreateTableData(&Cursor));
        Table->CreateTable(&Cursor, fields, indexDefs, constraints);
        Cursor.Open(Table->FFieldManager->FFieldDefs);
        Buffer = Cursor.AllocateRecordBuffer();
        Edit = Cursor.AllocateRecordBuffer();
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
    }
    ~IndexedTable() {
        Cursor.FreeRecordBuffer(Buffer);
        Cursor.FreeRecordBuffer(Edit);
    }

    static void FillIndexDef(TVexIndexDef& def, const IndexSpec& shape) {
        def.SetName(shape.Name);
        def.FUnique = shape.Unique;
        def.SetColumnCount(static_cast<int32_t>(shape.Columns.size()));
        for (size_t i = 0; i < shape.Columns.size(); ++i) {
            TVexIndexColumn* column = def.GetIndexColumn(static_cast<int32_t>(i));
            column->FFieldName = shape.Columns[i].Field;
            column->FDescending = shape.Columns[i].Descending;
            column->FCaseInsensitive = shape.Columns[i].CaseInsensitive;
            column->FMaxIndexedSize = shape.Columns[i].MaxIndexedSize;
        }
    }

    TVexBaseIndexManager& Indexes() { return *Table->FIndexManager; }
    WalkingRecordManager& Records() {
        return static_cast<WalkingRecordManager&>(*Table->FRecordManager);
    }
    int32_t IndexID(const std::string& name) {
        return Indexes().FIndexDefs.GetIndexDefByName(name)->FObjectID;
    }
    TVexBTreeRecordIndex& Index(const std::string& name) {
        return static_cast<TVexBTreeRecordIndex&>(*Indexes().OpenIndex(IndexID(name)));
    }
    int32_t Offset(int32_t fieldNo) {
        return Table->FFieldManager->FFieldDefs.GetDef(fieldNo)->FMemoryOffset;
    }

    void Set(uint8_t* buffer, const Values& v) {
        std::memset(buffer, 0, static_cast<size_t>(Cursor.Layout.FRecordBufferSize));
        SetFieldNull(buffer, kID, !v.ID);
        if (v.ID) PutLEInt32(buffer + Offset(kID), *v.ID);
        SetFieldNull(buffer, kName, !v.Name);
        if (v.Name) std::memcpy(buffer + Offset(kName), v.Name->data(), v.Name->size());
        SetFieldNull(buffer, kGroup, !v.Group);
        if (v.Group) PutLEInt32(buffer + Offset(kGroup), *v.Group);
    }
    int32_t Insert(const Values& v) {
        Set(Buffer, v);
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
        TVexCursor* cursor = &Cursor;
        Table->InsertRecord(cursor);
        Stored[Cursor.Position.CurrentRecordID.PageNo] = v;
        return Cursor.Position.CurrentRecordID.PageNo;
    }
    void Delete(int32_t record) {
        Cursor.Position.CurrentRecordID = {record, 0};
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
        Table->DeleteRecord(&Cursor);
        Stored.erase(record);
    }
    void Update(int32_t record, const Values& v) {
        Set(Edit, Stored.at(record));
        Set(Buffer, v);
        Cursor.Buffers.FEditRecordBuffer = Edit;
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
        Cursor.Position.CurrentRecordID = {record, 0};
        Table->UpdateRecord(&Cursor);
        Stored[record] = v;
    }

    // Pages that remain once the session's changes are applied.
    size_t StoredPages() {
        Pages.ApplyChanges(kSession);
        return Pages.Store.size();
    }

    // The records in index order, read one step at a time through the index manager.
    std::vector<int32_t> Walk(const std::string& index, bool forward,
                              TVexIndexPositionCache* cache = nullptr) {
        std::vector<int32_t> out;
        TVexNavigationInfo nav;
        nav.IndexID = IndexID(index);
        nav.RecordBuffer = Buffer;
        nav.GetRecordMode = forward ? grmNext : grmPrior;
        nav.FirstPosition = forward;
        nav.LastPosition = !forward;
        for (;;) {
            Indexes().GetRecordBuffer(kSession, nav, cache, Records().FTableState);
            if (nav.GetRecordResult != grrOK) break;
            out.push_back(nav.RecordID.PageNo);
        }
        if (out.empty()) {
            EXPECT_EQ(nav.GetRecordResult, grrError);
        } else {
            EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
            EXPECT_EQ(nav.FirstPosition, !forward);
            EXPECT_EQ(nav.LastPosition, forward);
        }
        return out;
    }

    // The stored records sorted by less (ties by record ID).
    template <class Less>
    std::vector<int32_t> Sorted(Less less) const {
        std::vector<int32_t> out;
        for (const auto& [record, v] : Stored) out.push_back(record);
        std::stable_sort(out.begin(), out.end(),
                         [&](int32_t a, int32_t b) { return less(Stored.at(a), Stored.at(b)); });
        return out;
    }

    MemoryPages Pages;
    IndexedDatabase Database;
    test::TTestSession Session;
    test::TTestCursor Cursor;
    IndexedTableData* Table = nullptr;
    uint8_t* Buffer = nullptr;
    uint8_t* Edit = nullptr;
    std::map<int32_t, Values> Stored;
};

bool ByID(const Values& a, const Values& b) {
    return a.ID < b.ID;  // NULL (nullopt) first
}

std::vector<int32_t> Reversed(std::vector<int32_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

TEST(RecordIndex, KeepsKeyOrderThroughInsertsAndDeletesWithSplitsAndMerges) {
    IndexedTable t({{"BY_ID", {{"ID"}}, true}});
    std::vector<int32_t> ids(400);
    for (int32_t i = 0; i < 400; ++i) ids[size_t(i)] = i * 3;
    std::mt19937 gen(7);
    std::shuffle(ids.begin(), ids.end(), gen);
    std::vector<int32_t> records;
    for (int32_t id : ids) records.push_back(t.Insert({id, "x", 1}));
    TVexBTreeRecordIndex& index = t.Index("BY_ID");
    index.CheckIntegrity(kSession);
    EXPECT_EQ(t.Walk("BY_ID", true), t.Sorted(ByID));
    EXPECT_EQ(t.Walk("BY_ID", false), Reversed(t.Sorted(ByID)));

    // Deletes down to a few records merge pages; the order holds after every phase.
    std::shuffle(records.begin(), records.end(), gen);
    for (size_t i = 0; i < records.size() - 3; ++i) {
        t.Delete(records[i]);
        if (i % 97 == 0) index.CheckIntegrity(kSession);
    }
    index.CheckIntegrity(kSession);
    EXPECT_EQ(t.Walk("BY_ID", true), t.Sorted(ByID));
    for (size_t i = records.size() - 3; i < records.size(); ++i) t.Delete(records[i]);
    EXPECT_TRUE(t.Walk("BY_ID", true).empty());
    EXPECT_EQ(t.StoredPages(), 1u);  // the root alone is left
}

// A unique index on one column either way and on two, with the order of its keys.
struct UniqueIndexCase {
    const char* Name;
    IndexSpec Index;
    bool (*Less)(const Values&, const Values&);
};

const std::vector<UniqueIndexCase>& UniqueIndexCases() {
    static const std::vector<UniqueIndexCase> cases = {
        {"ascending", {"I", {{"ID"}}, true}, ByID},
        {"descending", {"I", {{"ID", true}}, true},
         [](const Values& a, const Values& b) { return b.ID < a.ID; }},
        {"two columns",
         {"I", {{"GRP"}, {"ID"}}, true},
         [](const Values& a, const Values& b) {
             return std::tie(a.Group, a.ID) < std::tie(b.Group, b.ID);
         }},
    };
    return cases;
}

// Keys that arrive in order go to the end of the tree without a search, and the unique check
// of a key past the greatest one needs none either; a key that breaks the run, one equal to
// the last and a descending index must still find their places and their duplicates.
TEST(RecordIndex, KeysArrivingInOrderTakeTheEndOfTheTree) {
    for (const UniqueIndexCase& c : UniqueIndexCases()) {
        SCOPED_TRACE(c.Name);
        IndexedTable t({c.Index});
        TVexBTreeRecordIndex& index = t.Index("I");
        const bool down = c.Index.Columns[0].Descending;
        const auto id = [&](int32_t i) { return down ? -i : i; };
        // Runs in index order with breaks: a key before the run, then the run going on.
        for (int32_t i = 0; i < 300; ++i) {
            t.Insert({id(3 * i), "x", 1});
            if (i % 50 == 49) t.Insert({id(3 * i - 100), "x", 1});
        }
        index.CheckIntegrity(kSession);
        EXPECT_EQ(t.Walk("I", true), t.Sorted(c.Less));
        t.Set(t.Buffer, {id(3 * 299), "x", 1});
        EXPECT_FALSE(index.CanInsertRecord(kSession, t.Buffer));  // the last key itself
        t.Set(t.Buffer, {id(3 * 150), "x", 1});
        EXPECT_FALSE(index.CanInsertRecord(kSession, t.Buffer));  // one inside the run
        t.Set(t.Buffer, {id(3 * 150 + 1), "x", 1});
        EXPECT_TRUE(index.CanInsertRecord(kSession, t.Buffer));
        t.Set(t.Buffer, {id(3 * 299 + 1), "x", 1});
        EXPECT_TRUE(index.CanInsertRecord(kSession, t.Buffer));
        t.Set(t.Buffer, {std::nullopt, "x", 1});
        EXPECT_TRUE(index.CanInsertRecord(kSession, t.Buffer));
        // A second run: in a group of its own after the first (two columns), or further on.
        const int32_t from = c.Index.Columns.size() > 1 ? 0 : 1000;
        for (int32_t i = from; i < from + 100; ++i) t.Insert({id(i), "x", 2});
        t.Set(t.Buffer, {id(from + 99), "x", 2});
        EXPECT_FALSE(index.CanInsertRecord(kSession, t.Buffer));
        index.CheckIntegrity(kSession);
        EXPECT_EQ(t.Walk("I", true), t.Sorted(c.Less));
        EXPECT_EQ(t.Walk("I", false), Reversed(t.Sorted(c.Less)));
    }
}

// The insert of a unique index decides on duplicates in its own descent from the entries beside
// the new entry's place. Every key offered, old or new, in random order over a tree of several
// levels, must be refused exactly when the search for an equal key finds one, and a refused
// insert must leave the tree as it was: keys at both ends of leaves, of the tree, NULL keys and
// runs in order all come up.
TEST(RecordIndex, UniqueInsertRefusesExactlyTheKeysTheSearchFinds) {
    for (const UniqueIndexCase& c : UniqueIndexCases()) {
        SCOPED_TRACE(c.Name);
        IndexedTable t({c.Index});
        TVexBTreeRecordIndex& index = t.Index("I");
        std::mt19937 gen(11);
        std::uniform_int_distribution<int32_t> pick(-1, 900);
        // A refused key comes with a record ID from either side of the stored ones' (stores
        // reuse freed IDs), so its place lies before or after the equal entry.
        std::uniform_int_distribution<int32_t> reference(-1000, 3000);
        const auto offer = [&](int32_t n) {
            const Values v{n < 0 ? std::nullopt : std::optional<int32_t>(n), "x", n % 3};
            t.Set(t.Buffer, v);
            const bool free = index.CanInsertRecord(kSession, t.Buffer);
            const size_t before = t.Stored.size();
            int32_t error = 0;
            if (free) {
                error = ErrorOf([&] { t.Insert(v); });
            } else {
                t.Cursor.Buffers.FCurrentRecordBuffer = t.Buffer;
                t.Cursor.Position.CurrentRecordID = {reference(gen), 0};
                error = ErrorOf([&] { index.InsertRecord(&t.Cursor); });
            }
            EXPECT_EQ(error, free ? 0 : err::UniqueIndexDuplicateKey.Code) << "key " << n;
            EXPECT_EQ(t.Stored.size(), before + (free ? 1 : 0));
        };
        for (int32_t i = 0; i < 1500; ++i) offer(pick(gen));
        // Runs up and down, each key then offered again.
        for (int32_t i = 1000; i < 1100; ++i) offer(i), offer(i);
        for (int32_t i = 2000; i > 1900; --i) offer(i), offer(i);
        index.CheckIntegrity(kSession);
        std::set<int32_t> visible;
        for (const int32_t r : t.Walk("I", true)) visible.insert(r);
        EXPECT_EQ(visible.size(), t.Stored.size());
        EXPECT_EQ(t.Walk("I", true), t.Sorted(c.Less));
        for (int32_t n = -1; n < 2100; ++n) {
            t.Set(t.Buffer, {n < 0 ? std::nullopt : std::optional<int32_t>(n), "x", n % 3});
            if (!index.CanInsertRecord(kSession, t.Buffer)) offer(n);
        }
        EXPECT_EQ(t.Walk("I", true), t.Sorted(c.Less));
    }
}

// A table checked by a key definition checks a key, stores the record, then enters the key.
// After a check that found the key past the last entry the entry goes to the leaf the check
// reached, but only while nothing else has been at the tree: here the tree changes between check
// and entry in every way (a key entered after it, the last one deleted, both, another key
// checked), and between an entry and the next check, and the order and the tree must come out
// as if each entry had been searched for.
TEST(RecordIndex, EntryAfterACheckPastTheLastKeyGoesWhereTheSearchWouldPutIt) {
    for (const UniqueIndexCase& c : UniqueIndexCases()) {
        SCOPED_TRACE(c.Name);
        IndexedTable t({c.Index});
        TVexBTreeRecordIndex& index = t.Index("I");
        const bool down = c.Index.Columns[0].Descending;
        const auto value = [&](int32_t i) { return Values{down ? -i : i, "x", 1}; };
        // Records stored as a table checked by a definition stores them: record, then entry.
        const auto enter = [&](const Values& v) {
            t.Set(t.Buffer, v);
            TVexPageItemID id;
            t.Records().AddRecord(kSession, t.Buffer, id);
            index.InsertRecordEntry(kSession, t.Buffer, id);
            t.Stored[id.PageNo] = v;
        };
        const auto deleteLast = [&] {
            const int32_t last = t.Sorted(c.Less).back();
            t.Set(t.Buffer, t.Stored.at(last));
            index.DeleteRecordEntry(kSession, t.Buffer, {last, 0});
            t.Records().FRecords.erase(last);
            t.Stored.erase(last);
        };
        for (int32_t i = 0; i < 600; ++i) {
            const Values v = value(8 * i);
            t.Set(t.Buffer, v);
            ASSERT_TRUE(index.CanInsertRecord(kSession, t.Buffer)) << i;
            switch (i % 5) {
                case 1:  // through the index's own check, which leaves the kept place be
                    t.Insert(value(8 * i + 1));
                    break;
                case 2:
                    deleteLast();
                    break;
                case 3:  // the last leaf keeps its entry count, yet the key is no longer last
                    deleteLast();
                    t.Insert(value(8 * i + 2));
                    break;
                case 4:
                    t.Set(t.Buffer, value(8 * i + 3));
                    ASSERT_TRUE(index.CanInsertRecord(kSession, t.Buffer));
                    break;
                default:
                    break;
            }
            enter(v);
            // And between an entry and the next check, which may start from the entry's leaf.
            if (i % 7 == 3) deleteLast();
            if (i % 7 == 6) {
                deleteLast();
                t.Insert(value(8 * i + 5));  // past the next key, in the entry's place
            }
            if (i % 100 == 99) index.CheckIntegrity(kSession);
        }
        index.CheckIntegrity(kSession);
        EXPECT_EQ(t.Walk("I", true), t.Sorted(c.Less));
        for (const auto& [record, v] : t.Stored) {
            t.Set(t.Buffer, v);
            EXPECT_FALSE(index.CanInsertRecord(kSession, t.Buffer)) << record;
        }
    }
}

TEST(RecordIndex, RecordNumbersAndPositionsAgreeWithIndexOrder) {
    IndexedTable t({{"BY_GRP", {{"GRP"}, {"ID", true}}}});
    for (int32_t i = 0; i < 150; ++i) t.Insert({i, "n", i % 7});
    const std::vector<int32_t> order = t.Sorted([](const Values& a, const Values& b) {
        return a.Group != b.Group ? a.Group < b.Group : a.ID > b.ID;
    });
    ASSERT_EQ(t.Walk("BY_GRP", true), order);
    TVexBTreeRecordIndex& index = t.Index("BY_GRP");
    const int32_t maxEntries = index.GetMaxEntriesPerPage();
    for (size_t i = 0; i < order.size(); ++i) {
        t.Set(t.Buffer, t.Stored[order[i]]);
        EXPECT_EQ(index.GetRecNoByRecordID(kSession, {order[i], 0}, t.Buffer), int64_t(i) + 1);
        EXPECT_EQ(index.GetRecordIDByRecNo(kSession, int64_t(i) + 1).PageNo, order[i]);
        // A position survives the trip through a bitmap number.
        TVexKeyPath* position = index.CreateIndexPosition();
        ASSERT_TRUE(index.GetIndexPosition(kSession, {order[i], 0}, t.Buffer, position));
        TVexKeyPath rebuilt;
        rebuilt.FillItemsByBitmapRecNo(
            static_cast<int32_t>(position->GetBitmapRecNoByIndexPosition(maxEntries)), maxEntries);
        TVexPageItemID id;
        index.GetRecordIDByIndexPosition(kSession, &rebuilt, id);
        EXPECT_EQ(id.PageNo, order[i]);
        index.FreeIndexPosition(position);
        EXPECT_EQ(position, nullptr);
    }
    t.Set(t.Buffer, {1000, "n", 1});
    EXPECT_EQ(index.GetRecNoByRecordID(kSession, {1000, 0}, t.Buffer), -1);
    EXPECT_EQ(ErrorOf([&] { index.GetRecordIDByRecNo(kSession, 151); }),
              err::IndexRecNoTooLarge.Code);
    EXPECT_EQ(ErrorOf([&] { index.GetRecordIDByRecNo(kSession, 0); }),
              err::IndexRecNoBelowOne.Code);
}

// Whether two records' keys differ, as a change asks it: bytes of the key alike give equal keys
// at once, other bytes are compared as values (a case-insensitive text, the bytes under a NULL).
TEST(RecordIndex, RecordsCompareByTheirKeyValues) {
    IndexedTable t({{"K", {{"NAME", false, true}, {"GRP", true}}}});
    TVexBTreeRecordIndex& index = t.Index("K");
    std::vector<uint8_t> other(static_cast<size_t>(t.Cursor.Layout.FRecordBufferSize));
    struct Case {
        Values a, b;
        int32_t sign;
        bool scribbleUnderNulls;
    };
    const Case cases[] = {
        {{1, "abc", 1}, {1, "abc", 1}, 0, false},
        {{1, "abc", 1}, {2, "abc", 1}, 0, false},   // not a key column
        {{1, "abc", 1}, {1, "ABC", 1}, 0, false},   // case-insensitive
        {{1, std::nullopt, std::nullopt}, {1, std::nullopt, std::nullopt}, 0, true},
        {{1, "abc", 1}, {1, "abd", 1}, -1, false},
        {{1, "abc", 2}, {1, "abc", 1}, -1, false},  // descending
        {{1, std::nullopt, 1}, {1, "", 1}, -1, false},
        {{1, "abc", 1}, {1, "abc", std::nullopt}, -1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.a.Name.value_or("<null>") << " / "
                                          << k.b.Name.value_or("<null>"));
        t.Set(t.Buffer, k.a);
        t.Set(other.data(), k.b);
        if (k.scribbleUnderNulls) {
            std::fill(t.Buffer + t.Offset(kName), t.Buffer + t.Offset(kName) + 10, 'x');
            std::fill(other.data() + t.Offset(kGroup), other.data() + t.Offset(kGroup) + 4, 7);
        }
        const int32_t parts = 2;
        EXPECT_EQ(index.CompareRecordBuffersByIndex(t.Buffer, other.data(), parts), k.sign);
        EXPECT_EQ(index.CompareRecordBuffersByIndex(other.data(), t.Buffer, parts), -k.sign);
    }
}

TEST(RecordIndex, UniqueIndexRefusesEqualKeysAndNullsButNotAnUnchangedKey) {
    IndexedTable t({{"U", {{"NAME", false, true}}, true}, {"N", {{"GRP"}}}});
    TVexBTreeRecordIndex& unique = t.Index("U");
    TVexBTreeRecordIndex& plain = t.Index("N");
    const int32_t abc = t.Insert({1, "abc", 1});
    t.Insert({2, std::nullopt, 1});
    t.Set(t.Buffer, {3, "ABC", 1});
    EXPECT_FALSE(unique.CanInsertRecord(kSession, t.Buffer));  // case-insensitive column
    EXPECT_TRUE(plain.CanInsertRecord(kSession, t.Buffer));    // duplicates are fine there
    t.Set(t.Buffer, {3, std::nullopt, 1});
    EXPECT_FALSE(unique.CanInsertRecord(kSession, t.Buffer));  // one NULL key only
    t.Set(t.Buffer, {3, "abd", 1});
    EXPECT_TRUE(unique.CanInsertRecord(kSession, t.Buffer));

    t.Set(t.Edit, {1, "abc", 1});
    t.Set(t.Buffer, {1, "ABC", 5});
    EXPECT_TRUE(unique.CanUpdateRecord(kSession, t.Edit, t.Buffer));
    t.Set(t.Buffer, {1, std::nullopt, 5});
    EXPECT_FALSE(unique.CanUpdateRecord(kSession, t.Edit, t.Buffer));

    // A change that compares equal leaves the stored key alone in both phases: the entry of a
    // record the index does not hold is neither looked for nor added.
    t.Set(t.Edit, {9, "Abc", 1});
    t.Set(t.Buffer, {9, "aBC", 1});
    t.Cursor.Buffers.FEditRecordBuffer = t.Edit;
    t.Cursor.Buffers.FCurrentRecordBuffer = t.Buffer;
    t.Cursor.Position.CurrentRecordID = {999, 0};
    unique.UpdateRecord(&t.Cursor, true);
    unique.UpdateRecord(&t.Cursor, false);
    EXPECT_EQ(t.Walk("U", true).size(), 2u);

    t.Update(abc, {1, "zzz", 1});
    EXPECT_EQ(t.Walk("U", true), (std::vector<int32_t>{2, abc}));
}

TEST(RecordIndex, UpdatesMoveEntriesOfNonUniqueKeys) {
    IndexedTable t({{"G", {{"GRP", true}}}});
    std::vector<int32_t> records;
    for (int32_t i = 0; i < 120; ++i) records.push_back(t.Insert({i, "n", i % 4}));
    for (int32_t i = 0; i < 120; i += 3) t.Update(records[size_t(i)], {i, "n", (i * 7) % 5});
    t.Update(records[1], {1, "other name", 1});  // not a key column
    const auto byGroupDesc = [](const Values& a, const Values& b) { return a.Group > b.Group; };
    EXPECT_EQ(t.Walk("G", true), t.Sorted(byGroupDesc));
    t.Index("G").CheckIntegrity(kSession);
}

TEST(RecordIndex, NavigationFromARecordUsesAValidPositionCacheOnly) {
    IndexedTable t({{"BY_ID", {{"ID"}}}});
    std::vector<int32_t> records;
    for (int32_t i = 0; i < 60; ++i) records.push_back(t.Insert({i, "n", 0}));
    TVexIndexPositionCache cache;
    t.Walk("BY_ID", true, &cache);  // leaves the cache at the last record
    EXPECT_EQ(cache.IndexID, t.IndexID("BY_ID"));
    EXPECT_EQ(cache.RecordID.PageNo, records.back());

    // A cache that names record 10 but holds the position of record 30: the step after record
    // 10 comes from the cache, so it lands after record 30.
    TVexBTreeRecordIndex& index = t.Index("BY_ID");
    t.Set(t.Buffer, t.Stored[records[30]]);
    ASSERT_TRUE(index.GetIndexPosition(kSession, {records[30], 0}, t.Buffer, &cache.Position));
    cache.RecordID = {records[10], 0};
    cache.TableState = t.Records().FTableState;
    TVexNavigationInfo nav;
    nav.IndexID = t.IndexID("BY_ID");
    nav.GetRecordMode = grmNext;
    nav.RecordID = {records[10], 0};
    nav.RecordBuffer = t.Buffer;
    t.Set(t.Buffer, t.Stored[records[10]]);
    index.GetRecordBuffer(kSession, nav, &cache, cache.TableState);
    EXPECT_EQ(nav.RecordID.PageNo, records[31]);

    // Another table state: the tree is searched.
    t.Set(t.Buffer, t.Stored[records[30]]);
    ASSERT_TRUE(index.GetIndexPosition(kSession, {records[30], 0}, t.Buffer, &cache.Position));
    nav.RecordID = cache.RecordID = {records[10], 0};
    t.Set(t.Buffer, t.Stored[records[10]]);
    index.GetRecordBuffer(kSession, nav, &cache, cache.TableState + 1);
    EXPECT_EQ(nav.RecordID.PageNo, records[11]);
    EXPECT_EQ(cache.RecordID.PageNo, records[11]);
    EXPECT_EQ(cache.TableState, t.Records().FTableState + 1);
}

TEST(RecordIndex, ClosestRecordOfADeletedOneSkipsItsKeyBothWays) {
    IndexedTable t({{"G", {{"GRP"}}}});
    std::map<int32_t, int32_t> byGroup;
    for (int32_t g : {10, 20, 20, 30}) byGroup[t.Insert({g, "n", g})] = g;
    const int32_t gone = t.Insert({25, "n", 20});
    t.Set(t.Edit, t.Stored[gone]);
    t.Delete(gone);
    for (const TVexGetRecordMode mode : {grmNext, grmPrior}) {
        std::memcpy(t.Buffer, t.Edit, size_t(t.Cursor.Layout.FRecordBufferSize));
        TVexNavigationInfo nav;
        nav.IndexID = t.IndexID("G");
        nav.GetRecordMode = mode;
        nav.RecordID = {gone, 0};
        nav.RecordBuffer = t.Buffer;
        t.Indexes().GetRecordBuffer(kSession, nav, nullptr, 0);  // answers by the closest
        ASSERT_EQ(nav.GetRecordResult, grrOK);
        EXPECT_EQ(byGroup[nav.RecordID.PageNo], mode == grmNext ? 30 : 10);
    }
    // Beyond both ends.
    t.Set(t.Buffer, {0, "n", 40});
    TVexNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = t.Buffer;
    t.Index("G").GetClosestRecordBuffer(kSession, nav, nullptr, 0);
    EXPECT_EQ(nav.GetRecordResult, grrEOF);
    EXPECT_TRUE(nav.LastPosition);
    t.Set(t.Buffer, {0, "n", 5});
    nav.GetRecordMode = grmPrior;
    t.Index("G").GetClosestRecordBuffer(kSession, nav, nullptr, 0);
    EXPECT_EQ(nav.GetRecordResult, grrBOF);
    EXPECT_TRUE(nav.FirstPosition);
}

// Scans: every condition at, between and beyond keys, both directions, against the stored
// records filtered and sorted the same way.
class Scans : public ::testing::Test {
  protected:
    Scans() : t({{"G", {{"GRP"}}}}) {
        for (int32_t i = 0; i < 90; ++i) t.Insert({i, "n", (i % 9) * 10});  // 0, 10, .., 80
        Key = t.Cursor.AllocateRecordBuffer();
        EndKey = t.Cursor.AllocateRecordBuffer();
    }
    ~Scans() override {
        t.Cursor.FreeRecordBuffer(Key);
        t.Cursor.FreeRecordBuffer(EndKey);
    }

    std::vector<int32_t> Scan(TVexScanSearchCondition* start, TVexScanSearchCondition* end,
                              bool forward) {
        TVexBTreeRecordIndex& index = t.Index("G");
        TVexIndexSearchInfo* info = index.CreateSearchInfo();
        std::vector<int32_t> out;
        TVexPageItemID id;
        for (bool restart = true;
             index.FindRecord(kSession, restart, forward, start, end, t.Buffer, id, info);
             restart = false)
            out.push_back(id.PageNo);
        index.FreeSearchInfo(info);
        return out;
    }
    std::vector<int32_t> Expected(bool (*keep)(int32_t group, int32_t key), int32_t key,
                                  bool forward) {
        std::vector<int32_t> out;
        for (int32_t record :
             t.Sorted([](const Values&a, const Values&b) { return a.Group < b.Group; }))
            if (keep(*t.Stored[record].Group, key)) out.push_back(record);
        return forward ? out : Reversed(out);
    }
    TVexScanSearchCondition Condition(uint8_t* buffer, TVexSearchCondition c, int32_t group) {
        t.Set(buffer, {0, "", group});
        TVexScanSearchCondition condition(true);
        condition.Condition = c;
        condition.KeyRecordBuffer = buffer;
        condition.KeyFieldCount = 1;
        return condition;
    }

    IndexedTable t;
    uint8_t* Key = nullptr;
    uint8_t* EndKey = nullptr;
};

TEST_F(Scans, EveryConditionAtBetweenAndBeyondKeys) {
    struct Case {
        TVexSearchCondition Condition;
        bool (*Keep)(int32_t, int32_t);
    };
    const Case cases[] = {
        {scEqual, [](int32_t g, int32_t k) { return g == k; }},
        {scLower, [](int32_t g, int32_t k) { return g < k; }},
        {scGreater, [](int32_t g, int32_t k) { return g > k; }},
        {scLowerEqual, [](int32_t g, int32_t k) { return g <= k; }},
        {scGreaterEqual, [](int32_t g, int32_t k) { return g >= k; }},
    };
    for (const Case& c : cases)
        for (const int32_t key : {-5, 0, 30, 35, 80, 95})
            for (const bool forward : {true, false}) {
                TVexScanSearchCondition start = Condition(Key, c.Condition, key);
                EXPECT_EQ(Scan(&start, nullptr, forward), Expected(c.Keep, key, forward))
                    << "condition " << int(c.Condition) << " key " << key << " fwd " << forward;
            }
    // No condition: the whole index.
    EXPECT_EQ(Scan(nullptr, nullptr, true),
              Expected([](int32_t, int32_t) { return true; }, 0, true));
}

TEST_F(Scans, RangeBetweenTwoConditionsAndTheirEstimate) {
    TVexScanSearchCondition low = Condition(Key, scGreaterEqual, 20);
    TVexScanSearchCondition high = Condition(EndKey, scLower, 60);
    const auto inRange = [](int32_t g, int32_t) { return g >= 20 && g < 60; };
    EXPECT_EQ(Scan(&low, &high, true), Expected(inRange, 0, true));

    TVexBTreeRecordIndex& index = t.Index("G");
    EXPECT_EQ(index.CompareConditions(&low, &high), -1);
    EXPECT_EQ(index.CompareConditions(&high, &low), 1);
    const int64_t estimate = index.GetApproxRangeRecordCount(kSession, 90, &high, &low);
    EXPECT_NEAR(double(estimate), 40.0, 15.0);
    TVexScanSearchCondition all1 = Condition(Key, scGreaterEqual, -1);
    TVexScanSearchCondition all2 = Condition(EndKey, scLowerEqual, 100);
    const int64_t whole = index.GetApproxRangeRecordCount(kSession, 90, &all1, &all2);
    EXPECT_LE(whole, 90);
    EXPECT_GE(whole, 80);
    TVexScanSearchCondition none = Condition(EndKey, scLower, -1);
    EXPECT_EQ(index.GetApproxRangeRecordCount(kSession, 90, &all1, &none), 0);
}

// An index keeps the state of the last scan that ended for the next one. A scan stopped half
// way through a range, backwards, leaves its end, direction and position behind: the next scan
// starts as a new one, and two scans open at once keep their own states.
TEST_F(Scans, AScanAfterAnotherStartsAsANewOne) {
    TVexBTreeRecordIndex& index = t.Index("G");
    TVexScanSearchCondition low = Condition(Key, scGreaterEqual, 20);
    TVexScanSearchCondition high = Condition(EndKey, scLower, 60);
    uint8_t* OtherKey = t.Cursor.AllocateRecordBuffer();
    TVexPageItemID id;
    for (int round = 0; round < 3; ++round) {
        TVexIndexSearchInfo* info = index.CreateSearchInfo();
        for (int step = 0; step < 5; ++step)
            ASSERT_TRUE(
                index.FindRecord(kSession, step == 0, false, &low, &high, t.Buffer, id, info));
        index.FreeSearchInfo(info);
        // No end this time, the other way.
        EXPECT_EQ(Scan(&low, nullptr, true),
                  Expected([](int32_t g, int32_t) { return g >= 20; }, 0, true))
            << round;
        TVexScanSearchCondition equal = Condition(OtherKey, scEqual, 30);
        EXPECT_EQ(Scan(&equal, nullptr, false),
                  Expected([](int32_t g, int32_t) { return g == 30; }, 0, false))
            << round;
    }
    t.Cursor.FreeRecordBuffer(OtherKey);
    // Two at once, stepped in turns.
    TVexScanSearchCondition from70 = Condition(EndKey, scGreaterEqual, 70);
    TVexScanSearchCondition below20 = Condition(Key, scLower, 20);
    TVexIndexSearchInfo* up = index.CreateSearchInfo();
    TVexIndexSearchInfo* down = index.CreateSearchInfo();
    ASSERT_NE(up, down);
    std::vector<int32_t> gotUp, gotDown;
    TVexPageItemID upID, downID;
    bool upMore = true, downMore = true;
    for (bool restart = true; upMore || downMore; restart = false) {
        if (upMore && (upMore = index.FindRecord(kSession, restart, true, &from70, nullptr,
                                                 t.Buffer, upID, up)))
            gotUp.push_back(upID.PageNo);
        if (downMore && (downMore = index.FindRecord(kSession, restart, false, &below20, nullptr,
                                                     t.Buffer, downID, down)))
            gotDown.push_back(downID.PageNo);
    }
    index.FreeSearchInfo(up);
    index.FreeSearchInfo(down);
    EXPECT_EQ(gotUp, Expected([](int32_t g, int32_t) { return g >= 70; }, 0, true));
    EXPECT_EQ(gotDown, Expected([](int32_t g, int32_t) { return g < 20; }, 0, false));
}

TEST_F(Scans, GoesOnFromTheCursorsRecord) {
    // Records of group 40 in index order; the scan for >= 40 starting from the third of them
    // returns the ones after it; starting from a record before the range, the whole range.
    const std::vector<int32_t> from40 =
        Expected([](int32_t g, int32_t) { return g >= 40; }, 0, true);
    TVexScanSearchCondition start = Condition(Key, scGreaterEqual, 40);
    TVexBTreeRecordIndex& index = t.Index("G");
    for (const auto& [cursorRecord, expected] :
         {std::pair{from40[2], std::vector<int32_t>(from40.begin() + 3, from40.end())},
          std::pair{t.Sorted(ByID)[0], from40}}) {
        TVexIndexSearchInfo* info = index.CreateSearchInfo();
        TVexPageItemID id{cursorRecord, 0};
        t.Set(t.Buffer, t.Stored[cursorRecord]);
        std::vector<int32_t> got;
        while (index.FindRecord(kSession, false, true, &start, nullptr, t.Buffer, id, info))
            got.push_back(id.PageNo);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(info->Forward);
        index.FreeSearchInfo(info);
    }
}

TEST(RecordIndex, CutTextScansAgreeWithWholeValuesUnderTheCollation) {
    for (const bool noCase : {false, true}) {
        IndexedTable t({{"T", {{"NAME", false, noCase, 4}}}});
        static const char* const kLetters[] = {"a", "A", "\xc3\xa1", "b", "B", "\xc3\xa9", "e"};
        std::mt19937 gen(11);
        std::vector<std::string> names;
        for (int i = 0; i < 150; ++i) {
            std::string s;
            for (int n = 1 + int(gen() % 7); n > 0; --n) s += kLetters[gen() % 7];
            names.push_back(s);
            t.Insert({i, s, 0});
        }
        const auto compare = [&](const std::string& a, const std::string& b) {
            return rtl::CompareTextUtf8(a, b, noCase);
        };
        std::vector<int32_t> whole = t.Sorted(
            [&](const Values& a, const Values& b) { return compare(*a.Name, *b.Name) < 0; });
        const std::vector<int32_t> walked = t.Walk("T", true);
        ASSERT_EQ(walked.size(), whole.size());
        for (size_t i = 1; i < walked.size(); ++i)
            EXPECT_LE(compare(*t.Stored[walked[i - 1]].Name, *t.Stored[walked[i]].Name), 0);
        uint8_t* key = t.Cursor.AllocateRecordBuffer();
        for (int probe = 0; probe < 12; ++probe) {
            const std::string& value = names[gen() % names.size()];
            for (const TVexSearchCondition c : {scEqual, scLower, scGreaterEqual}) {
                t.Set(key, {0, value, 0});
                TVexScanSearchCondition start(true);
                start.Condition = c;
                start.KeyRecordBuffer = key;
                start.KeyFieldCount = 1;
                TVexBTreeRecordIndex& index = t.Index("T");
                TVexIndexSearchInfo* info = index.CreateSearchInfo();
                std::multiset<int32_t> got, expected;
                TVexPageItemID id;
                for (bool restart = true;
                     index.FindRecord(kSession, restart, true, &start, nullptr, t.Buffer, id, info);
                     restart = false)
                    got.insert(id.PageNo);
                index.FreeSearchInfo(info);
                for (const auto& [record, v] : t.Stored) {
                    const int r = compare(*v.Name, value);
                    if ((c == scEqual && r == 0) || (c == scLower && r < 0) ||
                        (c == scGreaterEqual && r >= 0))
                        expected.insert(record);
                }
                EXPECT_EQ(got, expected) << value << " condition " << int(c);
            }
        }
        t.Cursor.FreeRecordBuffer(key);
    }
}

TEST(RecordIndex, PartialKeyFindsEveryValueThatBeginsWithIt) {
    IndexedTable t({{"T", {{"NAME", false, false, 3}}}});
    for (const char* name : {"aa", "ab", "abc", "abzzzzz", "abzzzzy", "b", "a"})
        t.Insert({0, name, 0});
    uint8_t* key = t.Cursor.AllocateRecordBuffer();
    t.Set(key, {0, "ab", 0});
    TVexScanSearchCondition prefix(true);
    prefix.Condition = scEqual;
    prefix.KeyRecordBuffer = key;
    prefix.KeyFieldCount = 1;
    prefix.PartialCompare = true;
    TVexBTreeRecordIndex& index = t.Index("T");
    for (const bool forward : {true, false}) {
        TVexIndexSearchInfo* info = index.CreateSearchInfo();
        std::vector<std::string> got;
        TVexPageItemID id;
        for (bool restart = true;
             index.FindRecord(kSession, restart, forward, &prefix, nullptr, t.Buffer, id, info);
             restart = false)
            got.push_back(*t.Stored[id.PageNo].Name);
        index.FreeSearchInfo(info);
        std::vector<std::string> expected{"ab", "abc", "abzzzzy", "abzzzzz"};
        if (!forward) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(index.KeyRef()->FCompareLengths, std::vector<int32_t>{-1});  // switched off again
    t.Cursor.FreeRecordBuffer(key);
}

TEST(RecordIndex, DistinctHidesRepeatedLeadingColumnsOfVisibleRecords) {
    IndexedTable t({{"GI", {{"GRP"}, {"ID"}}}});
    for (int32_t i = 0; i < 80; ++i)
        t.Insert({i, "n", i % 5 == 0 ? std::optional<int32_t>{} : i % 3});
    TVexBTreeRecordIndex& index = t.Index("GI");
    const int32_t indexID = t.IndexID("GI");
    const std::vector<int32_t> order = t.Walk("GI", true);
    // Every record visible, by its position in the index.
    TVexRecordBitmap bitmap(t.Table);
    std::vector<TVexKeyPath> positions(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        t.Set(t.Buffer, t.Stored[order[i]]);
        ASSERT_TRUE(index.GetIndexPosition(kSession, {order[i], 0}, t.Buffer, &positions[i]));
        bitmap.ShowRecord(indexID, &positions[i]);
    }
    ASSERT_EQ(bitmap.GetRecordCount(), 80);
    index.ApplyDistinctToRecordBitmap(kSession, &bitmap, 1);
    // Visible: the first record of every group in index order (NULL, 0, 1, 2).
    std::vector<int32_t> visible;
    for (size_t i = 0; i < order.size(); ++i)
        if (bitmap.IsRecordVisible(indexID, &positions[i])) visible.push_back(order[i]);
    EXPECT_EQ(bitmap.GetRecordCount(), 4);
    ASSERT_EQ(visible.size(), 4u);
    EXPECT_FALSE(t.Stored[visible[0]].Group.has_value());
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(*t.Stored[visible[i]].Group, int32_t(i - 1));
    EXPECT_EQ(index.KeyRef()->CompareFieldCount(), 2);  // restored
}

TEST(RecordIndex, BuildsFromExistingRecordsAndRefusesKeysPagesCannotHold) {
    IndexedTable t({});
    for (int32_t i = 0; i < 50; ++i) t.Insert({49 - i, "n", i});
    TVexIndexDef def;
    IndexedTable::FillIndexDef(def, {"LATE", {{"ID"}}});
    t.Indexes().CreateIndex(&t.Cursor, &def);
    EXPECT_NE(def.FRootPageNo, -1);
    EXPECT_EQ(t.Walk("LATE", true), t.Sorted(ByID));

    // Keys larger than what a 256-byte page holds (two node entries): refused, nothing kept.
    const size_t pages = t.StoredPages();
    TVexIndexDef wide;
    IndexedTable::FillIndexDef(
        wide,
        {"WIDE",
         {{"NAME", false, false, 200}, {"NAME", false, false, 200}, {"NAME", false, false, 200}}});
    EXPECT_EQ(ErrorOf([&] { t.Indexes().CreateIndex(&t.Cursor, &wide); }),
              err::IndexKeyTooLarge.Code);
    EXPECT_EQ(t.Indexes().FIndexDefs.GetIndexDefByName("WIDE"), nullptr);
    EXPECT_EQ(t.StoredPages(), pages);

    // A build that fails half-way gives back the pages it took.
    t.Records().NextReadsBeforeFailure = 30;
    TVexIndexDef broken;
    IndexedTable::FillIndexDef(broken, {"BROKEN", {{"GRP"}}});
    EXPECT_THROW(t.Indexes().CreateIndex(&t.Cursor, &broken), std::runtime_error);
    EXPECT_EQ(t.Indexes().FIndexDefs.GetIndexDefByName("BROKEN"), nullptr);
    EXPECT_EQ(t.StoredPages(), pages);
}

TEST(RecordIndex, NarrowNodesStayShallow) {
    // Keys of 46 bytes: three entries to a node, four to a leaf of a 256-byte page. Nodes of
    // two entries made a level per few keys added in order, until the path overflowed.
    IndexedTable t({{"W", {{"NAME"}, {"NAME"}}}});
    for (int32_t i = 0; i < 300; ++i) t.Insert({i, "name " + std::to_string(i * 7919 % 300), 0});
    t.Index("W").CheckIntegrity(kSession);
    EXPECT_EQ(t.Walk("W", true).size(), 300u);
    // Equal keys: the entries are ordered by record ID alone.
    IndexedTable same({{"W", {{"NAME"}, {"NAME"}}}});
    for (int32_t i = 0; i < 300; ++i) same.Insert({i, "n", 0});
    same.Index("W").CheckIntegrity(kSession);
    EXPECT_EQ(same.Walk("W", true), same.Sorted(ByID));
    TVexKeyPath last;
    same.Set(same.Buffer, same.Stored.rbegin()->second);
    ASSERT_TRUE(same.Index("W").GetIndexPosition(kSession, {same.Stored.rbegin()->first, 0},
                                                 same.Buffer, &last));
    EXPECT_LE(last.Count, 10);

    // Keys of 69 bytes would leave room for two node entries: refused.
    TVexIndexDef narrow;
    IndexedTable::FillIndexDef(narrow, {"NARROW", {{"NAME"}, {"NAME"}, {"NAME"}}});
    EXPECT_EQ(ErrorOf([&] { same.Indexes().CreateIndex(&same.Cursor, &narrow); }),
              err::IndexKeyTooLarge.Code);
}

TEST(RecordIndex, TemporaryIndexRebuildKeepsTheRootItsDefinitionNames) {
    IndexedTable t({});
    for (int32_t i = 0; i < 40; ++i) t.Insert({i, "n", 40 - i});
    const TVexStrings fields{"GRP"}, order{"ASC"}, cases{"CASE"};
    const int32_t id = t.Indexes().CreateTemporaryIndex(&t.Cursor, &fields, &order, &cases);
    const TVexIndexDef* def = t.Indexes().FIndexDefs.GetIndexDefByObjectId(id);
    const int32_t root = def->FRootPageNo;
    // A record that reaches the table past the index manager makes the index stale.
    t.Set(t.Buffer, {100, "n", 0});
    TVexPageItemID added;
    t.Records().AddRecord(kSession, t.Buffer, added);
    t.Stored[added.PageNo] = {100, "n", 0};
    bool changed = false;
    t.Indexes().SynchronizeTemporaryIndexes(&t.Cursor, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(def->FRootPageNo, root);
    // Reopened from the manager's definition, the index reads the rebuilt tree.
    t.Indexes().CloseIndex(id);
    const auto byGroup = [](const Values& a, const Values& b) { return a.Group < b.Group; };
    EXPECT_EQ(t.Walk(def->FName, true), t.Sorted(byGroup));
}

// A temporary index is built from its records sorted first (in runs through a file when they
// outgrow the build's memory): its tree must read as the same index built key by key, also with
// many equal keys, NULLs, descending and cut text columns, and a build that fails half-way must
// give back its pages.
TEST(RecordIndex, TemporaryIndexBuiltFromSortedRunsReadsAsOneBuiltKeyByKey) {
    struct BuildCase {
        const char* Name;
        std::vector<ColumnSpec> Columns;
        int64_t WorkingBytes;
    };
    const BuildCase cases[] = {
        {"one run", {{"GRP"}, {"NAME"}}, int64_t{1} << 20},
        {"many runs", {{"GRP"}, {"NAME"}}, 1500},
        {"descending text in runs", {{"NAME", true}, {"GRP", true}}, 700},
        {"cut text keys", {{"NAME", true, false, 3}}, 700},
        {"integers and NULLs in runs", {{"GRP"}}, 700},
        {"descending integers and NULLs in runs", {{"GRP", true}, {"ID", true}}, 700},
    };
    const int64_t saved = TVexBTreeRecordIndex::BuildWorkingBytes;
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVexBTreeRecordIndex::BuildWorkingBytes = c.WorkingBytes;
        IndexedTable t({});
        for (int32_t i = 0; i < 600; ++i) {
            const int32_t g = i * 7919 % 13;
            std::optional<std::string> name;
            if (i % 17 != 0) name = "name" + std::to_string(g * 3 % 7);
            t.Insert({i, name, g == 5 ? std::nullopt : std::optional<int32_t>(g)});
        }
        TVexIndexDef temporary, plain;
        IndexedTable::FillIndexDef(temporary, {"SORTED", c.Columns});
        temporary.FTemporary = true;
        IndexedTable::FillIndexDef(plain, {"PLAIN", c.Columns});
        t.Indexes().CreateIndex(&t.Cursor, &temporary);
        t.Indexes().CreateIndex(&t.Cursor, &plain);
        t.Index("SORTED").CheckIntegrity(kSession);
        const std::vector<int32_t> walk = t.Walk("SORTED", true);
        EXPECT_EQ(walk.size(), 600u);
        EXPECT_EQ(walk, t.Walk("PLAIN", true));
        EXPECT_EQ(t.Walk("SORTED", false), t.Walk("PLAIN", false));

        // Failing half-way through the records: no definition and no page is left.
        const size_t pages = t.StoredPages();
        t.Records().NextReadsBeforeFailure = 450;
        const TVexStrings byID{"ID"}, asc{"ASC"}, cased{"CASE"};
        EXPECT_THROW(t.Indexes().CreateTemporaryIndex(&t.Cursor, &byID, &asc, &cased),
                     std::runtime_error);
        t.Records().NextReadsBeforeFailure = -1;
        EXPECT_EQ(t.Indexes().FIndexDefs.GetCount(), 2);
        EXPECT_EQ(t.StoredPages(), pages);
    }
    TVexBTreeRecordIndex::BuildWorkingBytes = saved;
}

// A sorted build puts each entry at the end of the last leaf without descending, and a full leaf
// keeps its entries when the next one starts a new leaf: the tree reads as the one built record
// by record, and every leaf but the last is full (a build record by record leaves them half
// full). A text key cut to 3 bytes ties on its prefix everywhere: the whole values decide.
TEST(RecordIndex, SortedBuildFillsEveryLeafButTheLast) {
    struct KeyCase {
        const char* Name;
        ColumnSpec Column;
    };
    const KeyCase cases[] = {{"integer", {"GRP"}}, {"cut text", {"NAME", false, false, 3}}};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        IndexedTable t({});
        for (int32_t i = 0; i < 900; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "name%04d", i / 7);
            t.Insert({i, std::string(name), i / 7});
        }
        TVexIndexDef temporary, plain;
        IndexedTable::FillIndexDef(temporary, {"SORTED", {c.Column}});
        temporary.FTemporary = true;
        IndexedTable::FillIndexDef(plain, {"PLAIN", {c.Column}});
        t.Indexes().CreateIndex(&t.Cursor, &temporary);
        t.Indexes().CreateIndex(&t.Cursor, &plain);
        t.Index("SORTED").CheckIntegrity(kSession);
        EXPECT_EQ(t.Walk("SORTED", true), t.Walk("PLAIN", true));
        EXPECT_EQ(t.Walk("SORTED", false), t.Walk("PLAIN", false));
        // Leaf page -> its entry count, for the leaf of every record.
        const auto leaves = [&](const std::string& index, int32_t& depth) {
            std::map<int32_t, int32_t> found;
            for (const auto& [pageNo, values] : t.Stored) {
                t.Set(t.Buffer, values);
                TVexKeyPath path;
                EXPECT_TRUE(
                    t.Index(index).GetIndexPosition(kSession, {pageNo, 0}, t.Buffer, &path));
                found[path.Last().PageNo] = path.Last().EntryCount;
                depth = std::max(depth, path.Count);
            }
            return found;
        };
        int32_t depth = 0, plainDepth = 0;
        const std::map<int32_t, int32_t> sorted = leaves("SORTED", depth);
        const std::map<int32_t, int32_t> byOne = leaves("PLAIN", plainDepth);
        int32_t full = 0, notFull = 0, total = 0;
        for (const auto& [pageNo, count] : sorted) full = std::max(full, count);
        for (const auto& [pageNo, count] : sorted) {
            total += count;
            if (count < full) ++notFull;
        }
        EXPECT_EQ(total, 900);
        EXPECT_LE(notFull, 1);  // the last leaf only
        EXPECT_EQ(sorted.size(), size_t((900 + full - 1) / full));
        EXPECT_LT(sorted.size(), byOne.size());
        EXPECT_GE(depth, 3);  // leaves, nodes and the root: splits reached every level
    }
}

TEST(RecordIndex, EmptyAndDroppedIndexesAndBadArguments) {
    IndexedTable t({{"BY_ID", {{"ID"}}, true}});
    TVexBTreeRecordIndex& index = t.Index("BY_ID");
    EXPECT_TRUE(t.Walk("BY_ID", true).empty());  // grrError on an empty index
    EXPECT_EQ(ErrorOf([&] { index.GetRecordIDByRecNo(kSession, 1); }), err::IndexEmptyRecNo.Code);
    const int32_t a = t.Insert({1, "n", 0});
    t.Insert({2, "n", 0});

    TVexNavigationInfo nav;
    nav.RecordBuffer = t.Buffer;
    nav.GetRecordMode = grmCurrent;
    EXPECT_EQ(ErrorOf([&] { index.GetRecordBuffer(kSession, nav, nullptr, 0); }),
              err::IndexGetRecordModeCurrent.Code);
    EXPECT_EQ(ErrorOf([&] { index.ApplyDistinctToRecordBitmap(kSession, nullptr, 1); }),
              err::IndexDistinctNoBitmap.Code);
    TVexPageItemID id;
    EXPECT_EQ(ErrorOf([&] {
                  index.FindRecord(kSession, true, true, nullptr, nullptr, t.Buffer, id, nullptr);
              }),
              err::IndexFindNoSearchInfo.Code);
    TVexIndexSearchInfo* info = index.CreateSearchInfo();
    ASSERT_TRUE(index.FindRecord(kSession, true, true, nullptr, nullptr, t.Buffer, id, info));
    EXPECT_EQ(ErrorOf([&] {
                  index.FindRecord(kSession, true, true, nullptr, nullptr, t.Buffer, id, info);
              }),
              err::IndexFindRestartInitialized.Code);
    index.FreeSearchInfo(info);
    TVexKeyPath path;
    EXPECT_EQ(ErrorOf([&] { index.CompareRecordPositionsInIndex(nullptr, &path); }),
              err::IndexComparePosition1Nil.Code);
    EXPECT_EQ(ErrorOf([&] { index.CompareRecordPositionsInIndex(&path, nullptr); }),
              err::IndexComparePosition2Nil.Code);
    EXPECT_EQ(ErrorOf([&] { index.GetRecordIDByIndexPosition(kSession, &path, id); }),
              err::IndexPositionInvalid.Code);
    path.FillItemsByBitmapRecNo(9, index.GetMaxEntriesPerPage());  // entry 8 of a 2-entry leaf
    EXPECT_EQ(ErrorOf([&] { index.GetRecordIDByIndexPosition(kSession, &path, id); }),
              err::IndexPositionInvalid.Code);

    // Entries that are not there.
    t.Set(t.Buffer, {7, "n", 0});
    t.Cursor.Buffers.FCurrentRecordBuffer = t.Buffer;
    t.Cursor.Position.CurrentRecordID = {a, 0};
    EXPECT_EQ(ErrorOf([&] { index.DeleteRecord(&t.Cursor); }), err::IndexDeleteNotFound.Code);
    t.Set(t.Edit, {7, "n", 0});
    t.Set(t.Buffer, {8, "n", 0});
    t.Cursor.Buffers.FEditRecordBuffer = t.Edit;
    EXPECT_EQ(ErrorOf([&] { index.UpdateRecord(&t.Cursor, true); }), err::IndexUpdateNotFound.Code);

    // Emptied, then dropped: every entry point names its own error.
    index.EmptyIndex(kSession);
    EXPECT_TRUE(t.Walk("BY_ID", true).empty());
    index.DropIndex(kSession);
    EXPECT_EQ(t.StoredPages(), 0u);
    nav.GetRecordMode = grmNext;
    struct Case {
        const TVexError& Error;
        std::function<void()> Call;
    };
    TVexScanSearchCondition condition(true);
    condition.KeyRecordBuffer = t.Buffer;
    const Case cases[] = {
        {err::IndexDropNoTree, [&] { index.DropIndex(kSession); }},
        {err::IndexEmptyNoTree, [&] { index.EmptyIndex(kSession); }},
        {err::IndexGetRecordNoTree, [&] { index.GetRecordBuffer(kSession, nav, nullptr, 0); }},
        {err::IndexClosestNoTree, [&] { index.GetClosestRecordBuffer(kSession, nav, nullptr, 0); }},
        {err::IndexPositionNoTree, [&] { index.GetIndexPosition(kSession, id, t.Buffer, &path); }},
        {err::IndexRangeCountNoTree,
         [&] { index.GetApproxRangeRecordCount(kSession, 2, &condition, &condition); }},
        {err::IndexCanInsertNoTree, [&] { index.CanInsertRecord(kSession, t.Buffer); }},
        {err::IndexInsertNoTree, [&] { index.InsertRecord(&t.Cursor); }},
        {err::IndexFirstNoTree, [&] { index.GetRecordIDByRecNo(kSession, 1); }},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Error.Code) << c.Error.Code;
}

}  // namespace
}  // namespace vex
