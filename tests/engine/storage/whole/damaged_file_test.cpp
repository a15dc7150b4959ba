// Damaged database files: one page of each kind in turn (record page, record page index, BLOB
// pages, table list, system directory, session list, free-space maps, the header) gets bytes
// flipped, counts out of range, links that loop, or is cut off; opening and reading everything
// must then end in the engine's error or in a read, never in a fault, a hang or an allocation
// without bound. In an encrypted file, repair reading (checksum errors ignored, record pages found
// without the page index) still reads every row of the undamaged record pages.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "engine/storage/btree/btree_page.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/whole/blob_shelf.h"
#include "engine/storage/whole/row_store.h"
#include "fixtures/db_file_test.h"
#include "fixtures/largest_allocation.h"
#include "fixtures/locked_database.h"
#include "fixtures/noop_session.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::RowChange;
using test::RowOp;
using test::RowStore;

using TSession = test::TNoOpSession;

constexpr int32_t kPageSize = 512;
constexpr int32_t kRows = 700;
constexpr int32_t kTables = 12;

// What a reader of the whole file got: everything it read, in order, as text.
struct Reading {
    bool RepairNeeded = false;
    // A BLOB reference that named no value: the BLOB manager's callers report that as an error.
    bool MissingBlob = false;
    std::string Content;
};

// Where the test file keeps its parts.
struct Layout {
    int32_t RowRoot = -1;
    int32_t BlobRoot = -1;
    std::vector<TVexPageItemID> Blobs;
};

// Locked throughout: the tests read and damage the file through its page manager directly.
test::LockedDatabase<TVexDiskDatabaseData> Data(const std::string& name,
                                                const std::string& password) {
    auto db = test::MakeLockedDatabase<TVexDiskDatabaseData>();
    db->FDatabaseName = name;
    db->FPassword = {password, craRijndael_128};
    return db;
}

std::vector<uint8_t> BlobBytes(size_t i) {
    return test::RandomBytes(i % 3 == 0 ? 3 * kPageSize + 17 * i : 20 + 9 * i,
                             static_cast<uint32_t>(i));
}

// Opens the file as an application would and reads every table name, row and BLOB.
Reading ReadEverything(const std::string& name, const std::string& password, const Layout& at) {
    Reading r;
    TSession session;
    auto db = Data(name, password);
    db->ConnectSession(&session);
    r.RepairNeeded = session.FRepairNeeded;
    std::ostringstream out;
    TVexStrings tables;
    db->GetTablesList(tables);
    for (const auto& t : tables) out << t << ";";
    RowStore rows(*db->DiskPageManager(), at.RowRoot);
    const test::RowScan scan = rows.Scan();
    for (const auto& [id, version] : scan.Rows) out << id << "v" << version << ",";
    out << "mixed" << scan.MixedRows << "dup" << scan.DuplicateRows << ";";
    test::BlobShelf blobs(*db->DiskPageManager(), test::RowTableID);
    blobs.Blobs.BlobPageIndex().OpenIndex(at.BlobRoot);
    for (const TVexPageItemID& ref : at.Blobs) {
        std::vector<uint8_t> bytes;
        if (blobs.Read(session.FSessionID, ref, bytes))
            out << std::string(bytes.begin(), bytes.end());
        else
            r.MissingBlob = true;
        out << ";";
    }
    db->DisconnectSession(&session);
    r.Content = out.str();
    return r;
}

// How a read of a damaged file ended.
enum ReadEnd : int { Same = 10, Different = 11, EngineError = 12, OtherError = 13 };

