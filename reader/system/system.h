// reader/system: the seam to the operating system, POSIX and Win32, that
// every other room calls through; it includes no other room.
//
// What the library needs from its operating system, behind one small
// interface: loading the module, where the library itself lives, reads at
// 64-bit file positions, waits that an interrupt ends (interrupt.h), and
// files made in a directory by bare names (directory.h).
//
// The two implementations (system_posix.cpp, system_win32.cpp) include no
// header of the module: <windows.h> defines names that xmbox.h defines with
// another meaning.
#ifndef XMBOX_READER_SYSTEM_SYSTEM_H
#define XMBOX_READER_SYSTEM_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace xmbox::internal::sys {

// The module's file name on this platform ("libxmbox.so", "xmbox.dll").
const char *ModuleFileName();

// Loads the shared library at path; null with a reason in *error on
// failure. The library stays loaded until CloseLibrary.
void *OpenLibrary(const std::string &path, std::string *error);
// The address of an exported name, or null.
void *FindSymbol(void *library, const char *name);
void CloseLibrary(void *library);

// The directory of the file this library's code was loaded from (the
// shared library, or the program it is linked into), without a trailing
// separator; empty when it cannot be found.
std::string LibraryDirectory();

// Reads up to size bytes at offset, stopping short only at the end of the
// file; *got says how many. Answers 0 or an errno. On POSIX the stream's
// position does not move.
int ReadAt(std::FILE *stream, uint64_t offset, void *buffer, size_t size, size_t *got);

// A stream of its own over a duplicate of descriptor fd, and whether fd
// is a regular file (with its size); null with an errno in *error.
std::FILE *DuplicateDescriptor(int fd, bool *regular, uint64_t *size, int *error);

// The position of descriptor fd, where its next read would begin; false
// when it has none (a pipe, a terminal).
bool DescriptorPosition(int fd, uint64_t *position);

// Writes all of data to descriptor fd; answers 0 or an errno. With
// mayWait (a pipe, FIFO, terminal or socket may be full) each piece waits
// for room first, so that an interrupt ends the wait (ECANCELED); a
// regular file is written as it is.
int WriteAll(int fd, const void *data, size_t size, bool mayWait = true);

// Reads up to size bytes from descriptor fd once it has some, waiting for
// them as long as it takes; *got is 0 at the end. Answers 0 or an errno
// (ECANCELED: interrupted while waiting).
int ReadSome(int fd, void *buffer, size_t size, size_t *got);

// Where temporary files go: the folder $TMPDIR names when it is set (on
// Windows, the one TMP or TEMP names), else the system's temporary folder.
// variable is the environment variable that named it ("TMPDIR"), or ""
// for the system's own.
struct TemporaryFolder {
    std::string path;
    const char *variable;
};
TemporaryFolder TemporaryFolderInUse();

// The bytes free for this user on the file system that holds folder;
// false when the system cannot tell.
bool FreeSpace(const std::string &folder, uint64_t *bytes);

// A temporary file in folder open for reading and writing that vanishes
// when closed; null with errno set.
std::FILE *CreateTemporary(const std::string &folder);

// Opens an existing device, FIFO or socket for writing, as it is: no
// file is created or truncated (a socket is connected to). A FIFO that no
// one reads yet is waited for, as long as it takes. Answers 0 with the
// descriptor in *fd, or an errno (ECANCELED: interrupted while waiting).
int OpenInPlace(const std::string &path, int *fd);

// Standard output's descriptor, in binary mode.
int StandardOutputDescriptor();

// 64 bits from the system's source of random numbers (on no account the
// same twice in a row, whatever that source is).
uint64_t RandomNumber();

// This host's name ("localhost" when it has none).
std::string HostName();

// The parts of a Maildir file name that make it unique: the time in
// seconds and microseconds, the process id, and the host's name with '/'
// and ':' written as octal escapes.
struct UniqueNameParts {
    uint64_t seconds;
    uint32_t microseconds;
    uint64_t process;
    std::string host;
};
UniqueNameParts UniqueName();

}  // namespace xmbox::internal::sys

#endif  // XMBOX_READER_SYSTEM_SYSTEM_H
