/* A host program that carries two firmware images compiled into itself, a bootloader and an
 * application, and sends one of them to a device record by record. Here the "device" is
 * standard output, and each record goes out as an Intel HEX line again, with its checksum,
 * so the output is that image's HEX file. */
#include <stdio.h>
#include <string.h>

/* The generated files define only the array: its element type comes from the program. */
typedef struct {
    unsigned int Length;
    unsigned int Address;
    unsigned int Type;
    unsigned char Data[16];
} INTEL_HEX_RECORD;

/* Each generated array is named tevraHex; the preprocessor renames each one, and the line
 * before the include makes it static and const. */
#define tevraHex bootImage
static const
#include "boot.c"
#undef tevraHex

#define tevraHex blinkImage
static const
#include "blink.c"
#undef tevraHex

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

static void sendImage(const INTEL_HEX_RECORD *records, size_t count) {
    size_t i;
    for (i = 0; i < count; i++)
        sendRecord(&records[i]);
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "boot") == 0)
        sendImage(bootImage, sizeof bootImage / sizeof bootImage[0]);
    else if (argc == 2 && strcmp(argv[1], "blink") == 0)
        sendImage(blinkImage, sizeof blinkImage / sizeof blinkImage[0]);
    else {
        printf("usage: loader boot|blink\n");
        return 2;
    }
    return 0;
}
