// Runs the built xmbox as a user would, and reads what it left.
#ifndef XMBOX_TESTS_CLI_RUN_COMMAND_H
#define XMBOX_TESTS_CLI_RUN_COMMAND_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace xmbox_test {

struct Outcome {
    int exitCode = -1;  // 128 + signal when it died of one
    std::string out;
    std::string err;
    long peakKib = 0;  // its peak resident memory (ru_maxrss)
};

struct RunOptions {
    std::string input;            // standard input
    bool inputPipe = false;       // given through a pipe (at most 64 KiB), not a file
    long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes, -1 for none
    std::string stdoutPath;       // write standard output here (e.g. /dev/full)
    int terminalColumns = 0;      // > 0: standard output is a terminal this wide
    bool stderrTerminal = false;  // standard error is a terminal
    bool stdoutGone = false;      // standard output a pipe nobody reads (its reader closed)
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    long inputOffset = 0;  // standard input (the file of input) opened at this position
    // Standard input is a pipe this writes to while the command runs (its
    // write end, and the command's process id); the pipe is closed after.
    // SIGPIPE is ignored meanwhile: a write the command does not wait for
    // fails with EPIPE.
    std::function<void(int fd, int pid)> feedInput;
};

// Runs the command with args (not including the program name).
Outcome RunXmbox(const std::vector<std::string> &args, const RunOptions &options = {});

// A command left running, for tests that feed it, starve it or signal
// it. Its standard input and output are pipes of the test's (the input
// kept open, the output read by no one until the test reads it).
class Running {
  public:
    explicit Running(const std::vector<std::string> &args,
                     const std::vector<std::string> &prefix = {});
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    int pid() const { return pid_; }
    int input() const { return in_; }    // the write end of its standard input
    int output() const { return out_; }  // the read end of its standard output
    // Waits until it has its signal handlers and sleeps in a wait of its
    // own (as /proc tells): false after seconds.
    bool WaitUntilWaiting(int seconds);
    // Sends it a signal.
    void Signal(int signal);
    // Its end, standard error and all. A command that has not ended after
    // seconds is killed, and its exit code is then -1.
    Outcome Finish(int seconds);

  private:
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string dir_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
// The names in a directory, sorted; hidden ones included.
std::vector<std::string> ListDirectory(const std::string &path);
// A new empty directory for one test.
std::string FreshDirectory(const std::string &label);

// Paths of the build.
std::string CommandPath();
std::string ModulePath();
std::string PlatformLibraryPath();
std::string PartialModulePath();
std::string MisbehavingModulePath();
std::string SourcePath(const std::string &relative);

}  // namespace xmbox_test

#endif  // XMBOX_TESTS_CLI_RUN_COMMAND_H
