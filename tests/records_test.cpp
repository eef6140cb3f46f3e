// The converter's parts run in this process, on many more sources than runs of the program
// could take: every value of the byte count and the type and every character in every field,
// at the first record, which only the reader meets, and after records in standard form,
// where the fast path meets them first; each with both kernels of the fast path, read in
// whole chunks and in small reads. All are compared with the model converter. The fast
// path's reach is pinned by calling it directly.
#include "../src/chunks.h"
#include "fixtures.h"
#include "in_memory.h"
#include "model.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Records in standard form: what stands after them goes to the fast path first.
const std::string standardRecords = sixteenBytes + sixteenBytes;

std::string hexByte(unsigned value, bool lowerCase) {
    char digits[3];
    snprintf(digits, sizeof digits, lowerCase ? "%02x" : "%02X", value & 0xff);
    return digits;
}

// A record of this byte count, with as many data bytes up to 16 and then, for a larger count,
// no more data: the reader refuses it before its data.
std::string recordWith(const std::string &length, const std::string &address,
                       const std::string &type, unsigned dataBytes, const std::string &checksum,
                       bool lowerCase) {
    std::string record = ":" + length + address + type;
    for (unsigned at = 0; at < dataBytes && at < 16; ++at)
        record += hexByte(0xA5 + 0x1D * at, lowerCase);
    return record + checksum + "\r\n";
}

// Converts hex in each way the program can and compares each with the model.
void expectModelResult(const std::string &hex) {
    MODEL_RUN expected = modelConvert(hex.data(), hex.size());
    for (bool wide : {true, false})
        for (size_t readSize : {(size_t)CHUNK_SIZE, (size_t)7}) {
            MEMORY_RUN run = convertInMemory(hex.data(), hex.size(), readSize, wide);
            ASSERT_TRUE(run.opened);
            EXPECT_EQ(run.status, expected.status) << (wide ? "wide, " : "portable, ") << readSize;
            EXPECT_EQ(run.text, expected.text) << (wide ? "wide, " : "portable, ") << readSize;
        }
}

// The messages that the converted sources print are not the point here: the program's own
// runs check them.
class QuietRecords : public testing::Test {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        testing::internal::GetCapturedStdout();
    }
};

// Each byte count and type from 0 to 255, in upper and lower case, in a record in standard
// form and in an odd one (a space before its checksum, which the reader skips), first in the
// file and after records in standard form; and the values that a sign makes of each field.
TEST_F(QuietRecords, EveryValueOfByteCountAndTypeThroughBothPaths) {
    for (unsigned value = 0; value < 256; ++value)
        for (bool lowerCase : {false, true})
            for (const char *checksum : {"5A", " 5A"})
                for (const std::string &before : {std::string(), standardRecords}) {
                    SCOPED_TRACE(std::to_string(value) + (lowerCase ? " lower" : " upper") +
                                 (checksum[0] == ' ' ? ", odd" : "") +
                                 (before.empty() ? ", first" : ", later"));
                    std::string digits = hexByte(value, lowerCase);
                    std::string byLength =
                        recordWith(digits, "0A0B", "00", value, checksum, lowerCase);
                    std::string byType = recordWith("03", "C0DE", digits, 3, checksum, lowerCase);
                    expectModelResult(before + byLength + sixteenBytes + eofRecord);
                    expectModelResult(before + byType + sixteenBytes + eofRecord);
                }
    // Every value that a minus sign and one digit make, as a negative type prints in decimal.
    std::vector<std::string> signs = {"+5"};
    for (const char *digit :
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"})
        signs.push_back(std::string("-") + digit);
    for (const std::string &sign : signs)
        for (const std::string &before : {std::string(), standardRecords}) {
            SCOPED_TRACE(sign + (before.empty() ? ", first" : ", later"));
            expectModelResult(before + recordWith(sign, "0000", "00", 5, "AA", false) + eofRecord);
            expectModelResult(before + recordWith("02", sign + " ", "00", 2, "AA", false) +
                              sixteenBytes + eofRecord);
            expectModelResult(before + recordWith("02", "0000", sign, 2, "AA", false) +
                              sixteenBytes + eofRecord);
        }
}

// Every character in every place of a record: its colon, each digit of each field and the
// line end, first and later, but those that the model can't judge (modelCanJudge).
TEST_F(QuietRecords, EveryCharacterInEveryPlaceOfARecord) {
    const std::string record = ":03004000021FA0FC\r\n";
    for (size_t place = 0; place < record.size(); ++place)
        for (int c = 0; c < 256; ++c) {
            std::string changed = record;
            changed[place] = (char)c;
            if (!modelCanJudge(changed))
                continue;
            for (const std::string &before : {std::string(), standardRecords}) {
                SCOPED_TRACE("character " + std::to_string(c) + " at " + std::to_string(place) +
                             (before.empty() ? ", first" : ", later"));
                expectModelResult(before + changed + sixteenBytes + eofRecord);
            }
        }
}

// What the fast path, called directly, does with a record that more text follows: whether it
// takes it, the text it leaves unread and the text it writes.
struct FAST_PATH_RUN {
    bool took;
    std::string unread;
    std::string text;
};

// Enough after the record that the fast path needs not stop for the end of the input.
const std::string afterRecord = eofRecord + std::string(MAX_RECORD_TEXT, ' ');

FAST_PATH_RUN runFastPath(const std::string &record, bool wide) {
    static HEX_SOURCE source;
    static C_DESTINATION destination;
    std::string hex = record + afterRecord;
    FAST_PATH_RUN run;
    MEMORY_FILES files;
    EXPECT_TRUE(
        openInMemory(hex.data(), hex.size(), CHUNK_SIZE, wide, &source, &destination, &files));
    run.took = convertStandardRecords(&source, &destination);
    // What the source's text still holds, and what the stream has not yet given.
    run.unread = hex.substr((size_t)ftell(files.inFile) - (source.end - source.next));
    flushDestination(&destination);
    run.text = closeInMemory(&files);
    return run;
}

// The block that the model makes of a record.
std::string modelBlockOf(const std::string &record) {
    FILE *inFile = fmemopen(const_cast<char *>(record.data()), record.size(), "r");
    MODEL_RECORD parsed{};
    EXPECT_EQ(modelRead(inFile, &parsed), 0);
    fclose(inFile);
    return modelBlock(parsed);
}

#ifdef OSTREL_KERNEL_COUNTS
// The program's own choice, before any test sets it.
const bool wideAtStart = fastPathWide;

// Where the wide kernel is built and the processor has SSSE3, the program takes it, for the
// commonest record and the others alike; elsewhere, or when it is turned off, the portable
// one. A kernel turned off in silence changes only the speed, which no other test sees.
TEST(FastPath, TakesTheWideKernelWhereItCan) {
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(OSTREL_PORTABLE_KERNELS)
    const bool built = true, processorHasIt = __builtin_cpu_supports("ssse3");
#else
    const bool built = false, processorHasIt = false;
#endif
    EXPECT_EQ(wideAtStart, built);
    // The first record is the reader's; the fast path takes the next four, and leaves the
    // end-of-file record, shorter than the longest record, to the reader.
    const std::string hex = sixteenBytes + sixteenBytes + ":0800000000010203040506079C\r\n" +
                            sixteenBytes + sixteenBytes + eofRecord;
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide asked for" : "portable asked for");
        kernelRecords[0] = kernelRecords[1] = 0;
        MEMORY_RUN run = convertInMemory(hex.data(), hex.size(), CHUNK_SIZE, wide);
        EXPECT_EQ(run.status, OUTCOME_OK);
        bool taken = wide && built && processorHasIt;
        EXPECT_EQ(kernelRecords[taken], 4u);
        EXPECT_EQ(kernelRecords[!taken], 0u);
    }
}
#endif

