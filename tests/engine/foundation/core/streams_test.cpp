// Tests of memory, file and temporary streams and the checked transfers.
#include "engine/foundation/core/streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/memory_manager.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

using test::Raised;

// Writes known bytes to streams, moves the position, and compares size, position, content and
// raised errors with worked-out values. Pattern makes the bytes as i * 7 + seed cut to eight bits,
// which repeat only after 256, so a copy shifted by less than that shows up. ReadAll fetches the
// whole content and puts the position back, so it can sit between position checks. Raised returns
// the exception thrown by a lambda, for its number and text to be compared. Tests that touch the
// disk run in StreamFiles, whose directory exists just for the test body.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

// The content must stay below 2 GiB, because the size is narrowed to int32_t for the single Read
// call.
std::vector<uint8_t> ReadAll(TVexStream& s) {
    std::vector<uint8_t> v(static_cast<size_t>(s.Size()));
    const int64_t keep = s.Position();
    s.SetPosition(0);
    // An empty vector may have a null data pointer, so Read is left out for an empty stream.
    if (!v.empty()) {
        EXPECT_EQ(s.Read(v.data(), int32_t(v.size())), int32_t(v.size()));
    }
    s.SetPosition(keep);
    return v;
}

// A folder of its own per test, removed afterwards.
class StreamFiles : public ::testing::Test {
  protected:
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's files.
    void SetUp() override {
        FDir = fs::temp_directory_path() /
               ("vex_streams_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
    }
    // Runs after the test body has returned, so streams local to the body have already been
    // destroyed when their directory goes.
    void TearDown() override { fs::remove_all(FDir); }
    std::string Path(const char* name) const { return (FDir / name).string(); }
    fs::path FDir;
};

TEST(TVexMemoryStream, ReservedCapacityAndGrowth) {
    // A null block with a size reserves capacity and leaves the stream empty, unlike the call in
    // AdoptsABlock.
    TVexMemoryStream s(nullptr, 1000);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Capacity(), 1000);
    void* block = s.Buffer();
    auto data = Pattern(10);
    EXPECT_EQ(s.Write(data.data(), 10), 10);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Buffer(), block);  // no new allocation
    // One byte written at position 1999 makes the size 2000, which no longer fits the reserved
    // 1000 bytes, so this write has to grow the block.
    s.SetPosition(1999);
    EXPECT_EQ(s.Write(data.data(), 1), 1);
    EXPECT_EQ(s.Size(), 2000);
    EXPECT_EQ(s.Capacity(), 4000);
    EXPECT_EQ(std::memcmp(s.Buffer(), data.data(), 10), 0);  // old bytes kept

    uint8_t b;
    s.SetPosition(2000);
    EXPECT_EQ(s.Read(&b, 1), 0);          // at the end
    EXPECT_EQ(s.Seek(100, soEnd), 2100);  // past the end is allowed
    EXPECT_EQ(s.Read(&b, 1), 0);
}

TEST(TVexMemoryStream, AdoptsABlock) {
    // The stream is given size 0 with this block and still reports 64 bytes as its content. The
    // block must come from MemoryManager, and the test does not free it, because the stream takes
    // it over.
    void* block = MemoryManager->GetMem(64);
    std::memset(block, 0x5A, 64);
    TVexMemoryStream s(block, 0);
    EXPECT_EQ(s.Size(), 64);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(64, 0x5A));
}

// The gap left by a seek past the end, and bytes added by SetSize, read as zero even when the
// block held other data there.
TEST(TVexMemoryStream, GapAfterSeekPastEndIsZero) {
    TVexMemoryStream s;
    std::vector<uint8_t> junk(100, 0xAB);
    s.Write(junk.data(), 100);
    s.SetSize(10);  // shrinking keeps the block and its old bytes
    EXPECT_EQ(s.Position(), 10);
    // From position 10 this goes to 10 + 40 = 50. The byte written there makes the size 51 and
    // leaves a gap at 10 to 49, where the block held 0xAB before.
    s.Seek(40, soCurrent);
    const uint8_t one = 1;
    s.Write(&one, 1);
    auto all = ReadAll(s);
    ASSERT_EQ(all.size(), 51u);
    for (size_t i = 10; i < 50; ++i) ASSERT_EQ(all[i], 0) << i;
    EXPECT_EQ(all[50], 1);

    // Shrinking to 5 and growing to 90 brings old bytes back into range, among them the 1 at index
    // 50, so SetSize itself has to clear them.
    s.SetSize(5);
    s.SetSize(90);
    all = ReadAll(s);
    for (size_t i = 5; i < 90; ++i) ASSERT_EQ(all[i], 0) << i;
}

