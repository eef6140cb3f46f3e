/* A FUSE file system for the tests that shows a folder as it is, but numbers its files itself,
 * as libfuse does without use_ino, and as many FUSE file systems do: one file, two numbers.
 *   passthrough <folder> <mount point> [FUSE options...]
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
    return got == 0 ? 0 : fail();
}

static int openOf(const char *path, struct fuse_file_info *info) {
    char real[PATH_MAX];
    under(real, path);
    int descriptor = open(real, info->flags);
    if (descriptor == -1)
        return fail();
    info->fh = (unsigned long)descriptor;
    return 0;
}

static int createOf(const char *path, mode_t mode, struct fuse_file_info *info) {
    char real[PATH_MAX];
    under(real, path);
    int descriptor = open(real, info->flags | O_CREAT, mode);
    if (descriptor == -1)
        return fail();
    info->fh = (unsigned long)descriptor;
    return 0;
}

static int readOf(const char *path, char *buffer, size_t size, off_t offset,
                  struct fuse_file_info *info) {
    (void)path;
    ssize_t got = pread((int)info->fh, buffer, size, offset);
    return got >= 0 ? (int)got : fail();
}

static int writeOf(const char *path, const char *buffer, size_t size, off_t offset,
                   struct fuse_file_info *info) {
    (void)path;
    ssize_t put = pwrite((int)info->fh, buffer, size, offset);
    return put >= 0 ? (int)put : fail();
}

static int truncateOf(const char *path, off_t size, struct fuse_file_info *info) {
    char real[PATH_MAX];
    under(real, path);
    int done = info != NULL ? ftruncate((int)info->fh, size) : truncate(real, size);
    return done == 0 ? 0 : fail();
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
    .release = releaseOf,
};

int main(int argc, char *argv[]) {
    if (argc < 3 || realpath(argv[1], root) == NULL) {
        fprintf(stderr, "usage: passthrough <folder> <mount point> [FUSE options...]\n");
        return 2;
    }
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
