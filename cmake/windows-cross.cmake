# Cross build for 64-bit Windows with Debian's MinGW-w64, chain-loaded by the qt.toolchain.cmake of a Qt built
# for Windows:
#   cmake -DCMAKE_TOOLCHAIN_FILE=<Qt for Windows>/lib/cmake/Qt6/qt.toolchain.cmake \
#         -DQT_CHAINLOAD_TOOLCHAIN_FILE=<this file> -DQT_HOST_PATH=/usr \
#         -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake ...
# (scripts/windows does this). ctest runs the Windows programs through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs each Windows program through Wine, under the harness that gives it pseudo-terminals as COM
# ports. The wine package puts `wine` on the PATH; wine64 alone installs only /usr/lib/wine/wine64.
find_program(FUMO_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(FUMO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(FUMO_WINE AND FUMO_PYTHON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FUMO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/serial-harness.py
                                      ${FUMO_WINE})
endif()
