// A whole filtering job as a host runs it, for the sweeps.
//
// A run is: VwStreamSection; VwStreamRead once, which goes on to the end
// of input because the recording host answers every break with 0; then
// VwDoSpecial for every message indexed. A host whose routine 20 was called
// abandons the stream at once (it never returns to the module), so nothing
// follows a fatal error. The fixtures are the mailboxes of tests/data and
// a few inline ones that make the module obtain memory in every way it can.
#ifndef XMBOX_TESTS_MODULE_ROBUSTNESS_FULL_RUN_H
#define XMBOX_TESTS_MODULE_ROBUSTNESS_FULL_RUN_H

#include "module/entry/filter_instance.h"
#include "support/capturing_output.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace robustness {

struct Fixture {
    std::string name;  // usable in a test name
    std::string bytes;
};

inline std::ostream &operator<<(std::ostream &out, const Fixture &f) { return out << f.name; }

struct FixtureName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
        return info.param.name;
    }
};

// Inline mailboxes that, between them, grow every buffer the module has,
// the index, and the decoder's working buffer, and cut a long last line.
inline std::vector<Fixture> InlineFixtures() {
    std::vector<Fixture> fixtures;
    {
        // A separator line of 300 bytes whose sender word outgrows two
        // 256-byte steps; Subject, From and Date lines past 256 bytes, with
        // encoded words; a body line the extraction must grow for.
        std::string m = "From " + std::string(600, 's') + "@x Mon Jan  1 10:00:00 2024\n";
        m += "Subject: =?utf-8?Q?caf=C3=A9?= " + std::string(300, 'j') +
             " =?iso-8859-1?B?6Q==?=\n";
        m += "From: =?GBK?B?\?= " + std::string(280, 'f') + " <f@x>\n";
        m += "Date: " + std::string(270, 'd') + "\n";
        m += "\n" + std::string(700, 'b') + "\n>From quoted\n";
        m += "From a@b Mon Jan  1 10:00:01 2024\nSubject: =?x?q?a?= =?x?b?QQ==?=\n\nshort\n";
        fixtures.push_back({"InlineGrowth", m});
    }
    {
        // 27 messages: the index grows at the 25th. Each has an encoded
        // word, so the decoder allocates between the growths.
        std::string m;
        for (int i = 0; i < 27; ++i) {
            m += "From m" + std::to_string(i) + "@x Mon Jan  1 10:00:00 2024\n";
            m += "Subject: =?utf-8?B?w6k=?= " + std::to_string(i) + "\n\nbody\n";
        }
        fixtures.push_back({"InlineIndex", m});
    }
    {
        // CR LF lines, a Content-Length that is right, and a last line of
        // 300 bytes that the end of input cuts off.
        std::string m =
            "From a@b Mon Jan  1 10:00:00 2024\r\nContent-Length: 6\r\n\r\nbody\r\n";
        m += "From c@d Mon Jan  1 10:00:00 2024\r\nSubject: x\r\n\r\n" + std::string(300, 'z');
        fixtures.push_back({"InlineCutOff", m});
    }
    return fixtures;
}

// The mailboxes of tests/data, by file name without ".mbox"; none until
// they exist.
inline std::vector<Fixture> DataFixtures() {
    namespace fs = std::filesystem;
    std::vector<Fixture> fixtures;
    std::error_code error;
    fs::path dir(XMBOX_TEST_DATA_DIR);
    if (!fs::is_directory(dir, error)) return fixtures;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error)) {
        if (entry.path().extension() != ".mbox") continue;
        std::string name = "Data_" + entry.path().stem().string();
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        fixtures.push_back({name, xmbox_test::ReadFileBytes(entry.path().string())});
    }
    std::sort(fixtures.begin(), fixtures.end(),
              [](const Fixture &a, const Fixture &b) { return a.name < b.name; });
    return fixtures;
}

inline std::vector<Fixture> AllFixtures() {
    std::vector<Fixture> fixtures = InlineFixtures();
    for (Fixture &f : DataFixtures()) fixtures.push_back(std::move(f));
    return fixtures;
}

