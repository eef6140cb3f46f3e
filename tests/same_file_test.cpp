// One file by any road: a copy of the source is refused by its bytes, and so is every road
// that shows the source with other numbers (an overlay after a copy-up, an overlay with xino,
// FUSE, a loop device), leaving both files as they were; files that share numbers on two file
// systems convert; these run against every build, Ostrel.exe under Wine among them. And, for
// this system's own build, the destination's own failures, each on its own, and the space that
// the reserve takes. Mounting needs root, which CI has; elsewhere those tests are skipped.
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char *const sameFile = "Source and destination are the same file\n";
const std::string eofOnly = ":00000001FF\r\n";

// Records in standard form, with no end-of-file record: 20,000 make about 900 KB, longer
// than the first chunk. `first` is the first data byte's high digit.
std::string records(int count = 20000, char first = '0') {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(":1000000") + first + "000102030405060708090A0B0C0D0E0F78\r\n";
    return text;
}

// About 900 KB of HEX, ended by its end-of-file record.
std::string manyRecords(char first = '0') {
    return records(20000, first) + eofOnly;
}

// Converts source into dest, which must be refused as the same file, with both unchanged.
void expectRefused(const std::string &source, const std::string &dest) {
    std::string sourceBytes = readFile(source), destBytes = readFile(dest);
    Outcome run = runOstrel({source, dest});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFile);
    EXPECT_TRUE(readFile(source) == sourceBytes) << source << " changed";
    EXPECT_TRUE(readFile(dest) == destBytes) << dest << " changed";
}

// A byte-for-byte copy is refused, and another file of the source's size converts.
TEST(SameFile, ACopyIsRefusedAndAnotherFileOfItsSizeConverts) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords('0'));
    writeFile(dir.path("copy.hex"), manyRecords('0'));
    expectRefused(dir.path("fw.hex"), dir.path("copy.hex"));
    writeFile(dir.path("other.hex"), manyRecords('1'));
    Outcome run = runOstrel({dir.path("fw.hex"), dir.path("other.hex")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("other.hex")).compare(0, 9, "INTEL_HEX"), 0);
}

