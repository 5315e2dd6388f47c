#!/usr/bin/env bash
# Builds everything as a Debian packager would: Release, with the distribution's hardening
# flags from dpkg-buildflags, and without -Werror. Fails when the compiler printed any warning,
# so GCC and clang both stay warning-free in the build users run.
#
#   CXX=clang++ BUILD_DIR=build-release-clang scripts/release-build.sh
#   KORVANE_TARGET=armhf BUILD_DIR=build-release-armhf scripts/release-build.sh
#
# KORVANE_TARGET names a toolchain of cmake/toolchains/ to cross-build with, and the flags are
# then that Debian architecture's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh
compilers=(g++)
case "${CXX:-}" in *clang*) compilers=(clang) ;; esac
need_packages cmake ninja-build dpkg-dev "${compilers[@]}"  # dpkg-dev: dpkg-buildflags
build=${BUILD_DIR:-build-release}
jobs=$(nproc 2>/dev/null || echo 2)
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
cross=()
if [ -n "${KORVANE_TARGET:-}" ]; then
    cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$KORVANE_TARGET.cmake")
    export DEB_HOST_ARCH=$KORVANE_TARGET
fi
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
echo "== Release build in $build/ with ${CXX:-c++}${KORVANE_TARGET:+ for $KORVANE_TARGET}: $cppflags $cxxflags $ldflags"
# The built-in servers, the package's maintainer and version, when the environment names them
# (scripts/package.sh does).
settings=()
for name in KORVANE_ECHO_HOST KORVANE_UPDATE_HOST KORVANE_MAINTAINER KORVANE_PACKAGE_VERSION; do
    if [ -n "${!name:-}" ]; then settings+=("-D$name=${!name}"); fi
done
rm -rf "$build"
CXXFLAGS="$cppflags $cxxflags" LDFLAGS="$ldflags" cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKORVANE_WERROR=OFF \
    "${settings[@]}" "${cross[@]}" >/dev/null
log="$build/build.log"
status=0
cmake --build "$build" -j "$jobs" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -40 "$log"
    echo "release-build.sh: the build failed (status $status)" >&2
    exit "$status"
fi
if grep -q 'warning:' "$log"; then
    grep -A3 'warning:' "$log" | head -60
    echo "release-build.sh: the build printed warnings" >&2
    exit 1
fi
echo "== $build/: built warning-free"
