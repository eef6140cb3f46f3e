/* Every function of the loader's header, compiled for a device with no C library: the header
 * needs only the compiler's own headers. */
#include <ostrel/intel_hex_record.h>

#include "image.c"

int ostrelOnDevice(unsigned char *flash, size_t size);

int ostrelOnDevice(unsigned char *flash, size_t size) {
    size_t count = ostrelCountRecords(tevraHex), i, lineBytes = 0;
    OSTREL_IMAGE image;
    OSTREL_WALK walk;
    OSTREL_DATA data;
    OSTREL_PAGES pages;
    unsigned char page[128];
    unsigned long address, sum = 0;
    char line[OSTREL_LINE_SIZE];

    if (ostrelCheckImage(tevraHex, count, &image) != OSTREL_IMAGE_OK)
        return ostrelImageMessage(image.fault)[0];
    ostrelStartWalk(&walk, tevraHex, count);
    while (ostrelNextData(&walk, &data))
        sum += data.address + data.length + data.bytes[0];
    ostrelStartPages(&pages, tevraHex, count, sizeof page, 0xFF);
    while (ostrelNextPage(&pages, &address, page))
        sum += address + page[0];
    for (i = 0; i < count; i++)
        lineBytes += ostrelFormatRecord(&tevraHex[i], line);
    return ostrelCopyImage(tevraHex, count, image.lowest, flash, size) + (sum == 0) +
           (lineBytes == 0);
}
