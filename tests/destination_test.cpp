// The destination as this system's own build treats it: its own failures, each on its own;
// its end, where the writes ended, whatever size it reports; a full disk; two runs at once,
// and the lock that orders them.
#include "fixtures.h"
#include "mounts.h"
#include "support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifndef OSTREL_EMULATOR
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
