/* A program that keeps its own INTEL_HEX_RECORD, of other integer types, in the README's order:
 * the header takes it, and checks and copies the golden worked example through it. */
typedef struct {
    unsigned long Length;
    unsigned long Address;
    unsigned long Type;
    unsigned char Data[16];
} INTEL_HEX_RECORD;

#define OSTREL_OWN_RECORD
#include <ostrel/intel_hex_record.h>

#include "image.c"

int main(void) {
    OSTREL_IMAGE image;
    unsigned char flat[3];
    size_t count = OSTREL_RECORD_COUNT(tevraHex);
    return ostrelCheckImage(tevraHex, count, &image) != OSTREL_IMAGE_OK || image.lowest != 0x40 ||
           image.dataBytes != 3 || ostrelCopyImage(tevraHex, count, 0x40, flat, 3) != 0 ||
           flat[0] != 0x02 || flat[2] != 0xA0 || ostrelCountRecords(tevraHex) != count;
}
