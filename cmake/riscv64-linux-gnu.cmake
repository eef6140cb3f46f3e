# Cross-builds Ostrel for 64-bit RISC-V Linux (Debian: g++-riscv64-linux-gnu):
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(OSTREL_CROSS_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
