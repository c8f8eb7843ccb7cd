// The POSIX side of directory.h: one descriptor of the directory, and
// every name through the *at() calls, O_NOFOLLOW where a name is opened.
#include "reader/system/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace xmbox::internal::sys {

namespace {

int OrErrno(int result) { return result == 0 ? 0 : errno; }

Entry EntryOf(const struct stat &st) {
    Entry e;
    if (S_ISREG(st.st_mode)) {
        e.kind = Entry::kFile;
    } else if (S_ISLNK(st.st_mode)) {
        e.kind = Entry::kLink;
    } else if (S_ISDIR(st.st_mode)) {
        e.kind = Entry::kDirectory;
    } else {
        e.kind = Entry::kOther;
    }
    e.size = static_cast<uint64_t>(st.st_size);
    e.mode = static_cast<uint32_t>(st.st_mode & 07777);
    e.owner = static_cast<uint32_t>(st.st_uid);
    e.group = static_cast<uint32_t>(st.st_gid);
    return e;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Directory::~Directory() {
    if (fd_ >= 0) close(fd_);
}

int Directory::Open(const std::string &path) {
    int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    path_ = path;
    return 0;
}

int Directory::OpenChild(const std::string &name, Directory *child) const {
    if (mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW on a link answers ELOOP; with O_DIRECTORY some
        // systems answer ENOTDIR first: tell the two apart.
        int e = errno;
        struct stat st {};
        if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return ELOOP;
        return e;
    }
    if (child->fd_ >= 0) close(child->fd_);
    child->fd_ = fd;
    child->path_ = PathOf(name);
    return 0;
}

std::string Directory::PathOf(const std::string &name) const {
    if (path_.empty()) return name;
    if (path_.back() == '/') return path_ + name;
    return path_ + '/' + name;
}

int Directory::Look(const std::string &name, Entry *entry) const {
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
        *entry = Entry{};
        return 0;
    }
    *entry = EntryOf(st);
    return 0;
}

int Directory::CreateUnnamed(NewFile *file) const {
#if defined(__linux__) && defined(O_TMPFILE)
    // An unprivileged process names the file through /proc (see Link):
    // without /proc it could not name it at all.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    if (!canName) return ENOTSUP;
    int fd = openat(fd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file->fd = fd;
    file->temporary.clear();
    return 0;
#else
    (void)file;
    return ENOTSUP;
#endif
}

int Directory::CreateNamed(const std::string &name, NewFile *file) const {
    int fd =
        openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    // Held for as long as it is open: a lock that the system drops when
    // the process ends, however it ends, and that RemoveUnheld of any
    // process of this host (of any PID namespace) meets.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Removed by someone between its creation and the lock (it was
        // no one's then): the name is not this file's any more.
        struct stat mine {
        }, named{};
        if (fstat(fd, &mine) != 0 ||
            fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(mine, named)) {
            close(fd);
            return EEXIST;  // the caller tries another name
        }
    } else if (errno == EWOULDBLOCK) {
        // Someone's removal holds it this moment: it goes.
        close(fd);
        return EEXIST;
    }
    // Else a file system without locks: the file is unheld, and
    // RemoveUnheld answers EBUSY for every file there, this one included.
    file->fd = fd;
    file->temporary = name;
    return 0;
}

int Directory::Link(const NewFile &file, const std::string &name) const {
#if defined(__linux__) && defined(O_TMPFILE)
    // By the descriptor itself where the process may (it takes a
    // privilege, refused with ENOENT), else by its name in /proc.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (linkat(file.fd, "", fd_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return errno;
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    char fdPath[64];
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", file.fd);
    return OrErrno(linkat(AT_FDCWD, fdPath, fd_, name.c_str(), AT_SYMLINK_FOLLOW));
#else
    (void)file;
    (void)name;
    return ENOTSUP;
#endif
}

namespace {

// Renames without replacing: one call where the file system has it, else
// a link (which refuses an existing name) and the old name's removal, else
// a look and a rename, the best a file system without either allows.
int RenameNoReplace(int fromDir, const char *from, int toDir, const char *to) {
#if defined(RENAME_NOREPLACE)
    if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    if (linkat(fromDir, from, toDir, to, 0) == 0) {
        unlinkat(fromDir, from, 0);
        return 0;
    }
    int why = errno;
    if (why == EPERM || why == ENOTSUP || why == EOPNOTSUPP || why == ENOSYS || why == EXDEV) {
        struct stat st {};
        if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        return OrErrno(renameat(fromDir, from, toDir, to));
    }
    return why;
}

}  // namespace

int Directory::Rename(const std::string &from, const std::string &to, bool replace) const {
    if (replace) return OrErrno(renameat(fd_, from.c_str(), fd_, to.c_str()));
    return RenameNoReplace(fd_, from.c_str(), fd_, to.c_str());
}

int Directory::MoveTo(const std::string &name, const Directory &to,
                      const std::string &toName) const {
    return RenameNoReplace(fd_, name.c_str(), to.fd_, toName.c_str());
}

int Directory::Remove(const std::string &name) const {
    return OrErrno(unlinkat(fd_, name.c_str(), 0));
}

int Directory::RemoveUnheld(const std::string &name) const {
    int fd =
        openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat held {
    }, named{};
    int e = 0;
    if (fstat(fd, &held) != 0) {
        e = errno;
    } else if (!S_ISREG(held.st_mode)) {
        e = EPERM;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        e = EBUSY;  // held, or a file system that cannot tell
    } else if (fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               !SameFile(held, named)) {
        e = EBUSY;  // renamed or replaced meanwhile: not the file looked at
    } else if (unlinkat(fd_, name.c_str(), 0) != 0) {
        e = errno;
    }
    close(fd);
    return e;
}

int Directory::List(std::vector<std::string> *names) const {
    int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR *dir = fdopendir(copy);
    if (dir == nullptr) {
        int e = errno;
        close(copy);
        return e;
    }
    rewinddir(dir);
    names->clear();
    errno = 0;
    for (dirent *d; (d = readdir(dir)) != nullptr;) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names->emplace_back(d->d_name);
    }
    int e = errno;
    closedir(dir);
    return e;
}

int Directory::Sync() const {
    if (fsync(fd_) == 0) return 0;
    // A directory that cannot be synced where the file system syncs its
    // names itself.
    return errno == EINVAL || errno == ENOTSUP || errno == EROFS ? 0 : errno;
}

void StartSync(int fd) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

int SyncData(int fd) {
    for (;;) {
#if defined(__APPLE__)
        if (fsync(fd) == 0) return 0;
#else
        if (fdatasync(fd) == 0) return 0;
#endif
        if (errno != EINTR) return errno;
    }
}

int TakeOver(int fd, const Entry &old) {
    // The owner first: a change of owner clears the set-id bits that the
    // mode then sets again.
    if (geteuid() == 0 &&
        fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0)
        return errno;
    return OrErrno(fchmod(fd, static_cast<mode_t>(old.mode & 07777)));
}

int CloseFile(int fd) {
    // Linux closes the descriptor whatever close answers: it is never
    // closed again.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

}  // namespace xmbox::internal::sys