TEST(TVexMemoryStream, PositionsTheStreamCannotTake) {
    TVexMemoryStream s;
    auto data = Pattern(10);
    s.Write(data.data(), 10);
    s.SetPosition(3);
    // The target would be 3 - 4 = -1, so Seek returns -1 and leaves the position alone.
    EXPECT_EQ(s.Seek(-4, soCurrent), -1);
    EXPECT_EQ(s.Position(), 3);
    // This is one more than the largest int32_t. The shift is done in int64_t because the value
    // does not fit an int.
    EXPECT_EQ(s.Seek(int64_t{1} << 31, soBeginning), -1);
    EXPECT_EQ(s.Seek(5, TSeekOrigin(7)), 3);  // unknown origin keeps the position
    // A caller's own number with the shared text.
    static constexpr TVexError SeekFailed{10101, err::StreamPositionText};
    EXPECT_EQ(SetStreamPosition(s, SeekFailed, 8), 8);
    // The error text quotes the current position, so it is set to a known value first.
    s.SetPosition(3);
    EVexException e = Raised([&] { SetStreamPosition(s, SeekFailed, -5); });
    EXPECT_EQ(e.NativeError, SeekFailed.Code);
    EXPECT_EQ(e.Message(),
              "Cannot set stream position to -5. Position = 3, Size = 10 - Native error: 10101");
}

TEST(StreamRoutines, ShortTransfersRaiseTheCallersNumber) {
    TVexMemoryStream s;
    auto data = Pattern(6);
    SaveDataToStream(data.data(), 6, s, err::CannotWriteSavedStream);
    // From position 2 of 6 only 4 bytes remain for a request of 8. The text reports the position
    // before the read, 2, not the one reached by it.
    s.SetPosition(2);
    uint8_t buf[8];
    EVexException e = Raised([&] { LoadDataFromStream(buf, 8, s, err::CannotReadStreamToSave); });
    EXPECT_EQ(e.Message(),
              "Cannot read from stream. Position = 2, Stream size = 6, Block size = 8, Bytes Read "
              "= 4 - Native error: 10146");
}

TEST(TVexStreamCopy, LoadFromStreamWithPosition) {
    TVexMemoryStream source;
    auto data = Pattern(100);
    source.Write(data.data(), 100);
    source.SetPosition(33);
    TVexMemoryStream dest;
    // Five bytes in blocks of 3 take two transfers, 3 and then 2, so the last one is shorter than
    // the block.
    dest.SetBlockSize(3);  // several chunks
    dest.LoadFromStreamWithPosition(source, 10, 5);
    EXPECT_EQ(ReadAll(dest), std::vector<uint8_t>(data.begin() + 10, data.begin() + 15));
    EXPECT_EQ(source.Position(), 33);
}

TEST(TVexStreamCopy, SaveToStreamReportsProgressAndKeepsPositions) {
    TVexMemoryStream empty, dest;
    std::vector<double> reports;
    empty.OnProgress = [&](TVexStream* sender, double p) {
        EXPECT_EQ(sender, &empty);
        reports.push_back(p);
    };
    empty.SaveToStream(dest);
    EXPECT_EQ(reports, (std::vector<double>{0, 100}));
    EXPECT_EQ(dest.Size(), 0);

    TVexMemoryStream source;
    auto data = Pattern(10);
    source.Write(data.data(), 10);
    // The copy takes the whole source whatever its position, and the 7 must be back afterwards.
    source.SetPosition(7);
    source.SetBlockSize(4);
    reports.clear();
    source.OnProgress = [&](TVexStream*, double p) { reports.push_back(p); };
    const uint8_t head[2] = {9, 9};
    // With two bytes already written, the copy has to start at position 2 and leave them in place.
    dest.Write(head, 2);
    source.SaveToStream(dest);
    // Ten bytes in blocks of 4 give 4/10, 8/10 and 10/10, that is 40, 80 and 100, between a 0 at
    // the start and a closing 100.
    EXPECT_EQ(reports, (std::vector<double>{0, 40, 80, 100, 100}));
    EXPECT_EQ(source.Position(), 7);
    EXPECT_EQ(dest.Position(), 2);  // where the copy began
    auto all = ReadAll(dest);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 2, all.end()), data);
}

TEST_F(StreamFiles, FailedCopiesRaiseAndFreeTheirBuffer) {
    TVexMemoryStream source;
    auto data = Pattern(100);
    source.Write(data.data(), 100);
    // This total already includes the source's own block, so an equal total after a failed copy
    // means that the copy buffer was given back.
    const int64_t before = MemoryManager->TotalMemAllocated();

    source.SaveToFile(Path("f"));
    // The file must exist before it can be opened for reading, hence the save above. Writing to
    // this stream then fails.
    TVexFileStream readOnly(Path("f"), fmOpenRead, false);
    EVexException e = Raised([&] { source.SaveToStream(readOnly); });
    EXPECT_EQ(e.NativeError, err::CannotWriteSavedStream.Code);
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);

    TVexMemoryStream dest;
    // Twenty bytes from position 90 run past the end at 100, so 10 arrive and the load raises.
    e = Raised([&] { dest.LoadFromStreamWithPosition(source, 90, 20); });
    EXPECT_EQ(e.NativeError, err::CannotReadStreamToLoad.Code);
    EXPECT_EQ(e.Message(),
              "Cannot read from stream. Position = 90, Stream size = 100, Block size = 20, Bytes "
              "Read = 10 - Native error: 10148");
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
    EXPECT_EQ(Raised([&] { dest.LoadFromStreamWithPosition(source, -1, 5); }).NativeError,
              err::CannotReadStreamToLoad.Code);

    source.SetBlockSize(0);
    EXPECT_EQ(Raised([&] { source.SaveToStream(dest); }).Message(),
              "Stream block size = 0 is not allowed - Native error: 10418");
    // Here source is the receiving stream, and its block size of 0 is refused with a number of its
    // own for loading.
    EXPECT_EQ(Raised([&] { source.LoadFromStream(dest); }).NativeError,
              err::InvalidBlockSizeToLoad.Code);
}

