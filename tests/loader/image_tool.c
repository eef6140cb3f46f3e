/* What the tests ask of a generated array, image.c, through the loader's header:
 *   image_tool info            the check's result, then the extent, the data bytes and the start
 *   image_tool lines FILE      every record as an Intel HEX line again
 *   image_tool window BASE SIZE FILE
 *                              the bytes of [BASE, BASE + SIZE), 0xFF where no record puts one,
 *                              copied into a buffer of exactly SIZE bytes
 *   image_tool walk            each data record's address and length, as the walk gives them
 *   image_tool pages SIZE FILE the flat image from its lowest to its highest address, 0xFF
 *                              where no record puts a byte, laid out from its pages of SIZE
 *                              bytes alone, each given once and in ascending order
 *   image_tool crc BASE SIZE FILL
 *                              the CRC-32 of the image in [BASE, BASE + SIZE), FILL where no
 *                              record puts a byte, from the records, then from copies of 100
 *                              bytes one after another, as a loader reads pages back
 *   image_tool inside BASE SIZE
 *                              whether the image lies in [BASE, BASE + SIZE): the fault and
 *                              the record */
#include <ostrel/intel_hex_record.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "image.c"

static int info(void) {
    OSTREL_IMAGE image;
    int fault = ostrelCheckImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), &image);
    printf("fault %d record %lu\n", fault, (unsigned long)image.badRecord);
    if (fault == OSTREL_IMAGE_OK) {
        printf("lowest 0x%lx highest 0x%lx bytes %lu\n", image.lowest, image.highest,
               image.dataBytes);
        if (image.hasStart)
            printf("start 0x%lx\n", image.start);
    }
    return 0;
}

static int lines(const char *path) {
    char line[OSTREL_LINE_SIZE];
    size_t i;
    FILE *out = fopen(path, "wb");
    if (out == NULL)
        return 1;
    for (i = 0; i < OSTREL_RECORD_COUNT(tevraHex); i++) {
        size_t length = ostrelFormatRecord(&tevraHex[i], line);
        if (length != strlen(line) || fwrite(line, 1, length, out) != length)
            return 1;
    }
    return fclose(out) != 0;
}

static int window(unsigned long base, size_t size, const char *path) {
    unsigned char *buffer = (unsigned char *)malloc(size == 0 ? 1 : size);
    FILE *out = fopen(path, "wb");
    int fault;
    if (buffer == NULL || out == NULL)
        return 1;
    memset(buffer, 0xFF, size);
    fault = ostrelCopyImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), base, buffer, size);
    if (fault != OSTREL_IMAGE_OK) {
        printf("fault %d\n", fault);
        return 1;
    }
    if (fwrite(buffer, 1, size, out) != size)
        return 1;
    free(buffer);
    return fclose(out) != 0;
}

static int walk(void) {
    OSTREL_WALK walk;
    OSTREL_DATA data;
    ostrelStartWalk(&walk, tevraHex, OSTREL_RECORD_COUNT(tevraHex));
    while (ostrelNextData(&walk, &data))
        printf("0x%lx %lu\n", data.address, data.length);
    return 0;
}

/* Each page goes to its place in the flat image; a page out of order, given twice or with no
 * byte of the image fails. */
static int pages(unsigned long pageSize, const char *path) {
    OSTREL_IMAGE image;
    OSTREL_PAGES run;
    unsigned long address, i, size, after = 0;
    unsigned char *flat, *page = (unsigned char *)malloc(pageSize);
    int first = 1;
    FILE *out = fopen(path, "wb");
    if (page == NULL || out == NULL ||
        ostrelCheckImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), &image) != OSTREL_IMAGE_OK ||
        ostrelStartPages(&run, tevraHex, OSTREL_RECORD_COUNT(tevraHex), pageSize, 0xFF) != 0)
        return 1;
    size = image.highest - image.lowest + 1;
    flat = (unsigned char *)malloc(size);
    if (flat == NULL)
        return 1;
    memset(flat, 0xFF, size);
    while (ostrelNextPage(&run, &address, page)) {
        if (address % pageSize != 0 || (!first && address < after) || address > image.highest ||
            address + (pageSize - 1) < image.lowest) {
            printf("page 0x%lx out of order\n", address);
            return 1;
        }
        for (i = 0; i < pageSize; i++)
            if (address + i >= image.lowest && address + i - image.lowest < size)
                flat[address + i - image.lowest] = page[i];
        after = address + pageSize;
        first = 0;
    }
    if (fwrite(flat, 1, size, out) != size)
        return 1;
    free(flat);
    free(page);
    return fclose(out) != 0;
}

static int crc(unsigned long base, unsigned long size, unsigned char fill) {
    unsigned char piece[100];
    unsigned long image, pieces = 0, done = 0;
    int fault = ostrelImageCrc32(tevraHex, OSTREL_RECORD_COUNT(tevraHex), base, size, fill, &image);
    if (fault != OSTREL_IMAGE_OK) {
        printf("fault %d\n", fault);
        return 1;
    }
    while (done < size) {
        size_t length = size - done < sizeof piece ? (size_t)(size - done) : sizeof piece;
        memset(piece, fill, sizeof piece);
        ostrelCopyImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), base + done, piece, length);
        pieces = ostrelCrc32(pieces, piece, length);
        done += length;
    }
    printf("crc %08lX pieces %08lX\n", image, pieces);
    return 0;
}

static int inside(unsigned long base, unsigned long size) {
    size_t record;
    int fault = ostrelCheckWindow(tevraHex, OSTREL_RECORD_COUNT(tevraHex), base, size, &record);
    printf("fault %d record %lu\n", fault, (unsigned long)record);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "info") == 0)
        return info();
    if (argc == 3 && strcmp(argv[1], "lines") == 0)
        return lines(argv[2]);
    if (argc == 5 && strcmp(argv[1], "window") == 0)
        return window(strtoul(argv[2], NULL, 0), strtoul(argv[3], NULL, 0), argv[4]);
    if (argc == 2 && strcmp(argv[1], "walk") == 0)
        return walk();
    if (argc == 4 && strcmp(argv[1], "pages") == 0)
        return pages(strtoul(argv[2], NULL, 0), argv[3]);
    if (argc == 5 && strcmp(argv[1], "crc") == 0)
        return crc(strtoul(argv[2], NULL, 0), strtoul(argv[3], NULL, 0),
                   (unsigned char)strtoul(argv[4], NULL, 0));
    if (argc == 4 && strcmp(argv[1], "inside") == 0)
        return inside(strtoul(argv[2], NULL, 0), strtoul(argv[3], NULL, 0));
    return 2;
}
