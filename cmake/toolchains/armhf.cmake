# Cross-builds for 32-bit ARM with hardware floating point (armhf)
# with Debian's cross compiler (package g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVANE_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# The Debian architecture, for a package built with this toolchain.
set(KORVANE_DEB_ARCH armhf)
# GCC notes at each std::vector of a test that the argument passing changed in GCC 7.1: it
# matters only when linking code built by an older compiler, which nothing here is.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
