// Faults put into Ostrel's calls to the C library, loaded with LD_PRELOAD by the tests:
// - OSTREL_FAIL_READ_AFTER=N: reading fails, as on a bad disk, once N bytes have been read;
// - OSTREL_FAIL_STAT=1: every stat of a path fails, so that only the check that Ostrel makes
//   on the open destination can see that it is the source;
// - OSTREL_FAIL_READ_WRITE=1: a file cannot be opened for reading and writing, as one that may
//   only be written, so that the destination is opened for writing alone;
// - OSTREL_FAIL_DESTINATION_FSTAT=1, OSTREL_FAIL_TRUNCATE=1: fstat of the destination (the file
//   opened with O_CREAT), or any ftruncate, fails with EIO;
// - OSTREL_KILL_AT_WRITE=N: the process is killed, as by kill -9, as it makes its Nth write to
//   the destination, the first N - 1 done;
// - OSTREL_FAIL_FALLOCATE=1: the first fallocate fails with ENOSPC, as on a full disk, and the
//   later ones are the system's;
// - OSTREL_STOP_AT_BYTE=N with OSTREL_STOP_SIGNAL=S: signal S is raised, as by kill -S, as the
//   process makes its first write to the destination once N bytes or more are written;
// - OSTREL_INTERRUPT_READS=N: the first N preads fail with EINTR, as on a file system whose
//   reads a signal keeps cutting short;
// - OSTREL_FAIL_FLOCK=1, OSTREL_FAIL_RECORD_LOCKS=1: flock, or fcntl's locks, fail with
//   ENOLCK, as on a file system without them;
// - OSTREL_RETARGET_AT_OPEN=N:TARGET: just before the process's Nth call to open, the
//   symbolic link that the call names is made to name TARGET instead, as by another process
//   between two calls.
// The library defines these functions itself: the fortified inline forms of the headers stand
// in the way.
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

size_t bytesGiven;
unsigned long writesMade;        // to the destination
unsigned long long bytesWritten; // to the destination
int destination = -1;            // the descriptor that the last open for writing gave
unsigned long opensMade;

bool faulted(const char *name) {
    return getenv(name) != nullptr;
}

template <typename FUNCTION> FUNCTION *real(const char *name) {
    return (FUNCTION *)dlsym(RTLD_NEXT, name);
}

// From now on the stream's descriptor reads a folder, which fails with EISDIR: a real failed
// read, which the stream reports through ferror.
void breakStream(FILE *stream) {
    int folder = open("/", O_RDONLY | O_DIRECTORY);
    dup2(folder, fileno(stream));
    close(folder);
}

// Makes the link at path name the target of OSTREL_RETARGET_AT_OPEN at its open, at once:
// a new link is renamed over it.
void retargetAtOpen(const char *path) {
    const char *retarget = getenv("OSTREL_RETARGET_AT_OPEN");
    char *target = nullptr;
    if (retarget == nullptr || ++opensMade != strtoul(retarget, &target, 10) || *target != ':')
        return;
    std::string replacement = std::string(path) + ".retarget";
    if (symlink(target + 1, replacement.c_str()) != 0 || rename(replacement.c_str(), path) != 0)
        abort();
}

// The first OSTREL_INTERRUPT_READS reads fail.
bool interruptsRead() {
    static unsigned long interrupted;
    const char *interrupts = getenv("OSTREL_INTERRUPT_READS");
    if (interrupts == nullptr || interrupted >= strtoul(interrupts, nullptr, 10))
        return false;
    ++interrupted;
    errno = EINTR;
    return true;
}

} // namespace

extern "C" size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
    typedef size_t FREAD(void *, size_t, size_t, FILE *);
    static FREAD *realRead = real<FREAD>("fread");
    const char *after = getenv("OSTREL_FAIL_READ_AFTER");
    if (after == nullptr || size != 1)
        return realRead(buffer, size, count, stream);
    size_t limit = strtoull(after, nullptr, 10);
    size_t room = limit > bytesGiven ? limit - bytesGiven : 0;
    size_t got = realRead(buffer, 1, count < room ? count : room, stream);
    bytesGiven += got;
    if (got < count && bytesGiven == limit) {
        breakStream(stream);
        got += realRead((char *)buffer + got, 1, count - got, stream);
    }
    return got;
}

