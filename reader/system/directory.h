// Files made in a directory that someone else may write into too: the
// directory is opened once, and every name in it is a bare name relative
// to that handle, never followed where it is a symbolic link. A link
// planted under a name the program makes is replaced or refused, never
// written through; new files are created exclusively; renames replace a
// name's entry (a link there included), not what it points to.
//
// POSIX: a descriptor of the directory (O_DIRECTORY) and the *at() calls;
// unnamed files (O_TMPFILE) where Linux has them. Windows has no handle
// to name files by: there the directory is its path, the names are joined
// to it, and a reparse point (a link) among the folders made inside is
// refused as on POSIX.
#ifndef XMBOX_READER_SYSTEM_DIRECTORY_H
#define XMBOX_READER_SYSTEM_DIRECTORY_H

#include <cstdint>
#include <string>
#include <vector>

namespace xmbox::internal::sys {

// What a name in a directory is, its link not followed.
struct Entry {
    enum Kind { kMissing, kFile, kLink, kDirectory, kOther };
    Kind kind = kMissing;
    uint64_t size = 0;  // of a file
    // Of a file, what a replacement takes over (TakeOver): its permission
    // bits (07777), owner and group. Windows has none of them.
    uint32_t mode = 0;
    uint32_t owner = 0, group = 0;
};

// A file being written, until it has its final name: its descriptor (a C
// runtime one on Windows), and the temporary name it has in its directory,
// empty while it has none.
struct NewFile {
    int fd = -1;
    std::string temporary;
};

class Directory {
  public:
    Directory() = default;
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    // Opens the directory at path, its links followed: a path someone
    // gave. 0 or an errno (ENOTDIR for what is no directory).
    int Open(const std::string &path);
    // Opens the subdirectory name, made first where it is missing: a link
    // there is refused with ELOOP, anything else but a directory with
    // ENOTDIR.
    int OpenChild(const std::string &name, Directory *child) const;

    // The directory as it was given, and a name in it as messages name
    // it.
    const std::string &path() const { return path_; }
    std::string PathOf(const std::string &name) const;

    // What name is. 0 (kMissing for a name that is not there) or an errno.
    int Look(const std::string &name, Entry *entry) const;

    // A file with no name, open for writing, that vanishes when closed
    // unless Link names it: ENOTSUP where the system or the file system
    // has none.
    int CreateUnnamed(NewFile *file) const;
    // A file created under name, which must not exist (EEXIST otherwise,
    // a link included), open for writing and held: RemoveUnheld leaves it
    // alone as long as it is open, from any process of this host.
    int CreateNamed(const std::string &name, NewFile *file) const;
    // Gives an unnamed file the name; EEXIST when name exists.
    int Link(const NewFile &file, const std::string &name) const;
    // Renames from to to in this directory. With replace, what is at to
    // (a file or a link, never a directory) gives way at once, the link
    // itself and not what it names; without, EEXIST when to exists.
    int Rename(const std::string &from, const std::string &to, bool replace) const;
    // Moves name into directory to as toName, which must not exist.
    int MoveTo(const std::string &name, const Directory &to, const std::string &toName) const;
    int Remove(const std::string &name) const;
    // Removes the file name when no one holds it (CreateNamed): EBUSY
    // while someone may, or when the system cannot tell; EPERM for what is
    // no file.
    int RemoveUnheld(const std::string &name) const;
    // Every name in it but "." and "..".
    int List(std::vector<std::string> *names) const;
    // Its entries on disk: the names given in it survive a crash. Nothing
    // on Windows, where the file system keeps its own journal of names.
    int Sync() const;

  private:
    int fd_ = -1;  // POSIX
    std::string path_;
};

// Whether a file can be renamed while it is open: POSIX renames it held
// (CreateNamed), Windows only once it is closed.
#ifdef _WIN32
inline constexpr bool kRenamesOpenFiles = false;
#else
inline constexpr bool kRenamesOpenFiles = true;
#endif

// Starts writing a file's data to disk without waiting (where the system
// can), so that the SyncData of many files after it waits about once.
void StartSync(int fd);
// A file's data on disk. 0 or an errno.
int SyncData(int fd);
// A replacement takes what the file it replaces had: its permission bits
// and, for a process that may give files away (root), its owner and
// group. Nothing on Windows. 0 or an errno.
int TakeOver(int fd, const Entry &old);
// Closes a file's descriptor. 0 or an errno.
int CloseFile(int fd);

}  // namespace xmbox::internal::sys

#endif  // XMBOX_READER_SYSTEM_DIRECTORY_H
