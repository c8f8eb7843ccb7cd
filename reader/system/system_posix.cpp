// The POSIX side of system.h.
#include "reader/system/system.h"

#include "reader/system/interrupt.h"

#include <dlfcn.h>
#ifdef __GLIBC__
#include <link.h>
#endif
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/un.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#include <unistd.h>

#include <algorithm>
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

namespace {

// Waits until fd is ready for events (or in error, which the next call
// tells), looking at the interrupt every slice.
int WaitFor(int fd, short events) {
    for (;;) {
        if (Interrupted()) return ECANCELED;
        struct pollfd p {
            fd, events, 0
        };
        int n = poll(&p, 1, kWaitSliceMs);
        if (n > 0) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

bool IsRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int WriteAll(int fd, const void *data, size_t size, bool mayWait) {
    const char *from = static_cast<const char *>(data);
    // Into a pipe, FIFO, terminal or socket: room first, and no more at
    // once than a pipe takes without waiting once it shows room, so that
    // no write blocks past an interrupt, whichever thread the signal (if
    // any) reaches.
    mayWait = mayWait && !IsRegularFile(fd);
    while (size > 0) {
        size_t piece = size;
        if (mayWait) {
            if (int e = WaitFor(fd, POLLOUT)) return e;
            piece = std::min<size_t>(size, PIPE_BUF);
        }
        ssize_t n = write(fd, from, piece);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (int e = WaitFor(fd, POLLOUT)) return e;
                continue;
            }
            if (errno != EINTR) return errno;
            if (Interrupted()) return ECANCELED;
            continue;
        }
        from += n;
        size -= static_cast<size_t>(n);
        if (size > 0 && Interrupted()) return ECANCELED;
    }
    return 0;
}

int ReadSome(int fd, void *buffer, size_t size, size_t *got) {
    *got = 0;
    for (;;) {
        if (int e = WaitFor(fd, POLLIN)) return e;
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    }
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

namespace {

// Blocking again: writes then wait for room in WriteAll's poll.
int Blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    return 0;
}

// Connects to the socket at path, waiting while its queue is full.
int ConnectTo(const std::string &path, int *out) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return errno;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            if (int e = Blocking(fd)) return e;
            *out = fd;
            return 0;
        }
        int e = errno;
        close(fd);
        if (e != EAGAIN && e != EINTR) return e;
        if (int w = WaitASlice()) return w;
    }
}

}  // namespace

int OpenInPlace(const std::string &path, int *out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    if (S_ISSOCK(st.st_mode)) return ConnectTo(path, out);
    for (;;) {
        // Without waiting: a FIFO that no reader has open answers ENXIO,
        // and is tried again each slice until one has, or an interrupt.
        int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            if (int e = Blocking(fd)) return e;
            *out = fd;
            return 0;
        }
        int e = errno;
        if (e != EINTR && !(e == ENXIO && S_ISFIFO(st.st_mode))) return e;
        if (int w = WaitASlice()) return w;
    }
}

int StandardOutputDescriptor() { return STDOUT_FILENO; }

uint64_t RandomNumber() {
    // Mixed with a counter and the clock, so that even without a source
    // of randomness no two calls answer the same.
    static std::atomic<uint64_t> calls{0};
    uint64_t bits = 0;
#if defined(__linux__)
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = 0;
#endif
    struct timeval now {};
    gettimeofday(&now, nullptr);
    uint64_t z = bits ^ (static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_usec) ^
                 (static_cast<uint64_t>(getpid()) << 40) ^
                 (calls.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    // splitmix64's finaliser.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string HostName() {
    char host[256] = "localhost";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "localhost");
    host[sizeof host - 1] = '\0';
    return host;
}

// ------------------------------------------------------------ interrupt

namespace {

std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler raises it");

}  // namespace

void Interrupt() { g_interrupted.store(1, std::memory_order_relaxed); }
void ClearInterrupt() { g_interrupted.store(0, std::memory_order_relaxed); }
bool Interrupted() { return g_interrupted.load(std::memory_order_relaxed) != 0; }

int WaitASlice() {
    if (Interrupted()) return ECANCELED;
    poll(nullptr, 0, kWaitSliceMs);
    return Interrupted() ? ECANCELED : 0;
}

void KeepSignalsAway() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

UniqueNameParts UniqueName() {
    UniqueNameParts parts;
    struct timeval now {};
    gettimeofday(&now, nullptr);
    parts.seconds = static_cast<uint64_t>(now.tv_sec);
    parts.microseconds = static_cast<uint32_t>(now.tv_usec);
    parts.process = static_cast<uint64_t>(getpid());
    parts.host = HostName();
    return parts;
}

}  // namespace xmbox::internal::sys
