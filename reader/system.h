// What the command needs from its operating system, behind one small
// interface: loading the module, where the executable lives, terminals,
// reads at 64-bit file positions, files named only when complete, and
// removing the file being written when the user interrupts.
//
// The two implementations (system_posix.cpp, system_win32.cpp) include no
// header of the module: <windows.h> defines names that xmbox.h defines with
// another meaning.
#ifndef XMBOX_CLI_SYSTEM_H
#define XMBOX_CLI_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace xmbox_cli::sys {

// The module's file name on this platform ("libxmbox.so", "xmbox.dll").
const char *ModuleFileName();

// Loads the shared library at path; null with a reason in *error on
// failure. The library stays loaded until CloseLibrary.
void *OpenLibrary(const std::string &path, std::string *error);
// The address of an exported name, or null.
void *FindSymbol(void *library, const char *name);
void CloseLibrary(void *library);

// The directory of the running executable, without a trailing separator;
// empty when it cannot be found.
std::string ExecutableDirectory();

// Whether the stream is a terminal, and the width of the terminal that
// standard output or standard error is (0 when neither is one).
bool IsTerminal(std::FILE *stream);
int TerminalColumns();

// Switches a standard stream to binary mode (no-op where there is none).
void SetBinaryMode(std::FILE *stream);

// Reads up to size bytes at offset without moving the stream, stopping
// short only at the end of the file; *got says how many. Answers 0 or an
// errno.
int ReadAt(std::FILE *stream, uint64_t offset, void *buffer, size_t size, size_t *got);

// Opens path for writing only if it does not exist yet.
std::FILE *CreateExclusive(const std::string &path);

// A file in directory dir that has no name yet, open for writing, or null
// (errno set) where the system or the file system has no such files. It
// vanishes when closed unless LinkUnnamed has named it first.
std::FILE *CreateUnnamed(const std::string &dir);
// Gives such a file, still open, the name path; fails with EEXIST when
// path exists. Answers 0 or an errno.
int LinkUnnamed(std::FILE *stream, const std::string &path);

// Renames from to to. Without replace it fails with EEXIST when to
// exists, atomically where the file system allows. Answers 0 or an errno.
int RenameFile(const std::string &from, const std::string &to, bool replace);

// The file an interrupt (Ctrl-C, SIGTERM) removes before the program ends;
// empty for none. Set while a file is written under its temporary name.
void SetInterruptCleanup(const std::string &path);
// Removes that file now, for an end the program takes on its own.
void RemoveCleanupFile();
// Installs the interrupt handling; called once at start.
void InstallSignalHandling();

}  // namespace xmbox_cli::sys

#endif  // XMBOX_CLI_SYSTEM_H
