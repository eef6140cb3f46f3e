// Runs the built program as a user does and reads back what it leaves behind.
#ifndef OSTREL_TESTS_SUPPORT_H
#define OSTREL_TESTS_SUPPORT_H

#include <string>
#include <vector>

struct Outcome {
    int status;         // exit status, or -1 when the program did not exit normally
    int signal;         // the signal that ended the program, or 0
    bool stopped;       // whether the program was ended at its time limit
    int group;          // the process group that it ran in, its own
    std::string output; // standard output
    std::string errors; // standard error
};

// The largest file that a program run by the tests may write.
const unsigned long long FILE_SIZE_LIMIT = 1ull << 30;

// Runs a program, found on PATH unless a path is given, with these arguments (argv[0]
// excluded), an empty standard input and files of at most FILE_SIZE_LIMIT bytes, in a process
// group of its own: at the test's time limit (OSTREL_TEST_SECONDS, less a margin, from the
// test's start) the whole group is ended, and the test fails; should the test end first, the
// program ends with it. With outputClosed, standard output is a pipe whose reader has gone,
// and nothing is captured of it.
Outcome runProgram(const std::string &program, const std::vector<std::string> &args,
                   bool outputClosed = false);
// The same, with a time limit of this many seconds from now, which adds no failure of its own.
Outcome runProgramFor(double seconds, const std::string &program,
                      const std::vector<std::string> &args);
// Runs the built program; fails the test if it writes anything to standard error. For the
// Windows build, messages are compared as text: their CR LF line ends become LF.
Outcome runOstrel(const std::vector<std::string> &args, bool outputClosed = false);
#ifndef OSTREL_EMULATOR
// Runs the built program with the faults of tests/faults.cpp, set by their variables
// ("OSTREL_FAIL_STAT=1", say), through the launcher's command where one is given ("nohup").
Outcome runOstrelWithFaults(const std::vector<std::string> &faults,
                            const std::vector<std::string> &args,
                            const std::vector<std::string> &launcher = {});
#endif

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const {
        return dir + "/" + name;
    }
    const std::string &root() const {
        return dir;
    }

  private:
    std::string dir;
};

// A record in standard form, with its checksum and CR LF: its byte count is the data's size.
std::string standardRecord(const std::vector<unsigned> &data, unsigned address, unsigned type,
                           bool lowerCase = false);

// `size` bytes drawn from a generator of this seed, the same on every run.
std::string randomBytes(size_t size, unsigned seed);
// Writes binary as dir/image.bin and has objcopy make dir/image.hex of it, as firmware builds
// make HEX files: 16-byte records, CR LF, extended address records.
Outcome objcopyImage(const TempDir &dir, const std::string &binary);

// Converts hex through the program in a temporary directory.
struct Conversion {
    Outcome run;
    bool created;     // whether the destination exists afterwards
    std::string dest; // the destination's bytes
};
Conversion convert(const std::string &hex);

#endif
