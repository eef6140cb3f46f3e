// The space that Linux reserves for a destination, on ext4 and XFS: given back at the end of
// every run that opens the file, however it ends, also what an earlier, killed run left; at
// most a step past the end of a killed run; none on other file systems, nor after a refusal.
#include "fixtures.h"
#include "mounts.h"
#include "support.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifndef OSTREL_EMULATOR
const long long slack = 64 * 1024;
const long long step = 8 << 20; // what the reserve takes ahead of the writes, at most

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
// take; just after the reserve has grown by its largest step, 64 MiB, once 66 MiB are written,
// at most that step, where the source would let it take more. btrfs, which keeps a reserved
// extent whole, is given no reserve at all.
TEST(Destination, AKilledRunLeavesAtMostOneStepPastItsEnd) {
    NEEDS_ROOT("mounting a file system image");
    TempDir dir;
    const std::string large = records(600000) + eofRecord, small = records(23302) + eofRecord;
    // What follows the end, never read, lets the reserve take up to 216 MiB.
    const std::string largest = large + std::string(45 << 20, 'x');
    const long long largestStep = 64 << 20;
    struct Case {
        const char *type;
        const std::string *source;
        std::vector<std::string> kill;
        long long least, most; // blocks past the end; -1: three times the source less its size
    };
    const Case cases[] = {
        {"ext4", &large, {"OSTREL_KILL_AT_WRITE=25"}, step / 2, step},
        {"ext4", &small, {"OSTREL_KILL_AT_WRITE=2"}, -1, -1},
        {"ext4",
         &largest,
         {"OSTREL_STOP_AT_BYTE=" + std::to_string(67 << 20), "OSTREL_STOP_SIGNAL=9"},
         largestStep / 2,
         largestStep},
        {"btrfs", &large, {"OSTREL_KILL_AT_WRITE=25"}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + c.kill[0] + ", " +
                     std::to_string(c.source->size()) + " bytes");
        writeFile(dir.path("fw.hex"), *c.source);
        MountedImage image(c.type, "512M");
        if (!image.made)
            GTEST_SKIP() << "this machine makes or mounts no " << c.type << " image";
        std::string dest = image.path("fw.c");
        Outcome run = runOstrelWithFaults(c.kill, {dir.path("fw.hex"), dest});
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
        MountedImage image(type, "512M");
        if (!image.made)
            GTEST_SKIP() << "this machine makes or mounts no " << type << " image";
        std::string dest = image.path("fw.c");
        ASSERT_TRUE(runs("sync", {}));
        long long before = freeBytes(image.path(""));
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
        // btrfs also spends the disk on the checksums and the copied tree nodes of every
        // commit, which a busy machine makes more of: up to about 100 KiB for these 36 MB,
        // against the 536 KiB of a reserve's tail that btrfs keeps.
        long long metadata = std::string(type) == "btrfs" ? 256 * 1024 : slack;
        EXPECT_LE(before - freeBytes(image.path("")), rounded + metadata);
    }
}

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
        MountedImage image(type, "512M");
        if (!image.made)
            GTEST_SKIP() << "this machine makes or mounts no " << type << " image";
        std::string dest = image.path("fw.c");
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

// The signals whose default action ends a process, as signal(7) lists them, the real-time
// ones among them: all but SIGKILL, which can't be caught, and SIGPIPE and SIGXFSZ, which a
// run ignores so that a refused write is reported.
std::vector<int> stoppingSignals() {
    const std::set<int> kept = {SIGKILL, SIGPIPE, SIGXFSZ, SIGCHLD, SIGCONT, SIGSTOP,
                                SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
    std::vector<int> stops;
    for (int each = 1; each <= SIGRTMAX; ++each)
        if (kept.count(each) == 0 && (each < 32 || each >= SIGRTMIN))
            stops.push_back(each);
    return stops;
}

// A run stopped by a signal at a third of its writes cuts its file where the writes ended, the
// start of the C, with no block past the end, on ext4 and XFS, which take a reserve; then it
// ends by that signal: every signal that ends a process on ext4, a few on XFS. A hang-up that
// is ignored, as under nohup, stays ignored, and the run converts.
TEST(Destination, AStoppedRunKeepsNoSpace) {
    NEEDS_ROOT("mounting a file system image");
    TempDir dir;
    writeFile(dir.path("fw.hex"), records(600000) + eofRecord);
    ASSERT_EQ(runOstrel({dir.path("fw.hex"), dir.path("fw.c")}).status, 0);
    const std::string whole = readFile(dir.path("fw.c"));
    const std::string third = std::to_string(whole.size() / 3);
    const std::pair<const char *, std::vector<int>> cases[] = {
        {"ext4", stoppingSignals()},
        {"xfs", {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGTERM, SIGALRM}},
    };
    for (const auto &[type, stops] : cases) {
        SCOPED_TRACE(type);
        MountedImage image(type, "512M");
        if (!image.made)
            GTEST_SKIP() << "this machine makes or mounts no " << type << " image";
        std::string dest = image.path("fw.c");
        for (int stop : stops) {
            SCOPED_TRACE(strsignal(stop));
            Outcome run = runOstrelWithFaults(
                {"OSTREL_STOP_AT_BYTE=" + third, "OSTREL_STOP_SIGNAL=" + std::to_string(stop)},
                {dir.path("fw.hex"), dest});
            const std::string kept = readFile(dest);
            EXPECT_LE(blocksPastEnd(dest), slack);
            EXPECT_EQ(run.signal, stop) << "the run did not end by its signal";
            EXPECT_GT(kept.size(), 0u);
            EXPECT_LT(kept.size(), whole.size());
            EXPECT_TRUE(whole.compare(0, kept.size(), kept) == 0)
                << "the file holds more than the C";
        }
    }
    MountedImage image("ext4", "512M");
    std::string dest = image.path("fw.c");
    Outcome run = runOstrelWithFaults(
        {"OSTREL_STOP_AT_BYTE=" + third, "OSTREL_STOP_SIGNAL=" + std::to_string(SIGHUP)},
        {dir.path("fw.hex"), dest}, {"nohup"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(readFile(dest) == whole) << "the C is not whole";
    EXPECT_LE(blocksPastEnd(dest), slack);
}

// A refused reserve is not asked for again: with the first reserve refused, a run killed at its
// 25th write leaves nothing past its end on ext4, which would take a later one.
TEST(Destination, ARefusedReserveIsNotAskedForAgain) {
    NEEDS_ROOT("mounting an ext4 image");
    TempDir dir;
    MountedImage image("ext4", "256M");
    if (!image.made)
        GTEST_SKIP() << "this machine makes or mounts no ext4 image";
    writeFile(dir.path("fw.hex"), records(600000) + eofRecord);
    std::string dest = image.path("fw.c");
    Outcome run = runOstrelWithFaults({"OSTREL_FAIL_FALLOCATE=1", "OSTREL_KILL_AT_WRITE=25"},
                                      {dir.path("fw.hex"), dest});
    EXPECT_EQ(run.status, -1) << "the run was not killed";
    EXPECT_LE(blocksPastEnd(dest), slack);
    // The fault is real: without it, the same run leaves a step.
    run = runOstrelWithFaults({"OSTREL_KILL_AT_WRITE=25"}, {dir.path("fw.hex"), dest});
    EXPECT_EQ(run.status, -1);
    EXPECT_GE(blocksPastEnd(dest), step / 2 - slack);
}
#endif

} // namespace
