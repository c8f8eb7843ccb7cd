/*
 * Runs the command under test in a child process and gathers its exit code, output and error text.
 * RunXmbox does a run in one call: it wires files, pipes or pseudo-terminals to the child, waits
 * for its end and returns an Outcome. Running splits the same work up: the constructor starts the
 * child, the test then feeds or signals it, Finish reaps it, and the destructor kills a child that
 * Finish has not reaped. Both work in a directory from FreshDirectory and remove it themselves.
 * Setup failures throw in the parent; in the child they become exit code 126 or 127.
 */
#include "run_command.h"

#include "support/work_directories.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace xmbox_test {

std::string CommandPath() { return XMBOX_COMMAND; }
std::string ModulePath() { return XMBOX_MODULE_FILE; }
std::string PlatformLibraryPath() { return XMBOX_PLATFORM_FILE; }
std::string PartialModulePath() { return XMBOX_PARTIAL_MODULE_FILE; }
std::string MisbehavingModulePath() { return XMBOX_MISBEHAVING_MODULE_FILE; }
std::string SourcePath(const std::string &relative) {
    return std::string(XMBOX_SOURCE_DIR) + "/" + relative;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this inserts nothing and sets the failbit of s, which is not looked at, so
    // the result is the empty string and no error.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListDirectory(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string FreshDirectory(const std::string &label) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs that run side by side apart, and the atomic counter keeps
    // calls within one apart: label "run" in process 4711 gives run.4711.0, then run.4711.1 and so
    // on.
    fs::path dir = fs::path(XMBOX_TEST_WORK_DIR) /
                   (label + "." + std::to_string(getpid()) + "." + std::to_string(counter++));
    // A process id can come round again, so a directory of that name may be left from an earlier
    // run; it goes first, or the new one would not start empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    xmbox_test_support::WorkDirectories::RemoveAtExit(dir);
    return dir.string();
}

namespace {

// A pseudo-terminal pair; the master end is read for what the command
// drew.
struct Terminal {
    int master = -1;
    std::string slaveName;
};

Terminal OpenTerminal(int columns) {
    Terminal t;
    t.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    t.slaveName = ptsname(t.master);
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : 80);
    size.ws_row = 24;
    // The size belongs to the pair, so setting it on the master before the child starts is enough
    // for the child to find it on its own end.
    ioctl(t.master, TIOCSWINSZ, &size);
    return t;
}

std::string Drain(int fd) {
    std::string s;
    char buffer[4096];
    for (;;) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        // A timeout of 0 makes this take what is there now and return. When the child has closed
        // its end, poll reports that too, and the read that follows gives 0 or an error, which
        // ends the loop.
        if (poll(&p, 1, 0) <= 0) break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        s.append(buffer, static_cast<size_t>(n));
    }
    return s;
}

}  // namespace

