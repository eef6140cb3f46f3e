# What is installed, and the settings of the packages that cpack makes of it: a Debian package
# on Linux, a ZIP that unpacks into one folder on Windows. Included by the top CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The version lives here, in the project, and reaches the manual, the packages and the CMake
# package; the program itself has no options to print it.
configure_file(man/Ostrel.1.in Ostrel.1 @ONLY)
set(OSTREL_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/Ostrel.1)

if(WIN32)
  # Ostrel.exe, the manual as text, the README, the licence, and cmake/, where find_package
  # looks under a prefix on Windows.
  set(OSTREL_PACKAGE_DIR cmake)
  install(TARGETS Ostrel EXPORT OstrelTargets RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
  find_program(MANDOC mandoc)
  find_program(COL col)
  if(MANDOC AND COL)
    add_custom_command(
      OUTPUT Ostrel.txt
      COMMAND sh -c "\"$1\" -T ascii \"$2\" | \"$3\" -bx >Ostrel.txt" sh ${MANDOC}
              ${OSTREL_MANUAL} ${COL}
      DEPENDS ${OSTREL_MANUAL}
      COMMENT "Writing the manual as text"
      VERBATIM)
    add_custom_target(manual_text ALL DEPENDS Ostrel.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Ostrel.txt DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(OSTREL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
  set(OSTREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrel)
  install(TARGETS Ostrel EXPORT OstrelTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manuals and changelogs are installed gzipped; -n leaves out the time, so that the same
  # sources give the same package.
  find_program(GZIP gzip)
  configure_file(CHANGELOG.md changelog COPYONLY)
  foreach(document Ostrel.1 changelog)
    if(GZIP)
      execute_process(COMMAND ${GZIP} -9 -n -c ${document} OUTPUT_FILE ${document}.gz
                      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
      set(${document}_INSTALLED ${CMAKE_CURRENT_BINARY_DIR}/${document}.gz)
    else()
      set(${document}_INSTALLED ${CMAKE_CURRENT_BINARY_DIR}/${document})
    endif()
  endforeach()
  install(FILES ${Ostrel.1_INSTALLED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog_INSTALLED} DESTINATION ${OSTREL_DOC_DIR})

  # The licence in Debian's machine-readable copyright form, its text taken from LICENSE.
  configure_file(LICENSE LICENSE COPYONLY)
  file(STRINGS ${CMAKE_CURRENT_BINARY_DIR}/LICENSE licence_lines)
  list(FILTER licence_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
  set(licence_text "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND licence_text " ${line}\n")
  endforeach()
  string(REGEX REPLACE "^ \\.\n( \\.\n)*" "" licence_text "${licence_text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: Ostrel\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 the Ostrel developers\n"
       "License: Expat\n"
       "${licence_text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${OSTREL_DOC_DIR})

  set(CPACK_GENERATOR DEB)
endif()

install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_PACKAGE_DIR})
write_basic_package_version_file(OstrelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/OstrelConfig.cmake cmake/OstrelGenerate.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OstrelConfigVersion.cmake
        DESTINATION ${OSTREL_PACKAGE_DIR})

# Who answers for the Debian package: a packager sets their own name and address.
set(OSTREL_MAINTAINER "Ostrel developers <ostrel@example.org>"
    CACHE STRING "The Debian package's maintainer, as a name and an address")

set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "the Ostrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description, in lines that fit lintian's 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrel reads an Intel HEX file and writes a C source file that holds the
same records as one initialized array of INTEL_HEX_RECORD structures, so that
a host program, such as a firmware loader or a device programmer, can compile
a device's firmware image into itself and send it record by record. It has no
options, fixed messages and exit statuses, and comes with a CMake function,
ostrel_target_hex, that regenerates the C file when the HEX file changes.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTREL_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
