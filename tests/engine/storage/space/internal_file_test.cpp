// Internal files and the system directory over real files with 128-byte pages (88-byte data
// areas: the first page holds 78 content bytes after the file header).
#include "engine/storage/space/internal_file.h"

#include <cstring>

#include "engine/storage/errors.h"
#include "engine/storage/space/free_space_manager.h"
#include "engine/storage/space/system_directory.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// Exercises page chains from both sides: tests write through the file objects, then check the
// result against raw bytes and links read straight from the file. The fixture's helpers commit a
// file, read it back through a fresh object and walk its links without the engine. Changes belong
// to a session, so a test ends each group of writes with ApplyChanges or CancelChanges for that
// same session before it relies on the raw state. Transacted files, direct files and the system
// directory share this setup, and several tests patch committed pages to provoke errors.
constexpr int32_t kPage = 128;
constexpr int32_t kFirstPageContent = 78;
constexpr int32_t kSys = SystemSessionID;

class InternalFileTest : public test::DBFileTest {
  protected:
    // The cast is unchecked, so it relies on the manager really owning a free space manager of
    // this class.
    static TVexDatabaseFreeSpaceManager& FSM(TVexDiskPageManager& m) {
        return *static_cast<TVexDatabaseFreeSpaceManager*>(m.FreeSpaceManager());
    }
    // The chain as it stands in the file.
    std::vector<int32_t> RawChain(int32_t first) {
        std::vector<int32_t> chain;
        // The link to the next page sits at byte 10 of the page header and -1 ends the chain. The
        // limit of 100 entries keeps a looped chain from hanging the test.
        for (int32_t p = first; p != -1 && chain.size() < 100;
             p = RawInt32(PageOffset(p, kPage) + 10))
            chain.push_back(p);
        return chain;
    }
    // A committed transacted file of the given content; returns its first page.
    int32_t MakeFile(TVexDiskPageManager& m, const std::vector<uint8_t>& content,
                     TVexCompressionAlgorithm algorithm = acaNone) {
        // The order matters: the file must exist before it is written, and the commit must come
        // last because callers look at the raw pages right away.
        TVexInternalDBTransactedAccessFile f(m, ptTableMetaData);
        f.CreateFile(kSys);
        f.WriteFile(kSys, content.data(), static_cast<int32_t>(content.size()), algorithm, 6);
        m.ApplyChanges(kSys);
        return f.StartPageNo();
    }
    // The count is in uncompressed content bytes. A new file object is attached for each call, so
    // nothing remembered by the writing object can hide a wrong header or link.
    std::vector<uint8_t> ReadAll(TVexDiskPageManager& m, int32_t first, int32_t count) {
        TVexInternalDBTransactedAccessFile f(m, ptTableMetaData);
        f.OpenFile(first);
        std::vector<uint8_t> out(static_cast<size_t>(count));
        f.ReadFile(kSys, out.data(), count, true);
        return out;
    }
};

TEST_F(InternalFileTest, ContentFillsPagesExactly) {
    { auto c = Create(); }
    auto m = Open();
    // The sizes sit on page limits. With the 10 header bytes, 78 fills one page (88), 79 spills
    // into a second, 254 fills three (264) and 1000 needs twelve (1010 / 88, rounded up). Empty
    // content still takes one page for its header.
    for (const int32_t size : {0, kFirstPageContent, kFirstPageContent + 1, 88 * 3 - 10, 1000}) {
        const auto content = test::RandomBytes(static_cast<size_t>(size), 7);
        const int32_t first = MakeFile(*m, content);
        EXPECT_EQ(RawChain(first).size(), size_t(InternalFilePages(size, 88))) << size;
        // The file header starts the data area at byte 40: its own length of 10, then the stored
        // size at 41, the uncompressed size at 45 and the algorithm at 49. Content therefore
        // begins at byte 50.
        EXPECT_EQ(ReadRaw(PageOffset(first, kPage) + 40, 1)[0], 10);
        EXPECT_EQ(RawInt32(PageOffset(first, kPage) + 41), size);
        // A second manager opened beside the first must see the content, which shows that the
        // commit reached the file.
        auto o = Open();
        EXPECT_EQ(ReadAll(*o, first, size), content) << size;
    }
    EXPECT_EQ(InternalFilePages(kFirstPageContent, 88), 1);
    EXPECT_EQ(InternalFilePages(kFirstPageContent + 1, 88), 2);
}

