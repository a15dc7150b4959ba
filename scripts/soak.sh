#!/usr/bin/env bash
# Leaves the release build of the program running on a private desktop for an hour (or the
# minutes given) against a dovecot that receives new mail every minute, and prints memory,
# descriptors, CPU, database size and the alerts counted each round (tests/app/program_soak.cpp).
#   ./scripts/soak.sh [minutes]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
BUILD="$ROOT/build-rel"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_TESTS=ON \
    -DVEXOR_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target zelbrin program_soak
exec "$BUILD/tests/app/program_soak" "$BUILD/app/zelbrin" "${1:-60}"
