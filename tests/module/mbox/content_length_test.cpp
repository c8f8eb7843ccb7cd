// Whole readings of mailboxes with a Content-Length: the length is taken
// only where it lands on the next message, otherwise the body is read line
// by line; and the host calls the check costs.
#include "module/mbox/fixture_input.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct LengthCase {
    const char *name;
    uint32_t contentLength;
    std::vector<MessageExtent> messages;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

const std::string kSeparator = "From a@b Mon Jan  1 10:00:00 2024\n";
// The body's last line passes validation after its empty line: read line
// by line, it starts a second message; skipped by a right length, it is
// body.
const std::string kBody = "body\n\nFrom c@d 11:00 looks like one\n";
// The value always has ten digits, so the body starts at the same offset.
constexpr uint32_t kBodyStart = 34 + 27 + 1;
constexpr uint32_t kInnerFrom = kBodyStart + 6;
constexpr uint32_t kEnd = kBodyStart + 36;

std::string Mailbox(uint32_t contentLength) {
    char header[32];
    std::snprintf(header, sizeof header, "Content-Length: %010u\n", contentLength);
    return kSeparator + header + "\n" + kBody;
}

constexpr uint32_t WrapTo(uint32_t target) {
    return static_cast<uint32_t>((uint64_t{1} << 32) - kBodyStart + target);
}

const std::vector<MessageExtent> kOneMessage = {{34, kEnd}};
// Read line by line: the body's "From c@d" line starts a message of its own.
const std::vector<MessageExtent> kSplit = {{34, kInnerFrom}, {kEnd, kEnd}};

const LengthCase kLengthCases[] = {
    {"Right", 36, kOneMessage},
    // At the body's "From " line: the length vouches for it.
    {"ToTheInnerFromLine", 6, kSplit},
    {"OnTheEmptyLine", 5, kSplit},
    {"InsideALine", 2, kSplit},
    {"InsideTheLastLine", 34, kSplit},
    // On the last line end, from which the input ends: the length is
    // right.
    {"OnTheLastLineEnd", 35, kOneMessage},
    {"PastEnd", 1000, kSplit},
    {"PastEndByOne", 37, kSplit},
    {"LastPosition", UINT32_MAX - kBodyStart, kSplit},
    {"AllOnes", UINT32_MAX, kSplit},
    // Added in 32 bits these would land back in this very message and read
    // it again forever; they reach past the last position, so are wrong.
    {"WrapsToOwnSeparator", WrapTo(0), kSplit},
    {"WrapsIntoOwnHeader", WrapTo(34), kSplit},
};

class ContentLengthReadTest
    : public ::testing::TestWithParam<std::tuple<LengthCase, uint32_t>> {};