// Every record in standard form goes to the fast path, on both kernels: each byte count from 1
// to 16, each type but 1, either case, any two line-end characters. A change that sends
// them to the reader fails here, not only in the benchmark.
TEST(FastPath, TakesEveryRecordInStandardForm) {
    for (unsigned length = 1; length <= MAX_DATA; ++length)
        for (unsigned type = 0; type < 256; ++type)
            for (bool lowerCase : {false, true})
                for (const char *lineEnd : {"\r\n", "\n\n", "ab"}) {
                    if (type == 1)
                        continue;
                    std::string record = recordWith(
                        hexByte(length, lowerCase),
                        hexByte(0xBE, lowerCase) + hexByte(0xEF, lowerCase),
                        hexByte(type, lowerCase), length, hexByte(0x5C, lowerCase), lowerCase);
                    record.replace(record.size() - 2, 2, lineEnd);
                    std::string block = modelBlockOf(record);
                    EXPECT_EQ(isCommonRecord((const unsigned char *)record.data()),
                              length == MAX_DATA && type == 0)
                        << record;
                    for (bool wide : {true, false}) {
                        SCOPED_TRACE(record + (wide ? " wide" : " portable"));
                        FAST_PATH_RUN run = runFastPath(record, wide);
                        EXPECT_TRUE(run.took);
                        EXPECT_EQ(run.unread, afterRecord);
                        EXPECT_EQ(run.text, block);
                    }
                }
}

// Every other record is left to the reader whole: nothing taken, nothing written.
TEST(FastPath, LeavesEveryOtherRecordToTheReader) {
    std::vector<std::string> odd = {
        ":00000000FF\r\n",       // no data bytes
        eofRecord,               // the end-of-file record
        ":0300000101020300\r\n", // an end-of-file record with data
        "03000000010203FF\r\n",  // no colon
        ": 3000000010203FF\r\n", // white space in the preamble
        ":+3000000010203FF\r\n", // a sign
        ":0x000000010203FF\r\n", // a prefix
    };
    // Byte counts of 17 and more, followed by digits enough for 16 bytes and more.
    for (unsigned length = 17; length < 256; ++length)
        odd.push_back(":" + hexByte(length, false) + "000000" + std::string(2 * 16 + 8, 'A') +
                      "\r\n");
    // A character that is no digit at each place of a record's digits.
    for (size_t place = 1; place < sixteenBytes.size() - 2; ++place)
        for (char c : {'G', 'g', ' ', ':', '\0', '\x80', '\xb0', '/', '@', '`'}) {
            std::string record = sixteenBytes;
            record[place] = c;
            odd.push_back(record);
        }
    for (const std::string &record : odd)
        for (bool wide : {true, false}) {
            SCOPED_TRACE(record + (wide ? " wide" : " portable"));
            FAST_PATH_RUN run = runFastPath(record, wide);
            EXPECT_FALSE(run.took);
            EXPECT_EQ(run.unread, record + afterRecord);
            EXPECT_EQ(run.text, "");
        }
}

} // namespace
