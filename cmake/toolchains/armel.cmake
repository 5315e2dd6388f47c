# Cross-builds for 32-bit ARM with soft floating point (armel), for ARMv6 and later,
# with Debian's cross compiler (package g++-arm-linux-gnueabi):
#   cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armel.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVANE_CROSS_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# ARMv6, not Debian armel's ARMv5: the agent's state needs lock-free 32-bit atomics, which
# ARMv5 lacks. -Wno-psabi as for armhf.
set(CMAKE_C_FLAGS_INIT "-march=armv6 -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfloat-abi=soft -Wno-psabi")
