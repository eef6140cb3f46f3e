// The loader's header on real firmware, as a loader uses it: each file converted by Ostrel and
// compiled with the header, into the loader guide's whole loader, as C89 and as C++20, and into
// tests/loader's image tool. Their images, from the copy, the walk and the pages, are held to
// objcopy's, their extents and starts to python-intelhex's, their CRC-32s to zlib's of
// srec_cat's images, and their records, formatted again, to the source's own lines.
#include "fixtures.h"
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace {

const std::string testsDir = TESTS_DIR;
const std::string includeDir = OSTREL_INCLUDE_DIR;
const std::string arduinoBootloaders = "/usr/share/arduino/hardware/arduino/avr/bootloaders";
const std::string intelhexPython = "/usr/bin/python3";
const std::vector<std::string> strict = {
    "-Wall", "-Wextra", "-pedantic", "-Werror", "-Wconversion", "-Wsign-conversion", "-Wshadow"};

// The loader guide's whole loader, as a user copies it: the indented block that begins with
// its name, less its indentation.
std::string readmeLoader() {
    std::istringstream readme(readFile(testsDir + "/../docs/loader.md"));
    std::string line, code;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (line.rfind("    /* flash.c:", 0) == 0)
            inside = true;
        else if (inside && !line.empty() && line.rfind("    ", 0) != 0)
            break;
        if (inside)
            code += (line.empty() ? line : line.substr(4)) + "\n";
    }
    return code;
}

Outcome compile(const std::string &compiler, std::vector<std::string> args) {
    std::vector<std::string> all = strict;
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(compiler, all);
}

// Whether python-intelhex is there to be asked, as Debian's python3-intelhex installs it.
bool haveIntelhex() {
    return runProgram(intelhexPython, {"-c", "import intelhex"}).status == 0;
}

// What is learnt of one HEX file, for a test to compare.
struct Loaded {
    std::string info;                // image_tool info, less its first line: extent, bytes, start
    std::string flat;                // the README example's flat image, from one copy
    std::vector<std::string> others; // the same from each other way and build
    std::vector<std::string> pages;  // image_tool's flat images laid out from pages
    std::string objcopy;             // objcopy's flat image, with 0xFF in the gaps
    std::string lines;               // every record formatted again
    std::string python;              // python-intelhex's info, or "overlap\n"
    std::string pythonFlat;
    unsigned long lowest = 0, highest = 0;
    std::string hex;
    TempDir dir;
};

