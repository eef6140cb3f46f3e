# Cross-builds a Windows Ostrel.exe with MinGW-w64 (Debian: g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The program is linked statically, so it needs no DLL beside it. Where Wine is installed
# (Debian: wine64), the build runs Windows programs through it, by wine-run.sh, which makes
# Wine's prefix once however many of them start together.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTREL_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${OSTREL_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${OSTREL_MINGW_PREFIX}-windres)
# No time stamp in the program's header: the same sources give the same Ostrel.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(OSTREL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(OSTREL_WINE AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${OSTREL_WINE})
endif()
