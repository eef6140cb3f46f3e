/* The honest floor of a conversion: the same bytes moved as Ostrel moves them, with no work on
 * them. It reads the HEX file in 256 KiB chunks and, in turn, writes the output's share of
 * each chunk as it fills, in chunks of exactly 256 KiB from one reused buffer, to a file
 * opened as Ostrel opens its destination; the last part of a chunk is written at the end.
 * With "reserve", it first reserves three times the source's size in the destination, and
 * gives back what it did not write at the end, as Ostrel does on Linux where that helps.
 *   floor <source> <destination> <bytes to write> [reserve] */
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

static int writeBlock(int out, size_t size) {
    return write(out, output, size) == (ssize_t)size;
}

int main(int argc, char **argv) {
    long long total, sourceSize, sourceRead = 0, written = 0;
    ssize_t got;
    struct stat status;
    int in, out;

    if (argc != 4 && !(argc == 5 && strcmp(argv[4], "reserve") == 0))
        return 2;
    total = atoll(argv[3]);
    in = open(argv[1], O_RDONLY);
    if (in < 0 || fstat(in, &status) != 0)
        return 1;
    sourceSize = status.st_size > 0 ? status.st_size : 1;
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        return 1;
    if (argc == 5)
        fallocate(out, FALLOC_FL_KEEP_SIZE, 0, (off_t)sourceSize * 3);
    while ((got = read(in, source, BLOCK)) > 0) {
        sourceRead += got;
        /* What the output holds once this much of the source is converted. */
        while (total * sourceRead / sourceSize >= written + BLOCK) {
            if (!writeBlock(out, BLOCK))
                return 1;
            written += BLOCK;
        }
    }
    if (got < 0 || (total > written && !writeBlock(out, (size_t)(total - written))))
        return 1;
    if (argc == 5 && ftruncate(out, total) != 0)
        return 1;
    return close(in) != 0 || close(out) != 0;
}
