// Tests of the disk page manager on real files, with several processes for the locks.
#include "engine/storage/file/disk_page_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/core/exception.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/crash_point.h"
#include "engine/storage/file/rollback_journal.h"
#include "fixtures/db_file_test.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;

// The page header takes 40 bytes, which leaves 4056 for data. Page n starts at file offset 380 + n
// * 4096, so page 2 starts at 8572; the tests compute their patch and compare positions this way.
constexpr int32_t kPageSize = 4096;
// Most tests work as this one session; those about pages held by somebody else pass 1 and 2
// instead.
constexpr int32_t kSession = 0;

// Independent CRC: reflected 0xEDB88320, no inversions, bit by bit.
uint32_t ReferenceCRC(const uint8_t* p, size_t n) {
    // Starting from 0 with no final inversion gives a buffer of zeros the checksum 0. The loop is
    // kept apart from the engine's own routine, so that an error there cannot cancel itself out in
    // the comparison.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is mixed in exactly when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Gives each test its own temporary directory with one database path in it. Create and Open return
// managers that own their file handle, so a test ends a manager's scope before it needs the file
// free again. FileBytes and PatchFile go around the managers, to see and to change what is really
// in the file rather than what a cache holds.
class DiskPageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/disk_pm_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Name = Dir + "/test.vdb";
    }
    // Removes the whole directory, so a journal or a renamed copy that a test leaves beside the
    // database goes too.
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // With the engine's free-space manager: the first page of a new file is page 2 (pages 0 and
    // 1 are its map pages) and the file grows by 6 pages at first.
    std::unique_ptr<TVexDiskPageManager> NewManager() {
        return std::make_unique<TVexDiskPageManager>();
    }
    std::unique_ptr<TVexDiskPageManager> Create(const std::string& password = "",
                                                TVexCryptoAlgorithm algorithm = craRijndael_128) {
        auto m = NewManager();
        // Pages of 4096 bytes, 8 to an extent. An empty password makes a plain file, whatever
        // algorithm is passed with it.
        m->CreateAndOpenDatabase(Name, {password, algorithm}, kPageSize, 8);
        return m;
    }
    // The flags are filled in by OpenDatabase. MultiUser goes both ways: it carries the wish in
    // and the outcome back, so a request for true can return as false, as it does for a read-only
    // file.
    struct Opened {
        std::unique_ptr<TVexDiskPageManager> M;
        bool ReadOnly = false, RepairNeeded = false, MultiUser = true;
    };
    Opened Open(const std::string& password = "", bool multiUser = true, bool exclusive = false) {
        Opened o;
        o.M = NewManager();
        o.MultiUser = multiUser;
        // The algorithm passed here is no more than a placeholder: an encrypted file is read with
        // the one named in its own header, so files made with Twofish open through this helper as
        // well.
        o.M->OpenDatabase(Name, {password, craRijndael_128}, o.ReadOnly, o.RepairNeeded,
                          exclusive ? TVexDiskPageManager::TVexFileSharing::Exclusive
                                    : TVexDiskPageManager::TVexFileSharing::Shared,
                          o.MultiUser);
        return o;
    }
    // Adds a page, fills its data area with value and commits; returns the page number.
    int32_t AddCommitted(TVexDiskPageManager& m, uint8_t value, int32_t type = ptTableRecord) {
        // A page from AddPage reaches the file without being marked dirty by hand, whereas the
        // tests call SetIsDirty after changing a page they got from GetPage.
        TVexPage* p = m.AddPage(TVexSessionID(kSession), type);
        std::memset(p->PageData(), value, static_cast<size_t>(p->PageDataSize()));
        // The number is taken while the page is still pinned; after PutPage the pointer is no
        // longer used.
        const int32_t no = p->PageNo();
        m.PutPage(p);
        m.ApplyChanges(kSession);
        return no;
    }
    std::vector<uint8_t> FileBytes() {
        // A separate stream reads the file afresh on each call, so the result shows what has been
        // written out and not what a manager still has in memory.
        std::ifstream f(Name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    void PatchFile(int64_t offset, const std::vector<uint8_t>& bytes) {
        // Writes through a descriptor of its own, so an open manager is not told of the change. A
        // failed ASSERT leaves this helper only; the calling test runs on.
        const int fd = ::open(Name.c_str(), O_RDWR);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    std::vector<uint8_t> LE32(int32_t v) {
        std::vector<uint8_t> b(4);
        PutLEInt32(b.data(), v);
        return b;
    }

    std::string Dir, Name;
};

TEST_F(DiskPageManagerTest, PlainFileIsByteExact) {
    auto m = Create();
    auto bytes = FileBytes();
    // A new file is the prefix alone, 76 + 280 + 20 + 4 = 380 bytes; the first pages come with the
    // first page added.
    ASSERT_EQ(bytes.size(), 380u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), "VEXOR0DATAFILE00");
    EXPECT_EQ(bytes[43], 0);  // not encrypted
    EXPECT_TRUE(std::all_of(bytes.begin() + 78, bytes.begin() + 356, [](uint8_t b) {
        return b == 0;
    }));  // zero crypto header after its size

    TVexPage* p = m->AddPage(TVexSessionID(kSession), ptTableRecord);
    const int32_t no = p->PageNo();
    // The state is noted before the commit, because the commit itself moves it on by one; the
    // header expected below holds state + 1.
    const int32_t state = TVexDiskPageHeaderView{p->PageBuffer()}.State();
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so shifted
    // or swapped data does not go unnoticed.
    for (int i = 0; i < p->PageDataSize(); ++i) p->PageData()[i] = static_cast<uint8_t>(i * 7);
    m->PutPage(p);
    m->ApplyChanges(kSession);
    ASSERT_EQ(no, 2);

    bytes = FileBytes();
    // Adding one page grew the file by six: 380 + 6 * 4096 = 24956 bytes.
    ASSERT_EQ(bytes.size(), 380u + 6 * kPageSize);
    const uint8_t* page = bytes.data() + 380 + 2 * kPageSize;
    // Fields not set below must be zero in the file. Among them are the checksum at 14 and the
    // cipher byte at 20, which a plain file leaves empty.
    std::vector<uint8_t> header(40, 0);
    std::memcpy(header.data(), "VEXP", 4);
    PutLEInt32(header.data() + 4, state + 1);
    PutLE16(header.data() + 8, ptTableRecord);
    PutLEInt32(header.data() + 10, -1);
    PutLEInt32(header.data() + 22, -1);
    PutLEInt32(header.data() + 26, -1);
    EXPECT_EQ(std::vector<uint8_t>(page, page + 40), header);
    for (int i = 0; i < kPageSize - 40; ++i)
        ASSERT_EQ(page[40 + i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(GetLEInt32(bytes.data() + 30), 6);  // TotalPageCount
    EXPECT_EQ(GetLEInt32(bytes.data() + 34), 2);  // LastUsedPageNo
    // One commit moves the header's state from 0 to 1; the write state at 42 is back at 2, the
    // value of a finished commit.
    EXPECT_EQ(GetLEInt32(bytes.data() + 38), 1);  // State
    EXPECT_EQ(bytes[42], 2);                      // WriteChangesState
}

// One encrypted file holds a page of each kind: the blob page is enciphered, while the locks page
// stays plain even with a password set. The raw bytes are checked first, then both pages are read
// back through a new handle.
TEST_F(DiskPageManagerTest, PasswordCheckAndEncryptedPages) {
    int32_t no = 0, plainNo = 0;
    std::vector<uint8_t> plain(kPageSize - 40);
    {
        auto m = Create("secret", craTwofish_256);
        TVexPage* p = m->AddPage(TVexSessionID(kSession), ptTableBlob);
        no = p->PageNo();
        // A period of 251 does not line up with power-of-two block sizes, so blocks that were
        // swapped or enciphered at the wrong place would decrypt to different data.
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 251);
        std::memcpy(p->PageData(), plain.data(), plain.size());
        m->PutPage(p);
        TVexPage* locks =
            m->AddPage(TVexSessionID(kSession), ptTableLocks);  // read raw by other processes
        plainNo = locks->PageNo();
        std::memset(locks->PageData(), 0x33, plain.size());
        m->PutPage(locks);
        m->ApplyChanges(kSession);
        // The cached copy stays plain after the write.
        TVexPinnedPage cached(
            *m, m->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableBlob, false));
        EXPECT_EQ(std::memcmp(cached->PageData(), plain.data(), plain.size()), 0);
    }
    auto bytes = FileBytes();
    EXPECT_EQ(bytes[43], 255);
    EXPECT_EQ(bytes[78], craTwofish_256);
    // The control block lies at 76 + 4 = 80 and is 256 bytes long; its checksum follows at 336.
    // The checksum covers the decrypted block, so it can be verified only after decrypting with
    // the right password.
    std::vector<uint8_t> block(bytes.begin() + 80, bytes.begin() + 336);
    DecryptBuffer(craTwofish_256, block.data(), 256, "secret");
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b != 255; }));
    EXPECT_EQ(ReferenceCRC(block.data(), 256), GetLE32(bytes.data() + 336));

    const uint8_t* page = bytes.data() + 380 + int64_t{no} * kPageSize;
    EXPECT_EQ(page[20], craTwofish_256);
    // The checksum at page offset 14 is taken over the plain data, before enciphering, so a reader
    // can check it only once the page is decrypted.
    EXPECT_EQ(GetLE32(page + 14), ReferenceCRC(plain.data(), plain.size()));
    EXPECT_NE(std::memcmp(page + 40, plain.data(), plain.size()), 0);
    const uint8_t* raw = bytes.data() + 380 + int64_t{plainNo} * kPageSize;
    EXPECT_EQ(raw[40], 0x33);
    EXPECT_EQ(raw[20], 0);

    // A difference in case alone and a missing password both have to fail with the same error as
    // any wrong password.
    for (const char* wrong : {"Secret", ""})
        EXPECT_EQ(ErrorOf([&] { Open(wrong); }), err::IncorrectPassword.Code) << wrong;

    auto o = Open("secret");
    // Open passed Rijndael; the manager took over Twofish from the file's header.
    EXPECT_EQ(o.M->Password()->CryptoAlgorithm, craTwofish_256);
    TVexPinnedPage p(*o.M,
                     o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableBlob, false));
    EXPECT_EQ(std::memcmp(p->PageData(), plain.data(), plain.size()), 0);
    TVexPinnedPage q(
        *o.M, o.M->GetPage(TVexSessionID(kSession), TVexPageNo(plainNo), ptTableLocks, false));
    EXPECT_EQ(q->PageData()[0], 0x33);
}

