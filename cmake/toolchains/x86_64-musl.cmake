# Static cross-builds for 64-bit PCs (x86-64) against musl (x86_64-musl), from Debian's packages:
# clang, lld, libc++-14-dev (headers), musl-dev:amd64 and gcc (its libgcc.a):
#   cmake -S . -B build-x86_64-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_MUSL_TRIPLE x86_64-linux-musl)
set(KORVANE_GCC_TRIPLE x86_64-linux-gnu)
set(KORVANE_MUSL_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/musl_static.cmake)
