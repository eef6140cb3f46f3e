# ostrel_target_hex(<target> <hex file> [OUTPUT <c file>] [SOURCE] [NAME <name>]
#                   [CONST | PROGMEM])
#
# Converts an Intel HEX file into C with Ostrel when <target> is built, and lets the target's
# sources include the result as "<c file>": by default the HEX file's name with its last
# extension replaced by .c, made in the current binary directory. With SOURCE, the C file is
# instead compiled as a source of the target, through a file beside it that includes
# <ostrel/intel_hex_record.h> first; the target's code then declares the array
# `extern INTEL_HEX_RECORD tevraHex[];`. The target also gets Ostrel::Records, so that its
# sources include <ostrel/intel_hex_record.h>, which defines the record type. Editing the HEX
# file regenerates the C file and rebuilds what includes it. A relative <hex file> is taken
# from the current source directory.
#
# NAME names the array <name> instead of tevraHex; CONST makes it const, which a device keeps
# in flash (.rodata); PROGMEM makes it const and PROGMEM, in an AVR's flash, for a loader that
# defines OSTREL_RECORDS_IN_PROGMEM. With any of them, "<c file>" is a file of two #defines
# around the converted records, "<c file>.records". With SOURCE and NAME, the target's code
# includes "<name>.h", which declares the array and its count, `extern const size_t
# <name>Count;`: each image is then compiled once, in an object of its own, and a change of
# the code that uses it compiles none of them again.
#
# The conversions run an Ostrel of the build machine: OSTREL_EXECUTABLE when it is set; else
# the package's or the build's own Ostrel when it runs here, or when CMAKE_CROSSCOMPILING_EMULATOR
# runs it; else, in a cross build, an Ostrel found on the build machine's PATH. With none of
# them, configure stops and says what to set: an Ostrel made for another machine is never run.
#
# Run as a script by the build (cmake -DOSTREL=... -DHEX=... -DOUTPUT=... -P this file), it
# does one conversion.
#
# Neither ever writes C over the HEX file: configure stops when OUTPUT is the HEX file, by its
# path with links resolved or by device and inode, and the build's rename never replaces a file
# whose first 4 KiB hold a line of Intel HEX text, as Ostrel itself refuses to.

# Its own policies, whatever cmake_minimum_required the project that loads it gives (or none):
# the functions defined here keep them when they are called.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.31)

if(CMAKE_SCRIPT_MODE_FILE)
  # Written under a name of the output's own and renamed when whole, so that a failed
  # conversion leaves neither a half-written file nor a C file that looks up to date.
  get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_dir}")
  set(part "${OUTPUT}.part")
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  execute_process(COMMAND ${emulator} "${OSTREL}" "${HEX}" "${part}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE complaint
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status STREQUAL "0")
    file(REMOVE "${part}")
    # Ostrel fails with 1 to 4 and a message of its own; anything else is the system's.
    if(status MATCHES "^[1-4]$" AND NOT said STREQUAL "")
      message(FATAL_ERROR "Ostrel could not convert ${HEX}: ${said} (status ${status})")
    endif()
    if(status MATCHES "^[0-9]+$")
      set(status "status ${status}")
    endif()
    message(FATAL_ERROR "Ostrel could not be run to convert ${HEX}: ${emulator} ${OSTREL}: "
                        "${status} ${complaint}")
  endif()
  # A record's colon and the eight digits of its byte count, address and type, at a line's
  # start after white space; file(STRINGS) also parts lines at the other control characters.
  if(EXISTS "${OUTPUT}" AND NOT IS_DIRECTORY "${OUTPUT}")
    file(STRINGS "${OUTPUT}" hex_lines LIMIT_INPUT 4096
         REGEX "^[ \t]*:[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]")
    if(hex_lines)
      file(REMOVE "${part}")
      message(FATAL_ERROR "Ostrel could not convert ${HEX}: Source and destination are the same "
                          "file (${OUTPUT} holds Intel HEX text, which is never replaced)")
    endif()
  endif()
  file(RENAME "${part}" "${OUTPUT}")
  cmake_policy(POP)
  return()
endif()

