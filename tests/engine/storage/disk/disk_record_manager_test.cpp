// Record pages and the disk record manager over a real file: slot layout, pages filled and
// freed, navigation across pages and over vanished pages, record numbers.
#include "engine/storage/disk/disk_record_manager.h"

#include <cstring>
#include <functional>
#include <map>

#include "engine/storage/disk/small_record_page.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/field_manager.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
constexpr int32_t kTableID = 77;

// A page holds one bit per slot, rounded up to whole bytes, and the records themselves. For
// 100-byte records, 40 take 5 + 4000 = 4005 of 4056 bytes, while 41 would need 4100 for the
// records alone. A size of 4055 gives 0 although 1 + 4055 equals the area, so the inequality below
// is a bound and not the exact rule.
TEST(SmallRecordPage, SlotsPerPage) {
    EXPECT_EQ(MaxRecordsOnPage(4056, 100), 40);
    EXPECT_EQ(MaxRecordsOnPage(4056, 4054), 1);
    EXPECT_EQ(MaxRecordsOnPage(4056, 4055), 0);
    for (int32_t size : {1, 7, 8, 13, 100, 1000})
        for (int32_t area : {88, 984, 4056}) {
            const int32_t max = MaxRecordsOnPage(area, size);
            EXPECT_LE((max + 7) / 8 + int64_t{max} * size, area) << size << " " << area;
        }
}

// The fixture is a table with an integer and a string field, whose rows are wide enough that a
// 1024-byte page takes only a few. Rows are built in the memory layout from an integer ID, and the
// tests recognise them by reading that ID back.
class DiskRecordManagerTest : public test::DBFileTest {
  protected:
    void SetUp() override {
        test::DBFileTest::SetUp();
        PM = Create(1024, 8);
        Fields = std::make_unique<TVexBaseFieldManager>(nullptr);
        AddField("ID", aftInteger);
        AddField("NAME", aftString, 150);
        // Offsets and buffer sizes depend on the complete field list, so this follows the last
        // AddField and comes before the sizes are read. Row and IdOf use the same offsets.
        Fields->RecalcFieldOffsets();
        Mem = Fields->FFieldDefs.GetMemoryRecordBufferSize();
        Records = std::make_unique<TVexDiskRecordManager>(*PM, *Fields, kTableID);
        Records->Init(Mem, Fields->FFieldDefs.GetDiskRecordBufferSize(),
                      Fields->FFieldDefs.GetCount());
        // The index is created and committed under the system session before any test adds
        // records, which the tests do as session 0.
        Records->CreateRecordPageIndex();
        PM->ApplyChanges(SystemSessionID);
    }
    void AddField(const std::string& name, TVexAdvancedFieldType type, int32_t size = 0) {
        TVexFieldDef* def = Fields->FFieldDefs.AddCreated();
        def->SetName(name);
        def->SetFieldDefDataType(type, size);
    }
    // The row starts as zeros, so bytes outside the two values are the same for equal IDs and
    // whole buffers can be compared. The name is copied with its terminator.
    std::vector<uint8_t> Row(int32_t id) const {
        std::vector<uint8_t> row(static_cast<size_t>(Mem), 0);
        const auto& defs = Fields->FFieldDefs;
        std::memcpy(row.data() + defs.GetDef(0)->FMemoryOffset, &id, 4);
        const std::string name = "row " + std::to_string(id);
        std::memcpy(row.data() + defs.GetDef(1)->FMemoryOffset, name.c_str(), name.size() + 1);
        return row;
    }
    int32_t IdOf(const std::vector<uint8_t>& row) const {
        int32_t id = 0;
        std::memcpy(&id, row.data() + Fields->FFieldDefs.GetDef(0)->FMemoryOffset, 4);
        return id;
    }
    TVexPageItemID Add(int32_t id) {
        TVexPageItemID rid;
        EXPECT_TRUE(Records->AddRecord(0, Row(id).data(), rid));
        return rid;
    }
    // Every record id in navigation order, forwards or backwards.
    std::vector<int32_t> Walk(bool forward) {
        // The position lives in info, which carries the current record from one call to the next.
        // GetRecordBuffer has to clear the first or last flag itself: the loop never does, and
        // with the flag still set it would get the same record forever.
        std::vector<int32_t> ids;
        std::vector<uint8_t> buf(static_cast<size_t>(Mem));
        TVexNavigationInfo info;
        info.RecordBuffer = buf.data();
        (forward ? info.FirstPosition : info.LastPosition) = true;
        for (;;) {
            info.GetRecordMode = forward ? grmNext : grmPrior;
            Records->GetRecordBuffer(0, info);
            if (info.GetRecordResult != grrOK) break;
            ids.push_back(IdOf(buf));
        }
        EXPECT_EQ(info.GetRecordResult, forward ? grrEOF : grrBOF);
        return ids;
    }
    // No record buffer is given, so the call only moves: callers look at the result and the record
    // ID.
    TVexNavigationInfo Move(TVexGetRecordMode mode, TVexPageItemID from) {
        TVexNavigationInfo info;
        info.GetRecordMode = mode;
        info.RecordID = from;
        Records->GetRecordBuffer(0, info);
        return info;
    }

