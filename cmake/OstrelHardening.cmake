# Hardening, as a distribution's build flags give it, where the toolchain has each flag: stack
# protection, stack clash protection, control-flow protection on x86-64, fortified libc
# calls in optimized builds, a position-independent program, and read-only relocations bound
# at start. The flags are put in front of CMAKE_<LANG>_FLAGS and CMAKE_EXE_LINKER_FLAGS, so
# that a packager's own CFLAGS, CXXFLAGS and LDFLAGS come after them and win. Windows
# programs get none: MinGW-w64's stack protection needs a library of its own, and its linker
# marks programs for ASLR and DEP already. Included by the top CMakeLists.txt.
include(CheckCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

if(NOT WIN32 AND NOT MSVC)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  foreach(language IN LISTS languages)
    if(NOT language MATCHES "^(C|CXX)$")
      continue()
    endif()
    set(hardening "")
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
      string(MAKE_C_IDENTIFIER "OSTREL_${language}_HAS${flag}" has_flag)
      check_compiler_flag(${language} ${flag} ${has_flag})
      if(${has_flag})
        string(APPEND hardening "${flag} ")
      endif()
    endforeach()
    set(CMAKE_${language}_FLAGS "${hardening}${CMAKE_${language}_FLAGS}")

    # Fortification needs the optimizer; the sanitizers check the same calls their own way.
    # A packager's or compiler's own choice of it is left alone.
    if(NOT OSTREL_SANITIZE AND NOT OSTREL_FUZZ AND NOT CMAKE_${language}_FLAGS MATCHES "_FORTIFY_SOURCE")
      foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
        set(CMAKE_${language}_FLAGS_${config}
            "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 ${CMAKE_${language}_FLAGS_${config}}")
      endforeach()
    endif()
  endforeach()

  check_linker_flag(CXX "LINKER:-z,relro,-z,now" OSTREL_LINKER_HAS_RELRO_NOW)
  if(OSTREL_LINKER_HAS_RELRO_NOW)
    set(CMAKE_EXE_LINKER_FLAGS "-Wl,-z,relro,-z,now ${CMAKE_EXE_LINKER_FLAGS}")
  endif()
endif()
