/* ostrel/intel_hex_record.h: the record type of the arrays that Ostrel writes, and what a
 * loader does with one: check it, walk its data bytes to their addresses, copy the image into
 * a buffer, give it page by page in address order, send its records on as Intel HEX lines,
 * check that it lies in the target's flash, and take the CRC-32 of its image or of a page.
 *
 * Plain C89 to C17, and C++98 on, hosted or freestanding (it needs only <stddef.h>, and
 * <stdint.h> or <limits.h>). Every function is static and inline: include the header where it
 * is used, with nothing to link. Nothing allocates, and nothing keeps state outside the
 * structures that the caller passes. Every name it defines starts with OSTREL_ or ostrel, but
 * INTEL_HEX_RECORD, which the generated arrays name.
 *
 * USAGE
 *
 *   #include <ostrel/intel_hex_record.h>
 *   #include "firmware.c"  (made by Ostrel firmware.hex firmware.c)
 *
 *   typedef struct { Length, Address, Type (32 bits); Data[16] (8 bits); } INTEL_HEX_RECORD;
 *   typedef struct { size_t badRecord; unsigned long lowest, highest, dataBytes, start;
 *                    int fault, hasStart; } OSTREL_IMAGE;
 *   typedef struct { const unsigned char *bytes; unsigned long address, length; } OSTREL_DATA;
 *   OSTREL_WALK: a walk's place; its field `unsigned long given` counts the records given.
 *   OSTREL_PAGES: a page run's place; its field `unsigned long given` counts the pages given.
 *
 *   size_t ostrelCountRecords(const INTEL_HEX_RECORD *records);
 *   int ostrelCheckImage(const INTEL_HEX_RECORD *records, size_t count, OSTREL_IMAGE *image);
 *   const char *ostrelImageMessage(int fault);
 *   void ostrelStartWalk(OSTREL_WALK *walk, const INTEL_HEX_RECORD *records, size_t count);
 *   int ostrelNextData(OSTREL_WALK *walk, OSTREL_DATA *data);
 *   int ostrelCopyImage(const INTEL_HEX_RECORD *records, size_t count, unsigned long base,
 *                       unsigned char *buffer, size_t size);
 *   int ostrelStartPages(OSTREL_PAGES *pages, const INTEL_HEX_RECORD *records, size_t count,
 *                        unsigned long pageSize, unsigned char fill);
 *   int ostrelNextPage(OSTREL_PAGES *pages, unsigned long *address, unsigned char *page);
 *   size_t ostrelFormatRecord(const INTEL_HEX_RECORD *record, char line[OSTREL_LINE_SIZE]);
 *   int ostrelCheckWindow(const INTEL_HEX_RECORD *records, size_t count, unsigned long base,
 *                         unsigned long size, size_t *record);
 *   unsigned long ostrelCrc32(unsigned long crc, const unsigned char *bytes, size_t length);
 *   int ostrelImageCrc32(const INTEL_HEX_RECORD *records, size_t count, unsigned long base,
 *                        unsigned long size, unsigned char fill, unsigned long *crc);
 *
 *   OSTREL_RECORD_COUNT(array)  the records of an array in sight (not through a pointer)
 *   OSTREL_LINE_SIZE            the room of one line of ostrelFormatRecord, its NUL included
 *   OSTREL_OWN_RECORD           define it before the header to keep a program's own
 *                               INTEL_HEX_RECORD: Length, Address, Type, then Data[16], in
 *                               that order, integers of at least 32 bits and a byte array
 *   OSTREL_SMALL_RECORD         define it before the header for records of 20 bytes on AVR:
 *                               Length and Type of 8 bits, Address of 16, which hold every
 *                               value of the arrays that Ostrel writes
 *   OSTREL_RECORDS_IN_PROGMEM   define it before the header where the arrays are PROGMEM in
 *                               an AVR's flash: every function reads them there, in place
 *   OSTREL_IN_NEAR_FLASH(array) with it, whether a PROGMEM array lies in the first 64 KiB
 *                               of flash, which alone the header reaches
 *   OSTREL_PAGE_RUNS            the runs in address order that the pages follow (8), which
 *                               a loader may define before the header
 *
 * The faults, OSTREL_IMAGE_..., are listed below. Functions and types whose names end in
 * _Internal are the header's own: no loader calls them.
 *
 * THE RULES, as Intel's definition of the format (Hexadecimal Object File Format, rev. A,
 * 1988) places the bytes; each function's comment names those it applies:
 *  R1 A record has at most 16 data bytes, an Address of at most 0xFFFF and a Type of at most
 *     5; an extended address record (type 2 or 4) carries 2 bytes, a start address record
 *     (type 3 or 5) 4.
 *  R2 The end-of-file record (type 1) is the last record, and only the last.
 *  R3 Linear addresses: before any extended address record, and after an extended linear
 *     address record (type 4, upper = its two bytes << 16), a data record's byte i goes to
 *     upper + Address + i, running on past offset 0xFFFF into the next 64 KiB.
 *  R4 Segment addresses: after an extended segment address record (type 2, base = its two
 *     bytes << 4), byte i goes to base + Address + i; a data record that runs past offset
 *     0xFFFF is refused, as Intel wraps it within the segment and other tools run on.
 *  R5 The last extended address record holds, whichever kind it is.
 *  R6 A data record whose bytes pass address 0xFFFFFFFF is refused.
 *  R7 A start segment address record (type 3) starts at CS * 16 + IP, a start linear address
 *     record (type 5) at its 32-bit address; the last of them holds.
 *  R8 The overlap rule: where two records give one address, the later record's byte stands.
 */
#ifndef OSTREL_INTEL_HEX_RECORD_H
#define OSTREL_INTEL_HEX_RECORD_H