// A shorter content gives the pages behind the new end back to the free space when the session
// commits, and keeps them when it rolls back.
TEST_F(InternalFileTest, ShorterContentGivesItsPagesBack) {
    auto m = Create();
    const auto long_ = test::RandomBytes(500, 1);
    const int32_t first = MakeFile(*m, long_);
    const auto chain = RawChain(first);
    // 500 bytes plus the header make 510, and 510 / 88 rounds up to six pages.
    ASSERT_EQ(chain.size(), 6u);

    TVexInternalDBTransactedAccessFile f(*m, ptTableMetaData);
    f.OpenFile(first);
    const auto short_ = test::RandomBytes(100, 2);
    f.WriteFile(0, short_.data(), 100, acaNone, 0);
    // The rollback must restore the old content as well as the page usage, so the checks after it
    // cover both.
    m->CancelChanges(0);
    for (const int32_t p : chain) EXPECT_TRUE(FSM(*m).GetPageUsageFromPFS(p)) << p;
    EXPECT_EQ(ReadAll(*m, first, 500), long_);

    // The same file object is used again after the rollback without being reopened, so it must not
    // keep the cancelled size or chain.
    f.WriteFile(0, short_.data(), 100, acaNone, 0);
    // Before the commit the surplus pages still count as used. Freed too early, they could be
    // handed out while a rollback still needs them.
    for (const int32_t p : chain) EXPECT_TRUE(FSM(*m).GetPageUsageFromPFS(p)) << p;
    m->ApplyChanges(0);
    // 100 bytes plus the header make 110, which needs two pages. The first two pages of the old
    // chain stay in place, so the start page number held elsewhere remains valid.
    EXPECT_EQ(RawChain(first), std::vector<int32_t>(chain.begin(), chain.begin() + 2));
    for (size_t i = 2; i < chain.size(); ++i)
        EXPECT_FALSE(FSM(*m).GetPageUsageFromPFS(chain[i])) << chain[i];
    EXPECT_EQ(ReadAll(*m, first, 100), short_);

    // Growing again appends fresh pages behind the kept ones.
    f.WriteFile(0, long_.data(), 500, acaNone, 0);
    m->ApplyChanges(0);
    EXPECT_EQ(RawChain(first).size(), 6u);
    EXPECT_EQ(ReadAll(*m, first, 500), long_);
}

TEST_F(InternalFileTest, CompressedContentAndPartialReads) {
    auto m = Create();
    const auto content = test::RepeatedBytes(3000, "internal files keep metadata ");
    const int32_t first = MakeFile(*m, content, acaZLIB);
    EXPECT_EQ(ReadRaw(PageOffset(first, kPage) + 49, 1)[0], acaZLIB);
    // For compressed content the stored size and the uncompressed size differ, and the page count
    // follows from the stored one.
    EXPECT_LT(RawInt32(PageOffset(first, kPage) + 41), 3000);
    EXPECT_EQ(RawInt32(PageOffset(first, kPage) + 45), 3000);
    EXPECT_EQ(ReadAll(*m, first, 3000), content);
    EXPECT_EQ(ReadAll(*m, first, 10), std::vector<uint8_t>(content.begin(), content.begin() + 10));
    // The read limit is the uncompressed size: 3000 succeeds although fewer bytes are stored, and
    // 3001 fails.
    EXPECT_EQ(ErrorOf([&] { ReadAll(*m, first, 3001); }), err::InternalFileReadTooLarge.Code);

    const int32_t plain = MakeFile(*m, test::RandomBytes(300, 3));
    // This relies on RandomBytes giving the same leading bytes for the same seed, whatever length
    // is asked for.
    EXPECT_EQ(ReadAll(*m, plain, 20), std::vector<uint8_t>(test::RandomBytes(20, 3)));
    EXPECT_EQ(ErrorOf([&] { ReadAll(*m, plain, 301); }), err::InternalFileReadTooLarge.Code);
    // Stored bytes that are not what the header says they are.
    PatchInt32(PageOffset(first, kPage) + 40 + 10, 0x01020304);
    // The patch overwrites the first four compressed bytes behind the header. Closing and
    // reopening makes the read start from the patched file instead of pages held by the first
    // manager.
    m->CloseDatabase();
    auto o = Open(false);
    EXPECT_EQ(ErrorOf([&] { ReadAll(*o, first, 3000); }), err::InternalFileDecompression.Code);
}

