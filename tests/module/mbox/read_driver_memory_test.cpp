// The read driver's memory: the message index and its growth, save data
// restored into a fresh stream, and every allocation of the reading
// failing in turn.
#include "module/entry/filter_instance.h"
#include "module/mbox/fixture_mailboxes.h"
#include "platform/heap_control.h"
#include "support/heap_guard.h"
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

// --- The index ---

// Recording the 25th message's start fills the 25 entries and grows the
// index to 50; the 50th grows it to 75. Each block has exactly its size.
TEST(ReadDriverTest, IndexGrowsByTwentyFiveEntriesAsItFills) {
    HeapLeakGuard guard;
    {
        const std::string mailbox = NumberedMessages(51);
        ScriptedInput input(mailbox);
        Session session(input.io());
        session.host().SetDefaultBreakAnswer(1);
        const FilterInstance *instance = session.instance();
        for (uint32_t read = 1; read <= 51; ++read) {
            EXPECT_EQ(session.Read(), 0);
            ASSERT_EQ(instance->messageCount, read);
            uint32_t capacity = read < 25 ? 25 : read < 50 ? 50 : 75;
            EXPECT_EQ(instance->indexCapacity, capacity) << "after message " << read;
            EXPECT_EQ(HeapBlockSize(instance->messageIndex), capacity * sizeof(MessageExtent));
        }
        // Every entry is the message's own range.
        uint32_t start = 0;
        for (uint32_t n = 0; n < 51; ++n) {
            uint32_t separator =
                static_cast<uint32_t>(NumberedMessage(static_cast<int>(n)).find('\n'));
            uint32_t size = static_cast<uint32_t>(NumberedMessage(static_cast<int>(n)).size());
            EXPECT_EQ(instance->messageIndex[n].start, start + separator + 1) << n;
            EXPECT_EQ(instance->messageIndex[n].end, start + size) << n;
            start += size;
        }
    }
    EXPECT_TRUE(guard.Check());
}

// Save data may come from another stream, or be corrupt: a messageCount
// restored into a freshly declared stream names an entry the index may not
// have. The index grows, in its steps of 25, until the entry lies inside it
// with one free entry after it, and the entries below it that this stream
// never wrote read as empty ranges.
struct RestoredCountCase {
    uint32_t messageCount;
    uint32_t capacity;
};

void PrintTo(const RestoredCountCase &c, std::ostream *os) {
    *os << "messageCount " << c.messageCount;
}

class RestoredSaveDataTest : public ::testing::TestWithParam<RestoredCountCase> {};

TEST_P(RestoredSaveDataTest, IndexHoldsTheRestoredEntryAndNothingBelowIt) {
    const RestoredCountCase &c = GetParam();
    HeapLeakGuard guard;
    {
        ScriptedInput input(FixtureMailbox("plain"));
        Session session(input.io());
        session.host().Clear();
        session.SetData(SaveData{0, c.messageCount, 30});
        HeapResetCounters();
        EXPECT_EQ(session.Read(), 0);
        // One reallocation to hold the entry, one more at most for the free
        // entry after it, however far the entry lies.
        EXPECT_LE(HeapCallCount(), 2u);
        const FilterInstance *instance = session.instance();
        ASSERT_EQ(instance->messageCount, c.messageCount + 1);
        EXPECT_EQ(instance->indexCapacity, c.capacity);
        EXPECT_EQ(HeapBlockSize(instance->messageIndex), c.capacity * sizeof(MessageExtent));
        uint32_t unwritten = 0;
        for (uint32_t n = 0; n < c.messageCount; ++n)
            if (instance->messageIndex[n].start != 0 || instance->messageIndex[n].end != 0)
                ++unwritten;
        EXPECT_EQ(unwritten, 0u) << "entries below the restored one that are not empty";
        EXPECT_EQ(instance->messageIndex[c.messageCount].start, 48u);
        EXPECT_EQ(instance->messageIndex[c.messageCount].end, 161u);
        // The summary numbers its fields on from the restored counter and
        // refers to the message's own range.
        std::vector<std::string> lines = session.host().TraceLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "49 0x290004 0x1e 0x1366d");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "9 0x10 0x0 0x30 0xa1"), lines.end());
        EXPECT_EQ(instance->itemCounter, 33u);
    }
    EXPECT_TRUE(guard.Check());
}

INSTANTIATE_TEST_SUITE_P(Counts, RestoredSaveDataTest,
                         ::testing::Values(RestoredCountCase{0, 25}, RestoredCountCase{10, 25},
                                           RestoredCountCase{23, 25}, RestoredCountCase{24, 50},
                                           RestoredCountCase{25, 50}, RestoredCountCase{30, 50},
                                           RestoredCountCase{49, 75},
                                           RestoredCountCase{1000000, 1000025}),
                         [](const auto &info) {
                             return "Count" + std::to_string(info.param.messageCount);
                         });

