// Exit codes and the one-line errors the command ends with.
#ifndef XMBOX_CLI_ERRORS_H
#define XMBOX_CLI_ERRORS_H

#include <stdexcept>
#include <string>

namespace xmbox_cli {

// Documented in --help; tests rely on every value.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,   // bad arguments
    kExitInput = 3,   // a mailbox that is missing, unreadable, a directory, or fails a read
    kExitModule = 4,  // the module cannot be loaded or lacks an entry point
    kExitOutput = 5,  // an output that cannot be written, or exists without --force
    kExitRange = 6,   // a message number or byte range outside the mailbox
    kExitModuleFault = 7,    // out of memory (the module's or the library's), fatal error 461
    kExitInterrupted = 130,  // Ctrl-C; 128 + the signal's number for the others
};

// Ends a command: "xmbox: <thing>: <reason>" on standard error and the code.
// The library's failures (xmbox::Error) end it the same way.
class CommandError : public std::runtime_error {
  public:
    CommandError(int code, const std::string &thing, const std::string &reason)
        : std::runtime_error(thing.empty() ? reason : thing + ": " + reason), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_ERRORS_H
