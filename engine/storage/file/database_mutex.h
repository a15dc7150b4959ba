// The lock of one open database in one process: a recursive lock that knows which thread holds
// it (the page manager, the B-trees and the record managers check that their callers hold it),
// and the signal by which its sessions tell each other that they gave up a lock. A session that
// must wait for another session's table, record or write lock leaves this mutex entirely while it
// waits, so that the other session can finish and release; the release wakes it at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vex {

// Meets the standard's Lockable, so std::lock_guard and std::unique_lock take it.
class TVexDatabaseMutex {
  public:
    // A hold inside a hold of the same thread only counts: every engine call takes the lock,
    // and most are made by others that hold it already.
    void lock() {
        if (HeldByThisThread()) {
            ++FDepth;
            return;
        }
        FMutex.lock();
        Acquired();
    }
    bool try_lock() {
        if (HeldByThisThread()) {
            ++FDepth;
            return true;
        }
        if (!FMutex.try_lock()) return false;
        Acquired();
        return true;
    }
    void unlock() {
        assert(HeldByThisThread() && "unlocked by a thread that does not hold it");
        if (--FDepth > 0) return;
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        FMutex.unlock();
    }
    // Whether the calling thread holds the lock.
    bool HeldByThisThread() const {
        return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // The number of releases signalled so far: read it before an attempt, and a wait with it
    // returns at once when a release came in between.
    uint64_t Releases();
    // A session gave up a lock another session may be waiting for.
    void SignalRelease();
    // Waits until a release after `seen` is signalled or the time has passed. Every hold the
    // calling thread has on the mutex is given up meanwhile and taken again before returning.
    // True when a release came.
    bool WaitForRelease(uint64_t seen, std::chrono::milliseconds timeout);

    // Up to tryCount attempts with a wait of delayMS() after each failure, the wait cut short by
    // a release of another session; a wait so cut short costs no attempt, and the whole never
    // takes longer than tryCount delays. False when every attempt failed (none when tryCount < 1).
    template <class Attempt, class Delay>
    bool Retry(int32_t tryCount, Delay&& delayMS, Attempt&& attempt);

  private:
    void Acquired() {
        FDepth = 1;
        FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    // Taken by the outermost hold only.
    std::mutex FMutex;
    // Another thread only ever reads a value that is not its own ID (a thread's own last store
    // is what it reads back), so relaxed order is enough.
    std::atomic<std::thread::id> FOwner;
    int32_t FDepth = 0;  // touched only by the holder

    std::mutex FSignal;  // guards FReleases
    std::condition_variable FReleased;
    uint64_t FReleases = 0;
};

template <class Attempt, class Delay>
bool TVexDatabaseMutex::Retry(int32_t tryCount, Delay&& delayMS, Attempt&& attempt) {
    using std::chrono::milliseconds;
    if (tryCount < 1) return false;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t timedOut = 0;;) {
        const uint64_t seen = Releases();
        if (attempt()) return true;
        if (timedOut + 1 >= tryCount) return false;
        const milliseconds delay{std::max<int32_t>(delayMS(), 0)};
        const auto deadline = start + delay * tryCount;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto wait = std::min<milliseconds>(
            delay, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds{1});
        if (!WaitForRelease(seen, wait)) ++timedOut;
    }
}

}  // namespace vex
