// The fixture mailboxes of tests/data and whole reads over them, shared by
// the reading and the extraction tests.
#ifndef XMBOX_TESTS_MODULE_MBOX_FIXTURE_MAILBOXES_H
#define XMBOX_TESTS_MODULE_MBOX_FIXTURE_MAILBOXES_H

#include "module/entry/filter_instance.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace xmbox_test {

// Each NAME.mbox comes with NAME.trace, its expected trace of a whole read.
inline const std::vector<std::string> &FixtureNames() {
    static const std::vector<std::string> names = {
        "plain",        "separators", "header_ends",    "cut_off", "crlf",       "subject_long",
        "two_subjects", "encoded",    "content_length", "lone_cr", "no_headers",
    };
    return names;
}

inline std::string DataPath(const std::string &file) {
    return std::string(XMBOX_TEST_DATA_DIR) + "/" + file;
}

inline std::string FixtureMailbox(const std::string &name) {
    return ReadFileBytes(DataPath(name + ".mbox"));
}

inline std::string FixtureTrace(const std::string &name) {
    return ReadFileBytes(DataPath(name + ".trace"));
}

// How the input reaches the module: the buffer size of option 112 (0: not
// set) and the host's short reads (0: whole buffers).
struct InputSetup {
    uint32_t bufferKiB = 0;
    uint32_t shortReads = 0;
};

inline std::string SetupName(const InputSetup &setup) {
    std::string name;
    if (setup.bufferKiB != 0) name += "Buffer" + std::to_string(setup.bufferKiB) + "KiB";
    if (setup.shortReads != 0) name += "Reads" + std::to_string(setup.shortReads);
    return name.empty() ? "Default" : name;
}

inline void PrintTo(const InputSetup &setup, std::ostream *os) { *os << SetupName(setup); }

// Trace lines that mark the reading's progress.
inline constexpr char kEndBreak[] = "5 0x2 0x0";
inline constexpr char kMessageBreak[] = "5 0x5 0x0";
inline constexpr char kFatal461[] = "20 0x1cd";
// The section declaration: the first 17 lines of every trace.
inline constexpr size_t kDeclarationLines = 17;

// A text's lines, without their line ends.
inline std::vector<std::string> TextLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The index entries in use.
inline std::vector<MessageExtent> IndexOf(const Session &session) {
    const FilterInstance *instance = session.instance();
    return std::vector<MessageExtent>(instance->messageIndex,
                                      instance->messageIndex + instance->messageCount);
}

inline bool SameExtent(const MessageExtent &a, const MessageExtent &b) {
    return a.start == b.start && a.end == b.end;
}

// Message n of a mailbox of plain, numbered messages.
inline std::string NumberedMessage(int n) {
    return "From sender" + std::to_string(n) +
           "@example.com Tue Jan  2 11:00:00 2024\nSubject: number " + std::to_string(n) +
           "\n\nBody.\n\n";
}

inline std::string NumberedMessages(int count) {
    std::string mailbox;
    for (int n = 0; n < count; ++n) mailbox += NumberedMessage(n);
    return mailbox;
}

// Calls VwStreamRead until the module reports the end of input (routine 5
// with kind 2), however the host answers the breaks after messages.
inline void ReadToEnd(Session &session) {
    auto endSeen = [&session] {
        for (const RoutineCall &call : session.host().calls())
            if (call.id == SO_BREAK && !call.args.empty() && call.args[0] == BREAK_END_OF_INPUT)
                return true;
        return false;
    };
    // A mailbox of n bytes has at most n messages; a reader that never ends
    // is caught here rather than hanging the suite.
    for (int reads = 0; reads < 100000 && !endSeen(); ++reads) EXPECT_EQ(session.Read(), 0);
    EXPECT_TRUE(endSeen()) << "the reading never reached the end of input";
}

// The trace of a freshly declared stream read to its end, the host
// answering 0 to every break.
inline std::string TraceOfWholeRead(const std::string &mailbox, InputSetup setup = {}) {
    std::optional<ScopedGlobalOption> option;
    if (setup.bufferKiB != 0) option.emplace(OPTION_INPUT_BUFFER_KB, setup.bufferKiB);
    ScriptedInput input(mailbox);
    if (setup.shortReads != 0) input.ShortReads(setup.shortReads);
    Session session(input.io());
    ReadToEnd(session);
    return session.host().Trace();
}

}  // namespace xmbox_test

#endif
