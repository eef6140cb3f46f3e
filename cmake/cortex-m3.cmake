# A Cortex-M3 (qemu's mps2-an385 board) with Debian's picolibc: its start file that sets up
# semihosting, so that a program's files are the build machine's, its libraries and its linker
# script, with 4 MiB of flash at 0 and of RAM at 0x20000000.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
# Its programs link only with the flags below, which a compiler check would not give.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(_picolibc /usr/lib/picolibc/arm-none-eabi)
execute_process(COMMAND arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -print-multi-directory
                OUTPUT_VARIABLE _multilib OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_multilib ${_picolibc}/lib/${_multilib})
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-m3 -mthumb -ftls-model=local-exec -isystem ${_picolibc}/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostdlib ${_multilib}/crt0-semihost.o -L${_multilib} -L${_picolibc}/lib -T picolibc.ld \
-Wl,--gc-sections -Wl,--defsym=__flash=0,--defsym=__flash_size=0x400000 \
-Wl,--defsym=__ram=0x20000000,--defsym=__ram_size=0x400000")
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,--start-group -lc -lsemihost -lgcc -Wl,--end-group")