void load(const std::string &hex, Loaded &loaded) {
    const TempDir &dir = loaded.dir;
    Outcome ostrel = runOstrel({hex, dir.path("image.c")});
    ASSERT_EQ(ostrel.status, 0) << ostrel.output;
    writeFile(dir.path("firmware.c"), readFile(dir.path("image.c")));
    writeFile(dir.path("flash.c"), readmeLoader());
    Outcome cc = compile("cc", {"-std=c99", "-I", includeDir, "-I", dir.root(),
                                testsDir + "/loader/image_tool.c", "-o", dir.path("tool")});
    ASSERT_EQ(cc.status, 0) << cc.errors;
    // The guide's loader as it stands, held to C89 and C++20 and the strict warnings.
    cc = compile("cc", {"-std=c89", "-I", includeDir, "-I", dir.root(), dir.path("flash.c"), "-o",
                        dir.path("flash")});
    ASSERT_EQ(cc.status, 0) << cc.errors;
    cc = compile("c++", {"-std=c++20", "-x", "c++", "-I", includeDir, "-I", dir.root(),
                         dir.path("flash.c"), "-o", dir.path("flash++")});
    ASSERT_EQ(cc.status, 0) << cc.errors;
    // With the record of 20 bytes, whose fields every array that Ostrel writes fits: C11, and
    // C++11, where a value that did not fit would be a narrowing error.
    cc = compile("cc", {"-std=c11", "-DOSTREL_SMALL_RECORD", "-I", includeDir, "-I", dir.root(),
                        dir.path("flash.c"), "-o", dir.path("flash-small")});
    ASSERT_EQ(cc.status, 0) << cc.errors;
    cc = compile("c++", {"-std=c++11", "-x", "c++", "-DOSTREL_SMALL_RECORD", "-I", includeDir, "-I",
                         dir.root(), dir.path("flash.c"), "-o", dir.path("flash-small++")});
    ASSERT_EQ(cc.status, 0) << cc.errors;
    for (const char *program : {"flash", "flash++", "flash-small", "flash-small++"})
        for (const char *way : {"copy", "walk", "pages"}) {
            std::string flat = dir.path(std::string(program) + "-" + way + ".bin");
            ASSERT_EQ(runProgram(dir.path(program), {flat, way}).status, 0) << program << way;
            loaded.others.push_back(readFile(flat));
        }
    for (const char *pageSize : {"1", "7", "256", "4096"}) {
        std::string flat = dir.path(std::string("pages-") + pageSize + ".bin");
        Outcome pages = runProgram(dir.path("tool"), {"pages", pageSize, flat});
        ASSERT_EQ(pages.status, 0) << pages.output;
        loaded.pages.push_back(readFile(flat));
    }

    Outcome info = runProgram(dir.path("tool"), {"info"});
    ASSERT_EQ(info.status, 0);
    ASSERT_EQ(info.output.rfind("fault 0 record ", 0), 0u) << info.output;
    loaded.info = info.output.substr(info.output.find('\n') + 1);
    ASSERT_EQ(
        sscanf(loaded.info.c_str(), "lowest %lx highest %lx", &loaded.lowest, &loaded.highest), 2);
    loaded.hex = hex;
    ASSERT_EQ(runProgram(dir.path("flash"), {dir.path("flat.bin")}).status, 0);
    loaded.flat = readFile(dir.path("flat.bin"));
    ASSERT_EQ(runProgram(dir.path("tool"), {"lines", dir.path("lines.hex")}).status, 0);
    loaded.lines = readFile(dir.path("lines.hex"));

    Outcome objcopy = runProgram("objcopy", {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff",
                                             hex, dir.path("objcopy.bin")});
    ASSERT_EQ(objcopy.status, 0) << objcopy.errors;
    loaded.objcopy = readFile(dir.path("objcopy.bin"));
    Outcome python = runProgram(
        intelhexPython, {testsDir + "/loader/intelhex_oracle.py", hex, dir.path("python.bin")});
    ASSERT_EQ(python.status, 0) << python.errors;
    loaded.python = python.output;
    loaded.pythonFlat = readFile(dir.path("python.bin"));
}

// A window of a third of the image, from a third of the way in: the buffer is smaller than
// the image, and objcopy's bytes are the window's.
void expectWindow(const Loaded &loaded) {
    size_t third = loaded.objcopy.size() / 3;
    std::string window = loaded.dir.path("window.bin");
    Outcome copy =
        runProgram(loaded.dir.path("tool"), {"window", std::to_string(loaded.lowest + third),
                                             std::to_string(third), window});
    ASSERT_EQ(copy.status, 0) << copy.output;
    EXPECT_TRUE(readFile(window) == loaded.objcopy.substr(third, third));
}

