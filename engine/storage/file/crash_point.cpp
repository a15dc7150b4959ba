// The crash hook of the database file: a process-wide write counter and the armed kill point.
#include "engine/storage/file/crash_point.h"

#include <csignal>
#include <cstdlib>

#include <atomic>

namespace vex {

namespace {

std::atomic<int64_t> WriteCount{0};
// The count at which the process dies; 0 when disarmed.
std::atomic<int64_t> CrashAt{0};

int64_t CrashAtFromEnvironment() {
    const char* value = std::getenv("VEXOR_CRASH_AT_WRITE");
    if (value == nullptr) return 0;
    const long long k = std::strtoll(value, nullptr, 10);
    return k > 0 ? k : 0;
}

}  // namespace

int64_t DatabaseFileWriteCount() {
    return WriteCount.load(std::memory_order_relaxed);
}

void SetCrashAtWrite(int64_t k) {
    CrashAt.store(k > 0 ? DatabaseFileWriteCount() + k : 0, std::memory_order_relaxed);
}

void CrashPoint() {
    static const bool fromEnvironment = [] {
        if (const int64_t k = CrashAtFromEnvironment()) SetCrashAtWrite(k);
        return true;
    }();
    (void)fromEnvironment;
    const int64_t n = WriteCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t at = CrashAt.load(std::memory_order_relaxed);
    if (at != 0 && n == at) {
        std::raise(SIGKILL);
        std::_Exit(137);  // not reached: SIGKILL cannot be caught
    }
}

}  // namespace vex
