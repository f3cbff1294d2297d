# Installation and the Debian package: the two programs side by side in bin, the menu entry and the icon.
# An installed program cannot write to its own folder, so it keeps its data in the per-user data folder.
include(GNUInstallDirs)

set(KASJER_INSTALL_TARGETS)
foreach(program kasjer kasjer-cli)
    if(TARGET ${program})
        list(APPEND KASJER_INSTALL_TARGETS ${program})
    endif()
endforeach()
if(KASJER_INSTALL_TARGETS)
    install(TARGETS ${KASJER_INSTALL_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kasjer)
endif()

if(TARGET kasjer)
    # Written at install time, so that Exec names the program where it really went (--prefix, or /usr for the
    # package) even when that bin folder is not on the PATH.
    install(CODE "
        set(KASJER_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kasjer\")
        configure_file(\"${PROJECT_SOURCE_DIR}/packaging/kasjer.desktop.in\"
                       \"${CMAKE_BINARY_DIR}/packaging/kasjer.desktop\" @ONLY)
        " COMPONENT kasjer)
    install(FILES "${CMAKE_BINARY_DIR}/packaging/kasjer.desktop"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT kasjer)
    install(FILES "${PROJECT_SOURCE_DIR}/src/ui/resources/kasjer.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT kasjer)
    install(FILES "${PROJECT_SOURCE_DIR}/src/ui/resources/kasjer-48.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME kasjer.png COMPONENT kasjer)
endif()

set(CPACK_PACKAGE_NAME "kasjer")
set(CPACK_PACKAGE_VENDOR "Norvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvex kasjer - reports from banknote and voucher counting machines")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Receives the printouts of Norvex counting machines over a serial line, stores each count as a report "
    "in a local SQLite database, prints reports and exports serial numbers. kasjer-cli listen runs the "
    "background reception without a window.")
set(CPACK_PACKAGE_CONTACT "Norvex <biuro@norvex.pl>")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
# Qt's own libraries come from dpkg-shlibdeps; the SQLite driver is a plugin no binary links against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
include(CPack)
