# ostrel_target_hex(<target> <hex file> [OUTPUT <c file>])
#
# Converts an Intel HEX file into C with Ostrel when <target> is built, and lets the target's
# sources include the result as "<c file>": by default the HEX file's name ending in .c, made
# in the current binary directory. Editing the HEX file regenerates the C file and rebuilds
# what includes it. A relative <hex file> is taken from the current source directory.
function(ostrel_target_hex target hex)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ostrel_target_hex: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(hex "${hex}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_OUTPUT)
    get_filename_component(name "${hex}" NAME_WE)
    set(arg_OUTPUT "${name}.c")
  endif()
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)

  # Written beside and then renamed, so that a failed conversion leaves no C file that
  # looks up to date: the next build tries again.
  add_custom_command(
    OUTPUT "${output}"
    COMMAND Ostrel::Ostrel "${hex}" "${output}.part"
    COMMAND "${CMAKE_COMMAND}" -E rename "${output}.part" "${output}"
    DEPENDS "${hex}" Ostrel::Ostrel
    COMMENT "Converting ${arg_OUTPUT} from Intel HEX"
    VERBATIM)
  # Listed as a header: compiled only where a source includes it.
  target_sources(${target} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${target} PRIVATE "${output_dir}")
endfunction()
