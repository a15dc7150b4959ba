#include "engine/startup.h"

#include "engine/foundation/memory_manager.h"
#include "engine/foundation/wide_strings.h"

namespace vex {

namespace {
bool started = false;
}

void Startup() {
    if (started) return;
    MemoryManager = new TVexMemoryManager();
    ResolveWideStringFunctions();
    started = true;
}

void Shutdown() {
    if (!started) return;
    delete MemoryManager;
    MemoryManager = nullptr;
    started = false;
}

}  // namespace vex
