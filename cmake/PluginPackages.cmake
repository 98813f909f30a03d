# fumo_plugin_packages(OUT PLUGIN...): the Debian packages that ship the given Qt plugins (paths under Qt's
# plugin folder, such as platforms/libqxcb.so) on this system, as a Depends list. The program loads
# plugins at run time, so dpkg-shlibdeps cannot name them, and their packages differ between releases
# (Debian 13 moved the SVG plugins out of libqt6svg6 into qt6-svg-plugins). A plugin that no installed
# package ships (not a Debian system, or the package is missing) is left out, with a warning.
function(fumo_plugin_packages out)
    set(packages)
    foreach(plugin IN LISTS ARGN)
        set(file "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/${plugin}")
        execute_process(COMMAND dpkg-query --search "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE status
                        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        # "package:architecture: path"
        string(REGEX MATCH "^[^:,]+" package "${owner}")
        if(NOT status EQUAL 0 OR package STREQUAL "")
            message(WARNING "No installed package ships ${file}; the Debian package will not depend on it.")
            continue()
        endif()
        list(APPEND packages ${package})
    endforeach()
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages ", " depends)
    set(${out} "${depends}" PARENT_SCOPE)
endfunction()
