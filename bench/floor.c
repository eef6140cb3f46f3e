/* The honest floor of a conversion: reads the HEX file in 256 KiB blocks, then writes as many
 * bytes as Ostrel's output holds to a file, in 256 KiB blocks from one reused buffer, opened
 * as Ostrel opens its destination. The same bytes moved, with no work on them.
 *   floor <source> <destination> <bytes to write> */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { BLOCK = 256 * 1024 };
static _Alignas(4096) char buffer[BLOCK];

int main(int argc, char **argv) {
    long long left;
    ssize_t got;
    int in, out;

    if (argc != 4)
        return 2;
    left = atoll(argv[3]);
    in = open(argv[1], O_RDONLY);
    if (in < 0)
        return 1;
    while ((got = read(in, buffer, BLOCK)) > 0)
        ;
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (got < 0 || out < 0)
        return 1;
    while (left > 0) {
        size_t size = left < BLOCK ? (size_t)left : BLOCK;
        if (write(out, buffer, size) != (ssize_t)size)
            return 1;
        left -= (long long)size;
    }
    return close(in) != 0 || close(out) != 0;
}
