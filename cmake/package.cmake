# `cpack -G DEB` from a build configured with prefix /usr. The unit is installed but neither
# enabled nor started: the account's key must be written into /etc/korvane/KORVANE.INI first.
set(CPACK_GENERATOR DEB)
# One package of everything but the settings file (component settings), which postinst makes.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};korvane;korvane;/")
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${KORVANE_PACKAGE_VERSION})
# scripts/package.sh sets it (KORVANE_MAINTAINER); a deployer puts their own address there.
set(KORVANE_MAINTAINER "The korvane developers <maintainers@korvane.example>" CACHE STRING
  "the package's Maintainer field")
set(CPACK_PACKAGE_CONTACT "${KORVANE_MAINTAINER}")
# /etc/services: the agent finds the port of every connection there, and minimal roots lack it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "netbase")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dynamic-DNS agent that keeps a host name at this machine's address")
# The extended text only: CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "korvane checks the public IPv4 address of this machine with an address-echo
server and, when it changes, sends one update request to the dynamic-DNS
service. It runs as a sandboxed systemd service under a dynamic user, with the
account's key handed over as a credential.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postrm)
# A cross-built package: dpkg-shlibdeps would read the build machine's package database, which
# knows the target's C library only as the cross compiler's copy. The dependency is worked out
# from the agent itself when cpack runs: the target's libc6, from the newest C library symbol
# version the agent uses, as the library's own symbols file would give it.
if(CMAKE_CROSSCOMPILING AND NOT KORVANE_DEB_ARCH)
  # A target with no Debian architecture (big-endian MIPS) builds and tests, but packs nothing.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cross_depends.cmake
    "message(FATAL_ERROR \"no Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}: KORVANE_DEB_ARCH is not set\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cross_depends.cmake)
elseif(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KORVANE_DEB_ARCH})
  set(KORVANE_PACKAGED_AGENT ${CMAKE_CURRENT_BINARY_DIR}/korvane)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/cross_depends.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/cross_depends.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cross_depends.cmake)
endif()
include(CPack)
