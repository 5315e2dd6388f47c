#!/usr/bin/env bash
# Runs the agent side by side with the peers it replaces against one loopback server of its
# own, and prints the table (also written to bench/results.md on a full run):
#   - a pass: build/korvane, the curl cron script (bench/curl_update.sh), and inadyn and
#     ddclient when installed, each in a fresh scratch folder, interleaved: wall time, start to
#     the update request's arrival, CPU and peak RSS (wait4, via korvane-launch), user-space
#     instructions from one callgrind run, and system calls from one strace -f -c run;
#   - the deployed pass (as root): the agent without ETC, through the system's resolver and
#     services database, in a private mount and network namespace of its own (loopback alone;
#     an /etc/hosts bind-mounted there points the two names at 127.0.0.1), against a server
#     on port 80 inside it, interleaved with the others;
#   - idle: three copies of each daemon-capable client 30 s in their long pause: CPU,
#     wake-ups, RSS (/proc), medians;
#   - bodies at VERBOSE 0: counted, chunked (64 KiB chunks) and until-close (80-byte lines),
#     at 1 KiB, 64 KiB and 1 MiB: the agent's rate against curl's from the same server.
# The build tools are installed through scripts/need.sh; as root, the optional tools and the
# peers too (their services never started); otherwise a missing one is skipped with a line
# saying so.
#
#   scripts/bench.sh [--quick] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=20
idle_seconds=30
body_runs=10
quick=0
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1; runs=5; idle_seconds=10; body_runs=3; shift ;;
        --runs) runs=${2:?--runs needs a number}; shift 2 ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
case "$runs" in ''|*[!0-9]*) echo "bench.sh: --runs takes a number" >&2; exit 2 ;; esac
[ "$runs" -ge 1 ] && [ "$runs" -le 200 ] || { echo "bench.sh: --runs 1 to 200" >&2; exit 2; }

note() { echo "== $*" >&2; }

# ---- tools and peers -------------------------------------------------------------------------
have() { command -v "$1" >/dev/null 2>&1; }
. scripts/need.sh
need_packages cmake ninja-build g++ curl valgrind
# As root only: a package's service must not start, and policy-rc.d, which refuses every start
# while it is there, is root's to write.
install_packages() {
    [ "$(id -u)" -eq 0 ] || return 1
    local policy=/usr/sbin/policy-rc.d added=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && added=1
    fi
    local rc=0
    try_packages "$@" || rc=1
    [ "$added" -eq 0 ] || rm -f "$policy"
    return "$rc"
}
# For the system calls column, and the deployed pass's namespace: without them, a "-" and a
# skipped row.
for tool in strace:strace ip:iproute2 unshare:util-linux nsenter:util-linux; do
    if ! have "${tool%%:*}"; then
        install_packages "${tool#*:}" || note "${tool%%:*} not installed (run as root to install it)"
    fi
done
for peer in inadyn ddclient; do
    if ! have "$peer"; then
        install_packages "$peer" || true
    fi
done
peers=()
for peer in inadyn ddclient; do
    if have "$peer"; then peers+=("$peer"); else note "$peer not installed (run as root to install it): skipped"; fi
done

