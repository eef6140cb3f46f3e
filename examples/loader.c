/* A host program that carries a firmware image compiled into itself and sends it to a device
 * record by record. Here the "device" is standard output, and each record goes out as an
 * Intel HEX line again, with its checksum, so the output is the image's HEX file. */
#include <stdio.h>

/* The generated file defines only the array: its element type comes from the program. */
typedef struct {
    unsigned int Length;
    unsigned int Address;
    unsigned int Type;
    unsigned char Data[16];
} INTEL_HEX_RECORD;

#include "blink.c"

static void sendRecord(const INTEL_HEX_RECORD *record) {
    unsigned sum = record->Length + (record->Address >> 8) + record->Address + record->Type;
    unsigned i;
    printf(":%02X%04X%02X", record->Length, record->Address, record->Type);
    for (i = 0; i < record->Length && record->Type != 1; i++) {
        printf("%02X", record->Data[i]);
        sum += record->Data[i];
    }
    printf("%02X\r\n", (0x100 - (sum & 0xff)) & 0xff);
}

int main(void) {
    size_t count = sizeof tevraHex / sizeof tevraHex[0];
    size_t i;
    for (i = 0; i < count; i++)
        sendRecord(&tevraHex[i]);
    return 0;
}
