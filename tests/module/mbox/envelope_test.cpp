// Splitting the separator line into the sender word and the envelope date.
#include "module/mbox/envelope_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using mbox_test::Contents;
using mbox_test::EnvelopeTest;
using mbox_test::kBufferBytes;

// One separator line and what the split must make of it. The fields are std::string rather than C
// strings because a line may hold zero bytes, and Contents compares by length.
struct SplitCase {
    const char *name;
    std::string line;
    std::string sender;
    std::string date;
};

// GoogleTest finds this by argument lookup and prints a failing case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

// The first word is skipped whatever it says, and a space is the only byte that ends a word. In
// TabIsNoSpace the first space comes after "a@b", so "Mon" becomes the sender and "Jan" the date.
// Spaces before the date are dropped but those after it are kept, up to 24 bytes in all:
// DateOf25Bytes loses its final 5.
const SplitCase kSplitCases[] = {
    {"SenderAndDate", "From a@b Mon Jan  1 10:00:00 2024", "a@b", "Mon Jan  1 10:00:00 2024"},
    {"SeveralSpaces", "From   a@b     Mon Jan  1 10:00:00 2024", "a@b",
     "Mon Jan  1 10:00:00 2024"},
    {"DateCutAt24", "From a@b Mon Jan  1 10:00:00 2024 remote from x", "a@b",
     "Mon Jan  1 10:00:00 2024"},
    {"DateOf25Bytes", "From a@b Mon Jan 11 10:00:00 20245", "a@b", "Mon Jan 11 10:00:00 2024"},
    {"ShortDate", "From a@b Mon", "a@b", "Mon"},
    {"DateWithTrailingSpaces", "From a@b Mon  ", "a@b", "Mon  "},
    {"NoDate", "From a@b", "a@b", ""},
    {"NoDateTrailingSpaces", "From a@b   ", "a@b", ""},
    {"NoSpace", "Froma@bMon", "", ""},
    {"KeywordOnly", "From", "", ""},
    {"KeywordAndSpace", "From ", "", ""},
    {"EmptyLine", "", "", ""},
    {"TabIsNoSpace", "From\ta@b Mon Jan", "Mon", "Jan"},
    {"OtherFirstWord", "X-Header: value here", "value", "here"},
    {"RawBytes", "From a\0b\xE9 Mon\0Jan"s, "a\0b\xE9"s, "Mon\0Jan"s},
};

// WithParamInterface adds only the parameter, since EnvelopeTest already brings the
// ::testing::Test base; TestWithParam would bring a second one.
class SplitEnvelopeTest : public EnvelopeTest,
                          public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitEnvelopeTest, SenderAndDate) {
    const SplitCase &c = GetParam();
    // The fixture zeroes the envelope, so both flags are set first: a split that cleared them
    // would otherwise go unnoticed.
    envelope_.senderFromHeader = 1;
    envelope_.dateFromHeader = 1;
    SetLine(c.line);

    EXPECT_TRUE(Split());
    EXPECT_EQ(Contents(envelope_.sender), c.sender);
    EXPECT_EQ(Contents(envelope_.date), c.date);
    // The flags belong to the driver.
    EXPECT_EQ(envelope_.senderFromHeader, 1u);
    EXPECT_EQ(envelope_.dateFromHeader, 1u);
    // Every field in the table fits in 256 bytes, so neither buffer may grow.
    EXPECT_EQ(envelope_.sender.capacity, kBufferBytes);
    EXPECT_EQ(envelope_.date.capacity, kBufferBytes);
    EXPECT_TRUE(host_.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitEnvelopeTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A second split overwrites the first: nothing of a longer earlier sender
// or date is left behind.
TEST_F(EnvelopeTest, SecondSplitReplacesFirst) {
    SetLine("From somebody@example.org Mon Jan  1 10:00:00 2024");
    ASSERT_TRUE(Split());
    // Shorter in both fields, 20 bytes down to 3 and 24 down to 3, so a split that appended or
    // kept an old length would show in Contents.
    SetLine("From x@y Tue");
    ASSERT_TRUE(Split());
    EXPECT_EQ(Contents(envelope_.sender), "x@y");
    EXPECT_EQ(Contents(envelope_.date), "Tue");
}

struct GrowthCase {
    uint32_t senderBytes;
    uint32_t capacity;  // of the sender buffer afterwards
};

class SenderGrowthTest : public EnvelopeTest,
                         public ::testing::WithParamInterface<GrowthCase> {};

// A long sender arrives whole; its buffer grows 256 bytes at a time, one
// step whenever it is full.
TEST_P(SenderGrowthTest, GrowsInSteps) {
    const GrowthCase &c = GetParam();
    std::string sender(c.senderBytes, 's');
    // Distinct end bytes reveal a shifted copy, which a plain run of 's' would hide.
    sender.front() = '<';
    sender.back() = '>';
    SetLine("From " + sender + " Mon Jan  1 10:00:00 2024");

    EXPECT_TRUE(Split());
    EXPECT_EQ(Contents(envelope_.sender), sender);
    EXPECT_EQ(Contents(envelope_.date), "Mon Jan  1 10:00:00 2024");
    EXPECT_EQ(envelope_.sender.capacity, c.capacity);
    EXPECT_TRUE(host_.calls().empty());
}

// The pairs sit on either side of a full buffer: 256 bytes fill the first block without growth,
// and byte 257 forces the step to 512. For 1000 bytes three steps are needed, 256 + 3 * 256 =
// 1024.
INSTANTIATE_TEST_SUITE_P(Senders, SenderGrowthTest,
                         ::testing::Values(GrowthCase{255, 256}, GrowthCase{256, 256},
                                           GrowthCase{257, 512}, GrowthCase{512, 512},
                                           GrowthCase{513, 768}, GrowthCase{1000, 1024}),
                         [](const auto &info) {
                             return "Sender" + std::to_string(info.param.senderBytes);
                         });

struct DateCapacityCase {
    uint32_t before;  // 0: no block yet
    uint32_t after;
};

class DateCapacityTest : public EnvelopeTest,
                         public ::testing::WithParamInterface<DateCapacityCase> {};

// A date buffer of 24 bytes or less grows by one step before the date is
// copied, so it always has room for the 24 bytes.
TEST_P(DateCapacityTest, GrowsWhenTooSmallForTheDate) {
    const DateCapacityCase &c = GetParam();
    // Replaces the 256-byte block from SetUp, which would never need to grow for a date.
    ReallocateDate(c.before);
    SetLine("From a@b Mon Jan  1 10:00:00 2024 and more");

    EXPECT_TRUE(Split());
    EXPECT_EQ(Contents(envelope_.date), "Mon Jan  1 10:00:00 2024");
    EXPECT_EQ(envelope_.date.capacity, c.after);
}

// A step adds 256 to the old capacity rather than rounding up, so 1 becomes 257. At 24 the date
// would just fit, yet the buffer still grows to 280; 25 is the smallest capacity left alone.
INSTANTIATE_TEST_SUITE_P(Capacities, DateCapacityTest,
                         ::testing::Values(DateCapacityCase{0, 256}, DateCapacityCase{1, 257},
                                           DateCapacityCase{24, 280}, DateCapacityCase{25, 25}),
                         [](const auto &info) {
                             return "Capacity" + std::to_string(info.param.before);
                         });

}  // namespace
