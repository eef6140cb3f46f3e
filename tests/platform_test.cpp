// The platform layer's own functions: the rule of file identity, and the two checks that use
// it, each on its own: by device and inode number, and by the bytes of a destination that
// could be the source.
#include "../src/platform.h"
#include "fixtures.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Platform, SameFileIsDeviceAndNumber) {
    const FILE_IDENTITY file = {41, 1000};
    const std::pair<FILE_IDENTITY, bool> cases[] = {
        {{41, 1000}, true}, {{65024, 1000}, false}, {{41, 1001}, false}, {{65024, 1001}, false}};
    for (const auto &[other, same] : cases) {
        SCOPED_TRACE(other.device);
        SCOPED_TRACE(other.number);
        EXPECT_EQ(sameFile(file, other), same);
        EXPECT_EQ(sameFile(other, file), same);
    }
}

const std::string hex = eofRecord;

// Each case makes dir/dest beside dir/src, or not, and says whether it is the source.
struct PathCase {
    const char *name;
    void (*prepare)(const TempDir &dir);
    bool isSource;
};

const PathCase pathCases[] = {
    {"a hard link",
     [](const TempDir &dir) {
         std::filesystem::create_hard_link(dir.path("src"), dir.path("dest"));
     },
     true},
    {"a symbolic link",
     [](const TempDir &dir) { std::filesystem::create_symlink(dir.path("src"), dir.path("dest")); },
     true},
    {"no file", [](const TempDir &) {}, false},
};

// A destination that is the source by its bytes, whatever its size: one that begins with the
// source's start, all of it or fewer bytes of it, as a file system that reports a short size
// reads; and one that holds Intel HEX text, with or without the source's start. One that yields
// nothing, or differs from the source and holds no record's line, is another file.
struct ContentCase {
    const char *name;
    std::string bytes;
    bool startsAsSource, hexText;
};

const ContentCase contentCases[] = {
    {"a copy", hex, true, true},
    {"the source's bytes and more", hex + "x", true, true},
    {"the source's first byte only", ":", true, false},
    {"the source's first bytes, short of a record's digits", hex.substr(0, 8), true, false},
    {"empty", "", false, false},
    {"another record of the source's size", ":00000001FE\r\n", false, true},
    {"a record after notes", "notes\n \t:00000001FF\r\n", false, true},
    {"the source's size, other bytes", "/* other */\r\n", false, false},
    {"shorter, its last byte other", hex.substr(0, 5) + "x", false, false},
};

const SOURCE_START noStart = {nullptr, 0};

SOURCE_START startOf(const std::string &bytes) {
    return {(const unsigned char *)bytes.data(), bytes.size()};
}

// Opens dir/dest as the destination of dir/src with the source's start given, and says how it
// ended; dest is emptied only when it is not the source.
int openAsDestination(const TempDir &dir, SOURCE_START start) {
    FILE *inFile = openSource(dir.path("src").c_str());
    EXPECT_NE(inFile, nullptr);
    if (inFile == nullptr)
        return -1;
    FILE *outFile = nullptr;
    int opened = openDestination(inFile, dir.path("dest").c_str(), start, &outFile);
    if (outFile != nullptr)
        fclose(outFile);
    fclose(inFile);
    return opened;
}

// Each check on its own: namesSource on the path, then openDestination on the open file, by
// device and inode number alone, with no start of the source to compare.
TEST(Platform, BothChecksTellTheSourceByDeviceAndInode) {
    for (const PathCase &c : pathCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path("src"), hex);
        c.prepare(dir);
        bool existed = fileExists(dir.path("dest"));
        FILE *inFile = openSource(dir.path("src").c_str());
        ASSERT_NE(inFile, nullptr);
        EXPECT_EQ(namesSource(inFile, dir.path("dest").c_str()), c.isSource);
        EXPECT_EQ(fileExists(dir.path("dest")), existed) << "namesSource makes no file";
        fclose(inFile);
        EXPECT_EQ(openAsDestination(dir, noStart), c.isSource ? OUTCOME_SAME_FILE : OUTCOME_OK);
        EXPECT_EQ(readFile(dir.path("src")), hex);
        EXPECT_EQ(readFile(dir.path("dest")), c.isSource ? hex : "");
    }
}

// The bytes on their own: the path check sees none of these as the source, and the open
// destination is refused when what it yields is the source's start, or HEX text with or without
// a start to compare. The others are emptied.
TEST(Platform, TheOpenDestinationIsJudgedByItsBytes) {
    for (const ContentCase &c : contentCases) {
        for (bool withStart : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(withStart ? "the start given" : "no start");
            TempDir dir;
            writeFile(dir.path("src"), hex);
            writeFile(dir.path("dest"), c.bytes);
            FILE *inFile = openSource(dir.path("src").c_str());
            ASSERT_NE(inFile, nullptr);
            EXPECT_FALSE(namesSource(inFile, dir.path("dest").c_str()));
            fclose(inFile);
            bool refused = (withStart && c.startsAsSource) || c.hexText;
            EXPECT_EQ(openAsDestination(dir, withStart ? startOf(hex) : noStart),
                      refused ? OUTCOME_SAME_FILE : OUTCOME_OK);
            EXPECT_EQ(readFile(dir.path("dest")), refused ? c.bytes : "");
        }
    }
}

