/* Rebuilds the binary image that a generated array describes and writes it to a file.
 * Understands data records and both kinds of extended address record. */
#include <stdio.h>

#include "record.h"

#include "image.c"

enum { IMAGE_MAX = 16 * 1024 * 1024 };
static unsigned char image[IMAGE_MAX];

int main(int argc, char **argv) {
    size_t records = sizeof tevraHex / sizeof tevraHex[0];
    unsigned long base = 0, end = 0;
    size_t i, j;
    FILE *out;

    if (argc != 2)
        return 2;
    for (i = 0; i < records; i++) {
        const INTEL_HEX_RECORD *r = &tevraHex[i];
        unsigned long upper = ((unsigned long)r->Data[0] << 8) | r->Data[1];
        if ((r->Type == 1) != (i == records - 1))
            return 3; /* the end-of-file record must be last, and only last */
        switch (r->Type) {
        case 0:
            for (j = 0; j < r->Length; j++) {
                unsigned long at = base + r->Address + j;
                if (at >= IMAGE_MAX)
                    return 4;
                image[at] = r->Data[j];
                if (at + 1 > end)
                    end = at + 1;
            }
            break;
        case 2:
            base = upper << 4;
            break;
        case 4:
            base = upper << 16;
            break;
        }
    }
    out = fopen(argv[1], "wb");
    if (out == NULL || fwrite(image, 1, end, out) != end || fclose(out) != 0)
        return 5;
    return 0;
}
