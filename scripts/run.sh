#!/usr/bin/env bash
# Installs what is missing, builds the release and runs the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
BUILD="$ROOT/build-release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_TESTS=OFF
cmake --build "$BUILD" -j "$JOBS"
if [ -x "$BUILD/app/zelbrin" ]; then
    exec "$BUILD/app/zelbrin" "$@"
fi
echo "Built in $BUILD: the engine library, the mail library and the benchmarks."
echo "The mail-alert program itself is not built yet, so there is nothing to run."
