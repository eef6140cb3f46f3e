/* Times the loader header's pages against one copy of the whole image: an image of 8 MiB in
 * 16-byte records, with an extended linear address record every 64 KiB, as objcopy writes it,
 * given in 256-byte pages, in five arrays: 0, in address order; 1, with its first data record
 * moved to the end, as optiboot's files have it; 2, merged, an 8 KiB bootloader at the top of
 * the image placed before the application; 3, its 64 KiB blocks shuffled, as a merge of many
 * sections; 4, its records shuffled, each after an address record of its own. Each page run
 * is checked against the copy once. Built with OSTREL_PAGE_RUNS defined, the pages follow
 * that many runs. For the first three arrays, also the image's CRC-32 from the records
 * (ostrelImageCrc32, through pages of 64 bytes) and from the copy (ostrelCrc32), held to each
 * other once.
 *   pages rounds shape...    prints medians in milliseconds and their ratios to one copy */
#define _POSIX_C_SOURCE 199309L
#include <ostrel/intel_hex_record.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
    IMAGE = 8 << 20,
    BOOT = 8 << 10,
    BLOCK = 64 << 10,
    PAGE = 256,
    MOST_RECORDS = IMAGE / 16 * 2 + 1024
};

static INTEL_HEX_RECORD records[MOST_RECORDS];
static unsigned char image[IMAGE], fromPages[IMAGE];
static OSTREL_PAGES pages; /* large where OSTREL_PAGE_RUNS is */
static unsigned long seed = 20261226;
static volatile unsigned long kept; /* a result that the compiler may not leave out */

static unsigned long nextRandom(void) {
    seed = seed * 1103515245ul + 12345ul;
    return (seed >> 16) & 0x7FFF;
}

