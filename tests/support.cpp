#include "support.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ostrel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A pipe's writing end, its reader closed.
static int closedPipe() {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

// The test's own start, from which its time limit counts.
static const std::chrono::steady_clock::time_point testStart = std::chrono::steady_clock::now();

// The test is the subreaper of its programs' orphans, so that a group that is ended at its
// time limit can be waited for whole.
[[maybe_unused]] static const int subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1);

// Runs the program until it exits or the deadline passes; at the deadline its whole group is
// killed and waited for.
static Outcome runUntil(std::chrono::steady_clock::time_point deadline, const std::string &program,
                        const std::vector<std::string> &args, bool outputClosed) {
    TempDir capture;
    std::string outPath = capture.path("stdout"), errPath = capture.path("stderr");
    pid_t parent = getpid();
    // Made before the fork: the child of a test with threads must not allocate, as another
    // thread may have held the allocator's lock at the fork.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        // Ended should the test end without ending it, as when its runner kills it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out =
            outputClosed ? closedPipe() : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        // Every signal as a shell's foreground command gets it: a test's runner, or a shell
        // that started it in the background, may have ignored or blocked some.
        for (int each = 1; each < NSIG; ++each)
            signal(each, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // No program under test writes a gigabyte: one that writes without end, as a planted
        // fault may, fails its write there instead of filling the disk.
        struct rlimit fileSize = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        // A run that a test ends by a signal leaves no core file behind.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    // Set here too, so that the group is the program's before the watch can end it.
    setpgid(pid, pid);
    std::mutex watched;
    std::condition_variable exited;
    bool done = false, stopped = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(watched);
        if (!exited.wait_until(lock, deadline, [&] { return done; })) {
            stopped = true;
            kill(-pid, SIGKILL);
        }
    });
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) == -1 && errno == EINTR)
        ;
    {
        std::lock_guard<std::mutex> lock(watched);
        done = true;
    }
    exited.notify_one();
    watch.join();
    if (stopped) {
        // Every process of the group is this test's to wait for, orphans among them.
        while (waitpid(-pid, nullptr, 0) > 0 || errno == EINTR)
            ;
    }
    Outcome run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    run.stopped = stopped;
    run.group = pid;
    run.output = readFile(outPath);
    run.errors = readFile(errPath);
    return run;
}

Outcome runProgram(const std::string &program, const std::vector<std::string> &args,
                   bool outputClosed) {
    // Ended half a minute before the test's runner would end the test, so that the test
    // says which program it was.
    auto deadline = testStart + std::chrono::seconds(OSTREL_TEST_SECONDS - 30);
    Outcome run = runUntil(deadline, program, args, outputClosed);
    EXPECT_FALSE(run.stopped) << program << " was still running at the test's time limit";
    return run;
}

Outcome runProgramFor(double seconds, const std::string &program,
                      const std::vector<std::string> &args) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    return runUntil(deadline, program, args, false);
}

// Runs the program under test: the native build, or the Windows build through an emulator.
// The program never writes to standard error, so anything there is a fault: a sanitizer's
// report among them.
Outcome runOstrel(const std::vector<std::string> &args, bool outputClosed) {
#ifdef OSTREL_WINDOWS
    // Wine takes the arguments and file names in the locale's character set: UTF-8 holds all.
    setenv("LC_ALL", "C.UTF-8", 1);
    // Nor do the tests fill the desktop's menus in HOME, as Wine's menu builder would.
    const char *overrides = getenv("WINEDLLOVERRIDES");
    if (overrides == nullptr || strstr(overrides, "winemenubuilder") == nullptr)
        setenv("WINEDLLOVERRIDES",
               (std::string("winemenubuilder.exe=d") + (overrides != nullptr ? ";" : "") +
                (overrides != nullptr ? overrides : ""))
                   .c_str(),
               1);
#endif
#ifdef OSTREL_EMULATOR
    std::vector<std::string> command = {OSTREL_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    Outcome run = runProgram(OSTREL_EMULATOR, command, outputClosed);
#ifdef OSTREL_WINDOWS
    // Wine, loaded, now and then fails to start a program by itself: status 1, nothing on
    // standard output and its reason on standard error. Ostrel gives status 1 only with a
    // message, and writes nothing to standard error, so such a start is Wine's alone and is
    // made once more; a second failure stands.
    if (run.status == 1 && run.output.empty() && !run.errors.empty() && !outputClosed) {
        std::cerr << "Wine failed to start Ostrel.exe, which is started again: " << run.errors;
        run = runProgram(OSTREL_EMULATOR, command);
    }
#endif
#else
    Outcome run = runProgram(OSTREL_BINARY, args, outputClosed);
#endif
#ifdef OSTREL_WINDOWS
    // Windows' standard output is in text mode: its messages end in CR LF.
    for (size_t at; (at = run.output.find("\r\n")) != std::string::npos;)
        run.output.erase(at, 1);
#endif
    EXPECT_EQ(run.errors, "") << "standard error of Ostrel";
    return run;
}

#ifndef OSTREL_EMULATOR
Outcome runOstrelWithFaults(const std::vector<std::string> &faults,
                            const std::vector<std::string> &args,
                            const std::vector<std::string> &launcher) {
    // A build with AddressSanitizer wants its run time first, which the preload comes before.
    std::vector<std::string> command = launcher;
    command.insert(command.end(),
                   {"env", "LD_PRELOAD=" OSTREL_FAULTS, "ASAN_OPTIONS=verify_asan_link_order=0"});
    command.insert(command.end(), faults.begin(), faults.end());
    command.push_back(OSTREL_BINARY);
    command.insert(command.end(), args.begin(), args.end());
    std::string program = command.front();
    command.erase(command.begin());
    Outcome run = runProgram(program, command);
    EXPECT_EQ(run.errors, "") << "standard error of Ostrel";
    return run;
}
#endif

std::string standardRecord(const std::vector<unsigned> &data, unsigned address, unsigned type,
                           bool lowerCase) {
    std::vector<unsigned> bytes = {(unsigned)data.size(), address >> 8 & 0xff, address & 0xff,
                                   type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned byte : bytes)
        sum += byte;
    bytes.push_back(-sum & 0xff);
    std::string line = ":";
    char digits[3];
    for (unsigned byte : bytes) {
        snprintf(digits, sizeof digits, lowerCase ? "%02x" : "%02X", byte);
        line += digits;
    }
    return line + "\r\n";
}

std::string randomBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char &byte : bytes)
        byte = (char)(random() & 0xff);
    return bytes;
}

Outcome objcopyImage(const TempDir &dir, const std::string &binary) {
    writeFile(dir.path("image.bin"), binary);
    return runProgram("objcopy",
                      {"-I", "binary", "-O", "ihex", dir.path("image.bin"), dir.path("image.hex")});
}

Conversion convert(const std::string &hex) {
    TempDir dir;
    writeFile(dir.path("in.hex"), hex);
    Conversion result;
    result.run = runOstrel({dir.path("in.hex"), dir.path("out.c")});
    result.created = fileExists(dir.path("out.c"));
    result.dest = readFile(dir.path("out.c"));
    return result;
}
