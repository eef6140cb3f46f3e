// Sources at real sizes around the first two boundaries of the 256 KiB blocks that the source
// is read in, where the unread text moves to the front of the buffer: files that end there,
// whole or cut short, and files with a record of another kind across a boundary. Each is
// converted once, and its status, message and destination must be the model's.
#include "fixtures.h"
#include "model.h"
#include "support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

const size_t block = 256 * 1024;
const size_t boundaries[] = {block, 2 * block};
const int window = 64; // sizes and offsets from 64 before a boundary to 64 after it
// Under Wine each run is a Windows process's start, some 40 times the conversion: the Windows
// build, whose kernels are the x86-64 build's, which meets every size and offset, meets each
// boundary at every 8th of them, and where the boundary falls at either end of what is
// placed, or a byte either side.
#ifdef OSTREL_WINDOWS
const long stride = 8;
#else
const long stride = 1;
#endif

// Whether to run text of `length` bytes placed `fromBoundary` bytes after a boundary.
bool taken(long fromBoundary, long length = 0) {
    long end = fromBoundary + length;
    return (fromBoundary >= -1 && fromBoundary <= 1) || (end >= -2 && end <= 2) ||
           (fromBoundary + 1024) % stride == 0;
}

// The exit status and message that a record's outcome ends the program with.
int statusOf(int outcome) {
    switch (outcome) {
    case OUTCOME_NO_COLON:
        return 2;
    case OUTCOME_BAD_PREAMBLE:
        return 3;
    case OUTCOME_TOO_LONG:
        return 4;
    }
    return 0;
}
std::string messageOf(int outcome) {
    switch (outcome) {
    case OUTCOME_NO_COLON:
        return noColon;
    case OUTCOME_BAD_PREAMBLE:
        return badPreamble;
    case OUTCOME_TOO_LONG:
        return tooLong;
    }
    return "";
}

// An objcopy image over both boundaries, its text split into records, and the model's text
// for each run of its first records, so that each case converts only what follows them.
struct Image {
    std::string hex;
    std::vector<size_t> recordEnds;  // where each record's text ends
    std::vector<std::string> blocks; // the model's block for each record
};

const Image &image() {
    static Image made = [] {
        Image image;
        TempDir dir;
        Outcome objcopy = objcopyImage(dir, randomBytes(200000, 93197));
        EXPECT_EQ(objcopy.status, 0) << objcopy.errors;
        image.hex = readFile(dir.path("image.hex"));
        for (size_t start = 0, end; (end = image.hex.find("\r\n", start)) != std::string::npos;
             start = end) {
            end += 2;
            image.recordEnds.push_back(end);
            MODEL_RUN run = modelConvert(image.hex.data() + start, end - start);
            image.blocks.push_back(run.text.substr(sizeof modelHeader - 1));
        }
        return image;
    }();
    return made;
}

// How many of the image's whole records fit in `size` characters.
size_t recordsWithin(size_t size) {
    const std::vector<size_t> &ends = image().recordEnds;
    return (size_t)(std::upper_bound(ends.begin(), ends.end(), size) - ends.begin());
}

// The size of the text of the image's first `records` records.
size_t headSize(size_t records) {
    return records == 0 ? 0 : image().recordEnds[records - 1];
}

// Data records in standard form of exactly `size` characters, at least 45: as few records as
// the size allows, of 1 to 16 bytes each (a record of n bytes has 13 + 2n characters).
std::string standardRecordsOfSize(size_t size, std::mt19937 &random) {
    size_t records = std::max<size_t>(2, (size + 44) / 45);
    if ((size - records) % 2 != 0)
        ++records;
    size_t bytes = (size - 13 * records) / 2;
    std::string text;
    for (size_t left = records; left > 0; --left) {
        size_t length = std::min<size_t>(16, bytes - (left - 1));
        std::vector<unsigned> data(length);
        for (unsigned &byte : data)
            byte = random() % 256;
        text += standardRecord(data, random() % 65536, 0);
        bytes -= length;
    }
    return text;
}

