// The POSIX side of system.h.
#include "cli/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

int Seek64(std::FILE *stream, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : errno;
}

int Tell64(std::FILE *stream, uint64_t *offset) {
    off_t at = ftello(stream);
    if (at < 0) return errno;
    *offset = static_cast<uint64_t>(at);
    return 0;
}

std::FILE *CreateExclusive(const std::string &path) {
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
}

int RenameFile(const std::string &from, const std::string &to, bool replace) {
    if (replace) return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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