// A damaged chain ends every walk with the damaged-file error instead of looping or running off.
TEST_F(InternalFileTest, DamagedChainsAreReported) {
    struct Case {
        const char* what;
        int link;  // new NextPageNo of the third page: 0 = back to the first page
        int32_t readError;
    };
    const Case cases[] = {
        {"loop", 0, err::InternalFileChainBroken.Code},
        {"past the file", 99999, err::InternalFileChainBroken.Code},
        {"negative", -7, err::InternalFileChainBroken.Code},
        {"early end", -1, err::InternalFileReadShort.Code},
    };
    for (const auto& c : cases) {
        int32_t first = 0;
        {
            // The inner scope destroys the manager before the page is patched, so the damage is
            // made to a closed file.
            auto m = Create();
            first = MakeFile(*m, test::RandomBytes(500, 4));
        }
        const auto chain = RawChain(first);
        // The first three pages hold 78 + 88 + 88 = 254 of the 500 bytes, so a full read has to
        // follow the damaged link.
        PatchInt32(PageOffset(chain[2], kPage) + 10, c.link == 0 ? first : c.link);
        auto m = Open(false);
        EXPECT_EQ(ErrorOf([&] { ReadAll(*m, first, 500); }), c.readError) << c.what;
        TVexInternalDBTransactedAccessFile f(*m, ptTableMetaData);
        f.OpenFile(first);
        const auto more = test::RandomBytes(900, 5);
        // 900 bytes need eleven pages (910 / 88, rounded up), so the write must go along the
        // existing chain to extend it. Here even the early end counts as a broken chain, unlike in
        // the read above.
        EXPECT_EQ(ErrorOf([&] { f.WriteFile(0, more.data(), 900, acaNone, 0); }),
                  err::InternalFileChainBroken.Code)
            << c.what;
        m->CancelChanges(0);
        // A chain that ends early is left out here because this test sets no expectation for
        // deleting it.
        if (c.link != -1) {
            EXPECT_EQ(ErrorOf([&] { f.DeleteFile(0, first); }), err::InternalFileChainBroken.Code)
                << c.what;
            m->CancelChanges(0);
        }
        // Cutting the chain walks the cut part to free it: a damaged link stops that walk too,
        // so no page that belongs elsewhere is freed.
        const auto few = test::RandomBytes(50, 6);
        f.OpenFile(first);
        if (c.link == -1) {
            // 50 bytes fit in the first page, so the second and third pages are cut off. The walk
            // ends normally at the -1 and cannot reach the fourth page.
            f.WriteFile(0, few.data(), 50, acaNone, 0);
            m->ApplyChanges(0);
            EXPECT_FALSE(FSM(*m).GetPageUsageFromPFS(chain[1]));
            EXPECT_TRUE(FSM(*m).GetPageUsageFromPFS(chain[3]));  // orphaned: left to repair
        } else {
            EXPECT_EQ(ErrorOf([&] { f.WriteFile(0, few.data(), 50, acaNone, 0); }),
                      err::InternalFileChainBroken.Code)
                << c.what;
            m->CancelChanges(0);
            // After the rollback all six pages must still be in use, including those the walk
            // passed before it met the bad link.
            for (const int32_t p : chain) EXPECT_TRUE(FSM(*m).GetPageUsageFromPFS(p)) << c.what;
        }
    }
}

