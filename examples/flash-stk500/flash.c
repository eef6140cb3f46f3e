/* flash-stk500: writes the firmware image compiled into it into an AVR chip through the
 * chip's STK500v1 bootloader (optiboot, Arduino's bootloaders) on a serial port, reads every
 * page back, and leaves the bootloader, which starts the image:
 *   flash-stk500 PORT [BAUD]      BAUD 115200 unless given
 * The image, flashImage, and the chip, FLASH_CHIP, are the build's: OSTREL_FLASH_HEX and
 * OSTREL_FLASH_CHIP when the project is configured. Statuses: 0 written and read back; 1 no
 * such port, or usage; 2 no answer; 3 lost sync; 4 a chip of another signature; 5 an image
 * outside the chip's flash; 6 a page that reads back wrong. */
#include "flashImage.h"
#include "serial.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int stkSend(const unsigned char *bytes, unsigned length) {
    return serialWrite(bytes, length);
}

static int stkReceive(unsigned char *byte, unsigned long limitMs) {
    return serialRead(byte, limitMs);
}

#include "stk500.h"

static const STK_CHIP *chipNamed(const char *name) {
    size_t i;
    for (i = 0; i < sizeof stkChips / sizeof stkChips[0]; i++)
        if (strcmp(stkChips[i].name, name) == 0)
            return &stkChips[i];
    return NULL;
}

/* What went wrong, in one line on standard error. */
static void sayFault(int result, const char *port, const STK_CHIP *chip, const STK_REPORT *r) {
    fprintf(stderr, "flash-stk500: ");
    if (result == STK_NO_ANSWER)
        fprintf(stderr, "no bootloader answers on %s\n", port);
    else if (result == STK_LOST_SYNC)
        fprintf(stderr, "the bootloader on %s stopped answering as it should\n", port);
    else if (result == STK_WRONG_SIGNATURE)
        fprintf(stderr, "the chip's signature is %02X %02X %02X, not the %s's %02X %02X %02X\n",
                r->signature[0], r->signature[1], r->signature[2], chip->name, chip->signature[0],
                chip->signature[1], chip->signature[2]);
    else if (result == STK_OUTSIDE && r->fault == OSTREL_IMAGE_OUTSIDE)
        fprintf(stderr,
                "the image does not fit the %s's flash, 0x0000 to 0x%04lX: record %lu "
                "lies outside\n",
                chip->name, chip->flashSize - 1, (unsigned long)r->record);
    else if (result == STK_OUTSIDE)
        fprintf(stderr, "the image is refused: %s, at record %lu\n", ostrelImageMessage(r->fault),
                (unsigned long)r->record);
    else
        fprintf(stderr, "the page at 0x%04lX reads back wrong\n", r->pageAddress);
}

int main(int argc, char **argv) {
    unsigned char page[128], back[128];
    const STK_CHIP *chip = chipNamed(FLASH_CHIP);
    unsigned long baud = argc == 3 ? strtoul(argv[2], NULL, 10) : 115200;
    STK_REPORT report;
    int result, opened;

    if (argc < 2 || argc > 3 || chip == NULL) {
        fprintf(stderr, "usage: flash-stk500 PORT [BAUD]\n");
        return 1;
    }
    opened = serialOpen(argv[1], baud);
    if (opened != 0) {
        if (opened == -2)
            fprintf(stderr, "flash-stk500: %lu baud is no speed of the port's\n", baud);
        else
            perror(argv[1]);
        return 1;
    }
    result = stkWriteImage(flashImage, flashImageCount, chip, page, back, &report);
    serialClose();
    if (result != STK_DONE) {
        sayFault(result, argv[1], chip, &report);
        return result;
    }
    printf("image: %lu bytes from 0x%04lX to 0x%04lX, CRC-32 %08lX\n", report.image.dataBytes,
           report.image.lowest, report.image.highest, report.crc);
    printf("wrote %lu %s of %u bytes to the %s, and read %s back\n", report.pages,
           report.pages == 1 ? "page" : "pages", chip->pageSize, chip->name,
           report.pages == 1 ? "it" : "them");
    return fflush(stdout) != 0;
}
