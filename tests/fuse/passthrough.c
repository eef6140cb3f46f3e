/* A FUSE file system for the tests that shows a folder as it is, but numbers its files itself,
 * as libfuse does without use_ino, and as many FUSE file systems do: one file, two numbers.
 *   passthrough <folder> <mount point> [view options...] [FUSE options...]
 * The view options make it show its files as FUSE file systems can go wrong:
 *   --size=+1, --size=-1, --size=4k, --size=0  report each file's size one byte more, one
 *                    less, rounded up to 4 KiB, or as 0, whatever its bytes
 *   --direct-io      reads bypass the kernel's cache, and with it the size it knows
 *   --keep-cache     the kernel keeps what it read of a file across opens, also after the
 *                    file was rewritten in place beneath the view
 *   --offset=N       each file is shown from its byte N on, as a loop device with -o shows it
 *   --read-fails     every read fails with EIO
 *   --short-reads=N  each read gives at most N bytes, passed on as they are (direct I/O)
 *   --no-read-write  a file can't be opened or made for reading and writing, only for one
 *   --no-truncate    a file can't be truncated
 * (Debian: libfuse3-dev, fuse3.) */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char root[PATH_MAX];
static const char *sizeShown = "";
static int directIo, keepCache, readFails, noReadWrite, noTruncate;
static off_t shownFrom;
static size_t readAtMost;

static void under(char *out, const char *path) {
    snprintf(out, PATH_MAX, "%s%s", root, path);
}

static int fail(void) {
    return -errno;
}

static int getattrOf(const char *path, struct stat *status, struct fuse_file_info *info) {
    char real[PATH_MAX];
    under(real, path);
    int got = info != NULL ? fstat((int)info->fh, status) : lstat(real, status);
    if (got != 0)
        return fail();
    if (S_ISREG(status->st_mode)) {
        status->st_size = status->st_size > shownFrom ? status->st_size - shownFrom : 0;
        if (strcmp(sizeShown, "+1") == 0)
            status->st_size += 1;
        else if (strcmp(sizeShown, "-1") == 0 && status->st_size > 0)
            status->st_size -= 1;
        else if (strcmp(sizeShown, "4k") == 0)
            status->st_size = (status->st_size + 4095) / 4096 * 4096;
        else if (strcmp(sizeShown, "0") == 0)
            status->st_size = 0;
    }
    return 0;
}

/* Refuses what the view's options refuse; else lets the real file decide. */
static int refused(int flags) {
    return noReadWrite && (flags & O_ACCMODE) == O_RDWR ? -EACCES : 0;
}

/* Opens the real file for the view, as its options say. */
static int openAs(const char *path, int flags, mode_t mode, struct fuse_file_info *info) {
    char real[PATH_MAX];
    under(real, path);
    if (refused(flags) != 0)
        return refused(flags);
    info->direct_io = (unsigned)(directIo || readAtMost > 0);
    info->keep_cache = (unsigned)keepCache;
    int descriptor = open(real, flags, mode);
    if (descriptor == -1)
        return fail();
    info->fh = (unsigned long)descriptor;
    return 0;
}

static int openOf(const char *path, struct fuse_file_info *info) {
    return openAs(path, info->flags, 0, info);
}

static int createOf(const char *path, mode_t mode, struct fuse_file_info *info) {
    return openAs(path, info->flags | O_CREAT, mode, info);
}

static int readOf(const char *path, char *buffer, size_t size, off_t offset,
                  struct fuse_file_info *info) {
    (void)path;
    if (readFails)
        return -EIO;
    if (readAtMost > 0 && size > readAtMost)
        size = readAtMost;
    ssize_t got = pread((int)info->fh, buffer, size, offset + shownFrom);
    return got >= 0 ? (int)got : fail();
}

static int writeOf(const char *path, const char *buffer, size_t size, off_t offset,
                   struct fuse_file_info *info) {
    (void)path;
    ssize_t put = pwrite((int)info->fh, buffer, size, offset + shownFrom);
    return put >= 0 ? (int)put : fail();
}

static int truncateOf(const char *path, off_t size, struct fuse_file_info *info) {
    char real[PATH_MAX];
    under(real, path);
    if (noTruncate)
        return -EPERM;
    int done = info != NULL ? ftruncate((int)info->fh, size + shownFrom)
                            : truncate(real, size + shownFrom);
    return done == 0 ? 0 : fail();
}

static int fallocateOf(const char *path, int mode, off_t offset, off_t size,
                       struct fuse_file_info *info) {
    (void)path;
    return fallocate((int)info->fh, mode, offset + shownFrom, size) == 0 ? 0 : fail();
}

static int releaseOf(const char *path, struct fuse_file_info *info) {
    (void)path;
    close((int)info->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = getattrOf,
    .open = openOf,
    .create = createOf,
    .read = readOf,
    .write = writeOf,
    .truncate = truncateOf,
    .fallocate = fallocateOf,
    .release = releaseOf,
};

/* Takes the view's options out of argv, leaving FUSE's; false for an unknown one. */
static int takeViewOptions(int *argc, char *argv[]) {
    int kept = 1;
    for (int at = 1; at < *argc; ++at) {
        if (strncmp(argv[at], "--size=", 7) == 0)
            sizeShown = argv[at] + 7;
        else if (strcmp(argv[at], "--direct-io") == 0)
            directIo = 1;
        else if (strcmp(argv[at], "--keep-cache") == 0)
            keepCache = 1;
        else if (strncmp(argv[at], "--offset=", 9) == 0)
            shownFrom = (off_t)atoll(argv[at] + 9);
        else if (strncmp(argv[at], "--short-reads=", 14) == 0)
            readAtMost = (size_t)atoll(argv[at] + 14);
        else if (strcmp(argv[at], "--read-fails") == 0)
            readFails = 1;
        else if (strcmp(argv[at], "--no-read-write") == 0)
            noReadWrite = 1;
        else if (strcmp(argv[at], "--no-truncate") == 0)
            noTruncate = 1;
        else if (strncmp(argv[at], "--", 2) == 0)
            return 0;
        else
            argv[kept++] = argv[at];
    }
    *argc = kept;
    return 1;
}

int main(int argc, char *argv[]) {
    if (!takeViewOptions(&argc, argv) || argc < 3 || realpath(argv[1], root) == NULL) {
        fprintf(stderr, "usage: passthrough <folder> <mount point> [view options...] [FUSE "
                        "options...]\n");
        return 2;
    }
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
