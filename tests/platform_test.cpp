// The platform layer's own functions: the rule of file identity, each clause on its own, and
// the two checks that use it, each on its own.
#include "../src/platform.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Platform, SameFileTakesEitherClause) {
    // device, number, size, seconds, nanoseconds
    const FILE_IDENTITY file = {41, 1000, 4096, 1766400000, 123456789};
    struct Case {
        const char *name;
        FILE_IDENTITY other;
        bool same;
    };
    const Case cases[] = {
        {"identical", {41, 1000, 4096, 1766400000, 123456789}, true},
        // The first clause: device and number, whatever the rest says.
        {"another size", {41, 1000, 4097, 1766400000, 123456789}, true},
        {"another second", {41, 1000, 4096, 1766400001, 123456789}, true},
        {"another nanosecond", {41, 1000, 4096, 1766400000, 123456788}, true},
        // The second clause: number, size and time, whatever the device says.
        {"another device", {65024, 1000, 4096, 1766400000, 123456789}, true},
        {"another number", {41, 1001, 4096, 1766400000, 123456789}, false},
        {"another number and device", {65024, 1001, 4096, 1766400000, 123456789}, false},
        {"another device and size", {65024, 1000, 4095, 1766400000, 123456789}, false},
        {"another device and second", {65024, 1000, 4096, 1766399999, 123456789}, false},
        {"another device and nanosecond", {65024, 1000, 4096, 1766400000, 123456790}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameFile(file, c.other), c.same);
        EXPECT_EQ(sameFile(c.other, file), c.same);
    }
}

const std::string hex = ":00000001FF\r\n";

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
    {"a copy", [](const TempDir &dir) { writeFile(dir.path("dest"), hex); }, false},
    {"no file", [](const TempDir &) {}, false},
};

// Each check on its own: namesSource on the path, then openDestination on the open file.
TEST(Platform, BothChecksTellTheSourceAndEmptyOnlyAnotherFile) {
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

        FILE *outFile = nullptr;
        int opened = openDestination(inFile, dir.path("dest").c_str(), &outFile);
        EXPECT_EQ(opened, c.isSource ? DESTINATION_IS_SOURCE : DESTINATION_OPEN);
        if (outFile != nullptr)
            fclose(outFile);
        fclose(inFile);
        EXPECT_EQ(readFile(dir.path("src")), hex);
        EXPECT_EQ(readFile(dir.path("dest")), c.isSource ? hex : "");
    }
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
            ASSERT_EQ(openDestination(inFile, path.c_str(), &outFile), DESTINATION_OPEN);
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
    EXPECT_EQ(openDestination(inFile, dir.path("no-such-dir/dest").c_str(), &outFile),
              DESTINATION_FAILED);
    EXPECT_EQ(openDestination(inFile, dir.root().c_str(), &outFile), DESTINATION_FAILED);
    EXPECT_EQ(outFile, nullptr);
    fclose(inFile);
}

} // namespace
