# What the Linux cross toolchain files share; each sets first OSTREL_CROSS_PROCESSOR, the
# processor, and, where they are not named after it, OSTREL_CROSS_PREFIX, the triplet of its
# Debian cross compiler (g++-<triplet>, by default <processor>-linux-gnu), and
# OSTREL_CROSS_QEMU, the processor's qemu-user (by default qemu-<processor>). Where qemu-user is
# installed (Debian: qemu-user), the build runs the target's programs through it, with the
# cross compiler's libraries, unless CMAKE_CROSSCOMPILING_EMULATOR is given (empty for none).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${OSTREL_CROSS_PROCESSOR})

if(NOT OSTREL_CROSS_PREFIX)
  set(OSTREL_CROSS_PREFIX ${OSTREL_CROSS_PROCESSOR}-linux-gnu)
endif()
if(NOT OSTREL_CROSS_QEMU)
  set(OSTREL_CROSS_QEMU qemu-${OSTREL_CROSS_PROCESSOR})
endif()
set(CMAKE_C_COMPILER ${OSTREL_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${OSTREL_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(OSTREL_QEMU ${OSTREL_CROSS_QEMU})
if(OSTREL_QEMU AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_QEMU} -L /usr/${OSTREL_CROSS_PREFIX})
endif()
