// The loader's header in this process: each fault of the check on its own, the record lines,
// random arrays against a model of the image rules written apart from the header, copies into
// windows that never write outside their buffer (the sanitizer build sees any byte past it),
// and the header's record laid out as the program's own.
#include <ostrel/intel_hex_record.h>

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" void headerRecordLayout(size_t layout[5]);
void programRecordLayout(size_t layout[5]);

namespace {

INTEL_HEX_RECORD record(uint32_t length, uint32_t address, uint32_t type,
                        std::vector<uint8_t> data = {}) {
    INTEL_HEX_RECORD r;
    std::memset(&r, 0, sizeof r);
    r.Length = length;
    r.Address = address;
    r.Type = type;
    for (size_t i = 0; i < data.size() && i < 16; ++i)
        r.Data[i] = data[i];
    return r;
}

const INTEL_HEX_RECORD endOfFile = record(0, 0, 1);

// An image that passes: a segment, data, a linear base, data, a start, the end.
std::vector<INTEL_HEX_RECORD> wholeImage() {
    return {record(2, 0, 2, {0x12, 0x34}),      record(3, 0x0010, 0, {1, 2, 3}),
            record(2, 0, 4, {0x00, 0x02}),      record(16, 0xFFF0, 0, std::vector<uint8_t>(16, 7)),
            record(4, 0, 5, {0, 1, 0x80, 0x2}), endOfFile};
}

TEST(Check, WholeImageGivesItsExtentBytesAndStart) {
    std::vector<INTEL_HEX_RECORD> records = wholeImage();
    OSTREL_IMAGE image;
    ASSERT_EQ(ostrelCheckImage(records.data(), records.size(), &image), OSTREL_IMAGE_OK);
    EXPECT_EQ(image.badRecord, records.size());
    EXPECT_EQ(image.lowest, 0x12350ul);
    EXPECT_EQ(image.highest, 0x2FFFFul);
    EXPECT_EQ(image.dataBytes, 19ul);
    EXPECT_EQ(image.hasStart, 1);
    EXPECT_EQ(image.start, 0x00018002ul);
}

// Each fault alone, at the first record and at a later one, and with image NULL.
TEST(Check, EachFaultOnItsOwnNamesItsRecord) {
    struct Case {
        const char *name;
        INTEL_HEX_RECORD bad;
        int fault;
    };
    const Case cases[] = {
        {"length 17", record(17, 0, 0), OSTREL_IMAGE_LENGTH},
        {"length -1", record(0xFFFFFFFF, 0, 0), OSTREL_IMAGE_LENGTH},
        {"address 0x10000", record(1, 0x10000, 0), OSTREL_IMAGE_ADDRESS},
        {"address -1", record(0, 0xFFFFFFFF, 3), OSTREL_IMAGE_ADDRESS},
        {"type 6", record(0, 0, 6), OSTREL_IMAGE_TYPE},
        {"type -1", record(0, 0, 0xFFFFFFFF), OSTREL_IMAGE_TYPE},
        {"type 2 of 1 byte", record(1, 0, 2), OSTREL_IMAGE_RECORD_LENGTH},
        {"type 2 of 4 bytes", record(4, 0, 2), OSTREL_IMAGE_RECORD_LENGTH},
        {"type 4 of 0 bytes", record(0, 0, 4), OSTREL_IMAGE_RECORD_LENGTH},
        {"type 3 of 2 bytes", record(2, 0, 3), OSTREL_IMAGE_RECORD_LENGTH},
        {"type 5 of 5 bytes", record(5, 0, 5), OSTREL_IMAGE_RECORD_LENGTH},
        {"data past 0xFFFF", record(2, 0xFFFF, 0), OSTREL_IMAGE_PAST_OFFSET},
        {"16 bytes past 0xFFFF", record(16, 0xFFF1, 0), OSTREL_IMAGE_PAST_OFFSET},
        {"end of file before the last", endOfFile, OSTREL_IMAGE_EARLY_END},
    };
    for (const Case &c : cases)
        for (size_t at : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::vector<INTEL_HEX_RECORD> records = wholeImage();
            records.insert(records.begin() + at, c.bad);
            OSTREL_IMAGE image;
            EXPECT_EQ(ostrelCheckImage(records.data(), records.size(), &image), c.fault);
            EXPECT_EQ(image.badRecord, at);
            EXPECT_EQ(ostrelCheckImage(records.data(), records.size(), nullptr), c.fault);
        }
}

TEST(Check, EdgesThatPass) {
    // 16 bytes that end at 0xFFFF, a type 1 record with data bytes, one that has no data.
    std::vector<INTEL_HEX_RECORD> records = {record(16, 0xFFF0, 0), record(0, 0x1234, 0),
                                             record(2, 0xFFFF, 1)};
    OSTREL_IMAGE image;
    ASSERT_EQ(ostrelCheckImage(records.data(), records.size(), &image), OSTREL_IMAGE_OK);
    EXPECT_EQ(image.lowest, 0xFFF0ul);
    EXPECT_EQ(image.highest, 0xFFFFul);
    EXPECT_EQ(image.dataBytes, 16ul);
    EXPECT_EQ(image.hasStart, 0);

    // No data at all: the extent is 0 to 0.
    ASSERT_EQ(ostrelCheckImage(&endOfFile, 1, &image), OSTREL_IMAGE_OK);
    EXPECT_EQ(image.lowest, 0ul);
    EXPECT_EQ(image.highest, 0ul);
    EXPECT_EQ(image.dataBytes, 0ul);
}

TEST(Check, AnArrayWithoutItsEndIsRefusedAtItsLastRecord) {
    std::vector<INTEL_HEX_RECORD> records = wholeImage();
    records.pop_back();
    OSTREL_IMAGE image;
    EXPECT_EQ(ostrelCheckImage(records.data(), records.size(), &image), OSTREL_IMAGE_NO_END);
    EXPECT_EQ(image.badRecord, records.size() - 1);
    EXPECT_EQ(ostrelCheckImage(records.data(), 0, &image), OSTREL_IMAGE_NO_END);
    EXPECT_EQ(image.badRecord, 0u);
}

TEST(Check, EveryFaultHasItsOwnMessage) {
    std::map<std::string, int> seen;
    for (int fault = OSTREL_IMAGE_OK; fault <= OSTREL_IMAGE_NO_END + 1; ++fault)
        EXPECT_TRUE(seen.emplace(ostrelImageMessage(fault), fault).second) << fault;
}

// Lines against records that the tests spell by hand, checksums among them.
TEST(FormatRecord, GivesTheLineWithItsChecksum) {
    struct Case {
        INTEL_HEX_RECORD record;
        const char *line;
    };
    const Case cases[] = {
        {record(3, 0x0040, 0, {0x02, 0x1F, 0xA0}), ":03004000021FA0FC\r\n"},
        {endOfFile, ":00000001FF\r\n"},
        {record(2, 0, 4, {0x08, 0x00}), ":020000040800F2\r\n"},
        {record(4, 0, 5, {0x08, 0x00, 0x01, 0x31}), ":0400000508000131BD\r\n"},
        {record(1, 0xFFFF, 0, {0xFF}), ":01FFFF00FF02\r\n"},
        {record(0, 0, 0), ":0000000000\r\n"},
        {record(16, 0xABCD, 0, std::vector<uint8_t>(16, 0xA5)),
         ":10ABCD00A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A528\r\n"},
        {record(0, 0, 0xFF), ":000000FF01\r\n"},
    };
    for (const Case &c : cases) {
        char line[OSTREL_LINE_SIZE];
        std::memset(line, '#', sizeof line);
        EXPECT_EQ(ostrelFormatRecord(&c.record, line), std::strlen(c.line));
        EXPECT_STREQ(line, c.line);
    }
}

TEST(FormatRecord, RecordsThatNoLineCarriesGiveAnEmptyLine) {
    for (const INTEL_HEX_RECORD &r :
         {record(17, 0, 0), record(0, 0x10000, 0), record(0, 0, 0x100)}) {
        char line[OSTREL_LINE_SIZE] = "#";
        EXPECT_EQ(ostrelFormatRecord(&r, line), 0u);
        EXPECT_STREQ(line, "");
    }
}

// The image rules, written as Intel's definition of the format puts them, apart from the
// header's code: the two kinds of base kept apart, a segment's offsets wrapping.
struct MODEL_IMAGE {
    int fault = OSTREL_IMAGE_OK;
    size_t badRecord = 0;
    std::map<unsigned long, uint8_t> bytes;
    unsigned long dataBytes = 0;
    bool hasStart = false;
    unsigned long start = 0;
    std::vector<std::pair<unsigned long, unsigned>> walk; // up to the record at fault
};

int modelFault(const INTEL_HEX_RECORD &r, size_t index, size_t count) {
    if (r.Length > 16)
        return OSTREL_IMAGE_LENGTH;
    if (r.Address > 0xFFFF)
        return OSTREL_IMAGE_ADDRESS;
    if (r.Type > 5)
        return OSTREL_IMAGE_TYPE;
    static const uint32_t lengthOfType[6] = {0, 0, 2, 4, 2, 4};
    if (r.Type >= 2 && r.Length != lengthOfType[r.Type])
        return OSTREL_IMAGE_RECORD_LENGTH;
    if (r.Type == 0 && r.Address + r.Length > 0x10000)
        return OSTREL_IMAGE_PAST_OFFSET;
    if (r.Type == 1 && index + 1 != count)
        return OSTREL_IMAGE_EARLY_END;
    if (r.Type != 1 && index + 1 == count)
        return OSTREL_IMAGE_NO_END;
    return OSTREL_IMAGE_OK;
}

MODEL_IMAGE modelImage(const std::vector<INTEL_HEX_RECORD> &records) {
    MODEL_IMAGE m;
    enum { NO_BASE, SEGMENT, LINEAR } kind = NO_BASE;
    unsigned long segment = 0, upper = 0;
    if (records.empty()) {
        m.fault = OSTREL_IMAGE_NO_END;
        return m;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const INTEL_HEX_RECORD &r = records[i];
        m.fault = modelFault(r, i, records.size());
        if (m.fault != OSTREL_IMAGE_OK) {
            m.badRecord = i;
            return m;
        }
        unsigned long word = r.Data[0] * 256ul + r.Data[1];
        unsigned long low = r.Data[2] * 256ul + r.Data[3];
        if (r.Type == 2) {
            kind = SEGMENT;
            segment = word * 16;
        } else if (r.Type == 4) {
            kind = LINEAR;
            upper = word * 65536;
        } else if (r.Type == 3) {
            m.hasStart = true;
            m.start = word * 16 + low;
        } else if (r.Type == 5) {
            m.hasStart = true;
            m.start = word * 65536 + low;
        } else if (r.Type == 0 && r.Length > 0) {
            for (unsigned b = 0; b < r.Length; ++b) {
                unsigned long at = kind == SEGMENT  ? segment + (r.Address + b) % 65536
                                   : kind == LINEAR ? upper + r.Address + b
                                                    : r.Address + b;
                m.bytes[at] = r.Data[b];
                if (b == 0)
                    m.walk.emplace_back(at, r.Length);
            }
            m.dataBytes += r.Length;
        }
    }
    m.badRecord = records.size();
    return m;
}

// Random arrays that mostly pass and often fail, each field near its limits.
std::vector<INTEL_HEX_RECORD> randomRecords(std::mt19937 &random) {
    std::vector<INTEL_HEX_RECORD> records(random() % 10);
    static const uint32_t lengthOfType[6] = {16, 0, 2, 4, 2, 4};
    for (INTEL_HEX_RECORD &r : records) {
        std::memset(&r, 0, sizeof r);
        unsigned pick = random() % 100;
        r.Type = pick < 50   ? 0
                 : pick < 60 ? 2
                 : pick < 70 ? 4
                 : pick < 78 ? 3
                 : pick < 86 ? 5
                 : pick < 96 ? 1
                 : pick < 98 ? 6
                             : static_cast<uint32_t>(random());
        r.Length = r.Type < 6 ? lengthOfType[r.Type] : 0;
        if (r.Type == 0)
            r.Length = random() % 17;
        if (random() % 40 == 0)
            r.Length = random() % 3 == 0 ? static_cast<uint32_t>(random()) : random() % 20;
        r.Address = random() % 2 ? random() % 0x10000 : 0xFFF0 + random() % 16;
        if (random() % 40 == 0)
            r.Address = static_cast<uint32_t>(random());
        for (uint8_t &byte : r.Data)
            byte = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
    }
    if (!records.empty() && random() % 5 != 0)
        records.back() = endOfFile;
    return records;
}

std::string describe(const std::vector<INTEL_HEX_RECORD> &records) {
    std::string text;
    for (const INTEL_HEX_RECORD &r : records)
        text += std::to_string(r.Length) + "/" + std::to_string(r.Address) + "/" +
                std::to_string(r.Type) + "/" + std::to_string(r.Data[0]) + "." +
                std::to_string(r.Data[1]) + " ";
    return text;
}

// A buffer of exactly size bytes, so that the sanitizer build sees a byte written past
// either end, and guards around a copy of it that show one in any build.
void expectWindow(const std::vector<INTEL_HEX_RECORD> &records, const MODEL_IMAGE &m,
                  unsigned long base, size_t size) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size == 0 ? 1 : size]);
    std::memset(exact.get(), 0xEE, size);
    std::vector<unsigned char> guarded(size + 128, 0xEE);
    int fault = ostrelCopyImage(records.data(), records.size(), base, exact.get(), size);
    ASSERT_EQ(fault, m.fault);
    ostrelCopyImage(records.data(), records.size(), base, guarded.data() + 64, size);
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(guarded[i], 0xEE) << "written before the buffer";
        ASSERT_EQ(guarded[64 + size + i], 0xEE) << "written past the buffer";
    }
    for (size_t i = 0; i < size; ++i) {
        unsigned expected = 0xEE;
        auto found = m.bytes.find(base + i);
        if (m.fault == OSTREL_IMAGE_OK && found != m.bytes.end())
            expected = found->second;
        ASSERT_EQ(exact[i], expected) << "at 0x" << std::hex << base + i;
        ASSERT_EQ(guarded[64 + i], expected);
    }
}

