# Static cross-builds for 64-bit ARM against musl (arm64-musl), from Debian's packages: clang, lld,
# libc++-14-dev (headers), musl-dev:arm64 and gcc-aarch64-linux-gnu (its libgcc.a):
#   cmake -S . -B build-arm64-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KORVANE_MUSL_TRIPLE aarch64-linux-musl)
set(KORVANE_GCC_TRIPLE aarch64-linux-gnu)
set(KORVANE_MUSL_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/musl_static.cmake)
