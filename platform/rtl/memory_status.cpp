// The system's memory figures from /proc/meminfo, replaceable by tests.
#include "platform/rtl/memory_status.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace rtl {
namespace {

class SystemMemoryStatus final : public MemoryStatus {
  public:
    int64_t AvailablePhysical() override {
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
