# Makes the Windows zip and MSI from one staged installation, so that the install rules are the only list
# of the files fumo needs. Run by the target fumo_windows_packages (data/CMakeLists.txt) with
# BUILD_DIR, VERSION, WXS, ICON, WIXL and WIXL_HEAT; writes BUILD_DIR/fumo-VERSION-win64.zip and .msi.
# The environment variable FUMO_PACKAGE_VERSION, when set, replaces VERSION in the packages' names and in
# the MSI: scripts/windows-package makes the same build look like an earlier release to check an upgrade.
if(DEFINED ENV{FUMO_PACKAGE_VERSION})
    set(VERSION $ENV{FUMO_PACKAGE_VERSION})
endif()
set(NAME fumo-${VERSION}-win64)
set(work ${BUILD_DIR}/package)
set(stage ${work}/${NAME})
file(REMOVE_RECURSE ${work})
file(REMOVE ${BUILD_DIR}/${NAME}.zip ${BUILD_DIR}/${NAME}.msi)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage} --strip COMMAND_ERROR_IS_FATAL ANY)

# The zip unpacks to one folder that holds bin\fumo.exe and share\fumo.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${BUILD_DIR}/${NAME}.zip --format=zip ${NAME}
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)

# wixl-heat turns the staged files into components, one group per top-level folder under the program
# folder (fumo.wxs names those folders INSTALLDIR_<name>). Its identifiers and component GUIDs follow from
# the paths, so they stay the same from one build to the next.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/*)
set(fragments)
foreach(folder ${folders})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${work} ${stage}/${folder}/*)
    list(SORT files)
    list(JOIN files "\n" file_list)
    file(WRITE ${work}/${folder}.txt "${file_list}\n")
    execute_process(COMMAND ${WIXL_HEAT} --prefix ${NAME}/${folder}/ --component-group Files_${folder}
                            --var var.SourceDir_${folder} --directory-ref INSTALLDIR_${folder} --win64
                    INPUT_FILE ${work}/${folder}.txt OUTPUT_FILE ${work}/${folder}.wxs WORKING_DIRECTORY ${work}
                    COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND fragments ${folder}.wxs)
    list(APPEND defines -D SourceDir_${folder}=${NAME}/${folder})
endforeach()

# wixl resolves source files relative to its working folder only (an absolute path is not found).
file(COPY_FILE ${ICON} ${work}/fumo.ico)
execute_process(COMMAND ${WIXL} --arch x64 -D Win64=yes -D Version=${VERSION} ${defines} -D IconFile=fumo.ico
                        -o ${BUILD_DIR}/${NAME}.msi ${WXS} ${fragments}
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Windows packages: ${BUILD_DIR}/${NAME}.zip, ${BUILD_DIR}/${NAME}.msi")
