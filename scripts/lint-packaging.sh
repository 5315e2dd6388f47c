#!/usr/bin/env bash
# Checks what the package ships besides the binary: the manual page with mandoc's linter, and
# the service unit with systemd-analyze (its exposure score must stay at 1.1 or below, and
# verify must have nothing to say). Needs a built agent in BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages mandoc systemd
build=${BUILD_DIR:-build}

echo "== mandoc -Tlint doc/korvane.8"
# Warnings and worse; the style notes about pages this machine lacks depend on the machine.
mandoc -Tlint -W warning doc/korvane.8
echo "doc/korvane.8: clean"

echo "== systemd-analyze security packaging/korvane.service"
systemd-analyze security --offline=true --threshold=11 packaging/korvane.service | tail -1

echo "== systemd-analyze verify packaging/korvane.service"
# verify looks for the programs the unit runs: point it at the one just built.
[ -x "$build/korvane" ] || { echo "lint-packaging.sh: no $build/korvane; build it first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s#/usr/bin/korvane#$PWD/$build/korvane#g" packaging/korvane.service \
    > "$scratch/korvane.service"
out=$(systemd-analyze verify --man=no "$scratch/korvane.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "$out"
    echo "lint-packaging.sh: systemd-analyze verify is not clean" >&2
    exit 1
fi
echo "packaging/korvane.service: verify clean"
