/*
 * Checks the session driver against a real filter instance: each test drives a Session over
 * scripted input, then compares the recorded host calls or the stage it reached. Sessions that
 * stop early are taken on by hand, in stage order. The last test needs no session and follows one
 * global option through nested scopes.
 */
#include "support/session.h"

#include "support/scripted_input.h"

#include <gtest/gtest.h>

namespace xmbox_test {
namespace {

const char *const kSectionTrace = kSectionDeclarationTrace;

class SessionTest : public ::testing::Test {};

TEST_F(SessionTest, ReachesADeclaredStream) {
    ScriptedInput input("From a\n");
    Session s(input.io());
    EXPECT_EQ(s.stage(), SessionStage::kSectioned);
    EXPECT_EQ(s.sectionStatus(), 0);
    EXPECT_TRUE(TraceMatches(kSectionTrace, s.host().Trace()));
    for (const RoutineCall &call : s.host().calls()) {
        EXPECT_EQ(call.user1, s.host().user1());
        EXPECT_EQ(call.user2, s.host().user2());
    }
    EXPECT_EQ(s.instance()->line.capacity, 256u);
    EXPECT_EQ(s.instance()->indexCapacity, 25u);
    EXPECT_EQ(input.log().size(), 0u) << "nothing reads before the host asks";
}

TEST_F(SessionTest, StopsAtTheStageAskedForAndGoesOnByHand) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kOpened, {}});
    EXPECT_EQ(s.stage(), SessionStage::kOpened);
    EXPECT_TRUE(s.host().calls().empty());
    EXPECT_EQ(s.instance()->line.base, nullptr);
    EXPECT_EQ(s.Section(), 0);
    // One declaration is 17 calls: 18, 19 and 13, four groups of 100, 101 and 99, then 17 and 90.
    EXPECT_EQ(s.host().calls().size(), 17u);
}

TEST_F(SessionTest, LeavesTheNamedRoutinesEmpty) {
    ScriptedInput input;
    // Leaving these five ids empty drops 14 of the 17 calls, so just 18, 19 and 90 are recorded.
    Session s(input.io(), {SessionStage::kSectioned, {13, 17, 99, 100, 101}});
    EXPECT_TRUE(
        TraceMatches("18 0xa 0x0 0x0\n19 \"MBOX Section\"\n90 0x14b00000\n", s.host().Trace()));
}

TEST_F(SessionTest, InterleavedSessionsRecordTheirOwnCalls) {
    ScriptedInput inputA, inputB;
    Session a(inputA.io(), {SessionStage::kOpened, {}});
    Session b(inputB.io(), {SessionStage::kOpened, {}});
    a.Section();
    b.Section();
    // Close goes back to kInstalled, so Open must come before Section again. The host keeps its
    // earlier calls, hence two declarations in a's trace and one in b's.
    a.Close();
    a.Open();
    a.Section();
    EXPECT_EQ(a.host().Trace(), std::string(kSectionTrace) + kSectionTrace);
    EXPECT_EQ(b.host().Trace(), kSectionTrace);
}

TEST_F(SessionTest, TearsDownEverythingEarly) {
    ScriptedInput input;
    Session s(input.io());
    s.Teardown();
    EXPECT_EQ(s.stage(), SessionStage::kNone);
    EXPECT_EQ(s.instance(), nullptr);
    EXPECT_EQ(s.context(), nullptr);
}

TEST_F(SessionTest, FatalInsideTheSessionReturnsToTheTest) {
    ScriptedInput input;
    Session s(input.io());
    bool fatal = s.UntilFatal([&] {
        reinterpret_cast<SoFatalErrorRoutine>(RecordingHost::Recorder(20))(
            MBOX_FATAL_ERROR, s.host().user1(), s.host().user2());
    });
    EXPECT_TRUE(fatal);
}

TEST(ScopedGlobalOption, RestoresTheEarlierState) {
    uint32_t size = 16;
    unsigned char value[16];
    // The option must start out absent, or the last check could not show that absence is restored.
    ASSERT_NE(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
    {
        ScopedGlobalOption option(OPTION_INPUT_BUFFER_KB, 4u);
        // The call overwrites size with the stored length, so the buffer's capacity is set again
        // before each query.
        size = 16;
        ASSERT_EQ(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(value[0], 4);
        { ScopedGlobalOption inner(OPTION_INPUT_BUFFER_KB, 8u); }
        size = 16;
        ASSERT_EQ(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
        // The inner scope put back the outer 4, not absence; value[0] is the number's low byte on
        // a little-endian machine.
        EXPECT_EQ(value[0], 4);
    }
    size = 16;
    EXPECT_NE(UTGetGlobalOption(OPTION_INPUT_BUFFER_KB, value, &size), 0);
}

}  // namespace
}  // namespace xmbox_test
