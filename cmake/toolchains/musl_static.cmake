# What every static musl build shares: clang for the target, LLVM's libc++ headers alone (the
# agent calls nothing of libc++'s library, so none is linked), musl's headers and libc.a from
# Debian's musl-dev of the target's architecture (installed through multiarch), the cross GCC's
# libgcc.a for the few helpers the compiler calls, and lld. Each target's file sets
# CMAKE_SYSTEM_PROCESSOR, KORVANE_MUSL_TRIPLE (musl-dev's folder under /usr/lib and
# /usr/include), KORVANE_GCC_TRIPLE (the cross GCC whose libgcc.a it takes) and KORVANE_MUSL_FLAGS,
# then includes this. The agent comes out static: no loader, no dynamic section.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KORVANE_MUSL_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KORVANE_MUSL_TRIPLE})
set(KORVANE_MUSL_STATIC ON)
file(GLOB gcc_dir LIST_DIRECTORIES true /usr/lib/gcc-cross/${KORVANE_GCC_TRIPLE}/[0-9]*
     /usr/lib/gcc/${KORVANE_GCC_TRIPLE}/[0-9]*)
list(GET gcc_dir -1 KORVANE_GCC_DIR)

set(musl_lib /usr/lib/${KORVANE_MUSL_TRIPLE})
file(GLOB clang_include /usr/lib/llvm-14/lib/clang/*/include)
# Nothing of the build machine's glibc headers: libc++'s own first (they include_next the C
# headers), then clang's builtin ones (stddef.h, stdatomic.h), then musl's.
# DWARF 4: valgrind 3.19 gives up on the DWARF 5 that clang 14 writes into a static binary.
string(APPEND KORVANE_MUSL_FLAGS " -gdwarf-4")
set(CMAKE_C_FLAGS_INIT "${KORVANE_MUSL_FLAGS} -nostdinc -isystem ${clang_include} -isystem /usr/include/${KORVANE_MUSL_TRIPLE}")
# No exceptions, as the agent is built anyway: there is no C++ runtime to unwind with (on ARM
# code that may throw calls for its personality routine, libgcc_eh's).
set(CMAKE_CXX_FLAGS_INIT "${KORVANE_MUSL_FLAGS} -fno-exceptions -fno-rtti -nostdinc -isystem /usr/lib/llvm-14/include/c++/v1 -isystem ${clang_include} -isystem /usr/include/${KORVANE_MUSL_TRIPLE} -D_LIBCPP_HAS_MUSL_LIBC")
# The start files and libraries by name, in the order the C library wants them; crtbeginT.o
# and crtend.o are GCC's, as musl's own compiler wrapper takes them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wno-unused-command-line-argument -fuse-ld=lld -static -nostdlib ${musl_lib}/crt1.o ${musl_lib}/crti.o ${KORVANE_GCC_DIR}/crtbeginT.o")
set(CMAKE_C_STANDARD_LIBRARIES "${musl_lib}/libc.a ${KORVANE_GCC_DIR}/libgcc.a ${musl_lib}/libc.a ${KORVANE_GCC_DIR}/crtend.o ${musl_lib}/crtn.o")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}")

set(CMAKE_FIND_ROOT_PATH ${musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