Outcome RunXmbox(const std::vector<std::string> &args, const RunOptions &options) {
    std::string dir = FreshDirectory("run");
    std::string inPath = dir + "/stdin", outPath = dir + "/stdout", errPath = dir + "/stderr";
    WriteFile(inPath, options.input);
    bool outTerminal = options.terminalColumns > 0;
    Terminal outTerm, errTerm;
    if (outTerminal) outTerm = OpenTerminal(options.terminalColumns);
    if (options.stderrTerminal) errTerm = OpenTerminal(80);

    std::vector<std::string> argv{CommandPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    // These pointers lead into the strings of argv, which must stay unchanged until execv has used
    // them.
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int piped[2] = {-1, -1};
    bool inputPipe = options.inputPipe || options.feedInput;
    if (inputPipe && pipe(piped) != 0) throw std::runtime_error("pipe failed");
    int gone[2] = {-1, -1};
    if (options.stdoutGone) {
        if (pipe(gone) != 0) throw std::runtime_error("pipe failed");
        // Closed before the fork, so neither process holds a read end, and the first write of the
        // child meets a pipe without a reader.
        close(gone[0]);
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        int in = open(inPath.c_str(), O_RDONLY);
        std::string outTarget = outTerminal                  ? outTerm.slaveName
                                : options.stdoutPath.empty() ? outPath
                                                             : options.stdoutPath;
        int out = open(outTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = options.stderrTerminal
                      ? open(errTerm.slaveName.c_str(), O_WRONLY)
                      : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (options.stdoutGone) out = gone[1];
        if (options.inputOffset > 0) lseek(in, options.inputOffset, SEEK_SET);
        if (inputPipe) {
            close(in);
            // If the child kept this copy of the write end, it would hold its own input open and
            // never read an end of file.
            close(piped[1]);
            in = piped[0];
        }
        // _exit skips the exit handlers and the stream buffers copied from the test program, which
        // would otherwise run or be flushed a second time here.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        // The default action, as a shell gives it, whatever the test's own.
        signal(SIGPIPE, SIG_DFL);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit {};
            // The hard limit is lowered with the soft one, so an unprivileged command cannot raise
            // it again. Standard output and error count too when they are files.
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const auto &[name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    if (options.stdoutGone) close(gone[1]);
    if (options.feedInput) {
        close(piped[0]);
        auto previous = signal(SIGPIPE, SIG_IGN);
        options.feedInput(piped[1], pid);
        close(piped[1]);
        signal(SIGPIPE, previous);
    } else if (options.inputPipe) {
        close(piped[0]);
        if (write(piped[1], options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()))
            throw std::runtime_error("the input does not fit the pipe");
        // The end of file for the child: the parent holds the last write end, since the child
        // closed its own.
        close(piped[1]);
    }
    int status = 0;
    struct rusage usage {};
    std::string outTerminalText, errTerminalText;
    for (;;) {
        // A terminal holds a limited amount of unread output, and a full one would block the child
        // for good. So with a terminal the wait does not block, and the masters are emptied about
        // once a millisecond; without one, wait4 simply sleeps until the end.
        if (outTerminal) outTerminalText += Drain(outTerm.master);
        if (options.stderrTerminal) errTerminalText += Drain(errTerm.master);
        pid_t done =
            wait4(pid, &status, outTerminal || options.stderrTerminal ? WNOHANG : 0, &usage);
        if (done == pid) break;
        usleep(1000);
    }
    Outcome o;
    o.peakKib = usage.ru_maxrss;
    // A command killed by SIGPIPE, signal 13, gives 141, as a shell reports it.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (outTerminal) {
        // Drained once more, for the child may have written between the last round and its end.
        // With stdoutPath or stdoutGone, out stays empty.
        o.out = outTerminalText + Drain(outTerm.master);
        close(outTerm.master);
    } else if (options.stdoutPath.empty() && !options.stdoutGone) {
        o.out = ReadFile(outPath);
    }
    if (options.stderrTerminal) {
        o.err = errTerminalText + Drain(errTerm.master);
        close(errTerm.master);
    } else {
        o.err = ReadFile(errPath);
    }
    fs::remove_all(dir);
    return o;
}

Running::Running(const std::vector<std::string> &args, const std::vector<std::string> &prefix) {
    dir_ = FreshDirectory("running");
    std::vector<std::string> argv = prefix;
    argv.push_back(CommandPath());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::string errPath = dir_ + "/stderr";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setsid();
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        // The signals a shell leaves to a command, whatever the test's.
        sigset_t none;
        // A blocked signal stays blocked across exec, so a mask inherited from the test could keep
        // the command from ever seeing SIGINT or SIGTERM.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err, 2);
        close(in[1]);
        close(out[0]);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

Running::~Running() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    fs::remove_all(dir_);
}

namespace {

// The state letter of /proc/PID/stat, and whether SIGINT and SIGTERM are
// caught (SigCgt of /proc/PID/status).
char ProcessState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or a ')', so the search is for the last one.
    // In "1234 (xmbox) S 1" the state stands two places after it. A process that is gone gives
    // '?'.
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

bool CatchesInterrupts(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000, so both
        // bits of 0x4002 must be set.
        unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
        return (mask & wanted) == wanted;
    }
    return false;
}

}  // namespace

bool Running::WaitUntilWaiting(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Both are asked for, since the process may also sleep while it starts up, before its
        // handlers are in place.
        if (CatchesInterrupts(pid_) && ProcessState(pid_) == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Running::Signal(int signal) { kill(pid_, signal); }

// Standard output is not read until the wait is over. A command that writes more than the pipe
// holds needs the test to read output() meanwhile, or it blocks and ends here as -1.
Outcome Running::Finish(int seconds) {
    Outcome o;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == pid_) {
        o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        o.exitCode = -1;
    }
    // The process is reaped and its id may be given to another, so the destructor must not signal
    // it.
    pid_ = -1;
    close(in_);
    in_ = -1;
    // A process the command left behind may still hold the write end; reading then fails with
    // EAGAIN at once instead of waiting for an end of file.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;)
        o.out.append(buffer, static_cast<size_t>(n));
    o.err = ReadFile(dir_ + "/stderr");
    return o;
}

}  // namespace xmbox_test
