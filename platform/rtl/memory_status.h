// The operating system's memory figures.
#pragma once

#include <cstdint>

namespace rtl {

// The operating system's memory figures, behind an interface so tests can set them.
class MemoryStatus {
  public:
    virtual ~MemoryStatus() = default;
    // Available physical memory in bytes.
    virtual int64_t AvailablePhysical() = 0;
};

// The provider in use; the system's own unless a test installed another.
MemoryStatus& CurrentMemoryStatus();
// Installs a provider (not owned); nullptr restores the system's own.
void SetMemoryStatus(MemoryStatus* status);

}  // namespace rtl
