// The database's recursive lock with a wait that leaves it and wakes on another session's release.
#include "engine/storage/file/database_mutex.h"

namespace vex {

void TVexDatabaseMutex::lock() {
    std::unique_lock state(FState);
    const auto me = std::this_thread::get_id();
    if (FDepth > 0 && FOwner == me) {
        ++FDepth;
        return;
    }
    FFree.wait(state, [&] { return FDepth == 0; });
    FOwner = me;
    FDepth = 1;
}

bool TVexDatabaseMutex::try_lock() {
    std::lock_guard state(FState);
    const auto me = std::this_thread::get_id();
    if (FDepth > 0 && FOwner != me) return false;
    FOwner = me;
    ++FDepth;
    return true;
}

void TVexDatabaseMutex::unlock() {
    std::lock_guard state(FState);
    if (FDepth > 0 && --FDepth == 0) {
        FOwner = {};
        FFree.notify_one();
    }
}

bool TVexDatabaseMutex::HeldByMe() {
    std::lock_guard state(FState);
    return FDepth > 0 && FOwner == std::this_thread::get_id();
}

uint64_t TVexDatabaseMutex::Releases() {
    std::lock_guard state(FState);
    return FReleases;
}

void TVexDatabaseMutex::SignalRelease() {
    std::lock_guard state(FState);
    ++FReleases;
    FReleased.notify_all();
}

bool TVexDatabaseMutex::WaitForRelease(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock state(FState);
    const auto me = std::this_thread::get_id();
    const int32_t held = FDepth > 0 && FOwner == me ? FDepth : 0;
    if (held > 0) {
        FDepth = 0;
        FOwner = {};
        FFree.notify_one();
    }
    const bool released = FReleased.wait_for(state, timeout, [&] { return FReleases != seen; });
    if (held > 0) {
        FFree.wait(state, [&] { return FDepth == 0; });
        FOwner = me;
        FDepth = held;
    }
    return released;
}

}  // namespace vex
