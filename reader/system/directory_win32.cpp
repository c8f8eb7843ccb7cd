// The Win32 side of directory.h. Windows names no file relative to a
// directory handle: the directory is its path, and each name is joined to
// it. A file that a process of this program holds open (the C runtime
// shares no delete access) cannot be removed by another, which is what
// RemoveUnheld meets; it is closed the moment before its rename, and that
// moment is not covered.
#include "reader/system/directory.h"

#include "reader/system/utf16_win32.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace xmbox::internal::sys {

namespace {

// Carries out the directory operations as path-based Win32 and C runtime calls, answering with 0
// or an errno so that callers meet the same kind of codes as on POSIX. Open and OpenChild check
// attributes and store a path; they keep no handle, so later calls resolve the path afresh through
// PathOf. Win32 failures are translated by this table, and a code without a case becomes EIO,
// while C runtime calls set errno themselves.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
    }
}

// Has to come straight after the call that failed: another Win32 call in between may overwrite the
// thread's error code.
int LastErrno() { return ErrnoOf(GetLastError()); }

}  // namespace

Directory::~Directory() = default;

int Directory::Open(const std::string &path) {
    // An empty path is checked as "." but stored empty, so PathOf then gives bare names, which
    // resolve against the current directory.
    DWORD a = GetFileAttributesW(Wide(path.empty() ? "." : path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastErrno();
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    path_ = path;
    return 0;
}

int Directory::OpenChild(const std::string &name, Directory *child) const {
    std::wstring path = Wide(PathOf(name));
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return LastErrno();
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastErrno();
    // Asked before the directory test, so that a link to a file answers ELOOP and not ENOTDIR; a
    // junction has both attributes and would pass the directory test.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    child->path_ = PathOf(name);
    return 0;
}

std::string Directory::PathOf(const std::string &name) const {
    if (path_.empty()) return name;
    return (std::filesystem::path(path_) / name).string();
}

int Directory::Look(const std::string &name, Entry *entry) const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    *entry = Entry{};
    if (!GetFileAttributesExW(Wide(PathOf(name)).c_str(), GetFileExInfoStandard, &data)) {
        DWORD code = GetLastError();
        // A missing name is an answer here, not a failure: *entry was already reset to kMissing.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return 0;
        return ErrnoOf(code);
    }
    // A link to a directory carries the directory attribute too, so the link test comes first.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry->kind = Entry::kLink;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry->kind = Entry::kDirectory;
    } else {
        entry->kind = Entry::kFile;
        // Widened before the shift, which a 32-bit value could not take: high 1 and low 5 give
        // 4294967301.
        entry->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return 0;
}

int Directory::CreateUnnamed(NewFile *) const { return ENOTSUP; }

int Directory::CreateNamed(const std::string &name, NewFile *file) const {
    // Binary mode keeps line feeds from being written as CR LF, and a child process does not
    // inherit the handle, which would keep the file held after this process closes it.
    int fd = _wsopen(Wide(PathOf(name)).c_str(),
                     _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno;
    file->fd = fd;
    file->temporary = name;
    return 0;
}

int Directory::Link(const NewFile &, const std::string &) const { return ENOTSUP; }

int Directory::Rename(const std::string &from, const std::string &to, bool replace) const {
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(Wide(PathOf(from)).c_str(), Wide(PathOf(to)).c_str(), flags)) return 0;
    return LastErrno();
}

int Directory::MoveTo(const std::string &name, const Directory &to,
                      const std::string &toName) const {
    // Without flags an existing target is refused, and a move to another volume fails instead of
    // turning into a copy.
    if (MoveFileExW(Wide(PathOf(name)).c_str(), Wide(to.PathOf(toName)).c_str(), 0)) return 0;
    return LastErrno();
}

int Directory::Remove(const std::string &name) const {
    return DeleteFileW(Wide(PathOf(name)).c_str()) ? 0 : LastErrno();
}

int Directory::RemoveUnheld(const std::string &name) const {
    std::wstring path = Wide(PathOf(name));
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastErrno();
    if ((a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return EPERM;
    // Refused with a sharing violation while a process has it open.
    return DeleteFileW(path.c_str()) ? 0 : LastErrno();
}

int Directory::List(std::vector<std::string> *names) const {
    names->clear();
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Wide(PathOf("*")).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(code);
    }
    do {
        std::string name = Narrow(found.cFileName, -1);
        // A terminator left in the string would make "." compare unequal and slip past the test
        // below.
        if (!name.empty() && name.back() == '\0') name.pop_back();
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return 0;
}

int Directory::Sync() const { return 0; }

void StartSync(int) {}

int SyncData(int fd) { return _commit(fd) == 0 ? 0 : errno; }

int TakeOver(int, const Entry &) { return 0; }

// Ends the hold that began in CreateNamed: only now can the file be renamed, or removed by
// RemoveUnheld.
int CloseFile(int fd) { return _close(fd) == 0 ? 0 : errno; }

}  // namespace xmbox::internal::sys