TEST_F(DiskPageManagerTest, FlippedByteFailsTheChecksumAndIsNotCached) {
    int32_t no = 0;
    {
        auto m = Create("pw");
        no = AddCommitted(*m, 0x42);
    }
    // The flipped byte is data byte 100 of the page. For page 2 that is 380 + 8192 + 40 + 100 =
    // 8712.
    const int64_t at = 380 + int64_t{no} * kPageSize + 40 + 100;
    auto bytes = FileBytes();
    // One changed bit in the enciphered data is enough to make the decrypted page miss its
    // checksum.
    PatchFile(at, {static_cast<uint8_t>(bytes[at] ^ 0x01)});
    auto o = Open("pw");
    EXPECT_EQ(ErrorOf([&] {
                  o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
              }),
              err::DecryptPageCRCFailed.Code);
    // A page that failed its check must not stay behind in the cache, where the next GetPage could
    // hand it out as good.
    EXPECT_EQ(o.M->SharedPages().Count(), 0);
    o.M->SetIgnoreCRCErrors(true);  // repair reads it anyway
    o.M->PutPage(o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false));

    // An algorithm id outside the eight choices is an error, not a page left as it is.
    o.M->SetIgnoreCRCErrors(false);
    // A second handle is needed because the first one has just read the page and may hold it in
    // its cache. The algorithm byte at page offset 20 is changed only after this open.
    auto fresh = Open("pw");
    PatchFile(380 + int64_t{no} * kPageSize + 20, {9});
    EXPECT_EQ(ErrorOf([&] {
                  fresh.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
              }),
              err::CannotDecryptPage.Code);
}

TEST_F(DiskPageManagerTest, DamagedHeadersAreRefusedAtOpen) {
    using Patch = std::pair<int64_t, std::vector<uint8_t>>;
    struct Case {
        // A list, because the algorithm case takes two patches: byte 43 has to say encrypted
        // before the id at 78 is looked at.
        std::vector<Patch> patches;
        int32_t error;
    };
    const Case cases[] = {
        {{{26, {40, 0}}}, err::InvalidDatabaseFormatPageSize.Code},  // PageSize not above header
        {{{28, {0, 0}}}, err::InvalidDatabaseFormatPageSize.Code},   // no pages per extent
        {{{0, {'W'}}}, err::InvalidFileSignature.Code},              // signature
        {{{76, {0x17, 0x01}}}, err::InvalidDatabaseFormat.Code},     // crypto header size
        {{{43, {255}}, {78, {8}}}, err::InvalidDatabaseFormatCryptoAlgorithm.Code},  // algorithm
        {{{356, {19, 0}}}, err::InvalidDatabaseFormat.Code},  // locked-bytes record too short
    };
    // The file is created anew for each case, so a case's damage does not reach the next one. The
    // expected codes also show which check answers, such as 279 instead of 280 at offset 76 giving
    // the general format error.
    for (const auto& c : cases) {
        { auto m = Create(); }
        for (const auto& [offset, bytes] : c.patches) PatchFile(offset, bytes);
        EXPECT_EQ(ErrorOf([&] { Open(); }), c.error) << c.patches[0].first;
    }
    {
        auto m = Create();
        AddCommitted(*m, 1);
    }
    // A header size other than 76 whose misplaced crypto header happens to look right.
    PatchFile(16, {100, 0});
    // With a header size of 100, a reader that trusted the field would look for the crypto header
    // at offset 100. The right size 0x0118 = 280 is planted there, so the only thing left to
    // refuse the file for is the 76 itself.
    PatchFile(100, {0x18, 0x01});
    EXPECT_EQ(ErrorOf([&] { Open(); }), err::InvalidDatabaseFormat.Code);

    { auto m = Create(); }
    // 50 bytes cut the file inside its 76-byte header.
    ASSERT_EQ(truncate(Name.c_str(), 50), 0);
    EXPECT_EQ(ErrorOf([&] { Open(); }),
              err::CannotReadDBHeader.Code);  // a short header is a failed read

    auto m = NewManager();
    // Algorithm ids run from 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(ErrorOf([&] {
                  m->CreateAndOpenDatabase(Name, {"x", TVexCryptoAlgorithm(8)}, kPageSize, 8);
              }),
              err::InvalidDatabaseFormatCryptoAlgorithm.Code);
    // A page of 40 bytes would be all header with no room for data. The same manager is used again
    // after the failed call above: it answers with the format error and not with the one for a
    // file in use, so a failed create does not leave it open.
    EXPECT_EQ(ErrorOf([&] { m->CreateAndOpenDatabase(Name, {}, 40, 8); }),
              err::InvalidDatabaseFormatPageSize.Code);
}

