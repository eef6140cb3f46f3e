#include "mounts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

bool runs(const std::string &program, const std::vector<std::string> &args) {
    return runProgram(program, args).status == 0;
}

Mounted::~Mounted() {
    if (!path.empty())
        runs("umount", {"-l", path});
}

bool mountOverlay(const std::string &folder, const std::string &lower, const std::string &more,
                  Mounted *mounted) {
    for (const char *made : {"upper", "work", "merged"})
        std::filesystem::create_directories(folder + "/" + made);
    std::string options =
        "lowerdir=" + lower + ",upperdir=" + folder + "/upper,workdir=" + folder + "/work" + more;
    if (!runs("mount", {"-t", "overlay", "overlay", "-o", options, folder + "/merged"}))
        return false;
    mounted->path = folder + "/merged";
    return true;
}

#ifdef OSTREL_FUSE_PASSTHROUGH
bool mountView(const TempDir &dir, const std::vector<std::string> &options, Mounted *mounted) {
    std::filesystem::create_directories(dir.path("real"));
    std::filesystem::create_directories(dir.path("mnt"));
    std::vector<std::string> args = {dir.path("real"), dir.path("mnt")};
    args.insert(args.end(), options.begin(), options.end());
    if (!runs(OSTREL_FUSE_PASSTHROUGH, args))
        return false;
    mounted->path = dir.path("mnt");
    return true;
}
#endif

bool mountImage(const TempDir &dir, const std::string &type, const std::string &size,
                Mounted *mounted) {
    std::string image = dir.path(type + ".img"), point = dir.path(type);
    std::filesystem::create_directory(point);
    if (!runs("truncate", {"-s", size, image}) ||
        !runs("mkfs." + type, {"-q", type == "ext4" ? "-F" : "-f", image}) ||
        !runs("mount", {"-o", "loop", image, point}))
        return false;
    mounted->path = point;
    return true;
}

LoopDevice::LoopDevice(const std::string &file, const std::string &offset) {
    Outcome attached = runProgram("losetup", {"-f", "--show", "-o", offset, file});
    if (attached.status == 0)
        device = attached.output.substr(0, attached.output.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (!device.empty())
        runs("losetup", {"-d", device});
}

long long blocksPastEnd(const std::string &path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return (long long)status.st_blocks * 512 - status.st_size;
}

long long freeBytes(const std::string &path) {
    struct statvfs system;
    EXPECT_EQ(statvfs(path.c_str(), &system), 0);
    return (long long)system.f_bavail * system.f_frsize;
}