std::string hexNumber(unsigned long value) {
    char text[16];
    snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

// The CRC-32 of windows of the image, from the records and from copies in pieces, each held
// to zlib's of srec_cat's image: the extent with 0xFF, a window past both ends with 0x00, and
// a third inside with 0x5A. The extent holds the image; less its first or its last byte, a
// record lies outside.
void expectCrcAndWindow(const Loaded &loaded) {
    unsigned long third = (loaded.highest - loaded.lowest + 1) / 3;
    struct Window {
        unsigned long base, end;
        const char *fill;
    };
    const Window windows[] = {
        {loaded.lowest, loaded.highest + 1, "0xFF"},
        {loaded.lowest > 3 ? loaded.lowest - 3 : 0, loaded.highest + 6, "0x00"},
        {loaded.lowest + third, loaded.lowest + 2 * third + 1, "0x5A"},
    };
    for (const Window &w : windows) {
        SCOPED_TRACE("window " + hexNumber(w.base) + " to " + hexNumber(w.end) + " fill " + w.fill);
        Outcome oracle = runProgram(intelhexPython, {testsDir + "/loader/crc_oracle.py", loaded.hex,
                                                     hexNumber(w.base), hexNumber(w.end), w.fill});
        ASSERT_EQ(oracle.status, 0) << oracle.errors;
        std::string crc = oracle.output.substr(0, 8);
        Outcome tool =
            runProgram(loaded.dir.path("tool"),
                       {"crc", hexNumber(w.base), std::to_string(w.end - w.base), w.fill});
        EXPECT_EQ(tool.output, "crc " + crc + " pieces " + crc + "\n");
    }
    unsigned long size = loaded.highest - loaded.lowest + 1;
    Outcome inside = runProgram(loaded.dir.path("tool"),
                                {"inside", hexNumber(loaded.lowest), std::to_string(size)});
    EXPECT_EQ(inside.output.rfind("fault 0 record ", 0), 0u) << inside.output;
    for (const std::vector<std::string> &narrow :
         {std::vector<std::string>{hexNumber(loaded.lowest + 1), std::to_string(size - 1)},
          std::vector<std::string>{hexNumber(loaded.lowest), std::to_string(size - 1)}}) {
        Outcome outside = runProgram(loaded.dir.path("tool"), {"inside", narrow[0], narrow[1]});
        EXPECT_EQ(outside.output.rfind("fault 9 record ", 0), 0u) << outside.output;
    }
}

// The checks of a file that objcopy and python-intelhex both read as the header does.
void expectAsThePeers(const std::string &hex, bool canonical) {
    SCOPED_TRACE(hex);
    Loaded loaded;
    ASSERT_NO_FATAL_FAILURE(load(hex, loaded));
    EXPECT_TRUE(loaded.flat == loaded.objcopy) << "the flat image is not objcopy's";
    for (const std::string &other : loaded.others)
        EXPECT_TRUE(other == loaded.objcopy) << "a way of the guide's loader is not objcopy's";
    for (const std::string &pages : loaded.pages)
        EXPECT_TRUE(pages == loaded.objcopy) << "the pages are not objcopy's image";
    if (loaded.python != "overlap\n") {
        EXPECT_EQ(loaded.info, loaded.python);
        EXPECT_TRUE(loaded.flat == loaded.pythonFlat) << "the flat image is not python-intelhex's";
    }
    if (canonical) {
        EXPECT_TRUE(loaded.lines == readFile(hex)) << "the lines are not the source's";
    }
    expectWindow(loaded);
    expectCrcAndWindow(loaded);
}

// The record types that a file in standard form holds, each once, in order.
std::string recordTypes(const std::string &text) {
    std::string types;
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1))
        if (at + 9 <= text.size() && text[at + 7] == '0' &&
            types.find(text[at + 8]) == std::string::npos) {
            types += text[at + 8];
        }
    std::sort(types.begin(), types.end());
    return types;
}

// The data records of a file in standard form whose bytes run on past offset 0xFFFF.
int recordsPastOffset(const std::string &text) {
    int crossing = 0;
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1))
        if (at + 9 <= text.size() && text.compare(at + 7, 2, "00") == 0)
            crossing += std::stoul(text.substr(at + 1, 2), nullptr, 16) +
                            std::stoul(text.substr(at + 3, 4), nullptr, 16) >
                        0x10000;
    return crossing;
}

class Oracles : public testing::Test {
  protected:
    void SetUp() override {
        if (!haveIntelhex())
            GTEST_SKIP() << "python-intelhex is not installed (Debian: python3-intelhex)";
    }
    TempDir made;
};

TEST_F(Oracles, ArduinoBootloaders) {
    if (!std::filesystem::is_directory(arduinoBootloaders))
        GTEST_SKIP() << "Arduino's AVR bootloaders are not installed (Debian: arduino-core-avr)";
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(arduinoBootloaders))
        if (entry.path().extension() == ".hex")
            files.push_back(entry.path().string());
    ASSERT_GE(files.size(), 17u);
    bool overlapSeen = false;
    for (const std::string &file : files) {
        expectAsThePeers(file, true);
        Outcome python = runProgram(intelhexPython, {testsDir + "/loader/intelhex_oracle.py", file,
                                                     made.path("python.bin")});
        overlapSeen = overlapSeen || python.output == "overlap\n";
    }
    // Optiboot's two records that give one address are among them.
    EXPECT_TRUE(overlapSeen);
}

