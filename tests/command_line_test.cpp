// The command line, the opening of both files and the reporting of failed writes.
#include "fixtures.h"
#include "support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kept = "kept as it was\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndSucceedsWithoutTouchingFiles) {
    const std::vector<std::vector<std::string>> argLists = {
        {}, {"a.hex"}, {"a.hex", "b.c", "c.c"}, {"a.hex", "b.c", "c.c", "d.c"}};
    for (const auto &names : argLists) {
        TempDir dir;
        writeFile(dir.path("a.hex"), eofRecord);
        std::vector<std::string> args;
        for (const std::string &name : names)
            args.push_back(dir.path(name));
        Outcome run = runOstrel(args);
        SCOPED_TRACE(names.size());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, usage);
        EXPECT_FALSE(fileExists(dir.path("b.c")));
        EXPECT_FALSE(fileExists(dir.path("c.c")));
    }
}

// Each case prepares the two paths; the source is refused and the destination left alone.
struct RefusedCase {
    const char *name;
    void (*prepare)(const TempDir &dir); // makes "src" and "dest" as the case needs
    std::string source;                  // path given as the source, relative to the directory
    std::string dest;                    // path given as the destination
    const char *message;
};

void existingDest(const TempDir &dir) {
    writeFile(dir.path("dest"), kept);
}
void sourceIsDirectory(const TempDir &dir) {
    std::filesystem::create_directory(dir.path("src"));
    writeFile(dir.path("dest"), kept);
}
void sourceFile(const TempDir &dir) {
    writeFile(dir.path("src"), eofRecord);
}
void hardLinkToSource(const TempDir &dir) {
    writeFile(dir.path("src"), eofRecord);
    std::filesystem::create_hard_link(dir.path("src"), dir.path("dest"));
}
// Only the check on the paths sees this one: the empty source fails before the destination
// is opened.
void hardLinkToEmptySource(const TempDir &dir) {
    writeFile(dir.path("src"), "");
    std::filesystem::create_hard_link(dir.path("src"), dir.path("dest"));
}
void symlinkToSource(const TempDir &dir) {
    writeFile(dir.path("src"), eofRecord);
    std::filesystem::create_symlink(dir.path("src"), dir.path("dest"));
}

const RefusedCase refusedCases[] = {
    {"missing source", existingDest, "no-such.hex", "dest", cannotOpen},
    {"source is a directory", sourceIsDirectory, "src", "dest", cannotOpen},
    {"destination directory missing", sourceFile, "src", "no-such-dir/dest.c", cannotCreate},
    {"destination is a directory", sourceFile, "src", ".", cannotCreate},
    {"same path", sourceFile, "src", "src", sameFileMessage},
    {"hard link to the source", hardLinkToSource, "src", "dest", sameFileMessage},
    {"hard link to an empty source", hardLinkToEmptySource, "src", "dest", sameFileMessage},
    {"symbolic link to the source", symlinkToSource, "src", "dest", sameFileMessage},
};

TEST(CommandLine, RefusedFilesEndWithStatusOneAndChangeNothing) {
    for (const RefusedCase &c : refusedCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        std::string srcBefore = readFile(dir.path("src"));
        std::string destBefore = readFile(dir.path("dest"));
        Outcome run = runOstrel({dir.path(c.source), dir.path(c.dest)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.message);
        EXPECT_EQ(readFile(dir.path("src")), srcBefore);
        EXPECT_EQ(readFile(dir.path("dest")), destBefore);
        EXPECT_FALSE(fileExists(dir.path("no-such-dir")));
    }
}

// With standard output a pipe whose reader has gone, the message can't be written, and the
// status is still the failure's own.
TEST(CommandLine, ClosedStandardOutputKeepsEveryStatus) {
    struct Case {
        const char *name;
        std::string source; // written to "src" unless empty
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"usage", "", {"src"}, 0},
        {"converted", eofRecord, {"src", "dest"}, 0},
        {"missing source", "", {"no-such.hex", "dest"}, 1},
        {"same file", eofRecord, {"src", "src"}, 1},
        {"destination refused", eofRecord, {"src", "no-such-dir/dest"}, 1},
        {"no colon", "x", {"src", "dest"}, 2},
        {"bad preamble", ":0G", {"src", "dest"}, 3},
        {"too long", ":11000000", {"src", "dest"}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.source.empty())
            writeFile(dir.path("src"), c.source);
        std::vector<std::string> args;
        for (const std::string &name : c.args)
            args.push_back(dir.path(name));
        EXPECT_EQ(runOstrel(args, true).status, c.status);
    }
}

