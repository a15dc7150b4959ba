// The guarded memory manager: every block framed by its size and two guard words, checked on free
// and resize. The live-block set and the totals are guarded by the manager's own mutex.
#include "engine/foundation/core/memory_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"
#include "platform/rtl/memory_status.h"

namespace vex {

// Hands out heap blocks with a 16-byte header in front and a 4-byte guard behind, and keeps the
// address of each live one in a hash set. A pointer passed back is looked up in that set before
// its header is read, so a foreign or already freed one is refused without being dereferenced.
// Resizing is built from the other calls: allocate, copy, free. malloc and free themselves run
// outside the lock.
TVexMemoryManager* MemoryManager = nullptr;

namespace {

uint8_t* BlockOf(const void* buffer) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) -
           TVexMemoryManager::HeaderSize;
}

int32_t SizeOf(const void* buffer) {
    int32_t size;
    std::memcpy(&size, BlockOf(buffer), 4);
    return size;
}

bool TailGuardMatches(const void* buffer) {
    uint32_t guard;
    // The guard follows the user bytes directly, at offset 10 for a 10-byte block, so it may be
    // unaligned and is copied out.
    std::memcpy(&guard, static_cast<const uint8_t*>(buffer) + SizeOf(buffer), 4);
    return guard == TVexMemoryManager::TailGuard;
}

const void* const kEmpty = nullptr;
const void* Marker(uintptr_t v) {
    return reinterpret_cast<const void*>(v);
}

size_t HashOf(const void* p, size_t mask) {
    // Blocks are 16-byte aligned: drop the constant low bits, then mix.
    uint64_t h = reinterpret_cast<uintptr_t>(p) >> 4;
    h *= 0x9E3779B97F4A7C15ull;
    // The low bits of the product depend on the low bits of the address alone, so the high half is
    // used. The mask acts as a modulus only while the capacity is a power of two.
    return static_cast<size_t>(h >> 32) & mask;
}

}  // namespace

// Deleted markers do not end the search, as p may lie behind them. It ends because Insert keeps at
// least half the slots empty. The table must have slots, or the mask wraps around.
size_t TVexPointerSet::Find(const void* p) const {
    const size_t mask = FSlots.size() - 1;
    size_t i = HashOf(p, mask);
    while (FSlots[i] != p && FSlots[i] != kEmpty) i = (i + 1) & mask;
    return i;
}

void TVexPointerSet::Rehash(size_t capacity) {
    std::vector<const void*> old(capacity, kEmpty);
    old.swap(FSlots);
    FUsed = FCount;
    for (const void* p : old)
        if (p != kEmpty && p != Marker(Deleted)) FSlots[Find(p)] = p;
}

// p must not be in the set yet; no check is made. With 64 slots, the 33rd used slot forces a
// rehash: 32 live entries double the table to 128, while 16 or fewer keep it at 64 and just drop
// the markers.
void TVexPointerSet::Insert(const void* p) {
    if ((FUsed + 1) * 2 > FSlots.size())
        Rehash(FCount * 4 > FSlots.size() ? std::max<size_t>(FSlots.size() * 2, 64)
                                          : std::max<size_t>(FSlots.size(), 64));
    // Reuse the first deleted marker on p's probe run.
    const size_t mask = FSlots.size() - 1;
    size_t i = HashOf(p, mask);
    while (FSlots[i] != kEmpty && FSlots[i] != Marker(Deleted)) i = (i + 1) & mask;
    if (FSlots[i] == kEmpty) ++FUsed;
    FSlots[i] = p;
    ++FCount;
}

bool TVexPointerSet::Erase(const void* p) {
    if (FSlots.empty()) return false;
    const size_t i = Find(p);
    if (FSlots[i] != p) return false;
    // An empty slot here would cut the probe run and hide entries placed after it.
    FSlots[i] = Marker(Deleted);
    --FCount;
    return true;
}

TVexMemoryManager::~TVexMemoryManager() = default;

int64_t TVexMemoryManager::LiveSizeLocked(const void* buffer) const {
    if (buffer == nullptr || !FBlocks.Contains(buffer)) return -1;
    uint32_t guard;
    std::memcpy(&guard, static_cast<const uint8_t*>(buffer) - 4, 4);
    return guard == HeadGuard ? SizeOf(buffer) : -1;
}

int64_t TVexMemoryManager::LiveSize(const void* buffer) const {
    // Read under the lock, so a block freed meanwhile is never read.
    std::lock_guard lock(MMLock);
    return LiveSizeLocked(buffer);
}