class DamagedFileTest : public test::DBFileTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        test::DBFileTest::SetUp();
        Password = GetParam();
        {
            auto db = Data(Name, Password);
            db->FPageSize = kPageSize;
            db->FPageCountInExtent = 4;
            db->FMaxSessionCount = 8;
            db->CreateDatabase();
        }
        TSession session;
        auto db = Data(Name, Password);
        db->ConnectSession(&session);
        TVexDiskPageManager& pm = *db->DiskPageManager();
        for (int32_t i = 0; i < kTables; ++i)
            db->AddTableToList("Tabla" + std::to_string(i), 100 + i, -1, -1, -1);
        db->Commit(SystemSessionID, false);
        At.RowRoot = RowStore::CreateIn(pm);
        {
            RowStore rows(pm, At.RowRoot);
            rows.Scan();
            for (int32_t id = 1; id <= kRows; ++id) rows.Apply({RowOp::Insert, id, 1});
            rows.Commit();
            rows.Scan();
            RowsAt = rows.Where();
        }
        test::BlobShelf blobs(pm, test::RowTableID);
        blobs.Blobs.CreateBlobPageIndex();
        pm.ApplyChanges(SystemSessionID);
        At.BlobRoot = blobs.Blobs.BlobPageIndex().RootPageNo();
        for (size_t i = 0; i < 9; ++i)
            At.Blobs.push_back(blobs.Write(session.FSessionID, BlobBytes(i)));
        db->Commit(session.FSessionID, true);
        db->DisconnectSession(&session);
        Original = ReadEverything(Name, Password, At);
        ASSERT_FALSE(Original.RepairNeeded);
        Pristine = ReadRaw(0, static_cast<size_t>(FileSize()));
    }

    int32_t PageCount() const { return static_cast<int32_t>((Pristine.size() - 380) / kPageSize); }
    uint16_t PageType(int32_t pageNo) const {
        return GetLE16(Pristine.data() + PageOffset(pageNo, kPageSize) + page_header::PageType);
    }
    // Up to three pages of each type: the first, one in the middle, the last.
    std::vector<int32_t> SamplePages() const {
        std::map<uint16_t, std::vector<int32_t>> byType;
        for (int32_t p = 0; p < PageCount(); ++p) byType[PageType(p)].push_back(p);
        std::vector<int32_t> pages;
        for (const auto& [type, list] : byType) {
            std::set<int32_t> pick{list.front(), list[list.size() / 2], list.back()};
            pages.insert(pages.end(), pick.begin(), pick.end());
        }
        return pages;
    }

    // Reads the damaged file; how it ended. A fault ends the test program, a hang its time.
    int ReadDamaged(const std::vector<uint8_t>& bytes) {
        {
            std::ofstream f(Name, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        }
        try {
            const Reading r = ReadEverything(Name, Password, At);
            if (r.MissingBlob) return EngineError;
            return r.Content == Original.Content ? Same : Different;
        } catch (const EVexException&) {
            return EngineError;
        } catch (...) {
            return OtherError;
        }
    }

    std::string Password;
    Layout At;
    std::map<int32_t, TVexPageItemID> RowsAt;
    Reading Original;
    std::vector<uint8_t> Pristine;
};

using Damage = std::function<void(uint8_t* page, int32_t pageNo)>;

// Every aligned 4-byte value that could be a page number now names the page itself.
void LoopLinks(uint8_t* page, int32_t pageNo, int32_t pageCount) {
    for (int32_t at = 8; at + 4 <= kPageSize; at += 2) {
        const int32_t v = GetLEInt32(page + at);
        if (v > 0 && v < pageCount && v != pageNo) PutLEInt32(page + at, pageNo);
    }
}

TEST_P(DamagedFileTest, EveryDamageEndsInAnErrorOrARead) {
    const int32_t pageCount = PageCount();
    const std::vector<std::pair<const char*, Damage>> damages{
        {"flipped bytes",
         [](uint8_t* p, int32_t) {
             for (int32_t i = 0; i < 24; ++i) p[DiskPageHeaderSize + 30 + i] ^= 0xA5;
         }},
        {"counts out of range",
         [](uint8_t* p, int32_t) {
             for (int32_t at = DiskPageHeaderSize; at < DiskPageHeaderSize + 16; at += 4)
                 PutLEInt32(p + at, 0x7FFFFFF0);
         }},
        {"links that loop",
         [pageCount](uint8_t* p, int32_t no) {
             PutLEInt32(p + page_header::NextPageNo, no);
             LoopLinks(p, no, pageCount);
         }},
        {"wrong type",
         [](uint8_t* p, int32_t) {
             PutLE16(p + page_header::PageType,
                     static_cast<uint16_t>(GetLE16(p + page_header::PageType) % 12 + 1));
         }},
        {"all ones", [](uint8_t* p, int32_t) { std::memset(p, 0xFF, kPageSize); }},
    };
    std::map<int, int32_t> ends;
    int32_t cases = 0;
    for (const int32_t pageNo : SamplePages()) {
        for (const auto& [what, damage] : damages) {
            std::vector<uint8_t> bytes = Pristine;
            damage(bytes.data() + PageOffset(pageNo, kPageSize), pageNo);
            const int end = ReadDamaged(bytes);
            ++ends[end];
            ++cases;
            EXPECT_TRUE(end == Same || end == Different || end == EngineError)
                << what << " on page " << pageNo << " (type " << PageType(pageNo) << ") ended with "
                << end;
            // A checksum guards the data of an encrypted file's pages: damage there is noticed.
            if (!Password.empty() && std::string(what) == "flipped bytes" &&
                PageType(pageNo) >= ptTableList && PageType(pageNo) != ptTableLocks) {
                EXPECT_NE(end, Different) << what << " on page " << pageNo << " (type "
                                          << PageType(pageNo) << ") read silently";
            }
        }
    }
    // The file cut inside each sampled page.
    for (const int32_t pageNo : SamplePages()) {
        std::vector<uint8_t> bytes(Pristine.begin(),
                                   Pristine.begin() + PageOffset(pageNo, kPageSize) + 100);
        const int end = ReadDamaged(bytes);
        ++ends[end];
        ++cases;
        EXPECT_TRUE(end == Same || end == Different || end == EngineError)
            << "cut in page " << pageNo << " ended with " << end;
    }
    std::cout << cases << " damaged files: " << ends[Same] << " read the same, " << ends[Different]
              << " read differently, " << ends[EngineError] << " raised an engine error\n";
}

