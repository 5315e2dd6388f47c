# Cross-builds for 64-bit big-endian IBM Z (s390x)
# with Debian's cross compiler (package g++-s390x-linux-gnu):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KORVANE_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# The Debian architecture, for a package built with this toolchain.
set(KORVANE_DEB_ARCH s390x)
