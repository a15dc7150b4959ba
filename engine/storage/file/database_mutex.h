// The database's lock: a recursive mutex that, in debug builds, knows which thread holds it, so
// that the page manager, the B-trees and the record managers can check that their callers hold it.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vex {

// Meets the standard's Lockable, so std::lock_guard and std::unique_lock take it.
class TVexDatabaseMutex {
  public:
    void lock() {
        FMutex.lock();
        Acquired();
    }
    bool try_lock() {
        if (!FMutex.try_lock()) return false;
        Acquired();
        return true;
    }
    void unlock() {
#ifndef NDEBUG
        assert(HeldByThisThread() && "unlocked by a thread that does not hold it");
        if (--FDepth == 0) FOwner.store(std::thread::id(), std::memory_order_relaxed);
#endif
        FMutex.unlock();
    }
    // Debug builds only: whether the calling thread holds the lock (release builds say true).
    bool HeldByThisThread() const {
#ifndef NDEBUG
        return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
        return true;
#endif
    }

  private:
    void Acquired() {
#ifndef NDEBUG
        if (FDepth++ == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }

    std::recursive_mutex FMutex;
#ifndef NDEBUG
    // Another thread only ever reads a value that is not its own ID, so relaxed order is enough.
    std::atomic<std::thread::id> FOwner;
    int32_t FDepth = 0;  // touched only by the holder
#endif
};

}  // namespace vex
