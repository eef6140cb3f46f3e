// Random well-formed sources: the generated C, compiled and read back, holds exactly the
// source's records, in order, up to and including the first end-of-file record.
#include "support.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

struct Record {
    unsigned length, address, type;
    std::vector<unsigned> data;
};

std::string hexLine(const Record &record, bool lowerCase) {
    return standardRecord(record.data, record.address, record.type, lowerCase);
}

Record randomRecord(std::mt19937 &random, unsigned type) {
    Record record{(unsigned)(random() % 17), (unsigned)(random() % 65536), type, {}};
    for (unsigned i = 0; i < record.length; ++i)
        record.data.push_back(random() % 256);
    return record;
}

// What the consumer below prints for a record: its fields and all 16 data elements, those
// that the data list leaves out being zero.
std::string dumpLine(const Record &record) {
    std::ostringstream line;
    line << record.length << ' ' << record.address << ' ' << record.type;
    for (unsigned i = 0; i < 16; ++i)
        line << ' ' << (record.type != 1 && i < record.length ? record.data[i] : 0);
    return line.str() + "\n";
}

TEST(Property, RandomSourcesRoundTripThroughTheCompiler) {
    const int sources = 40;
    std::mt19937 random(7);
    TempDir dir;
    std::string consumer = "#include <stdio.h>\n#include \"record.h\"\n";
    std::string dumps = "static void dump(const INTEL_HEX_RECORD *r, size_t n) {\n"
                        "    size_t i, j;\n"
                        "    for (i = 0; i < n; i++) {\n"
                        "        printf(\"%u %u %u\", r[i].Length, r[i].Address, r[i].Type);\n"
                        "        for (j = 0; j < 16; j++)\n"
                        "            printf(\" %u\", (unsigned)r[i].Data[j]);\n"
                        "        printf(\"\\n\");\n"
                        "    }\n"
                        "    printf(\"end\\n\");\n"
                        "}\n"
                        "int main(void) {\n";
    std::vector<std::string> expected(sources);
    for (int n = 0; n < sources; ++n) {
        std::string hex;
        int records = (int)(random() % 30);
        for (int i = 0; i < records; ++i) {
            const unsigned types[] = {0, 2, 3, 4, 5}; // all but the end-of-file record
            Record record = randomRecord(random, types[random() % 5]);
            hex += hexLine(record, random() % 2);
            expected[n] += dumpLine(record);
        }
        Record eof = randomRecord(random, 1);
        if (random() % 2)
            eof = {0, 0, 1, {}};
        hex += hexLine(eof, random() % 2);
        expected[n] += dumpLine(eof);
        switch (random() % 3) {
        case 0:
            break; // nothing after the end-of-file record
        case 1:
            hex += hexLine(randomRecord(random, 0), false) + hexLine({0, 0, 1, {}}, false);
            break;
        default:
            for (int i = 0; i < 40; ++i)
                hex += (char)(random() % 256);
        }

        std::string name = "image" + std::to_string(n);
        writeFile(dir.path(name + ".hex"), hex);
        Outcome run = runOstrel({dir.path(name + ".hex"), dir.path(name + ".c")});
        ASSERT_EQ(run.status, 0) << name << ": " << run.output;
        consumer += "#define tevraHex " + name + "\n#include \"" + name + ".c\"\n#undef tevraHex\n";
        dumps += "    dump(" + name + ", sizeof " + name + " / sizeof " + name + "[0]);\n";
    }
    writeFile(dir.path("consumer.c"), consumer + dumps + "    return 0;\n}\n");

    Outcome cc = runProgram("cc", {"-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-I",
                                   std::string(TESTS_DIR) + "/roundtrip", dir.path("consumer.c"),
                                   "-o", dir.path("consumer")});
    ASSERT_EQ(cc.status, 0) << cc.errors;
    Outcome dump = runProgram(dir.path("consumer"), {});
    ASSERT_EQ(dump.status, 0);
    std::istringstream dumped(dump.output);
    for (int n = 0; n < sources; ++n) {
        std::string records, line;
        while (std::getline(dumped, line) && line != "end")
            records += line + "\n";
        EXPECT_EQ(records, expected[n]) << "image" << n;
    }
}

} // namespace
