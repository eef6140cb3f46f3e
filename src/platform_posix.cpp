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

// What is written without being read, as reading would take its data: a FIFO, a character
// device, a socket.
static bool isStream(const struct stat &status) {
    return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode);
}

// A destination that this open makes: a regular file, new. A file system that makes no file
// for reading and writing may make one for writing alone.
static int openNew(const char *path, int *opened) {
    *opened = OPENED_NEW;
    int descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor == -1 && errno != EEXIST)
        descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return descriptor;
}

// An existing destination, first opened to be looked at, for writing alone and without
// waiting: so a FIFO is never opened for reading, and one that no one reads yet refuses with
// ENXIO, then is opened to wait for its reader. A stream is kept as it was opened. A regular
// file is opened again, to be read too, or for writing alone where it may only be written; a
// link that names no file yet makes it.
static int openExisting(const char *path, int *opened) {
    *opened = OPENED_STREAM;
    int look = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (look == -1 && errno == ENXIO)
        return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (look == -1 && errno != ENOENT)
        return -1;
    if (look != -1) {
        struct stat kind;
        bool known = fstat(look, &kind) == 0;
        if (known && !S_ISREG(kind.st_mode))
            return look;
        close(look);
        if (!known)
            return -1;
    }
    *opened = OPENED_READABLE;
    int descriptor = open(path, O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor == -1 && errno == EACCES) {
        *opened = OPENED_WRITE_ONLY;
        descriptor = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    }
    return descriptor;
}

// Whether the open destination is what its open was made for: a stream, or else a regular
// file. Every path can name another file by the next call, so what an earlier open saw decides
// nothing: a FIFO that is now a regular file is refused, as it would be written unread, and a
// regular file that is now a FIFO, as this run would be its reader. No C file belongs on a
// block device, which is refused.
static bool isWhatWasOpened(const struct stat &dest, int opened) {
    return opened == OPENED_STREAM ? isStream(dest) : S_ISREG(dest.st_mode);
}

// A read interrupted this many times gives up, as a failed read does: a file system that is
// interrupted on every read would keep the run waiting without end.
enum { READ_INTERRUPTS = 100 };

// The destination's first DESTINATION_READ_SIZE bytes, or all of a shorter file, read after
// read whatever each gives, as FUSE and network file systems may give fewer than asked: their
// count, or -1 when a read fails.
static long long readStart(int descriptor, unsigned char *first) {
    size_t got = 0;
    int interrupts = 0;
    while (got < DESTINATION_READ_SIZE) {
        ssize_t read = pread(descriptor, first + got, DESTINATION_READ_SIZE - got, (off_t)got);
        if (read == 0)
            break;
        if (read < 0 && (errno != EINTR || ++interrupts > READ_INTERRUPTS))
            return -1;
        if (read > 0)
            got += (size_t)read;
    }
    return (long long)got;
}

// A destination opened for writing alone, opened again for reading through its descriptor,
// never its path, which may name another file by now: on Linux, /proc/self/fd checks the
// permissions of the very file that was opened. -1 where that file can't be read: this user
// may not, or, on the other systems, no such way is known.
static int openToRead(int descriptor) {
#ifdef __linux__
    char path[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
    snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
#else
    (void)descriptor;
    errno = EACCES;
    return -1;
#endif
}

// What a destination opened for writing alone gives to be read: its first bytes through a
// descriptor opened for reading the same file, START_NOT_READ when this user may not read it,
// -1 when it can't be opened for reading otherwise or its read fails.
static long long readWriteOnlyStart(int descriptor, unsigned char *first) {
    int reading = openToRead(descriptor);
    if (reading == -1)
        return errno == EACCES ? START_NOT_READ : -1;
    long long got = readStart(reading, first);
    close(reading);
    return got;
}

// The open destination's first bytes, where it was opened to be read and is not the source
// already; then the judgement.
static OUTCOME judgeOpenDestination(const struct stat &source, int descriptor,
                                    const struct stat &dest, int opened,
                                    const SOURCE_START &start) {
    unsigned char first[DESTINATION_READ_SIZE];
    long long got = START_NOT_READ;
    bool same = sameFileStatus(source, dest);
    if (!same && opened == OPENED_READABLE)
        got = readStart(descriptor, first);
    if (!same && opened == OPENED_WRITE_ONLY)
        got = readWriteOnlyStart(descriptor, first);
    return judgeDestination(same, first, got, start);
}

// Whether another process holds flock's lock on the destination, which flock(1) and other runs
// take; else this run holds it until the destination is closed. A file system without such
// locks holds none.
static bool flockHeldElsewhere(int descriptor) {
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return true;
        if (errno != EINTR)
            return false;
    }
    return false;
}

// The same for fcntl's locks, which Linux keeps apart from flock's: an open file description's
// write lock over the whole file, which lockf, fcntl's record locks and other such locks meet.
// On the BSDs and macOS flock's lock and fcntl's are one kind, which flock alone meets.
static bool recordLockHeldElsewhere(int descriptor) {
#ifdef F_OFD_SETLK
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(descriptor, F_OFD_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return true;
        if (errno != EINTR)
            return false;
    }
#else
    (void)descriptor;
#endif
    return false;
}

// Every kind of lock, so that every other holder sees this run's and this run sees theirs. A
// lock that another process holds refuses this run at once, as a wait for it could have no
// end.
static bool lockDestination(int descriptor) {
    return !flockHeldElsewhere(descriptor) && !recordLockHeldElsewhere(descriptor);
}

// A stream is written as one that waits: the look at it did not wait.
static bool waitsToWrite(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL);
    return flags != -1 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

// An empty file is not truncated: ext4 takes a truncation to mean that the file is being
// replaced, and then writes it out at its closing, which costs a new file much time.
OUTCOME openDestination(FILE *inFile, const char *path, SOURCE_START start, FILE **outFile) {
    int opened;
    int descriptor = openNew(path, &opened);
    if (descriptor == -1 && errno == EEXIST)
        descriptor = openExisting(path, &opened);
    if (descriptor == -1)
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    // A mode of 0 is no kind that isWhatWasOpened passes.
    struct stat source, dest = {};
    OUTCOME status = OUTCOME_CANNOT_CREATE_DESTINATION;
    if (fstat(fileno(inFile), &source) == 0 && fstat(descriptor, &dest) == 0 &&
        isWhatWasOpened(dest, opened) &&
        (opened == OPENED_STREAM ? waitsToWrite(descriptor) : lockDestination(descriptor)))
        status = judgeOpenDestination(source, descriptor, dest, opened, start);
    if (status == OUTCOME_OK && S_ISREG(dest.st_mode) && dest.st_size > 0 &&
        ftruncate(descriptor, 0) != 0)
        status = OUTCOME_CANNOT_CREATE_DESTINATION;
    if (status == OUTCOME_OK && (*outFile = fdopen(descriptor, "wb")) == nullptr)
        status = OUTCOME_CANNOT_CREATE_DESTINATION;
    if (status != OUTCOME_OK)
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