TEST_F(DiskPageManagerTest, FailedEncryptionIsAnError) {
    auto m = Create("pw");
    const int32_t no = AddCommitted(*m, 1);
    const auto before = FileBytes();
    // The manager's algorithm is spoiled after the page was written properly, so the next commit
    // fails while it enciphers, with the journal already in play.
    m->Password()->CryptoAlgorithm = TVexCryptoAlgorithm(8);
    TVexPage* p = m->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
    p->PageData()[0] = 2;
    p->SetIsDirty(true);
    m->PutPage(p);
    EXPECT_EQ(ErrorOf([&] { m->ApplyChanges(kSession); }), err::CannotEncryptPage.Code);
    // Nothing plain reached the page, and the torn commit was taken back from its journal:
    // the file is as before, not flagged, and no journal is left.
    const auto after = FileBytes();
    const int64_t page = 380 + int64_t{no} * kPageSize;
    // Compares from the changed page to the end of the file. The whole file is compared next; this
    // narrower check tells damage to the pages from damage to the prefix.
    EXPECT_TRUE(std::equal(after.begin() + page, after.end(), before.begin() + page));
    EXPECT_EQ(after, before);
    EXPECT_EQ(after[42], WriteChangesDone);
    EXPECT_FALSE(std::filesystem::exists(JournalFileName(m->DatabaseFile().FileName())));
    // The page is still dirty after the failed commit; cancelling drops the change before the
    // manager goes.
    m->CancelChanges(kSession);
}

// A database may sit behind other data in its file. The manager must find the true prefix, pass
// over look-alikes before it, and then count page offsets from where the prefix really starts.
TEST_F(DiskPageManagerTest, PrefixAtAnOffsetIsFoundPastDecoys) {
    int32_t no = 0;
    {
        auto m = Create();
        no = AddCommitted(*m, 0x5C);
    }
    const auto db = FileBytes();
    const std::string sig = "VEXOR0DATAFILE00";
    // 9983 and 19967 put the signature's last byte and the header size after it across the
    // border of two search windows.
    for (const size_t prefixAt : {size_t{23456}, size_t{9983}, size_t{19967}, size_t{9984}}) {
        // Row data that holds the signature and even the header size after it.
        std::vector<uint8_t> file(prefixAt, 0x20);
        for (size_t at : {size_t{10}, size_t{9990}, size_t{20000}}) {
            // A decoy needs 18 bytes ahead of the real prefix, 16 of signature and 2 of header
            // size. With the prefix at 9983 only the one at 10 fits; at 19967 the one at 9990 fits
            // too.
            if (at + 18 > prefixAt) continue;
            std::copy(sig.begin(), sig.end(), file.begin() + static_cast<ptrdiff_t>(at));
            // The decoy passes both the signature and the header size. The spaces after it give it
            // away: its crypto header size, for one, would read 0x2020 = 8224 instead of 280.
            file[at + 16] = 76;
            file[at + 17] = 0;
        }
        file.insert(file.end(), db.begin(), db.end());
        {
            std::ofstream f(Name, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(file.data()),
                    static_cast<std::streamsize>(file.size()));
        }
        auto o = Open();
        const auto d = static_cast<int64_t>(prefixAt);
        EXPECT_EQ(o.M->OffsetToDBHeader(), d);
        // The first page follows the 380-byte prefix wherever that begins, so a prefix at 9983
        // puts page 0 at 10363.
        EXPECT_EQ(o.M->OffsetToFirstPage(), d + 380);
        EXPECT_FALSE(o.RepairNeeded);
        TVexPinnedPage p(
            *o.M, o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false));
        EXPECT_EQ(p->PageData()[10], 0x5C);
    }
}

TEST_F(DiskPageManagerTest, RepairNeededAndTheCommitProtocol) {
    int32_t no = 0;
    {
        auto m = Create();
        no = AddCommitted(*m, 1);
    }
    // This handle is a temporary and is gone by the end of the statement, before the next one
    // opens.
    EXPECT_FALSE(Open().RepairNeeded);
    auto o = Open();
    const auto before = FileBytes();
    // A commit without changes must not even move the header's state; otherwise other users would
    // see a change where there was none.
    o.M->ApplyChanges(kSession);  // nothing to do: the file stays as it is
    EXPECT_EQ(FileBytes(), before);

    for (int round = 1; round <= 3; ++round) {
        TVexPage* p = o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
        p->PageData()[0] = static_cast<uint8_t>(round);
        p->SetIsDirty(true);
        o.M->PutPage(p);
        o.M->ApplyChanges(kSession);
        // The commit that added the page left the state at 1, so the three rounds leave 2, 3 and
        // 4: one step for each commit.
        EXPECT_EQ(GetLEInt32(FileBytes().data() + 38), 1 + round);
    }

    // An interrupted commit leaves 1 behind: the opener is told and a commit refuses to hide it.
    PatchFile(42, {1});
    // There is no journal beside the file to roll back from, so the flag stays as it was found and
    // is reported.
    auto torn = Open();
    EXPECT_TRUE(torn.RepairNeeded);
    TVexPage* p = torn.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
    p->SetIsDirty(true);
    torn.M->PutPage(p);
    const auto tornBytes = FileBytes();
    EXPECT_EQ(ErrorOf([&] { torn.M->ApplyChanges(kSession); }), err::DatabaseNeedsRepair.Code);
    EXPECT_EQ(FileBytes(), tornBytes);
    // The refused commit must give back the header lock it took, or every later user of the file
    // would be kept waiting.
    EXPECT_EQ(torn.M->LockDBHeaderCount(), 0);
    torn.M->CancelChanges(kSession);

    // The flag is set back to finished first, so the next open can report a repair for one reason
    // only, the old version number 2.5 at offset 18.
    PatchFile(42, {2});
    std::vector<uint8_t> oldVersion(8);
    PutLE64(oldVersion.data(), std::bit_cast<uint64_t>(2.5));
    PatchFile(18, oldVersion);
    EXPECT_TRUE(Open().RepairNeeded);
}

