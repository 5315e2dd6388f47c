# Static cross-builds for 32-bit little-endian MIPS against musl (mipsel-musl), from Debian's
# packages: clang, lld, libc++-14-dev (headers), musl-dev:mipsel and gcc-mipsel-linux-gnu (its
# libgcc.a):
#   cmake -S . -B build-mipsel-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(KORVANE_MUSL_TRIPLE mipsel-linux-musl)
set(KORVANE_GCC_TRIPLE mipsel-linux-gnu)
set(KORVANE_MUSL_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/musl_static.cmake)