// A count whose entry cannot lie in any index of 32-bit capacity is a
// fatal error, before anything is written.
TEST(ReadDriverTest, RestoredCountBeyondAnyIndexIsFatal) {
    HeapLeakGuard guard;
    {
        ScriptedInput input(FixtureMailbox("plain"));
        Session session(input.io());
        session.host().Clear();
        session.SetData(SaveData{0, 0xFFFFFFF0u, 0});
        EXPECT_TRUE(session.UntilFatal([&] { session.Read(); }));
        EXPECT_EQ(session.host().Trace(), std::string(kFatal461) + "\n");
        EXPECT_EQ(session.instance()->messageCount, 0xFFFFFFF0u);
        EXPECT_EQ(session.instance()->indexCapacity, 25u);
    }
    EXPECT_TRUE(guard.Check());
}

// The index cannot grow to hold a restored entry: a fatal error, with the
// index as it was.
TEST(ReadDriverTest, RestoredCountWhoseIndexCannotGrowIsFatal) {
    HeapLeakGuard guard;
    {
        ScriptedInput input(FixtureMailbox("plain"));
        Session session(input.io());
        session.host().Clear();
        session.SetData(SaveData{0, 30, 0});
        const MessageExtent *index = session.instance()->messageIndex;
        HeapFault fault(0);
        EXPECT_TRUE(session.UntilFatal([&] { session.Read(); }));
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(session.host().Trace(), std::string(kFatal461) + "\n");
        EXPECT_EQ(session.instance()->messageIndex, index);
        EXPECT_EQ(session.instance()->indexCapacity, 25u);
        EXPECT_EQ(HeapBlockSize(index), 25 * sizeof(MessageExtent));
    }
    EXPECT_TRUE(guard.Check());
}

// --- Allocation failures ---

// A mailbox that makes every block of the reading grow: a separator line
// and a sender word longer than their buffers (the sender twice, in steps
// of 256), Subject, From and Date lines longer than theirs, an encoded word
// in each of the three values, and more than 25 messages for the index.
std::string GrowingMailbox() {
    std::string mailbox = "From " + std::string(600, 's') +
                          "@example.com Mon Jan  1 10:00:00 2024\n"
                          "Subject: =?utf-8?q?" +
                          std::string(290, 'a') +
                          "?=\n"
                          "From: =?iso-8859-1?q?b?= " +
                          std::string(1000, 'f') +
                          "\n"
                          "Date: =?utf-8?b?w6k=?= " +
                          std::string(300, 'd') + "\n\nBody.\n\n";
    return mailbox + NumberedMessages(26);
}

// Which way routine 20 goes back: it jumps out of the module (as the host
// promises), it is left as the empty routine, or it is a routine that
// returns after all.
enum class FatalRoutine { kJumps, kEmpty, kReturns };

std::string FatalRoutineName(FatalRoutine mode) {
    switch (mode) {
    case FatalRoutine::kJumps: return "Jumps";
    case FatalRoutine::kEmpty: return "Empty";
    case FatalRoutine::kReturns: return "Returns";
    }
    return "?";
}

// A trace that stops short of the reference: its lines are the
// reference's up to the end of a message's summary (or of the section
// declaration). Answers where that prefix ends.
::testing::AssertionResult IsPrefixEndingAtAMessage(const std::vector<std::string> &reference,
                                                    const std::vector<std::string> &lines,
                                                    size_t count) {
    if (count > reference.size() || count > lines.size())
        return ::testing::AssertionFailure() << "the trace is longer than the reference";
    for (size_t i = 0; i < count; ++i)
        if (lines[i] != reference[i])
            return ::testing::AssertionFailure() << "line " << i + 1 << " is " << lines[i]
                                                 << "; the reference has " << reference[i];
    if (count != kDeclarationLines && lines[count - 1] != kMessageBreak)
        return ::testing::AssertionFailure() << "the trace stops inside a message, after line "
                                             << count << ": " << lines[count - 1];
    return ::testing::AssertionSuccess();
}

// The decoder's working buffer failing ends that one value silently: the
// trace is the reference without the rest of one field's content.
::testing::AssertionResult IsReferenceWithOneValueCut(const std::vector<std::string> &reference,
                                                      const std::vector<std::string> &lines) {
    size_t i = 0;
    while (i < lines.size() && i < reference.size() && lines[i] == reference[i]) ++i;
    if (i == lines.size() && i == reference.size())
        return ::testing::AssertionFailure() << "the trace is the reference itself";
    if (i == lines.size() || lines[i].rfind("50 ", 0) != 0)
        return ::testing::AssertionFailure()
               << "line " << i + 1
               << " differs and is no field end: " << (i < lines.size() ? lines[i] : "(none)");
    size_t j = i;
    while (j < reference.size() &&
           (reference[j].rfind("1 ", 0) == 0 || reference[j].rfind("90 ", 0) == 0))
        ++j;
    if (j == i || j == reference.size() || reference[j] != lines[i])
        return ::testing::AssertionFailure() << "line " << i + 1 << " ends a field early, but "
                                             << "not by leaving out its characters";
    if (!std::equal(lines.begin() + static_cast<long>(i), lines.end(),
                    reference.begin() + static_cast<long>(j), reference.end()))
        return ::testing::AssertionFailure() << "the rest after line " << i + 1 << " differs";
    return ::testing::AssertionSuccess();
}

