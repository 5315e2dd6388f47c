#!/usr/bin/env bash
# Builds the Debian package: a Release build with the distribution's flags (release-build.sh),
# then `cpack -G DEB`, then lintian over the package. Prints lintian's findings and fails on
# any error. The package lands in BUILD_DIR (default: build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages cmake ninja-build g++ dpkg-dev file lintian
build=${BUILD_DIR:-build-release}
BUILD_DIR=$build scripts/release-build.sh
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
