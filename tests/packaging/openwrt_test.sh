#!/usr/bin/env bash
# OpenWrt's files for the agent, without OpenWrt: the procd init script and the hotplug hook
# pass `sh -n`, and run against stand-ins for procd's shell functions and for the init script
# that record each call, they ask for what a box needs: the agent run in /etc/korvane,
# respawned, and SIGUSR1 on reload, asked for by the hook when an interface comes up on a box
# where the service is enabled.
#
#   tests/packaging/openwrt_test.sh PACKAGING_DIR
set -u
dir=${1:?the packaging folder}/openwrt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        echo "  expected: $2"
        echo "  got:      $3"
        failures=$((failures + 1))
    fi
}

for script in korvane.init korvane.hotplug; do
    sh -n "$dir/$script" && echo "ok: sh -n $script" || { echo "FAIL: sh -n $script"; failures=$((failures + 1)); }
done

# procd's functions as rc.common gives them to an init script, each writing its call to a file.
cat >"$work/procd.sh" <<'EOF'
calls=$WORK/calls
procd_open_instance() { echo "open_instance $*" >>"$calls"; }
procd_set_param() { echo "set_param $*" >>"$calls"; }
procd_close_instance() { echo "close_instance" >>"$calls"; }
procd_send_signal() { echo "send_signal $*" >>"$calls"; }
EOF
run_init() {  # run_init FUNCTION: the init script's function, under the stand-ins
    : >"$work/calls"
    WORK=$work sh -c ". \"$work/procd.sh\"; . \"$dir/korvane.init\"; $1"
    cat "$work/calls"
}
started=$(run_init start_service)
check "the instance is opened and closed" "open_instance |close_instance" \
    "$(printf '%s\n' "$started" | sed -n '1p;$p' | paste -sd '|')"
check "the agent runs in /etc/korvane" \
    "set_param command /bin/sh -c cd /etc/korvane && exec /usr/sbin/korvane" \
    "$(printf '%s\n' "$started" | grep '^set_param command')"
check "procd starts it again when it ends" "set_param respawn 3600 300 5" \
    "$(printf '%s\n' "$started" | grep '^set_param respawn')"
check "reload sends SIGUSR1 to every instance" "send_signal korvane * USR1" \
    "$(run_init reload_service)"
check "USE_PROCD is set" "1" "$(sh -c ". \"$dir/korvane.init\"; echo \$USE_PROCD")"

# The hook with a stand-in for /etc/init.d/korvane that records its verb and answers
# "enabled" as told.
cat >"$work/init" <<'EOF'
#!/bin/sh
echo "$1" >>"$WORK/verbs"
[ "$1" != enabled ] || [ "$ENABLED" = yes ]
EOF
chmod +x "$work/init"
sed "s|/etc/init.d/korvane|$work/init|g" "$dir/korvane.hotplug" >"$work/hook"
hook() {  # hook ACTION ENABLED: the verbs the hook gave the init script, and its status
    : >"$work/verbs"
    local status=0
    ACTION=$1 INTERFACE=wan ENABLED=$2 WORK=$work sh "$work/hook" || status=$?
    echo "$(paste -sd ' ' "$work/verbs") status $status"
}
check "an interface up on an enabled service: reload" "enabled reload status 0" "$(hook ifup yes)"
check "an interface up while not enabled: nothing" "enabled status 0" "$(hook ifup no)"
check "an interface down: nothing" " status 0" "$(hook ifdown yes)"
check "an interface update: nothing" " status 0" "$(hook ifupdate yes)"

if [ "$failures" -ne 0 ]; then
    echo "openwrt_test: $failures failed"
    exit 1
fi
echo "openwrt_test: all passed"