/* This header's version, major * 10000 + minor * 100 + patch: that of the Ostrel it comes
 * with. */
#define OSTREL_RECORDS_VERSION 300

#include <stddef.h>

#if (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) ||                                  \
    (defined(__cplusplus) && __cplusplus >= 201103L) || (defined(_MSC_VER) && _MSC_VER >= 1600)
#include <stdint.h>
typedef uint32_t OSTREL_UINT32_Internal;
typedef uint16_t OSTREL_UINT16_Internal;
typedef uint8_t OSTREL_UINT8_Internal;
#else
/* C89 and C++98 have no <stdint.h>: the types are picked by their ranges, and their sizes
 * checked, so that a type with padding bits fails to compile. */
#include <limits.h>
#if UINT_MAX == 0xFFFFFFFF
typedef unsigned int OSTREL_UINT32_Internal;
#elif ULONG_MAX == 0xFFFFFFFF
typedef unsigned long OSTREL_UINT32_Internal;
#else
#error "ostrel/intel_hex_record.h: this compiler has no unsigned type of 32 bits"
#endif
#if USHRT_MAX != 0xFFFF
#error "ostrel/intel_hex_record.h: this compiler has no unsigned type of 16 bits"
#endif
#if UCHAR_MAX != 0xFF
#error "ostrel/intel_hex_record.h: this compiler has no unsigned type of 8 bits"
#endif
typedef unsigned short OSTREL_UINT16_Internal;
typedef unsigned char OSTREL_UINT8_Internal;
typedef char
    OSTREL_UINT32_HAS_32_BITS_Internal[sizeof(OSTREL_UINT32_Internal) * CHAR_BIT == 32 ? 1 : -1];
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define OSTREL_FUNCTION_Internal static inline
#elif defined(__GNUC__)
#define OSTREL_FUNCTION_Internal static __inline__
#elif defined(_MSC_VER)
#define OSTREL_FUNCTION_Internal static __inline
#else
#define OSTREL_FUNCTION_Internal static
#endif

