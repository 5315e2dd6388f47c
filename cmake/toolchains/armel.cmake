# Cross-builds for 32-bit ARM with soft floating point (armel), for ARMv6K and later,
# with Debian's cross compiler (package g++-arm-linux-gnueabi):
#   cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armel.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVANE_CROSS_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
# ARMv6K, not Debian armel's ARMv5: the agent's atomics need the exclusive loads and stores,
# of words and (its flags) of bytes, which ARMv5 lacks and ARMv6K, every ARMv6 core of a board
# (the ARM1176 of the Raspberry Pi 1 and Zero), has. -Wno-psabi as for armhf.
set(CMAKE_C_FLAGS_INIT "-march=armv6k -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6k -mfloat-abi=soft -Wno-psabi")
