// The POSIX side of system.h.
#include "reader/system/system.h"

#include <dlfcn.h>
#ifdef __GLIBC__
#include <link.h>
#endif
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xmbox::internal::sys {

namespace {

// The descriptor as a stream. Should that fail, the descriptor is closed,
// errno telling why.
std::FILE *StreamOf(int fd, const char *mode) {
    std::FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

}  // namespace

const char *ModuleFileName() { return "libxmbox.so"; }

void *OpenLibrary(const std::string &path, std::string *error) {
    // RTLD_LOCAL keeps the module's own names out of the program's way;
    // RTLD_NOW reports a missing import here rather than at the first call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "cannot be loaded";
        // The loader names the file first; the caller names it already.
        if (error->compare(0, path.size() + 2, path + ": ") == 0)
            error->erase(0, path.size() + 2);
    }
    return library;
}

void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseLibrary(void *library) {
    if (library != nullptr) dlclose(library);
}

namespace {

// The running program's own file.
std::string ProgramFile() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<size_t>(n));
}

// The file that holds this very function, as an absolute path: the shared
// library, or the program when the library is linked in statically.
std::string FileOfThisCode() {
    void *self = reinterpret_cast<void *>(&LibraryDirectory);
    Dl_info info{};
#ifdef __GLIBC__
    // The program's own entry names it as it was started (argv[0]): a
    // name found through PATH, or one relative to a directory left since.
    struct link_map *map = nullptr;
    if (dladdr1(self, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0) return {};
    if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0'))
        return ProgramFile();
#else
    if (dladdr(self, &info) == 0) return {};
#endif
    if (info.dli_fname == nullptr) return {};
    std::string s = info.dli_fname;
    if (s.find('/') == std::string::npos) return ProgramFile();
    if (s[0] != '/') {
        // A library opened by a relative path.
        char *absolute = realpath(s.c_str(), nullptr);
        if (absolute == nullptr) return {};
        s = absolute;
        std::free(absolute);
    }
    return s;
}

}  // namespace

std::string LibraryDirectory() {
    std::string s = FileOfThisCode();
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : s.substr(0, slash);
}

int ReadAt(std::FILE *stream, uint64_t offset, void *buffer, size_t size, size_t *got) {
    *got = 0;
    // off_t is 64 bits wide on every build (_FILE_OFFSET_BITS).
    static_assert(sizeof(off_t) == 8);
    if (offset > static_cast<uint64_t>(INT64_MAX) - size) return EOVERFLOW;
    int fd = fileno(stream);
    auto *to = static_cast<char *>(buffer);
    while (*got < size) {
        ssize_t n = pread(fd, to + *got, size - *got, static_cast<off_t>(offset + *got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return 0;
}

std::FILE *DuplicateDescriptor(int fd, bool *regular, uint64_t *size, int *error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = errno;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = EISDIR;
        return nullptr;
    }
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        *error = errno;
        return nullptr;
    }
    std::FILE *stream = StreamOf(copy, "rb");
    if (stream == nullptr) {
        *error = errno;
        return nullptr;
    }
    *regular = S_ISREG(st.st_mode);
    *size = *regular ? static_cast<uint64_t>(st.st_size) : 0;
    return stream;
}

int WriteAll(int fd, const void *data, size_t size) {
    const char *from = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, from, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        from += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

bool DescriptorPosition(int fd, uint64_t *position) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *position = static_cast<uint64_t>(at);
    return true;
}

TemporaryFolder TemporaryFolderInUse() {
    const char *dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] != '\0') return {dir, "TMPDIR"};
    return {"/tmp", ""};
}

bool FreeSpace(const std::string &folder, uint64_t *bytes) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0) return false;
    uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    uint64_t blocks = st.f_bavail;
    *bytes = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
    return true;
}

std::FILE *CreateTemporary(const std::string &folder) {
    int fd = -1;
#if defined(__linux__) && defined(O_TMPFILE)
    fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        std::string name = folder + "/xmbox-spool-XXXXXX";
        fd = mkstemp(name.data());
        if (fd < 0) return nullptr;
        unlink(name.c_str());
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return StreamOf(fd, "w+b");
}

std::FILE *OpenInPlace(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return nullptr;
    int fd;
    if (S_ISSOCK(st.st_mode)) {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return nullptr;
        }
    } else {
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    return StreamOf(fd, "wb");
}

int StandardOutputDescriptor() { return STDOUT_FILENO; }

uint64_t ProcessId() { return static_cast<uint64_t>(getpid()); }

bool ProcessAlive(uint64_t id) {
    if (id == 0 || id > static_cast<uint64_t>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

std::FILE *CreateExclusive(const std::string &path) {
#if defined(__GLIBC__)
    // One system call: "x" is O_EXCL and "e" O_CLOEXEC.
    return std::fopen(path.c_str(), "wbxe");
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *stream = StreamOf(fd, "wb");
    if (stream == nullptr) {
        int saved = errno;
        unlink(path.c_str());
        errno = saved;
    }
    return stream;
#endif
}

std::FILE *CreateUnnamed(const std::string &dir) {
#if defined(__linux__) && defined(O_TMPFILE)
    // An unprivileged process names the file through /proc (see
    // LinkUnnamed): without /proc it could not name it at all.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    if (!canName) {
        errno = ENOTSUP;
        return nullptr;
    }
    int fd = open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return StreamOf(fd, "wb");
#else
    (void)dir;
    errno = ENOTSUP;
    return nullptr;
#endif
}

int LinkUnnamed(std::FILE *stream, const std::string &path) {
#if defined(__linux__) && defined(O_TMPFILE)
    int fd = fileno(stream);
    // By the descriptor itself where the process may (it takes a
    // privilege, refused with ENOENT), else by its name in /proc.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return errno;
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    char fdPath[64];
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, fdPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
#else
    (void)stream;
    (void)path;
    return ENOTSUP;
#endif
}

int RenameFile(const std::string &from, const std::string &to, bool replace) {
    if (replace) return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#if defined(RENAME_NOREPLACE)
    // One call that refuses an existing name, where the file system has it.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    // link() refuses an existing name, which rename() would replace.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    int why = errno;
    if (why == EEXIST) return EEXIST;
    // File systems without hard links: check, then rename. The window
    // between the two is the best such a file system allows.
    if (why == EPERM || why == ENOTSUP || why == EOPNOTSUPP || why == ENOSYS || why == EXDEV) {
        struct stat st {};
        if (lstat(to.c_str(), &st) == 0) return EEXIST;
        return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return why;
}

UniqueNameParts UniqueName() {
    UniqueNameParts parts;
    struct timeval now {};
    gettimeofday(&now, nullptr);
    parts.seconds = static_cast<uint64_t>(now.tv_sec);
    parts.microseconds = static_cast<uint32_t>(now.tv_usec);
    parts.process = static_cast<uint64_t>(getpid());
    char host[256] = "localhost";
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
    host[sizeof host - 1] = '\0';
    parts.host = host;
    return parts;
}

}  // namespace xmbox::internal::sys