// objcopy's images of a 200,000-byte binary: below 1 MiB (extended segment records), across
// 1 MiB (segment records, then linear ones), and at 0x08000000 with a start linear address.
TEST_F(Oracles, ObjcopyImagesAtEachKindOfAddress) {
    writeFile(made.path("image.bin"), randomBytes(200000, 34));
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *types; // the record types that the file must have
    };
    const Case cases[] = {
        {"segments", {"--change-addresses", "0x20000"}, "0123"},
        {"across 1 MiB", {"--change-addresses", "0xF0000"}, "01234"},
        {"linear", {"--change-addresses", "0x08000000", "--set-start", "0x131"}, "0145"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string hex = made.path(std::string(c.name) + ".hex");
        std::vector<std::string> args = {"-I", "binary", "-O", "ihex"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(made.path("image.bin"));
        args.push_back(hex);
        ASSERT_EQ(runProgram("objcopy", args).status, 0);
        EXPECT_EQ(recordTypes(readFile(hex)), c.types);
        expectAsThePeers(hex, true);
    }
}

// srec_cat's images at each address length: 16-bit offsets alone (2), segments (3) and linear
// addresses (4), in records of 7, 13 and 16 bytes from odd offsets, across 64 KiB boundaries
// and, where the length reaches it, 1 MiB. Their records run on past a boundary, as Intel's
// definition places them.
TEST_F(Oracles, SrecCatImagesAtEachAddressLength) {
    struct Case {
        const char *length, *offset;
        size_t bytes;
        const char *types;
    };
    const Case cases[] = {
        {"2", "0x0123", 60000, "01"},    {"3", "0x31231", 150000, "012"},
        {"3", "0xEFFF3", 60000, "012"},  {"4", "0x1FFFF9", 150000, "014"},
        {"4", "0xFFFF7", 100000, "014"},
    };
    for (const Case &c : cases)
        for (const char *block : {"7", "13", "16"}) {
            SCOPED_TRACE(std::string("-address-length=") + c.length + " -offset " + c.offset +
                         " -output-block-size=" + block);
            writeFile(made.path("image.bin"), randomBytes(c.bytes, 35));
            std::string hex = made.path(std::string("srec-") + c.length + "-" + block + ".hex");
            Outcome srec = runProgram("srec_cat",
                                      {made.path("image.bin"), "-binary", "-offset", c.offset, "-o",
                                       hex, "-intel", std::string("-address-length=") + c.length,
                                       std::string("-output-block-size=") + block, "-crlf"});
            ASSERT_EQ(srec.status, 0) << srec.errors;
            EXPECT_EQ(recordTypes(readFile(hex)), c.types);
            if (std::string(c.length) == "4") {
                EXPECT_GT(recordsPastOffset(readFile(hex)), 0) << "no record crosses 64 KiB";
            }
            expectAsThePeers(hex, true);
        }
}

// A bootloader and an application merged by hand, the bootloader's 8 KiB at the top of the
// application's space placed first, as merging scripts write them.
TEST_F(Oracles, ABootloaderMergedBeforeItsApplication) {
    writeFile(made.path("app.bin"), randomBytes(100000, 36));
    writeFile(made.path("boot.bin"), randomBytes(8192, 37));
    ASSERT_EQ(runProgram("objcopy",
                         {"-I", "binary", "-O", "ihex", made.path("app.bin"), made.path("app.hex")})
                  .status,
              0);
    ASSERT_EQ(runProgram("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x1E000",
                                     made.path("boot.bin"), made.path("boot.hex")})
                  .status,
              0);
    std::string boot = readFile(made.path("boot.hex"));
    boot = boot.substr(0, boot.rfind(":00000001FF"));
    writeFile(made.path("merged.hex"), boot + readFile(made.path("app.hex")));
    expectAsThePeers(made.path("merged.hex"), true);
}

// A file that switches between segments and linear addresses and back, with segments whose
// low byte is not 0. objcopy adds the two bases where the last one holds, so only
// python-intelhex is its oracle.
TEST_F(Oracles, SwitchesBetweenSegmentsAndLinearAddresses) {
    std::vector<unsigned> sixteen(16);
    for (unsigned i = 0; i < 16; ++i)
        sixteen[i] = 0xA0 + i;
    std::string hex = made.path("switch.hex");
    writeFile(hex, standardRecord({0x12, 0x34}, 0, 2) + standardRecord(sixteen, 0x0010, 0) +
                       standardRecord({0x00, 0x02}, 0, 4) + standardRecord(sixteen, 0xFFF0, 0) +
                       standardRecord({0x10, 0xF1}, 0, 2) + standardRecord({1, 2, 3}, 0x0100, 0) +
                       standardRecord({0x00, 0x00}, 0, 4) + standardRecord({9}, 0x0005, 0) +
                       standardRecord({0x00, 0x01, 0x23, 0x45}, 0, 5) + eofRecord);
    Loaded loaded;
    ASSERT_NO_FATAL_FAILURE(load(hex, loaded));
    EXPECT_EQ(loaded.info, "lowest 0x5 highest 0x2ffff bytes 36\nstart 0x12345\n");
    EXPECT_EQ(loaded.info, loaded.python);
    EXPECT_TRUE(loaded.flat == loaded.pythonFlat);
    EXPECT_TRUE(loaded.lines == readFile(hex));
}

