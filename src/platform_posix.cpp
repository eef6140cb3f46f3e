// The platform layer on Linux, macOS and the BSDs.
#include "platform.h"

#include "ostrel.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

// Whether the open destination is the source: by device and number, or by its first bytes, read
// once whatever size either file reports, where it can hold the source's bytes and can be read.
static bool isSource(const struct stat &source, int descriptor, const struct stat &dest, int opened,
                     const SOURCE_START &start) {
    if (sameFileStatus(source, dest))
        return true;
    if (opened != OPENED_READABLE || !holdsFiles(dest) || start.size == 0)
        return false;
    unsigned char first[SOURCE_START_SIZE];
    ssize_t got = pread(descriptor, first, start.size, 0);
    return got >= 0 && startsAsSource(first, (size_t)got, start);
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
    if (fstat(fileno(inFile), &source) != 0 || fstat(descriptor, &dest) != 0)
        status = DESTINATION_FAILED;
    else if (isSource(source, descriptor, dest, opened, start))
        status = DESTINATION_IS_SOURCE;
    else if (S_ISREG(dest.st_mode) && dest.st_size > 0 && ftruncate(descriptor, 0) != 0)
        status = DESTINATION_FAILED;
    else if ((*outFile = fdopen(descriptor, "wb")) == nullptr)
        status = DESTINATION_FAILED;
    if (status != DESTINATION_OPEN)
        close(descriptor);
    return status;
}

#ifdef __linux__
// The reserve of the run's one destination.
static bool reserving;     // steps are reserved ahead of the writes
static bool reserveTried;  // a reserve was asked for, which releaseDestination gives back
static off_t reservedTo;   // the end of what is reserved
static off_t reserveLimit; // the most that the text can take

// The C text of a record is about three times its HEX text: 133 characters for the 45 of a
// record of 16 bytes, more for shorter ones, which the last part of the reserve leaves to
// ordinary writes.
enum { TEXT_PER_HEX = 3 };

// What is reserved ahead of the writes: at least half a step, at most a step, which is all
// that a killed run can leave past the file's end.
static const off_t RESERVE_STEP = (off_t)8 << 20;

void reserveDestination(FILE *inFile, FILE *outFile) {
    struct stat source, dest;
    struct statfs system;
    int descriptor = fileno(outFile);
    if (fstat(fileno(inFile), &source) != 0 || !S_ISREG(source.st_mode) ||
        fstat(descriptor, &dest) != 0 || !S_ISREG(dest.st_mode) ||
        fstatfs(descriptor, &system) != 0 || system.f_type == TMPFS_MAGIC ||
        system.f_type == BTRFS_SUPER_MAGIC)
        return;
    reserving = true;
    reservedTo = 0;
    reserveLimit = source.st_size * TEXT_PER_HEX;
    reserveAhead(outFile, 0);
}

// Reserved, not written: the size stays that of what is written, also if the run is cut. A
// refused reserve may have taken part of the space, on a nearly full disk all of it: that is
// given back at once, and no more is asked for.
void reserveAhead(FILE *outFile, unsigned long long written) {
    if (!reserving || (off_t)written + RESERVE_STEP / 2 <= reservedTo)
        return;
    off_t end =
        (off_t)written + RESERVE_STEP < reserveLimit ? (off_t)written + RESERVE_STEP : reserveLimit;
    if (end <= reservedTo)
        return;
    reserveTried = true;
    if (fallocate(fileno(outFile), FALLOC_FL_KEEP_SIZE, reservedTo, end - reservedTo) != 0) {
        reserving = false;
        releaseDestination(outFile);
        return;
    }
    reservedTo = end;
}

// A truncation to the size that the file has frees the blocks past its end, which a punched
// hole does not on ext4; also those that an earlier killed run left.
void releaseDestination(FILE *outFile) {
    struct stat dest;
    int descriptor = fileno(outFile);
    if (reserveTried && fstat(descriptor, &dest) == 0)
        (void)!ftruncate(descriptor, dest.st_size);
    reserveTried = false;
}
#else
void reserveDestination(FILE *, FILE *) {}
void reserveAhead(FILE *, unsigned long long) {}
void releaseDestination(FILE *) {}
#endif
