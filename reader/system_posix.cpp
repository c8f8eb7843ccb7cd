// The POSIX side of system.h.
#include "reader/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xmbox_cli::sys {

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

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string s(path, static_cast<size_t>(n));
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

bool IsTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int TerminalColumns() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct winsize size {};
        if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            return size.ws_col;
        }
    }
    return 0;
}

void SetBinaryMode(std::FILE *) {}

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

std::FILE *CreateExclusive(const std::string &path) {
#if defined(__GLIBC__)
    // One system call: "x" is O_EXCL and "e" O_CLOEXEC.
    return std::fopen(path.c_str(), "wbxe");
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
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
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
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
    static bool byDescriptor = true;
    if (byDescriptor) {
        if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return errno;
        byDescriptor = false;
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

namespace {

// Two slots, so that a new path is complete before the handler can see it.
char g_cleanupPaths[2][PATH_MAX];
volatile sig_atomic_t g_cleanupSlot = -1;

void OnInterrupt(int signalNumber) {
    int slot = g_cleanupSlot;
    if (slot >= 0) unlink(g_cleanupPaths[slot]);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

void SetInterruptCleanup(const std::string &path) {
    if (path.empty() || path.size() >= PATH_MAX) {
        g_cleanupSlot = -1;
        return;
    }
    int slot = g_cleanupSlot == 0 ? 1 : 0;
    std::memcpy(g_cleanupPaths[slot], path.c_str(), path.size() + 1);
    g_cleanupSlot = slot;
}

void RemoveCleanupFile() {
    int slot = g_cleanupSlot;
    g_cleanupSlot = -1;
    if (slot >= 0) unlink(g_cleanupPaths[slot]);
}

void InstallSignalHandling() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A file-size limit should make a write fail with EFBIG, which the
    // output objects report, rather than end the program unannounced.
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace xmbox_cli::sys
