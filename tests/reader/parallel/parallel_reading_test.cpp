// The parallel reading gives what the sequential reading gives, byte for
// byte: every row (number, offsets, the three fields, their runs) and
// every failure, for every fixture mailbox, the adversarial ones, built
// cases and generated mailboxes, with 2, 3 and 8 instances, cuts guessed
// every few dozen bytes and cuts placed at every offset, with windows and
// without. Built under ThreadSanitizer by the tsan preset.
#include "module/robustness/adversarial_rows.h"
#include "reader/errors.h"
#include "reader/parallel/cuts.h"
#include "reader/reader_core.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xmbox_reader_test {
namespace {

using xmbox::internal::CutPlan;
using xmbox::internal::Failure;
using xmbox::internal::OpenMemory;
using xmbox::internal::RawRun;
using xmbox::internal::ReaderCore;
using xmbox::internal::ReaderSettings;
using xmbox::internal::Summary;

// How one reading is made.
struct Reading {
    uint32_t jobs = 1;
    uint64_t chunkBytes = 0;
    uint64_t firstCut = 0;  // 0: cuts guessed
    uint64_t windowBytes = 0;
    bool rawRuns = false;
    // The intake's check of the first line (a byte order mark and empty
    // lines passed over); else the bytes as the module reads them.
    bool checked = false;
    // The most messages an instance reads (0: the reader's choice): with
    // a few, every chunk stops short and the merger reads on from there.
    uint64_t chunkRows = 0;
};

std::string Describe(const Reading &r) {
    return "jobs " + std::to_string(r.jobs) + ", chunk bytes " + std::to_string(r.chunkBytes) +
           (r.firstCut != 0 ? ", first cut " + std::to_string(r.firstCut) : ", guessed") +
           ", window bytes " + std::to_string(r.windowBytes) + (r.rawRuns ? ", raw runs" : "") +
           (r.checked ? ", checked" : "") +
           (r.chunkRows != 0 ? ", chunk rows " + std::to_string(r.chunkRows) : "");
}

std::string RunsText(const std::vector<RawRun> &runs) {
    std::string text;
    for (const RawRun &run : runs) {
        text += "[" + std::to_string(run.charset) + ":";
        for (uint16_t code : run.codes) text += std::to_string(code) + ",";
        text += "]";
    }
    return text;
}

// Every row as a line, then the failure that ended the reading, if any.
std::vector<std::string> ReadAll(const std::string &bytes, const Reading &r) {
    ReaderSettings settings;
    settings.modulePath = ModulePath();
    settings.jobs = r.jobs;
    settings.chunkBytes = r.chunkBytes;
    settings.firstCut = r.firstCut;
    settings.chunkRows = r.chunkRows;
    settings.windowBytes = r.windowBytes;
    settings.keepRuns = r.rawRuns;
    std::vector<std::string> lines;
    try {
        ReaderCore core(OpenMemory(bytes.data(), bytes.size(), "memory",
                                   xmbox::internal::Intake{r.checked}),
                        settings);
        Summary s;
        while (core.Next(&s)) {
            lines.push_back(std::to_string(s.number) + " " + std::to_string(s.start) + "-" +
                            std::to_string(s.end) + "|" + s.subject + "|" + s.from + "|" +
                            s.date + "|" + RunsText(s.subjectRuns) + RunsText(s.fromRuns) +
                            RunsText(s.dateRuns));
        }
        lines.push_back("count " + std::to_string(core.Count()));
    } catch (const Failure &f) {
        lines.push_back("failure " + std::to_string(f.status()) + ": " + f.what());
    }
    return lines;
}

// The first line that differs, by number.
::testing::AssertionResult SameLines(const std::vector<std::string> &expected,
                                     const std::vector<std::string> &actual) {
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string none = "(none)";
        const std::string &e = i < expected.size() ? expected[i] : none;
        const std::string &a = i < actual.size() ? actual[i] : none;
        if (e != a) {
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << " differs:\n  sequential: " << e
                   << "\n  parallel:   " << a;
        }
    }
    return ::testing::AssertionSuccess();
}