TEST_P(ContentLengthReadTest, MessagesWhereTheLengthLands) {
    const auto &[c, step] = GetParam();
    const std::string mailbox = Mailbox(c.contentLength);
    ASSERT_EQ(mailbox.size(), kEnd);
    xmbox_test::ScriptedInput input(mailbox);
    input.ShortReads(step);
    xmbox_test::Session session(input.io());
    // Should the same message come round again, the host stops the reading
    // after a few rounds instead of letting it run on.
    uint32_t breaks = 0;
    session.host().SetBreakAnswer(
        [&](uint32_t, uint32_t) -> uint16_t { return ++breaks < 5 ? 0 : 1; });

    EXPECT_EQ(session.Read(), 0u);
    const FilterInstance *instance = session.instance();
    ASSERT_EQ(instance->messageCount, c.messages.size());
    for (uint32_t m = 0; m < instance->messageCount; ++m) {
        EXPECT_EQ(instance->messageIndex[m].start, c.messages[m].start) << m;
        EXPECT_EQ(instance->messageIndex[m].end, c.messages[m].end) << m;
    }
    ASSERT_EQ(session.host().CountOf(SO_BREAK), c.messages.size() + 1);
    EXPECT_EQ(session.host().calls().back().id, SO_BREAK);
    EXPECT_EQ(session.host().calls().back().args, (std::vector<uint32_t>{2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ContentLengthReadTest,
                         ::testing::Combine(::testing::ValuesIn(kLengthCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

// A CR LF mailbox: the scan starts at the LF of the empty line, so a
// length that counts the body lands one byte early, on the LF of its last
// line end, and one that leaves out that LF on the CR. For the last
// message the input ends after that line end: the length is taken, so the
// body's "From " line after an empty line stays body. (Taken for wrong,
// the body would be read line by line and that line start a third
// message.)
TEST(ContentLengthRead, ALastLengthOnTheFinalLineEndIsRight) {
    const std::string first =
        "From a@b Mon Jan  1 10:00:00 2024\r\nContent-Length: 6\r\n\r\n"
        "first\r\n";
    const std::string body = "body\r\n\r\nFrom c@d 11:00 looks like one\r\n";
    for (uint32_t shortBy : {0u, 1u}) {
        SCOPED_TRACE(shortBy);
        char header[32];
        std::snprintf(header, sizeof header, "Content-Length: %02zu\r\n",
                      body.size() - shortBy);
        const std::string second =
            "From e@f Tue Jan  2 11:00:00 2024\r\n" + std::string(header) + "\r\n" + body;
        for (uint32_t step : mbox_test::kReadSteps) {
            xmbox_test::ScriptedInput input(first + second);
            input.ShortReads(step);
            xmbox_test::Session session(input.io());
            EXPECT_EQ(session.Read(), 0u);
            const FilterInstance *instance = session.instance();
            ASSERT_EQ(instance->messageCount, 2u) << step;
            const uint32_t firstSize = static_cast<uint32_t>(first.size());
            EXPECT_EQ(instance->messageIndex[0].start, 35u);
            EXPECT_EQ(instance->messageIndex[0].end, firstSize);
            EXPECT_EQ(instance->messageIndex[1].start, firstSize + 35u);
            EXPECT_EQ(instance->messageIndex[1].end, firstSize + second.size());
        }
    }
}

// Two messages, the first with a Content-Length that is right, or ends it
// exactly at a refill boundary of a 1 KiB buffer.
struct BoundaryMailbox {
    std::string first;
    std::string second = "From e@f Tue Jan  2 11:00:00 2024\n\nsecond\n";
    uint32_t bodyStart = 0;
};

BoundaryMailbox MailboxEndingAtRefill() {
    BoundaryMailbox box;
    const std::string header = kSeparator + "Content-Length: 0000000000\n\n";
    box.bodyStart = static_cast<uint32_t>(header.size());
    std::string body(1024 - header.size() - 1, 'x');
    body += '\n';
    char value[16];
    std::snprintf(value, sizeof value, "%010zu", body.size());
    box.first = kSeparator + "Content-Length: " + value + "\n\n" + body;
    return box;
}

// A read that fails where the skip lands is the end of input there, as
// any failing read is: the message ends at the skip's target and the next
// reading goes on from it, instead of the message taking in the rest of
// the mailbox.
TEST(ContentLengthRead, AFailingReadAtTheTargetEndsTheMessageThere) {
    const BoundaryMailbox box = MailboxEndingAtRefill();
    ASSERT_EQ(box.first.size(), 1024u);
    xmbox_test::ScopedGlobalOption kib(OPTION_INPUT_BUFFER_KB, 1u);
    xmbox_test::ScriptedInput input(box.first + box.second);
    xmbox_test::Session session(input.io());
    // The first read fills the buffer up to the target; the second, at it,
    // fails once.
    input.FailRead(2);
    session.Read();
    const FilterInstance *instance = session.instance();
    ASSERT_EQ(instance->messageCount, 1u);
    EXPECT_EQ(instance->messageIndex[0].end, 1024u);

    session.Read();
    ASSERT_EQ(instance->messageCount, 2u);
    EXPECT_EQ(instance->messageIndex[1].start, 1024u + 34u);
    EXPECT_EQ(instance->messageIndex[1].end, box.first.size() + box.second.size());
}

// The check's host calls. It looks at the byte before the target and a few
// after it: where the buffer holds them it costs nothing; beyond the
// buffer one seek, to the byte before the target, and one refill; and a
// wrong length seeks back to the body's start once if that left the
// buffer.
struct CallCase {
    const char *name;
    std::string mailbox;
    std::vector<MessageExtent> messages;
    std::vector<std::string> log;
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

// A 3000-byte body of 30 lines, the last one empty, after a Content-Length
// of the given value; then a second message.
std::string LongBodyMailbox(uint32_t contentLength) {
    char header[32];
    std::snprintf(header, sizeof header, "Content-Length: %010u\n", contentLength);
    std::string body;
    for (int i = 0; i < 29; ++i) body += std::string(99, 'x') + "\n";
    body += std::string(98, 'x') + "\n\n";
    return kSeparator + header + "\n" + body + "From e@f Tue Jan  2 11:00:00 2024\n\nsecond\n";
}

// Both messages of LongBodyMailbox: the body ends at 3062, the second
// message's header block starts after its separator line.
const std::vector<MessageExtent> kLongBodyMessages = {{34, 3062}, {3096, 3104}};

std::vector<CallCase> CallCases() {
    return {
        // The body in the buffer, the target at the end of input: the
        // refill there meets the end, as the plain reading's would.
        {"RightInsideTheBuffer",
         Mailbox(36),
         kOneMessage,
         {"getInfo(24) = 1", "tell() = 0 -> 0", "read(1024) = 0 -> 98", "getInfo(24) = 1",
          "tell() = 0 -> 98", "read(1024) = 0 -> 0"}},
        // Wrong inside the buffer: the body is read from its start without
        // a host call. (The split reading meets the end twice, as a plain
        // one does: the second message's separator line looks for a fold,
        // then its header walk classifies.)
        {"WrongInsideTheBuffer",
         Mailbox(2),
         kSplit,
         {"getInfo(24) = 1", "tell() = 0 -> 0", "read(1024) = 0 -> 98", "getInfo(24) = 1",
          "tell() = 0 -> 98", "read(1024) = 0 -> 0", "getInfo(24) = 1", "tell() = 0 -> 98",
          "read(1024) = 0 -> 0"}},
        // Past the end of the input: a seek to the byte before the target
        // and a refill that meets the end there, then a seek back to the
        // body's start (the first seek emptied the buffer) and its refill.
        {"PastTheEndOfInput",
         Mailbox(1000),
         kSplit,
         {"getInfo(24) = 1", "tell() = 0 -> 0", "read(1024) = 0 -> 98", "seek(0, 1061) = 0",
          "getInfo(24) = 1", "tell() = 0 -> 1061", "read(1024) = 0 -> 0", "seek(0, 62) = 0",
          "getInfo(24) = 1", "tell() = 0 -> 62", "read(1024) = 0 -> 36", "getInfo(24) = 1",
          "tell() = 0 -> 98", "read(1024) = 0 -> 0", "getInfo(24) = 1", "tell() = 0 -> 98",
          "read(1024) = 0 -> 0"}},
        // Beyond the buffer and right: the refill at the byte before the
        // target holds the next separator, and the reading goes on there.
        {"RightBeyondTheBuffer",
         LongBodyMailbox(3000),
         kLongBodyMessages,
         {"getInfo(24) = 1", "tell() = 0 -> 0", "read(1024) = 0 -> 1024", "seek(0, 3061) = 0",
          "getInfo(24) = 1", "tell() = 0 -> 3061", "read(1024) = 0 -> 43", "getInfo(24) = 1",
          "tell() = 0 -> 3104", "read(1024) = 0 -> 0"}},
        // Beyond the buffer and wrong (inside the body's last text line):
        // back to the body's start, one seek, and the body read through.
        {"WrongBeyondTheBuffer",
         LongBodyMailbox(2990),
         kLongBodyMessages,
         {"getInfo(24) = 1",      "tell() = 0 -> 0",        "read(1024) = 0 -> 1024",
          "seek(0, 3051) = 0",    "getInfo(24) = 1",        "tell() = 0 -> 3051",
          "read(1024) = 0 -> 53", "seek(0, 62) = 0",        "getInfo(24) = 1",
          "tell() = 0 -> 62",     "read(1024) = 0 -> 1024", "getInfo(24) = 1",
          "tell() = 0 -> 1086",   "read(1024) = 0 -> 1024", "getInfo(24) = 1",
          "tell() = 0 -> 2110",   "read(1024) = 0 -> 994",  "getInfo(24) = 1",
          "tell() = 0 -> 3104",   "read(1024) = 0 -> 0"}},
        // Past the last position: wrong before any look, no host call.
        {"PastTheLastPosition",
         Mailbox(UINT32_MAX),
         kSplit,
         {"getInfo(24) = 1", "tell() = 0 -> 0", "read(1024) = 0 -> 98", "getInfo(24) = 1",
          "tell() = 0 -> 98", "read(1024) = 0 -> 0", "getInfo(24) = 1", "tell() = 0 -> 98",
          "read(1024) = 0 -> 0"}},
    };
}

class ContentLengthCallsTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(ContentLengthCallsTest, FewHostCalls) {
    const CallCase &c = GetParam();
    xmbox_test::ScopedGlobalOption kib(OPTION_INPUT_BUFFER_KB, 1u);
    xmbox_test::ScriptedInput input(c.mailbox);
    xmbox_test::Session session(input.io());
    input.ClearLog();
    session.Read();
    const FilterInstance *instance = session.instance();
    ASSERT_EQ(instance->messageCount, c.messages.size());
    for (uint32_t m = 0; m < instance->messageCount; ++m) {
        EXPECT_EQ(instance->messageIndex[m].start, c.messages[m].start) << m;
        EXPECT_EQ(instance->messageIndex[m].end, c.messages[m].end) << m;
    }
    EXPECT_TRUE(xmbox_test::LinesMatch(c.log, input.LogLines()));
}

INSTANTIATE_TEST_SUITE_P(Checks, ContentLengthCallsTest, ::testing::ValuesIn(CallCases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
