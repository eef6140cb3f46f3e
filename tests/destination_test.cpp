// The destination as this system's own build treats it: its own failures, each on its own;
// its end, where the writes ended, whatever size it reports; a full disk; two runs at once,
// and the lock that orders them; the open file judged, whatever the path names by then.
#include "fixtures.h"
#include "mounts.h"
#include "support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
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
// writing alone, with what the umask leaves of mode 0666, also where a link names it before it
// is made.
TEST(DestinationFailure, WhatARunDoesWithout) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    writeFile(dir.path("empty.c"), "");
    Outcome run =
        runOstrelWithFaults({"OSTREL_FAIL_TRUNCATE=1"}, {dir.path("fw.hex"), dir.path("empty.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("empty.c")).compare(0, 9, "INTEL_HEX"), 0);
    std::filesystem::create_symlink("linked.c", dir.path("link.c"));
    for (const char *dest : {"new.c", "link.c"}) {
        SCOPED_TRACE(dest);
        mode_t before = umask(002);
        run =
            runOstrelWithFaults({"OSTREL_FAIL_READ_WRITE=1"}, {dir.path("fw.hex"), dir.path(dest)});
        umask(before);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(readFile(dir.path(dest)) == convert(manyRecords()).dest);
        struct stat status;
        ASSERT_EQ(stat(dir.path(dest).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0664u);
    }
}
// A destination that can be opened only for writing, on a Linux without /proc/self/fd, as where
// /proc is not mounted, so that it can't be read through the file that was opened: it can't be
// judged, and is not written, whatever it holds. The run's own fd folder is hidden under an
// empty file system; the rest of /proc stays, which the sanitizers' run time reads.
TEST(DestinationFailure, AWriteOnlyDestinationThatCantBeReadIsNotWritten) {
    NEEDS_ROOT("a mount namespace of its own");
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    writeFile(dir.path("fw.c"), "an earlier C file\n");
    const std::vector<std::string> withoutFds = {
        "unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc/$$/fd && exec \"$@\"", "sh"};
    Outcome run = runOstrelWithFaults({"OSTREL_FAIL_READ_WRITE=1"},
                                      {dir.path("fw.hex"), dir.path("fw.c")}, withoutFds);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotCreate);
    EXPECT_EQ(readFile(dir.path("fw.c")), "an earlier C file\n");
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
// is the whole C of one of them, never a mix, in every try. A run that finds the other's lock
// ends at once with status 1, and the file is then the other's.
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
            "sh", {"-c",
                   "\"$0\" \"$1\" \"$3\" >\"$1.out\" & \"$0\" \"$2\" \"$3\" >\"$2.out\"; b=$?; "
                   "wait $!; echo $? $b",
                   OSTREL_BINARY, dir.path("a.hex"), dir.path("b.hex"), dir.path("fw.c")});
        std::string fw = readFile(dir.path("fw.c"));
        EXPECT_TRUE(fw == a || fw == b) << "a mix of " << fw.size() << " bytes";
        if (run.output != "0 0\n") {
            bool aRefused = run.output == "1 0\n";
            EXPECT_TRUE(aRefused || run.output == "0 1\n") << run.output;
            EXPECT_EQ(readFile(dir.path(aRefused ? "a.hex.out" : "b.hex.out")), cannotCreate);
            EXPECT_TRUE(fw == (aRefused ? b : a)) << "the refused run's C was written";
        }
    }
}

// A FIFO as the destination gets the whole C, as one that waits for its reader, whether the
// reader opens it first or Ostrel does; each waits in its open until the other comes, which the
// script sees in the kernel's wait channel of the one that came first.
TEST(Destination, AFifoGetsTheWholeCWhicheverOpensFirst) {
    const char *firstOpens = R"(until grep -q wait_for_partner "/proc/$1/wchan" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { kill "$1"; echo "no open waited"; exit 9; }
    sleep 0.1
done)";
    const std::string scripts[] = {
        std::string("cat \"$3\" >\"$4\" & set -- $! \"$@\"\n") + firstOpens +
            "\n\"$2\" \"$3\" \"$4\" && wait \"$1\"",
        std::string("\"$1\" \"$2\" \"$3\" & set -- $! \"$@\"\n") + firstOpens +
            "\ncat \"$4\" >\"$5\" && wait \"$1\"",
    };
    const std::string expected = convert(manyRecords()).dest;
    for (const std::string &script : scripts) {
        SCOPED_TRACE(script.substr(0, 4) == "cat " ? "the reader first" : "Ostrel first");
        TempDir dir;
        writeFile(dir.path("fw.hex"), manyRecords());
        ASSERT_TRUE(runs("mkfifo", {dir.path("fifo")}));
        Outcome run = runProgram("sh", {"-c", script, "sh", OSTREL_BINARY, dir.path("fw.hex"),
                                        dir.path("fifo"), dir.path("read.c")});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(readFile(dir.path("read.c")) == expected) << "the reader did not get the C";
    }
}

