#include "cli/console.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace xmbox_cli::console {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_lineDrawn = 0;

constexpr char kClearLine[] = "\r\x1b[K";

}  // namespace

bool Interrupted() { return g_interrupted != 0; }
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

namespace {

BOOL WINAPI OnConsoleControl(DWORD) {
    if (g_interrupted != 0) {
        // The second: the default handler ends the process.
        if (g_lineDrawn != 0) _write(2, kClearLine, sizeof kClearLine - 1);
        return FALSE;
    }
    g_interrupted = 1;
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
    g_interrupted = 1;
}

}  // namespace

void InstallInterruptHandling() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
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
