// What differs between Windows and the POSIX systems (Linux, macOS, the BSDs): the program's
// arguments, opening the two files by path, whether two files are one, and the signals that a
// refused write raises.
//
// The destination is opened without being emptied and compared with the open source: only
// when they are different files is it emptied, through the very handle that is then written.
#ifndef OSTREL_PLATFORM_H
#define OSTREL_PLATFORM_H

#include <cstdio>

// How openDestination ends.
enum { DESTINATION_OPEN, DESTINATION_IS_SOURCE, DESTINATION_FAILED };

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <wchar.h>
#include <windows.h>

// Arguments as the system gives them, in UTF-16, so that every name reaches the file system
// unchanged whatever the code page; MinGW-w64 links wmain with -municode.
typedef wchar_t PATH_CHAR;
#define OSTREL_MAIN wmain

// The longest path that Windows takes, in UTF-16 units, and room for a \\?\UNC\ prefix.
enum { LONGEST_PATH = 32767 + 8 };

// The path in the \\?\ form of its full path, in which Windows takes paths of any length:
// "." and ".." and slashes are resolved first, as Windows resolves them for a short path.
// Device names (\\.\NUL) and paths already in that form stay as they are. Null when the path
// cannot be resolved.
static inline const wchar_t *longPath(const wchar_t *path) {
    static wchar_t full[LONGEST_PATH], prefixed[LONGEST_PATH];
    DWORD size = GetFullPathNameW(path, LONGEST_PATH - 8, full, nullptr);
    if (size == 0 || size >= LONGEST_PATH - 8)
        return nullptr;
    if (wcsncmp(full, L"\\\\?\\", 4) == 0 || wcsncmp(full, L"\\\\.\\", 4) == 0)
        return full;
    bool unc = wcsncmp(full, L"\\\\", 2) == 0;
    wcscpy(prefixed, unc ? L"\\\\?\\UNC\\" : L"\\\\?\\");
    wcscat(prefixed, unc ? full + 2 : full);
    return prefixed;
}

static inline HANDLE streamHandle(FILE *stream) {
    return (HANDLE)_get_osfhandle(_fileno(stream));
}

// Windows' stat reports no inode: the volume's serial number and the file's index tell.
static inline bool sameFileInformation(const BY_HANDLE_FILE_INFORMATION &a,
                                       const BY_HANDLE_FILE_INFORMATION &b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

static inline FILE *openSource(const wchar_t *path) {
    const wchar_t *name = longPath(path);
    return name == nullptr ? nullptr : _wfopen(name, L"rb");
}

static inline bool isDirectory(FILE *inFile) {
    BY_HANDLE_FILE_INFORMATION source;
    return GetFileInformationByHandle(streamHandle(inFile), &source) != 0 &&
           (source.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True when path names an existing file that is the one inFile reads, through any link. The
// path is opened for query only: it is neither created nor emptied.
static inline bool namesSource(FILE *inFile, const wchar_t *path) {
    BY_HANDLE_FILE_INFORMATION source, dest;
    const wchar_t *name = longPath(path);
    if (name == nullptr || GetFileInformationByHandle(streamHandle(inFile), &source) == 0)
        return false;
    HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool same = GetFileInformationByHandle(file, &dest) != 0 && sameFileInformation(source, dest);
    CloseHandle(file);
    return same;
}

// Opens the destination, creating it if it is missing, and compares the open file with the
// source's. Only a different file is emptied and given out in *outFile, for binary writing.
static inline int openDestination(FILE *inFile, const wchar_t *path, FILE **outFile) {
    const wchar_t *name = longPath(path);
    if (name == nullptr)
        return DESTINATION_FAILED;
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return DESTINATION_FAILED;
    // Only a file on disk can be the source, and only one whose identity is known is written.
    if (GetFileType(file) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION source, dest;
        if (GetFileInformationByHandle(streamHandle(inFile), &source) == 0 ||
            GetFileInformationByHandle(file, &dest) == 0) {
            CloseHandle(file);
            return DESTINATION_FAILED;
        }
        if (sameFileInformation(source, dest)) {
            CloseHandle(file);
            return DESTINATION_IS_SOURCE;
        }
        if (SetEndOfFile(file) == 0) {
            CloseHandle(file);
            return DESTINATION_FAILED;
        }
    }
    int descriptor = _open_osfhandle((intptr_t)file, _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return DESTINATION_FAILED;
    }
    *outFile = _fdopen(descriptor, "wb");
    if (*outFile == nullptr) {
        _close(descriptor);
        return DESTINATION_FAILED;
    }
    return DESTINATION_OPEN;
}

// A refused write on Windows is reported by the write itself.
static inline void turnWriteSignalsIntoErrors() {}

#else

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

typedef char PATH_CHAR;
#define OSTREL_MAIN main

static inline bool sameFileStatus(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static inline FILE *openSource(const char *path) {
    return fopen(path, "rb");
}

static inline bool isDirectory(FILE *inFile) {
    struct stat source;
    return fstat(fileno(inFile), &source) == 0 && S_ISDIR(source.st_mode);
}

// True when path names an existing file that is the one inFile reads, through any link.
static inline bool namesSource(FILE *inFile, const char *path) {
    struct stat source, dest;
    return fstat(fileno(inFile), &source) == 0 && stat(path, &dest) == 0 &&
           sameFileStatus(source, dest);
}

// Opens the destination, creating it if it is missing, and compares the open file with the
// source's. Only a different file is emptied, as fopen's "w" would, and given out in *outFile.
// An empty file is not truncated: ext4 takes a truncation to mean that the file is being
// replaced, and then writes it out at its closing, which costs a new file much time.
static inline int openDestination(FILE *inFile, const char *path, FILE **outFile) {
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

// A write to a pipe whose reader has gone, or past the file-size limit, raises a signal that
// ends the process silently; ignored, the write fails with EPIPE or EFBIG and is reported.
static inline void turnWriteSignalsIntoErrors() {
    signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
    signal(SIGXFSZ, SIG_IGN);
#endif
}

#endif

#endif
