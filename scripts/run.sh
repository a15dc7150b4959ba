#!/usr/bin/env bash
# Installs what is missing, builds the release and runs the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
BUILD="$ROOT/build-release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_TESTS=OFF \
    -DVEXOR_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target zelbrin
exec "$BUILD/app/zelbrin" "$@"
