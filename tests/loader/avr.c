/* A loader on an AVR, as an Arduino-based programmer keeps its images: in flash, as PROGMEM
 * arrays read in place (OSTREL_RECORDS_IN_PROGMEM), with the records that the build chose
 * (OSTREL_SMALL_RECORD or not). It holds an Arduino bootloader (boot.c), an image of extended
 * segment and linear address records (mixed.c), and a 30 KiB sketch in two pieces cut at a
 * page boundary (piece1.c, piece2.c), each under avr-gcc's limit of 32,767 bytes an object.
 * For each it prints the check, the count, and digests of the walk, of the copy in windows of
 * 256 bytes, and of the pages of 128 and 256 bytes, over the UART: the same text as on the
 * build machine, where the same source prints to standard output; then the sentence of each
 * fault. OSTREL_NO_SKETCH leaves the sketch out, for an ATmega328P. */
#include <ostrel/intel_hex_record.h>

#ifdef __AVR__
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <stdio.h>
#define SAY(format, ...) printf_P(PSTR(format), __VA_ARGS__)
#else
#include <stdio.h>
#define PROGMEM
#define SAY(format, ...) printf(format, __VA_ARGS__)
#endif
#include <string.h>
/* The sentences of the faults lie in flash with the records, where printf_P takes "%S". */
#if defined(__AVR__) && defined(OSTREL_RECORDS_IN_PROGMEM)
#define MESSAGE "message %d: %S\n"
#else
#define MESSAGE "message %d: %s\n"
#endif

#define INTEL_HEX_RECORD static const PROGMEM INTEL_HEX_RECORD
#define tevraHex bootImage
#include "boot.c"
#undef tevraHex
#define tevraHex mixedImage
#include "mixed.c"
#undef tevraHex
#ifndef OSTREL_NO_SKETCH
#define tevraHex sketchPiece1
#include "piece1.c"
#undef tevraHex
#define tevraHex sketchPiece2
#include "piece2.c"
#undef tevraHex
#endif
#undef INTEL_HEX_RECORD

#include "report.h"

#ifdef __AVR__
static int sendByte(char c, FILE *stream) {
    (void)stream;
    while (!(UCSR0A & (1 << UDRE0)))
        ;
    UDR0 = (unsigned char)c;
    return 0;
}
static FILE uart;
#endif

#ifdef OSTREL_FILL_LOW_FLASH
/* 72,000 bytes of flash before the images, which the linker then places past 64 KiB. */
__attribute__((used)) static const PROGMEM unsigned char lowFlash1[24000] = {1};
__attribute__((used)) static const PROGMEM unsigned char lowFlash2[24000] = {2};
__attribute__((used)) static const PROGMEM unsigned char lowFlash3[24000] = {3};
#endif

int main(void) {
    int fault;
#ifdef __AVR__
    UCSR0B = 1 << TXEN0;
    fdev_setup_stream(&uart, sendByte, NULL, _FDEV_SETUP_WRITE);
    stdout = &uart;
#if defined(OSTREL_RECORDS_IN_PROGMEM) && !defined(OSTREL_NO_SKETCH)
    if (!OSTREL_IN_NEAR_FLASH(sketchPiece2))
        SAY("%s\n", "the images lie past the first 64 KiB of flash");
    else
#endif
#endif
    {
        sendImage(1, bootImage, OSTREL_RECORD_COUNT(bootImage));
        sendImage(2, mixedImage, OSTREL_RECORD_COUNT(mixedImage));
#ifndef OSTREL_NO_SKETCH
        sendImage(3, sketchPiece1, OSTREL_RECORD_COUNT(sketchPiece1));
        sendImage(4, sketchPiece2, OSTREL_RECORD_COUNT(sketchPiece2));
#endif
    }
    for (fault = OSTREL_IMAGE_OK; fault <= OSTREL_IMAGE_OUTSIDE; fault++)
        SAY(MESSAGE, fault, ostrelImageMessage(fault));
    SAY("%s\n", "done");
#ifdef __AVR__
    /* Asleep with interrupts off, which ends simavr. */
    while (!(UCSR0A & (1 << TXC0)))
        ;
    cli();
    sleep_enable();
    sleep_cpu();
#endif
    return 0;
}