// Reads bytes each way and compares it with the sequential reading of the
// same windows.
void ExpectSequential(const std::string &bytes, const std::vector<Reading> &readings) {
    std::map<std::pair<uint64_t, bool>, std::vector<std::string>> sequential;
    for (const Reading &r : readings) {
        auto key = std::make_pair(r.windowBytes, r.rawRuns);
        if (sequential.count(key) == 0) {
            Reading one;
            one.windowBytes = r.windowBytes;
            one.rawRuns = r.rawRuns;
            one.checked = r.checked;
            sequential[key] = ReadAll(bytes, one);
        }
        SCOPED_TRACE(Describe(r));
        ASSERT_TRUE(SameLines(sequential[key], ReadAll(bytes, r)));
    }
}

// Cuts guessed every few dozen bytes and more, with 2, 3 and 8 instances,
// raw runs kept or not, in windows or not; and chunks that stop after one,
// two or three messages, so that the merger reads on everywhere.
std::vector<Reading> GuessedCuts(std::vector<uint64_t> windows = {0}) {
    std::vector<Reading> readings;
    for (uint64_t window : windows) {
        for (uint32_t jobs : {2u, 3u, 8u}) {
            for (uint64_t chunk : {13u, 100u})
                readings.push_back({jobs, chunk, 0, window, false});
        }
        readings.push_back({3, 40, 0, window, true});
        for (uint64_t rows : {1u, 2u, 3u}) {
            Reading r{rows == 2 ? 2u : 3u, rows == 3 ? 13u : 100u, 0, window, rows == 1};
            r.chunkRows = rows;
            readings.push_back(r);
        }
    }
    return readings;
}

// A cut at every offset of each window: readings with a cut every
// kPhases bytes, the first at 1, 2, ... kPhases, so that every offset is
// a cut of one of them.
constexpr uint64_t kPhases = 37;

std::vector<Reading> CutsAtEveryOffset(uint64_t window = 0, uint64_t chunkRows = 0) {
    std::vector<Reading> readings;
    for (uint64_t first = 1; first <= kPhases; ++first) {
        readings.push_back({first % 2 == 0 ? 2u : 3u, kPhases, first, window, first == 1});
        readings.back().chunkRows = chunkRows;
    }
    return readings;
}

// ------------------------------------------------------------- fixtures

class ParallelFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ParallelFixture, ReadsAsTheSequentialReading) {
    std::string bytes = ReadFile(GetParam());
    ASSERT_FALSE(bytes.empty());
    // Windows of 300 bytes: the window rule, and a message larger than a
    // window failing alike.
    ExpectSequential(bytes, GuessedCuts({0, 300}));
    ExpectSequential(bytes, CutsAtEveryOffset());
    ExpectSequential(bytes, CutsAtEveryOffset(bytes.size() < 4000 ? 500 : 4000));
}

