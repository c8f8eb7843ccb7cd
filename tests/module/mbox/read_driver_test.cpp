// The read driver over whole mailboxes: breaks and resumption, and
// instances that share nothing.
#include "module/entry/filter_instance.h"
#include "module/input/input_context.h"
#include "module/mbox/fixture_mailboxes.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace xmbox_test {
namespace {

// --- Breaks and resumption ---

class BreakAndResumeTest : public ::testing::TestWithParam<std::string> {};

// A host that stops after every message, remembers the point before each
// message in turn, reads on to the end and later returns there gets the
// same summaries again from that message on, and the same index.
TEST_P(BreakAndResumeTest, ResumingAtARememberedPointRepeatsTheSummaries) {
    const std::string mailbox = FixtureMailbox(GetParam());
    const std::vector<std::string> whole = TextLines(FixtureTrace(GetParam()));

    ScriptedInput input(mailbox);
    Session session(input.io());
    session.host().SetDefaultBreakAnswer(1);
    struct Point {
        SaveData data;
        size_t callsBefore;
    };
    std::vector<Point> points;
    for (;;) {
        session.Tell();
        points.push_back({session.GetData(), session.host().calls().size()});
        EXPECT_EQ(session.Read(), 0);
        if (session.host().TraceLines().back() == kEndBreak) break;
        ASSERT_LT(points.size(), mailbox.size()) << "the reading never ends";
    }
    // Stopping after every message changes nothing in what is emitted.
    ASSERT_TRUE(LinesMatch(whole, session.host().TraceLines()));
    const std::vector<MessageExtent> index = IndexOf(session);
    // The last message's read also meets the end of input.
    ASSERT_EQ(points.size(), index.size());

    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("returning to message " + std::to_string(k));
        // The entries from that message on are rewritten, whatever they hold.
        for (size_t n = k; n < index.size(); ++n)
            session.instance()->messageIndex[n] = MessageExtent{0xDEAD, 0xBEEF};
        session.SetData(points[k].data);
        session.Seek();
        session.host().Clear();
        ReadToEnd(session);
        std::vector<std::string> rest(whole.begin() + static_cast<long>(points[k].callsBefore),
                                      whole.end());
        EXPECT_TRUE(LinesMatch(rest, session.host().TraceLines()));
        std::vector<MessageExtent> again = IndexOf(session);
        ASSERT_EQ(again.size(), index.size());
        EXPECT_TRUE(std::equal(again.begin(), again.end(), index.begin(), SameExtent));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BreakAndResumeTest, ::testing::ValuesIn(FixtureNames()),
                         [](const auto &info) { return info.param; });

TEST(ReadDriverTest, ABreakAnswerOtherThanZeroOrTwoStopsAtTheNextSeparator) {
    const std::string mailbox = FixtureMailbox("separators");
    ScriptedInput input(mailbox);
    Session session(input.io());
    session.host().QueueBreakAnswers({7});
    EXPECT_EQ(session.Read(), 0);
    std::vector<std::string> first = session.host().TraceLines();
    EXPECT_EQ(first.back(), kMessageBreak);
    EXPECT_EQ(session.host().CountOf(SO_MESSAGE_REFERENCE), 1u);
    ASSERT_EQ(session.instance()->messageCount, 1u);
    const uint32_t next = session.instance()->messageIndex[0].end;
    EXPECT_EQ(InputTell(session.context()), next);
    EXPECT_EQ(mailbox.compare(next, 9, "From bob@"), 0);
    // The next call goes on with the next message.
    ReadToEnd(session);
    EXPECT_TRUE(TraceMatches(FixtureTrace("separators"), session.host().Trace()));
}

TEST(ReadDriverTest, ABreakAnswerOfTwoEndsTheCallAsAtTheEndOfInput) {
    ScriptedInput input(FixtureMailbox("separators"));
    Session session(input.io());
    session.host().QueueBreakAnswers({2});
    EXPECT_EQ(session.Read(), 0);
    std::vector<std::string> lines = session.host().TraceLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kMessageBreak);
    EXPECT_EQ(lines.back(), kEndBreak);
    // The input did not end: the next call reads the next message.
    session.host().Clear();
    ReadToEnd(session);
    std::vector<std::string> whole = TextLines(FixtureTrace("separators"));
    std::vector<std::string> rest(whole.begin() + static_cast<long>(lines.size()) - 1,
                                  whole.end());
    EXPECT_TRUE(LinesMatch(rest, session.host().TraceLines()));
}

TEST(ReadDriverTest, AfterTheEndEveryReadMeetsTheEndAgain) {
    ScriptedInput input(FixtureMailbox("plain"));
    Session session(input.io());
    ReadToEnd(session);
    const uint32_t count = session.instance()->messageCount;
    for (int i = 0; i < 3; ++i) {
        session.host().Clear();
        EXPECT_EQ(session.Read(), 0);
        EXPECT_EQ(session.host().Trace(), std::string(kEndBreak) + "\n");
    }
    EXPECT_EQ(session.instance()->messageCount, count);
}

TEST(ReadDriverTest, EmptyInputRecordsNoMessage) {
    ScriptedInput input("");
    Session session(input.io());
    session.host().Clear();
    EXPECT_EQ(session.Read(), 0);
    EXPECT_EQ(session.host().Trace(), std::string(kEndBreak) + "\n");
    EXPECT_EQ(session.instance()->messageCount, 0u);
}

// --- Instances share nothing ---

struct InterleavedPair {
    const char *first;
    const char *second;
};

void PrintTo(const InterleavedPair &p, std::ostream *os) {
    *os << p.first << " with " << p.second;
}

class InterleavedInstancesTest : public ::testing::TestWithParam<InterleavedPair> {};

// A message of one mailbox, then a message of the other, and so on, each
// in its own instance over its own input: each host sees exactly the
// trace of a run of its own.
TEST_P(InterleavedInstancesTest, TracesAreThoseOfSeparateRuns) {
    const InterleavedPair &pair = GetParam();
    ScriptedInput firstInput(FixtureMailbox(pair.first));
    ScriptedInput secondInput(FixtureMailbox(pair.second));
    Session first(firstInput.io());
    Session second(secondInput.io());
    first.host().SetDefaultBreakAnswer(1);
    second.host().SetDefaultBreakAnswer(1);
    auto ended = [](Session &s) { return s.host().TraceLines().back() == kEndBreak; };
    for (int round = 0; round < 100 && !(ended(first) && ended(second)); ++round) {
        if (!ended(first)) first.Read();
        if (!ended(second)) second.Read();
    }
    EXPECT_TRUE(TraceMatches(FixtureTrace(pair.first), first.host().Trace())) << pair.first;
    EXPECT_TRUE(TraceMatches(FixtureTrace(pair.second), second.host().Trace())) << pair.second;
}

INSTANTIATE_TEST_SUITE_P(Pairs, InterleavedInstancesTest,
                         ::testing::Values(InterleavedPair{"encoded", "separators"},
                                           InterleavedPair{"content_length", "lone_cr"},
                                           InterleavedPair{"subject_long", "two_subjects"},
                                           InterleavedPair{"encoded", "encoded"}),
                         [](const auto &info) {
                             return std::string(info.param.first) + "_" + info.param.second +
                                    "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace xmbox_test