// A source whose first record fails is reported before the destination is opened, so an
// existing destination keeps its bytes and a missing one is not created.
struct FirstRecordCase {
    const char *name;
    std::string source;
    int status;
    const char *message;
};

const FirstRecordCase firstRecordCases[] = {
    {"empty source", "", 2, noColon},
    {"text that is no HEX", "int x;\n", 2, noColon},
    {"bad preamble", ":0G\r\n" + eofRecord, 3, badPreamble},
    {"byte count over 16", ":11000000\r\n" + eofRecord, 4, tooLong},
};

TEST(CommandLine, FailingFirstRecordLeavesTheDestinationAlone) {
    for (const FirstRecordCase &c : firstRecordCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path("src"), c.source);
        writeFile(dir.path("existing"), kept);
        Outcome run = runOstrel({dir.path("src"), dir.path("existing")});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.message);
        EXPECT_EQ(readFile(dir.path("existing")), kept);
        run = runOstrel({dir.path("src"), dir.path("new.c")});
        EXPECT_EQ(run.status, c.status);
        EXPECT_FALSE(fileExists(dir.path("new.c")));
    }
}

// After an earlier run, the arguments swapped name the C file as the source.
TEST(CommandLine, SwappedArgumentsKeepTheHexFile) {
    TempDir dir;
    std::string image = readFile(std::string(TESTS_DIR) + "/../examples/blink.hex");
    writeFile(dir.path("fw.hex"), image);
    ASSERT_EQ(runOstrel({dir.path("fw.hex"), dir.path("fw.c")}).status, 0);
    Outcome run = runOstrel({dir.path("fw.c"), dir.path("fw.hex")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, noColon);
    EXPECT_TRUE(readFile(dir.path("fw.hex")) == image);
}

#ifndef OSTREL_EMULATOR
// Runs a program as a user without root (through setpriv, as user 65534, when the tests run as
// root): root passes every permission check, as it does for cp. Ostrel is copied into the
// directory, which that user can reach whatever holds the build.
Outcome runWithoutRoot(const std::string &program, const std::vector<std::string> &args) {
    if (geteuid() != 0)
        return runProgram(program, args);
    std::vector<std::string> command = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                        program};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram("setpriv", command);
}

Outcome runOstrelWithoutRoot(const TempDir &dir, const std::vector<std::string> &args) {
    std::filesystem::copy_file(OSTREL_BINARY, dir.path("Ostrel"),
                               std::filesystem::copy_options::overwrite_existing);
    return runWithoutRoot(dir.path("Ostrel"), args);
}

// A read-only C file or folder refuses the run; a writable C file in a read-only folder is
// written in place.
TEST(CommandLine, ReadOnlyDestinationOrFolderIsRefusedToAUserWithoutRoot) {
    struct Case {
        const char *name;
        mode_t folderMode;
        mode_t destMode; // 0: no destination before the run
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"read-only destination", 0755, 0444, 1, cannotCreate},
        {"read-only folder", 0555, 0, 1, cannotCreate},
        {"writable destination in a read-only folder", 0555, 0666, 0, ""},
    };
    TempDir dir;
    chmod(dir.root().c_str(), 0755);
    writeFile(dir.path("src"), eofRecord);
    chmod(dir.path("src").c_str(), 0644);
    if (runWithoutRoot("test", {"-r", dir.path("src")}).status != 0)
        GTEST_SKIP() << "no program run as user 65534 can read the test's files";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(dir.path("out"));
        if (c.destMode != 0) {
            writeFile(dir.path("out/dest.c"), kept);
            chmod(dir.path("out/dest.c").c_str(), c.destMode);
        }
        chmod(dir.path("out").c_str(), c.folderMode);
        Outcome run = runOstrelWithoutRoot(dir, {dir.path("src"), dir.path("out/dest.c")});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.message);
        EXPECT_EQ(run.errors, "");
        if (c.status == 0)
            EXPECT_EQ(readFile(dir.path("out/dest.c")), convert(eofRecord).dest);
        else if (c.destMode != 0)
            EXPECT_EQ(readFile(dir.path("out/dest.c")), kept);
        else
            EXPECT_FALSE(fileExists(dir.path("out/dest.c")));
        chmod(dir.path("out").c_str(), 0755);
        std::filesystem::remove_all(dir.path("out"));
    }
}
#endif

