/* OstrelRecords: the loader's header of Ostrel, the Intel HEX to C array converter, as an
 * Arduino library. Define OSTREL_RECORDS_IN_PROGMEM before it for arrays kept in flash with
 * PROGMEM, OSTREL_SMALL_RECORD for records of 20 bytes; see the header itself. */
#ifndef OSTREL_RECORDS_ARDUINO_H
#define OSTREL_RECORDS_ARDUINO_H
#include "ostrel/intel_hex_record.h"
#endif
