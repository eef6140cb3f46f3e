/* A host program that carries two firmware images compiled into itself, a bootloader and an
 * application, and sends one of them to a device. Here the "device" is standard output or a
 * file:
 *   loader boot|blink             each record as an Intel HEX line again, with its checksum,
 *                                 so the output is that image's HEX file
 *   loader boot|blink info        the image's extent, size and start address
 *   loader boot|blink flat FILE   the flat image, 0xFF between records, as flash is written
 * Every image is checked before anything of it is sent. */
#include <ostrel/intel_hex_record.h>
#include <stdio.h>
#include <string.h>

/* Each generated array is named tevraHex; the preprocessor renames each one, and makes it
 * static and const, so that it stays in flash on a device: the type's name, which begins the
 * generated text, stands for itself with the storage class and qualifier. (A line of its own,
 * "static const", before each include does the same, but clang-format then takes the code
 * after it for that line's continuation.) */
#define INTEL_HEX_RECORD static const INTEL_HEX_RECORD
#define tevraHex bootImage
#include "boot.c"
#undef tevraHex
#define tevraHex blinkImage
#include "blink.c"
#undef tevraHex
#undef INTEL_HEX_RECORD

static int sendRecords(const INTEL_HEX_RECORD *records, size_t count) {
    char line[OSTREL_LINE_SIZE];
    size_t i;
    for (i = 0; i < count; i++) {
        size_t length = ostrelFormatRecord(&records[i], line);
        if (fwrite(line, 1, length, stdout) != length)
            return 1;
    }
    return fflush(stdout) != 0;
}

static void printInfo(const OSTREL_IMAGE *image) {
    printf("from 0x%08lX to 0x%08lX, %lu data bytes", image->lowest, image->highest,
           image->dataBytes);
    if (image->hasStart)
        printf(", starts at 0x%08lX", image->start);
    printf("\n");
}

/* The flat image, a piece of 256 bytes at a time: a loader's memory need not hold it whole. */
static int writeFlat(const INTEL_HEX_RECORD *records, size_t count, const OSTREL_IMAGE *image,
                     const char *path) {
    unsigned char piece[256];
    unsigned long base = image->lowest;
    int failed = 0;
    FILE *out = fopen(path, "wb");
    if (out == NULL)
        return 1;
    while (image->dataBytes > 0 && !failed) {
        /* Counted from the end, as the last piece may end the address space. */
        unsigned long left = image->highest - base;
        size_t size = left < sizeof piece ? left + 1 : sizeof piece;
        memset(piece, 0xFF, sizeof piece);
        ostrelCopyImage(records, count, base, piece, size);
        failed = fwrite(piece, 1, size, out) != size;
        if (left < sizeof piece)
            break;
        base += sizeof piece;
    }
    return (fclose(out) != 0) | failed;
}

static int load(const INTEL_HEX_RECORD *records, size_t count, int argc, char **argv) {
    OSTREL_IMAGE image;
    int fault = ostrelCheckImage(records, count, &image);
    if (fault != OSTREL_IMAGE_OK) {
        fprintf(stderr, "loader: record %lu: %s\n", (unsigned long)image.badRecord,
                ostrelImageMessage(fault));
        return 1;
    }
    if (argc == 2)
        return sendRecords(records, count);
    if (argc == 3 && strcmp(argv[2], "info") == 0) {
        printInfo(&image);
        return 0;
    }
    if (argc == 4 && strcmp(argv[2], "flat") == 0)
        return writeFlat(records, count, &image, argv[3]);
    fprintf(stderr, "usage: loader boot|blink [info | flat FILE]\n");
    return 2;
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "boot") == 0)
        return load(bootImage, OSTREL_RECORD_COUNT(bootImage), argc, argv);
    if (argc >= 2 && strcmp(argv[1], "blink") == 0)
        return load(blinkImage, OSTREL_RECORD_COUNT(blinkImage), argc, argv);
    fprintf(stderr, "usage: loader boot|blink [info | flat FILE]\n");
    return 2;
}