// Runs a copy of Ostrel in dir as nobody, who may not read a file that is only nobody's to
// write, as root may.
Outcome runOstrelAsNobody(const TempDir &dir, const std::vector<std::string> &args) {
    std::filesystem::copy_file(OSTREL_BINARY, dir.path("Ostrel"),
                               std::filesystem::copy_options::skip_existing);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    dir.path("Ostrel")};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("setpriv", all);
}

// A destination that nobody may write but not read is written unjudged. Swapped with a HEX
// file that nobody may read and write, name for name, by another process that exchanges them
// without end, the HEX file is never written, whichever name each open finds it at: opened for
// writing alone, it is still read through the file that was opened.
TEST(Destination, AWriteOnlyFileExchangedWithAHexFileNeverLosesIt) {
    NEEDS_ROOT("running Ostrel as another user");
    TempDir dir;
    ASSERT_EQ(chmod(dir.root().c_str(), 0755), 0);
    writeFile(dir.path("fw.hex"), manyRecords());
    const std::string other = records(100, '1') + eofRecord;
    writeFile(dir.path("other.hex"), other);
    writeFile(dir.path("dest"), "");
    for (const auto &[name, mode] :
         {std::pair<const char *, mode_t>{"dest", 0200}, {"other.hex", 0600}}) {
        ASSERT_EQ(chown(dir.path(name).c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.path(name).c_str(), mode), 0);
    }
    Outcome run = runOstrelAsNobody(dir, {dir.path("fw.hex"), dir.path("dest")});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(readFile(dir.path("dest")) == convert(manyRecords()).dest);
    int hex = open(dir.path("other.hex").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(hex, -1);
    // The exchanger takes no lock, as a program that forks while it runs must not: nothing it
    // calls allocates.
    const std::string dest = dir.path("dest"), hexPath = dir.path("other.hex");
    std::atomic<bool> done(false);
    std::thread exchanger([&] {
        while (!done)
            renameat2(AT_FDCWD, dest.c_str(), AT_FDCWD, hexPath.c_str(), RENAME_EXCHANGE);
    });
    for (int round = 0; round < 300; ++round) {
        run = runOstrelAsNobody(dir, {dir.path("fw.hex"), dir.path("dest")});
        std::string kept(other.size() + 1, '\0');
        kept.resize((size_t)std::max<ssize_t>(0, pread(hex, kept.data(), kept.size(), 0)));
        if (kept != other) {
            ADD_FAILURE() << "the HEX file was written in round " << round << ", status "
                          << run.status;
            break;
        }
    }
    done = true;
    exchanger.join();
    close(hex);
}

// Opened, each call can find another file at the path than the call before it: a symbolic
// link that names a FIFO and then a HEX file, or a HEX file and then a FIFO, at each of the
// run's opens. The HEX file is never written, and no run waits without end.
TEST(Destination, WhatIsOpenedIsWhatIsJudged) {
    struct Case {
        const char *before, *after; // what the link names, before and after the open
        const char *atOpen;
        const char *message;
    };
    const Case cases[] = {
        {"fifo", "other.hex", "1", sameFileMessage},
        {"fifo", "other.hex", "2", sameFileMessage},
        {"fifo", "other.hex", "3", cannotCreate},
        {"other.hex", "fifo", "3", cannotCreate},
    };
    const std::string other = records(100, '1') + eofRecord;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " then " + c.after + " at open " + c.atOpen);
        TempDir dir;
        writeFile(dir.path("fw.hex"), manyRecords());
        writeFile(dir.path("other.hex"), other);
        ASSERT_TRUE(runs("mkfifo", {dir.path("fifo")}));
        std::filesystem::create_symlink(c.before, dir.path("dest"));
        Outcome run = runOstrelWithFaults(
            {std::string("OSTREL_RETARGET_AT_OPEN=") + c.atOpen + ":" + c.after},
            {dir.path("fw.hex"), dir.path("dest")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.message);
        EXPECT_EQ(std::filesystem::read_symlink(dir.path("dest")), c.after) << "no retarget";
        EXPECT_TRUE(readFile(dir.path("other.hex")) == other) << "the HEX file changed";
    }
}
#endif

// A write lock over the whole file, of fcntl's kind `command`.
bool lockWholeFile(int descriptor, int command) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(descriptor, command, &whole) == 0;
}

// Another process's lock on the destination, of each kind on its own: flock, as flock(1)
// takes it; a POSIX record lock, through lockf or fcntl; an open file description's lock; each
// over the whole file. The run ends at once, with status 1, and the file as it was, rather
// than wait for a lock that may never be let go. Let go, the file converts. Windows has no
// flock, and Wine's LockFileEx meets the POSIX kinds alone.
TEST(Destination, EveryKindOfLockThatAnotherProcessHoldsRefusesTheRunAtOnce) {
    struct Case {
        const char *name;
        bool (*lock)(int descriptor);
    };
    const Case cases[] = {
#ifndef OSTREL_WINDOWS
        {"flock", [](int descriptor) { return flock(descriptor, LOCK_EX) == 0; }},
#endif
        {"lockf", [](int descriptor) { return lockf(descriptor, F_TLOCK, 0) == 0; }},
        {"lockf of the first byte",
         [](int descriptor) { return lockf(descriptor, F_TLOCK, 1) == 0; }},
        {"F_SETLK", [](int descriptor) { return lockWholeFile(descriptor, F_SETLK); }},
        {"F_OFD_SETLK", [](int descriptor) { return lockWholeFile(descriptor, F_OFD_SETLK); }},
    };
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path("fw.c"), "an earlier C file\n");
        int held = open(dir.path("fw.c").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_NE(held, -1);
        ASSERT_TRUE(c.lock(held));
        Outcome run = runOstrel({dir.path("fw.hex"), dir.path("fw.c")});
        close(held);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, cannotCreate);
        EXPECT_TRUE(readFile(dir.path("fw.c")) == "an earlier C file\n") << "the file was written";
        run = runOstrel({dir.path("fw.hex"), dir.path("fw.c")});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(readFile(dir.path("fw.c")) == convert(manyRecords()).dest);
    }
}