// A commit whose journal is written in several chunks, killed at its writes: the journal's
// first writes (chunks of the batch, its header not yet there), the flag, the pages, the end.
// The next opener finds the file as before the commit or as after it, every page alike, never
// flagged and with no journal left.
TEST_F(DiskPageManagerTest, CommitWithAJournalOfSeveralChunksIsWholeAfterAKill) {
    // 320 pages of 4096 bytes are 1310720 bytes of old images.
    constexpr int32_t kPages = 320;  // old images of more than a megabyte
    std::vector<int32_t> pages;
    {
        auto m = Create();
        for (int32_t i = 0; i < kPages; ++i) {
            TVexPage* p = m->AddPage(TVexSessionID(kSession), ptTableRecord);
            std::memset(p->PageData(), 1, static_cast<size_t>(p->PageDataSize()));
            pages.push_back(p->PageNo());
            m->PutPage(p);
        }
        m->ApplyChanges(kSession);
    }
    // The file after the first commit, all pages filled with 1. It is put back before each kill,
    // so that every round starts from the same bytes.
    const auto clean = FileBytes();
    const auto restoreClean = [&] {
        std::ofstream out(Name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(clean.data()),
                  static_cast<std::streamsize>(clean.size()));
    };
    // Changes every page to 2 and commits, killed at write k of the commit (0: never); a
    // commit that ends sends its count of writes.
    test::Pipe counted;
    const auto commit = [&](int64_t k) {
        return test::Spawn([&] {
            auto o = Open();
            for (const int32_t no : pages) {
                TVexPage* p =
                    o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
                std::memset(p->PageData(), 2, static_cast<size_t>(p->PageDataSize()));
                p->SetIsDirty(true);
                o.M->PutPage(p);
            }
            // Writes are counted from here, so opening the file and reading the pages do not shift
            // the meaning of k.
            const int64_t start = DatabaseFileWriteCount();
            SetCrashAtWrite(k);
            o.M->ApplyChanges(kSession);
            const int64_t writes = DatabaseFileWriteCount() - start;
            (void)!::write(counted.Fd[1], &writes, sizeof writes);
            return 0;
        });
    };
    // The first run is not killed; it finishes, and its count sets how many kill points the loop
    // below has to try.
    ASSERT_EQ(test::Wait(commit(0)), 0);
    int64_t total = 0;
    ASSERT_EQ(::read(counted.Fd[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
    // Neighbouring pages go out together: few enough writes to kill the commit at each.
    ASSERT_GT(total, 6);
    ASSERT_LT(total, kPages / 4);
    for (int64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE("killed at write " + std::to_string(k));
        restoreClean();
        // 128 + SIGKILL is how Wait reports a child that died by that signal. A child that got
        // through its commit would give 0 and stop the test here.
        ASSERT_EQ(test::Wait(commit(k)), 128 + SIGKILL);
        // Opening is what undoes the torn commit: by the time it returns, the flag is clear and
        // the journal has been removed.
        auto o = Open();
        EXPECT_FALSE(o.RepairNeeded);
        EXPECT_FALSE(std::filesystem::exists(JournalFileName(Name)));
        std::set<uint8_t> values;
        for (const int32_t no : pages) {
            TVexPage* p =
                o.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
            // Every data byte of every page goes into one set. A single value left at the end
            // means no page is old while another is new, and none is half written.
            values.insert(p->PageData(), p->PageData() + p->PageDataSize());
            o.M->PutPage(p);
        }
        // The set holds either 1 or 2. For later kills both are right, since the commit may have
        // been taken back or completed; a mixture is not.
        ASSERT_EQ(values.size(), 1u);
        // Until the journal's header is out nothing of the commit counts.
        if (k <= 2) {
            EXPECT_EQ(*values.begin(), 1);
        }
    }
}

// A commit of neighbouring pages writes each run in one call, and every page as a commit of
// that page alone would: its state moved on once, enciphered with its own checksum, a locks page
// plain, the cached copy plain with the stored header. Runs longer than one write are split.
TEST_F(DiskPageManagerTest, NeighbouringPagesAreWrittenTogetherEachAsAlone) {
    constexpr int32_t kPages = 300;
    // Values run from 1 to 250 and then start over, page 250 having 1 again. Zero does not occur,
    // so a page left empty cannot pass, and neighbours always differ.
    const auto fill = [](int32_t i) { return static_cast<uint8_t>(1 + i % 250); };
    std::vector<int32_t> pages;
    std::vector<int32_t> states;
    int64_t writes = 0;
    {
        auto m = Create("secret", craTwofish_256);
        for (int32_t i = 0; i < kPages; ++i) {
            // Every seventh page is a locks page, so a run of neighbouring pages mixes enciphered
            // and plain ones and the choice has to be made for each page on its own.
            TVexPage* p =
                m->AddPage(TVexSessionID(kSession), i % 7 == 3 ? ptTableLocks : ptTableBlob);
            pages.push_back(p->PageNo());
            m->PutPage(p);
        }
        m->ApplyChanges(kSession);
        // The same pages changed again: a run of known states.
        for (int32_t i = 0; i < kPages; ++i) {
            // The pages are of two types, so they are asked for with AnyPageType.
            TVexPage* p = m->GetPage(TVexSessionID(kSession),
                                     TVexPageNo(pages[static_cast<size_t>(i)]), AnyPageType, false);
            std::memset(p->PageData(), fill(i), static_cast<size_t>(p->PageDataSize()));
            // The state before the second commit is kept; both the cached page and the page in the
            // file must be exactly one step further afterwards.
            states.push_back(TVexDiskPageHeaderView{p->PageBuffer()}.State());
            p->SetIsDirty(true);
            m->PutPage(p);
        }
        // Only the second commit is counted, the one that changes pages already in the file.
        const int64_t start = DatabaseFileWriteCount();
        m->ApplyChanges(kSession);
        writes = DatabaseFileWriteCount() - start;
        for (int32_t i = 0; i < kPages; ++i) {
            TVexPinnedPage p(
                *m, m->GetPage(TVexSessionID(kSession), TVexPageNo(pages[static_cast<size_t>(i)]),
                               AnyPageType, false));
            // The cached page must still hold plain data after enciphering for the file, and its
            // header must already carry the state that was written.
            EXPECT_EQ(p->PageData()[0], fill(i));
            EXPECT_EQ(TVexDiskPageHeaderView{p->PageBuffer()}.State(),
                      NextPageState(states[static_cast<size_t>(i)]));
        }
    }
    // The journal (chunks, header, flush), the flag and its flush, the pages, their flush, the
    // header, the end: the 300 pages take a handful of writes, not one each.
    EXPECT_LT(writes, 20);
    const auto bytes = FileBytes();
    for (int32_t i = 0; i < kPages; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const uint8_t* page =
            bytes.data() + 380 + int64_t{pages[static_cast<size_t>(i)]} * kPageSize;
        // A full data area of the page's fill value, to compare with the raw bytes of a locks page
        // and with the decrypted bytes of the others.
        const std::vector<uint8_t> plain(kPageSize - 40, fill(i));
        EXPECT_EQ(GetLEInt32(page + 4), NextPageState(states[static_cast<size_t>(i)]));
        if (i % 7 == 3) {
            EXPECT_EQ(page[20], 0);
            EXPECT_EQ(std::memcmp(page + 40, plain.data(), plain.size()), 0);
        } else {
            EXPECT_EQ(page[20], craTwofish_256);
            // The checksum is taken from the page's own plain data, so a page written with its
            // neighbour's checksum would fail here.
            EXPECT_EQ(GetLE32(page + 14), ReferenceCRC(plain.data(), plain.size()));
            std::vector<uint8_t> data(page + 40, page + kPageSize);
            DecryptBuffer(craTwofish_256, data.data(), static_cast<int32_t>(data.size()), "secret");
            EXPECT_EQ(data, plain);
        }
    }
    auto o = Open("secret");
    for (int32_t i = 0; i < kPages; ++i) {
        TVexPinnedPage p(
            *o.M, o.M->GetPage(TVexSessionID(kSession), TVexPageNo(pages[static_cast<size_t>(i)]),
                               AnyPageType, false));
        // 4096 - 41 = 4055 is the last byte of the data area, the one most likely to suffer if a
        // run were split at the wrong place.
        EXPECT_EQ(p->PageData()[kPageSize - 41], fill(i));
    }
}

TEST_F(DiskPageManagerTest, StatesWrap) {
    auto m = Create();
    const int32_t no = AddCommitted(*m, 1);
    // The header is changed in the file behind the open manager's back. The commit reads it again
    // before counting on, which is why the result below is 0 and not the successor of the state in
    // memory.
    PatchFile(38, LE32(2147483644));
    TVexPage* p = m->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false);
    // The page's state is set in the cached copy, since that is what the commit counts on from:
    // 2147483644 is followed by 0.
    TVexDiskPageHeaderView{p->PageBuffer()}.SetState(2147483644);
    p->SetIsDirty(true);
    m->PutPage(p);
    m->ApplyChanges(kSession);
    const auto bytes = FileBytes();
    EXPECT_EQ(GetLEInt32(bytes.data() + 38), 0);
    EXPECT_EQ(GetLEInt32(bytes.data() + 380 + int64_t{no} * kPageSize + 4), 0);
}

TEST_F(DiskPageManagerTest, ShortReadsFailAndATruncatedFileIsNoticed) {
    int32_t a = 0, b = 0;
    {
        auto m = Create();
        a = AddCommitted(*m, 1);
        b = AddCommitted(*m, 2);
    }
    // The two pages have to be neighbours, with b the later one, so that cutting the file inside b
    // leaves a whole.
    ASSERT_EQ(b, a + 1);
    auto o = Open();
    EXPECT_EQ(ErrorOf([&] {
                  // b is page 3 and the file has six pages, 0 to 5, so page 8 lies beyond its end.
                  o.M->GetPage(TVexSessionID(kSession), TVexPageNo(b + 5), ptTableRecord, false);
              }),
              err::ErrorReadingPage.Code);

    // Another process cuts the last page off the file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Keeps 100 bytes of page 3: 380 + 3 * 4096 + 100 = 12768, the file size expected in the
    // message below. _exit ends the child without running the test framework's or the parent's
    // cleanup a second time.
    if (pid == 0) _exit(truncate(Name.c_str(), 380 + b * kPageSize + 100) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ErrorOf([&] {
                  o.M->GetPage(TVexSessionID(kSession), TVexPageNo(b), ptTableRecord, false);
              }),
              err::ErrorReadingPage.Code);
    // A page that was read only in part must not stay in the cache.
    EXPECT_EQ(o.M->SharedPages().Find(b), nullptr);
    uint8_t region[8];
    try {
        // Page 3 starts at 12668, so offset 4000 in it is position 16668, past the new end of the
        // file. The message has to name the file, the position, the count and the size.
        o.M->ReadPageRegion(region, b, 4000, 8);
        ADD_FAILURE() << "a read past the end succeeded";
    } catch (const EVexException& e) {
        EXPECT_EQ(e.NativeError, err::CannotReadPageRegion.Code);
        const std::string text = e.what();
        for (const std::string& part :
             std::vector<std::string>{Name, "Position = 16668", "Count = 8", "FileSize = 12768",
                                      "Unexpected end of file"})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // The cut concerns the last page alone; the one before it still reads as written.
    TVexPinnedPage first(
        *o.M, o.M->GetPage(TVexSessionID(kSession), TVexPageNo(a), ptTableRecord, false));
    EXPECT_EQ(first->PageData()[0], 1);
}

TEST_F(DiskPageManagerTest, EmptyPageAndFileSize) {
    auto m = Create();
    EXPECT_EQ(
        ErrorOf([&] { m->GetPage(TVexSessionID(kSession), TVexPageNo(0), AnyPageType, false); }),
        err::CannotDeleteSystemPage.Code);
    EXPECT_EQ(ErrorOf([&] { m->RemovePage(TVexSessionID(kSession), TVexPageNo(0)); }),
              err::CannotDeleteSystemPage.Code);
    // ExtendFile adds the pages and WriteDBHeader stores the new count; the file is then 380 + 3 *
    // 4096 = 12668 bytes.
    m->ExtendFile(3);
    m->WriteDBHeader();
    EXPECT_EQ(FileBytes().size(), 380u + 3 * kPageSize);
    m->WriteEmptyPage(1);
    auto bytes = FileBytes();
    const uint8_t* page = bytes.data() + 380 + kPageSize;
    // An empty page carries the signature VEX1, unlike the VEXP of a page in use, and starts with
    // state 1 and its links at -1.
    EXPECT_EQ(std::string(page, page + 4), "VEX1");
    EXPECT_EQ(GetLEInt32(page + 4), 1);
    EXPECT_EQ(GetLE16(page + 8), ptEmpty);
    EXPECT_EQ(GetLEInt32(page + 10), -1);
    EXPECT_EQ(GetLEInt32(page + 22), -1);
    EXPECT_TRUE(std::all_of(page + 40, page + kPageSize, [](uint8_t b) { return b == 0; }));

    // With page 0 as the last one in use, truncating keeps exactly one page.
    m->GetDBHeader()->LastUsedPageNo = 0;
    m->TruncateDatabase();
    EXPECT_EQ(FileBytes().size(), 380u + kPageSize);
    EXPECT_EQ(m->GetPageCount(), 1);
    m->TruncateFile(5);  // more than there is: nothing happens
    EXPECT_EQ(FileBytes().size(), 380u + kPageSize);
}

// Under its header lock a handle reads the header as the last holder left it: another
// handle's commit between two holds is seen, and within one hold a header this handle wrote,
// or changed only in memory, reads back as the file has it.
TEST_F(DiskPageManagerTest, HeaderReadUnderTheLockIsTheFiles) {
    // Creates the file and closes it at once, so that both handles below come to it by an ordinary
    // open.
    Create().reset();
    auto a = Open();
    auto b = Open();
    ASSERT_FALSE(a.ReadOnly || b.ReadOnly);
    const auto readLocked = [](TVexDiskPageManager& m) {
        EXPECT_TRUE(m.LockDBHeader());
        m.ReadDBHeader();
        // The header is copied while the lock is held; after the unlock it may change again.
        const TVexDBHeader h = m.DBHeader();
        EXPECT_TRUE(m.UnlockDBHeader());
        return h;
    };
    const TVexDBHeader before = readLocked(*a.M);
    AddCommitted(*b.M, 7);
    const TVexDBHeader after = readLocked(*a.M);
    EXPECT_EQ(after.State, NextPageState(before.State));
    EXPECT_EQ(after.LastUsedPageNo, b.M->DBHeader().LastUsedPageNo);
    EXPECT_EQ(after.TotalPageCount, b.M->DBHeader().TotalPageCount);
    EXPECT_TRUE(a.M->LockDBHeader());
    EXPECT_FALSE(b.M->LockDBHeader());  // a's hold keeps b out
    // Changed in memory but not written, so the next read must bring back the file's value.
    a.M->GetDBHeader()->LastUsedPageNo = 1;  // only in memory
    a.M->ReadDBHeader();
    EXPECT_EQ(a.M->DBHeader().LastUsedPageNo, after.LastUsedPageNo);
    // This time the change is written. Memory is then set to 0, so that the count read back, 8
    // higher, can only have come from the file.
    a.M->GetDBHeader()->TotalPageCount += 8;
    a.M->WriteDBHeader();
    a.M->GetDBHeader()->TotalPageCount = 0;
    a.M->ReadDBHeader();
    EXPECT_EQ(a.M->DBHeader().TotalPageCount, after.TotalPageCount + 8);
    // Puts the stored count back to what the file really holds before the lock is given up; b
    // checks it next.
    a.M->GetDBHeader()->TotalPageCount -= 8;
    a.M->WriteDBHeader();
    EXPECT_TRUE(a.M->UnlockDBHeader());
    EXPECT_EQ(readLocked(*b.M).TotalPageCount, after.TotalPageCount);
}

TEST_F(DiskPageManagerTest, ObjectIds) {
    {
        auto m = Create();
        EXPECT_EQ(m->GetNextObjectID(1, 0), 1);
        EXPECT_EQ(m->GetNextObjectID(1, 0), 2);
        // The last id handed out is stored in the final four bytes of the prefix, at offset 376.
        EXPECT_EQ(GetLEInt32(FileBytes().data() + 376), 2);
    }
    // Without write permission the open falls back to reading, and the handle is then single-user
    // as well.
    ASSERT_EQ(chmod(Name.c_str(), 0444), 0);
    auto o = Open();
    EXPECT_TRUE(o.ReadOnly);
    EXPECT_FALSE(o.MultiUser);
    EXPECT_EQ(o.M->DatabaseFile().AccessMode(), amReadOnly);
    int32_t last = 2;
    // A read-only handle cannot store the counter, yet its ids must keep rising. The file still
    // says 2 afterwards.
    for (int i = 0; i < 200; ++i) {
        const int32_t id = o.M->GetNextObjectID(1, 0);
        EXPECT_GT(id, last);  // never repeats on this handle
        last = id;
    }
    EXPECT_EQ(GetLEInt32(FileBytes().data() + 376), 2);
}

// The caller's wait holds, not a fixed one: a held counter fails after the tries it was given.
TEST_F(DiskPageManagerTest, ObjectIdWaitIsTheCallers) {
    { auto m = Create(); }
    auto a = Open();
    auto b = Open();
    // Lock ownership goes by handle: a and b live in the same process and still keep each other
    // out.
    ASSERT_TRUE(a.M->LockLastObjectID());
    const auto start = std::chrono::steady_clock::now();
    // Three tries with a short delay. The limit of five seconds is generous, and is there to catch
    // a longer built-in wait.
    EXPECT_EQ(ErrorOf([&] { b.M->GetNextObjectID(3, 10); }), err::NextObjectIDLocked.Code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(a.M->UnlockLastObjectID());
    // The failed attempts used up no number, so the first id is 1.
    EXPECT_EQ(b.M->GetNextObjectID(1, 0), 1);
}

TEST_F(DiskPageManagerTest, TwoHandlesTwoSessions) {
    { auto m = Create(); }
    auto a = Open();
    auto b = Open();
    ASSERT_FALSE(a.ReadOnly);
    ASSERT_FALSE(b.ReadOnly);

    // Named lock bytes and nesting of the header lock.
    ASSERT_TRUE(a.M->LockTables());
    EXPECT_FALSE(b.M->LockTables());
    // The table lock and the free-space lock are separate bytes, so one handle can hold the first
    // while the other takes the second.
    EXPECT_TRUE(b.M->LockFreeSpaceManager());
    EXPECT_FALSE(a.M->LockFreeSpaceManager());
    ASSERT_TRUE(a.M->LockDBHeader());
    ASSERT_TRUE(a.M->LockDBHeader());
    EXPECT_FALSE(b.M->LockDBHeader());
    // The header lock counts its holds. After two locks the first unlock gives nothing away, and b
    // gets in only after the second.
    a.M->UnlockDBHeader();
    EXPECT_FALSE(b.M->LockDBHeader());
    a.M->UnlockDBHeader();
    EXPECT_TRUE(b.M->LockDBHeader());
    b.M->UnlockDBHeader();

    // Probing another session's byte through the same handle leaves that lock in place.
    const int32_t no = AddCommitted(*a.M, 3);
    ASSERT_TRUE(a.M->LockPageByte(no, 100));
    EXPECT_TRUE(a.M->IsPageByteLocked(no, 100));
    // Asked through b after a probed its own byte: had the probe dropped a's lock, b would find
    // the byte free.
    EXPECT_TRUE(b.M->IsPageByteLocked(no, 100));
    // The region covers bytes 98 to 101 and so includes 100; the next one, 101 to 104, begins just
    // behind it and must report free.
    EXPECT_TRUE(a.M->IsPageRegionLocked(no, 98, 4));
    EXPECT_FALSE(b.M->IsPageRegionLocked(no, 101, 4));
    EXPECT_TRUE(a.M->UnlockPageByte(no, 100));
    EXPECT_FALSE(b.M->IsPageByteLocked(no, 100));

    // One handle's commit is read by the other.
    TVexPinnedPage p(*b.M,
                     b.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, false));
    EXPECT_EQ(p->PageData()[0], 3);
    EXPECT_EQ(b.M->GetPageCount(), 6);
}

TEST_F(DiskPageManagerTest, MultiUserCachedPageIsCheckedAgainstTheFile) {
    { auto m = Create(); }
    auto a = Open();
    auto b = Open();
    const int32_t no = AddCommitted(*a.M, 1);
    // Loads the page into b's cache and unpins it, so that there is an old copy to be found out of
    // date once a commits.
    b.M->PutPage(b.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true));
    TVexPage* p = a.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true);
    p->PageData()[0] = 9;
    p->SetIsDirty(true);
    a.M->PutPage(p);
    a.M->ApplyChanges(kSession);
    {
        TVexPinnedPage seen(
            *b.M, b.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true));
        EXPECT_EQ(seen->PageData()[0], 9);
        // Reloaded tells the caller that the cached copy was replaced, and with it anything worked
        // out from the old contents.
        EXPECT_TRUE(seen->Reloaded());
    }

    // Under a table lock with its change counter loaded, a page validated under the same counter
    // is used as cached, without a look at the file.
    auto& tables = b.M->TablePagesCacheManager();
    // Table 7 and counter value 100 are arbitrary; what counts is that the page is validated and
    // then asked for again under the same pair.
    tables.TableIsSLocked(TVexSessionID(kSession), TVexTableID(7));
    tables.SetIsMostUpdatedLoaded(TVexSessionID(kSession), TVexTableID(7), 100);
    tables.BeginWorkWithTable(TVexSessionID(kSession), TVexTableID(7));
    b.M->PutPage(b.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord,
                              true));  // validated under 100
    // This commit is made without regard to b's table lock, which a real writer would respect.
    // That is what makes the stale 9 below proof that b did not look at the file.
    TVexPage* q = a.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true);
    q->PageData()[0] = 10;
    q->SetIsDirty(true);
    a.M->PutPage(q);
    a.M->ApplyChanges(kSession);
    {
        TVexPinnedPage cached(
            *b.M, b.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true));
        EXPECT_EQ(cached->PageData()[0], 9);
    }
    // Outside the work with the table the counter no longer vouches for the page, so the next
    // GetPage compares it with the file and finds 10.
    tables.EndWorkWithTable(TVexSessionID(kSession), TVexTableID(7));
    TVexPinnedPage checked(
        *b.M, b.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true));
    EXPECT_EQ(checked->PageData()[0], 10);
}

