// Free-space manager over real files with small pages, so PFS and EAM boundaries come quickly.
#include "engine/storage/space/free_space_manager.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>

#include "engine/storage/errors.h"
#include "engine/storage/file/crash_point.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// Page size 128: data area 88, a PFS page maps 704 pages, an EAM page 352 extents = 2816 pages.
constexpr int32_t kPage = 128;
constexpr int32_t kPFS = 704;
constexpr int32_t kEAM = 2816;

bool Oracle_IsSystem(int64_t p) {
    return p % kPFS == 0 || p % kEAM == 0 || ((p - 1) % kPFS == 0 && (p - 1) % kEAM == 0);
}

class FreeSpaceTest : public test::DBFileTest {
  protected:
    static TVexDatabaseFreeSpaceManager& FSM(TVexDiskPageManager& m) {
        return *static_cast<TVexDatabaseFreeSpaceManager*>(m.FreeSpaceManager());
    }
    uint16_t RawType(int32_t pageNo) {
        return GetLE16(ReadRaw(PageOffset(pageNo, kPage) + 8, 2).data());
    }
    uint8_t RawData(int32_t pageNo, int32_t at) {
        return ReadRaw(PageOffset(pageNo, kPage) + 40 + at, 1)[0];
    }
};

TEST_F(FreeSpaceTest, FirstPageOfANewFile) {
    auto m = Create();
    EXPECT_EQ(FSM(*m).GetPage(-1), 2);
    EXPECT_EQ(HeaderTotalPageCount(), 6);
    EXPECT_EQ(HeaderLastUsedPageNo(), 2);
    EXPECT_EQ(FileSize(), 380 + 6 * kPage);
    EXPECT_EQ(RawType(0), ptPFS);
    EXPECT_EQ(RawType(1), ptEAM);
    EXPECT_EQ(RawData(0, 0), 0x07);  // PFS page, EAM page and page 2 in use
    EXPECT_EQ(RawData(1, 0), 0x01);  // extent 0 not full
    EXPECT_EQ(ErrorOf([&] { m->GetPage(TVexSessionID(0), TVexPageNo(0), AnyPageType, false); }),
              err::CannotDeleteSystemPage.Code);
    EXPECT_EQ(ErrorOf([&] { m->RemovePage(TVexSessionID(0), TVexPageNo(1)); }),
              err::CannotDeleteSystemPage.Code);
}

TEST_F(FreeSpaceTest, GrowthStepsFollowTheFileSize) {
    auto m = Create();
    auto& fsm = FSM(*m);
    std::vector<int32_t> totals{0};
    for (int i = 0; i < 1200; ++i) {
        fsm.GetPage(-1);
        if (HeaderTotalPageCount() != totals.back()) totals.push_back(HeaderTotalPageCount());
    }
    for (size_t i = 2; i < totals.size(); ++i) {
        const int32_t step = totals[i] - totals[i - 1];
        int32_t expected = std::max(totals[i - 1] / 10, 8);
        while (Oracle_IsSystem(totals[i - 1] + expected - 1)) ++expected;
        EXPECT_EQ(step, expected) << "after " << totals[i - 1];
    }
    EXPECT_NE(std::find(totals.begin(), totals.end(), 46), totals.end());  // 38 grew by 8
}

