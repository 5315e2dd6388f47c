# The result lines and waits of the container's probes (probe.sh, lifecycle.sh), sourced by
# both after they set $out (the results file) and $unit, and define show (the unit's state
# that a failure line carries).
pass() { echo "PASS $1" >> "$out"; }
fail() { echo "FAIL $1: $2" >> "$out"; }
check() {  # check NAME 'SHELL CODE': PASS when the code succeeds
    name=$1; shift
    if eval "$*"; then pass "$name"; else fail "$name" "$(show | tr '\n' ' ')"; fi
}
prop() { systemctl show -p "$1" --value $unit; }
# wait_until SECONDS COMMAND...: true once the command succeeds, false when the time is up.
wait_until() {
    limit=$(( $1 * 10 )); shift
    while [ "$limit" -gt 0 ]; do
        "$@" && return 0
        sleep 0.1
        limit=$(( limit - 1 ))
    done
    return 1
}
status_has() { prop StatusText | grep -q -- "$1"; }
