#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each for SECONDS
# (default 60), JOBS at a time (default 1). Corpora and findings stay in build-fuzz/corpus and
# build-fuzz/findings. Not part of CI.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. JOBS=4 scripts/fuzz.sh 600 like_fuzz
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_EACH=${1:-60}
shift || true
BUILD="$ROOT/build-fuzz"
JOBS=${JOBS:-1}

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXOR_FUZZ=ON -DVEXOR_TESTS=OFF -DVEXOR_BENCH=OFF -DVEXOR_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "${BUILD_JOBS:-3}"

targets=("$@")
if ((${#targets[@]} == 0)); then
    for f in "$ROOT"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

run() {
    local t=$1 corpus="$BUILD/corpus/$1" out="$BUILD/findings/$1"
    mkdir -p "$corpus" "$out"
    # Targets that need structured seeds write them into their corpus on start.
    VEXOR_FUZZ_SEED="$corpus" ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=512 \
        -timeout=25 -print_final_stats=1 -artifact_prefix="$out/" "$corpus" \
        >"$BUILD/findings/$t.log" 2>&1 || echo "$t: finding, see $BUILD/findings/$t.log"
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$BUILD/findings/$t.log" |
        sed "s/^/$t: /" || true
}

mkdir -p "$BUILD/findings"
for t in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
    run "$t" &
done
wait