// The header compiles cleanly in every standard that a loader may be written in, every
// function of it used, with the golden worked example as its array: C89 to C17 and C++98 to C++20,
// by gcc and clang, clang also with -Wpadded and, for C++11 on, -Wzero-as-null-pointer-constant,
// and by MinGW-w64 where it is installed.
TEST(Standards, TheHeaderCompilesStrictlyInEveryStandard) {
    TempDir dir;
    writeFile(dir.path("image.c"), readFile(testsDir + "/golden/worked-example.out"));
    struct Build {
        std::string compiler, standard;
        std::vector<std::string> more;
    };
    std::vector<Build> builds;
    for (const char *standard : {"c89", "c99", "c11", "c17"}) {
        builds.push_back({"gcc", standard, {}});
        builds.push_back({"clang", standard, {"-Wpadded"}});
    }
    for (const char *standard : {"c++98", "c++11", "c++17", "c++20"}) {
        builds.push_back({"g++", standard, {}});
        std::vector<std::string> more = {"-Wpadded"};
        if (std::string(standard) != "c++98")
            more.push_back("-Wzero-as-null-pointer-constant");
        builds.push_back({"clang++", standard, more});
    }
    // The record of 20 bytes, which a host pads after its 8-bit Length.
    for (const char *standard : {"c89", "c17", "c++98", "c++11"})
        for (const char *compiler : {"gcc", "clang"})
            builds.push_back({compiler, standard, {"-DOSTREL_SMALL_RECORD"}});
    if (runProgram("x86_64-w64-mingw32-gcc", {"--version"}).status == 0) {
        for (const char *standard : {"c89", "c99", "c17"})
            builds.push_back({"x86_64-w64-mingw32-gcc", standard, {}});
        for (const char *standard : {"c++98", "c++17"})
            builds.push_back({"x86_64-w64-mingw32-g++", standard, {}});
    }
    for (const Build &build : builds) {
        SCOPED_TRACE(build.compiler + " -std=" + build.standard +
                     (build.more.empty() ? "" : " " + build.more[0]));
        bool cxx = build.standard.rfind("c++", 0) == 0;
        std::vector<std::string> args = build.more;
        for (const std::string &arg :
             {"-std=" + build.standard, std::string("-x"), std::string(cxx ? "c++" : "c"),
              std::string("-I"), includeDir, std::string("-I"), dir.root(), std::string("-c"),
              testsDir + "/loader/freestanding.c", std::string("-o"), dir.path("tool.o")})
            args.push_back(arg);
        Outcome cc = compile(build.compiler, args);
        EXPECT_EQ(cc.status, 0) << cc.errors;
    }
}

