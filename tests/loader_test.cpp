// The loader's header in this process: each fault of the check on its own, the record lines,
// random arrays against a model of the image rules written apart from the header (the rules
// R1 to R8 of the header's comment), copies into windows and pages that never write outside
// their buffer (the sanitizer build sees any byte past it), the count of an array behind a
// pointer, and the header's record laid out as the program's own.
#include <ostrel/intel_hex_record.h>

#include <algorithm>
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

// Each fault alone, at the first record and at a later one, and with image NULL. A case that
// needs a base first is inserted after its extended address record.
TEST(Check, EachFaultOnItsOwnNamesItsRecord) {
    struct Case {
        const char *name;
        INTEL_HEX_RECORD bad;
        int fault;
        std::vector<INTEL_HEX_RECORD> before = {};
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
        {"R4: a segment's data past offset 0xFFFF",
         record(2, 0xFFFF, 0),
         OSTREL_IMAGE_PAST_OFFSET,
         {record(2, 0, 2, {0x10, 0x00})}},
        {"R4: 16 bytes past 0xFFFF, segment 0",
         record(16, 0xFFF1, 0),
         OSTREL_IMAGE_PAST_OFFSET,
         {record(2, 0, 2, {0x00, 0x00})}},
        {"R5: a segment after a linear base",
         record(16, 0xFFF1, 0),
         OSTREL_IMAGE_PAST_OFFSET,
         {record(2, 0, 4, {0x00, 0x01}), record(2, 0, 2, {0x00, 0x00})}},
        {"R6: past 0xFFFFFFFF",
         record(16, 0xFFF1, 0),
         OSTREL_IMAGE_PAST_TOP,
         {record(2, 0, 4, {0xFF, 0xFF})}},
        {"R6: one byte past 0xFFFFFFFF",
         record(2, 0xFFFF, 0),
         OSTREL_IMAGE_PAST_TOP,
         {record(2, 0, 4, {0xFF, 0xFF})}},
        {"end of file before the last", endOfFile, OSTREL_IMAGE_EARLY_END},
    };
    for (const Case &c : cases)
        for (size_t at : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::vector<INTEL_HEX_RECORD> records = wholeImage();
            records.insert(records.begin() + at, c.bad);
            records.insert(records.begin() + at, c.before.begin(), c.before.end());
            size_t badAt = at + c.before.size();
            OSTREL_IMAGE image;
            EXPECT_EQ(ostrelCheckImage(records.data(), records.size(), &image), c.fault);
            EXPECT_EQ(image.badRecord, badAt);
            EXPECT_EQ(image.fault, c.fault);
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
    EXPECT_EQ(image.fault, OSTREL_IMAGE_OK);

    // R3: before any base and after a linear one, data run on past offset 0xFFFF, up to
    // 0xFFFFFFFF; R4: a segment's data up to its offset 0xFFFF.
    struct Case {
        const char *name;
        std::vector<INTEL_HEX_RECORD> records;
        unsigned long lowest, highest;
    };
    const Case cases[] = {
        {"R3: no base", {record(16, 0xFFF8, 0), endOfFile}, 0xFFF8, 0x10007},
        {"R3: a linear base",
         {record(2, 0, 4, {0x00, 0x1F}), record(16, 0xFFF8, 0), endOfFile},
         0x1FFFF8,
         0x200007},
        {"R6: up to 0xFFFFFFFF",
         {record(2, 0, 4, {0xFF, 0xFF}), record(16, 0xFFF0, 0), endOfFile},
         0xFFFFFFF0,
         0xFFFFFFFF},
        {"R4: a segment's last offset",
         {record(2, 0, 2, {0xF0, 0x00}), record(16, 0xFFF0, 0), endOfFile},
         0xFFFF0,
         0xFFFFF},
        {"R5: a linear base after a segment",
         {record(2, 0, 2, {0x10, 0x00}), record(2, 0, 4, {0x00, 0x01}), record(16, 0xFFF8, 0),
          endOfFile},
         0x1FFF8,
         0x20007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ostrelCheckImage(c.records.data(), c.records.size(), &image), OSTREL_IMAGE_OK);
        EXPECT_EQ(image.lowest, c.lowest);
        EXPECT_EQ(image.highest, c.highest);
    }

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
    for (int fault = OSTREL_IMAGE_OK; fault <= OSTREL_IMAGE_OUTSIDE + 1; ++fault)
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

// OSTREL_LINE_SIZE is the room of the longest line, of 16 data bytes, and its NUL: no more.
TEST(FormatRecord, TheLongestLineAndItsNulFillTheRoom) {
    char line[OSTREL_LINE_SIZE + 1];
    INTEL_HEX_RECORD longest = record(16, 0xFFFF, 0xFF, std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(ostrelFormatRecord(&longest, line) + 1, size_t(OSTREL_LINE_SIZE));
    EXPECT_EQ(std::strlen(line) + 1, size_t(OSTREL_LINE_SIZE));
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
// header's code: the two kinds of base kept apart, a segment's offsets wrapping, a linear
// address running on, each rule by its number in the header's comment.
struct MODEL_IMAGE {
    int fault = OSTREL_IMAGE_OK;
    size_t badRecord = 0;
    std::map<unsigned long, uint8_t> bytes; // R8: the later record's byte stands
    unsigned long dataBytes = 0;
    bool hasStart = false;
    unsigned long start = 0;
    std::vector<std::pair<unsigned long, unsigned long>> walk; // up to the record at fault
    std::vector<size_t> walkRecords;                           // the records that it gives
};

enum MODEL_BASE { NO_BASE, SEGMENT, LINEAR };

int modelFault(const INTEL_HEX_RECORD &r, size_t index, size_t count, MODEL_BASE kind,
               unsigned long base) {
    if (r.Length > 16) // R1
        return OSTREL_IMAGE_LENGTH;
    if (r.Address > 0xFFFF)
        return OSTREL_IMAGE_ADDRESS;
    if (r.Type > 5)
        return OSTREL_IMAGE_TYPE;
    static const uint32_t lengthOfType[6] = {0, 0, 2, 4, 2, 4};
    if (r.Type >= 2 && r.Length != lengthOfType[r.Type])
        return OSTREL_IMAGE_RECORD_LENGTH;
    if (r.Type == 0 && r.Length > 0 && kind == SEGMENT && r.Address + r.Length > 0x10000) // R4
        return OSTREL_IMAGE_PAST_OFFSET;
    if (r.Type == 0 && r.Length > 0 && kind != SEGMENT &&
        uint64_t(base) + r.Address + r.Length - 1 > 0xFFFFFFFFull) // R6
        return OSTREL_IMAGE_PAST_TOP;
    if (r.Type == 1 && index + 1 != count) // R2
        return OSTREL_IMAGE_EARLY_END;
    if (r.Type != 1 && index + 1 == count)
        return OSTREL_IMAGE_NO_END;
    return OSTREL_IMAGE_OK;
}

MODEL_IMAGE modelImage(const std::vector<INTEL_HEX_RECORD> &records) {
    MODEL_IMAGE m;
    MODEL_BASE kind = NO_BASE;
    unsigned long segment = 0, upper = 0;
    if (records.empty()) {
        m.fault = OSTREL_IMAGE_NO_END;
        return m;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const INTEL_HEX_RECORD &r = records[i];
        m.fault = modelFault(r, i, records.size(), kind, kind == SEGMENT ? segment : upper);
        if (m.fault != OSTREL_IMAGE_OK) {
            m.badRecord = i;
            return m;
        }
        unsigned long word = r.Data[0] * 256ul + r.Data[1];
        unsigned long low = r.Data[2] * 256ul + r.Data[3];
        if (r.Type == 2) { // R4, R5
            kind = SEGMENT;
            segment = word * 16;
        } else if (r.Type == 4) { // R3, R5
            kind = LINEAR;
            upper = word * 65536;
        } else if (r.Type == 3) { // R7
            m.hasStart = true;
            m.start = word * 16 + low;
        } else if (r.Type == 5) {
            m.hasStart = true;
            m.start = word * 65536 + low;
        } else if (r.Type == 0 && r.Length > 0) {
            for (unsigned b = 0; b < r.Length; ++b) {
                unsigned long at =
                    kind == SEGMENT ? segment + (r.Address + b) % 65536 : upper + r.Address + b;
                m.bytes[at] = r.Data[b];
                if (b == 0) {
                    m.walk.emplace_back(at, r.Length);
                    m.walkRecords.push_back(i);
                }
            }
            m.dataBytes += r.Length;
        }
    }
    m.badRecord = records.size();
    return m;
}

// Random arrays that mostly pass and often fail, each field near its limits: bases near the
// top of the address space, data near a segment's last offset; now and then long arrays in
// no order, which run past the runs that the pages follow each on its own.
std::vector<INTEL_HEX_RECORD> randomRecords(std::mt19937 &random) {
    std::vector<INTEL_HEX_RECORD> records(random() % 10 == 0 ? random() % 40 : random() % 10);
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
        if ((r.Type == 2 || r.Type == 4) && random() % 4 == 0)
            r.Data[0] = 0xFF;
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

// The pages of pageSize bytes: the model's pages that hold a byte, in ascending order, each
// once, the model's bytes and the fill elsewhere, each page in a buffer of exactly its size
// with guards around a copy; none for an array at fault.
// What a structure holds before the header's start of it: nothing set, so that valgrind names
// a field read unset, or all 0x00 or all 0xFF, so that a field left unset changes a result.
int heldBefore = -1;
template <typename STRUCTURE> void holdBefore(STRUCTURE *structure) {
    if (heldBefore >= 0)
        memset(structure, heldBefore, sizeof *structure);
}

void expectPages(const std::vector<INTEL_HEX_RECORD> &records, const MODEL_IMAGE &m,
                 unsigned long pageSize) {
    std::map<unsigned long, std::vector<unsigned char>> expected;
    if (m.fault == OSTREL_IMAGE_OK)
        for (const auto &[at, byte] : m.bytes) {
            unsigned long start = at - at % pageSize;
            auto page = expected.emplace(start, std::vector<unsigned char>(pageSize, 0xA5)).first;
            page->second[at - start] = byte;
        }
    OSTREL_PAGES pages;
    holdBefore(&pages);
    ASSERT_EQ(ostrelStartPages(&pages, records.data(), records.size(), pageSize, 0xA5), m.fault);
    std::unique_ptr<unsigned char[]> exact(new unsigned char[pageSize]);
    std::vector<unsigned char> guarded(pageSize + 128, 0xEE);
    unsigned long address, guardedAddress;
    auto next = expected.begin();
    // 1 for each page, as a loop that compares with 1 takes it.
    int given;
    while ((given = ostrelNextPage(&pages, &address, exact.get())) != 0) {
        ASSERT_EQ(given, 1);
        ASSERT_TRUE(next != expected.end())
            << "a page past the model's, at 0x" << std::hex << address;
        ASSERT_EQ(address, next->first);
        ASSERT_TRUE(std::equal(next->second.begin(), next->second.end(), exact.get()))
            << "the page at 0x" << std::hex << address;
        ++next;
    }
    EXPECT_TRUE(next == expected.end()) << "pages left out";
    EXPECT_EQ(ostrelNextPage(&pages, &address, exact.get()), 0) << "a page after the end";
    // The same pages into a guarded buffer.
    ostrelStartPages(&pages, records.data(), records.size(), pageSize, 0xA5);
    while (ostrelNextPage(&pages, &guardedAddress, guarded.data() + 64))
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(guarded[i], 0xEE) << "written before the page";
            ASSERT_EQ(guarded[64 + pageSize + i], 0xEE) << "written past the page";
        }
}

// CRC-32 as zlib defines it, a bit at a time, written apart from the header's.
unsigned long modelCrc32(const std::vector<uint8_t> &bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The window [base, base + size), ended at 0xFFFFFFFF: its bytes, the fill where the model
// has none, and the first record in the array's order with a byte outside it (count when none).
void expectInWindow(const std::vector<INTEL_HEX_RECORD> &records, const MODEL_IMAGE &m,
                    unsigned long base, unsigned long size, unsigned char fill) {
    SCOPED_TRACE("window 0x" + std::to_string(base) + " + " + std::to_string(size));
    uint64_t end = std::min<uint64_t>(uint64_t(base) + size, 0x100000000ull);
    std::vector<uint8_t> bytes;
    for (uint64_t at = base; at < end; ++at) {
        auto found = m.bytes.find(static_cast<unsigned long>(at));
        bytes.push_back(found == m.bytes.end() ? fill : found->second);
    }
    unsigned long crc = 0x5EED;
    ASSERT_EQ(ostrelImageCrc32(records.data(), records.size(), base, size, fill, &crc), m.fault);
    EXPECT_EQ(crc, m.fault == OSTREL_IMAGE_OK ? modelCrc32(bytes) : 0x5EEDul);
    size_t outside = records.size();
    for (size_t k = 0; k < m.walk.size() && outside == records.size(); ++k)
        if (m.walk[k].first < base || m.walk[k].first + m.walk[k].second > end)
            outside = m.walkRecords[k];
    size_t record = 0x5EED;
    int fault = ostrelCheckWindow(records.data(), records.size(), base, size, &record);
    if (m.fault != OSTREL_IMAGE_OK) {
        EXPECT_EQ(fault, m.fault);
        EXPECT_EQ(record, m.badRecord);
    } else {
        EXPECT_EQ(fault, outside == records.size() ? OSTREL_IMAGE_OK : OSTREL_IMAGE_OUTSIDE);
        EXPECT_EQ(record, outside);
    }
}

// Each structure holds, by turns, nothing set, all 0x00 and all 0xFF before its start.
TEST(Model, RandomArraysGiveTheModelsCheckWalkCopyAndPages) {
    std::mt19937 random(20261225);
    unsigned refused = 0, walked = 0, pastOffset = 0, pastTop = 0, runOn = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<INTEL_HEX_RECORD> records = randomRecords(random);
        SCOPED_TRACE(describe(records));
        MODEL_IMAGE m = modelImage(records);
        heldBefore = round % 3 == 0 ? -1 : round % 3 == 1 ? 0x00 : 0xFF;
        OSTREL_IMAGE image;
        holdBefore(&image);
        int fault = ostrelCheckImage(records.data(), records.size(), &image);
        ASSERT_EQ(fault, m.fault);
        ASSERT_EQ(image.fault, m.fault);
        ASSERT_EQ(image.badRecord, m.badRecord);
        if (fault == OSTREL_IMAGE_OK) {
            ASSERT_EQ(image.dataBytes, m.dataBytes);
            ASSERT_EQ(image.hasStart, m.hasStart ? 1 : 0);
            ASSERT_EQ(image.start, m.hasStart ? m.start : 0);
            ASSERT_EQ(image.lowest, m.bytes.empty() ? 0 : m.bytes.begin()->first);
            ASSERT_EQ(image.highest, m.bytes.empty() ? 0 : m.bytes.rbegin()->first);
            ASSERT_EQ(ostrelCountRecords(records.data()), records.size());
            for (const auto &[at, length] : m.walk)
                runOn += (at & 0xFFFF) + length > 0x10000;
        } else {
            ++refused;
            pastOffset += fault == OSTREL_IMAGE_PAST_OFFSET;
            pastTop += fault == OSTREL_IMAGE_PAST_TOP;
        }

        // The walk gives the model's data records up to the record at fault.
        OSTREL_WALK walk;
        holdBefore(&walk);
        ostrelStartWalk(&walk, records.data(), records.size());
        std::vector<std::pair<unsigned long, unsigned long>> given;
        OSTREL_DATA data;
        holdBefore(&data);
        while (ostrelNextData(&walk, &data)) {
            ASSERT_LT(given.size(), m.walkRecords.size());
            ASSERT_EQ(data.bytes, records[m.walkRecords[given.size()]].Data);
            given.emplace_back(data.address, data.length);
            walked += static_cast<unsigned>(data.length);
        }
        ASSERT_EQ(given, m.walk);
        ASSERT_EQ(walk.given, given.size());

        // Windows over the extent, inside it, across its edges, and empty.
        unsigned long lowest = m.bytes.empty() ? 0 : m.bytes.begin()->first;
        unsigned long span = m.bytes.empty() ? 1 : m.bytes.rbegin()->first - lowest + 1;
        unsigned long base = lowest + random() % (span + 8) - 4;
        if (base > lowest + span)
            base = 0;
        size_t size = span > 4096 ? random() % 4096 : random() % (span + 8);
        expectWindow(records, m, base, size);

        // Pages of any size from 1 byte to 4 KiB.
        expectPages(records, m, 1 + random() % 4096);

        // The CRC-32 and the check of the same window and of the extent, and of the extent
        // less its first byte or its last, which leave a record outside.
        unsigned char fill = static_cast<unsigned char>(random());
        expectInWindow(records, m, base, static_cast<unsigned long>(size), fill);
        if (span <= 4096) {
            expectInWindow(records, m, lowest, span, fill);
            expectInWindow(records, m, lowest + 1, span - 1, fill);
            expectInWindow(records, m, lowest, span - 1, fill);
        }
    }
    heldBefore = -1;
    // The cases reach every outcome.
    EXPECT_GT(refused, 2000u);
    EXPECT_GT(walked, 50000u);
    EXPECT_GT(pastOffset, 50u);
    EXPECT_GT(pastTop, 50u);
    EXPECT_GT(runOn, 50u);
}

// Pages at their edges: sizes of 1 byte, of 64 KiB, of a size that does not divide the
// address space, at its top; an array in no order at all, in more runs than the pages follow
// each on its own, with overlaps; and sizes that no page has, which give none.
TEST(Pages, AtTheirEdges) {
    std::vector<INTEL_HEX_RECORD> top = {record(2, 0, 4, {0xFF, 0xFF}),
                                         record(16, 0xFFF0, 0, std::vector<uint8_t>(16, 9)),
                                         record(3, 0x0000, 0, {1, 2, 3}), endOfFile};
    std::vector<INTEL_HEX_RECORD> shuffled;
    for (unsigned i = 0; i < 3 * OSTREL_PAGE_RUNS; ++i)
        shuffled.push_back(record(3, 0xFFF0 - 331u * i, 0, {uint8_t(i), uint8_t(i), 7}));
    for (unsigned i = 0; i < 3 * OSTREL_PAGE_RUNS; ++i)
        shuffled.push_back(record(2, 0xFFF0 - 331u * i + 1, 0, {uint8_t(~i), 1}));
    shuffled.push_back(endOfFile);
    // Each record descends from the one before: a run of its own, past the runs followed.
    OSTREL_PAGES runs;
    ASSERT_EQ(ostrelStartPages(&runs, shuffled.data(), shuffled.size(), 1, 0xFF), 0);
    ASSERT_EQ(runs.mixed_Internal, 1u) << "the pages follow every run";
    for (const auto *records : {&top, &shuffled})
        for (unsigned long pageSize : {1ul, 3ul, 256ul, 4093ul, 65536ul}) {
            SCOPED_TRACE(pageSize);
            expectPages(*records, modelImage(*records), pageSize);
        }
    OSTREL_PAGES pages;
    unsigned char page[1];
    unsigned long address;
    for (unsigned long pageSize : {0ul, 65537ul}) {
        EXPECT_EQ(ostrelStartPages(&pages, top.data(), top.size(), pageSize, 0xFF), 0);
        EXPECT_EQ(ostrelNextPage(&pages, &address, page), 0) << pageSize;
    }
}

// The pages' one pass: an array in address order, as objcopy writes it with a linear base
// every 64 KiB, is one run; with its first data record moved to the end, or a bootloader's
// records placed before the application's, two; blocks in no order, one run each, where
// OSTREL_PAGE_RUNS makes room for them (the build of these tests with 64 runs); and every
// record is looked at a few times in
// all, not once for every page, whatever the caller's memory held before the start: all 0x00
// or all 0xFF, which give the same records looked at.
TEST(Pages, ArraysOfFewRunsAreGivenInOnePass) {
    auto objcopyShaped = [](unsigned long from, unsigned long to) {
        std::vector<INTEL_HEX_RECORD> records;
        for (unsigned long address = from; address < to; address += 16) {
            if (address == from || address % 65536 == 0)
                records.push_back(
                    record(2, 0, 4, {uint8_t(address >> 24), uint8_t(address >> 16)}));
            records.push_back(
                record(16, address & 0xFFFF, 0, std::vector<uint8_t>(16, uint8_t(address >> 4))));
        }
        return records;
    };
    const unsigned long size = 320 * 1024;
    std::vector<INTEL_HEX_RECORD> inOrder = objcopyShaped(0, size);
    std::vector<INTEL_HEX_RECORD> firstLast = objcopyShaped(16, size);
    for (const INTEL_HEX_RECORD &r : objcopyShaped(0, 16))
        firstLast.push_back(r);
    std::vector<INTEL_HEX_RECORD> merged = objcopyShaped(size - 8192, size);
    for (const INTEL_HEX_RECORD &r : objcopyShaped(0, size - 8192))
        merged.push_back(r);
    // Blocks of 8 KiB from the top down, as a merge of many sections: 40 runs, one pass where the
    // loader gives the pages room for them all.
    std::vector<INTEL_HEX_RECORD> blocks;
    for (unsigned long block = 0; block < 40; ++block) {
        unsigned long from = (39 - block) * 8192;
        for (const INTEL_HEX_RECORD &r : objcopyShaped(from, from + 8192))
            blocks.push_back(r);
    }
    struct Case {
        const char *name;
        std::vector<INTEL_HEX_RECORD> *records;
        size_t runs;
    };
    const Case cases[] = {{"in address order", &inOrder, 1},
                          {"its first record last", &firstLast, 2},
                          {"a bootloader first", &merged, 2},
                          {"blocks in no order", &blocks, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runs > OSTREL_PAGE_RUNS)
            continue;
        c.records->push_back(endOfFile);
        unsigned long looked[2];
        for (int held : {0x00, 0xFF}) {
            SCOPED_TRACE(held);
            OSTREL_PAGES pages;
            memset(&pages, held, sizeof pages);
            ASSERT_EQ(ostrelStartPages(&pages, c.records->data(), c.records->size(), 256, 0xFF), 0);
            EXPECT_EQ(pages.runs_Internal, c.runs);
            std::vector<unsigned char> page(256);
            unsigned long address;
            while (ostrelNextPage(&pages, &address, page.data()))
                ;
            EXPECT_EQ(pages.given, size / 256);
            EXPECT_LE(pages.looked_Internal, 3 * c.records->size()) << "not one pass";
            looked[held & 1] = pages.looked_Internal;
        }
        EXPECT_EQ(looked[0], looked[1]) << "what the memory held before the start counts";
    }
}

// The count behind a pointer: the records up to and including the first end-of-file record;
// or up to and including the first record that no line carries, so that the count of memory
// that holds no array ends, and the check then names that record.
TEST(Count, StopsAtTheFirstEndOfFileRecord) {
    std::vector<INTEL_HEX_RECORD> records = wholeImage();
    EXPECT_EQ(ostrelCountRecords(records.data()), records.size());
    records.push_back(record(1, 0, 0, {5}));
    EXPECT_EQ(ostrelCountRecords(records.data()), records.size() - 1);
    EXPECT_EQ(ostrelCountRecords(&endOfFile), 1u);
    std::vector<INTEL_HEX_RECORD> garbage = {record(1, 0, 0, {5}), record(2, 0x10, 0, {1, 2})};
    garbage.push_back(record(0, 0, 6, {}));
    garbage.push_back(endOfFile);
    EXPECT_EQ(ostrelCountRecords(garbage.data()), 3u);
    OSTREL_IMAGE image;
    EXPECT_EQ(ostrelCheckImage(garbage.data(), 3, &image), OSTREL_IMAGE_TYPE);
    EXPECT_EQ(image.badRecord, 2u);
}

// An array that fails before any data, walked: nothing, and the copy writes nothing.
TEST(Walk, StopsBeforeTheRecordAtFault) {
    std::vector<INTEL_HEX_RECORD> records = wholeImage();
    records[3].Length = 17;
    OSTREL_WALK walk;
    ostrelStartWalk(&walk, records.data(), records.size());
    OSTREL_DATA data;
    ASSERT_EQ(ostrelNextData(&walk, &data), 1);
    EXPECT_EQ(data.address, 0x12350ul);
    EXPECT_EQ(data.length, 3ul);
    EXPECT_EQ(data.bytes, records[1].Data);
    EXPECT_EQ(ostrelNextData(&walk, &data), 0);
    EXPECT_EQ(ostrelNextData(&walk, &data), 0);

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

// The check value of CRC-32, "123456789", in every split: a loader's pages, one after another.
TEST(Crc32, TheCheckValueInEverySplit) {
    const unsigned char text[] = "123456789";
    EXPECT_EQ(ostrelCrc32(0, text, 0), 0ul);
    EXPECT_EQ(ostrelCrc32(0, text, 9), 0xCBF43926ul);
    for (size_t split = 0; split <= 9; ++split)
        EXPECT_EQ(ostrelCrc32(ostrelCrc32(0, text, split), text + split, 9 - split), 0xCBF43926ul)
            << split;
    const unsigned char zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(ostrelCrc32(0, zeros, 4), 0x2144DF1Cul);
}

// Windows at the edges: empty, at the top of the address space, one that would pass it (and
// ends there), and an array without data, which lies in any window.
TEST(Window, AtItsEdges) {
    std::vector<INTEL_HEX_RECORD> top = {record(2, 0, 4, {0xFF, 0xFF}),
                                         record(2, 0xFFFE, 0, {0xAB, 0xCD}), endOfFile};
    MODEL_IMAGE m = modelImage(top);
    expectInWindow(top, m, 0xFFFFFFFEul, 2, 0xFF);
    expectInWindow(top, m, 0xFFFFFF00ul, 0x100, 0x00);
    expectInWindow(top, m, 0xFFFFFF00ul, 0x200, 0x00);
    expectInWindow(top, m, 0xFFFFFFFFul, 0xFFFFFFFFul, 0x00);
    expectInWindow(top, m, 0xFFFFFFFFul, 1, 0x00);
    expectInWindow(top, m, 0xFFFFFFFEul, 0, 0x00);
    std::vector<INTEL_HEX_RECORD> empty = {record(0, 0, 0), endOfFile};
    expectInWindow(empty, modelImage(empty), 0x100, 0, 0xFF);
    expectInWindow(empty, modelImage(empty), 0x100, 70, 0xFF);
    std::vector<INTEL_HEX_RECORD> bad = wholeImage();
    bad[4].Length = 3;
    expectInWindow(bad, modelImage(bad), 0x12350, 3, 0xFF);
    unsigned long crc;
    ASSERT_EQ(ostrelImageCrc32(top.data(), top.size(), 0xFFFFFF00ul, 0x200, 0, &crc), 0);
    unsigned long clipped;
    ASSERT_EQ(ostrelImageCrc32(top.data(), top.size(), 0xFFFFFF00ul, 0x100, 0, &clipped), 0);
    EXPECT_EQ(crc, clipped);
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