/* The null pointer, as the language spells it. */
#if (defined(__cplusplus) && __cplusplus >= 201103L) ||                                            \
    (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
#define OSTREL_NULL_Internal nullptr
#else
#define OSTREL_NULL_Internal NULL
#endif

/* The reads of a record's fields: one macro per width, a plain read but where the records lie
 * in an AVR's flash (OSTREL_RECORDS_IN_PROGMEM), where avr-libc's pgm_read_* read them in place.
 * Flash past the first 64 KiB is out of a pointer's reach: see OSTREL_IN_NEAR_FLASH. */
#ifdef OSTREL_RECORDS_IN_PROGMEM
#ifdef OSTREL_OWN_RECORD
#error "ostrel/intel_hex_record.h: OSTREL_RECORDS_IN_PROGMEM reads the header's own record"
#endif
#include <avr/pgmspace.h>
#define OSTREL_READ8_Internal(at) pgm_read_byte(at)
#define OSTREL_READ16_Internal(at) pgm_read_word(at)
#define OSTREL_READ32_Internal(at) pgm_read_dword(at)
#define OSTREL_FLASH_Internal PROGMEM /* the header's own tables, read with the same macros */
#define OSTREL_TEXT_Internal(text) PSTR(text) /* ostrelImageMessage's sentences */
/* Whether a PROGMEM array lies wholly in the first 64 KiB of flash, where the header can read
 * it; on an ATmega2560 (256 KiB) the linker may place it above. Test it once, at the start. */
#define OSTREL_IN_NEAR_FLASH(array) (pgm_get_far_address(array) + sizeof(array) <= 0x10000ul)
#else
#define OSTREL_READ8_Internal(at) (*(at))
#define OSTREL_READ16_Internal(at) (*(at))
#define OSTREL_READ32_Internal(at) (*(at))
#define OSTREL_FLASH_Internal
#define OSTREL_TEXT_Internal(text) (text)
#endif

#ifndef OSTREL_OWN_RECORD
#ifdef OSTREL_SMALL_RECORD
/* One Intel HEX record in the fewest bytes that hold every value of the format (20 on AVR):
 * the fields of the record below, as narrow as they can be. */
typedef struct {
    OSTREL_UINT8_Internal Length;
    OSTREL_UINT16_Internal Address;
    OSTREL_UINT8_Internal Type;
    OSTREL_UINT8_Internal Data[16];
} INTEL_HEX_RECORD;
#define OSTREL_LENGTH_Internal(record) OSTREL_READ8_Internal(&(record)->Length)
#define OSTREL_ADDRESS_Internal(record) OSTREL_READ16_Internal(&(record)->Address)
#define OSTREL_TYPE_Internal(record) OSTREL_READ8_Internal(&(record)->Type)
#else
/* One Intel HEX record, as the generated array holds it: Data[0] to Data[Length - 1] are its
 * bytes. An end-of-file record's data list is {0}, whatever its Length. */
typedef struct {
    OSTREL_UINT32_Internal Length;
    OSTREL_UINT32_Internal Address;
    OSTREL_UINT32_Internal Type;
    OSTREL_UINT8_Internal Data[16];
} INTEL_HEX_RECORD;
#endif
#endif
#ifndef OSTREL_LENGTH_Internal
#define OSTREL_LENGTH_Internal(record) OSTREL_READ32_Internal(&(record)->Length)
#define OSTREL_ADDRESS_Internal(record) OSTREL_READ32_Internal(&(record)->Address)
#define OSTREL_TYPE_Internal(record) OSTREL_READ32_Internal(&(record)->Type)
#endif
#define OSTREL_DATA_Internal(record, at) OSTREL_READ8_Internal(&(record)->Data[at])

/* The number of records in a generated array (an array, not a pointer). */
#define OSTREL_RECORD_COUNT(array) (sizeof(array) / sizeof((array)[0]))

/* The room that ostrelFormatRecord needs: ":", 8 preamble digits, 32 data digits, 2
 * checksum digits, CR LF and the terminating NUL. */
enum { OSTREL_LINE_SIZE = 46 };

/* What ostrelCheckImage finds wrong, in the order in which it looks at each record, and what
 * ostrelCheckWindow finds besides. */
enum {
    OSTREL_IMAGE_OK = 0,
    OSTREL_IMAGE_LENGTH = 1,        /* R1: Length over 16 */
    OSTREL_IMAGE_ADDRESS = 2,       /* R1: Address over 0xFFFF */
    OSTREL_IMAGE_TYPE = 3,          /* R1: Type over 5 */
    OSTREL_IMAGE_RECORD_LENGTH = 4, /* R1: a type 2 or 4 record not of 2 bytes, 3 or 5 not of 4 */
    OSTREL_IMAGE_PAST_OFFSET = 5,   /* R4: a data record in a segment runs past offset 0xFFFF */
    OSTREL_IMAGE_PAST_TOP = 6,      /* R6: a data record runs past address 0xFFFFFFFF */
    OSTREL_IMAGE_EARLY_END = 7,     /* R2: an end-of-file record before the last record */
    OSTREL_IMAGE_NO_END = 8,        /* R2: the last record is no end-of-file record, or none is */
    OSTREL_IMAGE_OUTSIDE = 9        /* ostrelCheckWindow: a data byte lies outside the window */
};

/* What ostrelCheckImage tells of an array. */
typedef struct {
    size_t badRecord;        /* the index of the record at fault; count when none is */
    unsigned long lowest;    /* the lowest and highest address of a data byte; */
    unsigned long highest;   /* both 0 when no record carries data */
    unsigned long dataBytes; /* the data bytes that the records carry, overlaps counted */
    unsigned long start;     /* the start address, when hasStart */
    int fault;               /* what ostrelCheckImage returned */
    int hasStart;            /* whether a type 3 or 5 record gives a start address */
} OSTREL_IMAGE;

/* One data record that a walk gives: its bytes, the address of the first, and their number. */
typedef struct {
    const unsigned char *bytes;
    unsigned long address;
    unsigned long length;
} OSTREL_DATA;

/* The place of a walk through an array's data records; `given` counts the data records given
 * so far, and the other fields are the header's own. */
typedef struct {
    const INTEL_HEX_RECORD *records_Internal;
    size_t end_Internal;           /* the walk stops before this record */
    size_t next_Internal;          /* the next record to look at */
    unsigned long offset_Internal; /* what the last extended address record adds to an Address */
    unsigned long given;
#ifdef OSTREL_RECORDS_IN_PROGMEM
    unsigned char held_Internal[16]; /* the bytes of the data given last, read out of flash */
#endif
} OSTREL_WALK;

/* How many runs of records in ascending address order ostrelNextPage follows each with a
 * place of its own, kept in a heap by the lowest address that each has still to give; the
 * records after that many runs are all looked at for every page. A loader may define it
 * before the header, for arrays of more runs: each adds to OSTREL_PAGES a run and two indices,
 * 48 bytes on a 64-bit host. */
#ifndef OSTREL_PAGE_RUNS
#define OSTREL_PAGE_RUNS 8
#endif

/* One run of records: records[next] to records[end - 1] may still give bytes to a page. */
typedef struct {
    size_t end;
    size_t next;
    unsigned long offset; /* what the extended address records before `next` add */
    unsigned long lowest; /* the lowest address of a byte that the run has still to give */
} OSTREL_PAGE_RUN_Internal;

/* The place of a page run; `given` counts the pages given so far, and the other fields are the
 * header's own. */
typedef struct {
    const INTEL_HEX_RECORD *records_Internal;
    size_t runs_Internal;
    size_t mixed_Internal;  /* 1 when the last run is of all the records past the others, in
                               no order, and is looked at whole for every page; else 0 */
    size_t heaped_Internal; /* the runs in order_Internal */
    unsigned long pageSize_Internal;
    unsigned long from_Internal;     /* no page given yet holds a byte at this address or above */
    unsigned long fill_Internal;     /* the byte of a page's addresses that no record gives */
    unsigned long finished_Internal; /* the highest address has been given */
    unsigned long looked_Internal;   /* the records looked at, which a test counts */
    unsigned long given;
    OSTREL_PAGE_RUN_Internal run_Internal[OSTREL_PAGE_RUNS];
    size_t order_Internal[OSTREL_PAGE_RUNS];   /* a heap of runs, the lowest `lowest` first */
    size_t touched_Internal[OSTREL_PAGE_RUNS]; /* the runs that give bytes to a page */
} OSTREL_PAGES;

/* A record's two data bytes from `at`, big-endian, as address records hold their values. */
OSTREL_FUNCTION_Internal unsigned long ostrelRecordWord_Internal(const INTEL_HEX_RECORD *record,
                                                                 unsigned at) {
    unsigned long high = OSTREL_DATA_Internal(record, at);
    return (high << 8) | OSTREL_DATA_Internal(record, at + 1);
}

/* R3 to R5: what a record adds to the Address of the data records after it: the new base
 * after an extended address record, the one given otherwise. */
OSTREL_FUNCTION_Internal unsigned long ostrelNextOffset_Internal(const INTEL_HEX_RECORD *record,
                                                                 unsigned long offset) {
    unsigned long type = OSTREL_TYPE_Internal(record);
    if (type == 2)
        return ostrelRecordWord_Internal(record, 0) << 4;
    if (type == 4)
        return ostrelRecordWord_Internal(record, 0) << 16;
    return offset;
}

/* Whether a record carries data bytes of the image. */
OSTREL_FUNCTION_Internal int ostrelHasData_Internal(const INTEL_HEX_RECORD *record) {
    return OSTREL_TYPE_Internal(record) == 0 && OSTREL_LENGTH_Internal(record) > 0;
}

/* R1: what is wrong with one record on its own, as the fault numbers above order it. */
OSTREL_FUNCTION_Internal int ostrelRecordFault_Internal(const INTEL_HEX_RECORD *record) {
    unsigned long length = OSTREL_LENGTH_Internal(record), type = OSTREL_TYPE_Internal(record);
    unsigned long address = OSTREL_ADDRESS_Internal(record);
    if (length > 16)
        return OSTREL_IMAGE_LENGTH;
    if (address > 0xFFFFul)
        return OSTREL_IMAGE_ADDRESS;
    if (type > 5)
        return OSTREL_IMAGE_TYPE;
    if (((type == 2 || type == 4) && length != 2) || ((type == 3 || type == 5) && length != 4))
        return OSTREL_IMAGE_RECORD_LENGTH;
    return OSTREL_IMAGE_OK;
}

/* R4 and R6: what is wrong with a data record's place, `segmented` after a type 2 record. */
OSTREL_FUNCTION_Internal int ostrelPlaceFault_Internal(const INTEL_HEX_RECORD *record,
                                                       unsigned long offset, int segmented) {
    unsigned long address = OSTREL_ADDRESS_Internal(record),
                  length = OSTREL_LENGTH_Internal(record);
    unsigned long first = offset + address;
    if (!ostrelHasData_Internal(record))
        return OSTREL_IMAGE_OK;
    if (segmented && address + length > 0x10000ul)
        return OSTREL_IMAGE_PAST_OFFSET;
    if (length - 1 > 0xFFFFFFFFul - first)
        return OSTREL_IMAGE_PAST_TOP;
    return OSTREL_IMAGE_OK;
}

/* The last address of the window [base, base + size), size at least 1: 0xFFFFFFFF for one
 * that would pass it. */
OSTREL_FUNCTION_Internal unsigned long ostrelWindowLast_Internal(unsigned long base,
                                                                 unsigned long size) {
    return size - 1 > 0xFFFFFFFFul - base ? 0xFFFFFFFFul : base + (size - 1);
}

/* R2: the count of a generated array behind a pointer, as through an extern declaration: the
 * records up to and including the first end-of-file record, which every array that Ostrel
 * writes has, as its last record. It ends on any memory, as where the records are not where
 * they are read (an array in an AVR's flash read as RAM): at the first record that R1 refuses,
 * which it counts, so that ostrelCheckImage then names it, or after as many records as the
 * address space holds. */
OSTREL_FUNCTION_Internal size_t ostrelCountRecords(const INTEL_HEX_RECORD *records) {
    size_t count = 0, most = 0;
    most = ~most / sizeof(INTEL_HEX_RECORD);
    while (count < most && OSTREL_TYPE_Internal(&records[count]) != 1 &&
           ostrelRecordFault_Internal(&records[count]) == OSTREL_IMAGE_OK)
        count++;
    return count < most ? count + 1 : count;
}

/* R1 to R7: checks that records[0] to records[count - 1] are a whole image: 0 when they are,
 * else the first fault, OSTREL_IMAGE_..., with image->badRecord at it. image may be null. */
OSTREL_FUNCTION_Internal int ostrelCheckImage(const INTEL_HEX_RECORD *records, size_t count,
                                              OSTREL_IMAGE *image) {
    OSTREL_IMAGE found;
    unsigned long offset = 0;
    int segmented = 0;
    size_t i;

    found.fault = OSTREL_IMAGE_OK;
    found.badRecord = count;
    found.lowest = found.highest = found.dataBytes = found.start = 0;
    found.hasStart = 0;
    for (i = 0; i < count; i++) {
        const INTEL_HEX_RECORD *record = &records[i];
        unsigned long type = OSTREL_TYPE_Internal(record);
        found.fault = ostrelRecordFault_Internal(record);
        if (found.fault == OSTREL_IMAGE_OK)
            found.fault = ostrelPlaceFault_Internal(record, offset, segmented);
        if (found.fault == OSTREL_IMAGE_OK && type == 1 && i + 1 < count)
            found.fault = OSTREL_IMAGE_EARLY_END;
        if (found.fault == OSTREL_IMAGE_OK && type != 1 && i + 1 == count)
            found.fault = OSTREL_IMAGE_NO_END;
        if (found.fault != OSTREL_IMAGE_OK) {
            found.badRecord = i;
            break;
        }
        if (type == 2 || type == 4)
            segmented = type == 2;
        offset = ostrelNextOffset_Internal(record, offset);
        if (ostrelHasData_Internal(record)) {
            unsigned long length = OSTREL_LENGTH_Internal(record);
            unsigned long first = offset + OSTREL_ADDRESS_Internal(record);
            unsigned long last = first + (length - 1);
            if (found.dataBytes == 0 || first < found.lowest)
                found.lowest = first;
            if (found.dataBytes == 0 || last > found.highest)
                found.highest = last;
            found.dataBytes += length;
        } else if (type == 3) {
            found.hasStart = 1;
            found.start =
                (ostrelRecordWord_Internal(record, 0) << 4) + ostrelRecordWord_Internal(record, 2);
        } else if (type == 5) {
            found.hasStart = 1;
            found.start =
                (ostrelRecordWord_Internal(record, 0) << 16) | ostrelRecordWord_Internal(record, 2);
        }
    }
    if (count == 0) {
        found.fault = OSTREL_IMAGE_NO_END;
        found.badRecord = 0;
    }
    if (image != OSTREL_NULL_Internal)
        *image = found;
    return found.fault;
}

/* A sentence for a fault number of ostrelCheckImage, for a loader's messages. With
 * OSTREL_RECORDS_IN_PROGMEM it lies in flash, where the records are, and takes no RAM: print
 * it with printf_P's "%S", or Serial.print((const __FlashStringHelper *)message). */
OSTREL_FUNCTION_Internal const char *ostrelImageMessage(int fault) {
    switch (fault) {
    case OSTREL_IMAGE_OK:
        return OSTREL_TEXT_Internal("the records are a whole image");
    case OSTREL_IMAGE_LENGTH:
        return OSTREL_TEXT_Internal("a record has more than 16 data bytes");
    case OSTREL_IMAGE_ADDRESS:
        return OSTREL_TEXT_Internal("a record's address is over 0xFFFF");
    case OSTREL_IMAGE_TYPE:
        return OSTREL_TEXT_Internal("a record's type is over 5");
    case OSTREL_IMAGE_RECORD_LENGTH:
        return OSTREL_TEXT_Internal("an address record has the wrong number of bytes");
    case OSTREL_IMAGE_PAST_OFFSET:
        return OSTREL_TEXT_Internal("a data record runs past offset 0xFFFF of its segment");
    case OSTREL_IMAGE_PAST_TOP:
        return OSTREL_TEXT_Internal("a data record runs past address 0xFFFFFFFF");
    case OSTREL_IMAGE_EARLY_END:
        return OSTREL_TEXT_Internal("an end-of-file record comes before the last record");
    case OSTREL_IMAGE_NO_END:
        return OSTREL_TEXT_Internal("the last record is not an end-of-file record");
    case OSTREL_IMAGE_OUTSIDE:
        return OSTREL_TEXT_Internal("a data record lies outside the window");
    default:
        return OSTREL_TEXT_Internal("no such fault");
    }
}

/* Walks the data records of records[0] to records[end - 1] unchecked. */
OSTREL_FUNCTION_Internal void
ostrelWalkRecords_Internal(OSTREL_WALK *walk, const INTEL_HEX_RECORD *records, size_t end) {
    walk->records_Internal = records;
    walk->end_Internal = end;
    walk->next_Internal = 0;
    walk->offset_Internal = 0;
    walk->given = 0;
}

/* Starts a walk through the data records of an array, in its order; the walk of an array
 * that ostrelCheckImage refuses stops before the record at fault. */
OSTREL_FUNCTION_Internal void ostrelStartWalk(OSTREL_WALK *walk, const INTEL_HEX_RECORD *records,
                                              size_t count) {
    OSTREL_IMAGE image;
    ostrelCheckImage(records, count, &image);
    ostrelWalkRecords_Internal(walk, records, image.badRecord < count ? image.badRecord : count);
}

/* R3 to R5: gives the next data record that carries bytes, in the array's order: its bytes,
 * the address of the first, and their number. Returns 1 for each such record, and 0 at the
 * end of the walk. */
OSTREL_FUNCTION_Internal int ostrelNextData(OSTREL_WALK *walk, OSTREL_DATA *data) {
    while (walk->next_Internal < walk->end_Internal) {
        const INTEL_HEX_RECORD *record = &walk->records_Internal[walk->next_Internal++];
        walk->offset_Internal = ostrelNextOffset_Internal(record, walk->offset_Internal);
        if (ostrelHasData_Internal(record)) {
#ifdef OSTREL_RECORDS_IN_PROGMEM
            memcpy_P(walk->held_Internal, record->Data, sizeof walk->held_Internal);
            data->bytes = walk->held_Internal;
#else
            data->bytes = record->Data;
#endif
            data->address = walk->offset_Internal + OSTREL_ADDRESS_Internal(record);
            data->length = OSTREL_LENGTH_Internal(record);
            walk->given++;
            return 1;
        }
    }
    return 0;
}

/* R3 to R8: writes every data byte whose address lies in [base, base + size) to
 * buffer[address - base], and nothing else: fill the buffer first (with 0xFF, say, as erased
 * flash reads). Returns 0, or ostrelCheckImage's fault, having written nothing, for an array
 * that it refuses. */
OSTREL_FUNCTION_Internal int ostrelCopyImage(const INTEL_HEX_RECORD *records, size_t count,
                                             unsigned long base, unsigned char *buffer,
                                             size_t size) {
    OSTREL_WALK walk;
    OSTREL_DATA data;
    unsigned long i;
    int fault = ostrelCheckImage(records, count, OSTREL_NULL_Internal);

    if (fault != OSTREL_IMAGE_OK)
        return fault;
    ostrelWalkRecords_Internal(&walk, records, count);
    while (ostrelNextData(&walk, &data)) {
        for (i = 0; i < data.length; i++) {
            unsigned long at = data.address + i;
            if (at >= base && at - base < size)
                buffer[at - base] = data.bytes[i];
        }
    }
    return OSTREL_IMAGE_OK;
}

/* R3 to R6: whether every data byte of an array lies in the window [base, base + size), the
 * target's flash, say, or its application's part, before anything is sent. Returns 0 with
 * *record set to count; OSTREL_IMAGE_OUTSIDE with *record set to the index of the first
 * record that has a byte outside; or ostrelCheckImage's fault, with the index of the record
 * at fault. A window that would pass 0xFFFFFFFF ends there. */
OSTREL_FUNCTION_Internal int ostrelCheckWindow(const INTEL_HEX_RECORD *records, size_t count,
                                               unsigned long base, unsigned long size,
                                               size_t *record) {
    OSTREL_IMAGE image;
    unsigned long last = ostrelWindowLast_Internal(base, size), offset = 0;
    size_t i;
    int fault = ostrelCheckImage(records, count, &image);

    *record = image.badRecord;
    if (fault != OSTREL_IMAGE_OK)
        return fault;
    for (i = 0; i < count; i++) {
        const INTEL_HEX_RECORD *at = &records[i];
        offset = ostrelNextOffset_Internal(at, offset);
        if (ostrelHasData_Internal(at)) {
            unsigned long first = offset + OSTREL_ADDRESS_Internal(at);
            unsigned long length = OSTREL_LENGTH_Internal(at);
            if (size == 0 || first < base || first + (length - 1) > last) {
                *record = i;
                return OSTREL_IMAGE_OUTSIDE;
            }
        }
    }
    return OSTREL_IMAGE_OK;
}

/* Moves a run past the records whose bytes all lie below `from`; gives the address of its
 * lowest byte at or above `from`, with 1, or 0 when it has none. A run in address order stops
 * at its first record that reaches `from`; one in no order is looked at whole. */
OSTREL_FUNCTION_Internal int ostrelRunFrom_Internal(const INTEL_HEX_RECORD *records,
                                                    OSTREL_PAGE_RUN_Internal *run,
                                                    unsigned long from, unsigned long *lowest,
                                                    int ascending, unsigned long *looked) {
    unsigned long offset = run->offset;
    size_t i;
    int found = 0;

    for (i = run->next; i < run->end; i++) {
        const INTEL_HEX_RECORD *record = &records[i];
        unsigned long first = offset + OSTREL_ADDRESS_Internal(record);
        unsigned long length = OSTREL_LENGTH_Internal(record);
        ++*looked;
        if (ostrelHasData_Internal(record) && first + (length - 1) >= from) {
            unsigned long at = first > from ? first : from;
            if (!found || at < *lowest)
                *lowest = at;
            found = 1;
            if (ascending)
                return 1;
        }
        offset = ostrelNextOffset_Internal(record, offset);
        /* The records before the first that reaches `from` give no byte to a page to come,
         * in any run: the place moves past them. */
        if (!found) {
            run->next = i + 1;
            run->offset = offset;
        }
    }
    return found;
}

/* R3 to R5 and R8: writes a run's bytes in [start, last] to page[address - start]. */
OSTREL_FUNCTION_Internal void ostrelRunToPage_Internal(const INTEL_HEX_RECORD *records,
                                                       const OSTREL_PAGE_RUN_Internal *run,
                                                       unsigned long start, unsigned long last,
                                                       unsigned char *page, int ascending,
                                                       unsigned long *looked) {
    unsigned long offset = run->offset;
    size_t i;

    for (i = run->next; i < run->end; i++) {
        const INTEL_HEX_RECORD *record = &records[i];
        unsigned long first = offset + OSTREL_ADDRESS_Internal(record);
        ++*looked;
        if (ostrelHasData_Internal(record)) {
            unsigned long b = first < start ? start - first : 0;
            unsigned long length = OSTREL_LENGTH_Internal(record);
            if (first > last && ascending)
                return;
            for (; b < length && first + b <= last; b++)
                page[first + b - start] = OSTREL_DATA_Internal(record, b);
        }
        offset = ostrelNextOffset_Internal(record, offset);
    }
}

/* Whether run a comes before run b in the heap: its lowest address is lower, or the same and
 * its records come first; with byIndex, whether a's records come after b's, for the sort of
 * the runs of one page. */
OSTREL_FUNCTION_Internal int ostrelRunBefore_Internal(const OSTREL_PAGES *pages, size_t a, size_t b,
                                                      int byIndex) {
    const OSTREL_PAGE_RUN_Internal *x = &pages->run_Internal[a], *y = &pages->run_Internal[b];
    if (byIndex)
        return a > b;
    return x->lowest < y->lowest || (x->lowest == y->lowest && a < b);
}

/* Moves heap[at] down the heap of `size` runs until no run below it comes before it. */
OSTREL_FUNCTION_Internal void ostrelSiftDown_Internal(const OSTREL_PAGES *pages, size_t *heap,
                                                      size_t size, size_t at, int byIndex) {
    for (;;) {
        size_t child = 2 * at + 1, moved = heap[at];
        if (child >= size)
            return;
        if (child + 1 < size &&
            ostrelRunBefore_Internal(pages, heap[child + 1], heap[child], byIndex))
            child++;
        if (!ostrelRunBefore_Internal(pages, heap[child], moved, byIndex))
            return;
        heap[at] = heap[child];
        heap[child] = moved;
        at = child;
    }
}

/* Puts a run that has bytes still to give into the heap, by its lowest address. */
OSTREL_FUNCTION_Internal void ostrelHeapRun_Internal(OSTREL_PAGES *pages, size_t run) {
    size_t at = pages->heaped_Internal++;
    while (at > 0 && ostrelRunBefore_Internal(pages, run, pages->order_Internal[(at - 1) / 2], 0)) {
        pages->order_Internal[at] = pages->order_Internal[(at - 1) / 2];
        at = (at - 1) / 2;
    }
    pages->order_Internal[at] = run;
}

/* Takes the first run out of the heap. */
OSTREL_FUNCTION_Internal size_t ostrelUnheapRun_Internal(OSTREL_PAGES *pages) {
    size_t first = pages->order_Internal[0];
    pages->order_Internal[0] = pages->order_Internal[--pages->heaped_Internal];
    ostrelSiftDown_Internal(pages, pages->order_Internal, pages->heaped_Internal, 0, 0);
    return first;
}

/* Sorts the runs of one page into the array's order, in place (heapsort), so that R8 holds. */
OSTREL_FUNCTION_Internal void ostrelSortRuns_Internal(const OSTREL_PAGES *pages, size_t *runs,
                                                      size_t size) {
    size_t at = size / 2, moved;
    while (at > 0)
        ostrelSiftDown_Internal(pages, runs, size, --at, 1);
    while (size > 1) {
        moved = runs[--size];
        runs[size] = runs[0];
        runs[0] = moved;
        ostrelSiftDown_Internal(pages, runs, size, 0, 1);
    }
}

/* Starts a run of `pages` through a checked array's image, pages of pageSize bytes (1 to
 * 65536) at multiples of pageSize. The array is cut into runs of records whose data ascend,
 * in one pass: an array in address order, as objcopy and srec_cat write, is one run. Every
 * field that ostrelNextPage reads is set, whatever the structure held. Returns 0, or
 * ostrelCheckImage's fault, and then gives no page. */
OSTREL_FUNCTION_Internal int ostrelStartPages(OSTREL_PAGES *pages, const INTEL_HEX_RECORD *records,
                                              size_t count, unsigned long pageSize,
                                              unsigned char fill) {
    OSTREL_PAGE_RUN_Internal *run = &pages->run_Internal[0];
    unsigned long offset = 0, top = 0, length; /* top: the last byte of the run's last record */
    int seen = 0;
    size_t i;
    int fault = ostrelCheckImage(records, count, OSTREL_NULL_Internal);

    pages->records_Internal = records;
    pages->pageSize_Internal = pageSize;
    pages->from_Internal = 0;
    pages->fill_Internal = fill;
    pages->looked_Internal = 0;
    pages->given = 0;
    pages->finished_Internal = fault != OSTREL_IMAGE_OK || pageSize == 0 || pageSize > 65536ul;
    pages->mixed_Internal = 0;
    pages->heaped_Internal = 0;
    pages->runs_Internal = 1;
    run->next = 0;
    run->offset = 0;
    for (i = 0; i < count && !pages->finished_Internal; i++) {
        const INTEL_HEX_RECORD *record = &records[i];
        unsigned long first = offset + OSTREL_ADDRESS_Internal(record);
        if (ostrelHasData_Internal(record)) {
            if (seen && first <= top && !pages->mixed_Internal) {
                if (pages->runs_Internal < OSTREL_PAGE_RUNS) {
                    run->end = i;
                    run = &pages->run_Internal[pages->runs_Internal++];
                    run->next = i;
                    run->offset = offset;
                } else {
                    pages->mixed_Internal = 1;
                }
            }
            length = OSTREL_LENGTH_Internal(record);
            top = first + (length - 1);
            seen = 1;
        }
        offset = ostrelNextOffset_Internal(record, offset);
    }
    run->end = count;
    for (i = 0; i + pages->mixed_Internal < pages->runs_Internal && !pages->finished_Internal; i++)
        if (ostrelRunFrom_Internal(records, &pages->run_Internal[i], 0,
                                   &pages->run_Internal[i].lowest, 1, &pages->looked_Internal))
            ostrelHeapRun_Internal(pages, i);
    return fault;
}

/* R3 to R8: gives the next page that holds at least one data byte, in ascending address
 * order, each once: its address, and its pageSize bytes in page, the later record's byte where
 * two records give one address and the fill byte where none does. Returns 1 for each page,
 * and 0 at the end. The runs whose lowest byte lies in the page are taken out of the heap,
 * written in the array's order, and put back by the lowest byte that each has still to give. */
OSTREL_FUNCTION_Internal int ostrelNextPage(OSTREL_PAGES *pages, unsigned long *address,
                                            unsigned char *page) {
    OSTREL_PAGE_RUN_Internal *mixed = &pages->run_Internal[pages->runs_Internal - 1];
    unsigned long lowest = 0, start, last, i, at = 0;
    size_t touched = 0, r;
    int found;

    if (pages->finished_Internal)
        return 0;
    found = pages->heaped_Internal > 0;
    if (found)
        lowest = pages->run_Internal[pages->order_Internal[0]].lowest;
    if (pages->mixed_Internal &&
        ostrelRunFrom_Internal(pages->records_Internal, mixed, pages->from_Internal, &at, 0,
                               &pages->looked_Internal) &&
        (!found || at < lowest)) {
        lowest = at;
        found = 1;
    }
    if (!found) {
        pages->finished_Internal = 1;
        return 0;
    }
    start = lowest - lowest % pages->pageSize_Internal;
    last = start > 0xFFFFFFFFul - (pages->pageSize_Internal - 1)
               ? 0xFFFFFFFFul
               : start + (pages->pageSize_Internal - 1);
    for (i = 0; i < pages->pageSize_Internal; i++)
        page[i] = pages->fill_Internal & 0xFF;
    while (pages->heaped_Internal > 0 &&
           pages->run_Internal[pages->order_Internal[0]].lowest <= last)
        pages->touched_Internal[touched++] = ostrelUnheapRun_Internal(pages);
    ostrelSortRuns_Internal(pages, pages->touched_Internal, touched);
    for (r = 0; r < touched; r++) {
        OSTREL_PAGE_RUN_Internal *run = &pages->run_Internal[pages->touched_Internal[r]];
        ostrelRunToPage_Internal(pages->records_Internal, run, start, last, page, 1,
                                 &pages->looked_Internal);
        if (last < 0xFFFFFFFFul && ostrelRunFrom_Internal(pages->records_Internal, run, last + 1,
                                                          &run->lowest, 1, &pages->looked_Internal))
            ostrelHeapRun_Internal(pages, pages->touched_Internal[r]);
    }
    /* The run in no order holds the array's last records, whose bytes stand over the others'. */
    if (pages->mixed_Internal)
        ostrelRunToPage_Internal(pages->records_Internal, mixed, start, last, page, 0,
                                 &pages->looked_Internal);
    *address = start;
    pages->given++;
    pages->finished_Internal = last == 0xFFFFFFFFul;
    pages->from_Internal = last + 1;
    return 1;
}

/* One byte into a CRC-32 register, reflected, four bits at a time: a table of 16 words,
 * in flash with the records on AVR. */
OSTREL_FUNCTION_Internal unsigned long ostrelCrcByte_Internal(unsigned long crc,
                                                              unsigned long byte) {
    static const unsigned long table[16] OSTREL_FLASH_Internal = {
        0x00000000ul, 0x1DB71064ul, 0x3B6E20C8ul, 0x26D930ACul, 0x76DC4190ul, 0x6B6B51F4ul,
        0x4DB26158ul, 0x5005713Cul, 0xEDB88320ul, 0xF00F9344ul, 0xD6D6A3E8ul, 0xCB61B38Cul,
        0x9B64C2B0ul, 0x86D3D2D4ul, 0xA00AE278ul, 0xBDBDF21Cul};
    crc ^= byte & 0xFF;
    crc = (crc >> 4) ^ OSTREL_READ32_Internal(&table[crc & 15]);
    return (crc >> 4) ^ OSTREL_READ32_Internal(&table[crc & 15]);
}

/* The CRC-32 of zlib's crc32(), Python's zlib.crc32 and the crc32 command (reflected, of the
 * polynomial 0xEDB88320, from and to 0xFFFFFFFF) of `length` bytes in RAM, a page that a
 * loader read back, say, after those whose CRC-32 `crc` is (0 for none):
 * ostrelCrc32(ostrelCrc32(0, a, m), b, n) is the CRC-32 of a's m bytes then b's n. */
OSTREL_FUNCTION_Internal unsigned long ostrelCrc32(unsigned long crc, const unsigned char *bytes,
                                                   size_t length) {
    size_t i;
    crc = ~crc & 0xFFFFFFFFul;
    for (i = 0; i < length; i++)
        crc = ostrelCrcByte_Internal(crc, bytes[i]);
    return ~crc & 0xFFFFFFFFul;
}

/* R3 to R8: the CRC-32 (as ostrelCrc32's) of the image's bytes in the window [base, base +
 * size), the later record's byte where two give one address and `fill` where none does, as
 * `srec_cat -multiple <file> -intel -crop <base> <end> -fill <fill> <base> <end>` makes the
 * image; read from the records in place, a page of 64 bytes at a time, with no buffer of the
 * image. Returns 0 with *crc set, or ostrelCheckImage's fault. A window that would pass
 * 0xFFFFFFFF ends there. */
OSTREL_FUNCTION_Internal int ostrelImageCrc32(const INTEL_HEX_RECORD *records, size_t count,
                                              unsigned long base, unsigned long size,
                                              unsigned char fill, unsigned long *crc) {
    OSTREL_PAGES pages;
    unsigned char page[64];
    unsigned long last = ostrelWindowLast_Internal(base, size), at = base, address, i;
    unsigned long value = 0xFFFFFFFFul;
    int done = size == 0;
    int fault = ostrelStartPages(&pages, records, count, sizeof page, fill);

    if (fault != OSTREL_IMAGE_OK)
        return fault;
    while (!done && ostrelNextPage(&pages, &address, page)) {
        if (address > last)
            break;
        if (address + (sizeof page - 1) < at)
            continue;
        for (; at < address; at++)
            value = ostrelCrcByte_Internal(value, fill);
        for (i = at - address; !done && i < sizeof page; i++) {
            value = ostrelCrcByte_Internal(value, page[i]);
            done = address + i == last;
        }
        at = address + i; /* 0 past a page at the top, where done */
    }
    while (!done) {
        value = ostrelCrcByte_Internal(value, fill);
        done = at++ == last;
    }
    *crc = ~value & 0xFFFFFFFFul;
    return OSTREL_IMAGE_OK;
}

/* Writes one byte as two upper-case hexadecimal digits. */
OSTREL_FUNCTION_Internal char *ostrelPutHexByte_Internal(char *at, unsigned long value) {
    at[0] = "0123456789ABCDEF"[(value >> 4) & 0xF];
    at[1] = "0123456789ABCDEF"[value & 0xF];
    return at + 2;
}

/* R1: writes a record as one Intel HEX line again, ":LLAAAATT", its data, its checksum and CR
 * LF, in upper-case digits, then a NUL, into line[OSTREL_LINE_SIZE]. Returns the line's length
 * without the NUL; 0, with an empty line, for a record that no line can carry (a Length over
 * 16, an Address over 0xFFFF or a Type over 0xFF). */
OSTREL_FUNCTION_Internal size_t ostrelFormatRecord(const INTEL_HEX_RECORD *record, char *line) {
    unsigned long count = OSTREL_LENGTH_Internal(record), address = OSTREL_ADDRESS_Internal(record);
    unsigned long type = OSTREL_TYPE_Internal(record);
    unsigned long sum = count + (address >> 8) + address + type;
    char *at = line;
    size_t length = 13; /* the line's characters but its data */
    unsigned i;

    if (count > 16 || address > 0xFFFF || type > 0xFF) {
        line[0] = '\0';
        return 0;
    }
    *at++ = ':';
    at = ostrelPutHexByte_Internal(at, count);
    at = ostrelPutHexByte_Internal(at, address >> 8);
    at = ostrelPutHexByte_Internal(at, address);
    at = ostrelPutHexByte_Internal(at, type);
    for (i = 0; i < count; i++) {
        unsigned long byte = OSTREL_DATA_Internal(record, i);
        at = ostrelPutHexByte_Internal(at, byte);
        sum += byte;
        length += 2;
    }
    at = ostrelPutHexByte_Internal(at, 0x100 - (sum & 0xFF));
    *at++ = '\r';
    *at++ = '\n';
    *at = '\0';
    return length;
}

#endif
