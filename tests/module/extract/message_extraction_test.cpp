// Copying messages out: the bytes of every fixture message, the unquoting
// of "From " lines, long and cut-off lines, bad numbers, the progress
// callback and what it can stop, short writes, and reading on afterwards.
#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"
#include "module/mbox/fixture_mailboxes.h"
#include "support/capturing_output.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace xmbox_test {
namespace {

using namespace std::string_literals;

// --- What a copy must give ---

// The lines of a text with their line ends: LF, CR LF, or a CR followed by
// anything else; the last line may have no line end.
std::vector<std::string> SplitKeepingLineEnds(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        line += text[i];
        if (text[i] == '\n' ||
            (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The mailbox quoting undone: a line of one or more '>' and then exactly
// "From " loses its first '>'; every other line stays as it is.
std::string Unquoted(const std::string &text) {
    std::string out;
    for (const std::string &line : SplitKeepingLineEnds(text)) {
        size_t quotes = line.find_first_not_of('>');
        bool quoted =
            quotes != 0 && quotes != std::string::npos && line.compare(quotes, 5, "From ") == 0;
        out += quoted ? line.substr(1) : line;
    }
    return out;
}

// What copying [start, end) of the input gives: the lines from start on,
// each whole, as long as a line begins before end.
std::string ExpectedCopy(const std::string &input, uint32_t start, uint32_t end) {
    std::string out;
    uint32_t pos = start;
    for (const std::string &line : SplitKeepingLineEnds(input.substr(start))) {
        if (pos >= end) break;
        out += Unquoted(line);
        pos += static_cast<uint32_t>(line.size());
    }
    return out;
}

ExtractRequest ByNumber(HostIO *output, uint32_t number) {
    ExtractRequest request{};
    request.output = output;
    request.messageNumber = number;
    // Words the module does not read hold what would mislead it.
    request.reserved1 = request.reserved2 = 0xFFFFFFFFu;
    request.rangeStart = 0;
    request.rangeEnd = 0xFFFFFFFFu;
    return request;
}

ExtractRequest ByRange(HostIO *output, uint32_t start, uint32_t end) {
    ExtractRequest request{};
    request.output = output;
    request.flags = EXTRACT_BY_RANGE | 0xFFFFFFF0u;  // no other bit is read
    request.messageNumber = 0xFFFFFFFFu;
    request.rangeStart = start;
    request.rangeEnd = end;
    return request;
}

// --- The progress callback ---

// What the callback was told, and what it answers (0 for calls beyond the
// answers given).
struct ProgressLog {
    static constexpr uint32_t kUser = 0x0BADF00Du;
    std::vector<uint32_t> percents;
    std::vector<uint32_t> answers;
};

ProgressLog *activeProgress = nullptr;

uint32_t RecordProgress(uint32_t user, uint32_t percent) {
    EXPECT_EQ(user, ProgressLog::kUser);
    if (activeProgress == nullptr) {
        ADD_FAILURE() << "progress called with no log in place";
        return 0;
    }
    activeProgress->percents.push_back(percent);
    size_t call = activeProgress->percents.size() - 1;
    return call < activeProgress->answers.size() ? activeProgress->answers[call] : 0;
}

class ScopedProgress {
  public:
    explicit ScopedProgress(ProgressLog *log) { activeProgress = log; }
    ~ScopedProgress() { activeProgress = nullptr; }
    ScopedProgress(const ScopedProgress &) = delete;
    ScopedProgress &operator=(const ScopedProgress &) = delete;
};

// One extraction by range over a fresh stream, without reading first.
struct RangeCopy {
    uint16_t status = 0;
    std::string bytes;
    std::vector<uint32_t> percents;
    uint32_t writes = 0;
};

RangeCopy CopyRange(const std::string &input, uint32_t start, uint32_t end,
                    bool withProgress = false, std::vector<uint32_t> answers = {}) {
    ScriptedInput scripted(input);
    Session session(scripted.io());
    CapturingOutput output;
    ProgressLog log;
    log.answers = std::move(answers);
    ScopedProgress scope(&log);
    ExtractRequest request = ByRange(output.io(), start, end);
    RangeCopy copy;
    copy.status =
        session.Extract(&request, withProgress ? RecordProgress : nullptr, ProgressLog::kUser);
    copy.bytes = output.bytes();
    copy.percents = log.percents;
    copy.writes = output.writes();
    return copy;
}

uint32_t Size(const std::string &text) { return static_cast<uint32_t>(text.size()); }

// --- Every message of the fixtures ---

enum class LineEnds { kAsWritten, kCrLf, kCr };

std::string WithLineEnds(const std::string &mailbox, LineEnds ends) {
    if (ends == LineEnds::kAsWritten) return mailbox;
    std::string out;
    for (size_t i = 0; i < mailbox.size(); ++i) {
        char c = mailbox[i];
        bool lineEnd =
            c == '\n' || (c == '\r' && (i + 1 == mailbox.size() || mailbox[i + 1] != '\n'));
        if (c == '\r' && !lineEnd) continue;  // the CR of a CR LF pair
        if (lineEnd)
            out += ends == LineEnds::kCrLf ? "\r\n" : "\r";
        else
            out += c;
    }
    return out;
}

std::string LineEndsName(LineEnds ends) {
    switch (ends) {
    case LineEnds::kAsWritten: return "AsWritten";
    case LineEnds::kCrLf: return "CrLf";
    case LineEnds::kCr: return "LoneCr";
    }
    return "?";
}

class FixtureExtractionTest
    : public ::testing::TestWithParam<std::tuple<std::string, LineEnds, uint32_t>> {};

// Read the whole mailbox, then copy every indexed message, last first, and
// the whole input by range: each copy is the bytes of its range with the
// quoting undone, the cut-off last line of a file included.
TEST_P(FixtureExtractionTest, CopiesReproduceTheMessages) {
    const auto &[name, ends, shortReads] = GetParam();
    const std::string mailbox = WithLineEnds(FixtureMailbox(name), ends);
    ScriptedInput input(mailbox);
    if (shortReads != 0) input.ShortReads(shortReads);
    Session session(input.io());
    ReadToEnd(session);
    const FilterInstance *instance = session.instance();
    ASSERT_GT(instance->messageCount, 0u);
    const SaveData before = session.GetData();
    for (uint32_t n = instance->messageCount; n-- > 0;) {
        const MessageExtent extent = instance->messageIndex[n];
        CapturingOutput output;
        ExtractRequest request = ByNumber(output.io(), n);
        uint16_t detail = 0x7777;
        EXPECT_EQ(session.Extract(&request, nullptr, 0, &detail), 0) << "message " << n;
        EXPECT_EQ(detail, 0x7777) << "the detail word is written only for a bad number";
        EXPECT_EQ(output.bytes(), ExpectedCopy(mailbox, extent.start, extent.end))
            << "message " << n;
        // Messages begin and end at line boundaries, so that is their bytes.
        EXPECT_EQ(output.bytes(),
                  Unquoted(mailbox.substr(extent.start, extent.end - extent.start)))
            << "message " << n;
        // A complete copy leaves the input where the message ends.
        EXPECT_EQ(InputTell(session.context()), extent.end) << "message " << n;
    }
    CapturingOutput whole;
    ExtractRequest request = ByRange(whole.io(), 0, Size(mailbox));
    EXPECT_EQ(session.Extract(&request), 0);
    EXPECT_EQ(whole.bytes(), Unquoted(mailbox));
    // Copying changes nothing of the reading's state.
    const SaveData after = session.GetData();
    EXPECT_EQ(after.savedPosition, before.savedPosition);
    EXPECT_EQ(after.messageCount, before.messageCount);
    EXPECT_EQ(after.itemCounter, before.itemCounter);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureExtractionTest,
                         ::testing::Combine(::testing::ValuesIn(FixtureNames()),
                                            ::testing::Values(LineEnds::kAsWritten,
                                                              LineEnds::kCrLf, LineEnds::kCr),
                                            ::testing::Values(0u, 1u, 3u)),
                         [](const auto &info) {
                             return std::get<0>(info.param) + "_" +
                                    LineEndsName(std::get<1>(info.param)) + "_Reads" +
                                    std::to_string(std::get<2>(info.param));
                         });

// --- Lines ---

struct LineCase {
    const char *name;
    std::string input;
    std::string copied;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class LineCopyTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineCopyTest, CopiesTheLineAsTheQuotingRuleSays) {
    const LineCase &c = GetParam();
    RangeCopy copy = CopyRange(c.input, 0, Size(c.input));
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.bytes, c.copied);
}

// Only "From " with a capital F is quoted by mailbox writers: a quoted
// reply such as ">from within the lab" keeps its '>'.
const LineCase kQuotingCases[] = {
    {"QuotedFrom", ">From me\n", "From me\n"},
    {"TwiceQuotedFromLosesOneQuote", ">>From me\n", ">From me\n"},
    {"ThriceQuotedCapitalsStay", ">>>FROM x\n", ">>>FROM x\n"},
    {"QuotedCapitalsStay", ">FROM x\n", ">FROM x\n"},
    {"QuotedLowerCaseStays", ">from x\n", ">from x\n"},
    {"QuotedReplyStays", ">from within the lab.\n", ">from within the lab.\n"},
    {"TwiceQuotedLowerCaseStays", ">>from x\n", ">>from x\n"},
    {"QuotedMixedCaseStays", ">fROM x\n", ">fROM x\n"},
    {"QuotedFromWithCapitalRStays", ">FRom x\n", ">FRom x\n"},
    {"ManyQuotesLoseOne", ">>>>>>>>>>>>From x\n", ">>>>>>>>>>>From x\n"},
    {"SpaceAfterTheQuote", "> From x\n", "> From x\n"},
    {"FromRightBeforeTheLineEnd", ">From\n", ">From\n"},
    {"FroRightBeforeTheLineEnd", ">Fro\n", ">Fro\n"},
    {"QuotesOnly", ">>>\n", ">>>\n"},
    {"QuoteAndZeroByte", ">\0\n"s, ">\0\n"s},
    {"ZeroByteAmongTheProbeBytes", ">Fr\0m x\n"s, ">Fr\0m x\n"s},
    {"UnquotedFrom", "From x\n", "From x\n"},
    {"QuotedFromBeforeCrLf", ">From \r\n", "From \r\n"},
    {"QuotedFromCutByCr", ">From\r\n", ">From\r\n"},
    {"QuotedFromWithLoneCr", ">From x\rnext\r", "From x\rnext\r"},
    {"QuotedMixedCaseWithLoneCrStays", ">FrOm x\rnext\r", ">FrOm x\rnext\r"},
    {"QuoteInsideTheLine", "a >From x\n", "a >From x\n"},
    {"TwoQuotedLines", ">From x\n>>From y\n", "From x\n>From y\n"},
    {"QuotedFromThenQuotedLowerCase", ">From x\n>>from y\n", "From x\n>>from y\n"},
    {"EmptyLines", "\n\r\n\r", "\n\r\n\r"},
    {"ByteFFIsNoEndOfInput", "\xff>From\xff\n", "\xff>From\xff\n"},
};

INSTANTIATE_TEST_SUITE_P(Quoting, LineCopyTest, ::testing::ValuesIn(kQuotingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A last line that the end of input cuts off, without a line end or right
// after a CR, is written whole, as it stands; so is a quoted one, without
// its quote. Lengths around the line buffer's 256 bytes take the growing
// path too.
const LineCase kCutOffCases[] = {
    {"NoLineEnd", "abc", "abc"},
    {"AfterOtherLines", "a\nb\r\nabc", "a\nb\r\nabc"},
    {"CrAsTheLastByte", "a\rabc\r", "a\rabc\r"},
    {"QuotedFrom", "a\n>From x", "a\nFrom x"},
    {"QuotedFromWithoutItsSpace", "a\n>From", "a\n>From"},
    {"QuoteAlone", ">", ">"},
    {"BufferLessOne", std::string(255, 'x'), std::string(255, 'x')},
    {"BufferFull", std::string(256, 'x'), std::string(256, 'x')},
    {"BufferFullWithCr", std::string(255, 'x') + "\r", std::string(255, 'x') + "\r"},
    {"LongerThanTheBuffer", std::string(1000, 'x'), std::string(1000, 'x')},
    {"LongQuoted", ">From " + std::string(700, 'y'), "From " + std::string(700, 'y')},
};

INSTANTIATE_TEST_SUITE_P(CutOff, LineCopyTest, ::testing::ValuesIn(kCutOffCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A line longer than the line buffer is written whole; the buffer grows to
// exactly what the line and its zero byte need, and stays so.
TEST(MessageExtractionTest, LongLineGrowsTheLineBuffer) {
    const std::string input = "short\n" + std::string(1000, 'x') + "\nshort again\n";
    ScriptedInput scripted(input);
    Session session(scripted.io());
    CapturingOutput output;
    ExtractRequest request = ByRange(output.io(), 0, Size(input));
    EXPECT_EQ(session.Extract(&request), 0);
    EXPECT_EQ(output.bytes(), input);
    EXPECT_EQ(output.writes(), 3u);
    EXPECT_EQ(session.instance()->line.capacity, 1002u);
}

// --- Message numbers ---

TEST(MessageExtractionTest, NumberAtMessageCountIsRefusedWithoutMovingTheInput) {
    ScriptedInput input(FixtureMailbox("separators"));
    Session session(input.io());
    ReadToEnd(session);
    const uint32_t count = session.instance()->messageCount;
    ASSERT_EQ(count, 3u);
    const uint32_t position = InputTell(session.context());
    input.ClearLog();
    CapturingOutput output;
    ExtractRequest request = ByNumber(output.io(), count);
    uint16_t detail = 0;
    EXPECT_EQ(session.Extract(&request, RecordProgress, ProgressLog::kUser, &detail),
              STATUS_BAD_MESSAGE);
    EXPECT_EQ(detail, EXTRACT_DETAIL_BAD_NUMBER);
    EXPECT_TRUE(input.log().empty());
    EXPECT_EQ(InputTell(session.context()), position);
    EXPECT_EQ(output.writes(), 0u);
    // The last one indexed is there.
    request = ByNumber(output.io(), count - 1);
    detail = 0;
    EXPECT_EQ(session.Extract(&request, nullptr, 0, &detail), 0);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(output.bytes(), "Subject: Three\n\nLast.\n");
}

// Save data restored into a fresh stream may count messages the index does
// not hold: a number beyond the index is refused like one beyond the
// count, and an entry below the count that was never written is an empty
// range.
TEST(MessageExtractionTest, NumbersBeyondTheIndexAreRefused) {
    ScriptedInput input(FixtureMailbox("plain"));
    Session session(input.io());
    session.SetData(SaveData{0, 100, 0});
    ASSERT_EQ(session.instance()->indexCapacity, 25u);
    CapturingOutput output;
    for (uint32_t number : {25u, 30u, 99u, 100u}) {
        ExtractRequest request = ByNumber(output.io(), number);
        uint16_t detail = 0;
        EXPECT_EQ(session.Extract(&request, nullptr, 0, &detail), STATUS_BAD_MESSAGE) << number;
        EXPECT_EQ(detail, EXTRACT_DETAIL_BAD_NUMBER) << number;
    }
    input.ClearLog();
    for (uint32_t number : {0u, 10u, 24u}) {
        ExtractRequest request = ByNumber(output.io(), number);
        ProgressLog log;
        ScopedProgress scope(&log);
        EXPECT_EQ(session.Extract(&request, RecordProgress, ProgressLog::kUser), 0) << number;
        EXPECT_TRUE(log.percents.empty()) << number;
    }
    EXPECT_EQ(output.writes(), 0u);
    EXPECT_EQ(input.Count(IoSlot::kRead), 0u);
}

// --- The range and the progress callback ---

TEST(MessageExtractionTest, ProgressOfThreeEqualLines) {
    const std::string input = "123456789\n123456789\n123456789\n";
    RangeCopy copy = CopyRange(input, 0, Size(input), true);
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.bytes, input);
    EXPECT_EQ(copy.percents, (std::vector<uint32_t>{33, 66, 100}));
}

// 29 / 100 * 100 in double precision lies just below 29.
TEST(MessageExtractionTest, ProgressIsTruncatedAfterTheDoubleQuotient) {
    const std::string input = std::string(28, 'a') + "\n" + std::string(70, 'b') + "\n";
    ASSERT_EQ(input.size(), 100u);
    RangeCopy copy = CopyRange(input, 0, 100, true);
    EXPECT_EQ(copy.percents, (std::vector<uint32_t>{28, 100}));
}

// A range that ends inside a line writes that whole line, and its
// percentage goes beyond 100.
TEST(MessageExtractionTest, RangeEndingInsideALineWritesTheWholeLine) {
    const std::string input = "0123456789\n0123456789\n";
    RangeCopy copy = CopyRange(input, 0, 5, true);
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.bytes, "0123456789\n");
    EXPECT_EQ(copy.percents, (std::vector<uint32_t>{220}));
    // From the middle of a line, the copy begins there.
    copy = CopyRange(input, 3, 14, true);
    EXPECT_EQ(copy.bytes, "3456789\n0123456789\n");
    EXPECT_EQ(copy.percents, (std::vector<uint32_t>{72, 172}));
}

TEST(MessageExtractionTest, EmptyOrMisplacedRangesWriteNothing) {
    const std::string input = "one\ntwo\n";
    for (auto [start, end] : {std::pair<uint32_t, uint32_t>{4, 4},
                              {5, 2},
                              {8, 100},
                              {1000, 2000},
                              {0xFFFFFFF0u, 0xFFFFFFFFu}}) {
        RangeCopy copy = CopyRange(input, start, end, true);
        EXPECT_EQ(copy.status, 0) << start << ".." << end;
        EXPECT_EQ(copy.writes, 0u) << start << ".." << end;
        EXPECT_TRUE(copy.percents.empty()) << start << ".." << end;
    }
}

// A non-zero answer stops the copy after the line just reported. Its low
// 16 bits are the status; an answer whose low 16 bits are 0 stops all the
// same and gives 0.
struct StopCase {
    uint32_t answer;
    uint16_t status;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << "answer " << c.answer; }

class ProgressStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProgressStopTest, NonZeroAnswerStopsTheCopy) {
    const StopCase &c = GetParam();
    const std::string input = "first\nsecond\nthird\n";
    RangeCopy copy = CopyRange(input, 0, Size(input), true, {0, c.answer, 0});
    EXPECT_EQ(copy.status, c.status);
    EXPECT_EQ(copy.bytes, "first\nsecond\n");
    EXPECT_EQ(copy.percents.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProgressStopTest,
                         ::testing::Values(StopCase{1, 1}, StopCase{7, 7}, StopCase{0x10000, 0},
                                           StopCase{0x12345, 0x2345},
                                           StopCase{0xFFFFFFFFu, 0xFFFF}),
                         [](const auto &info) {
                             return "Answer" + std::to_string(info.param.answer);
                         });

// Without a callback the copy never moves the input between lines: with a
// host that delivers one byte a read, lines end where the buffer does, and
// only the first move to the range's start seeks. With a callback, the
// position is set again after each report, which seeks the host whenever
// the buffer is used up: after every line but the one ended by a lone CR,
// whose look-ahead byte is still in the buffer.
TEST(MessageExtractionTest, NoSeekBetweenLinesWithoutACallback) {
    const std::string input = "line one\nline two\r\nline three\rline four\n";
    for (bool withProgress : {false, true}) {
        SCOPED_TRACE(withProgress ? "with a callback" : "without a callback");
        ScriptedInput scripted(input);
        scripted.ShortReads(1);
        Session session(scripted.io());
        CapturingOutput output;
        ProgressLog log;
        ScopedProgress scope(&log);
        ExtractRequest request = ByRange(output.io(), 0, Size(input));
        EXPECT_EQ(session.Extract(&request, withProgress ? RecordProgress : nullptr,
                                  ProgressLog::kUser),
                  0);
        EXPECT_EQ(output.bytes(), input);
        EXPECT_EQ(scripted.Count(IoSlot::kSeek), withProgress ? 4u : 1u);
        std::vector<std::string> log1 = scripted.LogLines();
        ASSERT_FALSE(log1.empty());
        EXPECT_EQ(log1.front().rfind("seek(0, 0)", 0), 0u) << log1.front();
    }
}

// While the next byte is in the buffer, setting the position after a
// report costs no host call.
TEST(MessageExtractionTest, ReportsInsideTheBufferMakeNoHostCall) {
    const std::string input = "line one\nline two\nline three\n";
    ScriptedInput scripted(input);
    Session session(scripted.io());
    CapturingOutput output;
    ProgressLog log;
    ScopedProgress scope(&log);
    ExtractRequest request = ByRange(output.io(), 0, 18);
    EXPECT_EQ(session.Extract(&request, RecordProgress, ProgressLog::kUser), 0);
    EXPECT_EQ(output.bytes(), "line one\nline two\n");
    EXPECT_EQ(log.percents, (std::vector<uint32_t>{50, 100}));
    EXPECT_EQ(scripted.Count(IoSlot::kSeek), 1u);  // to the range's start
    EXPECT_EQ(scripted.Count(IoSlot::kRead), 1u);
}

// An output object that takes fewer bytes than a line holds ends the copy
// after that line, with the status 0 and no report for it.
TEST(MessageExtractionTest, ShortWriteEndsTheCopy) {
    const std::string input = "first\nsecond\nthird\n";
    ScriptedInput scripted(input);
    Session session(scripted.io());
    CapturingOutput output;
    output.ShortWrite(2, 3);
    ProgressLog log;
    ScopedProgress scope(&log);
    ExtractRequest request = ByRange(output.io(), 0, Size(input));
    EXPECT_EQ(session.Extract(&request, RecordProgress, ProgressLog::kUser), 0);
    EXPECT_EQ(output.writeLengths(), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(output.bytes(), "first\nsec");
    EXPECT_EQ(log.percents, (std::vector<uint32_t>{31}));
}

// --- The request ---

TEST(MessageExtractionTest, NullRequestIsFatal) {
    ScriptedInput input(FixtureMailbox("plain"));
    Session session(input.io());
    session.host().Clear();
    input.ClearLog();
    EXPECT_TRUE(session.UntilFatal([&] { session.Extract(nullptr); }));
    EXPECT_EQ(session.host().Trace(), "20 0x1cd\n");
    const RoutineCall &call = session.host().calls().back();
    EXPECT_EQ(call.user1, session.host().user1());
    EXPECT_EQ(call.user2, session.host().user2());
    EXPECT_TRUE(input.log().empty());
}

// Should routine 20 return after all, nothing is read or written.
TEST(MessageExtractionTest, NullRequestWithAReturningFatalRoutineDoesNothing) {
    for (bool installed : {false, true}) {
        ScriptedInput input(FixtureMailbox("plain"));
        SessionOptions options;
        if (!installed) options.uninstalled = {SO_FATAL_ERROR};
        Session session(input.io(), options);
        session.host().AllowFatalReturn(true);
        session.host().Clear();
        input.ClearLog();
        uint16_t detail = 0x7777;
        EXPECT_EQ(session.Extract(nullptr, RecordProgress, ProgressLog::kUser, &detail), 0);
        EXPECT_EQ(detail, 0x7777);
        EXPECT_EQ(session.host().Trace(), installed ? "20 0x1cd\n" : "");
        EXPECT_TRUE(input.log().empty());
    }
}

// --- Reading on afterwards ---

class ReadAfterExtractionTest : public ::testing::TestWithParam<std::string> {};

// Between any two reads the host copies every message indexed so far and
// the whole input (which moves the input and grows the line buffer), then
// returns to the point it remembered: the reading goes on exactly as if
// nothing had been copied.
TEST_P(ReadAfterExtractionTest, ReadingGoesOnAsIfNothingWasCopied) {
    const std::string mailbox = FixtureMailbox(GetParam());
    ScriptedInput input(mailbox);
    Session session(input.io());
    session.host().SetDefaultBreakAnswer(1);
    for (int reads = 0; reads < 100; ++reads) {
        session.Read();
        if (session.host().TraceLines().back() == "5 0x2 0x0") break;
        session.Tell();
        const SaveData point = session.GetData();
        CapturingOutput output;
        for (uint32_t n = 0; n < session.instance()->messageCount; ++n) {
            ExtractRequest request = ByNumber(output.io(), n);
            EXPECT_EQ(session.Extract(&request), 0);
        }
        ExtractRequest request = ByRange(output.io(), 0, Size(mailbox));
        EXPECT_EQ(session.Extract(&request), 0);
        session.SetData(point);
        session.Seek();
    }
    EXPECT_TRUE(TraceMatches(FixtureTrace(GetParam()), session.host().Trace()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadAfterExtractionTest, ::testing::ValuesIn(FixtureNames()),
                         [](const auto &info) { return info.param; });

}  // namespace
}  // namespace xmbox_test
