// The commands of xmbox, each a thin user of the reader library. Each
// returns the exit code or throws CommandError or xmbox::Error.
#ifndef XMBOX_CLI_COMMANDS_H
#define XMBOX_CLI_COMMANDS_H

#include "cli/list_format.h"
#include "xmbox/reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xmbox_cli {

struct GlobalOptions {
    std::string modulePath;  // empty: the default place
    uint32_t bufferKib = 0;  // 0: the library's default, or the module's own for trace
    bool quiet = false;
    // The largest window of a mailbox presented to the module as one
    // input; 0: as much as the module can reach. Smaller windows are a
    // testing aid: every result must stay the same.
    uint64_t windowBytes = 0;
    // Module instances reading at once; 0: one a core, 1: the sequential
    // reading. chunkBytes, a testing aid: the step of the cuts between
    // them; 0: the library's choice.
    uint32_t jobs = 0;
    uint64_t chunkBytes = 0;
    // The most a temporary file of standard input, a pipe or a compressed
    // mailbox may take; 0: the library's default (the folder's free space
    // less a margin).
    uint64_t maxSpool = 0;
};

// The module's input buffer the library sets when --buffer-kib is not
// given (for --help).
inline constexpr uint32_t kReadingBufferKib = 1024;

// The options that choose messages, as given to list, count, extract and
// split: message sets, and the filter (combined with AND).
struct Selecting {
    std::vector<std::string> sets;  // message sets, each a text
    std::string since, until;       // ISO 8601
    bool undated = false;
    std::vector<std::string> matches;  // FIELD:REGEX each
    std::optional<std::string> body;
    bool ignoreCase = false, invert = false;
    // Whether anything chooses (else every message).
    bool any() const;
};
// The library's filter of them. Throws CommandError for a --match that
// is no FIELD:REGEX.
xmbox::Filter FilterOf(const Selecting &selecting);

// fields: the --fields list, "" for the default columns.
int RunList(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
            ListFormat format, const std::string &fields = "", const Selecting &selecting = {});
// The number of messages chosen in each mailbox.
int RunCount(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
             const Selecting &selecting);
// number: a message number, or "$" for the last. fromLine: its separator
// line first.
int RunShow(const GlobalOptions &options, const std::string &mailbox, const std::string &number,
            bool fromLine = false);
// Message number's header fields, unfolded and decoded, "Name: value" a
// line.
int RunShowHeaders(const GlobalOptions &options, const std::string &mailbox,
                   const std::string &number);
// The messages chosen into directory, each as NNNNNN.eml; "-": the one
// message chosen on standard output.
int RunExtract(const GlobalOptions &options, const std::string &mailbox,
               const Selecting &selecting, const std::string &directory, bool force);
// The messages chosen as one mbox into file ("-": standard output).
int RunExtractMbox(const GlobalOptions &options, const std::string &mailbox,
                   const Selecting &selecting, const std::string &file, bool force);
int RunExtractRange(const GlobalOptions &options, const std::string &mailbox, uint64_t start,
                    uint64_t end, const std::string &file, bool force);
// split's filter is the chosen messages (split.filter is set from them).
int RunSplit(const GlobalOptions &options, const std::string &mailbox,
             const std::string &directory, xmbox::SplitOptions split,
             const Selecting &selecting = {});
int RunTrace(const GlobalOptions &options, const std::string &mailbox);
int RunInfo(const GlobalOptions &options);

// "xmbox: MESSAGE" on standard error, one line, shown as list shows a
// field: control characters and bad bytes as U+FFFD, so that no name of a
// file or byte of a mailbox reaches the terminal raw.
void ReportError(const std::string &message);

// The file a message is written to by extract: six digits at least, so
// that the names sort in message order (as split's).
std::string MessageFileName(uint64_t number);

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_COMMANDS_H
