#!/usr/bin/env bash
# The agent needs the C library alone at run time: fails, naming each other library the
# binary needs, and points at the rules that keep it so.
#
#   tests/rules/c_library_alone_test.sh BINARY
set -u
binary=${1:?the agent binary}
dynamic=$(readelf -d "$binary") || exit 2
# A static build (big-endian MIPS, which has no C library of Debian's to link against) needs
# no library at all.
if printf '%s\n' "$dynamic" | grep -q 'There is no dynamic section'; then
    echo "c_library_alone_test: $binary is linked statically and needs no library"
    exit 0
fi
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "c_library_alone_test: readelf lists nothing $binary needs"; exit 2; }
# The C library's own loader counts as part of it: with the distribution's stack protector the
# ARM builds read the guard, __stack_chk_guard, from ld-linux*.so, which the loader maps anyway.
others=$(printf '%s\n' "$needed" | grep -v -x -e 'libc.so.6' -e 'ld-linux[-a-z0-9_]*\.so\.[0-9]*' -e 'ld\.so\.1')
if [ -n "$others" ]; then
    for library in $others; do echo "c_library_alone_test: $binary needs $library"; done
    echo "c_library_alone_test: the agent keeps to the C library: std::mutex, a guarded static,"
    echo "  std::call_once, a thread_local object with a destructor, an exception or RTTI brings"
    echo "  the C++ runtime back; libgcc_s comes back without -static-libgcc. See README.md,"
    echo "  \"Rules every file keeps\"."
    exit 1
fi
echo "c_library_alone_test: $binary needs the C library alone"
