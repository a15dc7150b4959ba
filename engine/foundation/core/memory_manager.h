// The engine's allocator of all buffers (MemoryManager, created by vex::Startup). A block it hands
// out must be freed or resized through it, never through free or delete.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace vex {

// Open-addressing set of live block pointers: no allocation per insert, one probe run per call.
class TVexPointerSet {
  public:
    void Insert(const void* p);
    // Removes p; false when it was not there.
    bool Erase(const void* p);
    bool Contains(const void* p) const { return FSlots.empty() ? false : FSlots[Find(p)] == p; }

  private:
    static constexpr uintptr_t Empty = 0, Deleted = 1;
    size_t Find(const void* p) const;  // p's slot, or the empty slot ending its probe run
    void Rehash(size_t capacity);

    std::vector<const void*> FSlots;
    size_t FCount = 0, FUsed = 0;  // live entries; live plus deleted markers
};

// Allocator of all engine buffers. Every block is framed by its size and two guard words so that
// a foreign pointer is refused and a write past the end is caught when the block is freed.
class TVexMemoryManager {
  public:
    TVexMemoryManager() = default;
    explicit TVexMemoryManager(int64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}
    TVexMemoryManager(const TVexMemoryManager&) = delete;
    TVexMemoryManager& operator=(const TVexMemoryManager&) = delete;
    ~TVexMemoryManager();

    void* GetMem(int64_t bufferSize);
    void* AllocMem(int64_t bufferSize);
    void ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail = false);
    void ReallocMemAndClearTail(void*& buffer, int64_t bufferSize) {
        ReallocMem(buffer, bufferSize, true);
    }
    void FreeAndNillMem(void*& buffer);
    void FreeMem(void* buffer) { FreeAndNillMem(buffer); }
    int64_t GetMemoryBufferSize(const void* buffer) const;
    int64_t GetFreeMemorySize();

    // Typed conveniences over the untyped calls.
    template <class T>
    T* GetMemAs(int64_t bufferSize) {
        return static_cast<T*>(GetMem(bufferSize));
    }
    template <class T>
    T* AllocMemAs(int64_t bufferSize) {
        return static_cast<T*>(AllocMem(bufferSize));
    }
    template <class T>
    void ReallocMemAs(T*& buffer, int64_t bufferSize, bool clearTail = false) {
        void* p = buffer;
        ReallocMem(p, bufferSize, clearTail);
        buffer = static_cast<T*>(p);
    }
    template <class T>
    void FreeAndNil(T*& buffer) {
        void* p = buffer;
        buffer = nullptr;
        FreeAndNillMem(p);
    }

    int64_t MaxMemorySize() const { return FMaxMemorySize; }
    int64_t TotalMemAllocated() const {
        std::lock_guard lock(MMLock);
        return FTotalMemAllocated;
    }
    int64_t FreeSystemMemorySize() const {
        std::lock_guard lock(MMLock);
        return FFreeSystemMemorySize;
    }

    // Bytes of framing before the user data: size, method, padding and the head guard, so that
    // user pointers keep 16-byte alignment.
    static constexpr int64_t HeaderSize = 16;
    static constexpr int64_t TailSize = 4;
    static constexpr uint32_t HeadGuard = 0xACCACCACu;
    static constexpr uint32_t TailGuard = 0xACCEACCEu;

  private:
    // The user size of a live block of this manager with its head guard intact; -1 otherwise.
    int64_t LiveSize(const void* buffer) const;
    int64_t LiveSizeLocked(const void* buffer) const;  // with MMLock held

    int64_t FMaxMemorySize = 0;
    int64_t FTotalMemAllocated = 0;
    int64_t FFreeSystemMemorySize = 0;
    // Live user pointers: a pointer is only read through when it is ours.
    TVexPointerSet FBlocks;
    mutable std::mutex MMLock;
};

// The process-wide manager, alive between Startup() and Shutdown().
extern TVexMemoryManager* MemoryManager;

// Owns one block of MemoryManager. Free() is the normal way out, where a damaged block is
// reported; the destructor frees quietly, since it also runs while an exception unwinds.
class TVexBlockGuard {
  public:
    explicit TVexBlockGuard(void* block = nullptr) : FBlock(block) {}
    TVexBlockGuard(const TVexBlockGuard&) = delete;
    TVexBlockGuard& operator=(const TVexBlockGuard&) = delete;
    ~TVexBlockGuard() {
        try {
            if (FBlock != nullptr) MemoryManager->FreeAndNillMem(FBlock);
        } catch (...) {
        }
    }
    void* Get() const { return FBlock; }
    uint8_t* Bytes() const { return static_cast<uint8_t*>(FBlock); }
    void* Release() {
        void* p = FBlock;
        FBlock = nullptr;
        return p;
    }
    void Free() {
        if (FBlock != nullptr) MemoryManager->FreeAndNillMem(FBlock);
    }

  private:
    void* FBlock;
};

// A zero-filled scratch buffer for one call: on the stack up to Inline bytes, else a block of
// MemoryManager, so that work done for every row takes no block while its rows are small.
template <int32_t Inline>
class TVexLocalBuffer {
  public:
    explicit TVexLocalBuffer(int32_t size)
        : FBlock(size > Inline ? MemoryManager->AllocMem(size) : nullptr) {
        if (FBlock.Get() == nullptr) std::memset(FInline, 0, static_cast<size_t>(size > 0 ? size : 0));
    }
    TVexLocalBuffer(const TVexLocalBuffer&) = delete;
    TVexLocalBuffer& operator=(const TVexLocalBuffer&) = delete;
    uint8_t* Bytes() { return FBlock.Get() != nullptr ? FBlock.Bytes() : FInline; }
    const uint8_t* Bytes() const { return FBlock.Get() != nullptr ? FBlock.Bytes() : FInline; }

  private:
    alignas(8) uint8_t FInline[Inline];
    TVexBlockGuard FBlock;
};

// Overlap-safe byte move; Count <= 0 copies nothing.
void SafeMove(const void* source, void* dest, int32_t count);

}  // namespace vex