TEST_F(FreeSpaceTest, EveryPageOnceAcrossMapBoundariesThenReused) {
    auto m = Create();
    auto& fsm = FSM(*m);
    std::vector<int32_t> pages;
    for (int i = 0; i < 2000; ++i) pages.push_back(fsm.GetPage(-1));
    // Within one EAM region: every non-system page from 2 on, in order, past two PFS pages.
    int32_t expect = 1;
    for (const int32_t p : pages) {
        do ++expect;
        while (Oracle_IsSystem(expect));
        ASSERT_EQ(p, expect);
    }
    EXPECT_EQ(RawType(kPFS), ptPFS);
    EXPECT_EQ(RawType(2 * kPFS), ptPFS);

    // Freed pages come back lowest first.
    std::set<int32_t> freed;
    for (size_t i = 0; i < pages.size(); i += 7) {
        fsm.FreePage(pages[i]);
        freed.insert(pages[i]);
    }
    for (const int32_t p : freed) EXPECT_FALSE(fsm.GetPageUsageFromPFS(p));
    for (const int32_t p : freed) ASSERT_EQ(fsm.GetPage(-1), p);

    // Into the second EAM region: 2816 is a PFS page, so its EAM page is 2817; once the file
    // reaches there, the last region is searched first.
    while (HeaderTotalPageCount() <= kEAM + 2) pages.push_back(fsm.GetPage(-1));
    EXPECT_EQ(RawType(kEAM), ptPFS);
    EXPECT_EQ(RawType(kEAM + 1), ptEAM);
    EXPECT_TRUE(fsm.GetPageUsageFromPFS(kEAM + 1));
    EXPECT_TRUE(fsm.IsSystemPage(kEAM + 1));
    EXPECT_FALSE(fsm.IsSystemPage(kEAM + 2));
    pages.push_back(fsm.GetPage(-1));
    EXPECT_EQ(pages.back(), kEAM + 2);
    const std::set<int32_t> unique(pages.begin(), pages.end());
    EXPECT_EQ(unique.size(), pages.size());

    // Freeing everything gives the file back down to less than one step of free pages.
    for (const int32_t p : pages) fsm.FreePage(p);
    EXPECT_EQ(HeaderLastUsedPageNo(), -1);
    EXPECT_LT(HeaderTotalPageCount(), fsm.DelPagesStep() + 1);
    EXPECT_EQ(FileSize(), 380 + int64_t{HeaderTotalPageCount()} * kPage);
    EXPECT_EQ(fsm.GetPage(-1), 2);
}

// Every page read asks whether its number is a map page's; the answer for the pages between two
// PFS pages is remembered. Asked in every order (runs up and down, jumps, the pages around each
// map page), it must stay the answer of the geometry, whether EAM pages fall on PFS pages or not.
TEST_F(FreeSpaceTest, SystemPagesAreKnownInAnyOrderOfQuestions) {
    for (const int32_t extent : {8, 3, 16, 1}) {
        SCOPED_TRACE(extent);
        std::filesystem::remove(Name);
        auto m = Create(kPage, extent);
        auto& fsm = FSM(*m);
        const int64_t pfs = fsm.PFSPagePagesAddressed(), eam = fsm.EAMPagePagesAddressed();
        const auto oracle = [&](int64_t p) {
            return p % pfs == 0 || p % eam == 0 || ((p - 1) % pfs == 0 && (p - 1) % eam == 0);
        };
        std::vector<int64_t> asked;
        for (int64_t p = 0; p < 4 * eam; ++p) asked.push_back(p);
        for (int64_t p = 4 * eam; p >= 0; --p) asked.push_back(p);
        std::mt19937 gen(5);
        std::uniform_int_distribution<int64_t> any(0, 6 * eam);
        for (int i = 0; i < 20000; ++i) {
            const int64_t p = any(gen);
            // A question near a map page after one far from it, and the other way round.
            const int64_t near = (p / pfs) * pfs + (i % 5) - 2;
            asked.push_back(p);
            if (near >= 0) asked.push_back(near);
        }
        for (const int64_t p : asked)
            ASSERT_EQ(fsm.IsSystemPage(static_cast<int32_t>(p)), oracle(p)) << "page " << p;
        EXPECT_FALSE(fsm.IsSystemPage(-1));
    }
}

TEST_F(FreeSpaceTest, FreeingTheOnlyPageKeepsASmallFile) {
    auto m = Create(4096);
    auto& fsm = FSM(*m);
    const int32_t p = fsm.GetPage(-1);
    fsm.FreePage(p);
    EXPECT_EQ(HeaderLastUsedPageNo(), -1);
    EXPECT_EQ(HeaderTotalPageCount(), 6);  // 3 free pages at the end: fewer than a step of 8
    EXPECT_EQ(ErrorOf([&] { fsm.FreePage(p); }), err::PageAlreadyFree.Code);
    EXPECT_EQ(ErrorOf([&] { fsm.FreePage(6); }), err::PFSPageCannotBeAddressed.Code);
    EXPECT_EQ(ErrorOf([&] { fsm.FreePage(-3); }), err::PFSPageCannotBeAddressed.Code);
    EXPECT_EQ(m->LockDBHeaderCount(), 0);
}

