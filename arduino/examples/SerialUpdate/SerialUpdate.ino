// Keeps a firmware image for an ATmega328P (an Uno's chip) in an ATmega2560's flash (a Mega),
// as the array that Ostrel wrote of its HEX file (blink.h), and writes it into the 328P
// through the 328P's bootloader (optiboot) over Serial1, as avrdude would: it resets the
// 328P, checks its signature and that the image lies in its flash, writes each page, reads
// every page back, and leaves the bootloader, which starts the image. What it did, with the
// image's CRC-32, goes to Serial at 115200 baud. Then it halts.
//
// Wiring: the Mega's TX1 (pin 18) to the Uno's RX, its RX1 (pin 19) to the Uno's TX, its pin
// 22 to the Uno's RESET, and GND to GND (on an Uno board, take its ATmega16U2 out of the
// way, or use a bare 328P with optiboot).
#define OSTREL_RECORDS_IN_PROGMEM
#define OSTREL_SMALL_RECORD
#include <OstrelRecords.h>
#include <avr/sleep.h>
#include <string.h>

// The generated array, renamed, made static and const, and kept in flash.
#define INTEL_HEX_RECORD static const PROGMEM INTEL_HEX_RECORD
#define tevraHex targetImage
#include "blink.h"
#undef tevraHex
#undef INTEL_HEX_RECORD

static const int targetReset = 22;

static int stkSend(const unsigned char *bytes, unsigned length) {
    return Serial1.write(bytes, length) == length ? 0 : 1;
}

static int stkReceive(unsigned char *byte, unsigned long limitMs) {
    unsigned long start = millis();
    while (Serial1.available() == 0)
        if (millis() - start >= limitMs)
            return 1;
    *byte = (unsigned char)Serial1.read();
    return 0;
}

// The protocol, the same text as the host flasher's (examples/flash-stk500/stk500.h).
#include "stk500.h"

static unsigned char page[128], back[128];

static void printHex(unsigned long value, int digits) {
    while (digits-- > 0)
        Serial.write("0123456789ABCDEF"[(value >> (4 * digits)) & 0xF]);
}

static void update() {
    STK_REPORT report;
    int result;
    if (!OSTREL_IN_NEAR_FLASH(targetImage)) {
        Serial.println(F("refused: the image lies past the first 64 KiB of flash"));
        return;
    }
    // Low, then high again: the 328P starts its bootloader.
    pinMode(targetReset, OUTPUT);
    digitalWrite(targetReset, LOW);
    delay(1);
    digitalWrite(targetReset, HIGH);
    delay(50);
    result = stkWriteImage(targetImage, OSTREL_RECORD_COUNT(targetImage), &stkChips[0], page,
                           back, &report);
    Serial.print(F("image: "));
    Serial.print(report.image.dataBytes);
    Serial.print(F(" bytes from 0x"));
    printHex(report.image.lowest, 4);
    Serial.print(F(" to 0x"));
    printHex(report.image.highest, 4);
    Serial.print(F(", CRC-32 "));
    printHex(report.crc, 8);
    Serial.println();
    Serial.print(F("result "));
    Serial.print(result);
    Serial.print(F("; pages written and read back: "));
    Serial.println(report.pages);
}

void setup() {
    Serial.begin(115200);
    Serial1.begin(115200);
    update();
    Serial.flush();
    cli();
    sleep_enable();
    sleep_cpu();
}

void loop() {}