# ---- build -----------------------------------------------------------------------------------
build=${BUILD_DIR:-build}
note "building korvane and the bench tools in $build/"
# One echo server, as the peers ask one and scripts/test.sh builds it: a pass of a new address
# with a list asks a second server before it sends, and that is not the pass compared here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_ECHO_HOST=checkip.amazonaws.com >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target korvane korvane-launch korvane-bench-server >/dev/null
echo_host=$(sed -n 's/^KORVANE_ECHO_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
update_host=$(sed -n 's/^KORVANE_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
agent=$root/$build/korvane
launch=$root/$build/korvane-launch
server_bin=$root/$build/korvane-bench-server

work=$root/$build/bench-run
rm -rf "$work"
mkdir -p "$work"

# ---- the server ------------------------------------------------------------------------------
srv_pid=
stop_server() {
    if [ -n "$srv_pid" ]; then
        kill "$srv_pid" 2>/dev/null || true
        wait "$srv_pid" 2>/dev/null || true
        srv_pid=
    fi
}
idle_pids=()
dep_pid=
cleanup() {
    for p in "${idle_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    stop_server
    if [ -n "$dep_pid" ]; then
        kill "$dep_pid" 2>/dev/null || true
        wait "$dep_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# start_server NAME [server options]: sets port and srv_log; ETC files for the agent go in
# $work/NAME/etc.
start_server() {
    local name=$1
    shift
    local dir=$work/$name
    mkdir -p "$dir/etc"
    srv_log=$dir/server.log
    : > "$srv_log"
    "$server_bin" --port-file "$dir/port" --log "$srv_log" --max-seconds 900 "$@" &
    srv_pid=$!
    for _ in $(seq 100); do
        [ -s "$dir/port" ] && break
        sleep 0.05
    done
    [ -s "$dir/port" ] || { echo "bench.sh: korvane-bench-server did not start" >&2; exit 1; }
    port=$(cat "$dir/port")
    printf '127.0.0.1 %s %s\n' "$echo_host" "$update_host" > "$dir/etc/hosts"
    printf 'www-http %s/tcp\n' "$port" > "$dir/etc/services"
    # In the environment of every client, so none runs under an extra exec of env(1).
    export ETC=$dir/etc
}

# The deployed path: the agent without ETC, so its names go through the system's resolver and
# its port through the system's services database (http, port 80), as where users run it. The
# server runs in a private mount and network namespace with loopback alone, so no lookup and
# no packet can leave the machine; an /etc/hosts bind-mounted inside that namespace alone
# points the two names at 127.0.0.1. Each run enters the namespace with nsenter. Sets dep_pid
# and dep_log; needs root (unshare and the bind mount), else the row is skipped.
start_deployed() {
    local dir=$work/deployed
    mkdir -p "$dir"
    dep_log=$dir/server.log
    : > "$dep_log"
    printf '127.0.0.1 localhost\n127.0.0.1 %s %s\n' "$echo_host" "$update_host" > "$dir/hosts"
    unshare --mount --net --propagation private sh -c \
        'ip link set lo up && mount --bind "$1" /etc/hosts &&
         exec "$2" --port 80 --port-file "$3" --log "$4" --max-seconds 900' \
        sh "$dir/hosts" "$server_bin" "$dir/port" "$dep_log" 2> "$dir/server.stderr" &
    dep_pid=$!
    for _ in $(seq 100); do
        [ -s "$dir/port" ] && return 0
        kill -0 "$dep_pid" 2>/dev/null || break
        sleep 0.05
    done
    note "no private namespace for the deployed pass ($(head -n 1 "$dir/server.stderr")): skipped"
    kill "$dep_pid" 2>/dev/null || true
    wait "$dep_pid" 2>/dev/null || true
    dep_pid=
    return 1
}
stop_deployed() {
    if [ -n "$dep_pid" ]; then
        kill "$dep_pid" 2>/dev/null || true
        wait "$dep_pid" 2>/dev/null || true
        dep_pid=
    fi
}

# Every client runs with the few variables cron gives a job, and ETC: the loader's and the C
# library's start-up reads the whole environment, so a large one would weigh on every figure
# and make them depend on who runs the benchmark. Sets run_env for DIR.
set_env() {
    run_env=(env -i "HOME=$1" "LOGNAME=$(id -un)" "PATH=/usr/sbin:/usr/bin:/sbin:/bin" \
        "SHELL=/bin/sh" "ETC=$ETC")
}

# prepare CLIENT DIR [PERIOD]: a fresh scratch folder with the client's settings; sets cmd,
# run_env and client_log (the log of the server the client talks to).
prepare() {
    local client=$1 dir=$2 period=${3:-0}
    rm -rf "$dir"
    mkdir -p "$dir"
    set_env "$dir"
    client_log=$srv_log
    case "$client" in
        korvane|korvane-deployed)
            if [ "$client" = korvane-deployed ]; then
                # Without ETC, inside the deployed namespace; entering its mount namespace
                # moves to its root, so the folder is named again.
                run_env=(nsenter -t "$dep_pid" -m -n --wd="$dir" "${run_env[@]:0:6}")
                client_log=$dep_log
            fi
            printf 'QELNAME: myhost.example.net\nEMAIL: owner@example.net\nQELKEY: bench-key\nPERIOD: %s\nVERBOSE: 0\n' \
                "$period" > "$dir/KORVANE.INI"
            chmod 600 "$dir/KORVANE.INI"  # as a user keeps the file with the key
            cmd=("$agent") ;;
        empty-program)
            cmd=("$work/empty") ;;
        tick-floor)
            cmd=("$work/tick") ;;
        curl-script)
            cmd=("$root/bench/curl_update.sh" "$port") ;;
        inadyn)
            mkdir -p "$dir/cache"
            # A cached older address: without one inadyn asks the system's resolver for the
            # host name's current record.
            echo 203.0.113.1 > "$dir/cache/myhost.example.net.cache"
            cat > "$dir/inadyn.conf" <<EOF
