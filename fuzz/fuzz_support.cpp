// Engine start-up and failure reporting for the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "engine/startup.h"

namespace vex::fuzz {

void StartEngine() {
    static const bool started = [] {
        Startup();
        return true;
    }();
    (void)started;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace vex::fuzz
