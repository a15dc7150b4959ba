// The system's memory figures from /proc/meminfo, replaceable by tests.
#include "platform/rtl/memory_status.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace rtl {
namespace {

class SystemMemoryStatus final : public MemoryStatus {
  public:
    int64_t AvailablePhysical() override {
        // Every table opened asks: the file is read again only when the last figure is older
        // than a tenth of a second, which the figure's users (cache sizes) never notice.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const int64_t readAt = FReadAt.load(std::memory_order_relaxed);
        if (readAt != 0 && now - readAt < 100) return FLast.load(std::memory_order_relaxed);
        const int64_t figure = ReadAvailable();
        FLast.store(figure, std::memory_order_relaxed);
        FReadAt.store(now, std::memory_order_relaxed);
        return figure;
    }

  private:
    static int64_t ReadAvailable() {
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

    std::atomic<int64_t> FLast{0};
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