// What a run did, as far as the host can see.
struct RunResult {
    uint16_t sectionStatus = 0;
    bool fatal = false;  // routine 20 was called (and did not return)
    std::vector<std::string> trace;
    uint32_t messageCount = 0;
    std::vector<MessageExtent> index;  // the entries in use after reading
    std::vector<std::string> extracted;
    std::vector<uint16_t> extractStatus;
    // The line buffer's capacity after each extraction.
    std::vector<uint32_t> lineCapacity;
};

struct RunHooks {
    // Routines left as the empty routine (20: a host whose fatal-error
    // routine returns).
    std::vector<int> uninstalled;
    // Right before VwStreamSection, before VwStreamRead, and before each
    // VwDoSpecial (with the message number).
    std::function<void()> beforeSection;
    std::function<void()> beforeRead;
    std::function<void(uint32_t)> beforeExtract;
    // After every routine call is recorded.
    std::function<void(const xmbox_test::RoutineCall &)> onCall;
};

inline RunResult FullRun(HostIO *input, const RunHooks &hooks = {}) {
    using xmbox_test::Session;
    using xmbox_test::SessionStage;
    RunResult result;
    Session session(input, {SessionStage::kOpened, hooks.uninstalled});
    if (hooks.onCall) session.host().OnCall(hooks.onCall);
    if (hooks.beforeSection) hooks.beforeSection();
    result.sectionStatus = session.Section();
    if (result.sectionStatus == 0) {
        if (hooks.beforeRead) hooks.beforeRead();
        result.fatal = session.UntilFatal([&] { session.Read(); });
    }
    FilterInstance *instance = session.instance();
    result.messageCount = instance->messageCount;
    if (result.sectionStatus == 0)
        result.index.assign(
            instance->messageIndex,
            instance->messageIndex + std::min(instance->messageCount, instance->indexCapacity));
    if (result.sectionStatus == 0 && !result.fatal) {
        for (uint32_t m = 0; m < result.messageCount; ++m) {
            if (hooks.beforeExtract) hooks.beforeExtract(m);
            xmbox_test::CapturingOutput output;
            ExtractRequest request{};
            request.output = output.io();
            request.messageNumber = m;
            result.extractStatus.push_back(session.Extract(&request));
            result.extracted.push_back(output.bytes());
            result.lineCapacity.push_back(instance->line.capacity);
        }
    }
    result.trace = session.host().TraceLines();
    return result;
}

inline RunResult FullRun(const std::string &bytes, const RunHooks &hooks = {}) {
    xmbox_test::ScriptedInput input(bytes);
    return FullRun(input.io(), hooks);
}

// The lines of a text as the module's line readers see them: each ends at
// LF, CR LF or a lone CR; a last line may have no end.
inline std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Whether `actual` is `expected` cut after one of its lines (or whole).
// When it is cut and `capacity` is given, the first line left out is one
// that the line buffer could not hold: its copy needed a growth.
inline ::testing::AssertionResult IsLinePrefix(const std::string &actual,
                                               const std::string &expected,
                                               uint32_t capacity = 0) {
    if (actual == expected) return ::testing::AssertionSuccess();
    if (actual.size() > expected.size() || expected.compare(0, actual.size(), actual) != 0)
        return ::testing::AssertionFailure()
               << "the copy is not a beginning of the expected text (" << actual.size()
               << " bytes against " << expected.size() << ")";
    size_t at = 0;
    for (const std::string &line : SplitLines(expected)) {
        if (at == actual.size()) {
            if (capacity != 0 && line.size() < capacity)
                return ::testing::AssertionFailure()
                       << "the copy stopped before a line of " << line.size()
                       << " bytes, which fits the line buffer of " << capacity;
            return ::testing::AssertionSuccess();
        }
        at += line.size();
        if (at > actual.size()) break;
    }
    return ::testing::AssertionFailure()
           << "not the expected text cut after a line: got " << actual.size()
           << " bytes of the expected " << expected.size();
}

}  // namespace robustness

#endif
