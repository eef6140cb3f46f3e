# The Arduino library, made by the target arduino-library from the one header in include/:
# ${PROJECT_BINARY_DIR}/arduino/OstrelRecords/, with library.properties (the Arduino IDE's)
# and library.json (PlatformIO's), src/OstrelRecords.h and the header beside it, and the example
# sketches: SendPages, with Arduino's optiboot bootloader converted by this build's Ostrel, and
# SerialUpdate, with the example's blink and the host flasher's protocol, stk500.h; and
# arduino/OstrelRecords-<version>.zip of it, which the IDE's "Add .ZIP Library" takes.
set(OSTREL_OPTIBOOT_HEX
    /usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex
    CACHE FILEPATH "Arduino's optiboot for the ATmega328P, which the Arduino library's example holds")
set(OSTREL_URL "https://git.example.org/ostrel" CACHE STRING
    "Where Ostrel is published, as the Arduino library's properties name it")
set(arduino_dir ${PROJECT_BINARY_DIR}/arduino)
set(arduino_library ${arduino_dir}/OstrelRecords)
set(arduino_zip ${arduino_dir}/OstrelRecords-${PROJECT_VERSION}.zip)
configure_file(${PROJECT_SOURCE_DIR}/arduino/library.properties.in
               ${arduino_dir}/staged/library.properties @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/arduino/library.json.in ${arduino_dir}/staged/library.json
               @ONLY)
set(arduino_example ${arduino_library}/examples/SendPages)
set(arduino_update ${arduino_library}/examples/SerialUpdate)
# The sources' date (cmake/OstrelInstall.cmake), else the first day of 2026.
set(arduino_epoch 1767225600)
if(DEFINED OSTREL_SOURCE_DATE_EPOCH)
  set(arduino_epoch ${OSTREL_SOURCE_DATE_EPOCH})
endif()
add_custom_command(
  OUTPUT ${arduino_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${arduino_library}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${arduino_library}/src/ostrel ${arduino_example}
          ${arduino_update}
  COMMAND ${CMAKE_COMMAND} -E copy ${arduino_dir}/staged/library.properties
                                   ${arduino_dir}/staged/library.json ${arduino_library}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/arduino/OstrelRecords.h
                                   ${arduino_library}/src
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/ostrel/intel_hex_record.h
                                   ${arduino_library}/src/ostrel
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/arduino/examples/SendPages/SendPages.ino
                                   ${arduino_example}
  COMMAND Ostrel ${OSTREL_OPTIBOOT_HEX} ${arduino_example}/optiboot.h
  COMMAND ${CMAKE_COMMAND} -E copy
          ${PROJECT_SOURCE_DIR}/arduino/examples/SerialUpdate/SerialUpdate.ino
          ${PROJECT_SOURCE_DIR}/examples/flash-stk500/stk500.h ${arduino_update}
  COMMAND Ostrel ${PROJECT_SOURCE_DIR}/examples/blink.hex ${arduino_update}/blink.h
  # The same bytes from every build: files in one order, every time of each the sources' date.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${arduino_epoch}
          ${CMAKE_COMMAND} -E tar cf ${arduino_zip} --format=zip
          OstrelRecords/library.properties OstrelRecords/library.json
          OstrelRecords/src/OstrelRecords.h OstrelRecords/src/ostrel/intel_hex_record.h
          OstrelRecords/examples/SendPages/SendPages.ino OstrelRecords/examples/SendPages/optiboot.h
          OstrelRecords/examples/SerialUpdate/SerialUpdate.ino
          OstrelRecords/examples/SerialUpdate/stk500.h OstrelRecords/examples/SerialUpdate/blink.h
  WORKING_DIRECTORY ${arduino_dir}
  DEPENDS Ostrel ${OSTREL_OPTIBOOT_HEX} ${PROJECT_SOURCE_DIR}/include/ostrel/intel_hex_record.h
          ${PROJECT_SOURCE_DIR}/arduino/OstrelRecords.h
          ${PROJECT_SOURCE_DIR}/arduino/examples/SendPages/SendPages.ino
          ${PROJECT_SOURCE_DIR}/arduino/examples/SerialUpdate/SerialUpdate.ino
          ${PROJECT_SOURCE_DIR}/examples/flash-stk500/stk500.h ${PROJECT_SOURCE_DIR}/examples/blink.hex
          ${arduino_dir}/staged/library.properties ${arduino_dir}/staged/library.json
  COMMENT "The Arduino library OstrelRecords and its ZIP"
  VERBATIM)
add_custom_target(arduino-library DEPENDS ${arduino_zip})
