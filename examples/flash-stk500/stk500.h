/* stk500.h: writes an image that Ostrel converted into an AVR chip through its STK500v1
 * bootloader (optiboot, Arduino's bootloaders), over a serial line, and reads it back: the
 * protocol, for a host flasher and a sketch alike. Plain C89 and C++.
 *
 * The file that includes it includes <ostrel/intel_hex_record.h> and <string.h> first, and
 * defines before it
 *   static int stkSend(const unsigned char *bytes, unsigned length);    0 when all are sent
 *   static int stkReceive(unsigned char *byte, unsigned long limitMs);  0 and the next byte,
 *                                       or not 0 when none comes within limitMs milliseconds
 * Every wait has its limit: a bootloader that stops answering ends a call, never hangs it. */
#ifndef STK500_H
#define STK500_H

enum {
    STK_DONE = 0,
    STK_NO_ANSWER = 2,       /* nothing answered the first command */
    STK_LOST_SYNC = 3,       /* an answer that the protocol does not give, or none */
    STK_WRONG_SIGNATURE = 4, /* the chip is not the image's */
    STK_OUTSIDE = 5,         /* the image does not lie in the chip's flash, or is refused */
    STK_READS_BACK_WRONG = 6 /* a page read back is not the page written */
};

/* A chip: its name, signature, flash and page size (which every chip here has at most 128). */
typedef struct {
    const char *name;
    unsigned char signature[3];
    unsigned long flashSize;
    unsigned pageSize;
} STK_CHIP;

static const STK_CHIP stkChips[] = {
    {"atmega328p", {0x1E, 0x95, 0x0F}, 32768ul, 128},
    {"atmega168", {0x1E, 0x94, 0x06}, 16384ul, 128},
};

/* What a write found and did: the chip's signature, the record outside the flash or the
 * image's fault, the page that read back wrong, and the pages written. */
typedef struct {
    unsigned char signature[3];
    int fault;                 /* ostrelCheckWindow's result */
    size_t record;             /* the record that it names */
    unsigned long pageAddress; /* the page that read back wrong */
    unsigned long pages;       /* the pages written and read back */
    unsigned long crc;         /* the CRC-32 of the image over its extent, 0xFF between */
    OSTREL_IMAGE image;
} STK_REPORT;

enum {
    STK_INSYNC = 0x14,
    STK_OK = 0x10,
    STK_CRC_EOP = 0x20,
    STK_ANSWER_MS = 1000, /* a page write takes 4.5 ms, a page read back 11 ms at 115200 */
    STK_SYNC_MS = 250,    /* a board just reset starts its bootloader within half a second */
    STK_SYNC_TRIES = 10
};

/* The bytes that came before the next command's answer, and anything still on its way. */
static void stkDrain(void) {
    unsigned char byte;
    while (stkReceive(&byte, 50) == 0) {
    }
}

/* Sends a command (its bytes and CRC_EOP), then takes INSYNC within firstMs, `size` bytes
 * into `answer`, and OK. */
static int stkAsk(const unsigned char *command, unsigned length, unsigned char *answer,
                  unsigned size, unsigned long firstMs) {
    static const unsigned char end = STK_CRC_EOP;
    unsigned char byte;
    unsigned i;
    if (stkSend(command, length) != 0 || stkSend(&end, 1) != 0)
        return STK_LOST_SYNC;
    if (stkReceive(&byte, firstMs) != 0 || byte != STK_INSYNC)
        return STK_LOST_SYNC;
    for (i = 0; i < size; i++)
        if (stkReceive(&answer[i], STK_ANSWER_MS) != 0)
            return STK_LOST_SYNC;
    if (stkReceive(&byte, STK_ANSWER_MS) != 0 || byte != STK_OK)
        return STK_LOST_SYNC;
    return STK_DONE;
}

static int stkCommand(const unsigned char *command, unsigned length, unsigned char *answer,
                      unsigned size) {
    return stkAsk(command, length, answer, size, STK_ANSWER_MS);
}

