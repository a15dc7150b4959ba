// Tests of the engine exception's message forms and the guarded memory manager.
#include "engine/foundation/core/memory_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::Raised;

// The number is padded to five places in two ways: a message given as plain text gets zeros (42
// becomes 00042), one built from a format with arguments gets spaces (2011 becomes " 2011"). When
// the arguments don't fit the format, whether missing or of the wrong type, the format text is
// kept as it stands and a note is added, so building an error never fails itself.
TEST(EVexException, MessageForms) {
    struct Case {
        EVexException e;
        int32_t native;
        const char* message;
    };
    const Case cases[] = {
        {EVexException(err::InvalidPointerOnFree), err::InvalidPointerOnFree.Code,
         "Invalid pointer - Native error: 30001"},
        {EVexException(42, "x"), 42, "x - Native error: 00042"},
        {EVexException(2011, "a %s b", std::string("y")), 2011, "a y b - Native error:  2011"},
        {EVexException(err::MemoryLimitExceeded, int64_t{100}), err::MemoryLimitExceeded.Code,
         "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004"},
        {EVexException(2011, "n %d", FormatArgs{}), 2011,
         "n %d Arguments are invalid! - Native error:  2011"},
        {EVexException(7, "n %d", std::string("text")), 7,
         "n %d Arguments are invalid! - Native error:     7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.NativeError, c.native);
        EXPECT_STREQ(c.e.what(), c.message);
    }
}

class MemoryManagerTest : public ::testing::Test {
  protected:
    // The test framework builds a new fixture for each test, so the byte total starts at zero
    // every time.
    TVexMemoryManager mm;
};

// The user pointer stays 16-byte aligned although four guard bytes sit directly before it and four
// directly after the last user byte. The total counts user bytes alone: 1 here, not 9.
TEST_F(MemoryManagerTest, GuardsFrameTheUserBytes) {
    auto* p = static_cast<uint8_t*>(mm.GetMem(1));
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    const uint8_t head[] = {0xAC, 0xCC, 0xCA, 0xAC}, tail[] = {0xCE, 0xAC, 0xCE, 0xAC};
    EXPECT_EQ(std::memcmp(p - 4, head, 4), 0);
    EXPECT_EQ(std::memcmp(p + 1, tail, 4), 0);
    EXPECT_EQ(mm.TotalMemAllocated(), 1);
    mm.FreeMem(p);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST_F(MemoryManagerTest, ZeroSizeAndNil) {
    EXPECT_EQ(Raised([&] { mm.GetMem(0); }).NativeError, err::CannotAllocateZeroBytes.Code);
    EXPECT_EQ(Raised([&] { mm.AllocMem(0); }).NativeError, err::CannotAllocateZeroBytes.Code);
    EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
    // A negative size is reported under a different number than zero.
    EXPECT_EQ(Raised([&] { mm.GetMem(-5); }).NativeError, err::GetMemError.Code);
}

TEST_F(MemoryManagerTest, AllocMemZeroFills) {
    auto* p = mm.AllocMemAs<uint8_t>(64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    mm.FreeAndNil(p);
    EXPECT_EQ(p, nullptr);
}

// The refused request leaves the total at 100, so freeing the first block makes room again.
TEST(MemoryManagerLimit, ReachingTheLimitIsAllowedPassingItIsNot) {
    TVexMemoryManager mm(100);
    void* a = mm.GetMem(100);
    auto e = Raised([&] { mm.GetMem(1); });
    EXPECT_EQ(e.NativeError, err::MemoryLimitExceeded.Code);
    EXPECT_STREQ(e.what(), "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
    EXPECT_EQ(mm.TotalMemAllocated(), 100);
    mm.FreeAndNillMem(a);
    void* b = mm.GetMem(1);
    mm.FreeMem(b);
}

TEST_F(MemoryManagerTest, OverrunIsReportedAfterTheBlockIsFreed) {
    auto* p = mm.GetMemAs<uint8_t>(8);
    p[8] = 0;  // one byte into the tail guard
    // FreeAndNillMem clears the caller's variable through a void pointer reference, so the typed
    // pointer needs a void copy. The variable is nil and the total is back to zero even though the
    // call raises.
    void* v = p;
    EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(v); }).NativeError, err::MemoryOverrunDetected.Code);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST_F(MemoryManagerTest, ForeignPointersAreRefusedWithoutBeingRead) {
    std::vector<uint8_t> foreign(32, 0);
    void* p = foreign.data() + 16;
    EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(p); }).NativeError, err::InvalidPointerOnFree.Code);
    EXPECT_EQ(Raised([&] { mm.GetMemoryBufferSize(p); }).NativeError,
              err::InvalidPointerOnSize.Code);
    // The inner error's whole message, its number included, becomes the text of the outer one,
    // which is why two numbers appear.
    auto e = Raised([&] { mm.ReallocMem(p, 10); });
    EXPECT_EQ(e.NativeError, err::ReallocMemError.Code);
    EXPECT_STREQ(e.what(),
                 "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
    // A pointer freed once is foreign afterwards.
    void* q = mm.GetMem(4);
    // Freeing sets q to nil, so the old address must be kept aside to try a second free.
    void* copy = q;
    mm.FreeAndNillMem(q);
    EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(copy); }).NativeError, err::InvalidPointerOnFree.Code);
}

