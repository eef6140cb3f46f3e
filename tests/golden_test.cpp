// Exact output: each NAME.hex in golden/ converts to the bytes of NAME.out.
#include "fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

struct GoldenCase {
    const char *name;
    // A failing status still goes with an expected text: no-eof ends with 2, yet its out.c must
    // equal no-eof.out.
    int status;
    const char *message;
};

const GoldenCase goldenCases[] = {
    {"worked-example", 0, ""},    {"eof-only", 0, ""},
    {"eof-with-data", 0, ""},     {"record-types", 0, ""},
    {"empty-data-record", 0, ""}, {"signed-fields", 0, ""},
    {"no-eof", 2, noColon},       {"too-long-after-good", 4, tooLong},
};

TEST(Golden, OutputMatchesByteForByte) {
    for (const GoldenCase &c : goldenCases) {
        // Names the case in each failure message, since all cases share this one test.
        SCOPED_TRACE(c.name);
        std::string base = std::string(TESTS_DIR) + "/golden/" + c.name;
        TempDir dir;
        Outcome run = runOstrel({base + ".hex", dir.path("out.c")});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.message);
        std::string expected = readFile(base + ".out");
        // An empty expected text would match an empty result and prove nothing. A failure here
        // leaves the test, so later cases don't run.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(readFile(dir.path("out.c")), expected);
    }
}

} // namespace
