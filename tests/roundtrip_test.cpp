// The output used as its users use it: compiled by the system's C compiler into a program.
#include "support.h"

#include <gtest/gtest.h>
#include <random>

namespace {

const std::string consumerDir = std::string(TESTS_DIR) + "/roundtrip";
const std::vector<std::string> strictC = {"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"};

std::vector<std::string> withStrictC(std::vector<std::string> args) {
    args.insert(args.begin(), strictC.begin(), strictC.end());
    return args;
}

// objcopy writes 16-byte records, extended segment records up to 1 MiB and extended linear
// records beyond, so an image a little over 1 MiB with a short last record meets them all.
TEST(RoundTrip, ObjcopyImageIsRebuiltFromTheCompiledArray) {
    TempDir dir;
    std::string original(1200003, '\0');
    std::mt19937 random(20261222);
    for (char &byte : original)
        byte = (char)(random() & 0xff);
    writeFile(dir.path("image.bin"), original);

    Outcome objcopy = runProgram(
        "objcopy", {"-I", "binary", "-O", "ihex", dir.path("image.bin"), dir.path("image.hex")});
    ASSERT_EQ(objcopy.status, 0) << objcopy.errors;
    Outcome ostrel = runOstrel({dir.path("image.hex"), dir.path("image.c")});
    ASSERT_EQ(ostrel.status, 0) << ostrel.output;

    Outcome cc =
        runProgram("cc", withStrictC({"-I", dir.root(), "-I", consumerDir,
                                      consumerDir + "/rebuild.c", "-o", dir.path("rebuild")}));
    ASSERT_EQ(cc.status, 0) << cc.errors;
    Outcome rebuild = runProgram(dir.path("rebuild"), {dir.path("rebuilt.bin")});
    ASSERT_EQ(rebuild.status, 0);
    EXPECT_TRUE(readFile(dir.path("rebuilt.bin")) == original);
}

TEST(RoundTrip, EveryCompleteGoldenOutputCompilesCleanly) {
    for (const char *name : {"worked-example", "eof-only", "eof-with-data", "record-types",
                             "empty-data-record", "signed-fields"}) {
        SCOPED_TRACE(name);
        Outcome cc = runProgram(
            "cc", withStrictC({"-fsyntax-only", "-include", consumerDir + "/record.h", "-x", "c",
                               std::string(TESTS_DIR) + "/golden/" + name + ".out"}));
        EXPECT_EQ(cc.status, 0) << cc.errors;
    }
}

// Loaders are often C++ programs. A negative field, as in signed-fields, cannot initialize an
// unsigned member there, so that one is left out.
TEST(RoundTrip, CompleteGoldenOutputCompilesAsCxx) {
    for (const char *name :
         {"worked-example", "eof-only", "eof-with-data", "record-types", "empty-data-record"}) {
        SCOPED_TRACE(name);
        Outcome cxx =
            runProgram("c++", {"-std=c++17", "-Wall", "-Wextra", "-pedantic", "-Werror",
                               "-fsyntax-only", "-include", consumerDir + "/record.h", "-x", "c++",
                               std::string(TESTS_DIR) + "/golden/" + name + ".out"});
        EXPECT_EQ(cxx.status, 0) << cxx.errors;
    }
}

} // namespace