TEST_F(FreeSpaceTest, DamagedMapsAreErrors) {
    struct Case {
        const char* what;
        int32_t pageNo;  // map page whose type is spoiled
        bool free;       // FreePage (else GetPage)
        int32_t error;
    };
    const Case cases[] = {
        {"search reads PFS", 0, false, err::FSMSearchWrongPageType.Code},
        {"search reads EAM", 1, false, err::FSMSearchWrongPageType.Code},
        {"free sets the PFS bit", 0, true, err::FSMSetBitWrongPageType.Code},
        {"free updates the extent", 1, true, err::FSMExtentWrongPageType.Code},
    };
    for (const auto& c : cases) {
        int32_t page = 0;
        {
            auto m = Create();
            page = FSM(*m).GetPage(-1);
            FSM(*m).GetPage(-1);
        }
        WriteRaw(PageOffset(c.pageNo, kPage) + 8, {ptTableRecord, 0});
        auto m = Open(false);
        EXPECT_EQ(ErrorOf([&] {
                      if (c.free)
                          FSM(*m).FreePage(page);
                      else
                          FSM(*m).GetPage(-1);
                  }),
                  c.error)
            << c.what;
        EXPECT_EQ(m->LockDBHeaderCount(), 0) << c.what;
    }

    // A header whose last used page is too low (what an allocation killed before its header
    // leaves) makes the growth step over the used pages instead of handing one out again.
    {
        auto m = Create();
        for (int i = 0; i < 4; ++i) FSM(*m).GetPage(-1);  // pages 2..5: the file is full
    }
    PatchInt32(34, 2);
    auto m = Open(false);
    EXPECT_EQ(FSM(*m).GetPage(-1), 6);
    EXPECT_EQ(HeaderLastUsedPageNo(), 6);
}

// A process killed at any write of a page allocation (map pages written, header not yet, or the
// file grown and nothing else) leaves a file whose next allocations, by another process, hand
// out no page that was in use and keep the file's size to the header's page count. Cases: a
// free page past the last used one, a growth, a growth into a new PFS region.
TEST_F(FreeSpaceTest, AnAllocationKilledAtAnyWriteNeverLeadsToAPageHandedOutTwice) {
    struct Case {
        const char* what;
        int32_t before;  // pages allocated before the killed one
        int32_t freed;   // of them, the last ones freed again
    };
    const Case cases[] = {
        {"a free page past the last used", 12, 3},
        {"the file grows", 4, 0},
        {"the file grows into a new PFS region", 690, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<int32_t> used;
        {
            auto m = Create();
            std::vector<int32_t> pages;
            for (int32_t i = 0; i < c.before; ++i) pages.push_back(FSM(*m).GetPage(-1));
            for (int32_t i = 0; i < c.freed; ++i) {
                FSM(*m).FreePage(pages.back());
                pages.pop_back();
            }
            used.insert(pages.begin(), pages.end());
        }
        const std::string base = Dir + "/base.vdb";
        std::filesystem::copy_file(Name, base);
        int64_t writes = 0;
        {
            auto m = Open(true);
            const int64_t start = DatabaseFileWriteCount();
            FSM(*m).GetPage(-1);
            writes = DatabaseFileWriteCount() - start;
        }
        ASSERT_GE(writes, 2);
        for (int64_t k = 1; k <= writes; ++k) {
            SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(writes));
            std::filesystem::copy_file(base, Name, std::filesystem::copy_options::overwrite_existing);
            const pid_t child = test::Spawn([&] {
                auto m = Open(true);
                SetCrashAtWrite(k);
                FSM(*m).GetPage(-1);
                return 0;
            });
            ASSERT_EQ(test::Wait(child), 128 + SIGKILL);
            auto m = Open(true);
            std::set<int32_t> fresh;
            for (int i = 0; i < 20; ++i) {
                int32_t p = -1;
                ASSERT_EQ(ErrorOf([&] { p = FSM(*m).GetPage(-1); }), 0);
                EXPECT_EQ(used.count(p), 0u) << p;
                EXPECT_TRUE(fresh.insert(p).second) << p;
                EXPECT_FALSE(Oracle_IsSystem(p)) << p;
            }
            EXPECT_EQ(FileSize(), 380 + int64_t{HeaderTotalPageCount()} * kPage);
            for (const int32_t p : fresh) FSM(*m).FreePage(p);
            EXPECT_EQ(FileSize(), 380 + int64_t{HeaderTotalPageCount()} * kPage);
        }
        std::filesystem::remove(base);
    }
}

