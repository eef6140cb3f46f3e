/* A loader of the user's project: the flat image of image.c, through Ostrel's header, which
 * ostrel_target_hex makes known to the target. */
#include <ostrel/intel_hex_record.h>
#include <stdio.h>
#include <string.h>

#include "image.c"

static unsigned char flat[1 << 20];

int main(int argc, char **argv) {
    OSTREL_IMAGE image;
    size_t size;
    FILE *out;
    if (argc != 2 || ostrelCheckImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), &image) != 0 ||
        image.highest - image.lowest >= sizeof flat)
        return 2;
    size = image.highest - image.lowest + 1;
    memset(flat, 0xFF, size);
    ostrelCopyImage(tevraHex, OSTREL_RECORD_COUNT(tevraHex), image.lowest, flat, size);
    out = fopen(argv[1], "wb");
    return out == NULL || fwrite(flat, 1, size, out) != size || fclose(out) != 0;
}