// A source of the image's first records, then `tail`; and the model's conversion of it.
struct Source {
    std::string text;
    MODEL_RUN expected;
};

Source imageThen(size_t records, const std::string &tail) {
    Source source;
    source.text = image().hex.substr(0, headSize(records)) + tail;
    source.expected.status = OUTCOME_OK;
    if (records > 0)
        source.expected.text = modelHeader;
    for (size_t record = 0; record < records; ++record)
        source.expected.text += image().blocks[record];
    FILE *rest = fmemopen(const_cast<char *>(tail.data()), tail.size(), "r");
    modelConvertRest(rest, &source.expected);
    fclose(rest);
    return source;
}

// Records in standard form of exactly `size` characters, then `tail`: the image's records,
// and data records that make up the size.
Source standardThen(size_t size, const std::string &tail, std::mt19937 &random) {
    size_t records = recordsWithin(size - 45);
    return imageThen(records, standardRecordsOfSize(size - headSize(records), random) + tail);
}

void expectConvertsAsTheModel(const Source &source, const std::string &name) {
    SCOPED_TRACE(name + ", " + std::to_string(source.text.size()) + " bytes");
    ASSERT_NE(source.expected.status, -1);
    Conversion got = convert(source.text);
    EXPECT_EQ(got.run.status, statusOf(source.expected.status));
    EXPECT_EQ(got.run.output, messageOf(source.expected.status));
    EXPECT_TRUE(got.dest == source.expected.text)
        << "destination of " << got.dest.size() << " bytes, expected "
        << source.expected.text.size();
}

TEST(Boundary, FilesEndingAroundTheBlockBoundaries) {
    std::mt19937 random(262144);
    for (size_t boundary : boundaries) {
        for (size_t size = boundary - window; size <= boundary + window; ++size) {
            if (!taken(static_cast<long>(size) - static_cast<long>(boundary)))
                continue;
            expectConvertsAsTheModel(standardThen(size - eofRecord.size(), eofRecord, random),
                                     "complete");
            expectConvertsAsTheModel(standardThen(size, "", random), "no end-of-file record");
            size_t records = recordsWithin(size);
            size_t head = headSize(records);
            expectConvertsAsTheModel(imageThen(records, image().hex.substr(head, size - head)),
                                     "cut short inside a record");
        }
    }
}

// The first record, its fields apart by white space, cut where each of its fields ends, and
// that at the end of the input, just before, at and just past the end of the first chunk: the
// read that the reader makes for a record's next character may give the input's last one.
TEST(RealSizes, AFirstRecordCutAfterEachFieldAroundTheFirstChunk) {
    const std::string fields[] = {"00", "0000", "01", "FF", "\r\n"};
    for (size_t kept = 1; kept <= 5; ++kept) {
        std::string tail;
        for (size_t field = 0; field < kept; ++field)
            tail += fields[field];
        for (size_t end : {block - 1, block, block + 1}) {
            Source source;
            source.text = ":" + std::string(end - 1 - tail.size(), ' ') + tail;
            source.expected = modelConvert(source.text.data(), source.text.size());
            expectConvertsAsTheModel(source, "the fields up to " + fields[kept - 1]);
        }
    }
}

