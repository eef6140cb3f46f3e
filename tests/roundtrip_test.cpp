// The output used as its users use it: compiled by the system's C compiler into a program.
#include "support.h"

#include <gtest/gtest.h>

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
    std::string original = randomBytes(1200003, 20261222);
    Outcome objcopy = objcopyImage(dir, original);
    ASSERT_EQ(objcopy.status, 0) << objcopy.errors;
    Outcome ostrel = runOstrel({dir.path("image.hex"), dir.path("image.c")});
    ASSERT_EQ(ostrel.status, 0) << ostrel.output;
#ifdef OSTREL_REFERENCE_BINARY
    // Another platform's build writes the very bytes of this one's.
    Outcome native =
        runProgram(OSTREL_REFERENCE_BINARY, {dir.path("image.hex"), dir.path("native.c")});
    ASSERT_EQ(native.status, 0);
    EXPECT_TRUE(readFile(dir.path("image.c")) == readFile(dir.path("native.c")));
#endif

    Outcome cc =
        runProgram("cc", withStrictC({"-I", dir.root(), "-I", consumerDir,
                                      consumerDir + "/rebuild.c", "-o", dir.path("rebuild")}));
    ASSERT_EQ(cc.status, 0) << cc.errors;
    Outcome rebuild = runProgram(dir.path("rebuild"), {dir.path("rebuilt.bin")});
    ASSERT_EQ(rebuild.status, 0);
    EXPECT_TRUE(readFile(dir.path("rebuilt.bin")) == original);
}

// Each complete golden output, compiled strictly by both compilers as C99 and as C++17, the
// languages of loaders. A negative field, as in signed-fields, cannot initialize an unsigned
// member in C++, so that one is compiled as C only.
struct CompilerCase {
    const char *compiler;
    const char *standard;
    const char *language;
    bool withNegativeFields;
};

const CompilerCase compilerCases[] = {
    {"gcc", "-std=c99", "c", true},
    {"clang", "-std=c99", "c", true},
    {"g++", "-std=c++17", "c++", false},
    {"clang++", "-std=c++17", "c++", false},
};

TEST(RoundTrip, CompleteGoldenOutputsCompileStrictly) {
    for (const CompilerCase &c : compilerCases) {
        for (const char *name : {"worked-example", "eof-only", "eof-with-data", "record-types",
                                 "empty-data-record", "signed-fields"}) {
            if (!c.withNegativeFields && std::string(name) == "signed-fields")
                continue;
            SCOPED_TRACE(std::string(c.compiler) + " " + name);
            Outcome cc = runProgram(
                c.compiler, {c.standard, "-Wall", "-Wextra", "-pedantic", "-Werror",
                             "-fsyntax-only", "-include", consumerDir + "/record.h", "-x",
                             c.language, std::string(TESTS_DIR) + "/golden/" + name + ".out"});
            EXPECT_EQ(cc.status, 0) << cc.errors;
        }
    }
}

} // namespace