// The HEX-text rule on its own, line by line: a colon and eight hexadecimal digits at a line's
// start, after any white space but a line feed, which begins the next line, as a lone carriage
// return does; after a UTF-8 byte order mark that begins the bytes; within the bytes given,
// which stop where the read stopped.
TEST(Platform, HexTextIsARecordsColonAndDigitsAtALinesStart) {
    const std::pair<std::string, bool> cases[] = {
        {":00000001FF", true},
        {":09afAF0000", true},
        {":0000000", false},
        {"x:00000001FF", false},
        {"/* :00000001FF */", false},
        {":/0000000", false},
        {"::0000000", false},
        {":@0000000", false},
        {":G0000000", false},
        {":`0000000", false},
        {":g0000000", false},
        {": 00000001FF", false},
        {" \t\v\f\r:00000001", true},
        {"\n:00000001", true},
        {"a\nb\n\n  :00000001", true},
        {"a\rb:00000001", false},
        {"notes\r:00000001FF\r", true},
        {"notes\r\r\t:00000001", true},
        {"\xEF\xBB\xBF:00000001FF\r\n", true},
        {"\xEF\xBB\xBF \t:00000001", true},
        {"\xEF\xBB:00000001", false},
        {"\xBB\xBF:00000001", false},
        {"\xEF\xBB\xBF\xEF\xBB\xBF:00000001", false},
        {" \xEF\xBB\xBF:00000001", false},
        {"\xEF\xBB\xBF", false},
        {"INTEL_HEX_RECORD tevraHex[] = {\n   {\n      16,\n", false},
        {"", false},
    };
    for (const auto &[text, holds] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(holdsHexText((const unsigned char *)text.data(), text.size()), holds);
    }
    // Only the bytes given count: the eighth digit one byte past them does not.
    const std::string record = "x\n:00000001";
    EXPECT_TRUE(holdsHexText((const unsigned char *)record.data(), record.size()));
    EXPECT_FALSE(holdsHexText((const unsigned char *)record.data(), record.size() - 1));
}

// The judgement's order: device and number first, whatever was read; a read that failed
// refuses; a destination that was not read, or yielded nothing, is written.
TEST(Platform, TheJudgementsOrder) {
    unsigned char first[1] = {':'};
    SOURCE_START start = {first, 1};
    EXPECT_EQ(judgeDestination(true, first, START_NOT_READ, start), OUTCOME_SAME_FILE);
    EXPECT_EQ(judgeDestination(true, first, -1, start), OUTCOME_SAME_FILE);
    EXPECT_EQ(judgeDestination(false, first, -1, start), OUTCOME_CANNOT_CREATE_DESTINATION);
    EXPECT_EQ(judgeDestination(false, first, START_NOT_READ, start), OUTCOME_OK);
    EXPECT_EQ(judgeDestination(false, first, 0, start), OUTCOME_OK);
    EXPECT_EQ(judgeDestination(false, first, 1, start), OUTCOME_SAME_FILE);
}

// A new destination gets 0666 less the umask; an existing one keeps its mode, and its owner.
TEST(Platform, OpenDestinationKeepsModes) {
    TempDir dir;
    writeFile(dir.path("src"), hex);
    writeFile(dir.path("old"), "old");
    chmod(dir.path("old").c_str(), 0604);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.path("old").c_str(), 4321, 4321), 0);
    }
    FILE *inFile = openSource(dir.path("src").c_str());
    ASSERT_NE(inFile, nullptr);
    for (mode_t mask : {0000, 0027}) {
        SCOPED_TRACE(mask);
        std::string made = dir.path("new" + std::to_string(mask));
        mode_t before = umask(mask);
        for (const std::string &path : {made, dir.path("old")}) {
            FILE *outFile = nullptr;
            ASSERT_EQ(openDestination(inFile, path.c_str(), noStart, &outFile), OUTCOME_OK);
            fclose(outFile);
        }
        umask(before);
        struct stat status;
        ASSERT_EQ(stat(made.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
        ASSERT_EQ(stat(dir.path("old").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0604u);
        if (root) {
            EXPECT_EQ(status.st_uid, 4321u);
        }
    }
    fclose(inFile);
}

TEST(Platform, OpenDestinationRefusesWhatCannotBeMade) {
    TempDir dir;
    writeFile(dir.path("src"), hex);
    FILE *inFile = openSource(dir.path("src").c_str());
    ASSERT_NE(inFile, nullptr);
    FILE *outFile = nullptr;
    EXPECT_EQ(openDestination(inFile, dir.path("no-such-dir/dest").c_str(), noStart, &outFile),
              OUTCOME_CANNOT_CREATE_DESTINATION);
    EXPECT_EQ(openDestination(inFile, dir.root().c_str(), noStart, &outFile),
              OUTCOME_CANNOT_CREATE_DESTINATION);
    EXPECT_EQ(outFile, nullptr);
    fclose(inFile);
}

} // namespace
