#!/usr/bin/env bash
# The README's two commands on a fresh machine: a minimal Debian bookworm root file system
# (debootstrap --variant=minbase, from the mirror this machine's apt sources name), with a copy
# of this tree and nothing else. First, as a user without sudo, scripts/demo.sh must stop with
# the one apt-get line to run; then, as root, scripts/demo.sh and scripts/test.sh must do all
# the set-up themselves and pass; and the package, when built, must install and purge
# cleanly there. Slow (packages are fetched and the suite built from nothing),
# so CI does not run it. Needs root; the root file system is kept in FRESH_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/need.sh
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine.sh: needs root (debootstrap, systemd-nspawn)" >&2; exit 1; }
need_packages debootstrap systemd-container

mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || { echo "fresh_machine.sh: no Debian mirror in the apt sources" >&2; exit 1; }

root=${FRESH_DIR:-$(mktemp -d /tmp/korvane-fresh-XXXXXX)}
if [ ! -x "$root/usr/bin/apt-get" ]; then
    echo "== debootstrap --variant=minbase bookworm $root $mirror"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
        { tail -20 "$root.debootstrap.log"; exit 1; }
fi
# mktemp makes the folder 0700; as the container's / it must let the user through.
chmod 755 "$root"
rm -rf "$root/opt/korvane"
mkdir -p "$root/opt/korvane"
# The tree as committed, without build folders.
git archive HEAD | tar -x -C "$root/opt/korvane"
chmod -R a+rX "$root/opt/korvane"

in_fresh() { systemd-nspawn --quiet --register=no --keep-unit -D "$root" --pipe "$@"; }
passed=0
failed=0
result() { if [ "$2" -eq 0 ]; then echo "PASS $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi; }

echo "== as a user without sudo: scripts/demo.sh"
in_fresh -- /bin/sh -c 'id tester >/dev/null 2>&1 || useradd -m tester' >/dev/null
status=0
out=$(in_fresh --user=tester --chdir=/opt/korvane -- /bin/bash -c 'cp -r /opt/korvane ~/k && cd ~/k && scripts/demo.sh' 2>&1) || status=$?
echo "$out" | tail -4
told=1
# A minimal root has no sudo: the line is one to run as root through su.
if [ "$status" -ne 0 ] && echo "$out" | grep -q "su -c 'apt-get install -y --no-install-recommends cmake ninja-build g++"; then
    told=0
fi
result "non-root stops with the apt-get line" "$told"

echo "== as root: scripts/demo.sh"
status=0
in_fresh --chdir=/opt/korvane -- scripts/demo.sh >"$root.demo.log" 2>&1 || status=$?
tail -3 "$root.demo.log"
result "demo.sh on a fresh machine" "$status"

echo "== as root: scripts/test.sh"
status=0
in_fresh --chdir=/opt/korvane -- scripts/test.sh >"$root.test.log" 2>&1 || status=$?
tail -4 "$root.test.log"
result "test.sh on a fresh machine" "$status"

# The package of this tree, when one was built (scripts/package.sh): install, then purge.
deb=$(ls build-release/korvane_*.deb 2>/dev/null | head -1 || true)
if [ -n "$deb" ]; then
    echo "== apt-get install ./$(basename "$deb"), then dpkg --purge korvane"
    cp "$deb" "$root/opt/korvane.deb"
    status=0
    in_fresh -- /bin/sh -c '
        set -e
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /opt/korvane.deb >/dev/null
        command -v korvane
        # netbase came with it: the port of every connection is in /etc/services.
        dpkg-query -W -f "\${Status}" netbase | grep -q "install ok installed"
        getent services http >/dev/null
        korvane --version | grep -q "^update server: "
        # The example as shipped stops at start for want of a key, rather than send one.
        status=0; korvane --check /etc/korvane/KORVANE.INI >/dev/null || status=$?
        [ "$status" -eq 8 ]
        [ "$(stat -c %a:%U /etc/korvane/KORVANE.INI)" = 600:root ]
        [ -f /usr/share/man/man8/korvane.8.gz ] && [ -f /lib/systemd/system/korvane.service ]
        ! [ -e /etc/systemd/system/multi-user.target.wants/korvane.service ]
        mkdir -p /var/lib/private/korvane && echo x > /var/lib/private/korvane/KORVANE.LOG
        ln -sfn private/korvane /var/lib/korvane
        dpkg --purge korvane >/dev/null
        ! [ -e /var/lib/private/korvane ] && ! [ -e /var/lib/korvane ] && ! [ -e /etc/korvane ]
    ' || status=$?
    result "package installs with netbase (not enabled), an unedited example is refused, and it purges its state" "$status"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