TEST(Model, RandomArraysGiveTheModelsCheckWalkAndCopy) {
    std::mt19937 random(20261225);
    unsigned refused = 0, walked = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<INTEL_HEX_RECORD> records = randomRecords(random);
        SCOPED_TRACE(describe(records));
        MODEL_IMAGE m = modelImage(records);
        OSTREL_IMAGE image;
        int fault = ostrelCheckImage(records.data(), records.size(), &image);
        ASSERT_EQ(fault, m.fault);
        ASSERT_EQ(image.badRecord, m.badRecord);
        if (fault == OSTREL_IMAGE_OK) {
            ASSERT_EQ(image.dataBytes, m.dataBytes);
            ASSERT_EQ(image.hasStart, m.hasStart ? 1 : 0);
            ASSERT_EQ(image.start, m.hasStart ? m.start : 0);
            ASSERT_EQ(image.lowest, m.bytes.empty() ? 0 : m.bytes.begin()->first);
            ASSERT_EQ(image.highest, m.bytes.empty() ? 0 : m.bytes.rbegin()->first);
        } else {
            ++refused;
        }

        // The walk gives the model's data records up to the record at fault.
        OSTREL_WALK walk;
        ostrelStartWalk(&walk, records.data(), records.size());
        std::vector<std::pair<unsigned long, unsigned>> given;
        unsigned long address;
        const unsigned char *data;
        unsigned length;
        while (ostrelNextData(&walk, &address, &data, &length)) {
            given.emplace_back(address, length);
            walked += length;
        }
        ASSERT_EQ(given, m.walk);

        // Windows over the extent, inside it, across its edges, and empty.
        unsigned long lowest = m.bytes.empty() ? 0 : m.bytes.begin()->first;
        unsigned long span = m.bytes.empty() ? 1 : m.bytes.rbegin()->first - lowest + 1;
        unsigned long base = lowest + random() % (span + 8) - 4;
        if (base > lowest + span)
            base = 0;
        size_t size = span > 4096 ? random() % 4096 : random() % (span + 8);
        expectWindow(records, m, base, size);
    }
    // The cases reach both outcomes.
    EXPECT_GT(refused, 2000u);
    EXPECT_GT(walked, 50000u);
}

