#!/usr/bin/env bash
# Cross-builds the agent and every test for the processors of routers and small boards, and runs
# the whole suite under qemu-user, the test programs started through binfmt_misc as a board
# would start them. Prints per target the tests passed, failed and skipped, the stripped size of
# the agent and the time taken. Fails when any test of any target fails.
#
#   scripts/cross-test.sh                  # arm64 armhf mipsel mips s390x
#   scripts/cross-test.sh armhf s390x      # some of them
#
# Each target's GoogleTest is built from Debian's googletest sources (/usr/src/googletest) with
# the same cross compiler; the builds land in build-cross/TARGET/ (BUILD_ROOT picks another).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh

all_targets=(arm64 armhf mipsel mips s390x)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

triple_of() {
    case $1 in
        arm64) echo aarch64-linux-gnu ;;
        armhf) echo arm-linux-gnueabihf ;;
        mipsel) echo mipsel-linux-gnu ;;
        mips) echo mips-linux-gnu ;;
        s390x) echo s390x-linux-gnu ;;
        *) return 1 ;;
    esac
}
qemu_of() {
    case $1 in
        arm64) echo aarch64 ;;
        armhf) echo arm ;;
        *) echo "$1" ;;
    esac
}

packages=(cmake ninja-build googletest qemu-user-static binfmt-support binutils)
for t in "${targets[@]}"; do
    triple=$(triple_of "$t") || { echo "cross-test.sh: unknown target $t (known: ${all_targets[*]})" >&2; exit 2; }
    packages+=("g++-$triple")
done
need_packages "${packages[@]}"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
# The test programs start the agent and the simulator as any program would: the kernel hands
# a foreign executable to qemu through binfmt_misc, which a container may not have mounted.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
for t in "${targets[@]}"; do
    q=$(qemu_of "$t")
    if [ ! -e "/proc/sys/fs/binfmt_misc/qemu-$q" ]; then
        "${sudo[@]}" update-binfmts --enable "qemu-$q"
    fi
done

root=${BUILD_ROOT:-build-cross}
jobs=$(nproc 2>/dev/null || echo 2)
summary=()
failed_targets=()
for t in "${targets[@]}"; do
    triple=$(triple_of "$t")
    toolchain=$PWD/cmake/toolchains/$t.cmake
    build=$root/$t
    start=$(date +%s)
    echo "== $t ($triple): build"
    flags=""
    # The same flags as the agent's own 32-bit build, so the two agree on time_t and off_t.
    case $t in armhf | mipsel | mips) flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64" ;; esac
    gtest=$PWD/$build/googletest-root
    if [ ! -e "$gtest/.built" ]; then
        cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CXX_FLAGS="$flags" \
            -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
        cmake --build "$build/googletest" -j "$jobs" >/dev/null
        cmake --install "$build/googletest" >/dev/null
        touch "$gtest/.built"
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKORVANE_WERROR=ON -DKORVANE_TESTS=ON \
        -DKORVANE_ECHO_HOST=checkip.amazonaws.com \
        -DGTest_DIR="$(dirname "$(find "$gtest" -name GTestConfig.cmake | head -1)")" >/dev/null
    if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
        tail -n 40 "$build/build.log"
        echo "cross-test.sh: the $t build failed (the whole output: $build/build.log)" >&2
        exit 1
    fi

    echo "== $t: tests under qemu-$(qemu_of "$t")"
    # The dynamically linked targets find their loader and C library where the cross compiler's
    # packages put them; a child inherits the prefix. The big-endian MIPS build is static.
    status=0
    QEMU_LD_PREFIX=/usr/$triple ctest --test-dir "$build" --output-on-failure \
        -j "$(( jobs < 8 ? 8 : jobs ))" --output-junit junit.xml >"$build/ctest.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        # What each failed test printed, then the whole log's place.
        sed -n '/\*\*\*Failed\|\*\*\*Timeout\|\*\*\*Exception/,/^ *[0-9]*\/[0-9]* Test /p' \
            "$build/ctest.log" | head -n 400
        echo "(the whole output: $build/ctest.log)"
    fi
    sed -n '/tests passed/,$p' "$build/ctest.log"
    # Each skipped test, with the line that says why (the one after GoogleTest's "Skipped").
    awk '/<testcase name="/ { sub(/.*<testcase name="/, ""); sub(/".*/, ""); name = $0 }
         why { print "   skipped " name ": " $0; why = 0 }
         /: Skipped$/ { why = 1 }' "$build/junit.xml"
    # The counts, from the attributes of the report's first element.
    attr() { awk -v key="$1" -F'"' '$1 ~ "^[ \t]*" key "=$" { print $2; exit }' "$build/junit.xml"; }
    total=$(attr tests)
    failures=$(attr failures)
    skipped=$(attr skipped)
    passed=$(( total - failures - skipped ))
    "$triple-strip" -o "$build/korvane.stripped" "$build/korvane"
    size=$(stat -c %s "$build/korvane.stripped")
    seconds=$(( $(date +%s) - start ))
    line=$(printf '%-7s %4d passed, %d failed, %d skipped   korvane %d bytes stripped   %ds' \
        "$t" "$passed" "$failures" "$skipped" "$size" "$seconds")
    summary+=("$line")
    if [ "$status" -ne 0 ] || [ "$failures" -ne 0 ]; then
        failed_targets+=("$t")
    fi
done

echo "== cross-test summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed_targets[@]} -gt 0 ]; then
    echo "cross-test.sh: tests failed on ${failed_targets[*]}" >&2
    exit 1
fi
