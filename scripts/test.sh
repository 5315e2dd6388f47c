#!/usr/bin/env bash
# Configures, builds and runs every test. KORVANE_SANITIZE=address,undefined or thread builds
# the same tests with a sanitizer; BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages cmake ninja-build g++ googletest libgtest-dev libgmock-dev
build=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
# The tests run a build with one built-in echo server, the form whose lines and requests they
# compare byte for byte; those of several servers name them in KORVANE.INI (CHECKIP).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKORVANE_SANITIZE="${KORVANE_SANITIZE:-}" -DKORVANE_WERROR=ON -DKORVANE_TESTS=ON \
      -DKORVANE_ECHO_HOST=checkip.amazonaws.com >/dev/null
cmake --build "$build" -j "$jobs"
# The watchdog tests each wait out a real 30-second stall: run tests side by side.
ctest --test-dir "$build" --output-on-failure -j "$(( jobs < 8 ? 8 : jobs ))" "$@"
