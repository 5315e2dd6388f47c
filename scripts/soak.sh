#!/usr/bin/env bash
# Builds korvane-soak and runs it: COUNT exchanges (default 10,000) through transact against
# the loopback fake server, printing descriptors and heap in use before and after and the
# rate. Fails when descriptors or heap grew or an exchange gave the wrong result.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages cmake ninja-build g++
count=${1:-10000}
build=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target korvane-soak
# Without the allocator's per-thread cache, the heap figure counts only the blocks really held.
GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$build/korvane-soak" "$count"
