// A source whose reading fails is reported as that, not as a malformed record, wherever in the
// file the failure comes: the records read whole before it are written, and the one that it
// cuts is not.
#include "fixtures.h"
#include "model.h"
#include "support.h"

#include <gtest/gtest.h>

#ifndef OSTREL_EMULATOR
namespace {

TEST(ReadFailure, AtTheFirstReadLeavesTheDestinationAlone) {
    TempDir dir;
    writeFile(dir.path("dest"), "kept\n");
    // Reading a process's own memory at offset 0 fails with EIO.
    Outcome run = runOstrel({"/proc/self/mem", dir.path("dest")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, cannotRead);
    EXPECT_EQ(readFile(dir.path("dest")), "kept\n");
}

// The conversion of the records that end within the first `size` bytes of hex, or no file when
// none does.
MODEL_RUN recordsWithin(const std::string &hex, size_t size) {
    size_t whole = size == 0 ? std::string::npos : hex.rfind('\n', size - 1);
    if (whole == std::string::npos)
        return {1, ""};
    return modelConvert(hex.data(), whole + 1);
}

// Reading fails once N bytes have come: in the first record, which only the field-by-field
// reader meets; in later ones, which the fast path takes; at the first two block boundaries
// of 256 KiB; in and after the end-of-file record.
TEST(ReadFailure, AnywhereKeepsTheRecordsReadBefore) {
    TempDir dir;
    ASSERT_EQ(objcopyImage(dir, randomBytes(300000, 21)).status, 0);
    std::string hex = readFile(dir.path("image.hex"));
    const size_t block = 256 * 1024;
    const size_t failures[] = {1,
                               20,
                               44,
                               45,
                               46,
                               1000,
                               block - 1,
                               block,
                               block + 1,
                               block + 44,
                               block + 45,
                               2 * block - 1,
                               2 * block,
                               2 * block + 1,
                               hex.size() - 13,
                               hex.size() - 1};
    for (size_t after : failures) {
        SCOPED_TRACE(after);
        std::string dest = dir.path("fw" + std::to_string(after) + ".c");
        Outcome run = runOstrelWithFaults({"OSTREL_FAIL_READ_AFTER=" + std::to_string(after)},
                                          {dir.path("image.hex"), dest});
        MODEL_RUN expected = recordsWithin(hex, after);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, cannotRead);
        EXPECT_EQ(fileExists(dest), !expected.text.empty());
        EXPECT_TRUE(readFile(dest) == expected.text) << readFile(dest).size();
    }
}

// Nothing after the end-of-file record is needed, so a failure there changes nothing.
TEST(ReadFailure, AfterTheEndOfFileRecordIsNoFailure) {
    TempDir dir;
    ASSERT_EQ(objcopyImage(dir, randomBytes(300000, 22)).status, 0);
    std::string hex = readFile(dir.path("image.hex"));
    writeFile(dir.path("long.hex"), hex + std::string(1000, 'x'));
    for (size_t after : {hex.size(), hex.size() + 500}) {
        SCOPED_TRACE(after);
        Outcome run = runOstrelWithFaults({"OSTREL_FAIL_READ_AFTER=" + std::to_string(after)},
                                          {dir.path("long.hex"), dir.path("fw.c")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(readFile(dir.path("fw.c")) == modelConvert(hex.data(), hex.size()).text);
    }
}

} // namespace
#endif