// A record page with damaged slots and a destroyed page index: the normal read fails, and repair
// reading (checksum errors ignored, the page index rebuilt from the record pages) still finds
// every row of the other pages as it was.
TEST_P(DamagedFileTest, RepairReadingKeepsTheRowsOfUndamagedPages) {
    std::set<int32_t> recordPages;
    for (const auto& [id, rid] : RowsAt) recordPages.insert(rid.PageNo);
    ASSERT_GT(recordPages.size(), 10u);
    const int32_t damaged =
        *std::next(recordPages.begin(), static_cast<long>(recordPages.size() / 2));
    std::vector<uint8_t> bytes = Pristine;
    uint8_t* page = bytes.data() + PageOffset(damaged, kPageSize);
    for (int32_t i = 0; i < 40; ++i) page[DiskPageHeaderSize + 100 + i] ^= 0x5A;
    std::memset(bytes.data() + PageOffset(At.RowRoot, kPageSize) + DiskPageHeaderSize, 0xFF,
                kPageSize - DiskPageHeaderSize);
    WriteRaw(0, bytes);

    TSession session;
    auto db = Data(Name, Password);
    db->ConnectSession(&session);
    TVexDiskPageManager& pm = *db->DiskPageManager();
    {
        RowStore rows(pm, At.RowRoot);
        EXPECT_NE(test::ErrorOf([&] { rows.Scan(); }), 0);
    }
    pm.SetIgnoreCRCErrors(true);
    RowStore rows(pm, At.RowRoot);
    rows.Records().RebuildRecordPageIndex(session.FSessionID);
    const test::RowScan scan = rows.Scan();
    int32_t kept = 0;
    for (const auto& [id, rid] : RowsAt) {
        if (rid.PageNo == damaged) continue;
        ++kept;
        EXPECT_EQ(scan.Rows.count(id) ? scan.Rows.at(id) : -1, 1) << "row " << id;
    }
    EXPECT_GT(kept, kRows * 8 / 10);
    pm.CancelChanges(session.FSessionID);
    db->DisconnectSession(&session);
}

