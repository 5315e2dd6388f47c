# Static cross-builds for 32-bit ARMv7 with hardware floating point against musl (armhf-musl), from
# Debian's packages: clang, lld, libc++-14-dev (headers), musl-dev:armhf and gcc-arm-linux-gnueabihf
# (its libgcc.a):
#   cmake -S . -B build-armhf-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVANE_MUSL_TRIPLE arm-linux-musleabihf)
set(KORVANE_GCC_TRIPLE arm-linux-gnueabihf)
set(KORVANE_MUSL_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/musl_static.cmake)
