// The tests' own support: a program that a test runs ends with the test.
#include "support.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

// A program that hangs, with a child of its own in the background, is ended at its time limit
// with every process of its group, and all of them are waited for: none is left running.
TEST(TestSupport, AProgramThatHangsEndsWithItsWholeGroup) {
    TempDir dir;
    Outcome run =
        runProgramFor(2, "sh", {"-c", "sleep 1000 & echo $! >\"$0\"; wait", dir.path("pid")});
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(kill(-run.group, 0), -1) << "a process of the group is left";
    EXPECT_EQ(errno, ESRCH);
    // The child in the background, when it was started before the limit.
    std::string child = readFile(dir.path("pid"));
    if (!child.empty()) {
        EXPECT_EQ(kill(std::stoi(child), 0), -1) << "the background child is left";
    }
}

} // namespace