    // Records refers to the other two objects, so it is declared after them and destroyed before
    // them.
    std::unique_ptr<TVexDiskPageManager> PM;
    std::unique_ptr<TVexBaseFieldManager> Fields;
    std::unique_ptr<TVexDiskRecordManager> Records;
    int32_t Mem = 0;
};

TEST_F(DiskRecordManagerTest, EmptyTableAnswersEndInEveryMode) {
    // Even grmPrior answers grrEOF on an empty table, whereas running off the front of a filled
    // one gives grrBOF, as Walk expects.
    for (auto mode : {grmCurrent, grmNext, grmPrior})
        for (bool first : {false, true}) {
            TVexNavigationInfo info;
            info.GetRecordMode = mode;
            info.FirstPosition = first;
            Records->GetRecordBuffer(0, info);
            EXPECT_EQ(info.GetRecordResult, grrEOF);
        }
    TVexDiskRecordManager big(*PM, *Fields, kTableID);
    // A record as large as the whole data area leaves no room for the slot bits, so Init has to
    // refuse it.
    EXPECT_EQ(ErrorOf([&] { big.Init(Mem, PM->PageDataSize(), 2); }),
              err::RecordTooLargeForPage.Code);
}

TEST_F(DiskRecordManagerTest, PagesFillFreeAndNavigate) {
    const int32_t max = Records->MaxRecordsOnPage();
    ASSERT_GT(max, 2);
    std::vector<TVexPageItemID> ids;
    // Exactly three full pages: rows 0 to max - 1 on the first, max to 2 * max - 1 on the second
    // and the rest on the third.
    for (int32_t i = 0; i < 3 * max; ++i) ids.push_back(Add(i));
    EXPECT_EQ(ids[max - 1].PageNo, ids[0].PageNo);
    EXPECT_NE(ids[max].PageNo, ids[0].PageNo);

    // Every page is full: a freed slot is taken again by the next add.
    TVexPageItemID first = ids[0];
    // The delete works on a copy of the ID, so ids[0] remains for the comparison. Repeating it
    // finds a free slot and returns false instead of failing.
    ASSERT_TRUE(Records->DeleteRecord(0, first));
    EXPECT_FALSE(Records->DeleteRecord(0, first));
    // The freed slot is the only space left, so the new row gets the same ID and the list ids
    // stays in row order. The add after it finds everything full and opens a fourth page.
    EXPECT_EQ(Add(0), ids[0]);
    ids.push_back(Add(3 * max));
    EXPECT_NE(ids.back().PageNo, ids[2 * max].PageNo);
    EXPECT_EQ(Records->FRecordCount, 3 * max + 1);
    PM->ApplyChanges(0);

    std::vector<int32_t> expected(static_cast<size_t>(3 * max + 1));
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i);
    // Pages are handed out in rising order, so page order is insertion order here.
    EXPECT_EQ(Walk(true), expected);
    EXPECT_EQ(Walk(false), std::vector<int32_t>(expected.rbegin(), expected.rend()));

    // Record numbers both ways.
    TVexPageItemID rid;
    // Record numbers start at 1 while ids starts at 0. ids[max + 2] is the third record of the
    // second page, with max + 2 records before it, hence number max + 3.
    Records->SetRecNo(0, 1, rid);
    EXPECT_EQ(rid, ids[0]);
    int64_t recNo = 0;
    Records->GetRecNo(0, ids[max + 2], recNo);
    EXPECT_EQ(recNo, max + 3);

    // Update changes the stored row; a free slot is refused.
    ASSERT_TRUE(Records->UpdateRecord(0, Row(2000).data(), ids[1]));
    std::vector<uint8_t> buf(static_cast<size_t>(Mem));
    // The first call only positions on the record, having no buffer. The second, still in
    // grmCurrent mode, reads the same record into buf.
    TVexNavigationInfo cur = Move(grmCurrent, ids[1]);
    cur.RecordBuffer = buf.data();
    Records->GetRecordBuffer(0, cur);
    ASSERT_EQ(cur.GetRecordResult, grrOK);
    EXPECT_EQ(IdOf(buf), 2000);

    // The last page holds one record: deleting it frees the page. From the vanished record,
    // backwards lands on the table's last record, forwards is the end.
    TVexPageItemID lone = ids.back();
    ASSERT_TRUE(Records->DeleteRecord(0, lone));
    PM->ApplyChanges(0);
    EXPECT_EQ(Move(grmCurrent, lone).GetRecordResult, grrError);
    EXPECT_EQ(Move(grmNext, lone).GetRecordResult, grrEOF);
    const TVexNavigationInfo back = Move(grmPrior, lone);
    EXPECT_EQ(back.GetRecordResult, grrOK);
    // ids.back() is the deleted record, so the one before it, the last row of the third page, is
    // now the table's last.
    EXPECT_EQ(back.RecordID, ids[ids.size() - 2]);
    Records->ValidateRecordPageIndex(0);

    // Repair finds the same pages and count.
    const int64_t count = Records->FRecordCount;
    // The count is compared with the value from before, 3 * max, so a rebuild that missed a page
    // or counted a free slot would show.
    Records->RebuildRecordPageIndex(0);
    EXPECT_EQ(Records->FRecordCount, count);
    Records->ValidateRecordPageIndex(0);
    PM->ApplyChanges(0);

    Records->Empty(0);
    PM->ApplyChanges(0);
    EXPECT_EQ(Records->FRecordCount, 0);
    EXPECT_TRUE(Walk(true).empty());
}

