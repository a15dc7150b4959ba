// Tests of byte-range locks and share modes, across real processes.
#include "platform/rtl/byte_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace rtl {
namespace {

class ByteLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/byte_lock_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        Name = pattern;
    }
    void TearDown() override {
        for (int fd : Fds) ::close(fd);
        ::unlink(Name.c_str());
    }
    int Open(int flags = O_RDWR) {
        const int fd = ::open(Name.c_str(), flags | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        Fds.push_back(fd);
        return fd;
    }
    std::string Name;
    std::vector<int> Fds;
};

// A child process running body, and the two pipes it and the test talk through, a byte at a
// time. The child ends when body returns; the test waits for it with Join.
class Child {
  public:
    template <class Body>
    explicit Child(Body body) {
        EXPECT_EQ(pipe(FToChild), 0);
        EXPECT_EQ(pipe(FToParent), 0);
        FPid = fork();
        EXPECT_GE(FPid, 0);
        if (FPid == 0) {
            body(*this);
            _exit(0);
        }
    }
    ~Child() {
        Join();
        for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]}) ::close(fd);
    }
    void ToParent(char c) { (void)!write(FToParent[1], &c, 1); }
    void ToChild(char c) { (void)!write(FToChild[1], &c, 1); }
    char FromParent() { return Read(FToChild[0]); }
    char FromChild() { return Read(FToParent[0]); }
    void Join() {
        if (FPid > 0) waitpid(std::exchange(FPid, -1), nullptr, 0);
    }

  private:
    static char Read(int fd) {
        char c = 0;
        return read(fd, &c, 1) == 1 ? c : 0;
    }
    int FToChild[2] = {-1, -1};
    int FToParent[2] = {-1, -1};
    pid_t FPid = -1;
};

TEST_F(ByteLockTest, OwnRangesFollowExclusiveRules) {
    ByteLocks a;
    a.Attach(Open());
    ASSERT_TRUE(a.Lock(100, 4));
    EXPECT_FALSE(a.Lock(102, 1));  // overlap with its own range
    EXPECT_EQ(a.Error(), EDEADLK);
    EXPECT_FALSE(a.Lock(100, 0));  // zero length would reach the end of the file and beyond
    EXPECT_EQ(a.Error(), EINVAL);
    EXPECT_TRUE(a.Lock(104, 1));     // adjacent is fine
    EXPECT_FALSE(a.Unlock(100, 5));  // only an exact held range
    EXPECT_EQ(a.Error(), ENOLCK);
    EXPECT_FALSE(a.Unlock(101, 1));

    // The probe of another handle is refused and the holder keeps its lock.
    ByteLocks b;
    b.Attach(Open());
    EXPECT_FALSE(b.Lock(101, 1));
    EXPECT_EQ(b.Error(), EAGAIN);
    EXPECT_TRUE(a.HoldsOverlap(101, 1));
    EXPECT_TRUE(a.Unlock(100, 4));
    EXPECT_TRUE(b.Lock(101, 1));
    EXPECT_FALSE(a.Lock(100, 4));

    a.Attach(Open());  // a new description holds nothing
    EXPECT_EQ(a.HeldCount(), 0u);
}

TEST_F(ByteLockTest, ReadOnlyHandleExcludesWriters) {
    ByteLocks reader;
    reader.Attach(Open(O_RDONLY));
    ASSERT_TRUE(reader.Lock(7, 1));
    ByteLocks writer;
    writer.Attach(Open());
    EXPECT_FALSE(writer.Lock(7, 1));
}

TEST_F(ByteLockTest, LockHeldByAnotherProcess) {
    Child child([&](Child& c) {
        ByteLocks locks;
        locks.Attach(::open(Name.c_str(), O_RDWR));
        c.ToParent(locks.Lock(50, 1) ? 'y' : 'n');
        c.FromParent();
    });
    ASSERT_EQ(child.FromChild(), 'y');
    ByteLocks parent;
    parent.Attach(Open());
    EXPECT_FALSE(parent.Lock(50, 1));
    EXPECT_TRUE(parent.Lock(51, 1));
    child.ToChild('x');
    child.Join();
    EXPECT_TRUE(parent.Lock(50, 1));  // gone with the process
}

