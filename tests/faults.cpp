// Faults put into Ostrel's calls to the C library, loaded with LD_PRELOAD by the tests:
// - OSTREL_FAIL_READ_AFTER=N: reading fails, as on a bad disk, once N bytes have been read;
// - OSTREL_FAIL_STAT=1: every stat of a path fails, so that only the check that Ostrel makes
//   on the open destination can see that it is the source.
// The library defines fread and stat itself: the fortified inline forms of the headers stand
// in the way.
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

size_t bytesGiven;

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

extern "C" int stat(const char *path, struct stat *status) noexcept {
    typedef int STAT(const char *, struct stat *);
    static STAT *realStat = real<STAT>("stat");
    if (getenv("OSTREL_FAIL_STAT") != nullptr) {
        errno = ENOENT;
        return -1;
    }
    return realStat(path, status);
}