// A session that is refused a page pinned by another must not reload it under that session.
TEST_F(DiskPageManagerTest, RefusedPageIsNotReloadedUnderItsHolder) {
    { auto m = Create(); }
    auto a = Open();
    auto b = Open();
    const int32_t no = AddCommitted(*a.M, 1);
    // Session 1 keeps the page pinned with an unsaved change, while the file moves on beneath it
    // through the other handle.
    TVexPage* held = b.M->GetPage(TVexSessionID(1), TVexPageNo(no), ptTableRecord, true);
    held->PageData()[0] = 7;
    held->SetIsDirty(true);
    TVexPage* p = a.M->GetPage(TVexSessionID(kSession), TVexPageNo(no), ptTableRecord, true);
    p->PageData()[1] = 8;
    p->SetIsDirty(true);
    a.M->PutPage(p);
    a.M->ApplyChanges(kSession);
    EXPECT_EQ(ErrorOf([&] { b.M->GetPage(TVexSessionID(2), TVexPageNo(no), ptTableRecord, true); }),
              err::PageUsedByOtherSession.Code);
    // A reload for session 2 would have overwritten the 7. The refused call must also leave no pin
    // of its own behind, hence the use count of 1.
    EXPECT_EQ(held->PageData()[0], 7);
    EXPECT_EQ(held->UseCount(), 1);
    b.M->PutPage(held);
    b.M->CancelChanges(1);
}