/* GET_SYNC until the bootloader answers, a few times, as a board may still be starting. */
static int stkSync(void) {
    static const unsigned char sync[1] = {0x30};
    int i;
    for (i = 0; i < STK_SYNC_TRIES; i++) {
        stkDrain();
        if (stkAsk(sync, 1, NULL, 0, STK_SYNC_MS) == STK_DONE)
            return STK_DONE;
    }
    return STK_NO_ANSWER;
}

static int stkLoadAddress(unsigned long address) {
    unsigned char command[3];
    command[0] = 0x55;
    command[1] = (unsigned char)((address / 2) & 0xFF); /* in words, low byte first */
    command[2] = (unsigned char)((address / 2) >> 8);
    return stkCommand(command, 3, NULL, 0);
}

/* PROG_PAGE or READ_PAGE of flash ('F'), `size` bytes, after its address. */
static int stkPage(unsigned long address, unsigned char *page, unsigned size, int write) {
    unsigned char command[4];
    int result = stkLoadAddress(address);
    if (result != STK_DONE)
        return result;
    command[0] = (unsigned char)(write ? 0x64 : 0x74);
    command[1] = (unsigned char)(size >> 8);
    command[2] = (unsigned char)(size & 0xFF);
    command[3] = 'F';
    if (!write)
        return stkCommand(command, 4, page, size);
    if (stkSend(command, 4) != 0)
        return STK_LOST_SYNC;
    return stkCommand(page, size, NULL, 0);
}

/* Writes every page of the image that holds a byte, 0xFF where no record gives one, reads
 * each back and compares it, and leaves the bootloader, which then starts the image. Nothing
 * is sent for an image outside the chip's flash, and nothing written to a chip of another
 * signature. `page` and `back` hold a page each. */
static int stkWriteImage(const INTEL_HEX_RECORD *records, size_t count, const STK_CHIP *chip,
                         unsigned char *page, unsigned char *back, STK_REPORT *report) {
    static const unsigned char signature[1] = {0x75}, enter[1] = {0x50}, leave[1] = {0x51};
    OSTREL_PAGES pages;
    unsigned long address;
    int result, pass;

    report->pages = 0;
    report->crc = 0;
    report->fault = ostrelCheckWindow(records, count, 0, chip->flashSize, &report->record);
    ostrelCheckImage(records, count, &report->image);
    if (report->fault != OSTREL_IMAGE_OK)
        return STK_OUTSIDE;
    ostrelImageCrc32(records, count, report->image.lowest,
                     report->image.highest - report->image.lowest + 1, 0xFF, &report->crc);
    result = stkSync();
    if (result == STK_DONE)
        result = stkCommand(signature, 1, report->signature, 3);
    if (result != STK_DONE)
        return result;
    if (memcmp(report->signature, chip->signature, 3) != 0) {
        stkCommand(leave, 1, NULL, 0);
        return STK_WRONG_SIGNATURE;
    }
    result = stkCommand(enter, 1, NULL, 0);
    /* The first pass writes each page, the second reads each back. */
    for (pass = 0; pass < 2 && result == STK_DONE; pass++) {
        ostrelStartPages(&pages, records, count, chip->pageSize, 0xFF);
        while (result == STK_DONE && ostrelNextPage(&pages, &address, page)) {
            result = stkPage(address, pass == 0 ? page : back, chip->pageSize, pass == 0);
            if (result == STK_DONE && pass == 1 && memcmp(back, page, chip->pageSize) != 0) {
                report->pageAddress = address;
                result = STK_READS_BACK_WRONG;
            }
            report->pages += pass == 1 && result == STK_DONE;
        }
    }
    if (result == STK_DONE || result == STK_READS_BACK_WRONG) {
        int left = stkCommand(leave, 1, NULL, 0);
        if (result == STK_DONE)
            result = left;
    }
    return result;
}

#endif