// The destination's first 4 KiB tell it. The source's first record has its byte count after
// 5,000 spaces, so that no line of its first 4 KiB is HEX text: a destination of the source's
// bytes but one, the last of them, is another file and converts; one whose first other byte is
// just past them is the source, and refused. And a record's line that begins in the first 4 KiB,
// or right after them, is HEX text, and refused, its colon and eight digits read past them: after
// notes of 4,088 to 4,096 bytes each; one that begins a byte later converts.
TEST(RealSizes, TheDestinationsFirst4KiBAreJudged) {
    TempDir dir;
    std::string hex =
        ":" + std::string(5000, ' ') + "10000000000102030405060708090A0B0C0D0E0F78\r\n";
    while (hex.size() < 3 * block)
        hex += sixteenBytes;
    hex += eofRecord;
    writeFile(dir.path("fw.hex"), hex);
    const size_t judged = 4096;
    auto changedAt = [&hex](size_t at) {
        std::string dest = hex;
        dest[at] = 'x';
        return dest;
    };
    // The line's colon stands at `begin`, after notes to the line.
    auto recordAt = [](size_t begin) { return std::string(begin - 1, '/') + "\n:00000001FF\r\n"; };
    std::vector<std::pair<std::string, bool>> cases = {
        {changedAt(judged - 1), false},
        {changedAt(judged), true},
        {recordAt(judged + 1), false},
    };
    for (size_t begin = judged - 8; begin <= judged; ++begin)
        cases.push_back({recordAt(begin), true});
    for (const auto &[dest, refused] : cases) {
        SCOPED_TRACE(dest.find_first_of(":x"));
        writeFile(dir.path("dest"), dest);
        Outcome run = runOstrel({dir.path("fw.hex"), dir.path("dest")});
        EXPECT_EQ(run.status, refused ? 1 : 0);
        EXPECT_EQ(run.output, refused ? sameFileMessage : "");
        EXPECT_EQ(readFile(dir.path("dest")) == dest, refused);
        EXPECT_TRUE(readFile(dir.path("fw.hex")) == hex);
    }
}

// Records that the fast path leaves to the field-by-field reader, each followed by records
// in standard form, so that the fast path takes over again after it.
struct OddRecord {
    const char *name;
    std::string text;
};

const OddRecord oddRecords[] = {
    {"white space in the fields", ": 10 0000\t00000102030405060708090A0B0C0D0E0F 78\r\n"},
    {"missing checksum", ":10000000000102030405060708090A0B0C0D0E0F\r\n"},
    {"byte count beyond the data", ":10000000000102030405060708\r\n"},
    {"bare line feed", ":10000000000102030405060708090A0B0C0D0E0F78\n"},
    {"byte count over 16", ":11000000000102030405060708090A0B0C0D0E0F1077\r\n"},
    {"bad preamble", ":10000G00000102030405060708090A0B0C0D0E0F78\r\n"},
    {"no colon", "10000000000102030405060708090A0B0C0D0E0F78\r\n"},
    {"empty data record", ":00000000FF\r\n"},
    {"end-of-file record with data", ":10000001000102030405060708090A0B0C0D0E0F77\r\n"},
    {"lower-case digits", ":10abcd00000102030405060708090a0b0c0d0e0f78\r\n"},
    {"data pair of a digit and white space", ":0300000002 1FA0FC\r\n"},
};

TEST(Boundary, OddRecordsAcrossTheBlockBoundaries) {
    std::mt19937 random(93209);
    std::string after = sixteenBytes + sixteenBytes + sixteenBytes + eofRecord;
    for (size_t boundary : boundaries) {
        for (const OddRecord &odd : oddRecords) {
            for (size_t start = boundary - odd.text.size() - 2; start <= boundary + 2; ++start)
                if (taken(static_cast<long>(start) - static_cast<long>(boundary),
                          static_cast<long>(odd.text.size())))
                    expectConvertsAsTheModel(standardThen(start, odd.text + after, random),
                                             std::string(odd.name) + " at " +
                                                 std::to_string(start));
        }
    }
}

// Files of many chunks made only of records in standard form but the commonest: each such
// record makes its own room in the destination's text, which no 16-byte record does for it.
TEST(RealSizes, OtherStandardRecordsFillManyChunks) {
    struct Run {
        const char *name;
        std::vector<unsigned> data;
        std::vector<unsigned> types; // taken in turn
    };
    const Run runs[] = {{"8-byte records", {0, 1, 2, 3, 4, 5, 6, 7}, {0}},
                        {"extended address records, types 2 and 4", {0x12, 0x34}, {2, 4}}};
    for (const Run &run : runs) {
        Source source;
        for (unsigned i = 0; source.text.size() < 1700000; ++i)
            source.text +=
                standardRecord(run.data, i * 8 & 0xffff, run.types[i % run.types.size()]);
        source.text += eofRecord;
        source.expected = modelConvert(source.text.data(), source.text.size());
        expectConvertsAsTheModel(source, run.name);
    }
}

} // namespace