// A large BLOB whose first page is damaged never reads as other bytes in an encrypted file, and
// a page count past the file's pages is not taken for one (its page list would be read without
// bound): the reference then names no value, which the BLOB manager's callers report.
TEST_P(DamagedFileTest, DamagedLargeBlobNeverReadsAsOtherBytes) {
    const TVexPageItemID large = At.Blobs[0];
    ASSERT_EQ(large.ItemNo, TVexPageItemID::LargeBlobItemNo);
    const int64_t first = PageOffset(large.PageNo, kPageSize) + DiskPageHeaderSize;
    std::vector<std::vector<uint8_t>> damaged;
    for (const int32_t at : {2, 60}) {
        damaged.push_back(Pristine);
        for (int32_t i = 0; i < 8; ++i) damaged.back()[static_cast<size_t>(first + at + i)] ^= 0x3C;
    }
    if (Password.empty()) {
        // A page count of a million pages and a stored size that agrees with it.
        damaged.push_back(Pristine);
        PutLE64(damaged.back().data() + first + 6, uint64_t{1000000} * (kPageSize - 40) - 1);
        PutLEInt32(damaged.back().data() + first + 28, 1000000);
    }
    for (size_t d = 0; d < damaged.size(); ++d) {
        WriteRaw(0, damaged[d]);
        TSession session;
        auto db = Data(Name, Password);
        db->ConnectSession(&session);
        test::BlobShelf blobs(*db->DiskPageManager(), test::RowTableID);
        blobs.Blobs.BlobPageIndex().OpenIndex(At.BlobRoot);
        std::vector<uint8_t> bytes;
        bool read = false;
        test::ErrorOf([&] { read = blobs.Read(session.FSessionID, large, bytes); });
        // The plain file has no checksum: damage past the BLOB's header reads as other bytes.
        if (!(Password.empty() && d == 1)) {
            EXPECT_FALSE(read) << "damage " << d;
        }
        db->DisconnectSession(&session);
    }
    if (!Password.empty()) return;
    // One page holding a stored size of zero or less: nothing is copied, and a negative size
    // names no value (found by the fuzz target: a copy of zero bytes from no block).
    for (const int64_t stored : {int64_t{0}, int64_t{-5}}) {
        std::vector<uint8_t> bytes = Pristine;
        PutLE64(bytes.data() + first + 6, static_cast<uint64_t>(stored));
        PutLEInt32(bytes.data() + first + 28, 1);
        WriteRaw(0, bytes);
        TSession session;
        auto db = Data(Name, Password);
        db->ConnectSession(&session);
        test::BlobShelf blobs(*db->DiskPageManager(), test::RowTableID);
        blobs.Blobs.BlobPageIndex().OpenIndex(At.BlobRoot);
        std::vector<uint8_t> value{1};
        bool read = false;
        test::ErrorOf([&] { read = blobs.Read(session.FSessionID, large, value); });
        if (read) {
            EXPECT_TRUE(value.empty()) << stored;
        }
        EXPECT_TRUE(stored == 0 || !read) << stored;
        db->DisconnectSession(&session);
    }
}

// Walks every row one way through the record manager. The engine error that ended the walk, 0
// when it reached the table's end; a walk longer than the table fails the test (it went round).
int32_t WalkRows(RowStore& rows, bool forward, int32_t& read) {
    rows.Records().FRecordCount = kRows;
    std::vector<uint8_t> buffer(4096);
    TVexNavigationInfo info;
    info.RecordBuffer = buffer.data();
    (forward ? info.FirstPosition : info.LastPosition) = true;
    read = 0;
    try {
        for (;;) {
            info.GetRecordMode = forward ? grmNext : grmPrior;
            rows.Records().GetRecordBuffer(test::RowSession, info);
            if (info.GetRecordResult != grrOK) return 0;
            if (++read > 2 * kRows) {
                ADD_FAILURE() << (forward ? "forward" : "backward") << " walk did not end";
                return -1;
            }
        }
    } catch (const EVexException& e) {
        return e.NativeError;
    }
}

