# Cross build for 64-bit Windows with Debian's MinGW-w64, chain-loaded by the qt.toolchain.cmake of a Qt built
# for Windows:
#   cmake -DCMAKE_TOOLCHAIN_FILE=<Qt for Windows>/lib/cmake/Qt6/qt.toolchain.cmake \
#         -DQT_CHAINLOAD_TOOLCHAIN_FILE=<this file> -DQT_HOST_PATH=/usr \
#         -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake ...
# (scripts/windows does this). ctest runs the Windows programs through Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

# ctest runs each Windows program through Wine, under the harness that gives it pseudo-terminals as COM
# ports. The wine package puts `wine` on the PATH; wine64 alone installs only /usr/lib/wine/wine64.
find_program(FUMO_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(FUMO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(FUMO_WINE AND FUMO_PYTHON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FUMO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/serial-harness.py
                                      ${FUMO_WINE})
endif()