TEST_F(DiskPageManagerTest, ExclusiveAndSingleUserOpens) {
    { auto m = Create(); }
    // Multi-user work is asked for together with exclusive access; exclusive wins, and the manager
    // reports single-user.
    auto ex = Open("", true, true);
    EXPECT_FALSE(ex.M->MultiUser());
    EXPECT_EQ(ErrorOf([&] { Open(); }), err::CannotOpenFile.Code);
    // The exclusive handle has to go before the file can be opened again.
    ex.M->CloseDatabase();
    auto single = Open("", false);
    auto second = Open("", false);  // the first one writes: the second only reads
    EXPECT_FALSE(single.ReadOnly);
    EXPECT_TRUE(second.ReadOnly);
    // A file in use is not deleted and created anew under its users.
    EXPECT_EQ(ErrorOf([&] { Create(); }), err::CannotCreateFile.Code);
}

TEST_F(DiskPageManagerTest, HeaderLockHeldByAnotherProcess) {
    { auto m = Create(); }
    auto o = Open();
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child opens a manager of its own instead of using the inherited o, so that its lock
    // truly belongs to another process.
    if (pid == 0) {
        TVexDiskPageManager child;
        bool readOnly = false, repair = false, multi = true;
        child.OpenDatabase(Name, {}, readOnly, repair, TVexDiskPageManager::TVexFileSharing::Shared,
                           multi);
        const char ok = child.LockDBHeader() ? 'y' : 'n';
        (void)!write(toParent[1], &ok, 1);
        // Holds the lock for 300 ms, long enough for the parent to try it once in vain and then
        // run into the wait.
        usleep(300 * 1000);
        child.UnlockDBHeader();
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has reported, so the checks below start with the lock really held
    // elsewhere.
    ASSERT_EQ(read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // LockDBHeader itself does not wait out the holder; the waiting is done by the operations that
    // use it.
    EXPECT_FALSE(o.M->LockDBHeader());
    // Reading the page count and the commit wait for the other process instead of failing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { o.M->GetPageCount(); }), 0);
    AddCommitted(*o.M, 4);
    // The bound is 100 ms and not 300, because part of the child's hold has passed before the
    // clock starts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(toParent[0]);
    ::close(toParent[1]);
}

TEST_F(DiskPageManagerTest, ReopenOnlyTheSameFile) {
    { auto m = Create(); }
    auto o = Open();
    auto& file = o.M->DatabaseFile();
    ::close(file.Handle());  // the handle goes bad
    // The read finds the handle dead, opens the file again by its name and goes on, with the
    // caller noticing nothing.
    o.M->ReadDBHeader();     // reopened by name
    EXPECT_EQ(o.M->DBHeader().PageSize, kPageSize);

    ::close(file.Handle());
    // The name now leads to a different file. Its 1000 bytes are more than the header needs, so
    // the refusal is not owed to a short read.
    ASSERT_EQ(rename(Name.c_str(), (Name + ".old").c_str()), 0);
    {
        std::ofstream f(Name, std::ios::binary);
        f << std::string(1000, 'x');
    }
    EXPECT_EQ(ErrorOf([&] { o.M->ReadDBHeader(); }), err::CannotReadDBHeader.Code);
}

// Each operation is tried in the wrong state, and its own error code must tell the caller which
// rule was broken.
TEST_F(DiskPageManagerTest, OperationsNeedTheRightFileState) {
    auto closed = NewManager();
    EXPECT_EQ(ErrorOf([&] { closed->GetNextObjectID(1, 0); }),
              err::DatabaseFileNotOpenedForNextObjectID.Code);
    EXPECT_EQ(ErrorOf([&] { closed->ReadDBHeader(); }),
              err::DatabaseFileNotOpenedToReadDBHeader.Code);
    EXPECT_EQ(ErrorOf([&] { closed->WriteDBHeader(); }),
              err::DatabaseFileNotOpenedToWriteDBHeader.Code);
    EXPECT_EQ(ErrorOf([&] { closed->LockTables(); }), err::OperationOnClosedFile.Code);
    EXPECT_EQ(ErrorOf([&] { closed->GetPageOffset(-1); }), err::InvalidPageNoForOffset.Code);
    {
        // A broken chain link must not reach back into the prefix (page -2 of 128 bytes would
        // be the crypto header).
        auto small = NewManager();
        small->CreateAndOpenDatabase(Name, {}, 128, 8);
        const auto before = FileBytes();
        const uint8_t junk[4] = {1, 2, 3, 4};
        // With 128-byte pages, page -2 would start at 380 - 256 = 124, inside the crypto header
        // that covers 76 to 355.
        EXPECT_EQ(ErrorOf([&] { small->WritePageRegion(junk, -2, 0, 4); }),
                  err::InvalidPageNoForOffset.Code);
        // Page -3 would start at -4, and its state field 4 bytes on would fall on offset 0, the
        // first bytes of the signature.
        EXPECT_EQ(ErrorOf([&] { small->InternalWritePageState(-3, 0); }),
                  err::InvalidPageNoForOffset.Code);
        EXPECT_EQ(FileBytes(), before);
    }
    auto m = Create();
    // A manager works with one file at a time: while its database is open it refuses both to
    // create and to open, even under the same name.
    EXPECT_EQ(ErrorOf([&] { m->CreateAndOpenDatabase(Name, {}, kPageSize, 8); }),
              err::DatabaseFileInUseOnCreate.Code);
    bool readOnly = false, repair = false, multi = true;
    EXPECT_EQ(ErrorOf([&] {
                  m->OpenDatabase(Name, {}, readOnly, repair,
                                  TVexDiskPageManager::TVexFileSharing::Shared, multi);
              }),
              err::DatabaseFileInUseOnOpen.Code);
    EXPECT_EQ(ErrorOf([&] { m->DatabaseFile().DeleteFile(Name); }),
              err::OperationOnOpenedFile.Code);
    m->CloseDatabase();
    EXPECT_EQ(
        ErrorOf([&] {
            Open("", true, false).M->DatabaseFile().OpenFile(Name, amReadOnly, smShareDenyNone);
        }),
        err::OperationOnOpenedFile.Code);
    std::filesystem::remove(Name);
    // Opening does not create: a missing file is an error.
    EXPECT_EQ(ErrorOf([&] { Open(); }), err::CannotOpenFile.Code);
}

TEST_F(DiskPageManagerTest, WithoutFreeSpaceManagerPagesAreNeitherAddedNorFreed) {
    int32_t no = 0;
    {
        auto m = Create();
        no = AddCommitted(*m, 1);
    }
    TVexDiskPageManager bare;
    // A factory that returns null leaves the manager without free-space handling, so it can read
    // pages but has nobody to hand out or take back page numbers.
    bare.SetFreeSpaceManagerFactory([](TVexDiskPageManager&) { return nullptr; });
    bool readOnly = false, repair = false, multi = false;
    bare.OpenDatabase(Name, {}, readOnly, repair, TVexDiskPageManager::TVexFileSharing::Shared,
                      multi);
    ASSERT_EQ(bare.FreeSpaceManager(), nullptr);
    const auto before = FileBytes();
    EXPECT_EQ(ErrorOf([&] { bare.AddPage(TVexSessionID(kSession), ptTableRecord); }),
              err::NoFreeSpaceManager.Code);
    EXPECT_EQ(ErrorOf([&] { bare.RemovePage(TVexSessionID(kSession), TVexPageNo(no)); }),
              err::NoFreeSpaceManager.Code);
    // The refused calls must have left nothing behind to commit; the file is compared afterwards
    // to make sure.
    bare.ApplyChanges(kSession);
    EXPECT_EQ(ErrorOf([&] { bare.InternalRemovePage(no); }), err::NoFreeSpaceManager.Code);
    EXPECT_EQ(FileBytes(), before);
}

// Pages of a file read while other pages of it are read in order (a scan walks its record
// pages forwards or backwards, with other trees' pages between them): every page must come as
// the file holds it at the moment it is asked for.
class PageWalkTest : public DiskPageManagerTest {
  protected:
    // 13 is odd, so any 256 pages in a row get different fills; page 2 gets 2 * 13 + 5 = 31.
    static uint8_t Fill(int32_t pageNo) { return static_cast<uint8_t>(pageNo * 13 + 5); }
    // A file of count pages, each data area filled after its number; returns the numbers.
    std::vector<int32_t> MakeFile(const std::string& password, int32_t count) {
        auto m = Create(password);
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < count; ++i) {
            TVexPage* p = m->AddPage(TVexSessionID(kSession), ptTableRecord);
            std::memset(p->PageData(), Fill(p->PageNo()), static_cast<size_t>(p->PageDataSize()));
            // The page number over the first four bytes tells pages apart even where their fill
            // bytes coincide.
            PutLEInt32(p->PageData(), p->PageNo());
            numbers.push_back(p->PageNo());
            m->PutPage(p);
        }
        m->ApplyChanges(kSession);
        return numbers;
    }
    // The page's data as read now, or its error code.
    static std::vector<uint8_t> Data(TVexDiskPageManager& m, int32_t pageNo) {
        TVexPage* p = m.GetPage(TVexSessionID(kSession), TVexPageNo(pageNo), ptTableRecord, false);
        // Copied before PutPage, since the buffer belongs to the cache and not to the caller.
        std::vector<uint8_t> data(p->PageData(), p->PageData() + p->PageDataSize());
        m.PutPage(p);
        return data;
    }
    static std::vector<uint8_t> Stored(int32_t pageNo) {
        // Has to stay in step with MakeFile: the fill first, then the number over its first four
        // bytes.
        std::vector<uint8_t> data(kPageSize - DiskPageHeaderSize, Fill(pageNo));
        PutLEInt32(data.data(), pageNo);
        return data;
    }
};

TEST_F(PageWalkTest, WalksInEitherOrderReadEveryPageAsStored) {
    struct Case {
        const char* Name;
        std::string Password;
        bool Backwards;
        int32_t Stride;  // 1: every page; 2 and 3: the pages between belong to others
    };
    const Case cases[] = {
        {"forward", "", false, 1},
        {"forward, every other page", "", false, 2},
        {"backward", "", true, 1},
        {"backward, every third page", "", true, 3},
        {"enciphered forward", "pw", false, 2},
        {"enciphered backward", "pw", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<int32_t> numbers = MakeFile(c.Password, 60);
        // Opened for a single user, where no other process can change the file during the walk.
        auto o = Open(c.Password, false);
        ASSERT_FALSE(o.MultiUser);
        std::vector<int32_t> walk;
        // A stride of 3 takes the pages at 0, 3, 6 and so on up to 57, which makes 20 of the 60.
        for (size_t i = 0; i < numbers.size(); i += static_cast<size_t>(c.Stride))
            walk.push_back(numbers[i]);
        if (c.Backwards) std::reverse(walk.begin(), walk.end());
        for (const int32_t no : walk) ASSERT_EQ(Data(*o.M, no), Stored(no)) << "page " << no;
        // Then every page, the ones the walk stepped over too, and the ends of the file.
        for (const int32_t no : numbers) ASSERT_EQ(Data(*o.M, no), Stored(no)) << "page " << no;
        // Past the end, up to the largest number a damaged link could name.
        const int32_t past = o.M->GetDBHeader()->TotalPageCount;
        // The largest numbers guard the offset arithmetic: INT32_MAX * 4096 needs 64 bits, and a
        // look at the page after INT32_MAX would overflow the number itself. The answer must be a
        // plain read error, with nothing left in the cache.
        for (const int32_t no :
             {past, past + 1, past + 2, INT32_MAX - 2, INT32_MAX - 1, INT32_MAX}) {
            EXPECT_EQ(ErrorOf([&] { Data(*o.M, no); }), err::ErrorReadingPage.Code) << no;
            EXPECT_EQ(o.M->SharedPages().Find(no), nullptr);
        }
        // The handle is closed before its file is removed, and the next case starts from a new
        // one.
        o.M.reset();
        std::filesystem::remove(Name);
    }
}

TEST_F(PageWalkTest, ThisProcessesWritesReachTheNextRead) {
    const std::vector<int32_t> numbers = MakeFile("", 40);
    const auto at = [&](size_t i) { return numbers[i]; };
    enum class TSeen { Data, FreedState, ReadError };
    struct Case {
        const char* Name;
        // Changes the file after the walk's first pages were read, before the page is read.
        std::function<void(TVexDiskPageManager&)> Change;
        int32_t Page;
        TSeen Seen;
    };
    const uint8_t bytes[4] = {0xAB, 0xCD, 0xEF, 0x01};
    // What page 6 of the walk must hold after the region write: the stored data with four bytes
    // replaced from data offset 100.
    auto written = Stored(at(6));
    std::memcpy(written.data() + 100, bytes, 4);
    // The walk reads the pages at 0 to 3, and each change hits one a little further on. In the
    // last case TruncateFile is given the number of pages to cut: total - at(5) leaves pages 0 to
    // at(5) - 1, so at(6) is gone.
    const Case cases[] = {
        {"a page region written",
         [&](TVexDiskPageManager& m) {
             // Region offsets count from the start of the page, so the 40-byte header is added to
             // reach data byte 100.
             m.WritePageRegion(bytes, at(6), DiskPageHeaderSize + 100, 4);
         },
         at(6), TSeen::Data},
        {"a page freed",
         [&](TVexDiskPageManager& m) {
             m.RemovePage(TVexSessionID(kSession), TVexPageNo(at(7)));
             m.ApplyChanges(kSession);
         },
         at(7), TSeen::FreedState},
        {"the file cut",
         [&](TVexDiskPageManager& m) { m.TruncateFile(m.GetDBHeader()->TotalPageCount - at(5)); },
         at(6), TSeen::ReadError},
    };
    const std::vector<uint8_t> original = FileBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::ofstream f(Name, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(original.data()),
                    static_cast<std::streamsize>(original.size()));
        }
        auto o = Open("", false);
        // Four pages read in order make the walk recognisable before the change. If a manager had
        // read further ahead, its copy of the changed page would now be out of date.
        for (size_t i = 0; i < 4; ++i) ASSERT_EQ(Data(*o.M, at(i)), Stored(at(i)));
        c.Change(*o.M);
        switch (c.Seen) {
            case TSeen::Data:
                EXPECT_EQ(Data(*o.M, c.Page), written);
                break;
            case TSeen::FreedState: {
                // A freed page is no longer a table record page, so it is fetched with AnyPageType
                // and known by its state.
                TVexPage* p =
                    o.M->GetPage(TVexSessionID(kSession), TVexPageNo(c.Page), AnyPageType, false);
                EXPECT_EQ(TVexDiskPageHeaderView{p->PageBuffer()}.State(), PageStateUnknown);
                o.M->PutPage(p);
                break;
            }
            case TSeen::ReadError:
                EXPECT_EQ(ErrorOf([&] { Data(*o.M, c.Page); }), err::ErrorReadingPage.Code);
                break;
        }
    }
}

