#!/usr/bin/env bash
# The Debian package under a real systemd: boots this machine's own /usr in a container
# (systemd-nspawn, a tmpfs for everything else, the package's files laid over /usr), where the
# probe unit (probe.sh) starts korvane.service against korvane-sim servers on 127.0.0.1 (the
# container shares this machine's network) and checks start, stop, failed starts, a refused
# update, the keep-alive, the journal, the state folder and the key; then boots a second one
# (lifecycle.sh) with a network of its own, where dpkg installs, upgrades, removes and purges
# the package and the agent runs as deployed, without ETC. Prints one line per check
# and "N passed, N failed"; fails when any check failed. Where nspawn cannot run (not root,
# no systemd, a sandbox that forbids it), it says so and exits 0: the test is skipped.
#
#   BUILD_DIR=build-release tests/system/container_test.sh   # builds the package if needed
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/need.sh
build=${BUILD_DIR:-build-release}

skip() {
    echo "== container test SKIPPED: $*"
    exit 0
}
[ "$(id -u)" -eq 0 ] || skip "systemd-nspawn needs root"
need_packages systemd systemd-container man-db
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn"

# The package of the tree as it stands: rebuilt in a build folder that exists, else made anew.
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" >/dev/null
    (cd "$build" && rm -f korvane_*.deb && cpack -G DEB >/dev/null)
else
    BUILD_DIR=$build scripts/package.sh >/dev/null
fi
deb=$(ls "$build"/korvane_*.deb | head -1)

work=$(mktemp -d /tmp/korvane-system-XXXXXX)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
t=$work/test
mkdir -p "$t" "$work/result"

# The package's tree; /lib is /usr/lib on this system, so its units go with /usr.
dpkg-deb -x "$deb" "$t/tree"
if [ -d "$t/tree/lib" ]; then
    mkdir -p "$t/tree/usr/lib"
    cp -a "$t/tree/lib/." "$t/tree/usr/lib/"
    rm -rf "$t/tree/lib"
fi

# Does nspawn run here at all? A container that only powers off.
cat > "$work/try.service" <<'UNIT'
[Unit]
Description=can a container boot here
SuccessAction=poweroff-force
FailureAction=poweroff-force
[Service]
Type=oneshot
ExecStart=/bin/true
UNIT
if ! timeout 60 systemd-nspawn --quiet --directory=/ --volatile=yes --register=no --keep-unit \
        --bind-ro="$work/try.service:/run/systemd/system/korvane-try.service" \
        --boot -- systemd.unit=korvane-try.service systemd.firstboot=off \
        >"$work/try.log" 2>&1; then
    tail -5 "$work/try.log"
    skip "systemd-nspawn cannot boot a container on this machine"
fi

