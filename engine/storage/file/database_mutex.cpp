// The database lock's wait that leaves it and wakes on another session's release.
#include "engine/storage/file/database_mutex.h"

namespace vex {

uint64_t TVexDatabaseMutex::Releases() {
    std::lock_guard signal(FSignal);
    return FReleases;
}

void TVexDatabaseMutex::SignalRelease() {
    std::lock_guard signal(FSignal);
    ++FReleases;
    FReleased.notify_all();
}

bool TVexDatabaseMutex::WaitForRelease(uint64_t seen, std::chrono::milliseconds timeout) {
    const int32_t held = HeldByThisThread() ? FDepth : 0;
    for (int32_t i = 0; i < held; ++i) unlock();
    bool released = false;
    {
        std::unique_lock signal(FSignal);
        released = FReleased.wait_for(signal, timeout, [&] { return FReleases != seen; });
    }
    for (int32_t i = 0; i < held; ++i) lock();
    return released;
}

}  // namespace vex