TEST_F(PageWalkTest, AnotherUsersCommitReachesAWalkOfASharedFile) {
    const std::vector<int32_t> numbers = MakeFile("", 40);
    auto o = Open("", true);
    ASSERT_TRUE(o.MultiUser);
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(Data(*o.M, numbers[i]), Stored(numbers[i]));
    const int32_t changed = numbers[6];
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Stays 1 unless the child gets through its commit, so any exception shows up in the
        // parent as a failed exit status.
        int code = 1;
        try {
            TVexDiskPageManager child;
            bool readOnly = false, repair = false, multi = true;
            child.OpenDatabase(Name, {}, readOnly, repair,
                               TVexDiskPageManager::TVexFileSharing::Shared, multi);
            TVexPage* p =
                child.GetPage(TVexSessionID(kSession), TVexPageNo(changed), ptTableRecord, false);
            p->PageData()[100] = 0x5A;
            p->SetIsDirty(true);
            child.PutPage(p);
            child.ApplyChanges(kSession);
            code = 0;
        } catch (...) {
        }
        // _exit keeps the child from returning into the test framework and from destroying the
        // parent's manager that it inherited.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto expected = Stored(changed);
    expected[100] = 0x5A;
    EXPECT_EQ(Data(*o.M, changed), expected);
    // The pages behind the changed one must still arrive as stored, so noticing the commit did not
    // upset the rest of the walk.
    for (size_t i = 7; i < 12; ++i) EXPECT_EQ(Data(*o.M, numbers[i]), Stored(numbers[i]));
}

TEST_F(DiskPageManagerTest, RetryWithDelayCounts) {
    int calls = 0;
    // The function is called three times and is still false, so the tries run out.
    EXPECT_FALSE(RetryWithDelay(3, 1, [&] { return ++calls > 5; }));
    EXPECT_EQ(calls, 3);
    // The count goes on from 3: calls 4 and 5 fail, the sixth succeeds, and the remaining tries
    // are not used.
    EXPECT_TRUE(RetryWithDelay(10, 1, [&] { return ++calls > 5; }));
    EXPECT_EQ(calls, 6);
    // With no tries the function is not called at all, so even one that would succeed gives false.
    EXPECT_FALSE(RetryWithDelay(0, 1, [&] { return true; }));
}

}  // namespace
}  // namespace vex
