// What differs between Windows and the POSIX systems (Linux, macOS, the BSDs): whether two
// open files or paths are one file.
#ifndef OSTREL_PLATFORM_H
#define OSTREL_PLATFORM_H

#include <cstdio>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

static inline bool fileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION *information) {
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, information) != 0;
}

static inline HANDLE streamHandle(FILE *stream) {
    return (HANDLE)_get_osfhandle(_fileno(stream));
}

// True when path names the file that inFile reads, through any link. Windows' stat reports
// no inode, so its volume serial number and file index tell. The path is opened for query
// only: it is neither created nor emptied, and one that does not exist matches nothing.
static inline bool isSameFile(FILE *inFile, const char *path) {
    BY_HANDLE_FILE_INFORMATION source, dest;
    if (!fileInformation(streamHandle(inFile), &source))
        return false;
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool same =
        fileInformation(file, &dest) && source.dwVolumeSerialNumber == dest.dwVolumeSerialNumber &&
        source.nFileIndexHigh == dest.nFileIndexHigh && source.nFileIndexLow == dest.nFileIndexLow;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return same;
}

static inline bool isDirectory(FILE *inFile) {
    BY_HANDLE_FILE_INFORMATION source;
    return fileInformation(streamHandle(inFile), &source) &&
           (source.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else

#include <sys/stat.h>

// True when path names the file that inFile reads, through any link.
static inline bool isSameFile(FILE *inFile, const char *path) {
    struct stat source, dest;
    return fstat(fileno(inFile), &source) == 0 && stat(path, &dest) == 0 &&
           source.st_dev == dest.st_dev && source.st_ino == dest.st_ino;
}

static inline bool isDirectory(FILE *inFile) {
    struct stat source;
    return fstat(fileno(inFile), &source) == 0 && S_ISDIR(source.st_mode);
}

#endif

#endif
