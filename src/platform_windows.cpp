// The platform layer on Windows.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <wchar.h>
#include <windows.h>

// The longest path that Windows takes, in UTF-16 units, and room before it for the 8 units
// of a \\?\UNC\ prefix.
enum { LONGEST_PATH = 32767, PREFIX_ROOM = 8 };
struct LONG_PATH {
    wchar_t text[PREFIX_ROOM + LONGEST_PATH];
};

// The path in the \\?\ form of its full path, in which Windows takes paths of any length,
// written into `into`: "." and ".." and slashes are resolved first, as Windows resolves them
// for a short path. Device names (\\.\NUL) and paths already in that form stay as they are.
// Null when the path cannot be resolved.
static const wchar_t *longPath(const wchar_t *path, LONG_PATH *into) {
    wchar_t *full = into->text + PREFIX_ROOM;
    DWORD size = GetFullPathNameW(path, LONGEST_PATH, full, nullptr);
    if (size == 0 || size >= LONGEST_PATH)
        return nullptr;
    if (wcsncmp(full, L"\\\\?\\", 4) == 0 || wcsncmp(full, L"\\\\.\\", 4) == 0)
        return full;
    // \\server\share becomes \\?\UNC\server\share, C:\dir becomes \\?\C:\dir.
    bool unc = wcsncmp(full, L"\\\\", 2) == 0;
    const wchar_t *prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    size_t prefixSize = wcslen(prefix), replaced = unc ? 2 : 0;
    wchar_t *start = full + replaced - prefixSize;
    memcpy(start, prefix, prefixSize * sizeof(wchar_t));
    return start;
}

static HANDLE streamHandle(FILE *stream) {
    return (HANDLE)_get_osfhandle(_fileno(stream));
}

// Windows' stat reports no inode: the volume's serial number and the file's index tell.
static bool handleIdentity(HANDLE file, FILE_IDENTITY *identity, std::uint64_t *size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) == 0)
        return false;
    identity->device = info.dwVolumeSerialNumber;
    identity->number = (std::uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    *size = (std::uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    return true;
}

// A refused write on Windows is reported by the write itself.
void ignoreWriteSignals() {}

FILE *openSource(const wchar_t *path) {
    LONG_PATH room;
    const wchar_t *name = longPath(path, &room);
    return name == nullptr ? nullptr : _wfopen(name, L"rb");
}

bool isDirectory(FILE *inFile) {
    BY_HANDLE_FILE_INFORMATION source;
    return GetFileInformationByHandle(streamHandle(inFile), &source) != 0 &&
           (source.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only a file on disk has an identity to compare: a pipe or a device, as the source, cannot
// be the destination.
static bool isOnDisk(HANDLE file) {
    return GetFileType(file) == FILE_TYPE_DISK;
}

bool namesSource(FILE *inFile, const wchar_t *path) {
    LONG_PATH room;
    const wchar_t *name = longPath(path, &room);
    HANDLE source = streamHandle(inFile);
    FILE_IDENTITY sourceIdentity, destIdentity;
    std::uint64_t sourceSize, destSize;
    if (name == nullptr || !isOnDisk(source) ||
        !handleIdentity(source, &sourceIdentity, &sourceSize))
        return false;
    // Opened for query only.
    HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool same =
        handleIdentity(file, &destIdentity, &destSize) && sameFile(sourceIdentity, destIdentity);
    CloseHandle(file);
    return same;
}

// The destination's first bytes, into first, read after read whatever each gives, up to size or
// the file's end: their count, or -1 when a read fails. The reads move the handle's file
// pointer, which is then set back to the start.
static long long readStart(HANDLE file, unsigned char *first, DWORD size) {
    DWORD got = 0, read = 1;
    while (got < size && read > 0) {
        if (ReadFile(file, first + got, size - got, &read, nullptr) == 0)
            return -1;
        got += read;
    }
    LARGE_INTEGER origin = {};
    return SetFilePointerEx(file, origin, nullptr, FILE_BEGIN) != 0 ? (long long)got : -1;
}

// Judges the open destination; only a file that passes is emptied, whatever the source is. A
// destination on disk whose identity, or that of a source on disk, is unknown is not written.
static OUTCOME judgeAndEmpty(FILE *inFile, HANDLE file, int opened, const SOURCE_START &start) {
    HANDLE source = streamHandle(inFile);
    if (!isOnDisk(file))
        return OUTCOME_OK;
    FILE_IDENTITY sourceIdentity, destIdentity;
    std::uint64_t sourceSize, destSize;
    bool same = false;
    if (!handleIdentity(file, &destIdentity, &destSize))
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    if (isOnDisk(source)) {
        if (!handleIdentity(source, &sourceIdentity, &sourceSize))
            return OUTCOME_CANNOT_CREATE_DESTINATION;
        same = sameFile(sourceIdentity, destIdentity);
    }
    unsigned char first[DESTINATION_READ_SIZE];
    long long got = START_NOT_READ;
    if (opened == OPENED_READABLE && !same)
        got = readStart(file, first, (DWORD)sizeof first);
    OUTCOME status = judgeDestination(same, first, got, start);
    if (status != OUTCOME_OK)
        return status;
    return SetEndOfFile(file) != 0 ? OUTCOME_OK : OUTCOME_CANNOT_CREATE_DESTINATION;
}

// Held until the destination is closed. Another process's lock refuses this run at once, as a
// wait for it could have no end; a file system without locks goes without.
static bool lockDestination(HANDLE file) {
    if (!isOnDisk(file))
        return true;
    OVERLAPPED whole = {};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole) != 0 ||
           GetLastError() != ERROR_LOCK_VIOLATION;
}

// Opened for reading too, so that its bytes can be judged; for writing alone where it may only
// be written. A file that this open creates may also be deleted through its handle, so that a
// refused one is not left behind.
static HANDLE openForWriting(const wchar_t *name, int *opened) {
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    *opened = OPENED_NEW;
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, share, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        return file;
    file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        *opened = GetLastError() == ERROR_ALREADY_EXISTS ? OPENED_READABLE : OPENED_NEW;
        return file;
    }
    *opened = OPENED_WRITE_ONLY;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return file;
    return CreateFileW(name, GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Closes a refused destination; one that this run created goes, through its own handle.
static void closeRefused(HANDLE file, int opened) {
    if (opened == OPENED_NEW) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof disposition);
    }
    CloseHandle(file);
}

OUTCOME openDestination(FILE *inFile, const wchar_t *path, SOURCE_START start, FILE **outFile) {
    LONG_PATH room;
    const wchar_t *name = longPath(path, &room);
    if (name == nullptr)
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    int opened;
    HANDLE file = openForWriting(name, &opened);
    if (file == INVALID_HANDLE_VALUE)
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    OUTCOME status = lockDestination(file) ? judgeAndEmpty(inFile, file, opened, start)
                                           : OUTCOME_CANNOT_CREATE_DESTINATION;
    if (status != OUTCOME_OK) {
        closeRefused(file, opened);
        return status;
    }
    int descriptor = _open_osfhandle((intptr_t)file, _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    }
    *outFile = _fdopen(descriptor, "wb");
    if (*outFile == nullptr) {
        _close(descriptor);
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    }
    return OUTCOME_OK;
}

// The file ends where the writes ended: it was emptied before them.
bool endDestination(FILE *, unsigned long long) {
    return true;
}
