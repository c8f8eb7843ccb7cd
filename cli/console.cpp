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

}  // namespace

bool Interrupted() { return g_interrupted != 0; }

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
    if (g_interrupted != 0) return FALSE;  // the second: the default handler ends the process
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

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

void InstallInterruptHandling() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // Once: a second signal takes its default action and ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A file-size limit should make a write fail with EFBIG, which the
    // library reports, rather than end the program unannounced.
    signal(SIGXFSZ, SIG_IGN);
}

#endif

}  // namespace xmbox_cli::console
