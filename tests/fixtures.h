// What the tests share of the program's texts: its nine messages, exactly as it prints them,
// the end-of-file record, the commonest record in standard form, and sources made of it.
#ifndef OSTREL_TESTS_FIXTURES_H
#define OSTREL_TESTS_FIXTURES_H

#include <string>

inline const char *const usage = "Proper usage: Ostrel source.hex dest.c\n";
inline const char *const cannotOpen = "Could not open source file\n";
inline const char *const sameFileMessage = "Source and destination are the same file\n";
inline const char *const cannotRead = "Could not read source file\n";
inline const char *const cannotCreate = "Could not create destination file\n";
inline const char *const cannotWrite = "Could not write destination file\n";
inline const char *const noColon = "A line did not begin with a colon"; // no line end
inline const char *const badPreamble = "Could not read line preamble\n";
inline const char *const tooLong = "Specified length is too long\n";

inline const std::string eofRecord = ":00000001FF\r\n";
// 16 data bytes of type 0 at offset 0, as objcopy writes them, with CR LF.
inline const std::string sixteenBytes = ":10000000000102030405060708090A0B0C0D0E0F78\r\n";

// count records of 16 bytes in standard form, with no end-of-file record; `first` is the
// first data byte's high digit, so that two sources of one size differ.
inline std::string records(int count, char first = '0') {
    std::string text;
    std::string record = sixteenBytes;
    record[9] = first;
    for (int i = 0; i < count; ++i)
        text += record;
    return text;
}

// count records of 16 bytes and the end-of-file record: 20,000 make about 900 KB, longer than
// the first chunk.
inline std::string manyRecords(int count = 20000, char first = '0') {
    return records(count, first) + eofRecord;
}

#endif
