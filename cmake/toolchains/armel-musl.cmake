# Static cross-builds for 32-bit ARMv6K and later, soft float (Raspberry Pi 1 and Zero) against musl
# (armel-musl), from Debian's packages: clang, lld, libc++-14-dev (headers), musl-dev:armel and
# gcc-arm-linux-gnueabi (its libgcc.a):
#   cmake -S . -B build-armel-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armel-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVANE_MUSL_TRIPLE arm-linux-musleabi)
set(KORVANE_GCC_TRIPLE arm-linux-gnueabi)
# ARMv6K: see armel.cmake. (clang's ARMv6 emits ARMv6K's byte exclusives anyway.)
set(KORVANE_MUSL_FLAGS "-march=armv6k -mfloat-abi=soft")
include(${CMAKE_CURRENT_LIST_DIR}/musl_static.cmake)
