# What `cmake --install` puts on a system (prefix /usr for a package): the agent, its manual
# page, the service unit, an example settings file that the administrator fills in, the log's
# rotation and the documents.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME korvane)

# Debian still ships units under /lib; other systems take their own path here.
set(KORVANE_UNIT_DIR "/lib/systemd/system" CACHE PATH "where the systemd unit goes")

# gzip -n: no name or time stamp in the header, so the same page gives the same bytes.
set(korvane_man_gz ${CMAKE_CURRENT_BINARY_DIR}/korvane.8.gz)
add_custom_command(OUTPUT ${korvane_man_gz}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/korvane.8 > ${korvane_man_gz}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/korvane.8
  VERBATIM)
set(korvane_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${korvane_changelog_gz}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${korvane_changelog_gz}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(korvane_docs ALL DEPENDS ${korvane_man_gz} ${korvane_changelog_gz})

install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${korvane_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES packaging/korvane.service DESTINATION ${KORVANE_UNIT_DIR})
# The settings file, root's alone: the example's placeholder key, once filled in, is the real
# one. Installed only where there is none, so an install over an edited file keeps the key. The
# package leaves it out (its own component): its postinst makes it from the example instead, so
# dpkg never holds it as a conffile and an upgrade never stops at a prompt about it.
set(KORVANE_INI_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvane)
install(CODE "
  set(ini \"\$ENV{DESTDIR}${KORVANE_INI_DIR}/KORVANE.INI\")
  if(EXISTS \"\${ini}\" OR IS_SYMLINK \"\${ini}\")
    message(STATUS \"Kept: \${ini}\")
  else()
    file(INSTALL DESTINATION \"${KORVANE_INI_DIR}\" TYPE FILE
      PERMISSIONS OWNER_READ OWNER_WRITE FILES \"${CMAKE_CURRENT_SOURCE_DIR}/examples/KORVANE.INI\")
  endif()" COMPONENT settings)
# A user's own copy starts from this one (korvane(8) EXAMPLES); the one in /etc is root's.
install(FILES examples/KORVANE.INI DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Link-up hooks: a link that comes up makes a running, enabled service check at once.
install(PROGRAMS packaging/korvane-link-up
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/NetworkManager/dispatcher.d RENAME 50-korvane)
install(PROGRAMS packaging/korvane-link-up
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ppp/ip-up.d RENAME korvane)
install(FILES packaging/korvane.logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
  RENAME korvane)
install(FILES README.md packaging/copyright ${korvane_changelog_gz}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(cmake/package.cmake)
