// The platform layer on Linux, macOS and the BSDs.
#include "platform.h"

#include <csignal>
#include <cstring>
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

// Opens the destination for reading and writing, so that its bytes can be compared; for
// writing alone where it is something that is never read, or where it may only be written.
// Which is asked for only chooses how to open it: what is opened is then looked at itself.
static int openForWriting(const char *path, bool *readable) {
    struct stat existing;
    *readable = !(stat(path, &existing) == 0 && !holdsFiles(existing));
    int descriptor = -1;
    if (*readable)
        descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor == -1) {
        *readable = false;
        descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    return descriptor;
}

// Whether the destination starts with the source's start: all of it for a regular file; for
// a block device as much as it holds, as a loop device ends at the file's last whole sector.
static bool startsAsSource(int descriptor, const SOURCE_START &start, bool device) {
    unsigned char piece[4096];
    size_t compared = 0;
    while (compared < start.size) {
        size_t wanted = start.size - compared < sizeof piece ? start.size - compared : sizeof piece;
        ssize_t got = pread(descriptor, piece, wanted, (off_t)compared);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (memcmp(piece, start.bytes + compared, (size_t)got) != 0)
            return false;
        compared += (size_t)got;
    }
    return compared == start.size || (device && compared > 0);
}

// Whether the open destination is the source: by its numbers, or, where it could be the
// source and can be read, by its bytes.
static bool isSource(const struct stat &source, int descriptor, const struct stat &dest,
                     bool readable, const SOURCE_START &start) {
    if (sameFileStatus(source, dest))
        return true;
    bool couldBe =
        holdsFiles(source) &&
        (S_ISBLK(dest.st_mode) || (S_ISREG(dest.st_mode) && dest.st_size == source.st_size));
    return couldBe && readable && start.size > 0 &&
           startsAsSource(descriptor, start, S_ISBLK(dest.st_mode));
}

// An empty file is not truncated: ext4 takes a truncation to mean that the file is being
// replaced, and then writes it out at its closing, which costs a new file much time.
int openDestination(FILE *inFile, const char *path, SOURCE_START start, FILE **outFile) {
    bool readable;
    int descriptor = openForWriting(path, &readable);
    if (descriptor == -1)
        return DESTINATION_FAILED;
    struct stat source, dest;
    int status = DESTINATION_OPEN;
    if (fstat(fileno(inFile), &source) != 0 || fstat(descriptor, &dest) != 0)
        status = DESTINATION_FAILED;
    else if (isSource(source, descriptor, dest, readable, start))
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
// Whether reserveDestination asked for a reserve, which releaseDestination then gives back.
static bool reserveTried;

// The C text of a record is about three times its HEX text: 133 characters for the 45 of a
// record of 16 bytes, more for shorter ones, which the last part of the reserve leaves to
// ordinary writes.
enum { TEXT_PER_HEX = 3 };

void reserveDestination(FILE *inFile, FILE *outFile) {
    struct stat source, dest;
    struct statfs system;
    int descriptor = fileno(outFile);
    if (fstat(fileno(inFile), &source) != 0 || !S_ISREG(source.st_mode) ||
        fstat(descriptor, &dest) != 0 || !S_ISREG(dest.st_mode) ||
        fstatfs(descriptor, &system) != 0 || system.f_type == TMPFS_MAGIC)
        return;
    // Reserved, not written: the size stays that of what is written, also if the run is cut.
    // A refused reserve may have taken part of the space, on a nearly full disk all of it:
    // that is given back at once, and what is left of any reserve at the closing.
    reserveTried = true;
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, source.st_size * TEXT_PER_HEX) != 0)
        releaseDestination(outFile);
}

// A truncation to the size that the file has frees the blocks past its end, which a punched
// hole does not on ext4; also those that a run killed after its reserve left.
void releaseDestination(FILE *outFile) {
    struct stat dest;
    int descriptor = fileno(outFile);
    if (reserveTried && fstat(descriptor, &dest) == 0)
        (void)!ftruncate(descriptor, dest.st_size);
    reserveTried = false;
}
#else
void reserveDestination(FILE *, FILE *) {}
void releaseDestination(FILE *) {}
#endif