// An array that fails before any data, walked: nothing, and the copy writes nothing.
TEST(Walk, StopsBeforeTheRecordAtFault) {
    std::vector<INTEL_HEX_RECORD> records = wholeImage();
    records[3].Length = 17;
    OSTREL_WALK walk;
    ostrelStartWalk(&walk, records.data(), records.size());
    unsigned long address;
    const unsigned char *data;
    unsigned length;
    ASSERT_EQ(ostrelNextData(&walk, &address, &data, &length), 1);
    EXPECT_EQ(address, 0x12350ul);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(data, records[1].Data);
    EXPECT_EQ(ostrelNextData(&walk, &address, &data, &length), 0);
    EXPECT_EQ(ostrelNextData(&walk, &address, &data, &length), 0);

    unsigned char buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(ostrelCopyImage(records.data(), records.size(), 0x12350, buffer, sizeof buffer),
              OSTREL_IMAGE_LENGTH);
    for (unsigned char byte : buffer)
        EXPECT_EQ(byte, 0xEE);
}

// The highest addresses: a window that ends at 0xFFFFFFFF, and one whose end would wrap.
TEST(Copy, WindowsAtTheTopOfTheAddressSpace) {
    std::vector<INTEL_HEX_RECORD> records = {record(2, 0, 4, {0xFF, 0xFF}),
                                             record(2, 0xFFFE, 0, {0xAB, 0xCD}), endOfFile};
    unsigned char buffer[4];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(ostrelCopyImage(records.data(), records.size(), 0xFFFFFFFDul, buffer, 3), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[1], 0xAB);
    EXPECT_EQ(buffer[2], 0xCD);
    EXPECT_EQ(buffer[3], 0xEE);
    OSTREL_IMAGE image;
    ASSERT_EQ(ostrelCheckImage(records.data(), records.size(), &image), 0);
    EXPECT_EQ(image.highest, 0xFFFFFFFFul);
}

TEST(Layout, TheHeadersRecordIsTheProgramsOwn) {
    size_t header[5], program[5];
    headerRecordLayout(header);
    programRecordLayout(program);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(header[i], program[i]) << "field " << i;
    EXPECT_EQ(sizeof(INTEL_HEX_RECORD), header[4]);
}

} // namespace
