# Cross-builds Ostrel for 32-bit Arm Linux with hardware floating point, as Raspberry Pi OS
# and Debian's armhf run (Debian: g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(OSTREL_CROSS_PROCESSOR armhf)
set(OSTREL_CROSS_PREFIX arm-linux-gnueabihf)
set(OSTREL_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
