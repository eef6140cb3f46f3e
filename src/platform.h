// What differs between Windows and the POSIX systems (Linux, macOS, the BSDs): the program's
// arguments, opening the two files by path, whether two files are one, the reserve of the
// destination's space, and the signals that a refused write raises. platform.cpp holds the
// rules that both share; platform_posix.cpp and platform_windows.cpp the reads and opens of
// each, and reserve_linux.cpp or reserve_none.cpp the reserve: CMake builds the system's.
//
// The destination is opened without being emptied, locked, and judged: only when it is
// neither the source nor Intel HEX text is it emptied, through the very handle that is then
// written.
#ifndef OSTREL_PLATFORM_H
#define OSTREL_PLATFORM_H

#include "outcome.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
// Arguments as the system gives them, in UTF-16, so that every name reaches the file system
// unchanged whatever the code page; MinGW-w64 links wmain with -municode.
typedef wchar_t PATH_CHAR;
#define OSTREL_MAIN wmain
#else
typedef char PATH_CHAR;
#define OSTREL_MAIN main
#endif

// What tells one file from another, as the system reports it for an open file or a path.
struct FILE_IDENTITY {
    std::uint64_t device; // st_dev, or the volume's serial number
    std::uint64_t number; // st_ino, or the file index
};

// Two identities are one file when device and number agree. One file can show other numbers
// through other paths (an overlay, FUSE, a loop device, another drive), so openDestination
// also judges the destination by its first bytes.
bool sameFile(const FILE_IDENTITY &a, const FILE_IDENTITY &b);

// Ignores the signals that a refused write raises (a pipe whose reader has gone, the
// file-size limit), which would end the process without a word: the write then fails and is
// reported. Called before anything is printed, so that a message that can't be written
// never changes the status.
void ignoreWriteSignals();

// The source, opened for reading in binary; null when it cannot be.
FILE *openSource(const PATH_CHAR *path);
bool isDirectory(FILE *inFile);

// True when path names an existing file that is the one inFile reads, through any link. The
// path is neither created nor emptied.
bool namesSource(FILE *inFile, const PATH_CHAR *path);

// How each system's openDestination opened the file: for reading and writing, so that its bytes
// can be compared; for writing alone, where it may only be written; or, on POSIX systems, as a
// stream (a FIFO, a character device), which is never read. A file that the open created is
// new, and is not read.
enum { OPENED_NEW, OPENED_READABLE, OPENED_WRITE_ONLY, OPENED_STREAM };

// The source's first bytes, as its first reads gave them: SOURCE_START_SIZE, or all of a
// shorter source.
struct SOURCE_START {
    const unsigned char *bytes;
    size_t size;
};

// What is read of an existing destination to judge it, read after read whatever each read
// gives: every line that begins in its first 4 KiB, or right after them, with the colon and
// eight digits that may run past them (RECORD_LEAD); or all of a shorter file.
enum {
    DESTINATION_START_SIZE = 4096,
    RECORD_LEAD = 9,
    DESTINATION_READ_SIZE = DESTINATION_START_SIZE + RECORD_LEAD
};

// Whether a destination whose first bytes are these begins as the source does: as much of the
// source's start as either holds.
bool startsAsSource(const unsigned char *first, size_t size, const SOURCE_START &start);

// Whether any line of these bytes begins, after white space, with a record's colon and the
// eight hexadecimal digits of its byte count, address and type: Intel HEX text, which Ostrel
// never writes C over, whatever file, view, cache or filter shows it. A line ends at a line
// feed or a carriage return, and a UTF-8 byte order mark at the start is passed over.
bool holdsHexText(const unsigned char *first, size_t size);

// What `got` is when the destination was not read: a new file, one opened for writing alone,
// or a stream.
enum { START_NOT_READ = -2 };

// Whether the open destination may be written, as each system's openDestination has seen
// it: OUTCOME_SAME_FILE when it has the source's device and number, or else when its first
// bytes (got of them) hold Intel HEX text or begin as the source does;
// OUTCOME_CANNOT_CREATE_DESTINATION when the read failed (got is -1), as a file that can't be
// judged is not written; else OUTCOME_OK, also when it was not read (START_NOT_READ).
OUTCOME judgeDestination(bool sameIdentity, const unsigned char *first, long long got,
                         const SOURCE_START &start);

// Opens the destination, creating it if it is missing, and judges the open file itself, never
// what a path showed before it was opened: it is the source when device and number are the
// source's, or by judgeDestination, whatever size either file reports and whatever the source is
// (a file, a device, a pipe). A file on disk is first locked, exclusively, where the file system
// has locks, so that two runs into one file leave the whole C of one: a lock that another
// process holds refuses the run at once (OUTCOME_CANNOT_CREATE_DESTINATION), as waiting for it
// could have no end. Only a file that passes is emptied and given out in *outFile, for binary
// writing. A file that the open creates is not read; a destination that can be opened only for
// writing is read through the file that was opened where the system allows it, and judged by
// device and number alone where this user may not read it; no FIFO, pipe, socket or character
// device is ever read as a destination, and a block device is refused. Yields OUTCOME_OK,
// OUTCOME_SAME_FILE or OUTCOME_CANNOT_CREATE_DESTINATION.
OUTCOME openDestination(FILE *inFile, const PATH_CHAR *path, SOURCE_START start, FILE **outFile);

// Makes the open destination ready for the C text of this source: on Linux, on ext4 and XFS,
// where it measurably helps and the blocks past the end are given back, the space that the
// text will take is reserved in steps ahead of what is written, each where the last ended and
// growing with what is written, without changing the file's size, so that a run killed at any
// moment leaves at most a step (64 MiB at most) past the file's end; a refusal is ignored.
// reserveAhead, called after each write, reserves the next step. On Linux too, a run that
// any catchable signal stops (SIGINT, SIGTERM, SIGHUP, SIGQUIT and the others whose default
// ends a process) first cuts a regular destination where its writes ended, then ends by the
// signal. Elsewhere both do nothing.
void reserveDestination(FILE *inFile, FILE *outFile);
void reserveAhead(FILE *outFile, unsigned long long written);

// Ends the destination where this run's writes ended, `written` characters from its start,
// before it is closed: a regular file is cut there, whatever size it reports, which also gives
// back every block past its end, reserved by this run or an earlier one. False when the file
// can't be cut and does not end there.
bool endDestination(FILE *outFile, unsigned long long written);

#endif
