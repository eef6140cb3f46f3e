/* A loader of the user's project whose image is compiled apart: the flat image of the array
 * that ostrel_target_hex compiles as a source of the target, counted through its pointer. */
#include <ostrel/intel_hex_record.h>
#include <stdio.h>
#include <string.h>

extern INTEL_HEX_RECORD tevraHex[];

static unsigned char flat[1 << 20];

int main(int argc, char **argv) {
    size_t count = ostrelCountRecords(tevraHex), size;
    OSTREL_IMAGE image;
    FILE *out;
    if (argc != 2 || ostrelCheckImage(tevraHex, count, &image) != 0 ||
        image.highest - image.lowest >= sizeof flat)
        return 2;
    size = image.highest - image.lowest + 1;
    memset(flat, 0xFF, size);
    ostrelCopyImage(tevraHex, count, image.lowest, flat, size);
    out = fopen(argv[1], "wb");
    return out == NULL || fwrite(flat, 1, size, out) != size || fclose(out) != 0;
}
