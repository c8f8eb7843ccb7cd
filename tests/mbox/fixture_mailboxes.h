// The fixture mailboxes of tests/data and whole reads over them, shared by
// the reading and the extraction tests.
#ifndef XMBOX_TESTS_MBOX_FIXTURE_MAILBOXES_H
#define XMBOX_TESTS_MBOX_FIXTURE_MAILBOXES_H

#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"
#include "xmbox.h"

#include <gtest/gtest.h>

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
