// The reserve of the destination's space on Linux, on the file systems that give it back.
#include "platform.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// The reserve of the run's one destination.
static bool reserving;     // steps are reserved ahead of the writes
static off_t reservedTo;   // the end of what is reserved
static off_t reserveLimit; // the most that the text can take

// The C text of a record is about three times its HEX text: 133 characters for the 45 of a
// record of 16 bytes, more for shorter ones, which the last part of the reserve leaves to
// ordinary writes.
enum { TEXT_PER_HEX = 3 };

// A step is twice what has been written, from 8 MiB to 64 MiB: few and long extents for a
// large file, and no more than a step past the end of a killed run. The next is asked for once
// the writes come within half the smallest step of the reserve's end, far more than one
// chunk's write.
static const off_t SMALLEST_STEP = (off_t)8 << 20, LARGEST_STEP = (off_t)64 << 20;

static off_t stepAfter(off_t written) {
    off_t twice = 2 * written;
    return twice < SMALLEST_STEP ? SMALLEST_STEP : twice > LARGEST_STEP ? LARGEST_STEP : twice;
}

// The file systems that give back, at the cut to the written size, what was reserved past it.
// f_type is a signed int on some 32-bit systems: the magic numbers are compared as 32 bits.
static bool givesReserveBack(const struct statfs &system) {
    std::uint32_t type = (std::uint32_t)system.f_type;
    return type == (std::uint32_t)EXT4_SUPER_MAGIC || type == (std::uint32_t)XFS_SUPER_MAGIC;
}

// The destination that a stopping signal cuts.
static int stoppedDestination = -1;

// A run stopped by a signal ends its file where the writes ended, as a finished run does,
// which gives back the reserve and what an earlier run left past the end; then it ends by the
// signal, as it would have. The file's offset is what was written: the writes are the only
// calls that move it. Only async-signal-safe calls.
static void endAndStop(int stop) {
    off_t written = lseek(stoppedDestination, 0, SEEK_CUR);
    if (written != -1)
        (void)!ftruncate(stoppedDestination, written);
    raise(stop);
}

// The signal, unless it was ignored at the start, ends the run through the cut.
static void cutOnSignal(int stop, const struct sigaction &cut) {
    struct sigaction before;
    if (sigaction(stop, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
        sigaction(stop, &cut, nullptr);
}

// Every signal whose default action ends the run, as Linux lists them, the real-time ones
// among them; not SIGKILL, which can't be caught, nor SIGPIPE and SIGXFSZ, which the run
// ignores so that a refused write is reported.
static const int stops[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Each of them, unless it is ignored (nohup, a shell's background job), cuts the destination
// before it ends the run; the handler is reset as it runs, so its own signal then ends the
// run.
static void cutOnStoppingSignals(int descriptor) {
    stoppedDestination = descriptor;
    struct sigaction cut = {};
    cut.sa_handler = endAndStop;
    cut.sa_flags = SA_RESETHAND;
    sigfillset(&cut.sa_mask);
    for (int stop : stops)
        cutOnSignal(stop, cut);
    for (int stop = SIGRTMIN; stop <= SIGRTMAX; ++stop)
        cutOnSignal(stop, cut);
}

void reserveDestination(FILE *inFile, FILE *outFile) {
    struct stat source, dest;
    struct statfs system;
    int descriptor = fileno(outFile);
    if (fstat(descriptor, &dest) != 0 || !S_ISREG(dest.st_mode))
        return;
    cutOnStoppingSignals(descriptor);
    if (fstat(fileno(inFile), &source) != 0 || !S_ISREG(source.st_mode) ||
        fstatfs(descriptor, &system) != 0 || !givesReserveBack(system))
        return;
    reserving = true;
    reservedTo = 0;
    reserveLimit = source.st_size * TEXT_PER_HEX;
    reserveAhead(outFile, 0);
}

// Reserved, not written: the size stays that of what is written, also if the run is cut. Each
// step is asked for where the last one ended, so that the file system places them in order. A
// refused reserve may have taken part of the space, on a nearly full disk all of it: that is
// given back at once, and no more is asked for.
void reserveAhead(FILE *outFile, unsigned long long written) {
    if (!reserving || (off_t)written + SMALLEST_STEP / 2 <= reservedTo)
        return;
    off_t step = stepAfter((off_t)written);
    off_t end = (off_t)written + step < reserveLimit ? (off_t)written + step : reserveLimit;
    if (end <= reservedTo)
        return;
    if (fallocate(fileno(outFile), FALLOC_FL_KEEP_SIZE, reservedTo, end - reservedTo) != 0) {
        reserving = false;
        (void)!ftruncate(fileno(outFile), (off_t)written);
        return;
    }
    reservedTo = end;
}