/* A permutation of 0 to count - 1, Fisher and Yates with two draws a step. */
static void shuffle(unsigned long *order, unsigned long count) {
    unsigned long i, j, t;
    for (i = 0; i < count; i++)
        order[i] = i;
    for (i = count - 1; i > 0; i--) {
        j = (nextRandom() << 15 | nextRandom()) % (i + 1);
        t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

static size_t addLinearBase(size_t at, unsigned long upper) {
    memset(&records[at], 0, sizeof records[at]);
    records[at].Length = 2;
    records[at].Type = 4;
    records[at].Data[0] = (unsigned char)(upper >> 8);
    records[at].Data[1] = (unsigned char)upper;
    return at + 1;
}

/* The records of image[from, to), in address order, each 64 KiB under its own base. */
static size_t addRecords(size_t at, unsigned long from, unsigned long to) {
    unsigned long address;
    for (address = from; address < to; address += 16) {
        if (address == from || address % 65536 == 0)
            at = addLinearBase(at, address >> 16);
        records[at].Length = 16;
        records[at].Address = address & 0xFFFF;
        records[at].Type = 0;
        memcpy(records[at].Data, image + address, 16);
        at++;
    }
    return at;
}

static size_t addEnd(size_t at) {
    memset(&records[at], 0, sizeof records[at]);
    records[at].Type = 1;
    return at + 1;
}

static unsigned long order[IMAGE / 16];

static size_t makeArray(int shape) {
    size_t at = 0;
    unsigned long i;
    if (shape == 3) {
        shuffle(order, IMAGE / BLOCK);
        for (i = 0; i < IMAGE / BLOCK; i++)
            at = addRecords(at, order[i] * BLOCK, (order[i] + 1) * BLOCK);
    }
    if (shape == 4) {
        shuffle(order, IMAGE / 16);
        for (i = 0; i < IMAGE / 16; i++)
            at = addRecords(at, order[i] * 16, order[i] * 16 + 16);
    }
    if (shape == 0)
        at = addRecords(at, 0, IMAGE);
    if (shape == 1) {
        at = addRecords(at, 16, IMAGE);
        at = addRecords(at, 0, 16);
    }
    if (shape == 2) {
        at = addRecords(at, IMAGE - BOOT, IMAGE);
        at = addRecords(at, 0, IMAGE - BOOT);
    }
    return addEnd(at);
}

static double now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e3 + (double)time.tv_nsec / 1e6;
}

static void copyWhole(size_t count) {
    if (ostrelCopyImage(records, count, 0, fromPages, IMAGE) != 0)
        exit(1);
}

static unsigned long runPages(size_t count, unsigned char *into) {
    unsigned char page[PAGE];
    unsigned long address, given = 0;
    if (ostrelStartPages(&pages, records, count, PAGE, 0xFF) != 0)
        exit(1);
    while (ostrelNextPage(&pages, &address, page)) {
        if (into != NULL)
            memcpy(into + address, page, PAGE);
        given++;
    }
    return given;
}

static unsigned long crcOfRecords(size_t count) {
    unsigned long crc;
    if (ostrelImageCrc32(records, count, 0, IMAGE, 0xFF, &crc) != 0)
        exit(1);
    return crc;
}

static int byValue(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    static const char *const shapes[] = {"in address order", "first record moved to the end",
                                         "bootloader merged before the application",
                                         "64 KiB blocks shuffled", "records shuffled"};
    int rounds = argc > 1 ? atoi(argv[1]) : 11, shape, round, arg;
    unsigned long i;
    double copies[101], pageRuns[101], ratios[101], crcRuns[101], crcRatios[101];
    double flatRuns[101], flatRatios[101];
    if (rounds < 1 || rounds > 101)
        return 2;
    for (i = 0; i < IMAGE; i++)
        image[i] = (unsigned char)(nextRandom() >> 7);
    for (arg = 2; arg < argc; arg++) {
        size_t count;
        shape = atoi(argv[arg]);
        if (shape < 0 || shape > 4)
            return 2;
        count = makeArray(shape);
        memset(fromPages, 0xFF, IMAGE);
        if (runPages(count, fromPages) != IMAGE / PAGE || memcmp(fromPages, image, IMAGE) != 0) {
            printf("the pages are not the image\n");
            return 1;
        }
        for (round = 0; round < rounds; round++) {
            double start;
            memset(fromPages, 0xFF, IMAGE);
            start = now();
            copyWhole(count);
            copies[round] = now() - start;
            start = now();
            runPages(count, NULL);
            pageRuns[round] = now() - start;
            ratios[round] = pageRuns[round] / copies[round];
            if (shape < 3) {
                start = now();
                kept = crcOfRecords(count);
                crcRuns[round] = now() - start;
                crcRatios[round] = crcRuns[round] / copies[round];
                start = now();
                kept = ostrelCrc32(0, fromPages, IMAGE);
                flatRuns[round] = now() - start;
                flatRatios[round] = flatRuns[round] / copies[round];
            }
        }
        qsort(copies, (size_t)rounds, sizeof copies[0], byValue);
        qsort(pageRuns, (size_t)rounds, sizeof pageRuns[0], byValue);
        qsort(ratios, (size_t)rounds, sizeof ratios[0], byValue);
        printf("%-42s %zu records, %d runs followed: copy %.1f ms, pages of %d bytes %.1f ms, "
               "ratio %.2f\n",
               shapes[shape], count, OSTREL_PAGE_RUNS, copies[rounds / 2], PAGE,
               pageRuns[rounds / 2], ratios[rounds / 2]);
        if (shape < 3) {
            if (crcOfRecords(count) != ostrelCrc32(0, fromPages, IMAGE)) {
                printf("the CRC-32 of the records is not the copy's\n");
                return 1;
            }
            qsort(crcRuns, (size_t)rounds, sizeof crcRuns[0], byValue);
            qsort(crcRatios, (size_t)rounds, sizeof crcRatios[0], byValue);
            qsort(flatRuns, (size_t)rounds, sizeof flatRuns[0], byValue);
            qsort(flatRatios, (size_t)rounds, sizeof flatRatios[0], byValue);
            printf("%-42s crc32 of the records %.1f ms, ratio %.2f; of the copy %.1f ms, "
                   "ratio %.2f\n",
                   "", crcRuns[rounds / 2], crcRatios[rounds / 2], flatRuns[rounds / 2],
                   flatRatios[rounds / 2]);
        }
    }
    return 0;
}
