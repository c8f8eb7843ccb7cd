// A whole reading of a one-message mailbox whatever its Content-Length
// says: the message is summarised once and ends at the end of input.
#include "mbox/fixture_input.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

namespace {

struct LengthCase {
    const char *name;
    uint32_t contentLength;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

const std::string kSeparator = "From a@b Mon Jan  1 10:00:00 2024\n";
const std::string kBody = "body\n\nFrom c@d 11:00 looks like one\n";
// The value always has ten digits, so the body starts at the same offset.
constexpr uint32_t kBodyStart = 34 + 27 + 1;

std::string Mailbox(uint32_t contentLength) {
    char header[32];
    std::snprintf(header, sizeof header, "Content-Length: %010u\n", contentLength);
    return kSeparator + header + "\n" + kBody;
}

constexpr uint32_t WrapTo(uint32_t target) {
    return static_cast<uint32_t>((uint64_t{1} << 32) - kBodyStart + target);
}

const LengthCase kLengthCases[] = {
    {"Right", 36},
    {"PastEnd", 1000},
    {"PastEndByOne", 37},
    {"LastPosition", UINT32_MAX - kBodyStart},
    {"AllOnes", UINT32_MAX},
    {"WrapsToOwnSeparator", WrapTo(0)},
    {"WrapsIntoOwnHeader", WrapTo(34)},
};

class ContentLengthReadTest
    : public ::testing::TestWithParam<std::tuple<LengthCase, uint32_t>> {};

TEST_P(ContentLengthReadTest, OneMessageToEndOfInput) {
    const auto &[c, step] = GetParam();
    const std::string mailbox = Mailbox(c.contentLength);
    ASSERT_EQ(mailbox.size(), kBodyStart + kBody.size());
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
    ASSERT_EQ(instance->messageCount, 1u);
    EXPECT_EQ(instance->messageIndex[0].start, kSeparator.size());
    EXPECT_EQ(instance->messageIndex[0].end, mailbox.size());
    ASSERT_EQ(session.host().CountOf(SO_BREAK), 2u);
    EXPECT_EQ(session.host().calls().back().id, SO_BREAK);
    EXPECT_EQ(session.host().calls().back().args, (std::vector<uint32_t>{2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ContentLengthReadTest,
                         ::testing::Combine(::testing::ValuesIn(kLengthCases),
                                            ::testing::ValuesIn(mbox_test::kReadSteps)),
                         mbox_test::CaseAndStepName());

}  // namespace

// Two messages, the first with a right Content-Length that ends it exactly
// at a refill boundary of a 1 KiB buffer.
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

// A right Content-Length on the last message, whose body the buffer already
// holds, ends the message at the end of input with no host call beyond the
// plain reading's.
TEST(ContentLengthRead, ASkipInsideTheBufferAddsNoHostCall) {
    const std::string mailbox = Mailbox(36);
    xmbox_test::ScriptedInput input(mailbox);
    xmbox_test::Session session(input.io());
    input.ClearLog();
    session.Read();
    ASSERT_EQ(session.instance()->messageCount, 1u);
    EXPECT_EQ(session.instance()->messageIndex[0].end, mailbox.size());
    // The skip to the end of the buffered bytes is a seek of its own; the
    // refill there meets the end of input, and nothing is probed after it.
    const std::vector<std::string> expected = {
        "getInfo(24) = 1", "tell() = 0 -> 0",  "read(2048) = 0 -> 98", "seek(0, 98) = 0",
        "getInfo(24) = 1", "tell() = 0 -> 98", "read(2048) = 0 -> 0",
    };
    EXPECT_TRUE(xmbox_test::LinesMatch(expected, input.LogLines()));
}
