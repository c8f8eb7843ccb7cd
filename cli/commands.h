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
    uint32_t bufferKib = 0;  // 0: the module's default
    bool quiet = false;
};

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
