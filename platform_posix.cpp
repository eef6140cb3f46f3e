// The platform layer on Linux, macOS and the BSDs.
#include "platform.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
