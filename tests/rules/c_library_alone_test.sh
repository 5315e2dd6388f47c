#!/usr/bin/env bash
# The agent needs the C library alone at run time: fails, naming each other library the
# binary needs, and points at the rules that keep it so.
#
#   tests/rules/c_library_alone_test.sh BINARY
set -u
binary=${1:?the agent binary}
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || exit 2
[ -n "$needed" ] || { echo "c_library_alone_test: readelf lists nothing $binary needs"; exit 2; }
others=$(printf '%s\n' "$needed" | grep -v -x 'libc.so.6')
if [ -n "$others" ]; then
    for library in $others; do echo "c_library_alone_test: $binary needs $library"; done
    echo "c_library_alone_test: the agent keeps to the C library: std::mutex, a guarded static,"
    echo "  std::call_once, a thread_local object with a destructor, an exception or RTTI brings"
    echo "  the C++ runtime back. See README.md, \"Rules every file keeps\"."
    exit 1
fi
echo "c_library_alone_test: $binary needs the C library alone"
