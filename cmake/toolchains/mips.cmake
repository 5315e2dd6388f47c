# Cross-builds for 32-bit big-endian MIPS (mips)
# with Debian's cross compiler (package g++-mips-linux-gnu):
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(KORVANE_CROSS_TRIPLE mips-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# Debian has no big-endian MIPS port, so no C library of it to install on a machine or to run
# under emulation: everything is linked statically against the cross compiler's.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
