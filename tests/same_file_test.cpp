// One file by any path, and never C over HEX text: a destination that is the source, holds a
// record's line or begins with the source's bytes is refused, a copy and another HEX file among
// them, and so is every path that shows the source with other numbers, sizes or bytes (an
// overlay after a copy-up, an overlay with xino, FUSE views, a loop device at any offset,
// pipes that carry or change the file), leaving both files as they were; files that share
// numbers on two file systems convert. These run against every build, Ostrel.exe under Wine
// among them.
#include "fixtures.h"
#include "mounts.h"
#include "support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Converts source into dest, which must succeed, giving C.
void expectConverted(const std::string &source, const std::string &dest) {
    Outcome run = runOstrel({source, dest});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dest).compare(0, 9, "INTEL_HEX"), 0);
}

// Converts source into dest, which must be refused as the same file, or with another message,
// with both unchanged.
void expectRefused(const std::string &source, const std::string &dest,
                   const char *message = sameFileMessage) {
    std::string sourceBytes = readFile(source), destBytes = readFile(dest);
    Outcome run = runOstrel({source, dest});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, message);
    EXPECT_TRUE(readFile(source) == sourceBytes) << source << " changed";
    EXPECT_TRUE(readFile(dest) == destBytes) << dest << " changed";
}

// A byte-for-byte copy is refused, and so is another HEX file, or one that holds a record's line
// after notes, its lines ended by line feeds or by carriage returns alone, or after a UTF-8
// byte order mark; another file of the source's size converts, and so does the C file that
// Ostrel wrote, converted again.
TEST(SameFile, ACopyOrOtherHexTextIsRefusedAndAnotherFileConverts) {
    TempDir dir;
    const std::string hex = manyRecords(20000, '0');
    writeFile(dir.path("fw.hex"), hex);
    for (const std::string &dest :
         {hex, manyRecords(20000, '1'), "notes\n\n" + eofRecord,
          std::string("notes\r:00000001FF\r"), "\xEF\xBB\xBF" + eofRecord}) {
        SCOPED_TRACE(dest.substr(0, 12));
        writeFile(dir.path("dest"), dest);
        expectRefused(dir.path("fw.hex"), dir.path("dest"));
    }
    writeFile(dir.path("dest"), std::string(hex.size(), 'x'));
    for (int run = 0; run < 2; ++run)
        expectConverted(dir.path("fw.hex"), dir.path("dest"));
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
    expectConverted(dir.path("fw.hex"), dir.path("other.hex"));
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
// Every way that the tests' FUSE file system shows the file otherwise, one view a case: with
// numbers of its own, as libfuse does without use_ino; with sizes one byte more, one less,
// rounded up to 4 KiB, or 0 with reads that bypass the kernel's cache; from byte 45 on, where
// the second record comes first; and from a kept cache of the file as it was before it was
// rewritten in place. Each is refused either way round, and the file beneath stays as it was.
TEST(SameFile, EveryFuseViewIsRefusedBothWays) {
    NEEDS_ROOT("mounting a FUSE file system");
    enum SHOWN { NUMBER, SIZE, BYTES, OLD_BYTES }; // what the view shows otherwise
    struct Case {
        std::vector<std::string> view;
        SHOWN shown;
    };
    const Case cases[] = {
        {{}, NUMBER},
        {{"--size=+1"}, SIZE},
        {{"--size=-1"}, SIZE},
        {{"--size=4k"}, SIZE},
        {{"--size=0", "--direct-io"}, SIZE},
        {{"--offset=45"}, BYTES},
        // The kernel asks again for a name it has kept a second (entry_timeout's default),
        // and the new time it is then told drops the cache: on a busy machine a second can
        // pass between two reads.
        {{"--keep-cache", "-o", "attr_timeout=600", "-o", "entry_timeout=600"}, OLD_BYTES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view.empty() ? "its own numbers" : c.view[0]);
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        std::string bytes = distinctRecords();
        writeFile(dir.path("real/fw.hex"), bytes);
        if (!mountView(dir, c.view, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        struct stat real, shown;
        ASSERT_EQ(stat(dir.path("real/fw.hex").c_str(), &real), 0);
        ASSERT_EQ(stat(dir.path("mnt/fw.hex").c_str(), &shown), 0);
        if (c.shown == NUMBER) {
            ASSERT_NE(real.st_ino, shown.st_ino) << "the view shows the file's own number";
        } else if (c.shown == SIZE) {
            ASSERT_NE(real.st_size, shown.st_size) << "the view shows the file's own size";
        } else if (c.shown == BYTES) {
            ASSERT_FALSE(readFile(dir.path("mnt/fw.hex")) == bytes) << "the view shows the bytes";
        } else {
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

// A file system whose reads give fewer bytes than asked, 1, 5 or 8 at a time, and one that
// also shows each file from the middle of its first line: the destination's start is read
// read after read, and a HEX file whose records begin on its second line is refused, the file
// beneath as it was. Its first byte is not the source's.
TEST(SameFile, AHexFileReadInShortPiecesIsRefused) {
    NEEDS_ROOT("mounting a FUSE file system");
    std::string other = "\r\n";
    for (int i = 0; i < 300; ++i)
        other += ":0100000005FA\r\n";
    other += eofRecord;
    for (const std::vector<std::string> &view :
         std::vector<std::vector<std::string>>{{"--short-reads=1"},
                                               {"--short-reads=5"},
                                               {"--short-reads=8"},
                                               {"--offset=9", "--short-reads=8"}}) {
        SCOPED_TRACE(view.front());
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        writeFile(dir.path("real/other.hex"), other);
        writeFile(dir.path("fw.hex"), manyRecords());
        if (!mountView(dir, view, &mounted))
            GTEST_SKIP() << "this machine mounts no FUSE file system";
        Outcome run = runOstrel({dir.path("fw.hex"), dir.path("mnt/other.hex")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(dir.path("real/other.hex")) == other) << "the file changed";
    }
}

// The kernel keeps what FUSE said of a file and of its name for their timeouts: rewritten at
// another size since, the file still shows its old size through the view, which is refused.
TEST(SameFile, AFuseViewWhoseSizeChangedSinceItsStatIsRefused) {
    NEEDS_ROOT("mounting a FUSE file system");
    for (const std::string &rewritten : {manyRecords().substr(0, 100000), manyRecords() + "x"}) {
        SCOPED_TRACE(rewritten.size());
        TempDir dir;
        Mounted mounted;
        std::filesystem::create_directory(dir.path("real"));
        writeFile(dir.path("real/fw.hex"), manyRecords());
        if (!mountView(dir, {"-o", "attr_timeout=600", "-o", "entry_timeout=600"}, &mounted))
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
// in place, which may show the old bytes. Either way round: as the destination, a block
// device is refused before it is judged.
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
        LoopDevice loop(dir.path("fw.hex"), c.offset);
        if (loop.device.empty())
            GTEST_SKIP() << "this machine attaches no loop device";
        const std::string &device = loop.device;
        if (!c.rewritten) {
            expectRefused(dir.path("fw.hex"), device, cannotCreate);
            expectRefused(device, dir.path("fw.hex"));
            continue;
        }
        // Held open across the rewrite and the runs, the device keeps what it read, for as
        // long as the system keeps it cached, which a busy machine may not: whichever bytes
        // it shows, the file beneath is what counts, and stays as it was rewritten.
        std::ifstream held(device, std::ios::binary);
        std::string shown((std::istreambuf_iterator<char>(held)), {});
        ASSERT_TRUE(!shown.empty() && c.hex.compare(0, shown.size(), shown) == 0);
        const std::string rewritten = manyRecords(20000, '1');
        rewriteInPlace(dir.path("fw.hex"), rewritten);
        for (const auto &[source, dest] :
             {std::pair(dir.path("fw.hex"), device), std::pair(device, dir.path("fw.hex"))}) {
            Outcome run = runOstrel({source, dest});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, dest == device ? cannotCreate : sameFileMessage);
            EXPECT_TRUE(readFile(dir.path("fw.hex")) == rewritten) << "the file changed";
        }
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

// A destination that can be opened only for writing is read through the file it opened: the
// same file is refused by device and inode number, a copy by its bytes, whatever stat says of
// the path; a C file converts.
TEST(SameFile, AWriteOnlyDestinationIsJudgedThroughTheFileItOpened) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    std::filesystem::create_hard_link(dir.path("fw.hex"), dir.path("link.hex"));
    writeFile(dir.path("copy.hex"), manyRecords());
    writeFile(dir.path("fw.c"), "an earlier C file\n");
    const std::vector<std::string> writeOnly = {"OSTREL_FAIL_READ_WRITE=1", "OSTREL_FAIL_STAT=1"};
    for (const char *dest : {"link.hex", "copy.hex"}) {
        SCOPED_TRACE(dest);
        Outcome run = runOstrelWithFaults(writeOnly, {dir.path("fw.hex"), dir.path(dest)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(dir.path(dest)) == manyRecords());
    }
    Outcome run = runOstrelWithFaults(writeOnly, {dir.path("fw.hex"), dir.path("fw.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(readFile(dir.path("fw.c")) == convert(manyRecords()).dest);
}
#endif

} // namespace
