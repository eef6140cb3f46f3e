// The platform layer on Linux, macOS and the BSDs.
#include "platform.h"

#include "ostrel.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

// Files of 2 GiB and more, on a 32-bit system too: the build asks for 64-bit offsets.
static_assert(sizeof(off_t) == 8, "64-bit file sizes and offsets");

static FILE_IDENTITY identityOf(const struct stat &status) {
    return {(std::uint64_t)status.st_dev, (std::uint64_t)status.st_ino};
}

static bool sameFileStatus(const struct stat &a, const struct stat &b) {
    return sameFile(identityOf(a), identityOf(b));
}

void ignoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
    signal(SIGXFSZ, SIG_IGN);
#endif
}

FILE *openSource(const char *path) {
    return fopen(path, "rb");
}

bool isDirectory(FILE *inFile) {
    struct stat source;
    return fstat(fileno(inFile), &source) == 0 && S_ISDIR(source.st_mode);
}

bool namesSource(FILE *inFile, const char *path) {
    struct stat source, dest;
    return fstat(fileno(inFile), &source) == 0 && stat(path, &dest) == 0 &&
           sameFileStatus(source, dest);
}

// What can hold the source's bytes: a regular file or a block device. Anything else (a FIFO,
// a pipe, a character device, a socket) is never read as a destination, since reading would
// take its data.
static bool holdsFiles(const struct stat &status) {
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
}

// Which is asked for only chooses how to open it: what is opened is then looked at itself.
static int openForWriting(const char *path, int *opened) {
    struct stat existing;
    bool readable = !(stat(path, &existing) == 0 && !holdsFiles(existing));
    int descriptor = -1;
    if (readable) {
        *opened = OPENED_NEW;
        descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor == -1 && errno == EEXIST) {
            *opened = OPENED_READABLE;
            descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        }
    }
    if (descriptor == -1) {
        *opened = OPENED_WRITE_ONLY;
        descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    return descriptor;
}

// Whether the open destination is the source, or HEX text: by device and number, or by its
// first bytes, read once whatever size either file reports, where it can hold bytes and can be
// read.
static int judgeDestination(const struct stat &source, int descriptor, const struct stat &dest,
                            int opened, const SOURCE_START &start) {
    if (sameFileStatus(source, dest))
        return DESTINATION_IS_SOURCE;
    if (opened != OPENED_READABLE || !holdsFiles(dest))
        return DESTINATION_OPEN;
    unsigned char first[DESTINATION_START_SIZE];
    return judgeDestinationStart(first, pread(descriptor, first, sizeof first, 0), start);
}

// Held until the destination is closed; a file system without locks goes without.
static void lockDestination(int descriptor) {
    while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR)
        ;
}

// An empty file is not truncated: ext4 takes a truncation to mean that the file is being
// replaced, and then writes it out at its closing, which costs a new file much time.
int openDestination(FILE *inFile, const char *path, SOURCE_START start, FILE **outFile) {
    int opened;
    int descriptor = openForWriting(path, &opened);
    if (descriptor == -1)
        return DESTINATION_FAILED;
    struct stat source, dest;
    int status = DESTINATION_OPEN;
    if (fstat(fileno(inFile), &source) != 0 || fstat(descriptor, &dest) != 0) {
        status = DESTINATION_FAILED;
    } else {
        if (S_ISREG(dest.st_mode))
            lockDestination(descriptor);
        status = judgeDestination(source, descriptor, dest, opened, start);
    }
    if (status == DESTINATION_OPEN && S_ISREG(dest.st_mode) && dest.st_size > 0 &&
        ftruncate(descriptor, 0) != 0)
        status = DESTINATION_FAILED;
    if (status == DESTINATION_OPEN && (*outFile = fdopen(descriptor, "wb")) == nullptr)
        status = DESTINATION_FAILED;
    if (status != DESTINATION_OPEN)
        close(descriptor);
    return status;
}

// The size is what was written, whatever the file reports: a cut to it also frees the blocks
// past the end, which a punched hole does not on ext4.
bool endDestination(FILE *outFile, unsigned long long written) {
    struct stat dest;
    int descriptor = fileno(outFile);
    if (fstat(descriptor, &dest) != 0)
        return false;
    if (!S_ISREG(dest.st_mode) || ftruncate(descriptor, (off_t)written) == 0)
        return true;
    return dest.st_size == (off_t)written;
}

#ifdef __linux__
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

void reserveDestination(FILE *inFile, FILE *outFile) {
    struct stat source, dest;
    struct statfs system;
    int descriptor = fileno(outFile);
    if (fstat(fileno(inFile), &source) != 0 || !S_ISREG(source.st_mode) ||
        fstat(descriptor, &dest) != 0 || !S_ISREG(dest.st_mode) ||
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
    off_t step = stepAfter((off_t)written);
    if (!reserving || (off_t)written + SMALLEST_STEP / 2 <= reservedTo)
        return;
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
#else
void reserveDestination(FILE *, FILE *) {}
void reserveAhead(FILE *, unsigned long long) {}
#endif
