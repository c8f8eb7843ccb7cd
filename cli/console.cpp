#include "cli/console.h"

#include "xmbox/reader.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace xmbox_cli::console {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;  // the signal's number
volatile std::sig_atomic_t g_lineDrawn = 0;

constexpr char kClearLine[] = "\r\x1b[K";

}  // namespace

bool Interrupted() { return g_interrupted != 0; }
int InterruptedExitCode() { return 128 + (g_interrupted != 0 ? g_interrupted : SIGINT); }
void LineDrawn(bool drawn) { g_lineDrawn = drawn ? 1 : 0; }

#if defined(_WIN32)

bool IsTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int TerminalColumns() {
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(GetStdHandle(which), &info)) {
            return info.srWindow.Right - info.srWindow.Left + 1;
        }
    }
    return 0;
}

void SetBinaryMode(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

std::FILE *Output() { return stdout; }

namespace {

BOOL WINAPI OnConsoleControl(DWORD) {
    if (g_interrupted != 0) {
        // The second: the default handler ends the process.
        if (g_lineDrawn != 0) _write(2, kClearLine, sizeof kClearLine - 1);
        return FALSE;
    }
    g_interrupted = SIGINT;
    xmbox_interrupt();
    return TRUE;
}

}  // namespace

void InstallInterruptHandling() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

#else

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

#if defined(__GLIBC__)
namespace {

// What the output stream's writes do: wait for room a slice at a time,
// and no more at once into a pipe than it takes without waiting once it
// shows room. An interrupt fails the write (EINTR).
ssize_t WriteOutput(void *cookie, const char *data, size_t size) {
    const bool pipeLike = *static_cast<bool *>(cookie);
    size_t done = 0;
    while (done < size) {
        if (g_interrupted != 0) {
            errno = EINTR;
            return -1;
        }
        size_t piece = size - done;
        if (pipeLike) {
            struct pollfd p {
                STDOUT_FILENO, POLLOUT, 0
            };
            int ready = poll(&p, 1, 50);
            if (ready < 0 && errno != EINTR) return -1;
            if (ready <= 0) continue;
            piece = std::min<size_t>(piece, PIPE_BUF);
        }
        ssize_t n = write(STDOUT_FILENO, data + done, piece);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::FILE *Output() {
    static std::FILE *const stream = [] {
        struct stat st {};
        static bool pipeLike = fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode);
        cookie_io_functions_t io{};
        io.write = &WriteOutput;
        std::FILE *f = fopencookie(&pipeLike, "w", io);
        if (f == nullptr) return stdout;
        static char buffer[256 * 1024];
        if (isatty(STDOUT_FILENO)) {
            std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
        } else {
            std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
        }
        return f;
    }();
    return stream;
}
#else
std::FILE *Output() { return stdout; }
#endif

namespace {

// Ends the program as the signal's default action would, the bar's line
// cleared first. Only async-signal-safe calls.
void EndBySignal(int signal) {
    if (g_lineDrawn != 0) {
        ssize_t ignored = write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
        (void)ignored;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void OnInterrupt(int signal) {
    if (g_interrupted != 0) EndBySignal(signal);
    g_interrupted = signal;
    xmbox_interrupt();
}

}  // namespace

void InstallInterruptHandling() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // No SA_RESTART: a call the signal interrupts (a blocking open, read
    // or write) returns, and the library's wait sees the interrupt.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A reader that went away (xmbox list | head) ends the program as
    // before, without leaving the bar.
    action.sa_handler = EndBySignal;
    sigaction(SIGPIPE, &action, nullptr);
    // A file-size limit should make a write fail with EFBIG, which the
    // library reports, rather than end the program unannounced.
    signal(SIGXFSZ, SIG_IGN);
}

#endif

}  // namespace xmbox_cli::console
