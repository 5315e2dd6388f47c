#!/usr/bin/env bash
# The floors of the tree, from the bottom: platform/ -> agent/base/ -> web/ -> agent/. Fails,
# naming the file and the include, when a file includes one of a floor above its own:
#   platform/    anything of agent/ or web/
#   agent/base/  web/, or agent/ outside agent/base/
#   web/         agent/ outside agent/base/
# and when a unit (x.cpp with x.h) includes a header that includes x.h back.
#
#   tests/rules/floors_test.sh [SOURCE_ROOT]
set -u
cd "${1:-$(dirname "$0")/../..}" || exit 2
failures=0

# The quoted includes of a file, one a line.
includes() {
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"
}

fail() {
    echo "floors_test: $1"
    failures=$((failures + 1))
}

for file in platform/*.h platform/*.cpp agent/base/*.h agent/base/*.cpp web/*.h web/*.cpp; do
    [ -f "$file" ] || continue
    while read -r target; do
        [ -n "$target" ] || continue
        case "$file" in
            platform/*) case "$target" in agent/* | web/*) fail "$file includes $target: platform/ includes only the C library, POSIX and itself" ;; esac ;;
            agent/base/*) case "$target" in
                    web/*) fail "$file includes $target: agent/base/ is below web/" ;;
                    agent/base/*) ;;
                    agent/*) fail "$file includes $target: agent/base/ is below the rest of agent/" ;;
                esac ;;
            web/*) case "$target" in
                    agent/base/*) ;;
                    agent/*) fail "$file includes $target: web/ includes of agent/ only agent/base/" ;;
                esac ;;
        esac
    done < <(includes "$file")
done

# Every header a file includes, directly or through others, one a line.
closure() {
    local -A seen=()
    local queue=("$@") next
    while [ ${#queue[@]} -gt 0 ]; do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        [ -n "${seen[$next]:-}" ] && continue
        seen[$next]=1
        echo "$next"
        [ -f "$next" ] && while read -r target; do queue+=("$target"); done < <(includes "$next")
    done
}

for source in platform/*.cpp agent/base/*.cpp agent/*.cpp web/*.cpp; do
    header=${source%.cpp}.h
    [ -f "$header" ] || continue
    for direct in $(includes "$source") $(includes "$header"); do
        [ "$direct" = "$header" ] && continue
        if closure $(includes "$direct") | grep -qx "$header"; then
            fail "$source includes $direct, which includes $header back"
        fi
    done
done

if [ "$failures" -ne 0 ]; then
    echo "floors_test: $failures include(s) against the floors (README, Layout)"
    exit 1
fi
echo "floors_test: every include points down the floors"