#ifndef OSTREL_EMULATOR
// A file system without one kind of lock, or without both, where they fail with ENOLCK: the run
// goes without them, and converts; it still takes the other kind, which a holder of it meets.
TEST(Destination, AFileSystemWithoutLocksConverts) {
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    const std::vector<std::vector<std::string>> cases = {
        {"OSTREL_FAIL_FLOCK=1"},
        {"OSTREL_FAIL_RECORD_LOCKS=1"},
        {"OSTREL_FAIL_FLOCK=1", "OSTREL_FAIL_RECORD_LOCKS=1"}};
    for (const std::vector<std::string> &faults : cases) {
        SCOPED_TRACE(faults.back());
        writeFile(dir.path("fw.c"), "an earlier C file\n");
        Outcome run = runOstrelWithFaults(faults, {dir.path("fw.hex"), dir.path("fw.c")});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(readFile(dir.path("fw.c")) == convert(manyRecords()).dest);
    }
    writeFile(dir.path("fw.c"), "an earlier C file\n");
    int held = open(dir.path("fw.c").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(held, -1);
    ASSERT_TRUE(lockWholeFile(held, F_SETLK));
    Outcome run =
        runOstrelWithFaults({"OSTREL_FAIL_FLOCK=1"}, {dir.path("fw.hex"), dir.path("fw.c")});
    close(held);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(readFile(dir.path("fw.c")) == "an earlier C file\n") << "the file was written";
}

// A destination whose reads a signal keeps interrupting: read again up to 100 times, it is
// judged by its bytes, a C file written and a HEX file refused; interrupted without end, the run
// gives up, as on a failed read, and writes nothing.
TEST(Destination, AReadThatIsInterruptedWithoutEndGivesUp) {
    struct Case {
        const char *interrupts;
        std::string before; // the destination's bytes
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"100", "an earlier C file\n", 0, ""},
        {"100", eofRecord, 1, sameFileMessage},
        {"4000000000", "an earlier C file\n", 1, cannotCreate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.interrupts) + " interrupts, " + c.before);
        TempDir dir;
        writeFile(dir.path("fw.hex"), manyRecords());
        writeFile(dir.path("dest"), c.before);
        Outcome run = runOstrelWithFaults({std::string("OSTREL_INTERRUPT_READS=") + c.interrupts},
                                          {dir.path("fw.hex"), dir.path("dest")});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.message);
        EXPECT_EQ(readFile(dir.path("dest")) == c.before, c.status != 0);
    }
}
#endif

#ifndef OSTREL_WINDOWS
// No C file belongs on a block device, which may hold a file system of HEX files: one over an
// ext4 image that holds a HEX file is refused before anything is written.
TEST(Destination, ABlockDeviceIsRefused) {
    NEEDS_ROOT("a loop device");
    TempDir dir;
    writeFile(dir.path("fw.hex"), manyRecords());
    Mounted mounted;
    if (!mountImage(dir, "ext4", "16M", &mounted))
        GTEST_SKIP() << "this machine makes or mounts no ext4 image";
    writeFile(dir.path("ext4/kept.hex"), manyRecords());
    ASSERT_TRUE(runs("umount", {mounted.path}));
    mounted.path.clear();
    LoopDevice loop(dir.path("ext4.img"));
    if (loop.device.empty())
        GTEST_SKIP() << "this machine attaches no loop device";
    const std::string &device = loop.device;
    const std::string image = readFile(dir.path("ext4.img"));
    Outcome run = runOstrel({dir.path("fw.hex"), device});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotCreate);
    EXPECT_TRUE(readFile(dir.path("ext4.img")) == image) << "the device was written";
#ifndef OSTREL_EMULATOR
    // Also where the path named a regular file when it was first opened.
    writeFile(dir.path("other.c"), "an earlier C file\n");
    std::filesystem::create_symlink(dir.path("other.c"), dir.path("dest"));
    run = runOstrelWithFaults({"OSTREL_RETARGET_AT_OPEN=3:" + device},
                              {dir.path("fw.hex"), dir.path("dest")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotCreate);
    EXPECT_EQ(std::filesystem::read_symlink(dir.path("dest")), device) << "no retarget";
    EXPECT_TRUE(readFile(dir.path("ext4.img")) == image) << "the device was written";
#endif
}
#endif

} // namespace
