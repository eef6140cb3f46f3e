// What the tests that mount file systems share: running the system's commands, mount points
// that are unmounted whatever fails, overlays, the tests' FUSE views, loop-mounted images, and
// what a file holds of the disk. Mounting needs root, which CI has; elsewhere the tests that
// need it are skipped.
#ifndef OSTREL_TESTS_MOUNTS_H
#define OSTREL_TESTS_MOUNTS_H

#include "support.h"

#include <string>
#include <unistd.h>
#include <vector>

// Runs a command of the system's, such as mount; true when it succeeds.
bool runs(const std::string &program, const std::vector<std::string> &args);

// A mount point, unmounted before its folder goes, whatever fails.
struct Mounted {
    std::string path;
    ~Mounted();
};

#define NEEDS_ROOT(what)                                                                           \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << what << " needs root"

// An overlay of a lower folder and an upper one in `folder`, mounted at folder/merged with
// these options.
bool mountOverlay(const std::string &folder, const std::string &lower, const std::string &more,
                  Mounted *mounted);

#ifdef OSTREL_FUSE_PASSTHROUGH
// Shows dir/real at dir/mnt through the tests' FUSE file system, with its options (see
// tests/fuse/passthrough.c); false where this machine mounts none.
bool mountView(const TempDir &dir, const std::vector<std::string> &options, Mounted *mounted);
#endif

// A file system of this type (ext4, xfs, btrfs) made in an image of this size and
// loop-mounted at dir/<type>; false where this machine makes or mounts none.
bool mountImage(const TempDir &dir, const std::string &type, const std::string &size,
                Mounted *mounted);

// A fresh file system of this type (ext4, xfs, btrfs) in an image of this size, mounted while
// the object lives; made is false where this machine makes or mounts none.
struct MountedImage {
    TempDir dir;
    Mounted mounted;
    std::string type;
    bool made;
    MountedImage(const std::string &fileSystem, const std::string &size)
        : type(fileSystem), made(mountImage(dir, fileSystem, size, &mounted)) {}
    std::string path(const std::string &name) const {
        return dir.path(type + "/" + name);
    }
};

// A loop device over a file from byte `offset` on, attached while the object lives; device is
// empty where this machine attaches none.
struct LoopDevice {
    std::string device;
    LoopDevice(const std::string &file, const std::string &offset = "0");
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
};

// Blocks that a file holds past its end, in bytes.
long long blocksPastEnd(const std::string &path);
// What the file system of a path has free.
long long freeBytes(const std::string &path);

#endif
