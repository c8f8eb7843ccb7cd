// The commands of xmbox. Each returns the exit code or throws
// CommandError.
#ifndef XMBOX_CLI_COMMANDS_H
#define XMBOX_CLI_COMMANDS_H

#include "cli/list_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xmbox_cli {

struct GlobalOptions {
    std::string modulePath;  // empty: the default place
    uint32_t bufferKib = 0;  // 0: kReadingBufferKib, or the module's default for trace
    bool quiet = false;
    // The largest window of a mailbox presented to the module as one
    // input; 0: as much as the module can reach (kModuleReach). Smaller
    // windows are a testing aid: every result must stay the same.
    uint64_t windowBytes = 0;
};

// The module's input buffer (host option 112) for the commands that read
// a mailbox, when --buffer-kib is not given. With the module's own 2 KiB
// every 2 KiB of mailbox cost a host read and two more host calls. A seek
// outside the buffer refills it whole: when split copies each message out,
// that happens about once a buffer's worth of messages.
inline constexpr uint32_t kReadingBufferKib = 1024;

// The module reads no byte at or beyond offset 2^32 - 1 of its input, so
// that many bytes are the most one input can hold.
inline constexpr uint64_t kModuleReach = 0xFFFFFFFFull;

int RunList(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
            ListFormat format);
int RunShow(const GlobalOptions &options, const std::string &mailbox, uint64_t number);
int RunExtract(const GlobalOptions &options, const std::string &mailbox,
               const std::vector<uint64_t> &numbers, const std::string &directory, bool force);
int RunExtractRange(const GlobalOptions &options, const std::string &mailbox, uint64_t start,
                    uint64_t end, const std::string &file, bool force);
int RunSplit(const GlobalOptions &options, const std::string &mailbox,
             const std::string &directory, bool force);
int RunTrace(const GlobalOptions &options, const std::string &mailbox);
int RunInfo(const GlobalOptions &options);

// The file a message is written to by extract and split: six digits at
// least, so that the names sort in message order.
std::string MessageFileName(uint64_t number);

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_COMMANDS_H
