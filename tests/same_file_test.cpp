// One file by any path: a destination that begins with the source's bytes is refused, a copy
// among them, and so is every path that shows the source with other device and inode numbers
// or with other sizes (an overlay after a copy-up, an overlay with xino, FUSE, a loop device,
// a pipe), leaving both files as they were; files that share numbers on two file systems
// convert; these run against every build, Ostrel.exe under Wine among them. And, for this
// system's own build, the destination's own failures, each on its own, and the space that the
// reserve takes. Mounting needs root, which CI has; elsewhere those tests are skipped.
#include "fixtures.h"
#include "support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// About 900 KB of HEX whose records differ, each at its own address: no record's line stands
// where another's does.
std::string distinctRecords() {
    std::string text;
    for (unsigned i = 0; i < 20000; ++i)
        text += standardRecord({i & 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                               i * 16 & 0xFFFF, 0);
    return text + eofRecord;
}

// A source whose first record is longer than the first chunk: 300,000 characters of white
// space before its byte count, which the reader skips, in a pattern that no chunk repeats.
std::string longFirstRecord() {
    std::string space;
    for (int i = 0; i < 300000; ++i)
        space += " \t\v"[i % 3];
    return ":" + space + "10000000000102030405060708090A0B0C0D0E0F78\r\n" + manyRecords();
}

// Writes bytes over the file's own, from its start, as a program that rewrites a file in place
// does: the file is not made anew, and keeps its number.
void rewriteInPlace(const std::string &path, const std::string &bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(bytes.data(), (std::streamsize)bytes.size());
    ASSERT_TRUE(file.flush()) << "cannot rewrite " << path;
}

// Converts source into dest, which must be refused as the same file, with both unchanged.
void expectRefused(const std::string &source, const std::string &dest) {
    std::string sourceBytes = readFile(source), destBytes = readFile(dest);
    Outcome run = runOstrel({source, dest});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFileMessage);
    EXPECT_TRUE(readFile(source) == sourceBytes) << source << " changed";
    EXPECT_TRUE(readFile(dest) == destBytes) << dest << " changed";
}

// A byte-for-byte copy is refused, and so is another HEX file, or one that holds a record's line
// after notes; another file of the source's size converts, and so does the C file that Ostrel
// wrote, converted again.
TEST(SameFile, ACopyOrOtherHexTextIsRefusedAndAnotherFileConverts) {
    TempDir dir;
    const std::string hex = manyRecords(20000, '0');
    writeFile(dir.path("fw.hex"), hex);
    for (const std::string &dest : {hex, manyRecords(20000, '1'), "notes\n\n" + eofRecord}) {
        SCOPED_TRACE(dest.substr(0, 12));
        writeFile(dir.path("dest"), dest);
        expectRefused(dir.path("fw.hex"), dir.path("dest"));
    }
    writeFile(dir.path("dest"), std::string(hex.size(), 'x'));
    for (int run = 0; run < 2; ++run) {
        Outcome converted = runOstrel({dir.path("fw.hex"), dir.path("dest")});
        EXPECT_EQ(converted.status, 0) << converted.output;
        EXPECT_EQ(readFile(dir.path("dest")).compare(0, 9, "INTEL_HEX"), 0);
    }
}

// The source's start is kept apart from the text that the reader moves: after a first record
// longer than a chunk, a copy is still refused, and a file of the source's size whose first
// byte is other converts.
TEST(SameFile, AFirstRecordLongerThanAChunkKeepsTheSourcesStart) {
    TempDir dir;
    const std::string hex = longFirstRecord();
    writeFile(dir.path("fw.hex"), hex);
    writeFile(dir.path("copy.hex"), hex);
    expectRefused(dir.path("fw.hex"), dir.path("copy.hex"));
    writeFile(dir.path("other.hex"), "x" + hex.substr(1));
    Outcome run = runOstrel({dir.path("fw.hex"), dir.path("other.hex")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("other.hex")).compare(0, 9, "INTEL_HEX"), 0);
}

