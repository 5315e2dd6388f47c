# Cross-builds for 32-bit little-endian MIPS (mipsel)
# with Debian's cross compiler (package g++-mipsel-linux-gnu):
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel.cmake
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(KORVANE_CROSS_TRIPLE mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# The Debian architecture, for a package built with this toolchain.
set(KORVANE_DEB_ARCH mipsel)