period = 3600
custom bench {
    ssl = false
    checkip-ssl = false
    checkip-server = "127.0.0.1:$port"
    checkip-path = "/"
    ddns-server = "127.0.0.1:$port"
    ddns-path = "/nic/update?hostname=%h&myip=%i"
    username = "owner"
    password = "secret"
    hostname = "myhost.example.net"
}
EOF
            if [ "$period" = 0 ]; then
                cmd=(inadyn --once --foreground -f "$dir/inadyn.conf" --cache-dir="$dir/cache" -P "$dir/inadyn.pid")
            else
                cmd=(inadyn --foreground -f "$dir/inadyn.conf" --cache-dir="$dir/cache" -P "$dir/inadyn.pid")
            fi ;;
        ddclient)
            cat > "$dir/ddclient.conf" <<EOF
syslog=no
ssl=no
cache=$dir/ddclient.cache
pid=$dir/ddclient.pid
use=web, web=http://127.0.0.1:$port/
protocol=dyndns2
server=127.0.0.1:$port
login=owner
password=secret
myhost.example.net
EOF
            chmod 600 "$dir/ddclient.conf"
            if [ "$period" = 0 ]; then
                cmd=(ddclient -file "$dir/ddclient.conf" -foreground -daemon 0)
            else
                cmd=(ddclient -file "$dir/ddclient.conf" -foreground -daemon 3600)
            fi ;;
    esac
}

# run_once CLIENT DIR: one launched run; prints "wall_ns start_to_update_ns echo_to_update_ns
# cpu_us rss_kib status" (a - where the server saw no such request).
run_once() {
    local client=$1 dir=$2
    prepare "$client" "$dir"
    local before
    before=$(wc -l < "$client_log")
    local line
    line=$(cd "$dir" && "${run_env[@]}" "$launch" --limit 60 -- "${cmd[@]}" 2> "$dir/stderr" > "$dir/stdout" ; tail -n 1 "$dir/stdout")
    # The launcher's line is the last of stdout; the client's own output comes before it.
    read -r start end user sys rss status <<< "$line"
    local echo_at update_at
    echo_at=$(tail -n +"$((before + 1))" "$client_log" | awk '$2 == "echo" { print $1; exit }')
    update_at=$(tail -n +"$((before + 1))" "$client_log" | awk '$2 == "update" { print $1; exit }')
    local s2u=- e2u=-
    [ -n "$update_at" ] && s2u=$((update_at - start))
    [ -n "$update_at" ] && [ -n "$echo_at" ] && e2u=$((update_at - echo_at))
    echo "$((end - start)) $s2u $e2u $((user + sys)) $rss $status"
}

