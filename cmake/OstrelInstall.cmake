# What is installed, and the settings of the packages that cpack makes of it: a Debian package
# on Linux, a ZIP that unpacks into one folder on Windows. Included by the top CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Who answers for the Debian package, and its revision: a packager sets their own.
set(OSTREL_MAINTAINER "Ostrel developers <ostrel@example.org>"
    CACHE STRING "The Debian package's maintainer, as a name and an address")
set(OSTREL_DEBIAN_REVISION 1 CACHE STRING "The Debian package's revision of this version")

# The date of the sources: SOURCE_DATE_EPOCH as a packager sets it, else, when Ostrel is the
# project being built, the time of the last commit to them in a git checkout. It dates the
# manual and the Debian changelog, and cpack stamps the packages' files with it, so that the
# same sources give the same packages. Inside another project git is not run and the
# environment is left as it is.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(OSTREL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(OSTREL_TOP_LEVEL)
  find_program(OSTREL_GIT git)
  if(OSTREL_GIT)
    execute_process(COMMAND ${OSTREL_GIT} log -1 --format=%ct -- .
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE epoch
                    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(OSTREL_SOURCE_DATE_EPOCH ${epoch})
    endif()
  endif()
endif()
if(DEFINED OSTREL_SOURCE_DATE_EPOCH)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/OstrelCPackOptions.cmake
       "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
       "  set(ENV{SOURCE_DATE_EPOCH} ${OSTREL_SOURCE_DATE_EPOCH})\n"
       "endif()\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/OstrelCPackOptions.cmake)
endif()

# The time stamps of the manual and the Debian changelog, from that date: string(TIMESTAMP)
# reads it from the environment, which is given back as it was.
function(ostrel_source_time out format)
  set(had_epoch OFF)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_epoch ON)
  endif()
  if(DEFINED OSTREL_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} ${OSTREL_SOURCE_DATE_EPOCH})
  endif()
  string(TIMESTAMP time "${format}" UTC)
  if(NOT had_epoch)
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${time}" PARENT_SCOPE)
endfunction()

# The tools that make the manual's forms, each found once.
find_program(OSTREL_MANDOC mandoc)
find_program(OSTREL_GROFF groff)
find_program(OSTREL_COL col)
find_program(OSTREL_GZIP gzip)

# The version lives here, in the project, and reaches the manual, the packages and the CMake
# package; the program itself has no options to print it. The manual names the licence where
# each package puts it.
ostrel_source_time(OSTREL_MANUAL_DATE "%B %d, %Y")
string(REGEX REPLACE " 0([1-9]), " " \\1, " OSTREL_MANUAL_DATE "${OSTREL_MANUAL_DATE}")
if(WIN32)
  set(OSTREL_MANUAL_LICENCE ".Pa LICENSE.txt\nbeside\n.Pa Ostrel.exe .")
else()
  set(OSTREL_MANUAL_LICENCE
      ".Pa /usr/share/doc/ostrel/copyright\nin the Debian package, or\n"
      ".Pa share/doc/ostrel/LICENSE\nunder the prefix that it is installed in.")
  string(CONCAT OSTREL_MANUAL_LICENCE ${OSTREL_MANUAL_LICENCE})
endif()
configure_file(man/Ostrel.1.in Ostrel.1 @ONLY)
set(OSTREL_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/Ostrel.1)

# Inside another project Ostrel installs nothing, unless that project asks for it. What it
# installs is in components: Runtime, the program; Documentation, the manual and the
# changelog; Licence, the licence as it stands; Development, the CMake package, the loader's
# header and its pkg-config file; and, on Linux,
# Debian, what only the Debian package holds (the licence in Debian's form, the packaging's
# changelog and lintian's overrides), which a plain install leaves out and the package takes
# in place of Licence.
if(NOT OSTREL_INSTALL)
  return()
endif()

