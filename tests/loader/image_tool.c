/* What the tests ask of a generated array, image.c, through the loader's header:
 *   image_tool info            the check's result, then the extent, the data bytes and the start
 *   image_tool lines FILE      every record as an Intel HEX line again
 *   image_tool window BASE SIZE FILE
 *                              the bytes of [BASE, BASE + SIZE), 0xFF where no record puts one,
 *                              copied into a buffer of exactly SIZE bytes
 *   image_tool walk            each data record's address and length, as the walk gives them */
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
    unsigned long address;
    const unsigned char *data;
    unsigned length;
    ostrelStartWalk(&walk, tevraHex, OSTREL_RECORD_COUNT(tevraHex));
    while (ostrelNextData(&walk, &address, &data, &length))
        printf("0x%lx %u\n", address, length);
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
    return 2;
}
