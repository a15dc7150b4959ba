// Tests of files and the full-count transfers.
#include "platform/rtl/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/guid.h"
#include "platform/rtl/temp_file.h"

namespace rtl {
namespace {

namespace fs = std::filesystem;

// Checks files, temporary files and GUID texts against a real directory. Each fixture test gets a
// fresh directory in FDir, builds its file names with Path, and has the directory removed
// afterwards together with any TMPDIR it set. The tests write through a File or its raw descriptor
// and then look at the result by reading back, by size or by asking the file system. The GUID test
// at the end needs no directory and checks text only.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time in
        // separate processes out of each other's directory.
        FDir = fs::temp_directory_path() /
               ("vex_file_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        fs::remove_all(FDir);
    }
    std::string Path(const char* name) const { return (FDir / name).string(); }
    fs::path FDir;
};

bool CloseOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST_F(Files, PositionedFullCountIO) {
    File f = File::Create(Path("a"));
    EXPECT_TRUE(CloseOnExec(f.Handle()));
    const char text[] = "0123456789";
    f.WriteAt(text, 10, 0);
    f.WriteAt("AB", 2, 20);  // past the end: a hole of zeros
    EXPECT_EQ(f.Size(), 22);
    char buf[22];
    f.ReadAt(buf, 22, 0);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(std::string(buf + 10, 10), std::string(10, '\0'));
    // Position 15 in a file of 22 bytes leaves 7, and the smaller count is returned instead of an
    // error.
    EXPECT_EQ(f.ReadUpTo(buf, 22, 15), 7u);  // stops at the end

    // A short read is an error naming the file, the position, the count and the size.
    try {
        // 18 + 8 = 26 reaches past the size of 22, so only 4 of the 8 bytes exist.
        f.ReadAt(buf, 8, 18);
        ADD_FAILURE() << "short read accepted";
    } catch (const EFileError& e) {
        // No system call failed here, so the error code is 0 and the message gives the reason in
        // words.
        EXPECT_EQ(e.ErrorCode, 0);
        EXPECT_EQ(e.Message(),
                  "Cannot read file \"" + Path("a") +
                      "\": position 18, count 8, file size 22: unexpected end of file");
    }
    f.Truncate(5);
    EXPECT_EQ(f.Size(), 5);
    f.DataSync();
    f.Close();
    EXPECT_FALSE(f.IsOpen());

    File::Rename(Path("a"), Path("b"));
    EXPECT_FALSE(fs::exists(Path("a")));
    File g = File::Open(Path("b"), O_RDONLY);
    // The size is still the 5 bytes left by the truncation, now under the new name.
    EXPECT_EQ(g.Size(), 5);
    EXPECT_THROW(g.WriteAt("x", 1, 0), EFileError);  // read-only descriptor
    File::Unlink(Path("b"));
    EXPECT_FALSE(fs::exists(Path("b")));
}

// Buffers written one after the other; a write the kernel cuts short goes on from where it
// stopped, and a failure after the cut reports it with what came before left in place.
TEST_F(Files, GatheredWriteGoesOnAfterAShortWrite) {
    File f = File::Create(Path("v"));
    // The empty second buffer must add nothing and must not be taken for the end of the data.
    std::vector<std::vector<char>> parts{
        std::vector<char>(4096, 'a'), {}, std::vector<char>(4096, 'b'), std::vector<char>(5, 'c')};
    std::vector<struct iovec> iov;
    // The entries point into the vectors of parts, which therefore have to stay alive and
    // unchanged while iov is in use.
    for (auto& p : parts) iov.push_back({p.data(), p.size()});
    // The result is an errno value, with 0 for success; nothing is thrown at this level. Starting
    // at offset 3, the buffers end at 4099, 8195 and 8200.
    ASSERT_EQ(PWriteVAll(f.Handle(), iov.data(), static_cast<int>(iov.size()), 3), 0);
    std::vector<char> back(3 + 4096 + 4096 + 5);
    f.ReadAt(back.data(), back.size(), 0);
    EXPECT_EQ(std::string(back.begin() + 3, back.begin() + 4099), std::string(4096, 'a'));
    EXPECT_EQ(std::string(back.begin() + 4099, back.begin() + 8195), std::string(4096, 'b'));
    EXPECT_EQ(std::string(back.begin() + 8195, back.end()), "ccccc");
    // The same array is passed again here and below, so the checks also rely on the earlier call
    // leaving its entries as they were.
    EXPECT_EQ(PWriteVAll(f.Handle(), iov.data(), static_cast<int>(iov.size()), -1), EINVAL);

    // A size limit inside the second buffer: the first call stops there, the next fails.
    File g = File::Create(Path("w"));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; when it is ignored, a write beyond the limit fails with
    // EFBIG instead.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    struct rlimit limited = old;
    // 6000 = 4096 + 1904, so the limit falls inside the buffer of b characters.
    limited.rlim_cur = 6000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit holds for the whole process, so the result is kept and checked only after the
    // limit and the signal handler are back.
    const int error = PWriteVAll(g.Handle(), iov.data(), static_cast<int>(iov.size()), 0);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(error, EFBIG);
    ASSERT_EQ(g.Size(), 6000);
    std::vector<char> cut(6000);
    g.ReadAt(cut.data(), cut.size(), 0);
    EXPECT_EQ(std::string(cut.begin(), cut.begin() + 4096), std::string(4096, 'a'));
    EXPECT_EQ(std::string(cut.begin() + 4096, cut.end()), std::string(6000 - 4096, 'b'));
}

TEST_F(Files, ErrorsCarryTheSystemText) {
    try {
        // The statement is expected to throw, so the next line is reached only when the open
        // wrongly succeeds.
        File::Open(Path("missing"), O_RDONLY);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        EXPECT_NE(e.Message().find(Path("missing")), std::string::npos);
        EXPECT_NE(e.Message().find(std::strerror(ENOENT)), std::string::npos);
    }
    EXPECT_THROW(File::Unlink(Path("missing")), EFileError);
    EXPECT_THROW(File::Rename(Path("missing"), Path("x")), EFileError);
}

TEST_F(Files, DeleteOnCloseAndMove) {
    File f = File::Create(Path("d"));
    f.SetDeleteOnClose(true);
    // The duty to delete moves along with the descriptor: the file must survive the move and go
    // when the new owner closes.
    File moved = std::move(f);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(fs::exists(Path("d")));
    moved.Close();
    EXPECT_FALSE(fs::exists(Path("d")));
}

TEST_F(Files, TempFilesKeepTheirDescriptor) {
    // With TMPDIR set to the test's own directory, the emptiness check further down can tell
    // whether a temporary file was left behind.
    ASSERT_EQ(::setenv("TMPDIR", FDir.c_str(), 1), 0);
    EXPECT_EQ(TempDirectory(), FDir.string());
    {
        File t = CreateTempFile("Vex");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(t.Name().rfind(FDir.string() + "/Vex", 0), 0u);
        EXPECT_FALSE(fs::exists(t.Name()));  // unlinked at once
        EXPECT_TRUE(CloseOnExec(t.Handle()));
        struct stat st {};
        // The name is already gone, so the mode can be read only through the descriptor.
        ASSERT_EQ(::fstat(t.Handle(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        t.WriteAt("abc", 3, 0);  // still usable through the descriptor
        char buf[3];
        t.ReadAt(buf, 3, 0);
        EXPECT_EQ(std::string(buf, 3), "abc");
    }
    std::string name;
    {
        // Here the name stays until t is destroyed at the end of the block; it is copied out so
        // that its absence can be checked afterwards.
        File t = CreateTempFile("Vex", TempFileUnlink::OnClose);
        name = t.Name();
        EXPECT_TRUE(fs::exists(name));
    }
    EXPECT_FALSE(fs::exists(name));
    EXPECT_TRUE(fs::is_empty(FDir));

    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR counts as unset, whereas a directory that does not exist is an error and
    // does not fall back to /tmp.
    EXPECT_EQ(TempDirectory(), "/tmp");
    ::setenv("TMPDIR", Path("none").c_str(), 1);
    EXPECT_THROW(CreateTempFile("Vex"), EFileError);
}

// {8-4-4-4-12} upper-case hexadecimal, version 4, variant 10xx.
bool WellFormed(const std::string& s) {
    // 32 digits, 4 dashes and 2 braces make 38 characters.
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        // The first group fills 1 to 8, so its dash is at 9; each group of four then puts the next
        // dash 5 further on.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        // Fails both for a missing dash and for a dash where a digit belongs.
        if (dash != (s[i] == '-')) return false;
        if (!dash && !std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'A' || s[i] > 'F'))
            return false;
    }
    // Index 15 opens the third group and holds the version. Index 20 opens the fourth, where the
    // bits 10xx leave only 8, 9, A and B.
    return s[15] == '4' && std::string("89AB").find(s[20]) != std::string::npos;
}

TEST(Guid, RandomVersion4InBracedUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string s = GuidToString(NewGuid());
        EXPECT_TRUE(WellFormed(s)) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
    Guid g{};
    // Multiples of 17 give bytes with two equal digits, from 00 to FF (15 * 17 = 255). The text
    // then shows that bytes are written in the order they are stored, with no group swapped.
    for (uint8_t i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(i * 17);
    EXPECT_EQ(GuidToString(g), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

}  // namespace
}  // namespace rtl
