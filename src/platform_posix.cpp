// The platform layer on Linux, macOS and the BSDs.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The open destination's first bytes, read once whatever size either file reports, where it
// can hold bytes and can be read and is not the source already; then the judgement.
static int judgeOpenDestination(const struct stat &source, int descriptor, const struct stat &dest,
                                int opened, const SOURCE_START &start) {
    unsigned char first[DESTINATION_START_SIZE];
    long long got = START_NOT_READ;
    bool same = sameFileStatus(source, dest);
    if (!same && opened == OPENED_READABLE && holdsFiles(dest))
        got = pread(descriptor, first, sizeof first, 0);
    return judgeDestination(same, first, got, start);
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
        status = judgeOpenDestination(source, descriptor, dest, opened, start);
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
