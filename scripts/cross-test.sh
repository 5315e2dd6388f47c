#!/usr/bin/env bash
# Cross-builds the agent and every test for the processors of routers and small boards, and runs
# the whole suite under qemu-user, the test programs started through binfmt_misc as a board
# would start them. Prints per target the tests passed, failed and skipped, the stripped size of
# the agent and the time taken. Fails when any test of any target fails.
#
#   scripts/cross-test.sh                  # every target below
#   scripts/cross-test.sh armhf s390x      # some of them
#
# Each target's GoogleTest is built from Debian's googletest sources (/usr/src/googletest) with
# the same cross compiler; the builds land in build-cross/TARGET/ (BUILD_ROOT picks another).
#
# The static musl agents (x86_64-musl, arm64-musl, armhf-musl, armel-musl, mipsel-musl; see
# cmake/toolchains/musl_static.cmake) have no C++ runtime to build GoogleTest with: the suite
# is built for the same processor with its cross GCC and run with that agent in place of its
# own (KORVANE_AGENT_UNDER_TEST), so every test that starts the agent starts the static one.
# armel runs on an emulated ARM1176, the ARMv6 of the Raspberry Pi 1 and Zero.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh

all_targets=(arm64 armhf armel mipsel mips s390x x86_64-musl arm64-musl armhf-musl armel-musl mipsel-musl)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

triple_of() {
    case $1 in
        *-musl) triple_of "${1%-musl}" ;;
        x86_64) echo x86_64-linux-gnu ;;
        arm64) echo aarch64-linux-gnu ;;
        armhf) echo arm-linux-gnueabihf ;;
        armel) echo arm-linux-gnueabi ;;
        mipsel) echo mipsel-linux-gnu ;;
        mips) echo mips-linux-gnu ;;
        s390x) echo s390x-linux-gnu ;;
        *) return 1 ;;
    esac
}
qemu_of() {
    case ${1%-musl} in
        x86_64) echo none ;;
        arm64) echo aarch64 ;;
        armhf | armel) echo arm ;;
        *) echo "${1%-musl}" ;;
    esac
}
# musl-dev's architecture for a static musl target.
musl_arch_of() {
    case ${1%-musl} in
        x86_64) echo amd64 ;;
        *) echo "${1%-musl}" ;;
    esac
}

packages=(cmake ninja-build googletest qemu-user-static binfmt-support binutils)
foreign=()
for t in "${targets[@]}"; do
    triple=$(triple_of "$t") || { echo "cross-test.sh: unknown target $t (known: ${all_targets[*]})" >&2; exit 2; }
    [ "$triple" = x86_64-linux-gnu ] && packages+=(g++) || packages+=("g++-$triple")
    case $t in
        *-musl)
            arch=$(musl_arch_of "$t")
            packages+=(clang lld libc++-14-dev "musl-dev:$arch" dnsmasq-base)
            [ "$arch" = "$(dpkg --print-architecture)" ] || foreign+=("$arch")
            ;;
    esac
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
# musl-dev of another processor comes through multiarch: its architecture must be known to dpkg
# before apt-get can install it.
for arch in "${foreign[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
done
need_packages "${packages[@]}"

# The test programs start the agent and the simulator as any program would: the kernel hands
# a foreign executable to qemu through binfmt_misc, which a container may not have mounted.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
for t in "${targets[@]}"; do
    q=$(qemu_of "$t")
    [ "$q" != none ] || continue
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
    base=${t%-musl}  # the suite's own build: the target's cross GCC and C library
    toolchain_args=()
    [ "$base" = x86_64 ] || toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$base.cmake")
    build=$root/$t
    mkdir -p "$build"
    start=$(date +%s)
    echo "== $t ($triple): build"
    agent_args=()
    agent=$build/korvane
    if [ "$base" != "$t" ]; then
        agent=$build/agent/korvane
        cmake -S . -B "$build/agent" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$t.cmake" -DKORVANE_WERROR=ON \
            -DKORVANE_TESTS=OFF -DKORVANE_ECHO_HOST=checkip.amazonaws.com >/dev/null
        if ! cmake --build "$build/agent" -j "$jobs" >"$build/agent.log" 2>&1; then
            tail -n 40 "$build/agent.log"
            echo "cross-test.sh: the $t agent failed to build (the whole output: $build/agent.log)" >&2
            exit 1
        fi
        agent_args=(-DKORVANE_AGENT_UNDER_TEST="$PWD/$agent")
    fi
    flags=""
    # The same flags as the agent's own 32-bit build, so the two agree on time_t and off_t.
    case $base in armhf | armel | mipsel | mips) flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64" ;; esac
    # GoogleTest is the same for a target and its musl twin: built once, in the first's folder.
    gtest=$PWD/$root/$base/googletest-root
    if [ ! -e "$gtest/.built" ]; then
        cmake -S /usr/src/googletest -B "$root/$base/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            "${toolchain_args[@]}" -DCMAKE_CXX_FLAGS="$flags" \
            -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
        cmake --build "$root/$base/googletest" -j "$jobs" >/dev/null
        cmake --install "$root/$base/googletest" >/dev/null
        touch "$gtest/.built"
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${toolchain_args[@]}" "${agent_args[@]}" -DKORVANE_WERROR=ON -DKORVANE_TESTS=ON \
        -DKORVANE_ECHO_HOST=checkip.amazonaws.com \
        -DGTest_DIR="$(dirname "$(find "$gtest" -name GTestConfig.cmake | head -1)")" >/dev/null
    if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
        tail -n 40 "$build/build.log"
        echo "cross-test.sh: the $t build failed (the whole output: $build/build.log)" >&2
        exit 1
    fi
    if [ "$base" != "$t" ] && ! readelf -d "$agent" | grep -q 'There is no dynamic section'; then
        echo "cross-test.sh: the $t agent has a dynamic section: it is not static" >&2
        exit 1
    fi

    where="under qemu-$(qemu_of "$t")"
    [ "$base" != x86_64 ] || where="on this machine"
    echo "== $t: tests $where"
    # The dynamically linked targets find their loader and C library where the cross compiler's
    # packages put them; a child inherits the prefix. The big-endian MIPS build is static.
    # armel's code is ARMv6 (qemu's default ARM CPU is later): run it on an ARM1176.
    # The prefix is set only where qemu runs: a test that the emulator cannot hold to a
    # kernel's behaviour skips on it.
    emulator=(QEMU_LD_PREFIX=/usr/$triple)
    [ "$base" != x86_64 ] || emulator=()
    [ "$base" != armel ] || emulator+=(QEMU_CPU=arm1176)
    status=0
    env "${emulator[@]}" ctest --test-dir "$build" --output-on-failure \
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
    strip=$triple-strip
    [ "$base" != x86_64 ] || strip=strip
    "$strip" -o "$build/korvane.stripped" "$agent"
    size=$(stat -c %s "$build/korvane.stripped")
    seconds=$(( $(date +%s) - start ))
    line=$(printf '%-11s %4d passed, %d failed, %d skipped   korvane %d bytes stripped   %ds' \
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