TEST_F(StreamFiles, FileStream) {
    auto data = Pattern(300);
    {
        TVexFileStream f(Path("a"), fmCreate, false);
        EXPECT_EQ(f.Write(data.data(), 300), 300);
        EXPECT_EQ(f.Size(), 300);
        f.SetPosition(250);
        f.SetSize(200);  // position pulled back to the new end
        EXPECT_EQ(f.Position(), 200);
        f.SetPosition(100);
        // The new end, 150, lies behind the position, so the position stays at 100.
        f.SetSize(150);
        EXPECT_EQ(f.Position(), 100);
        EXPECT_EQ(f.Seek(-1, soBeginning), -1);
    }
    EXPECT_EQ(fs::file_size(Path("a")), 150u);
    TVexMemoryStream m;
    m.LoadFromFile(Path("a"));
    EXPECT_EQ(ReadAll(m), std::vector<uint8_t>(data.begin(), data.begin() + 150));

    {
        // The last argument makes the file temporary: it exists while the stream lives and is
        // deleted with it.
        TVexFileStream t(Path("t"), fmCreate, true);
        EXPECT_TRUE(t.IsTemporary());
        EXPECT_TRUE(fs::exists(Path("t")));
    }
    EXPECT_FALSE(fs::exists(Path("t")));

    EXPECT_EQ(
        Raised([&] { TVexFileStream(Path("missing"), fmOpenReadWrite, false); }).Message(),
        "Cannot open file. FileName = " + Path("missing") + ", Mode = 2 - Native error: 10105");
    // The parent directories do not exist, so even creating the file fails.
    EXPECT_EQ(Raised([&] { TVexFileStream(Path("no/such/dir"), fmCreate, false); }).Message(),
              "Cannot create file. FileName = " + Path("no/such/dir") + " - Native error: 10104");
}

TEST_F(StreamFiles, TemporaryStreamMovesToAFileKeepingDataAndPosition) {
    // Set before the stream needs its file, since the file name checked further down must begin
    // with this directory.
    ASSERT_EQ(::setenv("TMPDIR", FDir.c_str(), 1), 0);
    TVexTemporaryStream s;
    EXPECT_EQ(s.MemoryLimit(), 1048576);
    auto data = Pattern(1048576);
    // Sixteen writes of 65536 bytes fill the stream to exactly its limit, which still counts as in
    // memory.
    for (int32_t done = 0; done < 1048576; done += 65536)
        ASSERT_EQ(s.Write(data.data() + done, 65536), 65536);
    EXPECT_TRUE(s.InMemory());
    EXPECT_EQ(s.FileStream(), nullptr);
    s.SetPosition(12345);
    const uint8_t mark = 0xEE;
    ASSERT_EQ(s.Write(&mark, 1), 1);  // size + 1 passes the limit, although the size stays
    ASSERT_FALSE(s.InMemory());
    EXPECT_EQ(s.MemoryStream(), nullptr);
    ASSERT_NE(s.FileStream(), nullptr);
    EXPECT_EQ(s.Position(), 12346);
    EXPECT_EQ(s.Size(), 1048576);
    data[12345] = mark;
    EXPECT_EQ(ReadAll(s), data);

    // The file lives only through its descriptor: created 0600 in TMPDIR and already unlinked.
    EXPECT_EQ(s.FileName().rfind(FDir.string() + "/Vex", 0), 0u) << s.FileName();
    EXPECT_FALSE(fs::exists(s.FileName()));
    // The name is gone from the directory, so the permissions can be read only through the open
    // handle.
    struct stat st {};
    ASSERT_EQ(::fstat(s.FileStream()->Handle(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::unsetenv("TMPDIR");
}

TEST(TVexTemporaryStream, StaysInMemory) {
    TVexTemporaryStream growBySize;
    growBySize.SetSize(2 * 1048576);  // only writes move the stream
    EXPECT_TRUE(growBySize.InMemory());

    // The constructor argument turns the move to a file off, so even one byte more than the limit
    // stays in memory.
    TVexTemporaryStream disabled(true);
    auto data = Pattern(1048576 + 1);
    ASSERT_EQ(disabled.Write(data.data(), int32_t(data.size())), int32_t(data.size()));
    EXPECT_TRUE(disabled.InMemory());
    EXPECT_EQ(ReadAll(disabled), data);
}

}  // namespace
}  // namespace vex