std::string FixtureName(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = fs::path(info.param).parent_path().filename().string() + "_" +
                       fs::path(info.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, ParallelFixture, ::testing::ValuesIn(FixtureMailboxes()),
                         FixtureName);

// ---------------------------------------------------------- adversarial

class ParallelAdversarial : public ::testing::TestWithParam<robustness::adversarial::Row> {};

TEST_P(ParallelAdversarial, ReadsAsTheSequentialReading) {
    const std::string &bytes = GetParam().bytes;
    ExpectSequential(bytes, GuessedCuts());
    ExpectSequential(bytes, CutsAtEveryOffset());
    ExpectSequential(bytes, CutsAtEveryOffset(0, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ParallelAdversarial, ::testing::ValuesIn(robustness::adversarial::Rows()),
    [](const ::testing::TestParamInfo<robustness::adversarial::Row> &info) {
        return info.param.name;
    });

// ---------------------------------------------------------- built cases

const std::string kSep = "From a@b.example Mon Jan  1 10:00:00 2024";

std::string Message(const std::string &subject, const std::string &body,
                    const std::string &eol = "\n") {
    return kSep + eol + "Subject: " + subject + eol + "From: A <a@b.example>" + eol +
           "Date: Mon, 1 Jan 2024 10:00:00 +0000" + eol + eol + body + eol + eol;
}

// A body of many lines that pass as separators after empty lines, each
// with a fake message's encoded word: a chunk cut inside it reads fake
// messages, with selections of their own, up to the real next one.
std::string FakeMessages(int count, const std::string &word) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        body += kSep + "\nSubject: " + word + " fake " + std::to_string(i) + "\n\nline\n\n";
    }
    return body;
}

std::string WithLength(const std::string &subject, const std::string &body,
                       const std::string &eol = "\n") {
    return kSep + eol + "Subject: " + subject + eol +
           "Content-Length: " + std::to_string(body.size()) + eol + eol + body;
}

struct Built {
    std::string name;
    std::string bytes;
};

std::vector<Built> BuiltCases() {
    std::string fakes = FakeMessages(12, "=?koi8-r?q?=F0=D2=C9?=");
    std::string latin = "=?iso-8859-7?q?=E1=E2?=";
    std::string raw8 = "caf\xe9 \xe1\xe2";
    std::vector<Built> cases = {
        // The sequential reading skips the body by its length; chunks cut
        // inside it meet valid separators and must be dropped.
        {"ContentLengthOverSeparators",
         WithLength("kept whole", fakes) + Message("next", "b") + Message("last", "c")},
        // The same length in CR LF.
        {"ContentLengthOverSeparatorsCrlf", WithLength("kept whole", FakeMessages(6, "x")) +
                                                Message("next", "b", "\r\n") +
                                                Message("last", "c", "\r\n")},
        // A Greek word selects its set; the raw 8-bit subjects after it
        // render under it, over every cut.
        {"SetPersistsOverCuts", Message(latin, "a") + Message(raw8, "b") + Message(raw8, "c") +
                                    Message("plain", "d") + Message(raw8, "e")},
        // The set persists, and a chunk cut inside the length-covered body
        // selects KOI8-R in its fake messages before it meets the real
        // next one: it kept no runs, and a switch to it must not render
        // under its own set.
        {"OtherSetBeforeTheSyncPoint", Message(latin, "a") + WithLength(raw8, fakes) +
                                           Message(raw8, "b") + Message(raw8, "c") +
                                           Message(latin + " again", "d") + Message(raw8, "e")},
        // UTF-7 persists into a date's "+0000" as the module has it.
        {"Utf7Persists", Message("=?utf-7?q?+AOk-?=", "a") + Message("plain", "b") +
                             Message("also plain", "c")},
        // A message far larger than the cuts, its body without separators.
        {"NoSeparatorForManyCuts",
         Message("big", std::string(3000, 'x') + "\n" + std::string(2000, 'y')) +
             Message("after", "z")},
        {"OneMessage", Message("alone", "body")},
        {"OneMessageNoLineEnd", kSep + "\nSubject: s\n\nbody"},
        {"CrlfPairs", Message("one", "a", "\r\n") + Message("two", "b\r\n\r\nc", "\r\n") +
                          Message("three", "d", "\r\n")},
        {"LoneCr", Message("one", "a", "\r") + Message("two", "b", "\r")},
        // Separator lines back to back, and quoted ones in a body.
        {"BackToBack", kSep + "\n" + kSep + "\n" + kSep + "\nSubject: s\n\n" + ">" + kSep +
                           "\n\n" + kSep + "\n\nx\n"},
        {"FromLinesAfterText",
         Message("t", "text\n" + kSep + "\nmore text\n" + kSep) + Message("u", "v")},
        // CR LF lengths land on the LF of each body's last line end; the
        // last one's on the final LF, from which the input ends.
        {"ContentLengthToTheEndCrlf",
         WithLength("first", "a\r\n\r\n" + kSep + "\r\n", "\r\n") +
             WithLength("second", std::string(900, 'x') + "\r\n\r\n" + kSep + "\r\n", "\r\n") +
             WithLength("last", "b\r\n\r\n" + kSep + " inside\r\n", "\r\n")},
    };
    return cases;
}

class ParallelBuilt : public ::testing::TestWithParam<Built> {};

TEST_P(ParallelBuilt, ReadsAsTheSequentialReading) {
    const std::string &bytes = GetParam().bytes;
    ExpectSequential(bytes, GuessedCuts({0, 700}));
    ExpectSequential(bytes, CutsAtEveryOffset());
    ExpectSequential(bytes, CutsAtEveryOffset(1500));
    ExpectSequential(bytes, CutsAtEveryOffset(0, 1));
    ExpectSequential(bytes, CutsAtEveryOffset(1500, 2));
}

// A mailbox as the intake takes it: a byte order mark and empty lines
// before its first line, where every reading begins.
TEST(ParallelReading, BeginsWhereTheIntakeFoundTheFirstLine) {
    std::string bytes = "\xEF\xBB\xBF\n\r\n\n" + Message("first", "a") +
                        Message("second", "b") + Message("=?koi8-r?q?=F0?=", "c") +
                        Message("\xe1", "d");
    std::vector<Reading> readings = GuessedCuts({0, 300});
    std::vector<Reading> everyOffset = CutsAtEveryOffset();
    readings.insert(readings.end(), everyOffset.begin(), everyOffset.end());
    for (Reading &r : readings) r.checked = true;
    ExpectSequential(bytes, readings);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelBuilt, ::testing::ValuesIn(BuiltCases()),
                         [](const ::testing::TestParamInfo<Built> &info) {
                             return info.param.name;
                         });

// ------------------------------------------------------------ generated

// A mailbox of many messages of every kind the module tells apart:
// encoded words in several sets (and so sets that persist), raw 8-bit
// values, right and wrong Content-Lengths, quoted and unquoted "From "
// lines in bodies, folded headers, messages without headers.
std::string Generated(uint32_t seed, int messages, const std::string &eol) {
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    const char *words[] = {
        "=?iso-8859-1?q?caf=E9?=",        "=?utf-8?b?w6nDqA==?=",     "=?koi8-r?q?=F0=D2=C9?=",
        "=?iso-2022-jp?b?GyRCJDMbKEI=?=", "=?shift_jis?b?g26DiQ==?=", "=?utf-7?q?+AOk-?="};
    std::string box;
    for (int i = 0; i < messages; ++i) {
        box += "From s" + std::to_string(next(50)) + "@example.org Mon Jan  1 10:00:0" +
               std::to_string(next(10)) + " 2024" + eol;
        uint32_t kind = next(10);
        if (kind == 0) {
            box += eol + "no headers" + eol + eol;
            continue;
        }
        std::string subject = "message " + std::to_string(i);
        if (kind < 4) subject = std::string(words[next(6)]) + " " + subject;
        if (kind == 4) subject += " \xe9\xe8\xff";
        box += "Subject: " + subject + eol;
        if (kind == 5) box += " folded on" + eol;
        box += "From: Sender " + std::to_string(next(9)) + " <s@example.org>" + eol;
        if (next(3) != 0) box += "Date: Mon, 1 Jan 2024 10:00:00 +0100" + eol;
        std::string body;
        for (uint32_t l = next(8); l > 0; --l) {
            uint32_t line = next(12);
            body += line == 0   ? ">From quoted line" + eol
                    : line == 1 ? eol + "From nobody@example.org Mon Jan  1 10:00:00 2024" + eol
                    : line == 2
                        ? "From text after text" + eol
                        : std::string(next(70), 'a' + static_cast<char>(next(26))) + eol;
        }
        uint32_t length = next(5);
        if (length == 0) box += "Content-Length: " + std::to_string(body.size()) + eol;
        if (length == 1) box += "Content-Length: " + std::to_string(next(400)) + eol;
        box += eol + body + eol;
    }
    return box;
}

struct GeneratedCase {
    std::string name;
    uint32_t seed;
    int messages;
    std::string eol;
};

class ParallelGenerated : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(ParallelGenerated, ReadsAsTheSequentialReading) {
    const GeneratedCase &c = GetParam();
    std::string bytes = Generated(c.seed, c.messages, c.eol);
    std::vector<Reading> readings;
    for (uint64_t window : {uint64_t{0}, uint64_t{20000}}) {
        for (uint32_t jobs : {2u, 3u, 8u}) readings.push_back({jobs, 64, 0, window, false});
        readings.push_back({8, 4096, 0, window, false});
        readings.push_back({3, 777, 5, window, false});
        readings.push_back({3, 300, 0, window, true});
        // Chunks of many messages that stop at a few: the step narrowed,
        // the merger reading on.
        for (uint64_t rows : {2u, 5u}) {
            readings.push_back({4, 4096, 0, window, rows == 5});
            readings.back().chunkRows = rows;
        }
    }
    ExpectSequential(bytes, readings);
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, ParallelGenerated,
                         ::testing::Values(GeneratedCase{"Lf", 1, 600, "\n"},
                                           GeneratedCase{"Crlf", 2, 400, "\r\n"},
                                           GeneratedCase{"LfOther", 3, 500, "\n"}),
                         [](const ::testing::TestParamInfo<GeneratedCase> &info) {
                             return info.param.name;
                         });

// ------------------------------------------------------------- the cuts

struct CutCase {
    std::string name;
    std::string bytes;
    uint64_t step;
    std::vector<uint64_t> cuts;
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, AreGuessedAtSeparatorLines) {
    const CutCase &c = GetParam();
    auto source =
        OpenMemory(c.bytes.data(), c.bytes.size(), "memory", xmbox::internal::Intake{false});
    CutPlan plan(*source, 0, c.bytes.size(), c.step, false);
    std::vector<uint64_t> cuts;
    for (size_t k = 1; plan.Start(k) != UINT64_MAX; ++k) cuts.push_back(plan.Start(k));
    EXPECT_EQ(cuts, c.cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cuts,
    ::testing::Values(
        // In one step, a "From " line after an empty line before one after
        // text; alone, the one after text.
        CutCase{"AfterEmptyLine", "From a\n\nx\nFrom b\n\nFrom c\n", 10, {18}},
        CutCase{"AfterTextAlone", "From a\n\nxxxx\nFrom b\nzzzzzzz", 8, {13}},
        CutCase{"Crlf", "From a\r\n\r\nxx\r\nFrom b\r\n\r\nFrom c\r\n", 9, {14, 24}},
        // A step without a separator line has no cut; the next one may.
        CutCase{"StepWithout", "From a\n\n" + std::string(30, 'x') + "\n\nFrom b\n", 10, {40}},
        // Not at a line start, or not "From ".
        CutCase{"NotALineStart", "From a\n\nx From b\n\nFrom: c\n\n", 5, {}},
        CutCase{"None", "From a\n\nbody\n", 4, {}}),
    [](const ::testing::TestParamInfo<CutCase> &info) { return info.param.name; });

// ----------------------------------------------------- stopping midway

// A progress callback that stops the reading at a message: the call
// answers cancelled, and the next one goes on where the reading was.
TEST(ParallelReading, StopsAndGoesOn) {
    std::string bytes = Generated(4, 300, "\n");
    Reading plain;
    std::vector<std::string> expected = ReadAll(bytes, plain);
    expected.pop_back();  // the count
    struct Stop {
        uint64_t calls = 0;
    } stop;
    ReaderSettings settings;
    settings.modulePath = ModulePath();
    settings.jobs = 3;
    settings.chunkBytes = 700;
    settings.progressUser = &stop;
    settings.progress = [](void *user, const xmbox_progress *) {
        return ++static_cast<Stop *>(user)->calls % 50 == 0 ? 1 : 0;
    };
    ReaderCore core(
        OpenMemory(bytes.data(), bytes.size(), "memory", xmbox::internal::Intake{false}),
        settings);
    std::vector<std::string> rows;
    int cancels = 0;
    Summary s;
    for (;;) {
        try {
            if (!core.Next(&s)) break;
        } catch (const Failure &f) {
            ASSERT_EQ(f.status(), XMBOX_CANCELLED);
            ++cancels;
            continue;
        }
        rows.push_back(std::to_string(s.number) + " " + std::to_string(s.start) + "-" +
                       std::to_string(s.end) + "|" + s.subject + "|" + s.from + "|" + s.date +
                       "|");
    }
    EXPECT_GT(cancels, 2);
    EXPECT_TRUE(SameLines(expected, rows));
}

}  // namespace
}  // namespace xmbox_reader_test