// The test without taking answers as Lock would, for locks of another process (write and
// shared) and of the handle itself, and leaves the bytes free for the other process.
TEST_F(ByteLockTest, WouldRefuseAnswersAsLockWithoutTakingIt) {
    Child child([&](Child& c) {
        ByteLocks writer, reader;
        writer.Attach(::open(Name.c_str(), O_RDWR));
        reader.Attach(::open(Name.c_str(), O_RDONLY));
        c.ToParent(writer.Lock(50, 1) && reader.Lock(60, 1) ? 'y' : 'n');
        c.FromParent();  // then the byte the parent only tested
        c.ToParent(writer.Lock(70, 1) ? 'y' : 'n');
        c.FromParent();
    });
    ASSERT_EQ(child.FromChild(), 'y');

    ByteLocks rw, ro;
    rw.Attach(Open());
    ro.Attach(Open(O_RDONLY));
    ASSERT_TRUE(rw.Lock(80, 2));
    struct Case {
        ByteLocks* handle;
        int64_t offset, count;
        bool refused;
        int error;
    };
    const Case cases[] = {
        {&rw, 50, 1, true, EAGAIN},   // another process's write lock
        {&ro, 50, 1, true, EAGAIN},
        {&rw, 45, 10, true, EAGAIN},  // a range reaching it
        {&rw, 51, 9, false, 0},
        {&rw, 60, 1, true, EAGAIN},  // a shared lock stops a writer
        {&ro, 60, 1, false, 0},      // but not a reader
        {&rw, 81, 1, true, EDEADLK},  // this handle's own range
        {&ro, 80, 1, true, EAGAIN},   // another description's range in this process
        {&rw, 70, 1, false, 0},
        {&rw, 70, 0, true, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count) +
                     (c.handle == &ro ? " read-only" : ""));
        const size_t held = c.handle->HeldCount();
        EXPECT_EQ(c.handle->WouldRefuse(c.offset, c.count), c.refused);
        EXPECT_EQ(c.handle->Error(), c.error);
        EXPECT_EQ(c.handle->HeldCount(), held);
        // Lock gives the same answer.
        const bool granted = c.handle->Lock(c.offset, c.count);
        EXPECT_EQ(granted, !c.refused);
        if (granted) {
            EXPECT_TRUE(c.handle->Unlock(c.offset, c.count));
        }
    }
    EXPECT_FALSE(rw.WouldRefuse(70, 1));
    child.ToChild('x');
    EXPECT_EQ(child.FromChild(), 'y');
    EXPECT_TRUE(rw.WouldRefuse(70, 1));
    child.ToChild('x');
    child.Join();
    EXPECT_FALSE(rw.WouldRefuse(70, 1));
}

TEST_F(ByteLockTest, ShareModes) {
    struct Case {
        bool firstWrite;
        ShareMode first;
        bool secondWrite;
        ShareMode second;
        bool secondAllowed;
    };
    const Case cases[] = {
        {true, ShareMode::DenyNone, true, ShareMode::DenyNone, true},
        {true, ShareMode::Exclusive, false, ShareMode::DenyNone, false},
        {false, ShareMode::DenyNone, true, ShareMode::Exclusive, false},
        {false, ShareMode::DenyWrite, false, ShareMode::DenyNone, true},
        {false, ShareMode::DenyWrite, true, ShareMode::DenyNone, false},
        {true, ShareMode::DenyNone, false, ShareMode::DenyWrite, false},
        {false, ShareMode::DenyNone, false, ShareMode::DenyWrite, true},
    };
    for (const auto& c : cases) {
        int error = 0;
        const int first = ::open(Name.c_str(), (c.firstWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        ASSERT_TRUE(AcquireShareMode(first, c.firstWrite, c.first, &error));
        const int second = ::open(Name.c_str(), (c.secondWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        EXPECT_EQ(AcquireShareMode(second, c.secondWrite, c.second, &error), c.secondAllowed)
            << static_cast<int>(c.first) << " then " << static_cast<int>(c.second);
        if (!c.secondAllowed) {
            EXPECT_EQ(error, EBUSY);
        }
        ::close(second);
        ::close(first);
    }
}

}  // namespace
}  // namespace rtl
