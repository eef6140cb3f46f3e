/* ostrel/intel_hex_record.h: the record type of the arrays that Ostrel writes, and what a
 * loader does with one: check it, walk its data bytes to their addresses, copy the image into
 * a buffer, and send its records on as Intel HEX lines.
 *
 * Plain C89 to C17, and C++98 on. Every function is static and inline: include the header
 * where it is used, with nothing to link. Nothing allocates, and nothing keeps state outside
 * the structures that the caller passes. Every name it defines starts with OSTREL_ or ostrel,
 * but INTEL_HEX_RECORD, which the generated arrays name.
 *
 * Addresses follow Intel's Hexadecimal Object File Format (rev. A, 1988):
 * - a data record's byte i goes to upper + Address + i after an extended linear address
 *   record (type 4, upper = its two bytes << 16), or to base + ((Address + i) mod 65536)
 *   after an extended segment address record (type 2, base = its two bytes << 4); before
 *   either, to Address + i. The last of them holds;
 * - a data record that runs past offset 0xFFFF is refused, since tools place its last bytes
 *   differently; so no offset wraps within an image that passes the check;
 * - a start segment address record (type 3) starts at CS * 16 + IP, a start linear address
 *   record (type 5) at its 32-bit address; the last of them holds;
 * - where two records give one address, the later one's byte stands. */
#ifndef OSTREL_INTEL_HEX_RECORD_H
#define OSTREL_INTEL_HEX_RECORD_H

#include <stddef.h>

#if (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) ||                                  \
    (defined(__cplusplus) && __cplusplus >= 201103L) || (defined(_MSC_VER) && _MSC_VER >= 1600)
#include <stdint.h>
typedef uint32_t OSTREL_UINT32;
typedef uint8_t OSTREL_UINT8;
#else
/* C89 and C++98 have no <stdint.h>: the types are picked by their ranges, and their sizes
 * checked, so that a type with padding bits fails to compile. */
#include <limits.h>
#if UINT_MAX == 0xFFFFFFFF
typedef unsigned int OSTREL_UINT32;
#elif ULONG_MAX == 0xFFFFFFFF
typedef unsigned long OSTREL_UINT32;
#else
#error "ostrel/intel_hex_record.h: this compiler has no unsigned type of 32 bits"
#endif
#if UCHAR_MAX != 0xFF
#error "ostrel/intel_hex_record.h: this compiler has no unsigned type of 8 bits"
#endif
typedef unsigned char OSTREL_UINT8;
typedef char OSTREL_UINT32_HAS_32_BITS[sizeof(OSTREL_UINT32) * CHAR_BIT == 32 ? 1 : -1];
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define OSTREL_FUNCTION static inline
#elif defined(__GNUC__)
#define OSTREL_FUNCTION static __inline__
#elif defined(_MSC_VER)
#define OSTREL_FUNCTION static __inline
#else
#define OSTREL_FUNCTION static
#endif

/* One Intel HEX record, as the generated array holds it: Data[0] to Data[Length - 1] are its
 * bytes. An end-of-file record's data list is {0}, whatever its Length. */
typedef struct {
    OSTREL_UINT32 Length;
    OSTREL_UINT32 Address;
    OSTREL_UINT32 Type;
    OSTREL_UINT8 Data[16];
} INTEL_HEX_RECORD;

/* The number of records in a generated array (an array, not a pointer). */
#define OSTREL_RECORD_COUNT(array) (sizeof(array) / sizeof((array)[0]))

/* The room that ostrelFormatRecord needs: ":", 8 preamble digits, 32 data digits, 2
 * checksum digits, CR LF and the terminating NUL. */
enum { OSTREL_LINE_SIZE = 46 };

/* What ostrelCheckImage finds wrong, in the order in which it looks at each record. */
enum {
    OSTREL_IMAGE_OK = 0,
    OSTREL_IMAGE_LENGTH = 1,        /* Length over 16 */
    OSTREL_IMAGE_ADDRESS = 2,       /* Address over 0xFFFF */
    OSTREL_IMAGE_TYPE = 3,          /* Type over 5 */
    OSTREL_IMAGE_RECORD_LENGTH = 4, /* a type 2 or 4 record not of 2 bytes, 3 or 5 not of 4 */
    OSTREL_IMAGE_PAST_OFFSET = 5,   /* a data record that runs past offset 0xFFFF */
    OSTREL_IMAGE_EARLY_END = 6,     /* an end-of-file record before the last record */
    OSTREL_IMAGE_NO_END = 7         /* the last record is no end-of-file record, or none is */
};

