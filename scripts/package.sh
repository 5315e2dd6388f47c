#!/usr/bin/env bash
# Builds the Debian package for this machine's own architecture: a Release build with the
# distribution's flags (release-build.sh), then `cpack -G DEB`, then lintian over the package.
# Prints every control field, the contents and lintian's findings, and fails on any error. The
# package lands in BUILD_DIR (default: build-release). Asked for (--boards, or
# KORVANE_BOARDS=yes), it then does the same for the boards people run it on, arm64 and armhf,
# cross-built into BUILD_DIR-arm64 and BUILD_DIR-armhf, which installs their cross compilers
# (some 370 MiB). KORVANE_TARGET=armhf builds that one alone.
#
# The servers the package's agent talks to, and who maintains the package, come from the
# environment or from options (an option wins):
#   KORVANE_ECHO_HOST    --echo-host "NAME ..."   address-echo servers, one to four, in order
#                        (default "checkip.amazonaws.com checkip.dyndns.org")
#   KORVANE_UPDATE_HOST  --update-host NAME   the service's update server (default: a placeholder)
#   KORVANE_MAINTAINER   --maintainer "NAME <ADDRESS>"   the package's Maintainer field
#   KORVANE_BOARDS=yes   --boards             also the arm64 and armhf packages
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
    cat <<'USAGE'
usage: scripts/package.sh [--echo-host "NAME ..."] [--update-host NAME] [--maintainer "NAME <ADDRESS>"] [--boards]
Builds korvane_VERSION_ARCH.deb for this machine's architecture in BUILD_DIR (build-release).
  --echo-host "NAME ..."  address-echo servers built in, one to four (KORVANE_ECHO_HOST)
  --update-host NAME    the service's update server built in (KORVANE_UPDATE_HOST)
  --maintainer TEXT     the package's Maintainer field (KORVANE_MAINTAINER)
  --boards              also the arm64 and armhf packages, cross-built (KORVANE_BOARDS=yes)
  --help                this text
USAGE
}
while [ $# -gt 0 ]; do
    case "$1" in
        --echo-host) export KORVANE_ECHO_HOST=${2:?--echo-host needs one to four names}; shift 2 ;;
        --update-host) export KORVANE_UPDATE_HOST=${2:?--update-host needs a name}; shift 2 ;;
        --maintainer) export KORVANE_MAINTAINER=${2:?--maintainer needs a value}; shift 2 ;;
        --boards) export KORVANE_BOARDS=yes; shift ;;
        --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
case ${KORVANE_BOARDS:-no} in
    yes | no) ;;
    *) echo "package.sh: KORVANE_BOARDS=$KORVANE_BOARDS: yes or no" >&2; exit 2 ;;
esac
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
# Every field of the control file, each on its line (Depends and Maintainer among them).
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
echo "== lintian $deb"
# Run as root here (CI), lintian says so; the findings are what counts.
lintian --allow-root --info --display-info "$deb" | tee "$build/lintian.txt" || true
if grep -q '^E:' "$build/lintian.txt"; then
    echo "package.sh: lintian reported errors" >&2
    exit 1
fi
echo "== lintian: no errors"

if [ -z "$target" ] && [ "${KORVANE_BOARDS:-no}" = yes ]; then
    for board in arm64 armhf; do
        echo "== the $board package"
        KORVANE_BOARDS=no KORVANE_TARGET=$board BUILD_DIR=$build-$board scripts/package.sh
    done
fi
