# Installation and the Debian package: the two programs side by side in bin, the menu entry and the icon, the
# manual pages and the user service of kasjer-cli listen.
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

# The manual pages live beside the code of their program. Debian wants them compressed with gzip -9n (no name,
# no time stamp, so that the same page always gives the same bytes); where gzip is missing they go in plain.
if(NOT WIN32)
    find_program(KASJER_GZIP gzip)
    set(KASJER_MAN_PAGES)
    if(TARGET kasjer-cli)
        list(APPEND KASJER_MAN_PAGES "${PROJECT_SOURCE_DIR}/src/cli/kasjer-cli.1")
    endif()
    if(TARGET kasjer)
        list(APPEND KASJER_MAN_PAGES "${PROJECT_SOURCE_DIR}/src/ui/kasjer.1")
    endif()
    set(KASJER_MAN_OUTPUTS)
    foreach(page IN LISTS KASJER_MAN_PAGES)
        get_filename_component(name "${page}" NAME)
        set(copy "${CMAKE_BINARY_DIR}/man/${name}")
        if(KASJER_GZIP)
            add_custom_command(OUTPUT "${copy}.gz"
                               COMMAND ${CMAKE_COMMAND} -E copy "${page}" "${copy}"
                               COMMAND "${KASJER_GZIP}" -9nf "${copy}"
                               DEPENDS "${page}"
                               COMMENT "Compressing the manual page ${name}"
                               VERBATIM)
            list(APPEND KASJER_MAN_OUTPUTS "${copy}.gz")
        else()
            list(APPEND KASJER_MAN_OUTPUTS "${page}")
        endif()
    endforeach()
    if(KASJER_MAN_OUTPUTS)
        add_custom_target(kasjer_man_pages ALL DEPENDS ${KASJER_MAN_OUTPUTS})
        install(FILES ${KASJER_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kasjer)
    endif()
endif()

# What Debian asks of every package: the copyright file and the changelog (a native package's changelog.gz,
# compressed like the manual pages), in share/doc/kasjer.
if(NOT WIN32 AND KASJER_INSTALL_TARGETS)
    set(KASJER_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kasjer")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
    if(KASJER_GZIP)
        add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
                           COMMAND "${KASJER_GZIP}" -9nkf "${CMAKE_BINARY_DIR}/packaging/changelog"
                           DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog"
                           COMMENT "Compressing the changelog"
                           VERBATIM)
        add_custom_target(kasjer_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
        install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION ${KASJER_DOC_DIR} COMPONENT kasjer)
    else()
        install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog" DESTINATION ${KASJER_DOC_DIR} COMPONENT kasjer)
    endif()
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION ${KASJER_DOC_DIR} COMPONENT kasjer)
endif()

# kasjer-cli listen as a systemd user service: installed, never enabled by the package (each user decides, with
# systemctl --user enable). ExecStart names the program where it really went, as the menu entry does.
if(TARGET kasjer-cli AND NOT WIN32)
    install(CODE "
        set(KASJER_CLI_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kasjer-cli\")
        configure_file(\"${PROJECT_SOURCE_DIR}/packaging/kasjer-listen.service.in\"
                       \"${CMAKE_BINARY_DIR}/packaging/kasjer-listen.service\" @ONLY)
        configure_file(\"${PROJECT_SOURCE_DIR}/packaging/kasjer-web.service.in\"
                       \"${CMAKE_BINARY_DIR}/packaging/kasjer-web.service\" @ONLY)
        " COMPONENT kasjer)
    install(FILES "${CMAKE_BINARY_DIR}/packaging/kasjer-listen.service"
            DESTINATION lib/systemd/user COMPONENT kasjer)
    if(TARGET kasjer_web)
        install(FILES "${CMAKE_BINARY_DIR}/packaging/kasjer-web.service"
                DESTINATION lib/systemd/user COMPONENT kasjer)
    endif()
endif()

set(CPACK_PACKAGE_NAME "kasjer")
set(CPACK_PACKAGE_VENDOR "Norvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvex kasjer - reports from banknote and voucher counting machines")
# Debian's lines of the long description are 80 characters at most.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Receives the printouts of Norvex counting machines over a serial line,\n"
    "stores each count as a report in a local SQLite database, prints reports\n"
    "and exports serial numbers. kasjer-cli listen runs the background\n"
    "reception without a window.")
set(CPACK_PACKAGE_CONTACT "Norvex <biuro@norvex.pl>")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
# Qt's own libraries come from dpkg-shlibdeps; what the programs load at run time is named here, since no binary
# links against it: the SQLite driver (every desk needs it). The platform, TLS, print and image plugins come
# with libqt6gui6 and libqt6network6, which the scan finds. Optional: the PostgreSQL driver (the central record
# only; the program names the package when it is missing) and Qt's Polish texts for its own dialogs (English
# without them). test_packaging checks this list against what the programs really load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql, qt6-translations-l10n")
include(CPack)