/* What ostrelCheckImage tells of an array. */
typedef struct {
    size_t badRecord;        /* the index of the record at fault; count when none is */
    unsigned long lowest;    /* the lowest and highest address of a data byte; */
    unsigned long highest;   /* both 0 when no record carries data */
    unsigned long dataBytes; /* the data bytes that the records carry, overlaps counted */
    int hasStart;            /* whether a type 3 or 5 record gives a start address */
    unsigned long start;
} OSTREL_IMAGE;

/* The place of a walk through an array's data records. */
typedef struct {
    const INTEL_HEX_RECORD *records;
    size_t end;           /* the walk stops before this record */
    size_t next;          /* the next record to look at */
    unsigned long offset; /* what the last extended address record adds to an Address */
} OSTREL_WALK;

/* A record's first two data bytes, big-endian, as address records hold their values. */
OSTREL_FUNCTION unsigned long ostrelRecordWord(const INTEL_HEX_RECORD *record, unsigned at) {
    unsigned long high = record->Data[at];
    return (high << 8) | record->Data[at + 1];
}

/* What a record adds to the Address of the data records after it: the new offset after an
 * extended address record, the one given otherwise. */
OSTREL_FUNCTION unsigned long ostrelNextOffset(const INTEL_HEX_RECORD *record,
                                               unsigned long offset) {
    if (record->Type == 2)
        return ostrelRecordWord(record, 0) << 4;
    if (record->Type == 4)
        return ostrelRecordWord(record, 0) << 16;
    return offset;
}

/* What is wrong with one record on its own, as the fault numbers above order it. */
OSTREL_FUNCTION int ostrelRecordFault(const INTEL_HEX_RECORD *record) {
    if (record->Length > 16)
        return OSTREL_IMAGE_LENGTH;
    if (record->Address > 0xFFFF)
        return OSTREL_IMAGE_ADDRESS;
    if (record->Type > 5)
        return OSTREL_IMAGE_TYPE;
    if (((record->Type == 2 || record->Type == 4) && record->Length != 2) ||
        ((record->Type == 3 || record->Type == 5) && record->Length != 4))
        return OSTREL_IMAGE_RECORD_LENGTH;
    if (record->Type == 0 && record->Address + record->Length > 0x10000)
        return OSTREL_IMAGE_PAST_OFFSET;
    return OSTREL_IMAGE_OK;
}

/* Checks that records[0] to records[count - 1] are a whole image: 0 when they are, else the
 * first fault, OSTREL_IMAGE_..., with image->badRecord at it. image may be NULL. */
OSTREL_FUNCTION int ostrelCheckImage(const INTEL_HEX_RECORD *records, size_t count,
                                     OSTREL_IMAGE *image) {
    OSTREL_IMAGE found;
    unsigned long offset = 0;
    size_t i;
    int fault = OSTREL_IMAGE_OK;

    found.badRecord = count;
    found.lowest = found.highest = found.dataBytes = found.start = 0;
    found.hasStart = 0;
    for (i = 0; i < count; i++) {
        const INTEL_HEX_RECORD *record = &records[i];
        fault = ostrelRecordFault(record);
        if (fault == OSTREL_IMAGE_OK && record->Type == 1 && i + 1 < count)
            fault = OSTREL_IMAGE_EARLY_END;
        if (fault == OSTREL_IMAGE_OK && record->Type != 1 && i + 1 == count)
            fault = OSTREL_IMAGE_NO_END;
        if (fault != OSTREL_IMAGE_OK) {
            found.badRecord = i;
            break;
        }
        offset = ostrelNextOffset(record, offset);
        if (record->Type == 0 && record->Length > 0) {
            unsigned long first = offset + record->Address;
            unsigned long last = first + record->Length - 1;
            if (found.dataBytes == 0 || first < found.lowest)
                found.lowest = first;
            if (found.dataBytes == 0 || last > found.highest)
                found.highest = last;
            found.dataBytes += record->Length;
        } else if (record->Type == 3) {
            found.hasStart = 1;
            found.start = (ostrelRecordWord(record, 0) << 4) + ostrelRecordWord(record, 2);
        } else if (record->Type == 5) {
            found.hasStart = 1;
            found.start = (ostrelRecordWord(record, 0) << 16) | ostrelRecordWord(record, 2);
        }
    }
    if (count == 0) {
        fault = OSTREL_IMAGE_NO_END;
        found.badRecord = 0;
    }
    if (image != NULL)
        *image = found;
    return fault;
}

/* A sentence for a fault number of ostrelCheckImage, for a loader's messages. */
OSTREL_FUNCTION const char *ostrelImageMessage(int fault) {
    switch (fault) {
    case OSTREL_IMAGE_OK:
        return "the records are a whole image";
    case OSTREL_IMAGE_LENGTH:
        return "a record has more than 16 data bytes";
    case OSTREL_IMAGE_ADDRESS:
        return "a record's address is over 0xFFFF";
    case OSTREL_IMAGE_TYPE:
        return "a record's type is over 5";
    case OSTREL_IMAGE_RECORD_LENGTH:
        return "an address record has the wrong number of bytes";
    case OSTREL_IMAGE_PAST_OFFSET:
        return "a data record runs past offset 0xFFFF";
    case OSTREL_IMAGE_EARLY_END:
        return "an end-of-file record comes before the last record";
    case OSTREL_IMAGE_NO_END:
        return "the last record is not an end-of-file record";
    default:
        return "no such fault";
    }
}