TEST_F(InternalFileTest, InitFileHeaderKeepsTheCRCSetting) {
    auto m = Create();
    const int32_t first = MakeFile(*m, test::RandomBytes(200, 8));
    TVexInternalDBTransactedAccessFile f(*m, ptTableMetaData);
    // Both values are tried because a method that simply left the setting at one fixed value would
    // pass with the other untested.
    for (const bool before : {false, true}) {
        m->SetIgnoreCRCErrors(before);
        f.OpenFile(first);
        f.InitFileHeader(kSys);
        EXPECT_EQ(m->IgnoreCRCErrors(), before);
        m->ApplyChanges(kSys);
        EXPECT_EQ(f.GetSize(kSys), 0);
    }
    m->SetIgnoreCRCErrors(false);
    // The setting must also survive a failure: page 5000 cannot be read, and the exception must
    // not leave CRC errors ignored.
    TVexInternalDBTransactedAccessFile beyond(*m, ptTableMetaData);
    beyond.OpenFile(5000);
    EXPECT_EQ(ErrorOf([&] { beyond.InitFileHeader(kSys); }), err::ErrorReadingPage.Code);
    EXPECT_FALSE(m->IgnoreCRCErrors());
}

TEST_F(InternalFileTest, OperationsNeedAnAttachedFile) {
    auto m = Create();
    TVexInternalDBTransactedAccessFile f(*m, ptTableMetaData);
    uint8_t b[4] = {};
    int32_t s = 0, d = 0;
    TVexCompressionAlgorithm a = acaNone;
    bool changed = false;
    // The object has neither created nor opened a file, so each operation must fail before it
    // touches a page. InitFileHeader is checked apart because it reports a different error.
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { f.SetFileSize(0, 1, 1, acaNone); },
             [&] { f.GetFileSize(0, s, d, a, changed, true); }, [&] { f.ReadFile(0, b, 1, true); },
             [&] { f.WriteFile(0, b, 1, acaNone, 0); }, [&] { f.LockFile(); },
             [&] { f.UnlockFile(); }})
        EXPECT_EQ(ErrorOf(op), err::InternalFileClosed.Code);
    EXPECT_EQ(ErrorOf([&] { f.InitFileHeader(0); }), err::InternalFileNotAttached.Code);
    f.CreateFile(kSys);
    EXPECT_EQ(ErrorOf([&] { f.CreateFile(kSys); }), err::InternalFileExists.Code);
    m->ApplyChanges(kSys);
    EXPECT_TRUE(f.LockFile());
    EXPECT_TRUE(f.UnlockFile());
    f.GetFileSize(kSys, s, d, a, changed, true);
    EXPECT_EQ(s, 0);
}