// The header on a device, with no C library: every function, compiled freestanding for the
// Cortex-M0 and Cortex-M4 by arm-none-eabi-gcc and for the ATmega328P, whose int and size_t
// are 16 bits, by avr-gcc, also with the record of 20 bytes and, for the ATmega2560, with the
// records read in place from flash. Skipped where a compiler is missing.
TEST(Standards, TheHeaderCompilesFreestandingForDevices) {
    TempDir dir;
    writeFile(dir.path("image.c"), readFile(testsDir + "/golden/worked-example.out"));
    struct Build {
        const char *compiler;
        std::vector<std::string> target;
    };
    const Build builds[] = {
        {"arm-none-eabi-gcc", {"-mcpu=cortex-m0", "-mthumb"}},
        {"arm-none-eabi-gcc", {"-mcpu=cortex-m4", "-mthumb"}},
        {"avr-gcc", {"-mmcu=atmega328p"}},
        {"avr-gcc", {"-mmcu=atmega328p", "-DOSTREL_SMALL_RECORD"}},
        {"avr-gcc", {"-mmcu=atmega2560", "-DOSTREL_RECORDS_IN_PROGMEM"}},
        {"avr-gcc", {"-mmcu=atmega2560", "-DOSTREL_RECORDS_IN_PROGMEM", "-DOSTREL_SMALL_RECORD"}},
    };
    std::string missing;
    for (const Build &build : builds) {
        SCOPED_TRACE(std::string(build.compiler) + " " + build.target[0] +
                     (build.target.size() > 1 ? " " + build.target[1] : ""));
        if (runProgram(build.compiler, {"--version"}).status != 0) {
            missing += std::string(" ") + build.compiler;
            continue;
        }
        for (const char *standard : {"-std=c89", "-std=c11"}) {
            std::vector<std::string> args = build.target;
            for (const std::string &arg :
                 {std::string(standard), std::string("-ffreestanding"), std::string("-nostdlib"),
                  std::string("-I"), includeDir, std::string("-I"), dir.root(), std::string("-c"),
                  testsDir + "/loader/freestanding.c", std::string("-o"), dir.path("device.o")})
                args.push_back(arg);
            Outcome cc = compile(build.compiler, args);
            EXPECT_EQ(cc.status, 0) << standard << cc.errors;
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "not installed:" << missing << " (Debian: gcc-arm-none-eabi, gcc-avr)";
}

// A program that keeps its own INTEL_HEX_RECORD, with OSTREL_OWN_RECORD, as C89 and C++20.
TEST(Standards, AProgramKeepsItsOwnRecordType) {
    TempDir dir;
    writeFile(dir.path("image.c"), readFile(testsDir + "/golden/worked-example.out"));
    for (const char *standard : {"c89", "c++20"}) {
        SCOPED_TRACE(standard);
        bool cxx = std::string(standard) == "c++20";
        Outcome cc =
            compile(cxx ? "c++" : "cc",
                    {std::string("-std=") + standard, "-x", cxx ? "c++" : "c", "-I", includeDir,
                     "-I", dir.root(), testsDir + "/loader/own_record.c", "-o", dir.path("own")});
        ASSERT_EQ(cc.status, 0) << cc.errors;
        EXPECT_EQ(runProgram(dir.path("own"), {}).status, 0);
    }
}

// The loader guide's interface names every function, type, field and constant that the
// header gives a loader, and nothing that it does not: a name ending in _Internal is the
// header's own, and so is its include guard.
std::set<std::string> headerNames(const std::string &header) {
    std::set<std::string> names;
    auto add = [&names](const std::string &name) {
        if (name.size() < 9 || name.compare(name.size() - 9, 9, "_Internal") != 0)
            names.insert(name);
    };
    const std::regex function(R"(OSTREL_FUNCTION_Internal[\w\s\*]*?\b(\w+)\s*\()");
    const std::regex structure(R"(typedef struct \{([^}]*)\}\s*(\w+);)");
    const std::regex field(R"((\w+)(\[\w+\])?;)");
    const std::regex constant(R"(\b(OSTREL_\w+)\s*=)");
    const std::regex macro(R"(#\s*(?:define|ifndef|ifdef)\s+(OSTREL_\w+))");
    for (std::sregex_iterator m(header.begin(), header.end(), function), end; m != end; ++m)
        add((*m)[1]);
    for (std::sregex_iterator m(header.begin(), header.end(), structure), end; m != end; ++m) {
        std::string type = (*m)[2], body = (*m)[1];
        if (type.size() > 9 && type.compare(type.size() - 9, 9, "_Internal") == 0)
            continue;
        add(type);
        std::string code = std::regex_replace(body, std::regex(R"(/\*[^*]*\*/)"), "");
        for (std::sregex_iterator f(code.begin(), code.end(), field), stop; f != stop; ++f)
            add((*f)[1]);
    }
    for (const std::regex *pattern : {&constant, &macro})
        for (std::sregex_iterator m(header.begin(), header.end(), *pattern), end; m != end; ++m)
            if (std::string((*m)[1]).rfind("_H") != std::string((*m)[1]).size() - 2)
                add((*m)[1]);
    return names;
}

std::set<std::string> readmeNames() {
    std::string readme = readFile(testsDir + "/../docs/loader.md");
    size_t start = readme.find("## The interface");
    std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
    section = section.substr(0, section.find("    /* flash.c:"));
    std::set<std::string> names;
    const std::regex code("`([^`]*)`"), word(R"([A-Za-z_]\w*)");
    for (std::sregex_iterator m(section.begin(), section.end(), code), end; m != end; ++m) {
        std::string text = (*m)[1];
        for (std::sregex_iterator w(text.begin(), text.end(), word), stop; w != stop; ++w)
            names.insert((*w)[0]);
    }
    return names;
}

// One version everywhere: the build's, the header's OSTREL_RECORDS_VERSION, the manual's,
// pkg-config's, and a heading of the changelog.
TEST(Version, EveryPlaceGivesTheBuildsVersion) {
    const std::string version = OSTREL_VERSION, build = OSTREL_BUILD_DIR;
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
    std::smatch header;
    const std::string text = readFile(includeDir + "/ostrel/intel_hex_record.h");
    ASSERT_TRUE(
        std::regex_search(text, header, std::regex(R"(#define OSTREL_RECORDS_VERSION (\d+))")));
    EXPECT_EQ(std::stoul(header[1]), major * 10000 + minor * 100 + patch);
    EXPECT_NE(readFile(build + "/Ostrel.1").find(".Os Ostrel " + version + "\n"),
              std::string::npos);
    EXPECT_NE(readFile(build + "/ostrel-records.pc").find("Version: " + version + "\n"),
              std::string::npos);
    EXPECT_NE(readFile(testsDir + "/../CHANGELOG.md").find("\n## [" + version + "]"),
              std::string::npos)
        << "no changelog heading for " << version;
}

TEST(Readme, TheLoaderSectionNamesEveryNameThatTheHeaderGives) {
    std::set<std::string> header = headerNames(readFile(includeDir + "/ostrel/intel_hex_record.h"));
    std::set<std::string> readme = readmeNames();
    for (const char *known : {"ostrelCheckImage", "OSTREL_IMAGE", "badRecord", "OSTREL_DATA",
                              "given", "OSTREL_IMAGE_PAST_TOP", "OSTREL_OWN_RECORD", "Length"})
        EXPECT_EQ(header.count(known), 1u) << known << ": the test does not read the header";
    for (const std::string &name : header)
        EXPECT_EQ(readme.count(name), 1u) << name << " is not in docs/loader.md";
    for (const std::string &name : readme)
        // "ostrel" and "OSTREL_" alone are the prefixes that the section speaks of.
        if ((name.rfind("ostrel", 0) == 0 && name.size() > 6) ||
            (name.rfind("OSTREL_", 0) == 0 && name.size() > 7)) {
            EXPECT_EQ(header.count(name), 1u) << name << " is in docs/loader.md, not the header";
        }
}

// The commit that integration.md's FetchContent example pins holds every file that the
// examples use: a header that gives every name of the loader guide's interface, and
// ostrel_target_hex with its SOURCE and NAME options. Skipped where the source is
// no git checkout, or a shallow one without that commit.
TEST(Readme, TheFetchContentPinHoldsWhatTheExamplesUse) {
    const std::string top = testsDir + "/..";
    std::smatch pin;
    const std::string integration = readFile(top + "/docs/integration.md");
    ASSERT_TRUE(std::regex_search(integration, pin, std::regex(R"(GIT_TAG ([0-9a-f]{40}))")));
    const std::string commit = pin[1];
    if (runProgram("git", {"-C", top, "cat-file", "-e", commit + "^{commit}"}).status != 0)
        GTEST_SKIP() << "the source is no git checkout that holds " << commit;
    Outcome header =
        runProgram("git", {"-C", top, "show", commit + ":include/ostrel/intel_hex_record.h"});
    ASSERT_EQ(header.status, 0) << commit << " holds no loader's header";
    std::set<std::string> pinned = headerNames(header.output);
    for (const std::string &name : readmeNames())
        if ((name.rfind("ostrel", 0) == 0 && name.size() > 6) ||
            (name.rfind("OSTREL_", 0) == 0 && name.size() > 7)) {
            EXPECT_EQ(pinned.count(name), 1u) << name << " is not in the pinned header";
        }
    Outcome generate =
        runProgram("git", {"-C", top, "show", commit + ":cmake/OstrelGenerate.cmake"});
    ASSERT_EQ(generate.status, 0);
    EXPECT_TRUE(
        std::regex_search(generate.output, std::regex(R"(cmake_parse_arguments\(.*SOURCE.*NAME)")))
        << "the pinned ostrel_target_hex has no SOURCE or no NAME";
}

} // namespace
