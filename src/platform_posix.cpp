// The platform layer on Linux, macOS and the BSDs.
#include "platform.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

static FILE_IDENTITY identityOf(const struct stat &status) {
#ifdef __APPLE__
    const struct timespec &modified = status.st_mtimespec;
#else
    const struct timespec &modified = status.st_mtim;
#endif
    return {(std::uint64_t)status.st_dev, (std::uint64_t)status.st_ino,
            (std::uint64_t)status.st_size, (std::int64_t)modified.tv_sec,
            (std::uint32_t)modified.tv_nsec};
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

// An empty file is not truncated: ext4 takes a truncation to mean that the file is being
// replaced, and then writes it out at its closing, which costs a new file much time.
int openDestination(FILE *inFile, const char *path, FILE **outFile) {
    int descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor == -1)
        return DESTINATION_FAILED;
    struct stat source, dest;
    int status = DESTINATION_OPEN;
    if (fstat(fileno(inFile), &source) != 0 || fstat(descriptor, &dest) != 0)
        status = DESTINATION_FAILED;
    else if (sameFileStatus(source, dest))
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
// What reserveDestination reserved past the file's start, to give back what is not written.
static off_t reserved;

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
    off_t wanted = source.st_size * TEXT_PER_HEX;
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, wanted) == 0)
        reserved = wanted;
    else
        fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, wanted);
}

void releaseDestination(FILE *outFile) {
    struct stat dest;
    int descriptor = fileno(outFile);
    // A truncation to the size that the file has frees the blocks past its end.
    if (reserved > 0 && fstat(descriptor, &dest) == 0 && dest.st_size < reserved)
        (void)!ftruncate(descriptor, dest.st_size);
    reserved = 0;
}
#else
void reserveDestination(FILE *, FILE *) {}
void releaseDestination(FILE *) {}
#endif