TEST_F(InternalFileTest, DirectFilePositionsAndLimits) {
    { auto c = Create(kPage, 8, "secret"); }  // direct files stay plain even so
    auto m = Open(true, false, "secret");
    TVexInternalDBDirectAccessFile small(*m, ptTableLocks);
    small.CreateFile(60);
    TVexInternalDBDirectAccessFile big(*m, ptTableLocks);
    big.CreateFile(200);
    // An object that already has a file refuses a second CreateFile, so its pages cannot be lost
    // by overwriting the start page.
    EXPECT_EQ(ErrorOf([&] { big.CreateFile(10); }), err::DirectFileExists.Code);
    m->ApplyChanges(kSys);

    TVexInternalDBDirectAccessFile one(*m, ptTableLocks);
    one.OpenFile(small.StartPageNo());
    EXPECT_EQ(one.FileSize(), kFirstPageContent);  // one page: bounded by what it holds
    EXPECT_EQ(one.GetSize(), 60);

    TVexInternalDBDirectAccessFile f(*m, ptTableLocks);
    f.OpenFile(big.StartPageNo());
    // 200 bytes plus the header make 210, hence three pages. They hold content bytes 0 to 77, 78
    // to 165 and 166 onwards.
    ASSERT_EQ(f.FilePages().size(), 3u);
    const auto content = test::RandomBytes(200, 9);
    f.WriteBuffer(content.data(), 200, 0);
    // Content byte 78 is the first data byte of the second page.
    EXPECT_EQ(ReadRaw(PageOffset(f.FilePages()[1], kPage) + 40, 1)[0], content[78]);
    EXPECT_EQ(ReadRaw(PageOffset(f.FilePages()[0], kPage) + 50, 1)[0], content[0]);
    std::vector<uint8_t> back(150);
    f.ReadBuffer(back.data(), 150, 50);
    EXPECT_EQ(back, std::vector<uint8_t>(content.begin() + 50, content.end()));

    // Position 195 is valid, but 195 + 10 passes the end at 200. Valid positions run from 0 to
    // 199, so the read at 200 and the lock at -1 fail on the position itself.
    EXPECT_EQ(ErrorOf([&] { f.WriteBuffer(content.data(), 10, 195); }),
              err::DirectFileWriteAfterEnd.Code);
    EXPECT_EQ(ErrorOf([&] { f.ReadBuffer(back.data(), 1, 200); }),
              err::DirectFileSeekAfterEnd.Code);
    EXPECT_EQ(ErrorOf([&] { f.LockByte(-1); }), err::DirectFileSeekAfterEnd.Code);
    TVexInternalDBDirectAccessFile closed(*m, ptTableLocks);
    EXPECT_EQ(ErrorOf([&] { closed.GetSize(); }), err::DirectFileClosed.Code);
    EXPECT_EQ(ErrorOf([&] { closed.IsByteLocked(0); }), err::DirectFileClosed.Code);

    // A byte locked by another handle is seen in any region across the pages that holds it.
    auto other = Open(true, false, "secret");
    TVexInternalDBDirectAccessFile g(*other, ptTableLocks);
    g.OpenFile(big.StartPageNo());
    ASSERT_TRUE(g.LockByte(170));
    EXPECT_TRUE(f.IsByteLocked(170));
    // The second argument is a length: 60 to 179 crosses all three pages and holds byte 170. The
    // regions 0 to 169 and 171 to 199 just miss it, and an empty region is never locked.
    EXPECT_TRUE(f.IsRegionLocked(60, 120));
    EXPECT_FALSE(f.IsRegionLocked(0, 170));
    EXPECT_FALSE(f.IsRegionLocked(171, 29));
    EXPECT_FALSE(f.IsRegionLocked(170, 0));
    ASSERT_TRUE(g.UnlockByte(170));
    EXPECT_FALSE(f.IsRegionLocked(0, 200));

    // Freed with the system session's commit; a page of another type is refused.
    const auto pages = f.FilePages();
    // The page list is copied beforehand because the usage of those pages is checked after the
    // file is gone.
    f.DeleteFile(-1);
    m->ApplyChanges(kSys);
    for (const int32_t p : pages) EXPECT_FALSE(FSM(*m).GetPageUsageFromPFS(p));
    // The page type is two bytes at offset 8, low byte first. The same page opened without error
    // earlier, so the type alone causes the refusal.
    WriteRaw(PageOffset(small.StartPageNo(), kPage) + 8, {ptTableRecord, 0});
    EXPECT_EQ(ErrorOf([&] { one.OpenFile(small.StartPageNo()); }),
              err::DirectFileWrongPageType.Code);
}

TEST_F(InternalFileTest, SystemDirectory) {
    {
        auto m = Create();
        TVexSystemDirectory dir(*m);
        dir.CreateDirectory();
        // The second argument is the first page number that the lookups below must return for that
        // file type. The entries need SaveDirectory before the commit to be there after reopening.
        dir.CreateFile(dbftActiveSessionsList, 7);
        dir.CreateFile(dbftTablesList, 9);
        dir.SaveDirectory();
        m->ApplyChanges(kSys);
    }
    EXPECT_EQ(GetLE16(ReadRaw(PageOffset(2, kPage) + 8, 2).data()), ptFileSystemDirectory);
    auto m = Open(false);
    TVexSystemDirectory dir(*m);
    dir.LoadDirectory();
    EXPECT_EQ(dir.FileList().size(), 2u);
    EXPECT_EQ(dir.GetFileFirstPageNo(dbftTablesList), 9);
    EXPECT_EQ(dir.GetFileFirstPageNo(dbftActiveSessionsList), 7);
    // A type without an entry gives -1 instead of an error, so callers have to test for it.
    EXPECT_EQ(dir.GetFileFirstPageNo(dbftUnknown), -1);

    // Page 2 already taken: the directory would land elsewhere.
    TVexSystemDirectory second(*m);
    EXPECT_EQ(ErrorOf([&] { second.CreateDirectory(); }), err::SystemDirectoryWrongPage.Code);
    m->CancelChanges(kSys);
}

}  // namespace
}  // namespace vex
