// The system's memory figures from /proc/meminfo (read at most once a second), replaceable by
// tests.
#include "platform/rtl/memory_status.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace rtl {
namespace {

// Every table open sizes its caches by this figure: reading /proc/meminfo each time costs more
// than the rest of a small query, and the figure moves slowly, so it is read at most once per
// refresh period.
constexpr int64_t RefreshNanoseconds = 1'000'000'000;

class SystemMemoryStatus final : public MemoryStatus {
  public:
    int64_t AvailablePhysical() override {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const int64_t readAt = FReadAt.load(std::memory_order_acquire);
        if (readAt != 0 && now - readAt < RefreshNanoseconds)
            return FAvailable.load(std::memory_order_relaxed);
        const int64_t available = Read();
        FAvailable.store(available, std::memory_order_relaxed);
        FReadAt.store(now, std::memory_order_release);
        return available;
    }

  private:
    static int64_t Read() {
        // MemAvailable counts reclaimable cache, which is what "available" means to a user.
        if (FILE* f = std::fopen("/proc/meminfo", "re")) {
            char line[256];
            long long kb = -1;
            while (std::fgets(line, sizeof line, f)) {
                if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) break;
            }
            std::fclose(f);
            if (kb >= 0) return static_cast<int64_t>(kb) * 1024;
        }
        struct sysinfo info {};
        if (sysinfo(&info) == 0) return static_cast<int64_t>(info.freeram) * info.mem_unit;
        return 0;
    }

    std::atomic<int64_t> FAvailable{0};
    std::atomic<int64_t> FReadAt{0};
};

SystemMemoryStatus systemStatus;
std::atomic<MemoryStatus*> installed{nullptr};

}  // namespace

MemoryStatus& CurrentMemoryStatus() {
    MemoryStatus* s = installed.load();
    return s ? *s : systemStatus;
}

void SetMemoryStatus(MemoryStatus* status) {
    installed.store(status);
}

}  // namespace rtl