// A record page that the record page index names but that belongs to another table (or is no
// longer a record page) ends a walk over the rows in the engine's error both ways: forwards it
// was taken for the table's end (rows silently missing), backwards the walk went round for ever
// (found by the fuzz target). An index that names a page twice went round forwards; now every
// walk ends.
TEST_P(DamagedFileTest, PagesTheIndexNamesWronglyEndEveryWalk) {
    std::set<int32_t> recordPages;
    for (const auto& [id, rid] : RowsAt) recordPages.insert(rid.PageNo);
    const int32_t middle =
        *std::next(recordPages.begin(), static_cast<long>(recordPages.size() / 2));
    // Whether the damage must end both walks in an error: a page the index no longer names
    // cannot be told from one the table does not have, so those walks need only end.
    const std::vector<std::tuple<const char*, bool, std::function<void(TVexDiskPageManager&)>>>
        damages{
            {"record page of another table", true,
             [&](TVexDiskPageManager& pm) {
                 TVexPinnedPage page(
                     pm, pm.GetPage(TVexSessionID(0), TVexPageNo(middle), ptTableRecord, false));
                 TVexDiskPageHeaderView{page->PageHeader()}.SetObjectID(test::RowTableID + 1);
                 page->SetIsDirty(true);
             }},
            {"index naming a page twice", false,
             [&](TVexDiskPageManager& pm) {
                 TVexPageKeyRef keys;
                 const TVexBTreePage tree(&pm, &keys);
                 int32_t leafNo = At.RowRoot;
                 for (bool leafFound = false; !leafFound;) {
                     const TVexBTreePage page = tree.GetIndexPage(0, leafNo);
                     leafFound = page.IsLeaf();
                     if (!leafFound) leafNo = page.ChildPageNo(0);
                 }
                 TVexBTreePage leaf = tree.GetIndexPage(0, leafNo);
                 ASSERT_GE(leaf.EntryCount(), 4);
                 // Entry 2 names the page of entry 0 again: the step on from entry 1 leads back.
                 const std::vector<uint8_t> first(leaf.GetPKey(0), leaf.GetPKey(0) + 4);
                 leaf.UpdateKey(2, first.data());
                 leaf.MarkDirty();
             }},
        };
    for (const auto& [what, mustRaise, damage] : damages) {
        SCOPED_TRACE(what);
        WriteRaw(0, Pristine);
        {
            TSession session;
            auto db = Data(Name, Password);
            db->ConnectSession(&session);
            damage(*db->DiskPageManager());
            db->DiskPageManager()->ApplyChanges(0);
            db->DisconnectSession(&session);
        }
        TSession session;
        auto db = Data(Name, Password);
        db->ConnectSession(&session);
        for (const bool forward : {true, false}) {
            RowStore rows(*db->DiskPageManager(), At.RowRoot);
            int32_t read = 0;
            const int32_t end = WalkRows(rows, forward, read);
            EXPECT_GE(end, mustRaise ? 1 : 0) << (forward ? "forward" : "backward") << " walk read "
                                              << read << " rows and ended with " << end;
        }
        db->DisconnectSession(&session);
    }
}

// A system directory whose header promises 1.6 GB, or 540 MB in a file whose header claims a
// billion pages, is refused on opening before anything is allocated for it: the file's real size
// bounds what its pages can hold (found by the fuzz target).
TEST_P(DamagedFileTest, InternalFileSizePastTheFileIsRefused) {
    for (const auto& [size, pageCount] : {std::pair{1667457911, 0}, {543584032, 1 << 30}}) {
        std::vector<uint8_t> bytes = Pristine;
        uint8_t* data = bytes.data() + PageOffset(2, kPageSize) + DiskPageHeaderSize;
        PutLEInt32(data + 1, size);
        PutLEInt32(data + 5, size);
        if (pageCount != 0) PutLEInt32(bytes.data() + 30, pageCount);
        WriteRaw(0, bytes);
        TSession session;
        auto db = Data(Name, Password);
        const test::TLargestAllocation largest;
        const int32_t error = test::ErrorOf([&] { db->ConnectSession(&session); });
        if (Password.empty()) {
            EXPECT_EQ(error, err::InternalFileChainBroken.Code) << size;
        } else {
            EXPECT_NE(error, 0) << size;
        }
        EXPECT_LT(largest.Bytes(), size_t{16} << 20) << size;
    }
}

// A header whose last used page lies past its page count stops page allocation at once with the
// engine's error, and the file keeps its size: the file was grown to the claimed page, with page
// maps written for every region on the way (found by the fuzz target as a hang in repair).
TEST_P(DamagedFileTest, LastUsedPagePastThePageCountStopsAllocation) {
    std::vector<uint8_t> bytes = Pristine;
    PutLEInt32(bytes.data() + 34, 858993459);
    WriteRaw(0, bytes);
    TSession session;
    auto db = Data(Name, Password);
    const int32_t error = test::ErrorOf([&] {
        db->ConnectSession(&session);
        TVexDiskPageManager& pm = *db->DiskPageManager();
        pm.SetIgnoreCRCErrors(true);
        RowStore rows(pm, At.RowRoot);
        rows.Records().RebuildRecordPageIndex(session.FSessionID);
    });
    if (Password.empty()) {
        EXPECT_EQ(error, err::EAMPageCannotBeAddressed.Code);
    } else {
        EXPECT_NE(error, 0);
    }
    if (db->DiskPageManager() != nullptr) db->DiskPageManager()->CancelChanges(session.FSessionID);
    if (session.FSessionID >= 0) db->DisconnectSession(&session);
    EXPECT_EQ(FileSize(), static_cast<int64_t>(Pristine.size()));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DamagedFileTest, ::testing::Values("", "clave"),
                         [](const auto& info) {
                             return info.param.empty() ? "Plain" : "Encrypted";
                         });

}  // namespace
}  // namespace vex
