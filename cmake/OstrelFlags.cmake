# ostrel_flags(<target>): Ostrel's flags, set on each of its own targets and on nothing else,
# so that a parent project's flags, directory options and variables stay as they are:
# - C++17 without extensions, and the compiler's warnings;
# - AddressSanitizer and UndefinedBehaviorSanitizer when OSTREL_SANITIZE or OSTREL_FUZZ asks,
#   with the assertions kept on, and coverage for the fuzzer;
# - the optimizer's Release flags inside a project that asks for no build type;
# - a position-independent program, and the hardening that distributions build with, for the
#   languages that the target compiles (C++, and C for the example): stack protection, stack
#   clash protection, control-flow protection on x86-64, fortified libc calls in optimized
#   builds, and read-only relocations bound at start. A packager's own choice of any of them
#   in CFLAGS, CXXFLAGS or LDFLAGS is left to win. Windows programs get none: MinGW-w64's stack
#   protection needs a library of its own, and its linker marks programs for ASLR and DEP;
# - on the POSIX systems, 64-bit file sizes and offsets, and 64-bit times where the C library
#   has them (glibc 2.34 and later), so that a 32-bit build opens files of 2 GiB and more and
#   files dated after 2038.

# Its own policies, whatever cmake_minimum_required the project that loads it gives (or none):
# the functions defined here keep them when they are called.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.31)

include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# Whether the C library gives 64-bit times to a 32-bit build that asks for them; a 64-bit
# build has them already.
function(_ostrel_has_64_bit_times out)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  check_cxx_source_compiles("#include <ctime>
static_assert(sizeof(time_t) == 8, \"64-bit times\");
int main() { return 0; }" OSTREL_HAS_64_BIT_TIMES)
  set(${out} ${OSTREL_HAS_64_BIT_TIMES} PARENT_SCOPE)
endfunction()

# The hardening flags for one language that the compiler takes and the packager has not
# chosen for themselves, found once; fortification only where `optimized` holds.
function(_ostrel_hardening language optimized out)
  set(flags "")
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(REGEX REPLACE "-strong$" "" family "${flag}")
    if(CMAKE_${language}_FLAGS MATCHES "${family}")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "OSTREL_${language}_HAS${flag}" has_flag)
    check_compiler_flag(${language} ${flag} ${has_flag})
    if(${has_flag})
      list(APPEND flags ${flag})
    endif()
  endforeach()
  if(NOT CMAKE_${language}_FLAGS MATCHES "_FORTIFY_SOURCE" AND NOT OSTREL_SANITIZE
     AND NOT OSTREL_FUZZ)
    # Fortification needs the optimizer; the sanitizers check the same calls their own way.
    list(APPEND flags "$<${optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  set(${out} "$<$<COMPILE_LANGUAGE:${language}>:${flags}>" PARENT_SCOPE)
endfunction()

function(ostrel_flags target)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON
                                             CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()

  if(OSTREL_SANITIZE OR OSTREL_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer -UNDEBUG)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(OSTREL_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()

  # Optimized: a Release-like configuration, or Release flags where none is asked for.
  set(optimized "$<OR:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<BOOL:${OSTREL_OPTIMIZE_ALONE}>>")
  if(OSTREL_OPTIMIZE_ALONE)
    separate_arguments(release_flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS_RELEASE}")
    target_compile_options(${target} PRIVATE ${release_flags})
  endif()

  if(WIN32 OR MSVC)
    return()
  endif()
  target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
  _ostrel_has_64_bit_times(times)
  if(times)
    target_compile_definitions(${target} PRIVATE _TIME_BITS=64)
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  foreach(language IN ITEMS C CXX)
    if(language IN_LIST languages)
      _ostrel_hardening(${language} "${optimized}" hardening)
      target_compile_options(${target} PRIVATE ${hardening})
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT CMAKE_EXE_LINKER_FLAGS MATCHES "relro")
    check_linker_flag(CXX "LINKER:-z,relro,-z,now" OSTREL_LINKER_HAS_RELRO_NOW)
    if(OSTREL_LINKER_HAS_RELRO_NOW)
      target_link_options(${target} PRIVATE "LINKER:-z,relro,-z,now")
    endif()
  endif()
endfunction()

cmake_policy(POP)
