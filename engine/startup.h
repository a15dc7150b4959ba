// Explicit start-up and shutdown of the engine. Rule: nothing that allocates engine buffers runs
// before Startup or after Shutdown.
#pragma once

namespace vex {

// The engine's unit start-up and shutdown, in dependency order. Startup is idempotent.
void Startup();
void Shutdown();

// Runs Startup for its lifetime.
struct EngineGuard {
    EngineGuard() { Startup(); }
    ~EngineGuard() { Shutdown(); }
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;
};

}  // namespace vex
