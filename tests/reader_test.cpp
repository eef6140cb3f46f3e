// How records are read: each case's source must convert exactly like a plainly written source,
// whose output the golden files pin down, and end with the given status and message.
#include "fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

const std::string example = ":03004000021FA0FC\r\n"; // three bytes 02 1F A0 at offset 0040

// A record in standard form of 16 data bytes; in a long file, the records that such records
// follow are converted by the fast path, which must read them exactly as the reader does.
std::string inLongFile(const std::string &records) {
    return sixteenBytes + sixteenBytes + records + sixteenBytes + sixteenBytes + sixteenBytes +
           eofRecord;
}

struct ReadCase {
    const char *name;
    std::string source;
    int status;
    const char *message;
    std::string plain; // a source in standard form that gives the same destination
};

const ReadCase readCases[] = {
    // What ends a run early, and what the destination keeps then.
    {"empty source", "", 2, noColon, ""},
    {"white space before the colon", " " + example + eofRecord, 2, noColon, ""},
    {"blank line before a record", example + "\r\n" + eofRecord, 2, noColon, example},
    {"no end-of-file record", example + example, 2, noColon, example + example},
    {"end of input right after the colon", example + ":", 3, badPreamble, example},
    {"a source that is only a colon", ":", 3, badPreamble, ""},
    {"end of input inside the byte count", ":0", 3, badPreamble, ""},
    {"end of input inside the address", ":0300", 3, badPreamble, ""},
    {"end of input after the type", ":03004000", 2, noColon, ":03004000000000FF\r\n"},
    {"end of input after the byte count", ":03", 3, badPreamble, ""},
    {"end of input after the address", ":030040", 3, badPreamble, ""},
    {"second colon as byte count", "::03004000021FA0FC\r\n", 3, badPreamble, ""},
    {"sign without a digit", ":-:", 3, badPreamble, ""},
    {"letter that is no digit", ":G3004000021FA0FC\r\n", 3, badPreamble, ""},
    {"0x is no prefix", ":0x03004000021FA0FC\r\n", 3, badPreamble, ""},
    {"count over 16 with a bad type", ":110000::\r\n", 3, badPreamble, ""},
    {"byte count 17", example + ":1100000000000000000000000000000000000000EF\r\n", 4, tooLong,
     example},
    {"byte count FF", ":FF000000\r\n", 4, tooLong, ""},
    {"byte count minus one", ":-10000000FF\r\n", 4, tooLong, ""},

    // Preamble and checksum fields: case, white space, signs, widths.
    {"lower-case digits", ":03004000021fa0fc\r\n:00000001ff\r\n", 0, "", example + eofRecord},
    {"white space before every field", ": 03\t0040\v00021FA0\fFC\r\n" + eofRecord, 0, "",
     example + eofRecord},
    {"line ends inside the preamble", ":03\r\n0040\r\n00021FA0\r\nFC\r\n" + eofRecord, 0, "",
     example + eofRecord},
    {"fields cut short by white space", ":3 40 00021FA0FC\r\n" + eofRecord, 0, "",
     example + eofRecord},
    {"plus sign counts in the width", ":+3004000021FA0FC\r\n" + eofRecord, 0, "",
     example + eofRecord},

    // The checksum is consumed, never compared.
    {"wrong checksum", ":03004000021FA000\r\n" + eofRecord, 0, "", example + eofRecord},
    {"one-digit checksum", ":03004000021FA0C\r\n" + eofRecord, 0, "", example + eofRecord},
    {"missing checksum before a record", ":03004000021FA0\r\n" + eofRecord, 2, noColon, example},
    {"missing checksum on the end-of-file record", example + ":00000001\r\n", 0, "",
     example + eofRecord},
    {"checksum that is no number", ":03004000021FA0G\r\n" + eofRecord, 2, noColon, example},
    {"checksum 0x", ":03004000021FA00x\r\n" + eofRecord, 2, noColon, example},

    // Data pairs are taken raw, two characters each.
    {"pair of digit and space", ":010000001 FF\r\n" + eofRecord, 0, "",
     ":0100000001FF\r\n" + eofRecord},
    {"pair of space and digit", ":01000000 1FF\r\n" + eofRecord, 0, "",
     ":0100000001FF\r\n" + eofRecord},
    {"pair of digit and carriage return", ":010000001\rFF\r\n" + eofRecord, 0, "",
     ":0100000001FF\r\n" + eofRecord},
    {"pair of digit and colon", ":010000001:FF\r\n" + eofRecord, 0, "",
     ":0100000001FF\r\n" + eofRecord},
    {"pair minus one", ":01000000-1FF\r\n" + eofRecord, 0, "", ":01000000FFFF\r\n" + eofRecord},
    {"pair plus digit", ":01000000+5FF\r\n" + eofRecord, 0, "", ":0100000005FF\r\n" + eofRecord},
    {"pair 0x", ":010000000xFF\r\n" + eofRecord, 0, "", ":0100000000FF\r\n" + eofRecord},
    {"pair of two colons after a byte", ":02000000AB::FF\r\n" + eofRecord, 0, "",
     ":02000000AB00FF\r\n" + eofRecord},
    {"pair of two spaces", ":01000000  FF\r\n" + eofRecord, 0, "", ":0100000000FF\r\n" + eofRecord},
    {"count larger than the data", ":0300000001FF\r\n" + eofRecord, 2, noColon,
     ":0300000001FF00FF\r\n"},

    // Line ends are two characters, whatever they are.
    {"bare line feeds", ":0100000005FA\n" + eofRecord, 2, noColon, ":0100000005FA\r\n"},
    {"bare line feed after the end-of-file record", ":00000001FF\n", 0, "", eofRecord},
    {"any two characters end a line", ":0100000005FAxy" + eofRecord, 0, "",
     ":0100000005FA\r\n" + eofRecord},
    {"end-of-file record without line end", example + ":00000001FF", 0, "", example + eofRecord},

    // End of input inside a record.
    {"end of input inside the data", ":03000000021F", 2, noColon, ":03000000021F00FF\r\n"},
    {"end of input inside the checksum", ":03004000021FA0F", 2, noColon, example},
    {"end of input inside the line end", ":03004000021FA0FC\r", 2, noColon, example},
    {"end-of-file record cut inside its data", ":02000001AB", 0, "", ":02000001ABCDFF\r\n"},

    // Records in a long file, where the fast path meets them first.
    {"lower-case digits in a long file",
     inLongFile(":10000000000102030405060708090a0b0c0d0e0f78\r\n:0300ab00021fa0fc\r\n"), 0, "",
     inLongFile(sixteenBytes + ":0300AB00021FA0FC\r\n")},
    {"every byte count in a long file",
     inLongFile(
         ":0100000001FF\r\n:0200000001020F\r\n:0F000000000102030405060708090A0B0C0D0E78\r\n"),
     0, "",
     inLongFile(
         ":0100000001FF\r\n:0200000001020F\r\n:0F000000000102030405060708090A0B0C0D0EFF\r\n")},
    {"record types in a long file",
     inLongFile(
         ":020000021000EC\r\n:0400000300001000E9\r\n:020000040800F2\r\n:04000005000000CD2A\r\n"
         ":0100000AFFF6\r\n:01000010FFF0\r\n"),
     0, "",
     inLongFile(
         ":020000021000FF\r\n:0400000300001000FF\r\n:020000040800FF\r\n:04000005000000CDFF\r\n"
         ":0100000AFFFF\r\n:01000010FFFF\r\n")},
    {"empty data record in a long file", inLongFile(":00000000FF\r\n"), 0, "",
     inLongFile(":00000000 FF\r\n")},
    {"pair of digit and space in a long file",
     inLongFile(":100000000 0102030405060708090A0B0C0D0E0F78\r\n"), 0, "",
     inLongFile(sixteenBytes)},
    {"letter that is no digit in the address in a long file",
     inLongFile(":10000G00000102030405060708090A0B0C0D0E0F78\r\n"), 3, badPreamble,
     sixteenBytes + sixteenBytes},
    {"letter that is no digit in the checksum in a long file",
     inLongFile(":10000000000102030405060708090A0B0C0D0E0F7G\r\n"), 2, noColon,
     sixteenBytes + sixteenBytes + sixteenBytes},
    {"end-of-file record with data in a long file",
     inLongFile(":10000001000102030405060708090A0B0C0D0E0F77\r\n"), 0, "",
     sixteenBytes + sixteenBytes + ":10000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n"},
    {"byte count 17 in a long file", inLongFile(":1100000000000000000000000000000000000000EF\r\n"),
     4, tooLong, sixteenBytes + sixteenBytes},
    {"bare line feeds in a long file", inLongFile(sixteenBytes.substr(0, 43) + "\n"), 2, noColon,
     sixteenBytes + sixteenBytes + sixteenBytes},

    // Nothing after the first end-of-file record is read.
    {"records after the end-of-file record", eofRecord + example + eofRecord, 0, "", eofRecord},
    {"garbage after the end-of-file record", example + eofRecord + "\x01garbage:FF", 0, "",
     example + eofRecord},
};

// Each case runs as written, where the reader meets its first record, and again after records
// in standard form, where the fast path meets it first; the same records then stand before
// its plain form.
TEST(Reader, SourcesConvertLikeTheirPlainForm) {
    for (const ReadCase &c : readCases)
        for (const std::string &before : {std::string(), sixteenBytes + sixteenBytes}) {
            SCOPED_TRACE(std::string(c.name) + (before.empty() ? "" : ", after records"));
            Conversion got = convert(before + c.source), plain = convert(before + c.plain);
            EXPECT_EQ(got.run.status, c.status);
            EXPECT_EQ(got.run.output, c.message);
            EXPECT_EQ(got.created, plain.created);
            EXPECT_EQ(got.dest, plain.dest);
        }
}

} // namespace