if(WIN32)
  # Ostrel.exe, the manual as text, the README, the licence, and cmake/, where find_package
  # looks under a prefix on Windows.
  set(OSTREL_PACKAGE_DIR cmake)
  install(TARGETS Ostrel EXPORT OstrelTargets RUNTIME DESTINATION . COMPONENT Runtime)
  # The documents as Windows text, with CR LF line ends and names that Windows opens.
  foreach(document README.md LICENSE CHANGELOG.md)
    set(name ${document})
    if(document STREQUAL "LICENSE")
      set(name LICENSE.txt)
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/${document} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows/${name} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${document})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/${name} DESTINATION .
            COMPONENT Documentation)
  endforeach()
  if(OSTREL_MANDOC AND OSTREL_COL)
    # The line ends become CR LF in a script, as a build command may hold no raw control
    # character for every generator.
    add_custom_command(
      OUTPUT Ostrel.txt
      COMMAND sh -c "\"$1\" -T ascii \"$2\" | \"$3\" -bx >Ostrel.ascii" sh ${OSTREL_MANDOC}
              ${OSTREL_MANUAL} ${OSTREL_COL}
      COMMAND ${CMAKE_COMMAND} -DTEXT=Ostrel.ascii -DWINDOWS_TEXT=Ostrel.txt
              -P ${PROJECT_SOURCE_DIR}/cmake/OstrelWindowsText.cmake
      DEPENDS ${OSTREL_MANUAL} ${PROJECT_SOURCE_DIR}/cmake/OstrelWindowsText.cmake
      COMMENT "Writing the manual as text"
      VERBATIM)
    add_custom_target(manual_text ALL DEPENDS Ostrel.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Ostrel.txt DESTINATION . COMPONENT Documentation)
  else()
    message(WARNING "The ZIP will lack the manual as text, Ostrel.txt: it is made with mandoc "
                    "and col (Debian: mandoc and bsdextrautils), and they were not found.")
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(OSTREL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
  set(OSTREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrel)
  install(TARGETS Ostrel EXPORT OstrelTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT Runtime)

  # Manuals and changelogs are installed gzipped; -n leaves out the time, so that the same
  # sources give the same package.
  # The package has a Debian revision, so its changelog.gz is the project's own and
  # changelog.Debian.gz, in Debian's format, tells of the packaging.
  configure_file(CHANGELOG.md changelog COPYONLY)
  ostrel_source_time(changelog_date "%a, %d %b %Y %H:%M:%S +0000")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
       "ostrel (${PROJECT_VERSION}-${OSTREL_DEBIAN_REVISION}) unstable; urgency=medium\n\n"
       "  * Ostrel ${PROJECT_VERSION}, packaged with CPack; its changes are in\n"
       "    changelog.gz.\n\n"
       " -- ${OSTREL_MAINTAINER}  ${changelog_date}\n")
  foreach(document Ostrel.1 changelog changelog.Debian)
    if(OSTREL_GZIP)
      execute_process(COMMAND ${OSTREL_GZIP} -9 -n -c ${document} OUTPUT_FILE ${document}.gz
                      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
      set(${document}_INSTALLED ${CMAKE_CURRENT_BINARY_DIR}/${document}.gz)
    else()
      set(${document}_INSTALLED ${CMAKE_CURRENT_BINARY_DIR}/${document})
    endif()
  endforeach()
  install(FILES ${Ostrel.1_INSTALLED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT Documentation)
  install(FILES ${changelog_INSTALLED} DESTINATION ${OSTREL_DOC_DIR} COMPONENT Documentation)
  install(FILES LICENSE DESTINATION ${OSTREL_DOC_DIR} COMPONENT Licence)
  install(FILES ${changelog.Debian_INSTALLED} DESTINATION ${OSTREL_DOC_DIR} COMPONENT Debian
          EXCLUDE_FROM_ALL)
  # The package is not uploaded to Debian, so its first changelog entry has no bug to close.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
       "# Not uploaded to Debian: the first changelog entry has no bug to close.\n"
       "ostrel: initial-upload-closes-no-bugs\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ostrel
          COMPONENT Debian EXCLUDE_FROM_ALL)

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
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${OSTREL_DOC_DIR}
          COMPONENT Debian EXCLUDE_FROM_ALL)

  if(OSTREL_STATIC)
    # The portable program: a .tar.gz of one folder that runs wherever it is unpacked, with
    # the manual, the licence and the README; the Debian package stays dynamically linked.
    install(FILES README.md DESTINATION ${OSTREL_DOC_DIR} COMPONENT Portable EXCLUDE_FROM_ALL)
    set(CPACK_GENERATOR TGZ)
    set(package_components Runtime Documentation Licence Development Portable)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
    set(CPACK_PACKAGE_FILE_NAME "ostrel-${PROJECT_VERSION}-linux-${processor}")
  else()
    set(CPACK_GENERATOR DEB)
    set(package_components Runtime Documentation Development Debian)
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN LISTS package_components)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CMAKE_BINARY_DIR} Ostrel ${component} /)
  endforeach()
endif()

install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_PACKAGE_DIR}
        COMPONENT Development)
# While the version is 0.x, a new minor version may change behaviour, so only the same minor
# version answers a request. The package holds a program, which any build can run whatever
# its own processor, and a header that compiles for any, so it says nothing of the size of a
# pointer.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(OstrelConfigVersion.cmake COMPATIBILITY ${compatibility}
                                 ARCH_INDEPENDENT)
install(FILES cmake/OstrelConfig.cmake cmake/OstrelGenerate.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OstrelConfigVersion.cmake
        DESTINATION ${OSTREL_PACKAGE_DIR} COMPONENT Development)
install(PROGRAMS cmake/wine-run.sh DESTINATION ${OSTREL_PACKAGE_DIR} COMPONENT Development)

# The loader's header, as Ostrel::Records for CMake and ostrel-records.pc for make and other
# builds. The .pc file finds the header from where it stands, so that a package unpacked
# anywhere gives the right path.
install(TARGETS OstrelRecords EXPORT OstrelTargets COMPONENT Development)
install(FILES include/ostrel/intel_hex_record.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ostrel
        COMPONENT Development)
set(pkgconfig_dir ${CMAKE_INSTALL_DATADIR}/pkgconfig)
file(RELATIVE_PATH include_from_pkgconfig /prefix/${pkgconfig_dir}
     /prefix/${CMAKE_INSTALL_INCLUDEDIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/ostrel-records.pc
     "includedir=\${pcfiledir}/${include_from_pkgconfig}\n"
     "\n"
     "Name: ostrel-records\n"
     "Description: The record type of Ostrel's C arrays, and a loader's functions on them\n"
     "Version: ${PROJECT_VERSION}\n"
     "Cflags: -I\${includedir}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ostrel-records.pc DESTINATION ${pkgconfig_dir}
        COMPONENT Development)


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
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OSTREL_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
