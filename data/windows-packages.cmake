# Makes the Windows zip and MSI from one staged installation, so that the install rules are the only list
# of the files fumo needs. Run by the target fumo_windows_packages (data/CMakeLists.txt) with
# BUILD_DIR, VERSION, NAME, WXS, ICON, WIXL and WIXL_HEAT; writes BUILD_DIR/NAME.zip and BUILD_DIR/NAME.msi.
set(work ${BUILD_DIR}/package)
set(stage ${work}/${NAME})
file(REMOVE_RECURSE ${work})
file(REMOVE ${BUILD_DIR}/${NAME}.zip ${BUILD_DIR}/${NAME}.msi)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage} --strip COMMAND_ERROR_IS_FATAL ANY)

# The zip unpacks to one folder that holds bin\fumo.exe and share\fumo.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${BUILD_DIR}/${NAME}.zip --format=zip ${NAME}
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)

# wixl-heat turns the staged files into components under the program folder; its identifiers and
# component GUIDs follow from the paths, so they stay the same from one build to the next.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${work} ${stage}/*)
list(SORT files)
list(JOIN files "\n" file_list)
file(WRITE ${work}/files.txt "${file_list}\n")
execute_process(COMMAND ${WIXL_HEAT} --prefix ${NAME}/ --component-group Files --var var.SourceDir
                        --directory-ref INSTALLDIR --win64
                INPUT_FILE ${work}/files.txt OUTPUT_FILE ${work}/files.wxs WORKING_DIRECTORY ${work}
                COMMAND_ERROR_IS_FATAL ANY)

# wixl resolves source files relative to its working folder only (an absolute path is not found).
file(COPY_FILE ${ICON} ${work}/fumo.ico)
execute_process(COMMAND ${WIXL} --arch x64 -D Win64=yes -D Version=${VERSION} -D SourceDir=${NAME}
                        -D IconFile=fumo.ico -o ${BUILD_DIR}/${NAME}.msi ${WXS} files.wxs
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Windows packages: ${BUILD_DIR}/${NAME}.zip, ${BUILD_DIR}/${NAME}.msi")