// A walk hands out what stepping record by record gives: the same records in the same order
// with the same bytes, over pages with holes, a page emptied in the middle, from either end or a
// record, stopped early, and while the visits themselves change the page being walked.
class DiskRecordWalkTest : public DiskRecordManagerTest {
  protected:
    // Holds a copy of the bytes, because the walk reuses one buffer for all records. The defaulted
    // comparison covers both the ID and the bytes.
    struct Seen {
        TVexPageItemID RecordID;
        std::vector<uint8_t> Bytes;
        bool operator==(const Seen&) const = default;
    };
    using Change = std::function<void(int32_t id)>;
    // A visit's result: stop after this many records (-1: never).
    std::vector<Seen> Stepped(TVexNavigationInfo info, int32_t stopAfter, const Change& change) {
        std::vector<Seen> seen;
        std::vector<uint8_t> buf(static_cast<size_t>(Mem));
        info.RecordBuffer = buf.data();
        for (;;) {
            // info is a by-value copy, so the same start can be given to Stepped and then to
            // Walked. A stop after stopAfter records leaves the result at grrOK; otherwise the
            // loop ends on the result that goes into Ends.
            Records->GetRecordBuffer(0, info);
            if (info.GetRecordResult != grrOK) break;
            seen.push_back({info.RecordID, buf});
            if (change) change(IdOf(buf));
            if (static_cast<int32_t>(seen.size()) == stopAfter) break;
        }
        Ends.push_back(info);
        return seen;
    }
    std::vector<Seen> Walked(TVexNavigationInfo info, int32_t stopAfter, const Change& change) {
        std::vector<Seen> seen;
        std::vector<uint8_t> buf(static_cast<size_t>(Mem));
        info.RecordBuffer = buf.data();
        // The visit captures the very info that WalkRecords moves, so RecordID and buf already
        // belong to the current record when it runs. The record is saved before the change is
        // made, and returning true stops the walk; with stopAfter at -1 that never happens.
        auto visit = [&] {
            seen.push_back({info.RecordID, buf});
            if (change) change(IdOf(buf));
            return static_cast<int32_t>(seen.size()) == stopAfter;
        };
        Records->WalkRecords(0, info, TVexRecordVisit(visit));
        Ends.push_back(info);
        return seen;
    }
    // Expects exactly one Stepped and one Walked call since the last clearing. Besides the result
    // it compares the position and both flags, so a caller could go on from either end state in
    // the same way.
    void ExpectSameEnds() {
        ASSERT_EQ(Ends.size(), 2u);
        EXPECT_EQ(Ends[0].GetRecordResult, Ends[1].GetRecordResult);
        EXPECT_EQ(Ends[0].RecordID, Ends[1].RecordID);
        EXPECT_EQ(Ends[0].FirstPosition, Ends[1].FirstPosition);
        EXPECT_EQ(Ends[0].LastPosition, Ends[1].LastPosition);
        Ends.clear();
    }
    std::vector<TVexNavigationInfo> Ends;
    std::map<int32_t, TVexPageItemID> Where;
};

