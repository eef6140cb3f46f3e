/* A loader of the README's kind that runs on the device itself, and on the build machine to
 * hold it to: two images that Ostrel made, kept in flash as static const arrays, an Arduino
 * bootloader (boot.c) and an image over 64 KiB whose records cross 64 KiB boundaries
 * (large.c). For each it prints what report.h prints: the same text on every processor. */
#include <ostrel/intel_hex_record.h>
#include <stdio.h>
#include <string.h>

#define INTEL_HEX_RECORD static const INTEL_HEX_RECORD
#define tevraHex bootImage
#include "boot.c"
#undef tevraHex
#define tevraHex largeImage
#include "large.c"
#undef tevraHex
#undef INTEL_HEX_RECORD

#define SAY(format, ...) printf(format, __VA_ARGS__)
#include "report.h"

int main(void) {
    sendImage(1, bootImage, OSTREL_RECORD_COUNT(bootImage));
    sendImage(2, largeImage, OSTREL_RECORD_COUNT(largeImage));
    return 0;
}
