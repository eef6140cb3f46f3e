/* A loader of the README's kind that runs on the device itself, and on the build machine to
 * hold it to: two images that Ostrel made, kept in flash as static const arrays, an Arduino
 * bootloader (boot.c) and an image over 64 KiB whose records cross 64 KiB boundaries
 * (large.c). For each it prints the check, the count, and digests of the walk, of the copy in
 * windows of 256 bytes, and of the pages of 128 and 256 bytes: the same text on every
 * processor. */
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

/* FNV-1a, 32 bits, over a value's four bytes, low first: the same on either byte order. */
static unsigned long digestWord(unsigned long digest, unsigned long value) {
    int i;
    for (i = 0; i < 4; i++) {
        digest = ((digest ^ ((value >> (8 * i)) & 0xFF)) * 16777619ul) & 0xFFFFFFFFul;
    }
    return digest;
}

static unsigned long digestBytes(unsigned long digest, const unsigned char *bytes,
                                 unsigned long size) {
    unsigned long i;
    for (i = 0; i < size; i++)
        digest = ((digest ^ bytes[i]) * 16777619ul) & 0xFFFFFFFFul;
    return digest;
}

static void sendImage(const char *name, const INTEL_HEX_RECORD *records, size_t count) {
    OSTREL_IMAGE image;
    OSTREL_WALK walk;
    OSTREL_DATA data;
    OSTREL_PAGES pages;
    unsigned char page[256], window[256];
    unsigned long address, base, digest = 2166136261ul, pageSizes[2] = {128, 256};
    unsigned long given = 0;
    int fault = ostrelCheckImage(records, count, &image), size;

    printf("%s: %lu records of %lu, fault %d: %s\n", name, (unsigned long)count,
           (unsigned long)ostrelCountRecords(records), fault, ostrelImageMessage(fault));
    printf("  from 0x%08lX to 0x%08lX, %lu data bytes, start %d 0x%08lX\n", image.lowest,
           image.highest, image.dataBytes, image.hasStart, image.start);
    ostrelStartWalk(&walk, records, count);
    while (ostrelNextData(&walk, &data)) {
        digest = digestWord(digestWord(digest, data.address), data.length);
        digest = digestBytes(digest, data.bytes, data.length);
    }
    printf("  walk: %lu records, digest %08lX\n", walk.given, digest);
    digest = 2166136261ul;
    for (base = image.lowest; base <= image.highest && image.dataBytes > 0; base += 256) {
        memset(window, 0xFF, sizeof window);
        ostrelCopyImage(records, count, base, window, sizeof window);
        digest = digestBytes(digest, window, sizeof window);
        if (image.highest - base < 256)
            break;
    }
    printf("  copy: digest %08lX\n", digest);
    for (size = 0; size < 2; size++) {
        digest = 2166136261ul;
        given = 0;
        ostrelStartPages(&pages, records, count, pageSizes[size], 0xFF);
        while (ostrelNextPage(&pages, &address, page)) {
            digest = digestBytes(digestWord(digest, address), page, pageSizes[size]);
            given++;
        }
        printf("  pages of %lu: %lu, digest %08lX\n", pageSizes[size], given, digest);
    }
}

int main(void) {
    sendImage("boot", bootImage, OSTREL_RECORD_COUNT(bootImage));
    sendImage("large", largeImage, OSTREL_RECORD_COUNT(largeImage));
    return 0;
}