extern "C" size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream) {
    typedef size_t FWRITE(const void *, size_t, size_t, FILE *);
    static FWRITE *realWrite = real<FWRITE>("fwrite");
    const char *killAt = getenv("OSTREL_KILL_AT_WRITE");
    const char *stopAt = getenv("OSTREL_STOP_AT_BYTE"), *stop = getenv("OSTREL_STOP_SIGNAL");
    if (fileno(stream) != destination)
        return realWrite(buffer, size, count, stream);
    if (killAt != nullptr && ++writesMade == strtoul(killAt, nullptr, 10))
        raise(SIGKILL);
    static bool stopped;
    if (stopAt != nullptr && stop != nullptr && !stopped &&
        bytesWritten >= strtoull(stopAt, nullptr, 10)) {
        stopped = true;
        raise((int)strtol(stop, nullptr, 10));
    }
    size_t put = realWrite(buffer, size, count, stream);
    bytesWritten += put * size;
    return put;
}

extern "C" int stat(const char *path, struct stat *status) noexcept {
    typedef int STAT(const char *, struct stat *);
    static STAT *realStat = real<STAT>("stat");
    if (getenv("OSTREL_FAIL_STAT") != nullptr) {
        errno = ENOENT;
        return -1;
    }
    return realStat(path, status);
}

extern "C" int open(const char *path, int flags, ...) {
    typedef int OPEN(const char *, int, ...);
    static OPEN *realOpen = real<OPEN>("open");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    retargetAtOpen(path);
    if (faulted("OSTREL_FAIL_READ_WRITE") && (flags & O_ACCMODE) == O_RDWR) {
        errno = EACCES;
        return -1;
    }
    int descriptor = realOpen(path, flags, mode);
    if (descriptor != -1 && (flags & O_ACCMODE) != O_RDONLY)
        destination = descriptor;
    return descriptor;
}

extern "C" int fstat(int descriptor, struct stat *status) noexcept {
    typedef int FSTAT(int, struct stat *);
    static FSTAT *realFstat = real<FSTAT>("fstat");
    if (faulted("OSTREL_FAIL_DESTINATION_FSTAT") && descriptor == destination) {
        errno = EIO;
        return -1;
    }
    return realFstat(descriptor, status);
}

extern "C" int ftruncate(int descriptor, off_t size) noexcept {
    typedef int FTRUNCATE(int, off_t);
    static FTRUNCATE *realTruncate = real<FTRUNCATE>("ftruncate");
    if (faulted("OSTREL_FAIL_TRUNCATE")) {
        errno = EIO;
        return -1;
    }
    return realTruncate(descriptor, size);
}

extern "C" int fallocate(int descriptor, int mode, off_t offset, off_t size) {
    typedef int FALLOCATE(int, int, off_t, off_t);
    static FALLOCATE *realFallocate = real<FALLOCATE>("fallocate");
    static bool failed;
    if (faulted("OSTREL_FAIL_FALLOCATE") && !failed) {
        failed = true;
        errno = ENOSPC;
        return -1;
    }
    return realFallocate(descriptor, mode, offset, size);
}

extern "C" ssize_t pread(int descriptor, void *buffer, size_t count, off_t offset) {
    typedef ssize_t PREAD(int, void *, size_t, off_t);
    static PREAD *realPread = real<PREAD>("pread");
    return interruptsRead() ? -1 : realPread(descriptor, buffer, count, offset);
}

extern "C" int flock(int descriptor, int operation) noexcept {
    typedef int FLOCK(int, int);
    static FLOCK *realFlock = real<FLOCK>("flock");
    if (faulted("OSTREL_FAIL_FLOCK")) {
        errno = ENOLCK;
        return -1;
    }
    return realFlock(descriptor, operation);
}

// Every command's argument is an int or a pointer, which the system reads alike.
extern "C" int fcntl(int descriptor, int command, ...) {
    typedef int FCNTL(int, int, ...);
    static FCNTL *realFcntl = real<FCNTL>("fcntl");
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    bool locks = command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
                 command == F_OFD_SETLKW;
    if (locks && faulted("OSTREL_FAIL_RECORD_LOCKS")) {
        errno = ENOLCK;
        return -1;
    }
    return realFcntl(descriptor, command, argument);
}
