#!/usr/bin/env bash
# Builds the Debian package: a Release build with the distribution's flags (release-build.sh),
# then `cpack -G DEB`, then lintian over the package. Prints lintian's findings and fails on
# any error. The package lands in BUILD_DIR (default: build-release). Then the same for the
# boards people run it on, arm64 and armhf, cross-built into BUILD_DIR-arm64 and BUILD_DIR-armhf
# (KORVANE_TARGET=armhf builds that one alone, KORVANE_TARGET=none the machine's own alone).
#
# The servers the package's agent talks to, and who maintains the package, come from the
# environment or from options (an option wins):
#   KORVANE_ECHO_HOST    --echo-host "NAME ..."   address-echo servers, one to four, in order
#                        (default "checkip.amazonaws.com checkip.dyndns.org")
#   KORVANE_UPDATE_HOST  --update-host NAME   the service's update server (default: a placeholder)
#   KORVANE_MAINTAINER   --maintainer "NAME <ADDRESS>"   the package's Maintainer field
set -euo pipefail
cd "$(dirname "$0")/.."
while [ $# -gt 0 ]; do
    case "$1" in
        --echo-host) export KORVANE_ECHO_HOST=${2:?--echo-host needs one to four names}; shift 2 ;;
        --update-host) export KORVANE_UPDATE_HOST=${2:?--update-host needs a name}; shift 2 ;;
        --maintainer) export KORVANE_MAINTAINER=${2:?--maintainer needs a value}; shift 2 ;;
        *) echo "usage: scripts/package.sh [--echo-host "NAME ..."] [--update-host NAME] [--maintainer \"NAME <ADDRESS>\"]" >&2; exit 2 ;;
    esac
done
. scripts/need.sh
need_packages cmake ninja-build g++ dpkg-dev file lintian
target=${KORVANE_TARGET:-}
case $target in
    "" | none) ;;
    arm64) need_packages g++-aarch64-linux-gnu ;;
    armhf) need_packages g++-arm-linux-gnueabihf ;;
    *) echo "package.sh: no package for KORVANE_TARGET=$KORVANE_TARGET (arm64 or armhf)" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-build-release}
[ "$target" != none ] || unset KORVANE_TARGET
BUILD_DIR=$build scripts/release-build.sh
echo "== built for echo servers $(sed -n 's/^KORVANE_ECHO_HOST:[A-Z]*=//p' "$build/CMakeCache.txt"), update server $(sed -n 's/^KORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")"
# What the package ships needs the C library alone, the distribution's flags included.
bash tests/rules/c_library_alone_test.sh "$build/korvane"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/korvane_*.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"
echo "== lintian $deb"
# Run as root here (CI), lintian says so; the findings are what counts.
lintian --allow-root --info --display-info "$deb" | tee "$build/lintian.txt" || true
if grep -q '^E:' "$build/lintian.txt"; then
    echo "package.sh: lintian reported errors" >&2
    exit 1
fi
echo "== lintian: no errors"

if [ -z "$target" ]; then
    for board in arm64 armhf; do
        echo "== the $board package"
        KORVANE_TARGET=$board BUILD_DIR=$build-$board scripts/package.sh
    done
fi
