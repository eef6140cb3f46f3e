/* The honest floor of a conversion: the same bytes moved as Ostrel moves them, with no work on
 * them. It reads the HEX file in 256 KiB blocks and, in turn, writes the output's share of
 * each block as it fills, in blocks of exactly 256 KiB from one reused buffer, to a file
 * opened as Ostrel opens its destination; the last part of a block is written at the end.
 *   floor <source> <destination> <bytes to write> */
#include <fcntl.h>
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

    if (argc != 4)
        return 2;
    total = atoll(argv[3]);
    in = open(argv[1], O_RDONLY);
    if (in < 0 || fstat(in, &status) != 0)
        return 1;
    sourceSize = status.st_size > 0 ? status.st_size : 1;
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        return 1;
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
    return close(in) != 0 || close(out) != 0;
}
