#!/usr/bin/env bash
# Builds the multi-threaded tests with ThreadSanitizer (its own build folder: it cannot share one
# with AddressSanitizer) and runs them; any race report fails the run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
BUILD="$ROOT/build-tsan"
TESTS=(engine_storage_whole_threads_test)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DVEXOR_TSAN=ON -DVEXOR_WERROR=ON -DVEXOR_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target "${TESTS[@]}"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
cd "$BUILD"
# Only the thread tests are built here: the other suites show up as not built.
ctest --output-on-failure -j "$JOBS" --timeout 600 -E '_NOT_BUILT$'