TEST_F(MemoryManagerTest, ReallocKeepsDataAndClearsTheTail) {
    auto* p = mm.GetMemAs<uint8_t>(10);
    for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i + 1);
    // The last argument asks for the added bytes, 10 to 19 here, to be zeroed.
    mm.ReallocMemAs(p, 20, true);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);
    mm.ReallocMemAs(p, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], i + 1);
    EXPECT_EQ(mm.TotalMemAllocated(), 5);
    mm.FreeAndNil(p);
}

TEST(SafeMove, OverlapsEitherWay) {
    uint8_t up[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The source comes first. Copying upwards from the front would spread the first 0 over the
    // whole range; the move below needs the opposite direction.
    SafeMove(up, up + 1, 10);
    const uint8_t upWant[11] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(up, upWant, 11), 0);
    uint8_t down[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SafeMove(down + 1, down, 10);
    const uint8_t downWant[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
    EXPECT_EQ(std::memcmp(down, downWant, 11), 0);
    // A zero or negative count moves nothing.
    SafeMove(down, up, 0);
    SafeMove(down, up, -1);
    EXPECT_EQ(std::memcmp(up, upWant, 11), 0);
}

// Many live blocks freed in scrambled order: the live-block table must keep every one findable
// through growth and the reuse of freed slots.
TEST_F(MemoryManagerTest, ManyBlocksInAnyOrder) {
    std::vector<std::pair<void*, int64_t>> blocks;
    int64_t n = 0;
    // Each round adds 5000 blocks of 1 to 37 bytes and frees every second one held, leaving 2500,
    // then 3750, then 4375 live.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5000; ++i, ++n) blocks.emplace_back(mm.GetMem(1 + n % 37), 1 + n % 37);
        for (size_t i = 0; i < blocks.size(); i += 2) mm.FreeAndNillMem(blocks[i].first);
        // Freed entries were set to nil in place; dropping them keeps the next round from freeing
        // them again.
        std::erase_if(blocks, [](const auto& b) { return b.first == nullptr; });
    }
    for (const auto& [p, size] : blocks) EXPECT_EQ(mm.GetMemoryBufferSize(p), size);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        void* copy = it->first;
        mm.FreeAndNillMem(it->first);
        // Nothing is allocated between the two frees, so the address cannot have been handed out
        // again and must be refused.
        EXPECT_EQ(Raised([&] { mm.FreeAndNillMem(copy); }).NativeError,
                  err::InvalidPointerOnFree.Code);
    }
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

}  // namespace
}  // namespace vex