/* Walks the data records of records[0] to records[end - 1] unchecked. */
OSTREL_FUNCTION void ostrelWalkRecords(OSTREL_WALK *walk, const INTEL_HEX_RECORD *records,
                                       size_t end) {
    walk->records = records;
    walk->end = end;
    walk->next = 0;
    walk->offset = 0;
}

/* Starts a walk through the data records of an array, in its order; the walk of an array
 * that ostrelCheckImage refuses stops before the record at fault. */
OSTREL_FUNCTION void ostrelStartWalk(OSTREL_WALK *walk, const INTEL_HEX_RECORD *records,
                                     size_t count) {
    OSTREL_IMAGE image;
    ostrelCheckImage(records, count, &image);
    ostrelWalkRecords(walk, records, image.badRecord < count ? image.badRecord : count);
}

/* Gives the next data record that carries bytes: its bytes' absolute address, the bytes and
 * their number. Returns 1 for each such record, and 0 at the end of the walk. */
OSTREL_FUNCTION int ostrelNextData(OSTREL_WALK *walk, unsigned long *address,
                                   const unsigned char **data, unsigned *length) {
    while (walk->next < walk->end) {
        const INTEL_HEX_RECORD *record = &walk->records[walk->next++];
        walk->offset = ostrelNextOffset(record, walk->offset);
        if (record->Type == 0 && record->Length > 0) {
            *address = walk->offset + record->Address;
            *data = record->Data;
            *length = record->Length;
            return 1;
        }
    }
    return 0;
}

/* Writes every data byte whose address lies in [base, base + size) to buffer[address - base],
 * and nothing else: fill the buffer first (with 0xFF, say, as erased flash reads). Returns 0,
 * or ostrelCheckImage's fault, having written nothing, for an array that it refuses. */
OSTREL_FUNCTION int ostrelCopyImage(const INTEL_HEX_RECORD *records, size_t count,
                                    unsigned long base, unsigned char *buffer, size_t size) {
    OSTREL_WALK walk;
    unsigned long address;
    const unsigned char *data;
    unsigned length, i;
    int fault = ostrelCheckImage(records, count, NULL);

    if (fault != OSTREL_IMAGE_OK)
        return fault;
    ostrelWalkRecords(&walk, records, count);
    while (ostrelNextData(&walk, &address, &data, &length)) {
        for (i = 0; i < length; i++) {
            unsigned long at = address + i;
            if (at >= base && at - base < size)
                buffer[at - base] = data[i];
        }
    }
    return OSTREL_IMAGE_OK;
}

/* Writes one byte as two upper-case hexadecimal digits. */
OSTREL_FUNCTION char *ostrelPutHexByte(char *at, unsigned long value) {
    at[0] = "0123456789ABCDEF"[(value >> 4) & 0xF];
    at[1] = "0123456789ABCDEF"[value & 0xF];
    return at + 2;
}

/* Writes a record as one Intel HEX line again, ":LLAAAATT", its data, its checksum and CR LF,
 * in upper-case digits, then a NUL, into line[OSTREL_LINE_SIZE]. Returns the line's length
 * without the NUL; 0, with an empty line, for a record that no line can carry (a Length over
 * 16, an Address over 0xFFFF or a Type over 0xFF). */
OSTREL_FUNCTION size_t ostrelFormatRecord(const INTEL_HEX_RECORD *record, char *line) {
    unsigned long sum = record->Length + (record->Address >> 8) + record->Address + record->Type;
    size_t dataBytes = record->Length;
    char *at = line;
    unsigned i;

    if (record->Length > 16 || record->Address > 0xFFFF || record->Type > 0xFF) {
        line[0] = '\0';
        return 0;
    }
    *at++ = ':';
    at = ostrelPutHexByte(at, record->Length);
    at = ostrelPutHexByte(at, record->Address >> 8);
    at = ostrelPutHexByte(at, record->Address);
    at = ostrelPutHexByte(at, record->Type);
    for (i = 0; i < record->Length; i++) {
        at = ostrelPutHexByte(at, record->Data[i]);
        sum += record->Data[i];
    }
    at = ostrelPutHexByte(at, 0x100 - (sum & 0xFF));
    *at++ = '\r';
    *at++ = '\n';
    *at = '\0';
    return 13 + 2 * dataBytes;
}

#endif
