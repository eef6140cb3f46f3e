# Cross-builds Ostrel for 32-bit x86 Linux (Debian: g++-i686-linux-gnu):
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(OSTREL_CROSS_PROCESSOR i686)
set(OSTREL_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
