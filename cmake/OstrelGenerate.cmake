# ostrel_target_hex(<target> <hex file> [OUTPUT <c file>])
#
# Converts an Intel HEX file into C with Ostrel when <target> is built, and lets the target's
# sources include the result as "<c file>": by default the HEX file's name with its last
# extension replaced by .c, made in the current binary directory. Editing the HEX file
# regenerates the C file and rebuilds what includes it. A relative <hex file> is taken from
# the current source directory.
#
# Run as a script by the build (cmake -DOSTREL=... -DHEX=... -DOUTPUT=... -P this file), it
# does one conversion.

if(CMAKE_SCRIPT_MODE_FILE)
  # Written under a name of the output's own and renamed when whole, so that a failed
  # conversion leaves neither a half-written file nor a C file that looks up to date.
  get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_dir}")
  set(part "${OUTPUT}.part")
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  execute_process(COMMAND ${emulator} "${OSTREL}" "${HEX}" "${part}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status STREQUAL "0")
    file(REMOVE "${part}")
    message(FATAL_ERROR "Ostrel could not convert ${HEX}: ${said} (status ${status})")
  endif()
  file(RENAME "${part}" "${OUTPUT}")
  return()
endif()

set_property(GLOBAL PROPERTY OSTREL_GENERATE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(ostrel_target_hex target hex)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_target_hex: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(hex_as_given "${hex}")
  get_filename_component(hex "${hex}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_OUTPUT)
    get_filename_component(name "${hex}" NAME_WLE)
    set(arg_OUTPUT "${name}.c")
  endif()
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)

  # One converting target per output, however many targets use it: two targets that each
  # ran the conversion would write the same files at once in a parallel build.
  get_filename_component(output_name "${output}" NAME)
  string(MD5 output_hash "${output}")
  string(SUBSTRING "${output_hash}" 0 8 output_hash)
  string(MAKE_C_IDENTIFIER "ostrel_${output_name}_${output_hash}" converter)
  if(TARGET ${converter})
    get_target_property(converted_hex ${converter} OSTREL_HEX)
    if(NOT converted_hex STREQUAL hex)
      message(FATAL_ERROR "ostrel_target_hex: ${output} is already made from ${converted_hex}")
    endif()
  else()
    get_property(script GLOBAL PROPERTY OSTREL_GENERATE_SCRIPT)
    get_target_property(imported Ostrel::Ostrel IMPORTED)
    set(emulator "")
    if(CMAKE_CROSSCOMPILING AND NOT imported)
      string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" "-DOSTREL=$<TARGET_FILE:Ostrel::Ostrel>" "-DHEX=${hex}"
              "-DOUTPUT=${output}" "-DEMULATOR=${emulator}" -P "${script}"
      DEPENDS "${hex}" Ostrel::Ostrel "${script}"
      COMMENT "Converting ${hex_as_given} into ${arg_OUTPUT} with Ostrel"
      VERBATIM)
    add_custom_target(${converter} DEPENDS "${output}")
    set_target_properties(${converter} PROPERTIES OSTREL_HEX "${hex}")
  endif()
  add_dependencies(${target} ${converter})
  target_include_directories(${target} PRIVATE "${output_dir}")
endfunction()
