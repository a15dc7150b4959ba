/*
 * Hands out heap blocks framed by a header in front and a guard word behind, and checks both when
 * a block comes back. GetMem writes the frame, records the user pointer in FBlocks and adds the
 * size to FTotalMemAllocated; callers see only the address just past the header. The other methods
 * step back from that address to find the size, after HeadGuardMatches has confirmed that the
 * pointer is a recorded one. Both shared fields are changed under MMLock.
 */
#include "engine/foundation/memory_manager.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/foundation/exception.h"
#include "platform/rtl/memory_status.h"

namespace vex {

TVexMemoryManager* MemoryManager = nullptr;

namespace {

uint8_t* BlockOf(const void* buffer) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) -
           TVexMemoryManager::HeaderSize;
}

// Reads the header without any check, so the head guard must have been verified before.
int32_t SizeOf(const void* buffer) {
    int32_t size;
    std::memcpy(&size, BlockOf(buffer), 4);
    return size;
}

// The guard sits right behind the user bytes, at offset 5 for a block of 5 bytes, so it may be
// misaligned and is read through memcpy.
bool TailGuardMatches(const void* buffer) {
    uint32_t guard;
    std::memcpy(&guard, static_cast<const uint8_t*>(buffer) + SizeOf(buffer), 4);
    return guard == TVexMemoryManager::TailGuard;
}

}  // namespace

TVexMemoryManager::~TVexMemoryManager() = default;

bool TVexMemoryManager::Owns(const void* buffer) const {
    std::lock_guard lock(MMLock);
    return FBlocks.count(buffer) != 0;
}

// The lookup in FBlocks comes before the read: a foreign or already freed pointer is turned down
// without touching the memory in front of it.
bool TVexMemoryManager::HeadGuardMatches(const void* buffer) const {
    if (buffer == nullptr || !Owns(buffer)) return false;
    uint32_t guard;
    std::memcpy(&guard, static_cast<const uint8_t*>(buffer) - 4, 4);
    return guard == HeadGuard;
}

void* TVexMemoryManager::GetMem(int64_t bufferSize) {
    if (bufferSize == 0) throw EVexException(30286, "Cannot allocate 0 bytes");
    // A limit of 0 means none. Only user bytes count, not header or tail: with a limit of 100 and
    // 80 in use, a request for 20 passes and one for 21 is refused.
    if (FMaxMemorySize != 0 && FTotalMemAllocated + bufferSize > FMaxMemorySize)
        throw EVexException(30004, "Memory limit exceeded (Limit = %d bytes)", FMaxMemorySize);
    // The Size field is 32 bits wide: refuse what it cannot describe before anything is written.
    if (bufferSize < 0 ||
        bufferSize > std::numeric_limits<int32_t>::max() - HeaderSize - TailSize)
        throw EVexException(30015, "GetMem error: %s",
                            rtl::Format("Invalid block size %d", bufferSize));
    auto* block = static_cast<uint8_t*>(std::malloc(bufferSize + HeaderSize + TailSize));
    if (block == nullptr)
        throw EVexException(30015, "GetMem error: %s",
                            rtl::Format("Out of memory allocating %d bytes", bufferSize));
    const auto size = static_cast<int32_t>(bufferSize);
    std::memcpy(block, &size, 4);
    std::memset(block + 4, 0, HeaderSize - 8);  // method 0 (run-time heap) and padding
    std::memcpy(block + HeaderSize - 4, &HeadGuard, 4);
    std::memcpy(block + HeaderSize + bufferSize, &TailGuard, 4);
    void* user = block + HeaderSize;
    // Inserting into the set can itself run out of memory. The block is then freed, and the total
    // is still unchanged because it is raised only after the insert.
    try {
        std::lock_guard lock(MMLock);
        FBlocks.insert(user);
        FTotalMemAllocated += bufferSize;
    } catch (const std::exception& e) {
        std::free(block);
        throw EVexException(30015, "GetMem error: %s", e.what());
    }
    return user;
}

void* TVexMemoryManager::AllocMem(int64_t bufferSize) {
    void* p = GetMem(bufferSize);
    std::memset(p, 0, static_cast<size_t>(bufferSize));
    return p;
}

// Allocates, copies, then frees, so a failed allocation leaves the old block and the caller's
// pointer as they were. Both blocks count at the same time: under a limit of 100, a lone block of
// 60 cannot grow to 70. A null buffer is an error here, unlike with the C realloc.
void TVexMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
    try {
        if (!HeadGuardMatches(buffer)) throw EVexException(30002, "Invalid pointer");
        void* newBuffer = GetMem(bufferSize);
        const int64_t oldSize = SizeOf(buffer);
        std::memcpy(newBuffer, buffer, static_cast<size_t>(std::min(oldSize, bufferSize)));
        // Growing from 10 to 16 bytes with clearTail zeroes bytes 10 to 15; without it they hold
        // whatever the heap left there.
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
        throw EVexException(30014, "ReallocMem error: %s", e.what());
    }
}

// The tail is tested before the block is freed, while it can still be read, but reported last. An
// overrun block is therefore released and the pointer set to null before 30137 is raised. A second
// call on the same variable finds null and raises 30001.
void TVexMemoryManager::FreeAndNillMem(void*& buffer) {
    if (!HeadGuardMatches(buffer)) throw EVexException(30001, "Invalid pointer");
    bool tailOk;
    try {
        tailOk = TailGuardMatches(buffer);
        const int32_t size = SizeOf(buffer);
        {
            std::lock_guard lock(MMLock);
            FBlocks.erase(buffer);
            FTotalMemAllocated -= size;
        }
        std::free(BlockOf(buffer));
        buffer = nullptr;
    } catch (const EVexException&) {
        throw;
    } catch (const std::exception& e) {
        throw EVexException(30138, "FreeAndNillMem error: %s", e.what());
    }
    if (!tailOk) throw EVexException(30137, "Memory overrun detected");
}

// Null counts as an empty buffer of size 0, while a pointer that is not a recorded block raises.
int64_t TVexMemoryManager::GetMemoryBufferSize(const void* buffer) const {
    if (buffer == nullptr) return 0;
    if (!HeadGuardMatches(buffer)) throw EVexException(30005, "Invalid pointer");
    return SizeOf(buffer);
}

int64_t TVexMemoryManager::GetFreeMemorySize() {
    FFreeSystemMemorySize = rtl::CurrentMemoryStatus().AvailablePhysical();
    if (FMaxMemorySize == 0) return FFreeSystemMemorySize;
    return std::min(FFreeSystemMemorySize, FMaxMemorySize);
}

// The ranges may overlap, which memmove allows and memcpy does not. A zero or negative count
// returns before the cast to size_t could turn it into a huge length.
void SafeMove(const void* source, void* dest, int32_t count) {
    if (count <= 0) return;
    std::memmove(dest, source, static_cast<size_t>(count));
}

}  // namespace vex