# callgrind_ir DIR CLIENT: user-space instructions of one run, children included.
callgrind_ir() {
    local client=$1 dir=$2
    prepare "$client" "$dir"
    (cd "$dir" && "${run_env[@]}" timeout -k 5 300 valgrind --tool=callgrind --trace-children=yes \
        --callgrind-out-file="$dir/cg.out.%p" "${cmd[@]}" > "$dir/stdout" 2> "$dir/valgrind.txt") || true
    cat "$dir"/cg.out.* 2>/dev/null | awk '/^summary:/ { s += $2 } END { print s + 0 }'
}

# strace_calls CLIENT DIR: "calls failing" of one run, every thread and child included.
strace_calls() {
    local client=$1 dir=$2
    have strace || { echo "- -"; return 0; }
    prepare "$client" "$dir"
    (cd "$dir" && "${run_env[@]}" timeout -k 5 300 strace -f -c -o "$dir/strace.txt" \
        "${cmd[@]}" > "$dir/stdout" 2> "$dir/stderr") || true
    # The total line: % time, seconds, usecs/call, calls, errors (blank when none), "total".
    awk '$NF == "total" { print $4, (NF >= 6 ? $5 : 0) }' "$dir/strace.txt" 2>/dev/null |
        grep . || echo "- -"
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ms() { awk -v v="$1" 'BEGIN { if (v == "-") print "-"; else printf "%.2f", v / 1e6 }'; }

# ---- one pass, side by side ------------------------------------------------------------------
# The floor: an empty C program, dynamically linked, started and ended the same way.
echo 'int main(void) { return 0; }' | cc -O2 -x c - -o "$work/empty"
clients=(korvane curl-script "${peers[@]}" empty-program)
start_server pass
if [ "$(id -u)" -ne 0 ] || ! have ip || ! have unshare || ! have nsenter; then
    note "the deployed pass needs root, ip, unshare and nsenter (a private namespace and a bind mount): skipped"
elif start_deployed; then
    clients=(korvane korvane-deployed curl-script "${peers[@]}" empty-program)
fi
note "a pass: ${clients[*]}, $runs interleaved runs each, against 127.0.0.1:$port"
for ((r = 0; r < runs; r++)); do
    n=${#clients[@]}
    for ((i = 0; i < n; i++)); do
        c=${clients[$(((i + r) % n))]}  # a different client goes first in each round
        run_once "$c" "$work/pass/$c" >> "$work/pass/$c.runs"
    done
done
declare -A ir calls
for c in "${clients[@]}"; do
    note "callgrind and strace: $c"
    ir[$c]=$(callgrind_ir "$c" "$work/pass/$c-cg")
    calls[$c]=$(strace_calls "$c" "$work/pass/$c-strace")
done
stop_server
stop_deployed

col() { awk -v k="$1" '$k != "-" { print $k }'; }
declare -A s2u_med
for c in "${clients[@]}"; do
    s2u_med[$c]=$(col 2 < "$work/pass/$c.runs" | median)
done
ref=${s2u_med[inadyn]:-}
pass_table=$(
    echo "| client | wall ms | start → update ms | × inadyn | CPU ms | peak RSS KiB | instructions | system calls (failing) | failed runs |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for c in "${clients[@]}"; do
        f=$work/pass/$c.runs
        ratio=-
        [ -n "$ref" ] && [ "$ref" != - ] && [ "${s2u_med[$c]}" != - ] &&
            ratio=$(awk -v a="${s2u_med[$c]}" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
        read -r n_calls n_failing <<< "${calls[$c]}"
        printf '| %s | %s | %s | %s | %s | %s | %s M | %s (%s) | %s of %s |\n' "$c" \
            "$(ms "$(col 1 < "$f" | median)")" "$(ms "${s2u_med[$c]}")" "$ratio" \
            "$(col 4 < "$f" | median | awk '{ printf "%.2f", $1 / 1000 }')" \
            "$(col 5 < "$f" | median)" \
            "$(awk -v v="${ir[$c]}" 'BEGIN { printf "%.3f", v / 1e6 }')" "$n_calls" "$n_failing" \
            "$(awk -v c="$c" '$6 != 0 || ($2 == "-" && c != "empty-program")' "$f" | wc -l)" "$(wc -l < "$f")"
    done
)

# ---- idle ------------------------------------------------------------------------------------
# sample PID: on-CPU nanoseconds and context switches summed over the threads, and VmRSS.
sample() {
    local pid=$1 cpu=0 switches=0 t
    for t in /proc/"$pid"/task/*; do
        read -r run _ < "$t/schedstat" || continue
        cpu=$((cpu + run))
        switches=$((switches + $(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status")))
    done
    echo "$cpu $switches $(awk '/^VmRSS/ { r = $2 } /^RssAnon/ { a = $2 } END { print r, a }' /proc/"$pid"/status)"
}
# The floor of a pause with a watchdog: a second thread that polls an eventfd and a signalfd
# with a one-second time-out, and nothing else.
cat > "$work/tick.c" <<'EOF'
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
static void* tick(void* unused) {
    sigset_t none;
    sigemptyset(&none);
    struct pollfd fds[2] = {{eventfd(0, EFD_NONBLOCK), POLLIN, 0}, {signalfd(-1, &none, 0), POLLIN, 0}};
    for (;;) poll(fds, 2, 1000);
    return unused;
}
int main(void) {
    pthread_t t;
    pthread_create(&t, 0, tick, 0);
    for (;;) pause();
}
EOF
cc -O2 "$work/tick.c" -o "$work/tick" -pthread
idle_clients=(korvane "${peers[@]}" tick-floor)
idle_copies=3  # copies of each, side by side: a single process's figure moves with the machine
start_server idle
note "idle: ${idle_clients[*]}, $idle_copies of each side by side, ${idle_seconds} s in their long pause"
declare -A idle_pid
for c in "${idle_clients[@]}"; do
    for ((k = 1; k <= idle_copies; k++)); do
        dir=$work/idle/$c-$k
        prepare "$c" "$dir" 1
        (cd "$dir" && exec "${run_env[@]}" "${cmd[@]}" > "$dir/stdout" 2> "$dir/stderr") &
        idle_pid[$c-$k]=$!
        idle_pids+=("$!")
    done
done
# Each has made its pass when the server has seen one update per process.
for _ in $(seq 300); do
    [ "$(grep -c ' update ' "$srv_log")" -ge $(((${#idle_clients[@]} - 1) * idle_copies)) ] && break
    sleep 0.1
done
sleep 1
declare -A idle_before
for key in "${!idle_pid[@]}"; do idle_before[$key]=$(sample "${idle_pid[$key]}"); done
sleep "$idle_seconds"
for key in "${!idle_pid[@]}"; do
    read -r cpu0 sw0 _ <<< "${idle_before[$key]}"
    read -r cpu1 sw1 rss anon <<< "$(sample "${idle_pid[$key]}")"
    echo "${key%-*} $((cpu1 - cpu0)) $((sw1 - sw0)) $rss $anon $(ls /proc/"${idle_pid[$key]}"/task | wc -l)" >> "$work/idle.txt"
done
idle_table=$(
    echo "| client | CPU ms in ${idle_seconds} s | wake-ups in ${idle_seconds} s | RSS KiB | of it private (RssAnon) | threads |"
    echo "|---|---|---|---|---|---|"
    for c in "${idle_clients[@]}"; do
        f() { awk -v c="$c" -v k="$1" '$1 == c { print $k }' "$work/idle.txt" | median; }
        printf '| %s | %s | %s | %s | %s | %s |\n' "$c" "$(awk -v v="$(f 2)" 'BEGIN { printf "%.3f", v / 1e6 }')" \
            "$(f 3)" "$(f 4)" "$(f 5)" "$(f 6)"
    done
)
for key in "${!idle_pid[@]}"; do
    kill -TERM "${idle_pid[$key]}" 2>/dev/null || true
    wait "${idle_pid[$key]}" 2>/dev/null || true
done
idle_pids=()
stop_server

# ---- bodies ----------------------------------------------------------------------------------
note "bodies: counted, chunked, close at 1 KiB, 64 KiB, 1 MiB; $body_runs runs each"
base_ir=${ir[korvane]}
body_rows=()
# The largest body is what one exchange may take from a server (1 MiB), less 1 KiB of room for
# the status line, the headers and the chunk lines.
largest_body=$((1048576 - 1024))
for mode in counted chunked close; do
    e2u_1k=
    for size in 1024 65536 $largest_body; do
        start_server "body-$mode-$size" --body "$mode" --size "$size"
        dir=$work/body-$mode-$size
        for ((r = 0; r < body_runs; r++)); do
            run_once korvane "$dir/agent" >> "$dir/agent.runs"
            (cd "$dir" && "${run_env[@]}" curl -s -m 30 -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$port/") >> "$dir/curl.runs"
        done
        body_ir=$(callgrind_ir korvane "$dir/agent-cg")
        stop_server
        e2u=$(col 3 < "$dir/agent.runs" | median)
        [ "$size" = 1024 ] && e2u_1k=$e2u
        curl_rate=$(median < "$dir/curl.runs" | awk '{ printf "%.1f", $1 / 1048576 }')
        if [ "$size" = 1024 ]; then
            agent_rate=-
            share=-
        else
            agent_rate=$(awk -v s="$size" -v a="$e2u" -v b="$e2u_1k" 'BEGIN { d = a - b; if (d <= 0) print "-"; else printf "%.1f", (s - 1024) / (d / 1e9) / 1048576 }')
            share=$(awk -v a="$agent_rate" -v c="$curl_rate" 'BEGIN { if (a == "-" || c == 0) print "-"; else printf "%.2f", a / c }')
        fi
        per_byte=$(awk -v t="$body_ir" -v b="$base_ir" -v s="$size" 'BEGIN { printf "%.1f", (t - b) / s }')
        echo "$mode $size $share $per_byte" >> "$work/bodies.txt"
        body_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %.3f M |' "$mode" "$size" \
            "$(ms "$e2u")" "$agent_rate" "$curl_rate" "$share" "$per_byte" \
            "$(awk -v v="$body_ir" 'BEGIN { print v / 1e6 }')")")
    done
done
body_table=$(
    echo "| body | bytes | echo → update ms | agent MiB/s | curl MiB/s | agent / curl | instructions per byte | instructions |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${body_rows[@]}"
)

# ---- the goals -------------------------------------------------------------------------------
verdict() { if awk "BEGIN { exit !($1) }" 2>/dev/null; then echo met; else echo missed; fi; }
k_ir=${ir[korvane]}
k_rss=$(col 5 < "$work/pass/korvane.runs" | median)
k_cpu_idle=$(echo "$idle_table" | awk -F' *\\| *' '$2 == "korvane" { print $3 }')
k_wake_idle=$(echo "$idle_table" | awk -F' *\\| *' '$2 == "korvane" { print $4 }')
i_cpu_idle=$(echo "$idle_table" | awk -F' *\\| *' '$2 == "inadyn" { print $3 }')
f_cpu_idle=$(echo "$idle_table" | awk -F' *\\| *' '$2 == "tick-floor" { print $3 }')
goals=$(
    echo "| goal | figure | verdict |"
    echo "|---|---|---|"
    echo "| pass in at most 0.25 M instructions | $(awk -v v="$k_ir" 'BEGIN { printf "%.3f M", v / 1e6 }') | $(verdict "$k_ir <= 250000") |"
    echo "| peak RSS at most 1.5 MiB (1536 KiB) | $k_rss KiB | $(verdict "$k_rss <= 1536") |"
    if [ -n "${ir[korvane-deployed]:-}" ]; then
        d_ir=${ir[korvane-deployed]}
        d_rss=$(col 5 < "$work/pass/korvane-deployed.runs" | median)
        echo "| deployed pass (no ETC) in at most 0.25 M instructions | $(awk -v v="$d_ir" 'BEGIN { printf "%.3f M", v / 1e6 }') | $(verdict "$d_ir <= 250000") |"
        echo "| deployed peak RSS at most 1.5 MiB (1536 KiB) | $d_rss KiB | $(verdict "$d_rss <= 1536") |"
    fi
    if [ -n "$ref" ] && [ "$ref" != - ]; then
        echo "| start → update at most half of inadyn's | $(awk -v a="${s2u_med[korvane]}" -v b="$ref" 'BEGIN { printf "%.2f ×", a / b }') | $(verdict "${s2u_med[korvane]} <= 0.5 * $ref") |"
    fi
    echo "| idle: one tick a second | $k_wake_idle wake-ups in ${idle_seconds} s | $(verdict "$k_wake_idle <= $idle_seconds + 2") |"
    if [ -n "$i_cpu_idle" ]; then
        echo "| idle CPU no more than inadyn's | $k_cpu_idle ms vs $i_cpu_idle ms (tick-floor $f_cpu_idle ms) | $(verdict "$k_cpu_idle <= $i_cpu_idle") |"
    fi
    for mode in counted chunked close; do
        read -r share <<< "$(awk -v m="$mode" -v s="$largest_body" '$1 == m && $2 == s { print $3 }' "$work/bodies.txt")"
        read -r lo hi <<< "$(awk -v m="$mode" '$1 == m { v = $4 + 0; if (lo == "" || v < lo) lo = v; if (v > hi) hi = v } END { print lo, hi }' "$work/bodies.txt")"
        echo "| $mode 1 MiB at least half of curl's rate | $share × curl | $(verdict "\"$share\" != \"-\" && $share >= 0.5") |"
        echo "| $mode instructions per byte flat, 1 KiB to 1 MiB | $lo to $hi | $(verdict "$hi <= 1.5 * $lo") |"
    done
)

# ---- the report ------------------------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
report=$(
    echo "## Benchmark: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo -)"
    echo
    echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r); command: \`scripts/bench.sh$([ "$quick" = 1 ] && echo ' --quick')\`; agent built RelWithDebInfo (-O2), as scripts/test.sh builds it."
    echo "Medians of $runs interleaved runs; instructions from one callgrind run (user space, children included); system calls from one \`strace -f -c\` run (every thread and child)."
    echo "Each client runs in a fresh folder with a cron-like environment of 5 variables (HOME, LOGNAME, PATH, SHELL, ETC)."
    if [ -n "${ir[korvane-deployed]:-}" ]; then
        echo "korvane-deployed: the agent without ETC (4 variables), through the system's resolver and services database ($(sed -n 's/^hosts:[[:space:]]*//p' /etc/nsswitch.conf 2>/dev/null | head -n 1 | tr -s ' \t' ' ') for hosts, $(sed -n 's/^services:[[:space:]]*//p' /etc/nsswitch.conf 2>/dev/null | head -n 1 | tr -s ' \t' ' ') for services), in a private mount and network namespace: loopback alone, /etc/hosts bind-mounted there, the server on port 80."
    fi
    echo "inadyn $(inadyn --version 2>/dev/null | head -n 1 || echo -), ddclient $(dpkg-query -W -f '${Version}' ddclient 2>/dev/null || echo -), $(curl --version | head -n 1 | cut -d' ' -f1-2)."
    echo
    echo "### One pass (echo page, then the update request)"
    echo
    echo "$pass_table"
    echo
    echo "### Idle, in the long pause"
    echo
    echo "$idle_table"
    echo
    echo "### Bodies at VERBOSE 0 (agent rate: echo → update less the 1 KiB case; per byte: over a plain pass)"
    echo
    echo "$body_table"
    echo
    echo "### Goals"
    echo
    echo "$goals"
)
echo "$report"
echo "$report" > "$work/results.md"
if [ "$quick" = 0 ]; then
    echo "$report" > bench/results.md
    note "written to bench/results.md"
else
    note "quick run: written to $work/results.md only"
fi
