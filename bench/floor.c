/* The honest floor of a conversion: the same bytes moved as Ostrel moves them, with no work on
 * them. It reads the HEX file in 256 KiB chunks and, in turn, writes the output's share of
 * each chunk as it fills, in chunks of exactly 256 KiB from one reused buffer, to a file
 * opened as Ostrel opens its destination; the last part of a chunk is written at the end.
 * With "reserve", it reserves space in the destination ahead of what it writes, in steps of
 * 8 MiB (or of the bytes given) up to three times the source's size, and gives back what it
 * did not write at the end, as Ostrel does on Linux where that helps; a step of 0 reserves the
 * three times at once.
 *   floor <source> <destination> <bytes to write> [reserve [step]] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BLOCK = 256 * 1024 };
static _Alignas(4096) char source[BLOCK];
static _Alignas(4096) char output[BLOCK];

static long long step = -1, limit, reservedTo; /* step -1: no reserve */

/* Takes the reserve to a step past what is written once that comes within half a step of it. */
static void reserveAhead(int out, long long written) {
    long long end = step == 0 ? limit : written + step < limit ? written + step : limit;
    if (step < 0 || written + step / 2 <= reservedTo || end <= reservedTo)
        return;
    if (fallocate(out, FALLOC_FL_KEEP_SIZE, (off_t)reservedTo, (off_t)(end - reservedTo)) != 0)
        step = -1;
    reservedTo = end;
}

static int writeBlock(int out, size_t size) {
    return write(out, output, size) == (ssize_t)size;
}

int main(int argc, char **argv) {
    long long total, sourceSize, sourceRead = 0, written = 0;
    ssize_t got;
    struct stat status;
    int in, out;

    if (argc < 4 || argc > 6 || (argc >= 5 && strcmp(argv[4], "reserve") != 0))
        return 2;
    if (argc >= 5)
        step = argc == 6 ? atoll(argv[5]) : 8ll << 20;
    total = atoll(argv[3]);
    in = open(argv[1], O_RDONLY);
    if (in < 0 || fstat(in, &status) != 0)
        return 1;
    sourceSize = status.st_size > 0 ? status.st_size : 1;
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        return 1;
    limit = sourceSize * 3;
    reserveAhead(out, 0);
    while ((got = read(in, source, BLOCK)) > 0) {
        sourceRead += got;
        /* What the output holds once this much of the source is converted. */
        while (total * sourceRead / sourceSize >= written + BLOCK) {
            if (!writeBlock(out, BLOCK))
                return 1;
            written += BLOCK;
            reserveAhead(out, written);
        }
    }
    if (got < 0 || (total > written && !writeBlock(out, (size_t)(total - written))))
        return 1;
    if (argc >= 5 && ftruncate(out, total) != 0)
        return 1;
    return close(in) != 0 || close(out) != 0;
}