TEST_F(FreeSpaceTest, CommitAndRollbackGoThroughTheMaps) {
    auto m = Create();
    TVexPage* a = m->AddPage(TVexSessionID(0), ptTableRecord);
    const int32_t no = a->PageNo();
    m->PutPage(a);
    EXPECT_TRUE(FSM(*m).GetPageUsageFromPFS(no));
    m->CancelChanges(0);  // the page goes back at once
    EXPECT_FALSE(FSM(*m).GetPageUsageFromPFS(no));
    TVexPage* b = m->AddPage(TVexSessionID(0), ptTableRecord);
    EXPECT_EQ(b->PageNo(), no);
    m->PutPage(b);
    m->ApplyChanges(0);
    m->RemovePage(TVexSessionID(0), TVexPageNo(no));
    EXPECT_TRUE(FSM(*m).GetPageUsageFromPFS(no));  // freed only by the commit
    m->ApplyChanges(0);
    EXPECT_FALSE(FSM(*m).GetPageUsageFromPFS(no));
    EXPECT_EQ(RawInt32(PageOffset(no, kPage) + 4), PageStateUnknown);
}

TEST_F(FreeSpaceTest, MapPagesStayPlainInAnEncryptedFile) {
    auto m = Create(kPage, 8, "secret");
    const int32_t no = FSM(*m).GetPage(-1);
    EXPECT_EQ(RawData(0, 0), 0x07);
    EXPECT_EQ(ReadRaw(PageOffset(0, kPage) + 20, 1)[0], 0);  // no cipher named
    m->CloseDatabase();
    auto o = Open(false, false, "secret");
    FSM(*o).FreePage(no);
    EXPECT_EQ(RawData(0, 0), 0x03);
}

// Two processes allocate at the same time: the header lock and the re-read maps keep every
// page with one owner.
TEST_F(FreeSpaceTest, TwoProcessesNeverGetTheSamePage) {
    { auto m = Create(); }
    constexpr int kEach = 300;
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    test::Pipe go;
    const pid_t child = test::Spawn([&] {
        auto m = Open(true);
        go.Receive();
        std::vector<int32_t> got;
        for (int i = 0; i < kEach; ++i) got.push_back(FSM(*m).GetPage(-1));
        const auto bytes = static_cast<ssize_t>(got.size() * sizeof(int32_t));
        return ::write(toParent[1], got.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1;
    });
    auto m = Open(true);
    go.Send('g');
    std::vector<int32_t> mine;
    for (int i = 0; i < kEach; ++i) mine.push_back(FSM(*m).GetPage(-1));
    std::vector<int32_t> theirs(kEach);
    ASSERT_EQ(::read(toParent[0], theirs.data(), kEach * sizeof(int32_t)),
              static_cast<ssize_t>(kEach * sizeof(int32_t)));
    EXPECT_EQ(test::Wait(child), 0);
    ::close(toParent[0]);
    ::close(toParent[1]);
    std::set<int32_t> all(mine.begin(), mine.end());
    all.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(all.size(), size_t{2 * kEach});
    for (const int32_t p : all) EXPECT_FALSE(Oracle_IsSystem(p)) << p;
}

}  // namespace
}  // namespace vex
