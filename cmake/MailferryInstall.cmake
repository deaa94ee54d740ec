# Installing on Linux: the programs in bin/, their data in share/mailferry/,
# and what a freedesktop desktop expects (desktop entry, AppStream data,
# icons, manual pages). Every path is relative to the prefix, so an install
# works under any prefix and DESTDIR and can move afterwards. The bundle in
# the build folder stays as it is; this only describes the install.
include(GNUInstallDirs)

set(MAILFERRY_APP_ID com.orvane.Mailferry)
set(freedesktop ${PROJECT_SOURCE_DIR}/resources/freedesktop)

# The program finds its files in ../share/mailferry beside its own folder,
# so these two stay "bin" and "share" whatever GNUInstallDirs is told.
set(MAILFERRY_INSTALL_BINDIR bin)
set(MAILFERRY_INSTALL_DATADIR share/mailferry)

# --- Programs ----------------------------------------------------------------
# In the bundle the application is Contents/MacOS/Mailferry; in bin/ it takes
# the lower-case name that commands have there.
install(PROGRAMS $<TARGET_FILE:Mailferry> DESTINATION ${MAILFERRY_INSTALL_BINDIR} RENAME mailferry)
install(TARGETS mailferry-convert RUNTIME DESTINATION ${MAILFERRY_INSTALL_BINDIR})

# What an install needs built, and no more (the package preset builds this).
add_custom_target(mailferry_installed DEPENDS Mailferry mailferry-convert)

# --- Data the program reads: agreement, help pages, links file --------------
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/bundle/ DESTINATION ${MAILFERRY_INSTALL_DATADIR})
install(FILES ${MAILFERRY_RESOURCES_DIR}/Eula.pdf DESTINATION ${MAILFERRY_INSTALL_DATADIR})
add_dependencies(mailferry_installed mailferry_eula_pdf)

# --- Desktop integration -----------------------------------------------------
install(FILES ${freedesktop}/${MAILFERRY_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${freedesktop}/${MAILFERRY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(DIRECTORY ${freedesktop}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons)

# Software centres show the newest release of the AppStream data as the
# version; it has to be the one built.
file(READ ${freedesktop}/${MAILFERRY_APP_ID}.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "The newest release in ${MAILFERRY_APP_ID}.metainfo.xml is not ${PROJECT_VERSION}: "
                  "add a <release> for this version.")
endif()

# --- Manual pages ------------------------------------------------------------
foreach(page mailferry.1 mailferry-convert.1)
  configure_file(${freedesktop}/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# --- Licence notice and changes ----------------------------------------------
install(FILES ${freedesktop}/copyright ${freedesktop}/changelog
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mailferry)

include(${CMAKE_CURRENT_LIST_DIR}/MailferryPackage.cmake)
