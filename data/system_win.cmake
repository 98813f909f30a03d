# What fumo needs around it on Windows: the icon, version information and manifest in fumo.exe, the
# libraries and plug-ins it takes along, their licences, and the zip and the MSI.
# Qt for Windows has no SVG support here: the icon goes into the program as PNG renditions
# (:/fumo/fumo-<size>.png) made from the SVG on the build machine, and into the .exe as an ICO
# through fumo.rc, so that Explorer and the Start menu show it.
find_program(FUMO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(FUMO_ICOTOOL icotool REQUIRED)
set(FUMO_ICON_PNGS)
foreach(size 16 24 32 48 64 128 256)
    add_custom_command(OUTPUT fumo-${size}.png
        COMMAND ${FUMO_RSVG_CONVERT} -w ${size} -h ${size} -o fumo-${size}.png
                ${CMAKE_CURRENT_SOURCE_DIR}/fumo.svg
        DEPENDS fumo.svg VERBATIM)
    list(APPEND FUMO_ICON_PNGS ${CMAKE_CURRENT_BINARY_DIR}/fumo-${size}.png)
endforeach()
# The sizes Explorer asks for; 256 px goes in as PNG, as Windows expects it.
add_custom_command(OUTPUT fumo.ico
    COMMAND ${FUMO_ICOTOOL} -c -o fumo.ico fumo-16.png fumo-24.png fumo-32.png fumo-48.png
            --raw=fumo-256.png
    DEPENDS ${FUMO_ICON_PNGS} VERBATIM)
add_custom_target(fumo_icon_files DEPENDS fumo.ico ${FUMO_ICON_PNGS})
qt_add_resources(fumo_resources fumo_icon PREFIX /fumo BASE ${CMAKE_CURRENT_BINARY_DIR}
                 FILES ${FUMO_ICON_PNGS})

# fumo.exe's version information and manifest. The version is the project's, in the four numbers
# Windows wants; the copyright line is the one of the copyright file.
set(FUMO_PRODUCT_NAME "Fumolex Transfer Software")
set(FUMO_FILE_DESCRIPTION "Fumolex Transfer Software")
set(FUMO_COMPANY "fumo developers")
file(STRINGS copyright FUMO_COPYRIGHT REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: (.*)$" "Copyright \\1" FUMO_COPYRIGHT "${FUMO_COPYRIGHT}")
set(numbers)
foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
        list(APPEND numbers 0)
    else()
        list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
endforeach()
list(JOIN numbers "," FUMO_VERSION_COMMAS)
list(JOIN numbers "." FUMO_VERSION_DOTS)
set(FUMO_ICO ${CMAKE_CURRENT_BINARY_DIR}/fumo.ico)
set(FUMO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/fumo.exe.manifest)
configure_file(fumo.exe.manifest.in fumo.exe.manifest @ONLY)
configure_file(fumo.rc.in fumo.rc @ONLY)
# The program file carries its icon, version information and manifest: fumo.rc, which takes them in.
function(fumo_add_program_resources target)
    set(folder ${PROJECT_BINARY_DIR}/data)
    target_sources(${target} PRIVATE ${folder}/fumo.rc)
    set_source_files_properties(${folder}/fumo.rc PROPERTIES
                                OBJECT_DEPENDS "${folder}/fumo.ico;${folder}/fumo.exe.manifest")
    add_dependencies(${target} fumo_icon_files)
endfunction()
# What Explorer and the loader read from fumo.exe, taken out of the built file by the build machine's
# wrestool and Python: a check of the cross build (scripts/windows). A build on Windows leaves it out.
if(BUILD_TESTING AND CMAKE_CROSSCOMPILING)
    find_program(FUMO_WRESTOOL wrestool REQUIRED)
    add_test(NAME windows_resources
             COMMAND ${FUMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/wine/resources.py ${FUMO_WRESTOOL}
                     $<TARGET_FILE:fumo> ${PROJECT_VERSION} "${FUMO_PRODUCT_NAME}"
                     "${FUMO_FILE_DESCRIPTION}" "${FUMO_COPYRIGHT}")
elseif(BUILD_TESTING)
    message(STATUS "The check of fumo.exe's resources is left out: it runs in the cross build")
endif()

# What fumo.exe needs beside it on a PC without Qt: the Qt libraries it links, the plug-ins Qt loads
# at run time (the Windows platform and the native styles: windows11 on Windows 11, windowsvista on
# Windows 10) in the folders beside the program where Qt looks for them, and MinGW's C++ runtime.
# help.rtf and feedback.rtf go to ../share/fumo (textwin/).
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QModernWindowsStylePlugin
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        # The compiler answers with the bare name when it has no such file.
        if(NOT IS_ABSOLUTE "${dll_path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}")
        endif()
        install(FILES ${dll_path} TYPE BIN)
    endforeach()
endif()
# The licences of what the packages carry beside fumo: Qt under the LGPL 3 (which builds on the GPL 3),
# GCC's C++ runtime under the GPL 3 with its runtime library exception, MinGW-w64's winpthreads. A cross
# build takes them from the Debian packages it builds with; Qt's copyright lies with Qt Core's package,
# which Debian 13 names libqt6core6t64. A build on Windows has no such files: its packages are made with
# Qt's own tools (windeployqt), with the licences of Qt's installer.
if(CMAKE_CROSSCOMPILING)
    set(FUMO_WINDOWS_LICENCES
        /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
        /usr/share/doc/libqt6core6t64/copyright=qt6-base.copyright
        /usr/share/doc/libqt6core6/copyright=qt6-base.copyright
        /usr/share/doc/gcc-mingw-w64-base/copyright=gcc-mingw-w64.copyright
        /usr/share/doc/mingw-w64-common/copyright=mingw-w64.copyright)
    # The first file there of each name; a package without one of the licences is not built.
    set(licence_names)
    set(licences_found)
    foreach(entry ${FUMO_WINDOWS_LICENCES})
        string(REPLACE "=" ";" parts ${entry})
        list(GET parts 0 source)
        list(GET parts -1 name)
        cmake_path(GET name FILENAME name)
        list(APPEND licence_names ${name})
        if(EXISTS ${source} AND NOT name IN_LIST licences_found)
            install(FILES ${source} DESTINATION ${CMAKE_INSTALL_DOCDIR}/licences RENAME ${name})
            list(APPEND licences_found ${name})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES licence_names)
    foreach(name IN LISTS licence_names)
        if(NOT name IN_LIST licences_found)
            message(FATAL_ERROR "No licence file for ${name} on this system (FUMO_WINDOWS_LICENCES)")
        endif()
    endforeach()
else()
    message(STATUS "The packages are made without the Qt and MinGW licences, "
                   "which a cross build takes from its Debian packages")
endif()

# `cmake --install --strip` strips every DLL in bin/ as it strips fumo.exe, for MinGW's runtime DLLs: they
# come with their symbols (libstdc++-6.dll is about twelve times its stripped size). The Qt for Windows's
# DLLs are stripped already, as scripts/windows-qt builds them, and come out the same.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.dll\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \${dlls} COMMAND_ERROR_IS_FATAL ANY)
    endif()")

# The zip and the MSI of that installation: `cmake --build <dir> --target fumo_windows_packages`
# (scripts/windows-package builds them and checks the MSI under Wine).
find_program(FUMO_WIXL wixl)
find_program(FUMO_WIXL_HEAT wixl-heat)
if(FUMO_WIXL AND FUMO_WIXL_HEAT)
    add_custom_target(fumo_windows_packages
        COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${CMAKE_BINARY_DIR} -D VERSION=${PROJECT_VERSION}
                -D WXS=${CMAKE_CURRENT_SOURCE_DIR}/fumo.wxs
                -D ICON=${CMAKE_CURRENT_BINARY_DIR}/fumo.ico -D WIXL=${FUMO_WIXL}
                -D WIXL_HEAT=${FUMO_WIXL_HEAT} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows-packages.cmake
        VERBATIM)
    add_dependencies(fumo_windows_packages fumo)
endif()
