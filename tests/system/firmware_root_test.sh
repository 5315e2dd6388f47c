#!/usr/bin/env bash
# A static agent in a root as a router's firmware has it: no C library, no nsswitch.conf, the
# box's own hosts and services files, and ETC unset, so the agent finds its servers as on the
# box. One whole pass (echo page, update, 200) twice: the names from /etc/hosts, then from a
# resolver on 127.0.0.1 (dnsmasq) with /etc/hosts holding localhost alone. Everything runs in a
# network namespace of its own holding lo alone, so no lookup or connection can leave this
# machine.
#
#   tests/system/firmware_root_test.sh AGENT SIMULATOR
#
# Needs root (namespaces), unshare and dnsmasq; exits 77 (skipped) with a line saying why
# otherwise. The agent's binary must be static: a dynamic one would find no loader in the root.
set -u
agent=$(readlink -f "${1:?the static agent}")
sim=$(readlink -f "${2:?the simulator}")
skip() { echo "firmware_root_test: skipped: $*"; exit 77; }
fail() { echo "firmware_root_test: FAIL: $*"; exit 1; }

if [ "${KORVANE_FIRMWARE_INNER:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root for a network namespace and a root of its own"
    command -v unshare >/dev/null || skip "no unshare"
    unshare --net true 2>/dev/null || skip "no network namespace can be made here"
    command -v dnsmasq >/dev/null || skip "no dnsmasq (Debian's dnsmasq-base) for the resolver"
    readelf -d "$agent" | grep -q 'There is no dynamic section' ||
        fail "$agent is not static: it would find no loader in a root without a C library"
    KORVANE_FIRMWARE_INNER=1 exec unshare --net -- bash "$0" "$agent" "$sim"
fi

# Inside the namespace: lo up, and nothing else there.
ip link set lo up || fail "cannot bring lo up"
links=$(ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')
[ "$links" = "lo " ] || fail "the namespace holds more than lo: $links"

work=$(mktemp -d)
sim_pid=""
dns_pid=""
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null
    [ -z "$dns_pid" ] || kill "$dns_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The names built into the agent.
version=$("$agent" --version) || fail "$agent --version failed"
echo_host=$(printf '%s\n' "$version" | sed -n 's/^echo servers\{0,1\}: //p')  # one or several
update_host=$(printf '%s\n' "$version" | sed -n 's/^update server: //p')
[ -n "$echo_host" ] && [ -n "$update_host" ] || fail "no server names in --version: $version"

"$sim" --listen 127.0.0.1 --port-file "$work/port" --address 198.51.100.77 --result 200 \
    --max-seconds 60 --log "$work/sim.log" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null) || fail "the simulator gave no port"

root=$work/root
mkdir -p "$root/etc/korvane" "$root/usr/sbin"
cp "$agent" "$root/usr/sbin/korvane"
printf 'http\t\t%s/tcp\t\twww\n' "$port" >"$root/etc/services"
printf 'QELNAME: box.example\nEMAIL: owner@example.org\nQELKEY: firmware-key\nPERIOD: 0\n' \
    >"$root/etc/korvane/KORVANE.INI"
chmod 600 "$root/etc/korvane/KORVANE.INI"

# One pass in the root; fails unless the update was accepted.
pass() {
    local how=$1 log=$work/console-$2.txt status=0
    rm -f "$root/etc/korvane/LASTIP.TXT" "$root/etc/korvane/ACCEPTED.TXT"
    env -i TERM=dumb timeout 60 unshare --root="$root" --wd=/etc/korvane /usr/sbin/korvane \
        >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || ! grep -q 198.51.100.77 "$root/etc/korvane/ACCEPTED.TXT" 2>/dev/null; then
        sed 's/^/    /' "$log"
        fail "the pass with names from $how ended with status $status and no accepted update"
    fi
    echo "firmware_root_test: a whole pass with names from $how"
}

printf '127.0.0.1 localhost\n127.0.0.1 %s %s\n' "$echo_host" "$update_host" >"$root/etc/hosts"
pass /etc/hosts hosts

printf '127.0.0.1 localhost\n' >"$root/etc/hosts"
printf 'nameserver 127.0.0.1\n' >"$root/etc/resolv.conf"
dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
    --listen-address=127.0.0.1 --port=53 --pid-file="$work/dnsmasq.pid" \
    --address="/${echo_host// //}/$update_host/127.0.0.1" \
    --log-queries --log-facility="$work/dnsmasq.log" &
dns_pid=$!
for _ in $(seq 100); do [ -s "$work/dnsmasq.pid" ] && break; sleep 0.1; done
pass "a resolver on 127.0.0.1" resolver
first_echo=${echo_host%% *}
grep -q "query\[A\] $first_echo" "$work/dnsmasq.log" || fail "the resolver was not asked for $first_echo"
echo "firmware_root_test: passed"