class ReadAllocationFailureTest : public ::testing::TestWithParam<FatalRoutine> {};

// Every allocation the reading makes fails in turn, once. Each failure but
// the decoder's ends in routine 20 with 461 and the host's two words;
// whatever routine 20 does, nothing crashes and nothing leaks, and a
// routine 20 that returns stops the reading as at the end of input, with
// no index entry left without its end.
TEST_P(ReadAllocationFailureTest, EveryFailureIsFatalOrEndsOneValue) {
    const FatalRoutine mode = GetParam();
    const std::string mailbox = GrowingMailbox();
    const std::vector<std::string> reference = TextLines(TraceOfWholeRead(mailbox));
    std::vector<MessageExtent> referenceIndex;
    {
        ScriptedInput input(mailbox);
        Session session(input.io());
        ReadToEnd(session);
        referenceIndex = IndexOf(session);
    }
    uint32_t fatal = 0;
    uint32_t cut = 0;
    uint32_t passes = RunHeapFaultLoop(1, [&](uint32_t delay) {
        SCOPED_TRACE("allocation " + std::to_string(delay + 1) + " of the reading failing");
        HeapFailAfter(0, 0);
        ScriptedInput input(mailbox);
        SessionOptions options;
        if (mode == FatalRoutine::kEmpty) options.uninstalled = {SO_FATAL_ERROR};
        Session session(input.io(), options);
        if (mode == FatalRoutine::kReturns) session.host().AllowFatalReturn(true);
        HeapResetCounters();
        HeapFailAfter(delay, 1);
        bool jumped = false;
        if (mode == FatalRoutine::kJumps)
            jumped = session.UntilFatal([&] { session.Read(); });
        else
            session.Read();
        HeapFailAfter(0, 0);
        EXPECT_EQ(jumped, mode == FatalRoutine::kJumps && session.host().CountOf(20) > 0);
        const std::vector<std::string> lines = session.host().TraceLines();
        const bool fired = HeapFaultsInjected() > 0;
        if (!fired) {
            EXPECT_TRUE(LinesMatch(reference, lines));
            return;
        }
        // Routine 20 shows in the trace unless it is the empty routine;
        // then only the early end does.
        const bool sawFatal = session.host().CountOf(SO_FATAL_ERROR) > 0;
        if (mode != FatalRoutine::kEmpty && !sawFatal) {
            ++cut;
            EXPECT_TRUE(IsReferenceWithOneValueCut(reference, lines));
            return;
        }
        if (mode == FatalRoutine::kEmpty && IsReferenceWithOneValueCut(reference, lines)) {
            ++cut;
            return;
        }
        ++fatal;
        size_t prefix = lines.size();
        switch (mode) {
        case FatalRoutine::kJumps:
            ASSERT_EQ(lines.back(), kFatal461);
            prefix -= 1;
            break;
        case FatalRoutine::kReturns:
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], kFatal461);
            EXPECT_EQ(lines.back(), kEndBreak);
            prefix -= 2;
            break;
        case FatalRoutine::kEmpty:
            EXPECT_EQ(lines.back(), kEndBreak);
            prefix -= 1;
            break;
        }
        EXPECT_TRUE(IsPrefixEndingAtAMessage(reference, lines, prefix));
        if (sawFatal) {
            const RoutineCall &call = session.host().calls()[prefix];
            EXPECT_EQ(call.id, SO_FATAL_ERROR);
            EXPECT_EQ(call.user1, session.host().user1());
            EXPECT_EQ(call.user2, session.host().user2());
        }
        if (mode != FatalRoutine::kJumps) {
            // Every recorded entry has its end; those of the summarised
            // messages are their ranges.
            std::vector<MessageExtent> index = IndexOf(session);
            size_t summarised = session.host().CountOf(SO_MESSAGE_REFERENCE);
            EXPECT_LE(summarised, index.size());
            EXPECT_GE(summarised + 1, index.size());
            for (size_t n = 0; n < index.size(); ++n) {
                EXPECT_LE(index[n].start, index[n].end) << "entry " << n;
                EXPECT_LE(index[n].end, mailbox.size()) << "entry " << n;
                if (n < summarised) {
                    EXPECT_TRUE(SameExtent(index[n], referenceIndex[n])) << n;
                }
            }
        }
    });
    // The line, the sender three times, the subject, the date, the index
    // and the three encoded words: ten allocations, then a clean pass.
    EXPECT_EQ(passes, 11u);
    EXPECT_EQ(fatal, 7u);
    EXPECT_EQ(cut, 3u);
}

INSTANTIATE_TEST_SUITE_P(FatalRoutines, ReadAllocationFailureTest,
                         ::testing::Values(FatalRoutine::kJumps, FatalRoutine::kEmpty,
                                           FatalRoutine::kReturns),
                         [](const auto &info) { return FatalRoutineName(info.param); });

}  // namespace
}  // namespace xmbox_test
