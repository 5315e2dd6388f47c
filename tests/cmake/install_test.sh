#!/usr/bin/env bash
# cmake --install twice over an edited settings file: the second install keeps the file (and
# its key) as the administrator left it; the first makes it from the example, root's alone.
#   tests/cmake/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d /tmp/korvane-install-XXXXXX)
trap 'rm -rf "$root"' EXIT
etc=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$etc" = /usr ] && etc=/etc || etc=$etc/etc
ini=$root$etc/korvane/KORVANE.INI
fail() { echo "install_test.sh: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" >/dev/null
[ -f "$ini" ] || fail "no $ini after the first install"
[ "$(stat -c %a "$ini")" = 600 ] || fail "$ini is mode $(stat -c %a "$ini"), not 600"
cmp -s "$ini" "$(dirname "$0")/../../examples/KORVANE.INI" || fail "$ini is not the example"

printf 'QELKEY: the-administrators-key\n' >> "$ini"
cp "$ini" "$root/edited"
DESTDIR=$root cmake --install "$build" >/dev/null
cmp -s "$ini" "$root/edited" || fail "the second install replaced the edited $ini"
echo "install_test.sh: the edited settings file was kept"
