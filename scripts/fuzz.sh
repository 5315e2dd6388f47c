#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 60), starting from its committed seeds in fuzz/seeds/<target>/
# and a working corpus in fuzz/corpus-<target>/. Prints executions and crashes per target and
# fails when any target crashed; a crashing input is kept as fuzz/artifacts/<target>/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages cmake ninja-build clang libclang-rt-dev  # libclang-rt-dev: libFuzzer itself
seconds=${1:-60}
build=${BUILD_DIR:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(fuzz_parse_ini_line fuzz_extract_ip fuzz_transact)

CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "${targets[@]/#/fuzz/artifacts/}"
# No exchange takes more than 1 MiB from a server, so no body block is larger: a bigger
# allocation is a fault, and -malloc_limit_mb makes libFuzzer report it as one.
failed=0
summary=()
for t in "${targets[@]}"; do
    corpus="$PWD/fuzz/corpus-$t"  # absolute: two targets work in a folder of their own
    mkdir -p "$corpus"
    log="$build/$t.log"
    status=0
    "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=4096 -malloc_limit_mb=16 -artifact_prefix="$PWD/fuzz/artifacts/$t/" \
        "$corpus" "$PWD/fuzz/seeds/$t" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ -z "$runs" ]; then  # a crash ends the run before the final stats
        runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    fi
    crashes=0
    if [ "$status" -ne 0 ]; then
        crashes=1
        failed=1
        echo "== $t crashed (status $status); the end of its log:"
        tail -40 "$log"
    fi
    summary+=("$(printf '%-22s %12s executions  %d crashes' "$t" "${runs:-0}" "$crashes")")
done
echo "== fuzzing, $seconds s per target"
printf '%s\n' "${summary[@]}"
exit "$failed"