// An existing destination is replaced, also through a symbolic link; a link that names no
// file yet makes it.
TEST(CommandLine, ExistingDestinationIsReplaced) {
    for (const char *link : {"", "c.c", "missing.c"}) {
        SCOPED_TRACE(link);
        TempDir dir;
        writeFile(dir.path("src"), eofRecord);
        std::string target = dir.path(*link != '\0' ? link : "dest");
        if (std::string(link) != "missing.c")
            writeFile(target, std::string(1000, 'x'));
        if (*link != '\0')
            std::filesystem::create_symlink(link, dir.path("dest"));
        Outcome run = runOstrel({dir.path("src"), dir.path("dest")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(readFile(target), convert(eofRecord).dest);
    }
}

TEST(CommandLine, PathsAreTakenAsGiven) {
    TempDir dir;
    writeFile(dir.path("-firmware image"), eofRecord);
    Outcome run = runOstrel({dir.path("-firmware image"), dir.path("out put")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(dir.path("out put")), convert(eofRecord).dest);
}

// A full device fails every write; the failure shows at the latest when the stream is closed.
TEST(WriteFailure, FullDeviceEndsWithStatusOne) {
    const std::string sources[] = {eofRecord, ":0100000005FA\r\n" + eofRecord, manyRecords()};
    for (const std::string &source : sources) {
        TempDir dir;
        writeFile(dir.path("src"), source);
        Outcome run = runOstrel({dir.path("src"), "/dev/full"});
        EXPECT_EQ(run.status, 1) << source.size();
        EXPECT_EQ(run.output, cannotWrite) << source.size();
    }
}

// The run stops at the first write error that the stream reports, before a later bad record.
TEST(WriteFailure, WriteErrorSeenFirstEndsTheRun) {
    TempDir dir;
    writeFile(dir.path("src"), records(20000) + ":0");
    Outcome run = runOstrel({dir.path("src"), "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotWrite);
}

#ifndef OSTREL_EMULATOR
// Writes that the system refuses with a signal, which would end the process without a word.
TEST(WriteFailure, PipeWhoseReaderHasGoneEndsWithStatusOne) {
    TempDir dir;
    writeFile(dir.path("src"), manyRecords());
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) { // opens once Ostrel does, takes one byte and goes; or, if Ostrel never
                       // opens the FIFO, gives up
        alarm(60);
        int fifo = open(dir.path("fifo").c_str(), O_RDONLY);
        char byte;
        _exit(read(fifo, &byte, 1) == 1 ? 0 : 1);
    }
    Outcome run = runOstrel({dir.path("src"), dir.path("fifo")});
    kill(reader, SIGKILL); // had Ostrel failed before opening the FIFO, it would wait there
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotWrite);
}

TEST(WriteFailure, FileSizeLimitEndsWithStatusOne) {
    TempDir dir;
    writeFile(dir.path("src"), manyRecords());
    Outcome run = runProgram("sh", {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"", OSTREL_BINARY,
                                    dir.path("src"), dir.path("dest")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotWrite);
}
#endif

// What the tests run can't fill the disk: a program that writes without end stops at the limit.
TEST(WriteFailure, EveryRunUnderTheTestsHasAFileSizeLimit) {
    Outcome run = runProgram("sh", {"-c", "ulimit -f"});
    EXPECT_EQ(run.output, std::to_string(FILE_SIZE_LIMIT / 512) + "\n");
}

TEST(WriteFailure, ReaderFailureSeenFirstKeepsItsOwnMessageAndStatus) {
    TempDir dir;
    writeFile(dir.path("src"), ":0100000005FA\r\n:0");
    Outcome run = runOstrel({dir.path("src"), "/dev/full"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, badPreamble);
}

} // namespace