echo_host=$(sed -n 's/^KORVANE_ECHO_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
update_host=$(sed -n 's/^KORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
key=Zq7-pr0be-k3y
printf '%s\n' "$key" > "$t/key"

# One simulator per answer, each with its own ETC folder for the agent.
start_sim() {  # start_sim NAME RESULT [ADDRESS]: a new address makes the agent send an update
    "$build/korvane-sim" --listen 127.0.0.1 --port 0 --port-file "$work/$1.port" \
        --address "${3:-198.51.100.23}" --result "$2" --key "$key" --log "$work/$1.log" \
        --max-seconds 900 &
    sims+=($!)
    for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.05; done
    [ -s "$work/$1.port" ] || { echo "container_test.sh: korvane-sim did not start" >&2; exit 1; }
    mkdir -p "$t/etc-$1"
    printf '127.0.0.1 %s %s\n' "$echo_host" "$update_host" > "$t/etc-$1/hosts"
    printf 'www-http %s/tcp\n' "$(cat "$work/$1.port")" > "$t/etc-$1/services"
}
start_sim 200 200
start_sim 401 401 198.51.100.41
start_sim 414 414 198.51.100.44
# An update server that stalls once and then answers; one that takes only the right key.
start_sim outage stall,200 198.51.100.50
start_sim keyfix 200 198.51.100.51

cat > "$t/KORVANE.INI" <<INI
QELNAME: home.qel.example
EMAIL: me@mail.example
QELKEY: $key
PERIOD: 1
VERBOSE: 1
INI
grep -v QELKEY "$t/KORVANE.INI" > "$t/KORVANE-nokey.INI"
cp tests/system/probe.sh tests/system/checks.sh "$t/"
# The agent's dynamic user reads the ETC folders; the package's own modes stay as shipped.
chmod a+rX "$t" "$t"/etc-* "$t"/etc-*/* "$t"/*.INI "$t/key" "$t/probe.sh" "$t/checks.sh"

# What the package's control part must hold: its conffiles. What its scripts do is tried in
# the lifecycle boot below.
host_check() {  # host_check NAME CODE
    if eval "$2"; then echo "PASS $1"; else echo "FAIL $1"; fi >> "$work/host-results"
}
dpkg-deb -e "$deb" "$work/control"
host_check conffiles_marked 'grep -qx /etc/logrotate.d/korvane "$work/control/conffiles"'
host_check settings_not_shipped '! grep -q KORVANE.INI "$work/control/conffiles" && [ ! -e "$t/tree/etc/korvane/KORVANE.INI" ] && [ -f "$t/tree/usr/share/doc/korvane/examples/KORVANE.INI" ]'
host_check purge_removes_state 'grep -q "rm -rf /var/lib/private/korvane" "$work/control/postrm"'


echo "== booting the container (systemd $(systemctl --version | sed -n '1s/systemd \([0-9]*\).*/\1/p'))"
status=0
timeout 780 systemd-nspawn --quiet --directory=/ --volatile=yes --register=no --keep-unit \
    --overlay-ro="/usr:$t/tree/usr:/usr" \
    --bind-ro="$t:/opt/test" --bind="$work/result:/opt/result" \
    --bind-ro=/etc/manpath.config \
    --bind-ro="$PWD/tests/system/korvane-probe.service:/run/systemd/system/korvane-probe.service" \
    --boot -- systemd.unit=korvane-probe.service systemd.firstboot=off \
    >"$work/boot.log" 2>&1 || status=$?

# The second boot: the package's life under dpkg and the agent as deployed, in a network of the
# container's own (loopback only), so the system's resolver and port 80 are its alone. The
# next version is this build repacked with a later version number.
life=$work/life
mkdir -p "$life" "$work/life-result" "$work/upper/usr" "$work/varlib"
# dpkg's database as this machine has it (netbase installed), in a /var/lib of the container's.
cp -a /var/lib/dpkg "$work/varlib/dpkg"
# Its overrides name this machine's users, whom the container's empty /etc does not know.
: > "$work/varlib/dpkg/statoverride"
cp "$deb" "$life/old.deb"
dpkg-deb -R "$deb" "$work/next"
new_version="$(dpkg-deb -f "$deb" Version)+next1"
sed -i "s/^Version: .*/Version: $new_version/" "$work/next/DEBIAN/control"
# Its example changed, as a later release's may: the administrator's file must not be asked
# about, nor touched.
printf '; A later release adds a line to the example.\n' >> "$work/next/usr/share/doc/korvane/examples/KORVANE.INI"
dpkg-deb --root-owner-group -b "$work/next" "$life/new.deb" >/dev/null
echo "$new_version" > "$life/new_version"
echo "$echo_host" > "$life/echo_host"
echo "$update_host" > "$life/update_host"
cp "$t/key" "$build/korvane-sim" tests/system/lifecycle.sh tests/system/checks.sh "$life/"
echo "== booting the lifecycle container"
life_status=0
timeout 300 systemd-nspawn --quiet --directory=/ --volatile=yes --register=no --keep-unit \
    --private-network \
    --overlay="/usr:$work/upper/usr:/usr" --bind="$work/varlib:/var/lib" \
    --bind-ro="$life:/opt/life" --bind="$work/life-result:/opt/result" \
    --bind-ro=/etc/services --bind-ro=/etc/nsswitch.conf \
    --bind-ro="$PWD/tests/system/korvane-lifecycle.service:/run/systemd/system/korvane-lifecycle.service" \
    --boot -- systemd.unit=korvane-lifecycle.service systemd.firstboot=off \
    >"$work/life-boot.log" 2>&1 || life_status=$?

results=$work/result/results
life_results=$work/life-result/results
finished() { [ -s "$1" ] && grep -qx DONE "$1"; }
if ! finished "$results" || ! finished "$life_results"; then
    echo "== a probe did not finish (nspawn status $status, lifecycle $life_status); the ends of the boot logs:"
    finished "$results" || tail -40 "$work/boot.log"
    finished "$life_results" || tail -40 "$work/life-boot.log"
    cat "$results" "$life_results" 2>/dev/null | grep -v '^DONE$'
    echo "0 passed, 1 failed"
    exit 1
fi
cat "$work/host-results" "$results" "$life_results" | grep -v '^DONE$'
passed=$(cat "$work/host-results" "$results" "$life_results" | grep -c '^PASS ' || true)
failed=$(cat "$work/host-results" "$results" "$life_results" | grep -c '^FAIL ' || true)
if [ "$failed" -ne 0 ]; then
    for f in dpkg-install dpkg-upgrade dpkg-remove dpkg-reinstall dpkg-purge; do
        echo "-- $f:"; cat "$work/life-result/$f.log" 2>/dev/null || true
    done
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
