#!/usr/bin/env bash
# Builds what a router or a board gets: korvane-VERSION-TARGET-static.tar.gz, holding the static
# agent, korvane(8), the example KORVANE.INI, OpenWrt's procd init script and hotplug hook, the
# systemd unit for other systems, and the copyright. Each agent is checked to have no dynamic
# section (it needs no loader and no C library on the box).
#
#   scripts/package-static.sh                 # x86_64 arm64 armhf armel mipsel mips
#   scripts/package-static.sh armel mipsel    # some of them
#
# x86_64, arm64, armhf, armel (ARMv6K, soft float) and mipsel are linked against musl
# (cmake/toolchains/TARGET-musl.cmake); big-endian mips, which Debian has no musl for, against
# the cross compiler's glibc (cmake/toolchains/mips.cmake). The servers come from the
# environment or options, as for scripts/package.sh:
#   KORVANE_ECHO_HOST    --echo-host "NAME ..."   address-echo servers, one to four, in order
#   KORVANE_UPDATE_HOST  --update-host NAME   the service's update server (default: a placeholder)
# The archives land in BUILD_ROOT (default build-static/), each target's build beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --echo-host) export KORVANE_ECHO_HOST=${2:?--echo-host needs one to four names}; shift 2 ;;
        --update-host) export KORVANE_UPDATE_HOST=${2:?--update-host needs a name}; shift 2 ;;
        -*) echo "usage: scripts/package-static.sh [--echo-host \"NAME ...\"] [--update-host NAME] [TARGET...]" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
all_targets=(x86_64 arm64 armhf armel mipsel mips)
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
. scripts/need.sh

packages=(cmake ninja-build binutils llvm-14)
foreign=()
for t in "${targets[@]}"; do
    case $t in
        x86_64) packages+=(clang lld libc++-14-dev gcc musl-dev) ;;
        arm64) packages+=(clang lld libc++-14-dev gcc-aarch64-linux-gnu musl-dev:arm64); foreign+=(arm64) ;;
        armhf) packages+=(clang lld libc++-14-dev gcc-arm-linux-gnueabihf musl-dev:armhf); foreign+=(armhf) ;;
        armel) packages+=(clang lld libc++-14-dev gcc-arm-linux-gnueabi musl-dev:armel); foreign+=(armel) ;;
        mipsel) packages+=(clang lld libc++-14-dev gcc-mipsel-linux-gnu musl-dev:mipsel); foreign+=(mipsel) ;;
        mips) packages+=(g++-mips-linux-gnu) ;;
        *) echo "package-static.sh: unknown target $t (known: ${all_targets[*]})" >&2; exit 2 ;;
    esac
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
# musl-dev of another processor comes through multiarch.
for arch in "${foreign[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo[@]}" dpkg --add-architecture "$arch"
done
need_packages "${packages[@]}"

root=${BUILD_ROOT:-build-static}
mkdir -p "$root"
for t in "${targets[@]}"; do
    toolchain=cmake/toolchains/$t-musl.cmake
    [ "$t" != mips ] || toolchain=cmake/toolchains/mips.cmake
    build=$root/$t
    echo "== $t: build ($toolchain)"
    # The servers as given, else the build's defaults.
    servers=()
    [ -z "${KORVANE_ECHO_HOST:-}" ] || servers+=(-DKORVANE_ECHO_HOST="$KORVANE_ECHO_HOST")
    [ -z "${KORVANE_UPDATE_HOST:-}" ] || servers+=(-DKORVANE_UPDATE_HOST="$KORVANE_UPDATE_HOST")
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" "${servers[@]}" >/dev/null
    cmake --build "$build" --target korvane >"$build/build.log" 2>&1 ||
        { tail -n 40 "$build/build.log"; echo "package-static.sh: the $t build failed" >&2; exit 1; }
    version=$(sed -n 's/^KORVANE_PACKAGE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    name=korvane-$version-$t-static
    stage=$build/$name
    rm -rf "$stage"
    mkdir -p "$stage/openwrt" "$stage/systemd"
    # LLVM's strip reads every processor's files but the static glibc one's (its cross strip).
    strip=llvm-strip-14
    [ "$t" != mips ] || strip=mips-linux-gnu-strip
    "$strip" -o "$stage/korvane" "$build/korvane"
    bash tests/rules/c_library_alone_test.sh "$stage/korvane"
    readelf -d "$stage/korvane" | grep -q 'There is no dynamic section' ||
        { echo "package-static.sh: the $t agent has a dynamic section" >&2; exit 1; }
    cp doc/korvane.8 examples/KORVANE.INI packaging/copyright "$stage/"
    chmod 600 "$stage/KORVANE.INI"
    cp packaging/openwrt/korvane.init packaging/openwrt/korvane.hotplug "$stage/openwrt/"
    chmod 755 "$stage/openwrt/korvane.init" "$stage/openwrt/korvane.hotplug"
    cp packaging/korvane.service "$stage/systemd/"
    # Owned by root, in name order, dated by the last commit: the same sources give the same bytes.
    stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
    tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" \
        -C "$build" -cf - "$name" | gzip -9n >"$root/$name.tar.gz"
    echo "== $root/$name.tar.gz ($(stat -c %s "$stage/korvane") bytes of agent)"
    tar -tzvf "$root/$name.tar.gz"
done
