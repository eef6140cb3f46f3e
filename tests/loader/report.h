/* What the loaders on devices print of an image, the same text on every processor: the
 * check, the count, and digests of the walk, of the copy in windows of 256 bytes, of the pages
 * of 128 and 256 bytes, and of the records formatted as lines again; the image's CRC-32 over
 * its extent, from the records and from the copies; and whether it lies in its extent, and
 * in its extent less its last byte. The file that includes it
 * defines SAY(format, ...), its printf, and includes <ostrel/intel_hex_record.h> and
 * <string.h> first. */
#ifndef OSTREL_TESTS_LOADER_REPORT_H
#define OSTREL_TESTS_LOADER_REPORT_H

/* FNV-1a, 32 bits, over a value's four bytes, low first. */
static unsigned long digestWord(unsigned long digest, unsigned long value) {
    int i;
    for (i = 0; i < 4; i++)
        digest = ((digest ^ ((value >> (8 * i)) & 0xFF)) * 16777619ul) & 0xFFFFFFFFul;
    return digest;
}

static unsigned long digestBytes(unsigned long digest, const unsigned char *bytes,
                                 unsigned long size) {
    unsigned long i;
    for (i = 0; i < size; i++)
        digest = ((digest ^ bytes[i]) * 16777619ul) & 0xFFFFFFFFul;
    return digest;
}

static unsigned char page[256], window[256];

static void sendImage(int which, const INTEL_HEX_RECORD *records, size_t count) {
    OSTREL_IMAGE image;
    OSTREL_WALK walk;
    OSTREL_DATA data;
    OSTREL_PAGES pages;
    unsigned long address, base, digest = 2166136261ul, pageSize, given, lines = 0;
    unsigned long crc = 0, copies = 0, size;
    size_t outside;
    char line[OSTREL_LINE_SIZE];
    size_t i;
    int fault = ostrelCheckImage(records, count, &image);

    SAY("image %d: %lu records of %lu, fault %d\n", which, (unsigned long)count,
        (unsigned long)ostrelCountRecords(records), fault);
    if (fault != OSTREL_IMAGE_OK)
        return;
    SAY("  from 0x%08lX to 0x%08lX, %lu data bytes, start %d 0x%08lX\n", image.lowest,
        image.highest, image.dataBytes, image.hasStart, image.start);
    ostrelStartWalk(&walk, records, count);
    while (ostrelNextData(&walk, &data)) {
        digest = digestWord(digestWord(digest, data.address), data.length);
        digest = digestBytes(digest, data.bytes, data.length);
    }
    SAY("  walk: %lu records, digest %08lX\n", walk.given, digest);
    digest = 2166136261ul;
    for (base = image.lowest; base <= image.highest && image.dataBytes > 0; base += 256) {
        memset(window, 0xFF, sizeof window);
        ostrelCopyImage(records, count, base, window, sizeof window);
        digest = digestBytes(digest, window, sizeof window);
        if (image.highest - base < 256) {
            copies = ostrelCrc32(copies, window, (size_t)(image.highest - base + 1));
            break;
        }
        copies = ostrelCrc32(copies, window, sizeof window);
    }
    SAY("  copy: digest %08lX\n", digest);
    size = image.highest - image.lowest + 1;
    fault = ostrelImageCrc32(records, count, image.lowest, size, 0xFF, &crc);
    SAY("  crc32 %08lX, fault %d, of the copies %08lX\n", crc, fault, copies);
    fault = ostrelCheckWindow(records, count, image.lowest, size, &outside);
    SAY("  in its extent: fault %d,", fault);
    fault = ostrelCheckWindow(records, count, image.lowest, size - 1, &outside);
    SAY(" less its last byte: fault %d record %lu\n", fault, (unsigned long)outside);
    for (pageSize = 128; pageSize <= 256; pageSize *= 2) {
        digest = 2166136261ul;
        given = 0;
        ostrelStartPages(&pages, records, count, pageSize, 0xFF);
        while (ostrelNextPage(&pages, &address, page)) {
            digest = digestBytes(digestWord(digest, address), page, pageSize);
            given++;
        }
        SAY("  pages of %lu: %lu, digest %08lX\n", pageSize, given, digest);
    }
    digest = 2166136261ul;
    for (i = 0; i < count; i++) {
        size_t length = ostrelFormatRecord(&records[i], line);
        digest = digestBytes(digest, (const unsigned char *)line, length);
        lines += length;
    }
    SAY("  lines: %lu characters, digest %08lX\n", lines, digest);
}

#endif