// A first record longer than a chunk of the small-chunk program (64 bytes) moves the text over
// the source's start, and then the numbers alone decide: a file of the source's size that
// starts with the source's second 64 bytes, which then stand where the start stood, converts.
// The real program compares the whole source, and converts it as well.
TEST(SameFile, ASourceWhoseStartIsGoneIsComparedByItsNumbers) {
    TempDir dir;
    const std::string hex = ":" + std::string(115, ' ') + "00000001FF\r\n";
    ASSERT_EQ(hex.size(), 128u);
    writeFile(dir.path("fw.hex"), hex);
    writeFile(dir.path("fw.c"), hex.substr(64) + hex.substr(0, 64));
    Outcome run = runOstrel({dir.path("fw.hex"), dir.path("fw.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("fw.c")).compare(0, 9, "INTEL_HEX"), 0);
}

// Runs a command of the system's, such as mount; true when it succeeds.
bool runs(const std::string &program, const std::vector<std::string> &args) {
    return runProgram(program, args).status == 0;
}

// A mount point, unmounted before its folder goes, whatever fails.
struct Mounted {
    std::string path;
    ~Mounted() {
        if (!path.empty())
            runs("umount", {"-l", path});
    }
};

#define NEEDS_ROOT(what)                                                                           \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << what << " needs root"

// An overlay of lower and upper folders in dir, mounted at dir/merged with these options.
bool mountOverlay(const TempDir &dir, const std::string &lower, const std::string &more,
                  Mounted *mounted) {
    for (const char *folder : {"upper", "work", "merged"})
        std::filesystem::create_directories(dir.path(folder));
    std::string options = "lowerdir=" + lower + ",upperdir=" + dir.path("upper") +
                          ",workdir=" + dir.path("work") + more;
    if (!runs("mount", {"-t", "overlay", "overlay", "-o", options, dir.path("merged")}))
        return false;
    mounted->path = dir.path("merged");
    return true;
}

// After a copy-up, the merged file shows the lower file's number and the upper file its own.
TEST(SameFile, AnOverlayAfterACopyUpIsRefusedBothWays) {
    NEEDS_ROOT("mounting an overlay");
    TempDir dir;
    std::filesystem::create_directory(dir.path("lower"));
    writeFile(dir.path("lower/fw.hex"), manyRecords());
    Mounted mounted;
    if (!mountOverlay(dir, dir.path("lower"), "", &mounted))
        GTEST_SKIP() << "this machine mounts no overlay";
    ASSERT_TRUE(runs("touch", {dir.path("merged/fw.hex")}));
    ASSERT_TRUE(fileExists(dir.path("upper/fw.hex"))) << "touch made no copy-up";
    expectRefused(dir.path("upper/fw.hex"), dir.path("merged/fw.hex"));
    expectRefused(dir.path("merged/fw.hex"), dir.path("upper/fw.hex"));
}

// With xino and the lower layer on another file system, the merged file's number is made.
TEST(SameFile, AnOverlayWithXinoIsRefusedBothWays) {
    NEEDS_ROOT("mounting an overlay");
    TempDir dir;
    std::filesystem::create_directory(dir.path("lower"));
    Mounted lowerMount;
    if (!runs("mount", {"-t", "tmpfs", "tmpfs", dir.path("lower")}))
        GTEST_SKIP() << "this machine mounts no tmpfs";
    lowerMount.path = dir.path("lower");
    writeFile(dir.path("lower/fw.hex"), manyRecords());
    Mounted mounted;
    if (!mountOverlay(dir, dir.path("lower"), ",xino=on", &mounted))
        GTEST_SKIP() << "this machine mounts no overlay with xino";
    expectRefused(dir.path("merged/fw.hex"), dir.path("lower/fw.hex"));
    expectRefused(dir.path("lower/fw.hex"), dir.path("merged/fw.hex"));
}

#ifdef OSTREL_FUSE_PASSTHROUGH
// A FUSE file system that numbers its files itself, as libfuse does without use_ino.
TEST(SameFile, AFuseFileSystemIsRefusedBothWays) {
    NEEDS_ROOT("mounting a FUSE file system");
    TempDir dir;
    std::filesystem::create_directory(dir.path("real"));
    std::filesystem::create_directory(dir.path("mnt"));
    writeFile(dir.path("real/fw.hex"), manyRecords());
    if (!runs(OSTREL_FUSE_PASSTHROUGH, {dir.path("real"), dir.path("mnt")}))
        GTEST_SKIP() << "this machine mounts no FUSE file system";
    Mounted mounted{dir.path("mnt")};
    struct stat real, shown;
    ASSERT_EQ(stat(dir.path("real/fw.hex").c_str(), &real), 0);
    ASSERT_EQ(stat(dir.path("mnt/fw.hex").c_str(), &shown), 0);
    ASSERT_NE(real.st_ino, shown.st_ino) << "the file system shows the file's own number";
    expectRefused(dir.path("mnt/fw.hex"), dir.path("real/fw.hex"));
    expectRefused(dir.path("real/fw.hex"), dir.path("mnt/fw.hex"));
}
#endif

// A loop device over the source is the source's bytes, up to its last whole sector: of a
// source larger than the first chunk, and of one smaller, 4,500 bytes, whose device ends at
// 4,096 bytes, short of the source's start.
TEST(SameFile, ALoopDeviceOverTheSourceIsRefused) {
    NEEDS_ROOT("a loop device");
#ifdef OSTREL_WINDOWS
    GTEST_SKIP() << "a Linux block device is no Windows file";
#endif
    for (const std::string &hex : {manyRecords(), records(100)}) {
        SCOPED_TRACE(hex.size());
        TempDir dir;
        writeFile(dir.path("fw.hex"), hex);
        Outcome attached = runProgram("losetup", {"-f", "--show", dir.path("fw.hex")});
        if (attached.status != 0)
            GTEST_SKIP() << "this machine attaches no loop device";
        std::string device = attached.output.substr(0, attached.output.find('\n'));
        struct Detached {
            std::string device;
            ~Detached() {
                runs("losetup", {"-d", device});
            }
        } detached{device};
        expectRefused(dir.path("fw.hex"), device);
    }
}

// Two fresh tmpfs mounts number their first files alike: files of one size and time but other
// bytes are two files, and convert.
TEST(SameFile, FilesThatShareTheirNumbersOnTwoFileSystemsConvert) {
    NEEDS_ROOT("mounting tmpfs");
#ifdef OSTREL_WINDOWS
    GTEST_SKIP() << "Wine gives every file under Z: one volume serial: to it these are one file";
#endif
    TempDir dir;
    Mounted mounts[2];
    for (int i = 0; i < 2; ++i) {
        std::string path = dir.path("fs" + std::to_string(i));
        std::filesystem::create_directory(path);
        if (!runs("mount", {"-t", "tmpfs", "tmpfs", path}))
            GTEST_SKIP() << "this machine mounts no tmpfs";
        mounts[i].path = path;
    }
    std::string hex = manyRecords('0'), other = manyRecords('1');
    writeFile(dir.path("fs0/fw.hex"), hex);
    writeFile(dir.path("fs1/fw.c"), other);
    ASSERT_TRUE(runs("touch", {"-r", dir.path("fs0/fw.hex"), dir.path("fs1/fw.c")}));
    struct stat source, dest;
    ASSERT_EQ(stat(dir.path("fs0/fw.hex").c_str(), &source), 0);
    ASSERT_EQ(stat(dir.path("fs1/fw.c").c_str(), &dest), 0);
    if (source.st_ino != dest.st_ino)
        GTEST_SKIP() << "this kernel numbers the two tmpfs files differently";
    ASSERT_EQ(source.st_size, dest.st_size);
    ASSERT_EQ(source.st_mtim.tv_nsec, dest.st_mtim.tv_nsec);
    Outcome run = runOstrel({dir.path("fs0/fw.hex"), dir.path("fs1/fw.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    Outcome reference = runOstrel({dir.path("fs0/fw.hex"), dir.path("reference.c")});
    EXPECT_EQ(reference.status, 0);
    EXPECT_TRUE(readFile(dir.path("fs1/fw.c")) == readFile(dir.path("reference.c")));
}

#ifndef OSTREL_EMULATOR
const char *const cannotCreate = "Could not create destination file\n";

// The check on the open destination alone: with every stat failing, the check on the paths
// sees nothing.
TEST(SameFile, TheOpenDestinationIsComparedWithTheSource) {
    TempDir dir;
    std::string hex = manyRecords();
    writeFile(dir.path("src"), hex);
    std::filesystem::create_hard_link(dir.path("src"), dir.path("dest"));
    Outcome run = runOstrelWithFaults({"OSTREL_FAIL_STAT=1"}, {dir.path("src"), dir.path("dest")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFile);
    EXPECT_TRUE(readFile(dir.path("src")) == hex);
    // The fault is real: the same run to another file converts.
    run = runOstrelWithFaults({"OSTREL_FAIL_STAT=1"}, {dir.path("src"), dir.path("other")});
    EXPECT_EQ(run.status, 0);
}

// An overlay shows its files with a device of its own: the merged path and the lower one are
// one file with two device numbers.
TEST(SameFile, AnOverlayAndTheFileSystemBelowAreOneFile) {
    NEEDS_ROOT("mounting an overlay");
    TempDir dir;
    std::filesystem::create_directory(dir.path("lower"));
    std::string hex = manyRecords();
    writeFile(dir.path("lower/fw.hex"), hex);
    Mounted mounted;
    if (!mountOverlay(dir, dir.path("lower"), "", &mounted))
        GTEST_SKIP() << "this machine mounts no overlay";
    struct Case {
        const char *name;
        const char *source, *dest;
        std::vector<std::string> faults; // OSTREL_FAIL_STAT leaves the open destination's check
    };
    const Case cases[] = {
        {"merged to lower", "merged/fw.hex", "lower/fw.hex", {}},
        {"lower to merged", "lower/fw.hex", "merged/fw.hex", {}},
        {"merged to lower, the open destination",
         "merged/fw.hex",
         "lower/fw.hex",
         {"OSTREL_FAIL_STAT=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = runOstrelWithFaults(c.faults, {dir.path(c.source), dir.path(c.dest)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFile);
        EXPECT_TRUE(readFile(dir.path("lower/fw.hex")) == hex);
        EXPECT_TRUE(readFile(dir.path("merged/fw.hex")) == hex);
    }
}

// A destination that may only be written is compared by its numbers alone: the same file is
// refused, and a copy, which could not be read, is written.
TEST(SameFile, AWriteOnlyDestinationIsComparedByItsNumbers) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    std::filesystem::create_hard_link(dir.path("fw.hex"), dir.path("link.hex"));
    writeFile(dir.path("copy.hex"), manyRecords());
    const std::vector<std::string> writeOnly = {"OSTREL_FAIL_READ_WRITE=1", "OSTREL_FAIL_STAT=1"};
    Outcome run = runOstrelWithFaults(writeOnly, {dir.path("fw.hex"), dir.path("link.hex")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFile);
    EXPECT_TRUE(readFile(dir.path("fw.hex")) == manyRecords());
    run = runOstrelWithFaults(writeOnly, {dir.path("fw.hex"), dir.path("copy.hex")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("copy.hex")).compare(0, 9, "INTEL_HEX"), 0);
}

// The destination's own failures, each on its own: its fstat, and the truncation of an
// existing file. Each says so, and nothing is written.
TEST(DestinationFailure, EachEndsWithStatusOneAndWritesNothing) {
    for (const char *fault : {"OSTREL_FAIL_DESTINATION_FSTAT=1", "OSTREL_FAIL_TRUNCATE=1"}) {
        SCOPED_TRACE(fault);
        TempDir dir;
        writeFile(dir.path("fw.hex"), manyRecords());
        writeFile(dir.path("fw.c"), "an earlier C file\n");
        Outcome run = runOstrelWithFaults({fault}, {dir.path("fw.hex"), dir.path("fw.c")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, cannotCreate);
        EXPECT_EQ(readFile(dir.path("fw.c")), "an earlier C file\n");
    }
}

// The space that Linux reserves for a destination is given back at its closing: a file that
// the run ended, well or with a failure, holds no more blocks than its text needs.
TEST(Destination, HoldsNoMoreSpaceThanItsText) {
    TempDir dir;
    // What follows the end, never read, makes the reserve far larger than the text.
    const std::string unread(1 << 20, 'x');
    const std::pair<std::string, int> cases[] = {{records() + eofOnly + unread, 0},
                                                 {records() + ":0G\r\n" + unread, 3}};
    for (const auto &[source, status] : cases) {
        writeFile(dir.path("src"), source);
        Outcome run = runOstrel({dir.path("src"), dir.path("dest")});
        EXPECT_EQ(run.status, status);
        struct stat dest;
        ASSERT_EQ(stat(dir.path("dest").c_str(), &dest), 0);
        EXPECT_EQ((size_t)dest.st_size, readFile(dir.path("dest")).size());
        EXPECT_LE((long long)dest.st_blocks * 512, (long long)dest.st_size + 64 * 1024)
            << "the reserve of three times " << source.size() << " bytes was kept";
    }
}

// Blocks that a file holds past its end, in bytes, beyond a little slack.
long long blocksPastEnd(const std::string &path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return (long long)status.st_blocks * 512 - status.st_size;
}

long long freeBytes(const std::string &path) {
    struct statvfs system;
    EXPECT_EQ(statvfs(path.c_str(), &system), 0);
    return (long long)system.f_bavail * system.f_frsize;
}

// The reserve on a small ext4, where it is made: a failed run, a reserve refused for want of
// space, and blocks that an earlier run left past the file's end are all given back.
TEST(Destination, TheReserveGivesBackAllItTook) {
    NEEDS_ROOT("mounting an ext4 image");
    TempDir dir;
    std::filesystem::create_directory(dir.path("ext4"));
    if (!runs("truncate", {"-s", "64M", dir.path("ext4.img")}) ||
        !runs("mkfs.ext4", {"-q", "-F", dir.path("ext4.img")}) ||
        !runs("mount", {"-o", "loop", dir.path("ext4.img"), dir.path("ext4")}))
        GTEST_SKIP() << "this machine makes or mounts no ext4 image";
    Mounted mounted{dir.path("ext4")};
    const std::string some = records(2000);
    const long long slack = 64 * 1024;
    struct Case {
        const char *name;
        std::string source;
        int status;
    };
    // What follows the end, never read, sets the reserve's size: 3 times 8 MB fits the disk,
    // 3 times 30 MB does not.
    const Case cases[] = {
        {"a failed run", some + ":0G\r\n" + std::string(8 << 20, 'x'), 3},
        {"a refused reserve", some + eofOnly + std::string(30 << 20, 'x'), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path("src"), c.source);
        std::string dest = dir.path("ext4/fw.c");
        long long before = freeBytes(dir.path("ext4"));
        Outcome run = runOstrel({dir.path("src"), dest});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_LE(blocksPastEnd(dest), slack);
        struct stat status;
        ASSERT_EQ(stat(dest.c_str(), &status), 0);
        EXPECT_GE(freeBytes(dir.path("ext4")), before - status.st_size - slack)
            << "the disk did not get its space back";
        std::filesystem::remove(dest);
    }
    // A run killed after its reserve leaves 8 MB past the end of an empty file; the next one,
    // whose C is more than three times its HEX (records of one byte), gives them back.
    std::string dest = dir.path("ext4/fw.c");
    writeFile(dest, "");
    ASSERT_TRUE(runs("fallocate", {"-n", "-l", "8M", dest}));
    ASSERT_GE(blocksPastEnd(dest), 8 << 20);
    std::string small;
    for (int i = 0; i < 2000; ++i)
        small += ":0100000005FA\r\n";
    writeFile(dir.path("src"), small + eofOnly);
    Outcome run = runOstrel({dir.path("src"), dest});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_LE(blocksPastEnd(dest), slack);
}

#endif

} // namespace
