// Keeps Arduino's optiboot bootloader in flash, as the array that Ostrel wrote of its HEX file
// (optiboot.h), and sends it over the serial port at 115200 baud page by page, as a programmer
// sends an image to the chip it writes: each 128-byte page's address, then its bytes, 16 to a
// line. Then it halts.
#define OSTREL_RECORDS_IN_PROGMEM
#define OSTREL_SMALL_RECORD // 20 bytes a record rather than 28
#include <OstrelRecords.h>
#include <avr/sleep.h>

// The generated array, renamed, made static and const, and kept in flash.
#define INTEL_HEX_RECORD static const PROGMEM INTEL_HEX_RECORD
#define tevraHex optiboot
#include "optiboot.h"
#undef tevraHex
#undef INTEL_HEX_RECORD

static unsigned char page[128];

static void sendHex(unsigned long value, int digits) {
    while (digits-- > 0)
        Serial.write("0123456789ABCDEF"[(value >> (4 * digits)) & 0xF]);
}

static void sendPages() {
    const size_t count = OSTREL_RECORD_COUNT(optiboot);
    OSTREL_PAGES pages;
    unsigned long address;
    // Flash past 64 KiB is out of reach, and a bad array is sent not at all.
    int fault = OSTREL_IN_NEAR_FLASH(optiboot) ? ostrelStartPages(&pages, optiboot, count,
                                                                  sizeof page, 0xFF)
                                               : -1;
    if (fault != OSTREL_IMAGE_OK) {
        Serial.print(F("refused: "));
        Serial.println(fault);
        return;
    }
    while (ostrelNextPage(&pages, &address, page)) {
        for (unsigned at = 0; at < sizeof page; at += 16) {
            sendHex(address + at, 8);
            Serial.write(' ');
            for (unsigned i = 0; i < 16; i++)
                sendHex(page[at + i], 2);
            Serial.println();
        }
    }
    Serial.print(F("sent "));
    Serial.print(pages.given);
    Serial.println(F(" pages"));
}

void setup() {
    Serial.begin(115200);
    sendPages();
    Serial.flush();
    cli();
    sleep_enable();
    sleep_cpu();
}

void loop() {}
