// The crash tests' writer as a program of its own (see crash_writer.h), so that a kill hits a
// process that shares nothing with the test:
//   crash_writer FILE ROOT FIRST KILL_AT [PASSWORD [multi]]
#include "engine/storage/whole/crash_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/startup.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: crash_writer FILE ROOT FIRST KILL_AT [PASSWORD [multi]]\n");
        return 2;
    }
    vex::EngineGuard engine;
    try {
        return vex::test::RunCrashWriter(
            argv[1], static_cast<int32_t>(std::atoi(argv[2])),
            static_cast<size_t>(std::atoi(argv[3])), std::atoll(argv[4]), argc > 5 ? argv[5] : "",
            STDOUT_FILENO, argc > 6 && std::string(argv[6]) == "multi");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_writer: %s\n", e.what());
        return 4;
    }
}
