// Paths as Windows users give them, to Ostrel.exe under Wine: names outside any code page,
// paths longer than 260 characters, and the forms in which one file has many names.
#include "fixtures.h"
#include "support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string eofAfterOne = ":0100000005FA\r\n:00000001FF\r\n";

// A path of this machine in the form that cmd gives: the drive that Wine maps to the root,
// and backslashes.
std::string windowsPath(const std::string &path) {
    std::string windows = "Z:" + path;
    for (char &c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

std::string repeated(const std::string &text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// A folder whose path is longer than 260 characters.
std::string deepFolder(const TempDir &dir) {
    std::string deep = dir.root() + "/" + repeated(std::string(60, 'd') + "/", 5);
    std::filesystem::create_directories(deep);
    return deep;
}

// The converted bytes of the Linux build, to compare with.
std::string nativeConversion(const TempDir &dir, const std::string &hex) {
    writeFile(dir.path("native.hex"), hex);
    Outcome run =
        runProgram(OSTREL_REFERENCE_BINARY, {dir.path("native.hex"), dir.path("native.c")});
    EXPECT_EQ(run.status, 0);
    return readFile(dir.path("native.c"));
}

// Each case names dir/fw.hex twice, the second time as the destination.
struct SameFileCase {
    const char *name;
    std::string (*source)(const TempDir &dir);
    std::string (*dest)(const TempDir &dir);
};

std::string plainPath(const TempDir &dir) {
    return windowsPath(dir.path("fw.hex"));
}
std::string overLongPath(const TempDir &dir) {
    return windowsPath(dir.root()) + "\\" + repeated(".\\", 130) + "fw.hex";
}
std::string prefixedPath(const TempDir &dir) {
    return "\\\\?\\" + windowsPath(dir.path("fw.hex"));
}
std::string upperCasePath(const TempDir &dir) {
    return windowsPath(dir.path("FW.HEX"));
}
std::string forwardSlashes(const TempDir &dir) {
    return "Z:" + dir.path("fw.hex");
}
std::string hardLink(const TempDir &dir) {
    std::filesystem::create_hard_link(dir.path("fw.hex"), dir.path("link.c"));
    return windowsPath(dir.path("link.c"));
}
std::string inDeepFolder(const TempDir &dir) {
    std::string deep = deepFolder(dir);
    std::filesystem::rename(dir.path("fw.hex"), deep + "fw.hex");
    std::filesystem::create_symlink(deep + "fw.hex", dir.path("fw.hex"));
    return windowsPath(deep + "fw.hex");
}

const SameFileCase sameFileCases[] = {
    {"the same path", plainPath, plainPath},
    {"a path over 260 characters", plainPath, overLongPath},
    {"\\\\?\\ on the destination", plainPath, prefixedPath},
    {"\\\\?\\ on the source", prefixedPath, plainPath},
    {"another letter case", plainPath, upperCasePath},
    {"forward slashes", plainPath, forwardSlashes},
    {"a hard link", plainPath, hardLink},
    {"a file deeper than 260 characters, through a link", inDeepFolder, plainPath},
};

TEST(WindowsPaths, OneFileByAnyNameIsRefusedAndKept) {
    for (const SameFileCase &c : sameFileCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string hex = eofAfterOne + std::string(300000, 'x'); // larger than one block
        writeFile(dir.path("fw.hex"), hex);
        std::string source = c.source(dir), dest = c.dest(dir);
        Outcome run = runOstrel({source, dest});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(dir.path("fw.hex")) == hex);
    }
}

// A folder on Wine's drive C:, which shows another volume serial than Z:, and the path of a
// hard link to its file beside the drive, in the prefix, which only Z: reaches; both removed
// when the object goes.
struct DriveC {
    std::string prefix, folder, link;
    DriveC() {
        const char *wine = getenv("WINEPREFIX");
        prefix = wine != nullptr ? wine : std::string(getenv("HOME")) + "/.wine";
        std::string pattern = prefix + "/drive_c/ostrel-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp on drive C: failed");
        folder = pattern;
        link = prefix + folder.substr(folder.rfind('/')) + ".c";
    }
    ~DriveC() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove(link, ignored);
    }
    // The folder's file as C: names it.
    std::string cPath(const std::string &name) const {
        return "C:\\" + folder.substr(folder.rfind('/') + 1) + "\\" + name;
    }
};

// One file whose two paths give two volume serials, with the file index the same.
TEST(WindowsPaths, OneFileThroughTwoDrivesIsRefusedAndKept) {
    DriveC drive;
    std::string hex = eofAfterOne + std::string(300000, 'x');
    writeFile(drive.folder + "/fw.hex", hex);
    std::filesystem::create_hard_link(drive.folder + "/fw.hex", drive.link);
    const std::pair<std::string, std::string> pairs[] = {
        {drive.cPath("fw.hex"), windowsPath(drive.link)},
        {windowsPath(drive.link), drive.cPath("fw.hex")},
        {drive.cPath("fw.hex"), windowsPath(drive.folder + "/fw.hex")},
    };
    for (const auto &[source, dest] : pairs) {
        SCOPED_TRACE(source + " " + dest);
        Outcome run = runOstrel({source, dest});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, sameFileMessage);
        EXPECT_TRUE(readFile(drive.folder + "/fw.hex") == hex);
    }
}

// A source that is no file on disk has no identity to compare, and converts.
// Into an existing destination longer than the new text, which is emptied all the same.
TEST(WindowsPaths, AFifoAsTheSourceConverts) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.path("src.fifo").c_str(), 0600), 0);
    writeFile(dir.path("fw.c"), std::string(100000, 'o'));
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) { // writes once Ostrel opens the FIFO; gives up if it never does
        alarm(60);
        int fifo = open(dir.path("src.fifo").c_str(), O_WRONLY);
        _exit(fifo >= 0 && write(fifo, eofAfterOne.data(), eofAfterOne.size()) ==
                               (ssize_t)eofAfterOne.size()
                  ? 0
                  : 1);
    }
    Outcome run = runOstrel({windowsPath(dir.path("src.fifo")), windowsPath(dir.path("fw.c"))});
    kill(writer, SIGKILL); // had Ostrel failed before opening the FIFO, it would wait there
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir.path("fw.c")), nativeConversion(dir, eofAfterOne));
}

TEST(WindowsPaths, NamesOutsideTheCodePageAreTheFilesNamed) {
    for (const char *name : {"固件.hex", "файл.hex", "fw😀.hex", "fwā.hex"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir.path(name), eofAfterOne);
        writeFile(dir.path("fwa.hex"), eofRecord);
        writeFile(dir.path("fw.c"), "hand-written\n");
        Outcome run = runOstrel({windowsPath(dir.path(name)), windowsPath(dir.path("ｆｗ.c"))});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(readFile(dir.path("ｆｗ.c")), nativeConversion(dir, eofAfterOne));
        EXPECT_EQ(readFile(dir.path("fw.c")), "hand-written\n");
    }
}

TEST(WindowsPaths, PathsOver260CharactersConvert) {
    TempDir dir;
    std::string deep = deepFolder(dir);
    writeFile(deep + "fw.hex", eofAfterOne);
    Outcome run = runOstrel({windowsPath(deep + "fw.hex"), windowsPath(deep + "fw.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(deep + "fw.c"), nativeConversion(dir, eofAfterOne));
    run = runOstrel({windowsPath(deep + "fw.hex"), "\\\\?\\" + windowsPath(deep + "again.c")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(deep + "again.c"), readFile(deep + "fw.c"));
}

} // namespace