void* TVexMemoryManager::GetMem(int64_t bufferSize) {
    if (bufferSize == 0) throw EVexException(err::CannotAllocateZeroBytes);
    if (FMaxMemorySize != 0 && FTotalMemAllocated + bufferSize > FMaxMemorySize)
        throw EVexException(err::MemoryLimitExceeded, FMaxMemorySize);
    // The Size field is 32 bits wide: refuse what it cannot describe before anything is written.
    if (bufferSize < 0 || bufferSize > std::numeric_limits<int32_t>::max() - HeaderSize - TailSize)
        throw EVexException(err::GetMemError, rtl::Format("Invalid block size %d", bufferSize));
    auto* block = static_cast<uint8_t*>(std::malloc(bufferSize + HeaderSize + TailSize));
    if (block == nullptr)
        throw EVexException(err::GetMemError,
                            rtl::Format("Out of memory allocating %d bytes", bufferSize));
    const auto size = static_cast<int32_t>(bufferSize);
    // Layout: size at bytes 0 to 3, zeros at 4 to 11, head guard at 12 to 15, user data from 16.
    std::memcpy(block, &size, 4);
    std::memset(block + 4, 0, HeaderSize - 8);  // method 0 (run-time heap) and padding
    std::memcpy(block + HeaderSize - 4, &HeadGuard, 4);
    std::memcpy(block + HeaderSize + bufferSize, &TailGuard, 4);
    void* user = block + HeaderSize;
    try {
        std::lock_guard lock(MMLock);
        // May throw when the table grows; the total is still untouched then, and the block goes
        // back to the heap.
        FBlocks.Insert(user);
        FTotalMemAllocated += bufferSize;
    } catch (const std::exception& e) {
        std::free(block);
        throw EVexException(err::GetMemError, e.what());
    }
    return user;
}

void* TVexMemoryManager::AllocMem(int64_t bufferSize) {
    void* p = GetMem(bufferSize);
    std::memset(p, 0, static_cast<size_t>(bufferSize));
    return p;
}

void TVexMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
    try {
        const int64_t oldSize = LiveSize(buffer);
        if (oldSize < 0) throw EVexException(err::InvalidPointerOnRealloc);
        // Old and new block count against the limit together: under a limit of 1000, growing 600
        // bytes to 700 is refused. If this throws, buffer still holds its old block.
        void* newBuffer = GetMem(bufferSize);
        std::memcpy(newBuffer, buffer, static_cast<size_t>(std::min(oldSize, bufferSize)));
        if (clearTail && oldSize < bufferSize)
            std::memset(static_cast<uint8_t*>(newBuffer) + oldSize, 0,
                        static_cast<size_t>(bufferSize - oldSize));
        try {
            FreeAndNillMem(buffer);
        } catch (...) {
            buffer = newBuffer;  // the old block is gone either way; hand out its successor
            throw;
        }
        buffer = newBuffer;
    } catch (const std::exception& e) {
        throw EVexException(err::ReallocMemError, e.what());
    }
}

void TVexMemoryManager::FreeAndNillMem(void*& buffer) {
    bool tailOk;
    {
        std::lock_guard lock(MMLock);
        const int64_t size = LiveSizeLocked(buffer);
        if (size < 0) throw EVexException(err::InvalidPointerOnFree);
        tailOk = TailGuardMatches(buffer);
        // Must precede the free below; otherwise another thread could be given the same address
        // and have its entry erased here.
        FBlocks.Erase(buffer);
        FTotalMemAllocated -= size;
    }
    std::free(BlockOf(buffer));
    buffer = nullptr;
    // Raised last, when the block is already released and buffer is null, so the caller must not
    // free it again.
    if (!tailOk) throw EVexException(err::MemoryOverrunDetected);
}

int64_t TVexMemoryManager::GetMemoryBufferSize(const void* buffer) const {
    // Null has size 0 here, whereas freeing or resizing null raises an error.
    if (buffer == nullptr) return 0;
    const int64_t size = LiveSize(buffer);
    if (size < 0) throw EVexException(err::InvalidPointerOnSize);
    return size;
}

int64_t TVexMemoryManager::GetFreeMemorySize() {
    const int64_t available = rtl::CurrentMemoryStatus().AvailablePhysical();
    std::lock_guard lock(MMLock);
    FFreeSystemMemorySize = available;
    if (FMaxMemorySize == 0) return available;
    return std::min(available, FMaxMemorySize);
}

void SafeMove(const void* source, void* dest, int32_t count) {
    // A negative count would turn into a huge size_t.
    if (count <= 0) return;
    std::memmove(dest, source, static_cast<size_t>(count));
}

}  // namespace vex