// A destination that is shorter than the source, or longer, and begins with the source's
// bytes is refused: what a file system reports of a size decides nothing.
TEST(SameFile, ADestinationThatBeginsWithTheSourcesBytesIsRefused) {
    TempDir dir;
    const std::string hex = manyRecords();
    writeFile(dir.path("fw.hex"), hex);
    for (const std::string &dest : {hex.substr(0, 100), hex + "more"}) {
        SCOPED_TRACE(dest.size());
        writeFile(dir.path("dest"), dest);
        expectRefused(dir.path("fw.hex"), dir.path("dest"));
    }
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

// An overlay of a lower folder and an upper one in `folder`, mounted at folder/merged with
// these options.
bool mountOverlay(const std::string &folder, const std::string &lower, const std::string &more,
                  Mounted *mounted) {
    for (const char *made : {"upper", "work", "merged"})
        std::filesystem::create_directories(folder + "/" + made);
    std::string options =
        "lowerdir=" + lower + ",upperdir=" + folder + "/upper,workdir=" + folder + "/work" + more;
    if (!runs("mount", {"-t", "overlay", "overlay", "-o", options, folder + "/merged"}))
        return false;
    mounted->path = folder + "/merged";
    return true;
}

// After a copy-up, the merged file shows the lower file's number and the upper file its own;
// also after a first record longer than a chunk.
TEST(SameFile, AnOverlayAfterACopyUpIsRefusedBothWays) {
    NEEDS_ROOT("mounting an overlay");
    for (const std::string &hex : {manyRecords(), longFirstRecord()}) {
        SCOPED_TRACE(hex.size());
        TempDir dir;
        std::filesystem::create_directory(dir.path("lower"));
        writeFile(dir.path("lower/fw.hex"), hex);
        Mounted mounted;
        if (!mountOverlay(dir.root(), dir.path("lower"), "", &mounted))
            GTEST_SKIP() << "this machine mounts no overlay";
        ASSERT_TRUE(runs("touch", {dir.path("merged/fw.hex")}));
        ASSERT_TRUE(fileExists(dir.path("upper/fw.hex"))) << "touch made no copy-up";
        expectRefused(dir.path("upper/fw.hex"), dir.path("merged/fw.hex"));
        expectRefused(dir.path("merged/fw.hex"), dir.path("upper/fw.hex"));
    }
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
    if (!mountOverlay(dir.root(), dir.path("lower"), ",xino=on", &mounted))
        GTEST_SKIP() << "this machine mounts no overlay with xino";
    expectRefused(dir.path("merged/fw.hex"), dir.path("lower/fw.hex"));
    expectRefused(dir.path("lower/fw.hex"), dir.path("merged/fw.hex"));
}

#ifdef OSTREL_FUSE_PASSTHROUGH
// Shows dir/real at dir/mnt through the tests' FUSE file system, with its options (see
// tests/fuse/passthrough.c); false where this machine mounts none.
bool mountView(const TempDir &dir, const std::vector<std::string> &options, Mounted *mounted) {
    std::filesystem::create_directories(dir.path("real"));
    std::filesystem::create_directories(dir.path("mnt"));
    std::vector<std::string> args = {dir.path("real"), dir.path("mnt")};
    args.insert(args.end(), options.begin(), options.end());
    if (!runs(OSTREL_FUSE_PASSTHROUGH, args))
        return false;
    mounted->path = dir.path("mnt");
    return true;
}

// FUSE views that show the file's bytes otherwise than the file: from byte 45 on, where the
// second record comes first; and a kept cache of the file as it was before it was rewritten in
// place with other records. Either way round.
TEST(SameFile, AFuseViewAtAnOffsetOrOfAStaleCacheIsRefusedBothWays) {
    NEEDS_ROOT("mounting a FUSE file system");
    struct Case {
        std::vector<std::string> view;
        bool rewritten; // read through the view, then rewritten in place beneath it
    };
    const Case cases[] = {{{"--offset=45"}, false},
                          {{"--keep-cache", "-o", "attr_timeout=600"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view[0]);
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        writeFile(dir.path("real/fw.hex"), distinctRecords());
        if (!mountView(dir, c.view, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        std::string bytes = distinctRecords();
        if (c.rewritten) {
            ASSERT_TRUE(readFile(dir.path("mnt/fw.hex")) == bytes);
            bytes = manyRecords(20000, '1');
            rewriteInPlace(dir.path("real/fw.hex"), bytes);
            ASSERT_TRUE(readFile(dir.path("mnt/fw.hex")) == distinctRecords())
                << "the view keeps no cache";
        }
        // The file beneath the view is what counts: the view may show it otherwise.
        for (const char *source : {"real/fw.hex", "mnt/fw.hex"}) {
            SCOPED_TRACE(source);
            const char *dest = source[0] == 'r' ? "mnt/fw.hex" : "real/fw.hex";
            Outcome run = runOstrel({dir.path(source), dir.path(dest)});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, sameFileMessage);
            EXPECT_TRUE(readFile(dir.path("real/fw.hex")) == bytes) << "the file changed";
        }
    }
}

// A FUSE file system that numbers its files itself, as libfuse does without use_ino.
TEST(SameFile, AFuseFileSystemIsRefusedBothWays) {
    NEEDS_ROOT("mounting a FUSE file system");
    TempDir dir;
    Mounted mounted;
    std::filesystem::create_directory(dir.path("real"));
    writeFile(dir.path("real/fw.hex"), manyRecords());
    if (!mountView(dir, {}, &mounted))
        GTEST_SKIP() << "this machine mounts no FUSE file system";
    struct stat real, shown;
    ASSERT_EQ(stat(dir.path("real/fw.hex").c_str(), &real), 0);
    ASSERT_EQ(stat(dir.path("mnt/fw.hex").c_str(), &shown), 0);
    ASSERT_NE(real.st_ino, shown.st_ino) << "the file system shows the file's own number";
    expectRefused(dir.path("mnt/fw.hex"), dir.path("real/fw.hex"));
    expectRefused(dir.path("real/fw.hex"), dir.path("mnt/fw.hex"));
}

// A FUSE view whose sizes are not its files': one byte more, one less, rounded up to 4 KiB, or
// 0 with reads that bypass the kernel's cache, which then give the bytes all the same.
TEST(SameFile, AFuseViewOfWrongSizesIsRefusedBothWays) {
    NEEDS_ROOT("mounting a FUSE file system");
    const std::vector<std::string> views[] = {
        {"--size=+1"}, {"--size=-1"}, {"--size=4k"}, {"--size=0", "--direct-io"}};
    for (const std::vector<std::string> &view : views) {
        SCOPED_TRACE(view[0]);
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        writeFile(dir.path("real/fw.hex"), manyRecords());
        if (!mountView(dir, view, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        struct stat real, shown;
        ASSERT_EQ(stat(dir.path("real/fw.hex").c_str(), &real), 0);
        ASSERT_EQ(stat(dir.path("mnt/fw.hex").c_str(), &shown), 0);
        ASSERT_NE(real.st_size, shown.st_size) << "the view shows the file's own size";
        expectRefused(dir.path("mnt/fw.hex"), dir.path("real/fw.hex"));
        expectRefused(dir.path("real/fw.hex"), dir.path("mnt/fw.hex"));
    }
}

// The kernel keeps what FUSE said of a file for the attribute timeout: rewritten at another
// size since, the file still shows its old size through the view, which is refused.
TEST(SameFile, AFuseViewWhoseSizeChangedSinceItsStatIsRefused) {
    NEEDS_ROOT("mounting a FUSE file system");
    for (const std::string &rewritten : {manyRecords().substr(0, 100000), manyRecords() + "x"}) {
        SCOPED_TRACE(rewritten.size());
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        writeFile(dir.path("real/fw.hex"), manyRecords());
        if (!mountView(dir, {"-o", "attr_timeout=600"}, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        struct stat shown;
        ASSERT_EQ(stat(dir.path("mnt/fw.hex").c_str(), &shown), 0);
        writeFile(dir.path("real/fw.hex"), rewritten);
        ASSERT_EQ(stat(dir.path("mnt/fw.hex").c_str(), &shown), 0);
        ASSERT_EQ((size_t)shown.st_size, manyRecords().size()) << "the view's size is not cached";
        // Read through the view, the file would show the cached size: it is read as it is.
        Outcome run = runOstrel({dir.path("real/fw.hex"), dir.path("mnt/fw.hex")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(dir.path("real/fw.hex")) == rewritten);
    }
}
#endif

// A pipe or a FIFO that carries the file, as in the sort f > f mistake: its first bytes are
// the file's, which is refused as the destination, whatever the pipe's size. Small and larger
// than a chunk.
TEST(SameFile, APipeOrFifoThatCarriesTheFileIsRefused) {
    for (const std::string &hex : {std::string(eofRecord), manyRecords() + records(5000)}) {
        SCOPED_TRACE(hex.size());
        TempDir dir;
        writeFile(dir.path("fw.hex"), hex);
        ASSERT_TRUE(runs("mkfifo", {dir.path("fifo")}));
        // The writer gives up when nothing reads the FIFO, or when Ostrel stops reading.
        std::string feed = "timeout 60 cat '" + dir.path("fw.hex") + "' > '" + dir.path("fifo") +
                           "' 2>/dev/null &";
        ASSERT_EQ(std::system(feed.c_str()), 0);
        std::string fw = dir.path("fw.hex");
        Outcome run = runOstrel({dir.path("fifo"), fw});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(fw) == hex) << "the FIFO's file changed";
#ifndef OSTREL_EMULATOR
        run = runProgram("sh", {"-c", "cat \"$0\" | \"$1\" /dev/stdin \"$0\"", fw, OSTREL_BINARY});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(fw) == hex) << "standard input's file changed";
#endif
    }
}

#ifndef OSTREL_EMULATOR
// Pipes that carry the file changed, as the README's own rewrite of line ends does, into the
// file itself: whatever bytes the pipe gives, the destination is HEX text, and is refused.
TEST(SameFile, APipeThatChangesTheFileIsRefusedAsItsDestination) {
    for (const char *filter : {"sed 's/$/\\r/'", "tail -c +46", "sed 1d"}) {
        SCOPED_TRACE(filter);
        TempDir dir;
        std::string fw = dir.path("fw.hex"), hex = manyRecords();
        writeFile(fw, hex);
        std::string command = std::string(filter) + " \"$0\" | \"$1\" /dev/stdin \"$0\"";
        Outcome run = runProgram("sh", {"-c", command, fw, OSTREL_BINARY});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(fw) == hex) << "the file changed";
    }
}
#endif

// A loop device over the source is the source's bytes, up to its last whole sector, and a
// block device's size as the file system reports it is 0: of a source larger than the first
// chunk, and of one smaller, 4,500 bytes, whose device ends at 4,096 bytes; from byte 45 on,
// where it shows the second record first; and one that was read before the file was rewritten
// in place, which may show the old bytes. Either way round.
TEST(SameFile, ALoopDeviceOverTheSourceIsRefusedBothWays) {
    NEEDS_ROOT("a loop device");
#ifdef OSTREL_WINDOWS
    GTEST_SKIP() << "a Linux block device is no Windows file";
#endif
    struct Case {
        const char *name;
        std::string hex;
        const char *offset;
        bool rewritten; // read through the device, then rewritten in place with other records
    };
    const Case cases[] = {
        {"larger than a chunk", manyRecords(), "0", false},
        {"smaller than a sector more", records(100), "0", false},
        {"from byte 45", distinctRecords(), "45", false},
        {"rewritten in place while held open", manyRecords(), "0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path("fw.hex"), c.hex);
        Outcome attached =
            runProgram("losetup", {"-f", "--show", "-o", c.offset, dir.path("fw.hex")});
        if (attached.status != 0)
            GTEST_SKIP() << "this machine attaches no loop device";
        std::string device = attached.output.substr(0, attached.output.find('\n'));
        struct Detached {
            std::string device;
            ~Detached() {
                runs("losetup", {"-d", device});
            }
        } detached{device};
        // Held open across the rewrite and the runs, the device keeps what it read.
        std::ifstream held;
        if (c.rewritten) {
            held.open(device, std::ios::binary);
            std::string shown((std::istreambuf_iterator<char>(held)), {});
            ASSERT_TRUE(!shown.empty() && c.hex.compare(0, shown.size(), shown) == 0);
            rewriteInPlace(dir.path("fw.hex"), manyRecords(20000, '1'));
            ASSERT_TRUE(readFile(device) == shown) << "the device shows the rewritten file";
        }
        expectRefused(dir.path("fw.hex"), device);
        expectRefused(device, dir.path("fw.hex"));
    }
}

// Two fresh tmpfs mounts number their first files alike: files of one size and time but other
// bytes are two files, and convert; so does a new destination, which the run makes as the
// second mount's first file. Wine gives every file under Z: one volume serial: to it these are
// one file, refused, and the new destination is not left behind.
TEST(SameFile, FilesThatShareTheirNumbersOnTwoFileSystems) {
    NEEDS_ROOT("mounting tmpfs");
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing destination" : "a new destination");
        TempDir dir;
        Mounted mounts[2];
        for (int i = 0; i < 2; ++i) {
            std::string path = dir.path("fs" + std::to_string(i));
            std::filesystem::create_directory(path);
            if (!runs("mount", {"-t", "tmpfs", "tmpfs", path}))
                GTEST_SKIP() << "this machine mounts no tmpfs";
            mounts[i].path = path;
        }
        std::string hex = manyRecords(20000, '0'), other(hex.size(), 'x');
        std::string source = dir.path("fs0/fw.hex"), dest = dir.path("fs1/fw.c");
        writeFile(source, hex);
        struct stat sourceStatus, destStatus;
        ASSERT_EQ(stat(source.c_str(), &sourceStatus), 0);
        if (existing) {
            writeFile(dest, other);
            ASSERT_TRUE(runs("touch", {"-r", source, dest}));
            ASSERT_EQ(stat(dest.c_str(), &destStatus), 0);
            if (sourceStatus.st_ino != destStatus.st_ino)
                GTEST_SKIP() << "this kernel numbers the two tmpfs files differently";
            ASSERT_EQ(sourceStatus.st_size, destStatus.st_size);
            ASSERT_EQ(sourceStatus.st_mtim.tv_nsec, destStatus.st_mtim.tv_nsec);
        }
        Outcome run = runOstrel({source, dest});
#ifdef OSTREL_WINDOWS
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        if (existing) {
            EXPECT_TRUE(readFile(dest) == other);
        } else {
            EXPECT_FALSE(fileExists(dest)) << "a refused new destination was left behind";
        }
#else
        EXPECT_EQ(run.status, 0) << run.output;
        if (!existing) {
            ASSERT_EQ(stat(dest.c_str(), &destStatus), 0);
            EXPECT_EQ(sourceStatus.st_ino, destStatus.st_ino) << "the new file's number is other";
        }
        Outcome reference = runOstrel({source, dir.path("reference.c")});
        EXPECT_EQ(reference.status, 0);
        EXPECT_TRUE(readFile(dest) == readFile(dir.path("reference.c")));
#endif
    }
}

#ifndef OSTREL_EMULATOR

// The check on the open destination alone: with every stat failing, the check on the paths
// sees nothing.
TEST(SameFile, TheOpenDestinationIsComparedWithTheSource) {
    TempDir dir;
    std::string hex = manyRecords();
    writeFile(dir.path("src"), hex);
    std::filesystem::create_hard_link(dir.path("src"), dir.path("dest"));
    Outcome run = runOstrelWithFaults({"OSTREL_FAIL_STAT=1"}, {dir.path("src"), dir.path("dest")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFileMessage);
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
    if (!mountOverlay(dir.root(), dir.path("lower"), "", &mounted))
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
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(dir.path("lower/fw.hex")) == hex);
        EXPECT_TRUE(readFile(dir.path("merged/fw.hex")) == hex);
    }
}

// A destination that may only be written is compared by device and inode number alone: the same
// file is refused, and a copy, which could not be read, is written.
TEST(SameFile, AWriteOnlyDestinationIsComparedByDeviceAndInode) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    std::filesystem::create_hard_link(dir.path("fw.hex"), dir.path("link.hex"));
    writeFile(dir.path("copy.hex"), manyRecords());
    const std::vector<std::string> writeOnly = {"OSTREL_FAIL_READ_WRITE=1", "OSTREL_FAIL_STAT=1"};
    Outcome run = runOstrelWithFaults(writeOnly, {dir.path("fw.hex"), dir.path("link.hex")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFileMessage);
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

// What the destination needs not: an empty file that can't be truncated converts, as an empty
// file is not truncated; a new file that can't be made for reading and writing is made for
// writing alone, with what the umask leaves of mode 0666.
TEST(DestinationFailure, WhatARunDoesWithout) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    writeFile(dir.path("empty.c"), "");
    Outcome run =
        runOstrelWithFaults({"OSTREL_FAIL_TRUNCATE=1"}, {dir.path("fw.hex"), dir.path("empty.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("empty.c")).compare(0, 9, "INTEL_HEX"), 0);
    mode_t before = umask(002);
    run =
        runOstrelWithFaults({"OSTREL_FAIL_READ_WRITE=1"}, {dir.path("fw.hex"), dir.path("new.c")});
    umask(before);
    EXPECT_EQ(run.status, 0) << run.output;
    struct stat status;
    ASSERT_EQ(stat(dir.path("new.c").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
}

#ifdef OSTREL_FUSE_PASSTHROUGH
// What a FUSE file system refuses, each on its own: a destination of the source's size whose
// every read fails can't be judged, and is not written; one that can't be
// made for reading and writing is made for writing alone, with what the umask leaves of mode 0666;
// an empty one that can't be truncated converts, and one with bytes fails.
TEST(DestinationFailure, WhatAFuseFileSystemRefuses) {
    NEEDS_ROOT("mounting a FUSE file system");
    struct Case {
        const char *option;
        const char *dest;
        const char *before; // the destination's bytes before the run; null: none
        int status;
        const char *message;
    };
    const std::string sameSize(manyRecords().size(), 'x');
    const Case cases[] = {
        {"--read-fails", "other.c", sameSize.c_str(), 1, cannotCreate},
        {"--no-read-write", "new.c", nullptr, 0, ""},
        {"--no-truncate", "empty.c", "", 0, ""},
        {"--no-truncate", "full.c", "an earlier C file\n", 1, cannotCreate},
    };
    TempDir reference;
    writeFile(reference.path("fw.hex"), manyRecords());
    ASSERT_EQ(runOstrel({reference.path("fw.hex"), reference.path("fw.c")}).status, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + ", " + c.dest);
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        std::string real = dir.path(std::string("real/") + c.dest);
        if (c.before != nullptr)
            writeFile(real, c.before);
        if (!mountView(dir, {c.option}, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        mode_t before = umask(022);
        Outcome run = runOstrel({reference.path("fw.hex"), dir.path(std::string("mnt/") + c.dest)});
        umask(before);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.message);
        if (c.status == 0)
            EXPECT_TRUE(readFile(real) == readFile(reference.path("fw.c")));
        else
            EXPECT_EQ(readFile(real), c.before);
        struct stat status;
        ASSERT_EQ(stat(real.c_str(), &status), 0);
        if (c.before == nullptr) {
            EXPECT_EQ(status.st_mode & 07777, 0644u);
        }
    }
}
#endif

// The space that Linux reserves for a destination is given back at its closing: a file that
// the run ended, well or with a failure, holds no more blocks than its text needs.
TEST(Destination, HoldsNoMoreSpaceThanItsText) {
    TempDir dir;
    // What follows the end, never read, makes the reserve far larger than the text.
    const std::string unread(1 << 20, 'x');
    const std::pair<std::string, int> cases[] = {{records(20000) + eofRecord + unread, 0},
                                                 {records(20000) + ":0G\r\n" + unread, 3}};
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

// A file system of this type (ext4, xfs, btrfs) made in an image of this size and
// loop-mounted at dir/<type>; false where this machine makes or mounts none.
bool mountImage(const TempDir &dir, const std::string &type, const std::string &size,
                Mounted *mounted) {
    std::string image = dir.path(type + ".img"), point = dir.path(type);
    std::filesystem::create_directory(point);
    if (!runs("truncate", {"-s", size, image}) ||
        !runs("mkfs." + type, {"-q", type == "ext4" ? "-F" : "-f", image}) ||
        !runs("mount", {"-o", "loop", image, point}))
        return false;
    mounted->path = point;
    return true;
}

const long long slack = 64 * 1024;
const long long step = 8 << 20; // what the reserve takes ahead of the writes, at most

// The reserve on a small ext4, where it is made: a failed run, a reserve refused for want of
// space, and blocks that an earlier run left past the file's end are all given back.
TEST(Destination, TheReserveGivesBackAllItTook) {
    NEEDS_ROOT("mounting an ext4 image");
    TempDir dir;
    Mounted mounted;
    if (!mountImage(dir, "ext4", "64M", &mounted))
        GTEST_SKIP() << "this machine makes or mounts no ext4 image";
    const std::string some = records(2000);
    std::string dest = dir.path("ext4/fw.c");
    struct Case {
        const char *name;
        std::string source;
        long long leftFree; // what a filler leaves of the disk before the run; 0: no filler
        const char *killAt; // the write at which the run is killed; null: none
        int status;
    };
    // What follows the end, never read, sets the reserve's size, up to a step: a reserve that
    // is refused takes what space there was, which must come back at once, before the C is
    // written, as a run killed at its first write shows.
    const Case cases[] = {
        {"a failed run", some + ":0G\r\n" + std::string(8 << 20, 'x'), 0, nullptr, 3},
        {"a refused reserve", some + eofRecord + std::string(30 << 20, 'x'), 4 << 20, nullptr, 0},
        {"a refused reserve, killed", some + eofRecord + std::string(30 << 20, 'x'), 4 << 20, "1",
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path("src"), c.source);
        std::string filler = dir.path("ext4/filler");
        if (c.leftFree > 0) {
            ASSERT_TRUE(
                runs("fallocate",
                     {"-l", std::to_string(freeBytes(dir.path("ext4")) - c.leftFree), filler}));
        }
        long long before = freeBytes(dir.path("ext4"));
        std::vector<std::string> faults;
        if (c.killAt != nullptr)
            faults.push_back(std::string("OSTREL_KILL_AT_WRITE=") + c.killAt);
        Outcome run = runOstrelWithFaults(faults, {dir.path("src"), dest});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_LE(blocksPastEnd(dest), slack);
        struct stat status;
        ASSERT_EQ(stat(dest.c_str(), &status), 0);
        EXPECT_GE(freeBytes(dir.path("ext4")), before - status.st_size - slack)
            << "the disk did not get its space back";
        std::filesystem::remove(dest);
        std::filesystem::remove(filler);
    }
    // A run killed after its reserve leaves 8 MB past the end of an empty file; the next one,
    // whose C is more than three times its HEX (records of one byte), gives them back.
    writeFile(dest, "");
    ASSERT_TRUE(runs("fallocate", {"-n", "-l", "8M", dest}));
    ASSERT_GE(blocksPastEnd(dest), 8 << 20);
    std::string small;
    for (int i = 0; i < 2000; ++i)
        small += ":0100000005FA\r\n";
    writeFile(dir.path("src"), small + eofRecord);
    Outcome run = runOstrel({dir.path("src"), dest});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_LE(blocksPastEnd(dest), slack);
}

// A run killed at any moment leaves at most one step reserved past its end, not all that the C
// of 27 MB of HEX would take: at its 25th write, between half a step and a step ahead; at its
// second write of a source of 1 MB, up to three times the source, the most that its C can
// take. btrfs, which keeps a reserved extent whole, is given no reserve at all.
TEST(Destination, AKilledRunLeavesAtMostOneStepPastItsEnd) {
    NEEDS_ROOT("mounting a file system image");
    TempDir dir;
    const std::string large = records(600000) + eofRecord, small = records(23302) + eofRecord;
    struct Case {
        const char *type;
        const std::string *source;
        const char *killAt;
        long long least, most; // blocks past the end; -1: three times the source less its size
    };
    const Case cases[] = {
        {"ext4", &large, "25", step / 2, step},
        {"ext4", &small, "2", -1, -1},
        {"btrfs", &large, "25", 0, 0},
    };
    writeFile(dir.path("large.hex"), large);
    writeFile(dir.path("small.hex"), small);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", killed at write " + c.killAt);
        TempDir images;
        Mounted mounted;
        if (!mountImage(images, c.type, "256M", &mounted))
            GTEST_SKIP() << "this machine makes or mounts no " << c.type << " image";
        std::string dest = images.path(std::string(c.type) + "/fw.c");
        Outcome run =
            runOstrelWithFaults({std::string("OSTREL_KILL_AT_WRITE=") + c.killAt},
                                {dir.path(c.source == &large ? "large.hex" : "small.hex"), dest});
        EXPECT_EQ(run.status, -1) << "the run was not killed";
        struct stat status;
        ASSERT_EQ(stat(dest.c_str(), &status), 0);
        ASSERT_GT(status.st_size, 0) << "nothing was written before the kill";
        long long toLimit = 3 * (long long)c.source->size() - status.st_size;
        EXPECT_GE(blocksPastEnd(dest), (c.least < 0 ? toLimit : c.least) - slack);
        EXPECT_LE(blocksPastEnd(dest), (c.most < 0 ? toLimit : c.most) + slack);
    }
}

// After a successful run the file holds the blocks of its size and no more, nor takes more of
// the disk, on every file system, where the reserve is made or not: the C of 12 MB of HEX,
// more than a step. btrfs keeps the whole of a reserved extent, which only its free space
// shows.
TEST(Destination, ASuccessfulRunKeepsNoBlockPastItsEnd) {
    NEEDS_ROOT("mounting a file system image");
    TempDir dir;
    writeFile(dir.path("fw.hex"), records(270000) + eofRecord);
    for (const char *type : {"ext4", "xfs", "btrfs"}) {
        SCOPED_TRACE(type);
        TempDir images;
        Mounted mounted;
        if (!mountImage(images, type, "512M", &mounted))
            GTEST_SKIP() << "this machine makes or mounts no " << type << " image";
        std::string dest = images.path(std::string(type) + "/fw.c");
        ASSERT_TRUE(runs("sync", {}));
        long long before = freeBytes(images.path(type));
        Outcome run = runOstrel({dir.path("fw.hex"), dest});
        EXPECT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(runs("sync", {}));
        struct stat status;
        ASSERT_EQ(stat(dest.c_str(), &status), 0);
        EXPECT_GT(status.st_size, step);
        long long block = 4096, rounded = (status.st_size + block - 1) / block * block;
        // ext4 counts the blocks of a file's extent index too, a few at most.
        EXPECT_GE((long long)status.st_blocks * 512, rounded);
        EXPECT_LE((long long)status.st_blocks * 512, rounded + slack);
        EXPECT_LE(before - freeBytes(images.path(type)), rounded + slack);
    }
}

#ifdef OSTREL_FUSE_PASSTHROUGH
// The file ends where the writes ended, whatever size the destination reports: 0, rounded up to
// 4 KiB, a byte more or a byte less than its own. The earlier C file beneath the view, longer
// than the new one, is the new C exactly, with nothing past its end. One that can't be cut,
// and reports another size, fails.
TEST(Destination, TheFileEndsWhereTheWritesEnded) {
    NEEDS_ROOT("mounting a FUSE file system");
    TempDir reference;
    writeFile(reference.path("fw.hex"), manyRecords());
    const std::string expected = convert(manyRecords()).dest;
    struct Case {
        std::vector<std::string> view;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"--size=0"}, 0, ""},
        {{"--size=4k"}, 0, ""},
        {{"--size=+1"}, 0, ""},
        {{"--size=-1"}, 0, ""},
        {{"--size=0", "--no-truncate"}, 1, cannotWrite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view.back());
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        writeFile(dir.path("real/fw.c"), std::string(expected.size() + 5000, 'x'));
        if (!mountView(dir, c.view, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        Outcome run = runOstrel({reference.path("fw.hex"), dir.path("mnt/fw.c")});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.output, c.message);
        if (c.status == 0) {
            EXPECT_TRUE(readFile(dir.path("real/fw.c")) == expected)
                << readFile(dir.path("real/fw.c")).size() << " bytes for " << expected.size();
        }
    }
}
#endif

// Runs Ostrel on a source read from a pipe, as `cat source | Ostrel /dev/stdin dest`.
Outcome runFromPipe(const std::string &source, const std::string &dest) {
    return runProgram("sh",
                      {"-c", "cat \"$0\" | \"$1\" /dev/stdin \"$2\"", source, OSTREL_BINARY, dest});
}

// What a run killed before its first write left past the file's end, 8 MiB, is given back by
// the next run that opens the file, whatever it reserves: one whose source is a pipe, which
// reserves nothing, and one that fails on its second record. On ext4 and XFS, which take a
// reserve.
TEST(Destination, ARunGivesBackWhatAKilledRunLeft) {
    NEEDS_ROOT("mounting a file system image");
    TempDir dir;
    writeFile(dir.path("large.hex"), records(70000) + eofRecord);
    writeFile(dir.path("small.hex"), records(20) + eofRecord);
    writeFile(dir.path("fails.hex"), records(20) + ":0G\r\n");
    for (const char *type : {"ext4", "xfs"}) {
        SCOPED_TRACE(type);
        TempDir images;
        Mounted mounted;
        if (!mountImage(images, type, "512M", &mounted))
            GTEST_SKIP() << "this machine makes or mounts no " << type << " image";
        std::string dest = images.path(std::string(type) + "/fw.c");
        for (bool piped : {true, false}) {
            SCOPED_TRACE(piped ? "a pipe source" : "a run that fails");
            Outcome killed =
                runOstrelWithFaults({"OSTREL_KILL_AT_WRITE=1"}, {dir.path("large.hex"), dest});
            ASSERT_EQ(killed.status, -1) << "the run was not killed";
            ASSERT_GE(blocksPastEnd(dest), step - slack) << "the killed run reserved nothing";
            Outcome run = piped ? runFromPipe(dir.path("small.hex"), dest)
                                : runOstrel({dir.path("fails.hex"), dest});
            EXPECT_EQ(run.status, piped ? 0 : 3) << run.output;
            EXPECT_LE(blocksPastEnd(dest), slack);
        }
    }
}

// A reserve is made only where the file system is known to give it back: not on btrfs, which
// keeps a reserved extent whole, nor on tmpfs, behind an overlay, whose file system type is
// then the overlay's. A run killed at its 25th write leaves nothing past its end.
TEST(Destination, NoReserveBehindAnOverlay) {
    NEEDS_ROOT("mounting a file system image");
    TempDir dir;
    writeFile(dir.path("fw.hex"), records(600000) + eofRecord);
    for (const char *type : {"btrfs", "tmpfs"}) {
        SCOPED_TRACE(type);
        TempDir images;
        Mounted below, mounted;
        std::string upperFs = images.path("below");
        std::filesystem::create_directory(upperFs);
        if (std::string(type) == "tmpfs") {
            if (!runs("mount", {"-t", "tmpfs", "tmpfs", upperFs}))
                GTEST_SKIP() << "this machine mounts no tmpfs";
            below.path = upperFs;
        } else if (!mountImage(images, type, "256M", &below)) {
            GTEST_SKIP() << "this machine makes or mounts no " << type << " image";
        } else {
            upperFs = below.path;
        }
        TempDir lower;
        if (!mountOverlay(upperFs, lower.root(), "", &mounted))
            GTEST_SKIP() << "this machine mounts no overlay on " << type;
        std::string dest = upperFs + "/merged/fw.c";
        Outcome run = runOstrelWithFaults({"OSTREL_KILL_AT_WRITE=25"}, {dir.path("fw.hex"), dest});
        EXPECT_EQ(run.status, -1) << "the run was not killed";
        EXPECT_LE(blocksPastEnd(upperFs + "/upper/fw.c"), slack);
    }
}

// A refused reserve is not asked for again: with the first reserve refused, a run killed at its
// 25th write leaves nothing past its end on ext4, which would take a later one.
TEST(Destination, ARefusedReserveIsNotAskedForAgain) {
    NEEDS_ROOT("mounting an ext4 image");
    TempDir dir, images;
    Mounted mounted;
    if (!mountImage(images, "ext4", "256M", &mounted))
        GTEST_SKIP() << "this machine makes or mounts no ext4 image";
    writeFile(dir.path("fw.hex"), records(600000) + eofRecord);
    std::string dest = images.path("ext4/fw.c");
    Outcome run = runOstrelWithFaults({"OSTREL_FAIL_FALLOCATE=1", "OSTREL_KILL_AT_WRITE=25"},
                                      {dir.path("fw.hex"), dest});
    EXPECT_EQ(run.status, -1) << "the run was not killed";
    EXPECT_LE(blocksPastEnd(dest), slack);
    // The fault is real: without it, the same run leaves a step.
    run = runOstrelWithFaults({"OSTREL_KILL_AT_WRITE=25"}, {dir.path("fw.hex"), dest});
    EXPECT_EQ(run.status, -1);
    EXPECT_GE(blocksPastEnd(dest), step / 2 - slack);
}

// A disk that fills part-way through a write: the run fails, and the file holds what was
// written, the start of the C, with nothing past it.
TEST(Destination, AFullDiskKeepsWhatWasWrittenAndNothingPastIt) {
    NEEDS_ROOT("mounting tmpfs");
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    const std::string whole = convert(manyRecords()).dest;
    std::filesystem::create_directory(dir.path("small"));
    Mounted mounted;
    if (!runs("mount", {"-t", "tmpfs", "-o", "size=1000k", "tmpfs", dir.path("small")}))
        GTEST_SKIP() << "this machine mounts no tmpfs";
    mounted.path = dir.path("small");
    Outcome run = runOstrel({dir.path("fw.hex"), dir.path("small/fw.c")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotWrite);
    const std::string kept = readFile(dir.path("small/fw.c"));
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, kept.size(), kept) == 0) << "the file holds more than the C";
}

// Two runs into one destination at once, from two sources, each larger than a chunk: the file
// is the whole C of one of them, never a mix, in every try.
TEST(Destination, TwoRunsAtOnceLeaveTheWholeCOfOne) {
    TempDir dir;
    writeFile(dir.path("a.hex"), records(100000, '0') + eofRecord);
    writeFile(dir.path("b.hex"), records(100000, '1') + eofRecord);
    for (const char *name : {"a", "b"}) {
        std::string hex = dir.path(std::string(name) + ".hex");
        ASSERT_EQ(runOstrel({hex, dir.path(std::string(name) + ".c")}).status, 0);
    }
    const std::string a = readFile(dir.path("a.c")), b = readFile(dir.path("b.c"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        std::filesystem::remove(dir.path("fw.c"));
        Outcome run = runProgram(
            "sh", {"-c", "\"$0\" \"$1\" \"$3\" & \"$0\" \"$2\" \"$3\"; s=$?; wait $! && exit $s",
                   OSTREL_BINARY, dir.path("a.hex"), dir.path("b.hex"), dir.path("fw.c")});
        EXPECT_EQ(run.status, 0) << run.output;
        std::string fw = readFile(dir.path("fw.c"));
        EXPECT_TRUE(fw == a || fw == b) << "a mix of " << fw.size() << " bytes";
    }
}

// The lock comes before the file is judged: a run that waits for another's lock on the
// destination judges it as it is once the lock is let go, and refuses the HEX text written
// into it meanwhile. The test holds the lock, waits until the kernel shows the run waiting for
// it, writes HEX text into the file, and lets go.
TEST(Destination, ARunJudgesTheDestinationOnceItHoldsTheLock) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    writeFile(dir.path("fw.c"), "an earlier C file\n");
    const char *script = R"(exec 9<"$2"
flock -x 9
"$0" "$1" "$2" & run=$!
inode=$(stat -c %i "$2")
tries=0
until grep -q -- "-> FLOCK .*:$inode " /proc/locks; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { kill "$run"; echo "the run never waited for the lock"; exit 9; }
    sleep 0.1
done
printf ':00000001FF\r\n' >"$2"
flock -u 9
wait "$run")";
    Outcome run =
        runProgram("sh", {"-c", script, OSTREL_BINARY, dir.path("fw.hex"), dir.path("fw.c")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, sameFileMessage);
    EXPECT_EQ(readFile(dir.path("fw.c")), eofRecord);
}
#endif

} // namespace
