#!/usr/bin/env bash
# Builds the agent and the simulated service, then runs the agent once against the simulator
# on 127.0.0.1 in a fresh demo-run/ folder: its console lines, then KORVANE.LOG, LASTIP.TXT,
# ACCEPTED.TXT and the requests the simulator received. Ends with the agent's exit status (0 when the update was
# accepted). Nothing leaves loopback: the agent finds both servers through demo-run/etc/hosts.
#
#   scripts/demo.sh [--result CODE] [--verbose N] [--body counted|chunked|close]
#                   [--address A.B.C.D] [--first dead|lying] [--timeout SECONDS]
# --first gives the folder two echo servers (CHECKIP) and makes the first one dead (the second
# gives the address in the same pass) or lying (another address: no update, the warning and
# the 60-second retry; run with --timeout 150 to see the third disagreement settle it).
set -euo pipefail
cd "$(dirname "$0")/.."

result=200
verbose=1
body=counted
address=198.51.100.23
limit=20
first=""
while [ $# -gt 0 ]; do
    case "$1" in
        --result) result=${2:?--result needs a code}; shift 2 ;;
        --verbose) verbose=${2:?--verbose needs a number}; shift 2 ;;
        --body) body=${2:?--body needs counted, chunked or close}; shift 2 ;;
        --address) address=${2:?--address needs A.B.C.D}; shift 2 ;;
        --timeout) limit=${2:?--timeout needs seconds}; shift 2 ;;
        --first) first=${2:?--first needs dead or lying}; shift 2 ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
case "$body" in counted|chunked|close) ;; *) echo "demo.sh: --body counted, chunked or close" >&2; exit 2 ;; esac
case "$first" in ""|dead|lying) ;; *) echo "demo.sh: --first dead or lying" >&2; exit 2 ;; esac

. scripts/need.sh
need_packages cmake ninja-build g++

build=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
echo "== building korvane and korvane-sim in $build/"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target korvane korvane-sim

echo_host=$(sed -n 's/^KORVANE_ECHO_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
update_host=$(sed -n 's/^KORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$echo_host" ] || [ -z "$update_host" ]; then
    echo "demo.sh: no KORVANE_ECHO_HOST/KORVANE_UPDATE_HOST in $build/CMakeCache.txt" >&2
    exit 1
fi

run=demo-run
rm -rf "$run"
mkdir -p "$run/etc"
key=demo-key-0042
# With --first, the folder's own list of the two real servers' names, both on loopback here.
first_name=checkip.amazonaws.com
second_name=checkip.dyndns.org
plays=()
case "$first" in
    dead) plays=(--echo "$first_name=dead") ;;
    lying) plays=(--echo "$first_name=203.0.113.66") ;;
esac

"$build/korvane-sim" --listen 127.0.0.1 --port 0 --port-file "$run/sim.port" \
    --log "$run/sim.log" --address "$address" --result "$result" --body "$body" \
    --key "$key" --max-seconds $(( limit + 10 )) ${plays[@]+"${plays[@]}"} &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$run/sim.port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "demo.sh: korvane-sim did not start" >&2; exit 1; }
    sleep 0.05
done
port=$(cat "$run/sim.port")

# The agent resolves names and the HTTP port only through $ETC when it is set.
printf '127.0.0.1 %s %s %s %s\n' "$echo_host" "$first_name" "$second_name" "$update_host" \
    > "$run/etc/hosts"
printf 'www-http %s/tcp\n' "$port" > "$run/etc/services"
cat > "$run/KORVANE.INI" <<EOF
; Demo account. The simulator answers 401 to any other key.
QELNAME: myhost.example.net
EMAIL: owner@example.net
QELKEY: $key
PERIOD: 0     ; hours; 0 stops after one accepted update
VERBOSE: $verbose
EOF
if [ -n "$first" ]; then
    echo "CHECKIP: $first_name $second_name   ; the first is $first" >> "$run/KORVANE.INI"
fi
chmod 600 "$run/KORVANE.INI"  # it holds a key: the agent warns about a file others can read

echo "== korvane-sim on 127.0.0.1 port $port (pid $sim_pid): echo $address${first:+ (the first server $first)}, result $result, $body bodies"
echo "== running $build/korvane in $run/ (ETC=$run/etc, at most $limit s)"
status=0
(cd "$run" && ETC="$PWD/etc" timeout --preserve-status -k 5 "$limit" "../$build/korvane") || status=$?

echo
echo "== $run/KORVANE.LOG"
cat "$run/KORVANE.LOG" 2>/dev/null || echo "(none)"
echo "== $run/LASTIP.TXT"
cat "$run/LASTIP.TXT" 2>/dev/null || echo "(none)"
echo "== $run/ACCEPTED.TXT"
cat "$run/ACCEPTED.TXT" 2>/dev/null || echo "(none)"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
trap - EXIT
echo "== requests received by korvane-sim ($run/sim.log)"
cat "$run/sim.log"
echo
if [ "$status" -eq 8 ] && grep -q "CTRL/C typed." "$run/KORVANE.LOG" 2>/dev/null; then
    echo "== the agent was still running after $limit s (a pause) and was stopped by a signal"
fi
echo "== korvane exit status: $status"
exit "$status"