set_property(GLOBAL PROPERTY OSTREL_GENERATE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
set_property(GLOBAL PROPERTY OSTREL_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")

# A processor's name as CMake spells it on every system.
function(_ostrel_processor name out)
  string(TOLOWER "${name}" name)
  if(name STREQUAL "amd64")
    set(name x86_64)
  elseif(name STREQUAL "arm64")
    set(name aarch64)
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Whether two paths name one file: the same path once links are resolved, or, where the build
# machine's stat tells them, the same device and inode (a hard link).
function(_ostrel_same_file a b out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${a}" OR NOT EXISTS "${b}")
    return()
  endif()
  file(REAL_PATH "${a}" real_a)
  file(REAL_PATH "${b}" real_b)
  if(real_a STREQUAL real_b)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_HOST_UNIX)
    # GNU's stat, then the BSDs' and macOS's.
    foreach(format "-c;%d:%i" "-f;%d:%i")
      execute_process(COMMAND stat -L ${format} "${a}" "${b}" RESULT_VARIABLE status
                      OUTPUT_VARIABLE identities ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(status EQUAL 0)
        string(REPLACE "\n" ";" identities "${identities}")
        list(LENGTH identities count)
        if(count EQUAL 2)
          list(GET identities 0 identity_a)
          list(GET identities 1 identity_b)
          if(identity_a STREQUAL identity_b)
            set(${out} TRUE PARENT_SCOPE)
          endif()
          return()
        endif()
      endif()
    endforeach()
  endif()
endfunction()

# Stops configure when the Ostrel given is no program that can be run, rather than leave the
# build to fail with a rule that nothing makes.
function(_ostrel_check_executable program)
  if(NOT EXISTS "${program}")
    set(reason "it does not exist")
  elseif(IS_DIRECTORY "${program}")
    set(reason "it is a folder")
  elseif(CMAKE_HOST_UNIX)
    execute_process(COMMAND test -x "${program}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(reason "it is not executable")
    endif()
  endif()
  if(DEFINED reason)
    message(FATAL_ERROR "ostrel_target_hex: OSTREL_EXECUTABLE is ${program}, but ${reason}. "
                        "Give the path of an Ostrel that this build machine can run.")
  endif()
endfunction()

# The Ostrel that conversions run, and the emulator that runs it ("" for none), as told at
# the top of this file.
function(_ostrel_program program_out emulator_out)
  set(${emulator_out} "" PARENT_SCOPE)
  if(OSTREL_EXECUTABLE)
    _ostrel_check_executable("${OSTREL_EXECUTABLE}")
    set(${program_out} "${OSTREL_EXECUTABLE}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(system Ostrel::Ostrel OSTREL_SYSTEM)
  get_target_property(processor Ostrel::Ostrel OSTREL_PROCESSOR)
  _ostrel_processor("${processor}" processor)
  _ostrel_processor("${CMAKE_HOST_SYSTEM_PROCESSOR}" host_processor)
  _ostrel_processor("${CMAKE_SYSTEM_PROCESSOR}" target_processor)
  if(NOT system OR system STREQUAL CMAKE_HOST_SYSTEM_NAME AND processor STREQUAL host_processor)
    set(${program_out} "$<TARGET_FILE:Ostrel::Ostrel>" PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR AND system STREQUAL CMAKE_SYSTEM_NAME
     AND processor STREQUAL target_processor)
    set(${program_out} "$<TARGET_FILE:Ostrel::Ostrel>" PARENT_SCOPE)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    # Wine itself, as a toolchain of the user's own may give it: its first starts, made
    # together by a parallel build, are made safe as the MinGW-w64 toolchain file makes them.
    list(GET emulator 0 first)
    get_filename_component(first "${first}" NAME)
    if(first MATCHES "^wine(64)?$")
      get_property(wine_run GLOBAL PROPERTY OSTREL_WINE_RUN)
      list(PREPEND emulator sh "${wine_run}")
    endif()
    string(REPLACE ";" "|" emulator "${emulator}")
    set(${emulator_out} "${emulator}" PARENT_SCOPE)
    return()
  endif()
  find_program(OSTREL_EXECUTABLE Ostrel NO_CMAKE_FIND_ROOT_PATH
               DOC "An Ostrel of the build machine, for ostrel_target_hex to run")
  if(OSTREL_EXECUTABLE)
    message(STATUS "ostrel_target_hex converts with the build machine's ${OSTREL_EXECUTABLE}")
    set(${program_out} "${OSTREL_EXECUTABLE}" PARENT_SCOPE)
    return()
  endif()
  message(FATAL_ERROR
          "ostrel_target_hex: this Ostrel is a program for ${system} on ${processor}, which "
          "this build machine (${CMAKE_HOST_SYSTEM_NAME} on ${host_processor}) cannot run, and "
          "no Ostrel was found on its PATH. Build Ostrel for this machine and give it as "
          "-DOSTREL_EXECUTABLE=<path>/Ostrel, or set CMAKE_CROSSCOMPILING_EMULATOR.")
endfunction()

# The qualifiers that CONST or PROGMEM give the array, and a line that PROGMEM needs first.
function(_ostrel_placement const progmem qualifiers_out include_out)
  set(qualifiers "")
  set(include "")
  if(progmem)
    set(qualifiers "const PROGMEM ")
    set(include "#include <avr/pgmspace.h>\n")
  elseif(const)
    set(qualifiers "const ")
  endif()
  set(${qualifiers_out} "${qualifiers}" PARENT_SCOPE)
  set(${include_out} "${include}" PARENT_SCOPE)
endfunction()

# The file that the target includes: Ostrel's records under the array's name and qualifiers.
# The qualifiers come through the type's name, which begins the text.
function(_ostrel_wrap output records name qualifiers include)
  get_filename_component(records_name "${records}" NAME)
  set(text "/* Made by ostrel_target_hex: the array ${name}, from ${records_name}. */\n${include}")
  string(APPEND text "#define tevraHex ${name}\n")
  if(qualifiers)
    string(APPEND text "#define INTEL_HEX_RECORD ${qualifiers}INTEL_HEX_RECORD\n")
  endif()
  string(APPEND text "#include \"${records_name}\"\n")
  if(qualifiers)
    string(APPEND text "#undef INTEL_HEX_RECORD\n")
  endif()
  string(APPEND text "#undef tevraHex\n")
  file(GENERATE OUTPUT "${output}" CONTENT "${text}")
endfunction()

# The header that declares a named array compiled apart, and its count, for C and C++.
function(_ostrel_declare header name qualifiers include)
  string(TOUPPER "OSTREL_IMAGE_${name}_H" guard)
  file(GENERATE OUTPUT "${header}" CONTENT
"/* Made by ostrel_target_hex: the array ${name}, compiled apart, and its count. */
#ifndef ${guard}
#define ${guard}
#include <ostrel/intel_hex_record.h>
${include}#ifdef __cplusplus
extern \"C\" {
#endif
extern ${qualifiers}INTEL_HEX_RECORD ${name}[];
extern const size_t ${name}Count;
#ifdef __cplusplus
}
#endif
#endif
")
endfunction()

# Compiles the generated file as a source of the target: it has no #include of its own, so a
# file beside it includes the header first, then it; a named array's header comes before it,
# so that the array and its count take the header's linkage. In C where the project has C,
# else as C++, which takes the same text.
function(_ostrel_compile_apart target output depends header name)
  get_filename_component(file_name "${output}" NAME)
  set(unit "${output}.unit.c")
  set(text "/* Made by ostrel_target_hex: ${file_name}, compiled as a source of its own. */\n#include <ostrel/intel_hex_record.h>\n")
  if(header)
    get_filename_component(header_name "${header}" NAME)
    string(APPEND text "#include \"${header_name}\"\n")
  endif()
  string(APPEND text "#include \"${file_name}\"\n")
  if(header)
    string(APPEND text "const size_t ${name}Count = sizeof ${name} / sizeof ${name}[0];\n")
  endif()
  file(GENERATE OUTPUT "${unit}" CONTENT "${text}")
  target_sources(${target} PRIVATE "${unit}")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(language C)
  list(FIND languages C has_c)
  if(has_c EQUAL -1)
    set(language CXX)
  endif()
  set_source_files_properties("${unit}" TARGET_DIRECTORY ${target} PROPERTIES
                              GENERATED TRUE LANGUAGE ${language} OBJECT_DEPENDS "${depends}")
endfunction()

function(ostrel_target_hex target hex)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SOURCE;CONST;PROGMEM" "OUTPUT;NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_target_hex: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED arg_NAME)
    string(MAKE_C_IDENTIFIER "${arg_NAME}" identifier)
    if(NOT identifier STREQUAL arg_NAME OR arg_NAME STREQUAL "")
      message(FATAL_ERROR "ostrel_target_hex: NAME ${arg_NAME} is no C name: give letters, "
                          "digits and underscores, not beginning with a digit")
    endif()
  endif()
  set(hex_as_given "${hex}")
  get_filename_component(hex "${hex}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_OUTPUT)
    get_filename_component(name "${hex}" NAME_WLE)
    set(arg_OUTPUT "${name}.c")
  endif()
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  _ostrel_same_file("${hex}" "${output}" output_is_hex)
  if(output_is_hex OR hex STREQUAL output)
    message(FATAL_ERROR "ostrel_target_hex: the OUTPUT ${output} is the HEX file ${hex} "
                        "itself, which its C would overwrite: give the C file another name, "
                        "for example OUTPUT <name>.c")
  endif()
  get_filename_component(output_dir "${output}" DIRECTORY)
  # Wrapped, the records are converted beside the file that the target includes.
  set(wrapped FALSE)
  if(DEFINED arg_NAME OR arg_CONST OR arg_PROGMEM)
    set(wrapped TRUE)
    set(included "${output}")
    set(output "${output}.records")
    set(arg_OUTPUT "${arg_OUTPUT}.records")
  endif()

  # One converting target per output, however many targets use it: two targets that each
  # ran the conversion would write the same files at once in a parallel build.
  get_filename_component(output_name "${output}" NAME)
  string(MD5 output_hash "${output}")
  string(SUBSTRING "${output_hash}" 0 8 output_hash)
  string(MAKE_C_IDENTIFIER "ostrel_${output_name}_${output_hash}" converter)
  if(TARGET ${converter})
    get_target_property(converted_hex ${converter} OSTREL_HEX)
    if(NOT converted_hex STREQUAL hex)
      message(FATAL_ERROR "ostrel_target_hex: ${output} is already made from "
                          "${converted_hex}, so ${hex} cannot be converted into it too: give "
                          "one of them another name with OUTPUT, for example "
                          "ostrel_target_hex(${target} ${hex_as_given} OUTPUT <name>.c)")
    endif()
  else()
    get_property(script GLOBAL PROPERTY OSTREL_GENERATE_SCRIPT)
    _ostrel_program(program emulator)
    if(program STREQUAL "$<TARGET_FILE:Ostrel::Ostrel>")
      set(program_dependency Ostrel::Ostrel)
    else()
      set(program_dependency "${program}")
    endif()
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" "-DOSTREL=${program}" "-DHEX=${hex}" "-DOUTPUT=${output}"
              "-DEMULATOR=${emulator}" -P "${script}"
      DEPENDS "${hex}" ${program_dependency} "${script}"
      COMMENT "Converting ${hex_as_given} into ${arg_OUTPUT} with Ostrel"
      VERBATIM)
    add_custom_target(${converter} DEPENDS "${output}")
    set_target_properties(${converter} PROPERTIES OSTREL_HEX "${hex}")
  endif()
  add_dependencies(${target} ${converter})
  target_include_directories(${target} PRIVATE "${output_dir}")
  set(header "")
  set(name tevraHex)
  if(wrapped)
    if(DEFINED arg_NAME)
      set(name "${arg_NAME}")
    endif()
    _ostrel_placement("${arg_CONST}" "${arg_PROGMEM}" qualifiers include)
    _ostrel_wrap("${included}" "${output}" "${name}" "${qualifiers}" "${include}")
    if(arg_SOURCE AND DEFINED arg_NAME)
      set(header "${output_dir}/${name}.h")
      _ostrel_declare("${header}" "${name}" "${qualifiers}" "${include}")
    endif()
  endif()
  if(arg_SOURCE)
    if(wrapped)
      _ostrel_compile_apart(${target} "${included}" "${included};${output}" "${header}" "${name}")
    else()
      _ostrel_compile_apart(${target} "${output}" "${output}" "" "")
    endif()
  endif()
  # The record type's header, <ostrel/intel_hex_record.h>. Appended to the property rather
  # than given to target_link_libraries, which would refuse a target whose project links it
  # with the plain signature.
  get_target_property(linked ${target} LINK_LIBRARIES)
  if(NOT "Ostrel::Records" IN_LIST linked)
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES Ostrel::Records)
  endif()
endfunction()

cmake_policy(POP)
