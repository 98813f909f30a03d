# What fumo needs around it on Linux: the icon, the menu entry and the AppStream description, and what a
# Debian package carries besides the programs.
qt_add_resources(fumo_resources fumo_icon PREFIX /fumo FILES fumo.svg)

install(FILES fumo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES fumo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES com.fumolex.fumo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# A program file on Linux carries nothing more: its icon and entry are installed beside it.
function(fumo_add_program_resources target)
endfunction()

if(BUILD_TESTING)
    # Both validators print nothing for a clean file; anything they print is a finding.
    find_program(FUMO_DESKTOP_FILE_VALIDATE desktop-file-validate)
    add_test(NAME desktop_entry COMMAND ${FUMO_DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/fumo.desktop)
    set_tests_properties(desktop_entry PROPERTIES FAIL_REGULAR_EXPRESSION ".")
    find_program(FUMO_APPSTREAMCLI appstreamcli)
    # AppStream 1.0 (Debian 13) warns when no homepage is named; fumo has none to name.
    execute_process(COMMAND ${FUMO_APPSTREAMCLI} --version OUTPUT_VARIABLE FUMO_APPSTREAM_VERSION)
    string(REGEX MATCH "[0-9]+\\.[0-9]+" FUMO_APPSTREAM_VERSION "${FUMO_APPSTREAM_VERSION}")
    set(FUMO_APPSTREAM_OVERRIDES)
    if(FUMO_APPSTREAM_VERSION VERSION_GREATER_EQUAL 1.0)
        set(FUMO_APPSTREAM_OVERRIDES --override=url-homepage-missing=info)
    endif()
    add_test(NAME appstream_metainfo
             COMMAND ${FUMO_APPSTREAMCLI} validate --no-net --pedantic ${FUMO_APPSTREAM_OVERRIDES}
                     ${CMAKE_CURRENT_SOURCE_DIR}/com.fumolex.fumo.metainfo.xml)
endif()

# What a Debian package carries besides the programs: its copyright, its changelog and the manual pages,
# the last two compressed as Debian wants them (gzip -9n: no name, no time stamp).
set(FUMO_PACKAGE_MAINTAINER "fumo developers <fumo@fumolex.invalid>"
    CACHE STRING "Maintainer of the Debian package, as in its control file and changelog")
install(FILES copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(changelog.Debian.in changelog.Debian @ONLY)
add_custom_command(OUTPUT changelog.Debian.gz
    COMMAND gzip -9nc changelog.Debian > changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian VERBATIM)
set(FUMO_MANUAL_PAGES)
foreach(page fumo.1 fumo-instrument.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${page}.gz
        DEPENDS ${page} VERBATIM)
    list(APPEND FUMO_MANUAL_PAGES ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
endforeach()
add_custom_target(fumo_package_docs ALL DEPENDS changelog.Debian.gz ${FUMO_MANUAL_PAGES})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${FUMO_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME fumo)