TEST_F(DiskRecordWalkTest, WalkGivesWhatSteppingGives) {
    const int32_t max = Records->MaxRecordsOnPage();
    // With 4 slots, IDs 3 and max - 1 would be the same record and its second deletion would fail.
    ASSERT_GT(max, 4);
    for (int32_t i = 0; i < 5 * max; ++i) Where[i] = Add(i);
    // Holes at a page's first and last slot and inside; the third page loses every record.
    for (int32_t id : {0, 3, max - 1, max + 1, 2 * max - 1, 4 * max + 2})
        ASSERT_TRUE(Records->DeleteRecord(0, Where[id]));
    // Emptying the page makes every ID on it name a vanished place, which the start from 2 * max +
    // 5 is there to use.
    for (int32_t id = 2 * max; id < 3 * max; ++id) ASSERT_TRUE(Records->DeleteRecord(0, Where[id]));
    PM->ApplyChanges(0);

    // The stop after max + 3 crosses a page: the first one has lost three records, so max - 3 come
    // from it and six more follow. The wrong end asks for the next record from the last position.
    const struct {
        const char* Name;
        TVexGetRecordMode Mode;
        bool First, Last;
        int32_t From;  // the record to start from; -1: an end
        int32_t StopAfter;
    } cases[] = {
        {"all forward", grmNext, true, false, -1, -1},
        {"all backward", grmPrior, false, true, -1, -1},
        {"forward from a record", grmNext, false, false, max + 4, -1},
        {"backward from a record", grmPrior, false, false, 3 * max + 2, -1},
        {"forward from a deleted record", grmNext, false, false, 3, -1},
        {"backward from the emptied page", grmPrior, false, false, 2 * max + 5, -1},
        {"stopped on a page", grmNext, true, false, -1, max + 3},
        {"stopped at once", grmPrior, false, true, -1, 1},
        {"wrong end", grmNext, false, true, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVexNavigationInfo info;
        info.GetRecordMode = c.Mode;
        info.FirstPosition = c.First;
        info.LastPosition = c.Last;
        if (c.From >= 0) info.RecordID = Where[c.From];
        const auto stepped = Stepped(info, c.StopAfter, {});
        const auto walked = Walked(info, c.StopAfter, {});
        EXPECT_EQ(walked, stepped);
        ExpectSameEnds();
        // Only an unstopped run from the matching end passes every record. Six single deletions
        // and one whole page leave 4 * max - 6, which the manager's own count must equal.
        if (c.StopAfter < 0 && c.From < 0 && !(c.Mode == grmNext && c.Last)) {
            EXPECT_EQ(static_cast<int64_t>(walked.size()), Records->FRecordCount);
        }
    }
}

TEST_F(DiskRecordWalkTest, VisitsThatChangeThePageAreSeenAsSteppingSeesThem) {
    const int32_t max = Records->MaxRecordsOnPage();
    ASSERT_GT(max, 4);
    // Each run changes the table, so it is emptied and filled again before the second one. Where
    // is refilled too, since the new records may lie on other pages.
    const auto build = [&] {
        Records->Empty(0);
        for (int32_t i = 0; i < 3 * max; ++i) Where[i] = Add(i);
        PM->ApplyChanges(0);
    };
    // On the first page the record two ahead goes and the one ahead is rewritten; on the
    // second the next one goes.
    const auto change = [&](int32_t id) {
        // This happens while record 2 is being visited, so a walk that kept an earlier copy of the
        // page would still hand out record 4 and the old row 3.
        if (id == 2) {
            TVexPageItemID gone = Where[4];
            ASSERT_TRUE(Records->DeleteRecord(0, gone));
            ASSERT_TRUE(Records->UpdateRecord(0, Row(1002).data(), Where[3]));
        }
        if (id == max + 1) {
            TVexPageItemID gone = Where[max + 2];
            ASSERT_TRUE(Records->DeleteRecord(0, gone));
        }
    };
    std::vector<int32_t> expected;
    // With max at 6 this gives 0, 1, 2, 1002, 5, 6, 7, 9 and on to 17: records 4 and 8 are gone
    // and 3 shows its new ID.
    for (int32_t i = 0; i < 3 * max; ++i)
        if (i != 4 && i != max + 2) expected.push_back(i == 3 ? 1002 : i);
    const auto ids = [&](const std::vector<Seen>& seen) {
        std::vector<int32_t> out;
        for (const Seen& s : seen) out.push_back(IdOf(s.Bytes));
        return out;
    };
    TVexNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    build();
    // Only the row IDs are compared, as record IDs may differ between the two builds.
    EXPECT_EQ(ids(Stepped(info, -1, change)), expected);
    build();
    EXPECT_EQ(ids(Walked(info, -1, change)), expected);
    // The table was built twice: its pages differ, its end does not.
    for (const TVexNavigationInfo& end : Ends) EXPECT_EQ(end.GetRecordResult, grrEOF);
    PM->ApplyChanges(0);
}

TEST_F(DiskRecordManagerTest, CompareAndCounters) {
    // The page number decides first, so item 7 on page 3 comes before item 0 on page 4; the item
    // number counts only within one page.
    EXPECT_EQ(Records->CompareRecordID({3, 7}, {4, 0}), -1);
    EXPECT_EQ(Records->CompareRecordID({4, 1}, {4, 0}), 1);
    EXPECT_EQ(Records->CompareRecordID({4, 1}, {4, 1}), 0);
    Add(1);
    Add(2);
    std::vector<uint8_t> buf(16);
    int32_t offset = 4;
    Records->SaveMostUpdated(buf.data(), offset);
    // Saving starts at the given offset and moves it past the 8 bytes written, from 4 to 12, so a
    // caller can store more behind them. Loading has to start at the same offset, which is why it
    // is set back to 4.
    EXPECT_EQ(offset, 12);
    // This manager never adds a record or reads a page, so its count and table state of 2 can come
    // only from the saved bytes.
    TVexDiskRecordManager other(*PM, *Fields, kTableID);
    offset = 4;
    other.LoadMostUpdated(buf.data(), offset);
    EXPECT_EQ(other.FRecordCount, 2);
    EXPECT_EQ(other.FTableState, 2);
    PM->ApplyChanges(0);
}

}  // namespace
}  // namespace vex
