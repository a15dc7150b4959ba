#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
"$ROOT/scripts/check_layers.sh"
# Line tables only (-g1): sanitizer reports keep file and line, the test build stays small.
BUILD="$ROOT/build-test"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DVEXOR_SANITIZE=ON -DVEXOR_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 600
# The multi-threaded tests again, under ThreadSanitizer.
"$ROOT/scripts/tsan.sh"
