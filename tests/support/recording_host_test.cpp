/*
 * Tests the recording host without running the module: Call fetches a recorder by id, casts it
 * back to its real signature and invokes it directly. A table drives one parameterized test that
 * checks the trace line of each ordinary routine. The other tests cover routing by user words,
 * break answers, filtering, the jump out of routine 20, the hook and the trace comparison. Where a
 * recorder is meant to complain, EXPECT_NONFATAL_FAILURE catches the failure and checks its text,
 * so the surrounding test still passes. The install test alone needs a Session, because it looks
 * into the routine slots of an instance.
 */
#include "support/recording_host.h"

#include "module/entry/so_routines.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

namespace xmbox_test {
namespace {

// Calls the recorder of `id` as the module would, with the given words.
template <typename Signature, typename... Args>
auto Call(int id, Args... args) {
    // Signature must be the recorder's real type, since the cast checks nothing. Going through
    // that type also converts the arguments, so a literal such as 0xE9u arrives as the parameter
    // type.
    return reinterpret_cast<Signature>(RecordingHost::Recorder(id))(args...);
}

// A named object, because routine 49 takes the address of the field id and not its value.
const uint32_t kFieldId = 0x1366D;
// The first word is decimal 16 and appears as 0x10 in the trace; the last has its top bit set and
// must print as an unsigned number.
const uint32_t kReference[4] = {16, 0, 0x10, 0xfffffffe};

struct RecorderCase {
    const char *label;
    // The words are parameters because the table is built before the test creates its host.
    std::function<void(uint32_t, uint32_t)> call;  // given user1 and user2
    // The expected line has no line end; the test adds it.
    const char *line;
};
// Lets GoogleTest print a case by its label instead of dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &out, const RecorderCase &c) { return out << c.label; }

// Covers the ids of kCalledRoutineIds except 20, which reports a failure when called outside
// RunUntilFatal and has tests of its own below. Routine 19 appears twice, for plain and for
// escaped text.
const RecorderCase kRecorderCases[] = {
    {"character", [](uint32_t a, uint32_t b) { Call<SoCharacterRoutine>(1, 0xE9u, a, b); },
     "1 0xe9"},
    {"control", [](uint32_t a, uint32_t b) { Call<SoControlRoutine>(2, 13u, a, b); }, "2 0xd"},
    {"break", [](uint32_t a, uint32_t b) { Call<SoBreakRoutine>(5, 5u, 0u, a, b); },
     "5 0x5 0x0"},
    {"reference",
     [](uint32_t a, uint32_t b) { Call<SoMessageReferenceRoutine>(9, kReference, a, b); },
     "9 0x10 0x0 0x10 0xfffffffe"},
    {"fields begin", [](uint32_t a, uint32_t b) { Call<SoNoArgumentRoutine>(13, a, b); }, "13"},
    {"fields end", [](uint32_t a, uint32_t b) { Call<SoNoArgumentRoutine>(17, a, b); }, "17"},
    {"section",
     [](uint32_t a, uint32_t b) { Call<SoThreeNumberRoutine>(18, 10u, 0u, 0u, a, b); },
     "18 0xa 0x0 0x0"},
    {"name",
     [](uint32_t a, uint32_t b) { Call<SoSectionNameRoutine>(19, "MBOX Section", a, b); },
     "19 \"MBOX Section\""},
    {"name escaped",
     [](uint32_t a, uint32_t b) {
         // Tests both edges of the printable range: space and ~ stay as they are, while 0x1f and
         // 0x7f just outside it are escaped. The 0xff byte would come out wrong if the text were
         // read as signed characters.
         Call<SoSectionNameRoutine>(19, "q\"b\\ ~\x1f\n\x7f\xff", a, b);
     },
     "19 \"q\\\"b\\\\ ~\\x1f\\x0a\\x7f\\xff\""},
    {"field begin",
     [](uint32_t a, uint32_t b) {
         Call<SoFieldBeginRoutine>(49, 0x290004u, 7u, &kFieldId, a, b);
     },
     "49 0x290004 0x7 0x1366d"},
    {"field end",
     [](uint32_t a, uint32_t b) { Call<SoFieldEndRoutine>(50, 0x290004u, 0u, a, b); },
     "50 0x290004 0x0"},
    {"charset",
     [](uint32_t a, uint32_t b) { Call<SoCharsetRoutine>(90, CHARSET_DEFAULT, a, b); },
     "90 0x14b00000"},
    {"declare 3",
     [](uint32_t a, uint32_t b) { Call<SoFourNumberRoutine>(99, 0x4Fu, 2u, 0u, 0u, a, b); },
     "99 0x4f 0x2 0x0 0x0"},
    {"declare 1",
     [](uint32_t a, uint32_t b) { Call<SoThreeNumberRoutine>(100, 0x23u, 0x14E20u, 5u, a, b); },
     "100 0x23 0x14e20 0x5"},
    {"declare 2",
     [](uint32_t a, uint32_t b) {
         Call<SoThreeNumberRoutine>(101, 0u, 0x0C000000u, 0x1000Bu, a, b);
     },
     "101 0x0 0xc000000 0x1000b"},
    {"content", [](uint32_t a, uint32_t b) { Call<SoNoArgumentRoutine>(103, a, b); }, "103"},
};

// The fixture holds nothing; it exists to carry the parameter type.
class RecorderTest : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderTest, RecordsTheCallAsOneTraceLine) {
    RecordingHost host;
    GetParam().call(host.user1(), host.user2());
    // Stops the test here if nothing was recorded, because the next lines index the first call.
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].user1, host.user1());
    EXPECT_EQ(host.calls()[0].user2, host.user2());
    EXPECT_EQ(host.Trace(), std::string(GetParam().line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(EveryCalledRoutine, RecorderTest, ::testing::ValuesIn(kRecorderCases),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "fields begin" becomes fields_begin. The names must also
                             // be unique, so a new case needs a label not yet in the table.
                             std::string name = info.param.label;
                             for (char &c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// Both halves of each word must be nonzero, so a word cut to 16 bits on either side no longer
// equals the original. Two hosts live at once must share neither word.
TEST(RecordingHost, WordsAreFullWidthAndDistinct) {
    RecordingHost a, b;
    for (uint32_t w : {a.user1(), a.user2(), b.user1(), b.user2()}) {
        EXPECT_NE(w & 0xFFFF0000u, 0u);
        EXPECT_NE(w & 0x0000FFFFu, 0u);
    }
    EXPECT_NE(a.user1(), a.user2());
    EXPECT_NE(a.user1(), b.user1());
    EXPECT_NE(a.user2(), b.user2());
}

TEST(RecordingHost, CallWithOtherWordsFailsLoudly) {
    RecordingHost host;
    // Flipping the lowest bit is enough: user1 still finds the host, and only the check word is
    // wrong.
    EXPECT_NONFATAL_FAILURE(Call<SoNoArgumentRoutine>(13, host.user1(), host.user2() ^ 1),
                            "user2");
    // The words are swapped, so the check word is looked up as a handle and no host is found.
    EXPECT_NONFATAL_FAILURE(Call<SoNoArgumentRoutine>(13, host.user2(), host.user1()),
                            "belong to no recording host");
    EXPECT_NONFATAL_FAILURE(Call<SoNoArgumentRoutine>(13, 0u, 0u),
                            "belong to no recording host");
    // The call with the right host but a wrong check word is still kept.
    EXPECT_EQ(host.calls().size(), 1u);
}

TEST(RecordingHost, NullAddressesFailLoudly) {
    RecordingHost host;
    EXPECT_NONFATAL_FAILURE(Call<SoSectionNameRoutine>(19, static_cast<const char *>(nullptr),
                                                       host.user1(), host.user2()),
                            "null");
    EXPECT_NONFATAL_FAILURE(
        Call<SoFieldBeginRoutine>(49, 1u, 2u, static_cast<const uint32_t *>(nullptr),
                                  host.user1(), host.user2()),
        "null");
    // Both calls are recorded despite the failures, and the tag and item of routine 49 survive in
    // front of the null.
    EXPECT_EQ(host.Trace(), "19 null\n49 0x1 0x2 null\n");
}

TEST(RecordingHost, ExplicitWordsRouteToTheirHost) {
    // The words 0 and 0 belong to no host unless one claims them explicitly, as here.
    RecordingHost zero(RecordingHost::UserWords{0, 0});
    Call<SoNoArgumentRoutine>(17, 0u, 0u);
    EXPECT_EQ(zero.Trace(), "17\n");
    // user1 alone decides: the second host is refused although its user2 of 5 differs.
    EXPECT_NONFATAL_FAILURE(RecordingHost again(RecordingHost::UserWords{0, 5}),
                            "already belongs");
}

// Sets the default to 9 before queueing, to show that the queue wins. The queue gives 1, 0 and 3,
// the fourth call falls back to 9, and the function then takes over from the default with 2 + 40 =
// 42.
TEST(RecordingHost, BreakAnswersQueueThenFunctionThenDefault) {
    RecordingHost host;
    auto ask = [&](uint32_t kind) {
        return Call<SoBreakRoutine>(5, kind, 0u, host.user1(), host.user2());
    };
    EXPECT_EQ(ask(5), 0);  // the default
    host.SetDefaultBreakAnswer(9);
    host.QueueBreakAnswers({1, 0});
    host.QueueBreakAnswers({3});
    EXPECT_EQ(ask(5), 1);
    EXPECT_EQ(ask(5), 0);
    EXPECT_EQ(ask(5), 3);
    EXPECT_EQ(ask(5), 9);
    host.SetBreakAnswer(
        [](uint32_t kind, uint32_t) { return static_cast<uint16_t>(kind + 40); });
    EXPECT_EQ(ask(2), 42);
    // One call before the queue, four while it drains and falls back, and one to the function make
    // six.
    EXPECT_EQ(host.CountOf(5), 6u);
}

TEST(RecordingHost, KeepOnlyStillChecksAndAnswersTheRest) {
    RecordingHost host;
    host.KeepOnly({9});
    host.QueueBreakAnswers({7});
    Call<SoCharacterRoutine>(1, 0x41u, host.user1(), host.user2());
    // Routine 5 is not kept here, yet the queued 7 must still come back.
    EXPECT_EQ(Call<SoBreakRoutine>(5, 5u, 0u, host.user1(), host.user2()), 7);
    EXPECT_NONFATAL_FAILURE(Call<SoNoArgumentRoutine>(13, host.user1(), host.user2() ^ 1),
                            "user2");
    const uint32_t words[4] = {16, 0, 3, 9};
    Call<SoMessageReferenceRoutine>(9, words, host.user1(), host.user2());
    // Only the call of routine 9 is left, although four routines were called.
    EXPECT_EQ(host.Trace(), "9 0x10 0x0 0x3 0x9\n");
}

TEST(RecordingHost, FatalJumpsBackIntoTheTest) {
    RecordingHost host;
    // Lives outside the body and is captured by reference, so it can be read reliably after the
    // jump. It would turn true if routine 20 returned to its caller.
    bool after = false;
    bool fatal = host.RunUntilFatal([&] {
        Call<SoFatalErrorRoutine>(20, 461u, host.user1(), host.user2());
        after = true;
    });
    EXPECT_TRUE(fatal);
    EXPECT_FALSE(after);
    EXPECT_EQ(host.Trace(), "20 0x1cd\n");
    // A second run on the same host, whose body returns normally, must answer false; the earlier
    // jump leaves nothing behind.
    EXPECT_FALSE(host.RunUntilFatal([] {}));
}

// The inner run catches the jump and puts the outer frame back. The outer body then returns
// normally, which is why outer is false.
TEST(RecordingHost, FatalJumpsToTheInnermostRun) {
    RecordingHost host;
    bool inner = false;
    bool outer = host.RunUntilFatal([&] {
        inner = host.RunUntilFatal(
            [&] { Call<SoFatalErrorRoutine>(20, 461u, host.user1(), host.user2()); });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(outer);
}

TEST(RecordingHost, FatalOutsideARunFailsUnlessAllowed) {
    RecordingHost host;
    EXPECT_NONFATAL_FAILURE(Call<SoFatalErrorRoutine>(20, 461u, host.user1(), host.user2()),
                            "outside RunUntilFatal");
    // The same call now passes without a failure. Both calls are recorded, so the count below is
    // 2.
    host.AllowFatalReturn(true);
    Call<SoFatalErrorRoutine>(20, 461u, host.user1(), host.user2());
    EXPECT_EQ(host.CountOf(20), 2u);
}

// Both hosts use the same recorder functions, so only the user words can keep the calls apart.
TEST(RecordingHost, InterleavedHostsKeepTheirOwnCalls) {
    RecordingHost a, b;
    Call<SoCharacterRoutine>(1, 0x61u, a.user1(), a.user2());
    Call<SoCharacterRoutine>(1, 0x62u, b.user1(), b.user2());
    Call<SoControlRoutine>(2, 13u, a.user1(), a.user2());
    EXPECT_EQ(a.Trace(), "1 0x61\n2 0xd\n");
    EXPECT_EQ(b.Trace(), "1 0x62\n");
}

TEST(RecordingHost, OnCallSeesEachCallOnceRecorded) {
    RecordingHost host;
    std::vector<std::string> seen;
    host.OnCall([&](const RoutineCall &call) {
        // The size in the text shows that the call is already in the record when the hook runs:
        // the first call sees #1, not #0.
        seen.push_back(call.TraceLine() + " #" + std::to_string(host.calls().size()));
    });
    Call<SoCharsetRoutine>(90, 7u, host.user1(), host.user2());
    Call<SoNoArgumentRoutine>(103, host.user1(), host.user2());
    EXPECT_EQ(seen, (std::vector<std::string>{"90 0x7 #1", "103 #2"}));
}

TEST(RecordingHost, InstallFillsExactlyTheCalledSlots) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kLocalUp, {}});
    RecordingHost host;
    // Routines 5 and 20 are left out, so their slots must still hold SODummy.
    host.Install(s.instance(), {5, 20});
    // Walks the whole id range and not just the called ids, so a recorder written into a slot it
    // does not belong in is noticed too.
    for (int id = SO_ROUTINE_MIN_ID; id <= SO_ROUTINE_MAX_ID; ++id) {
        int slot = so_routines::SlotOf(id);
        if (slot == so_routines::kNoSlot) continue;
        SoRoutine expected = RecordingHost::Recorder(id);
        // An id without a recorder is never touched by Install, so its slot is expected to hold
        // SODummy, like the two left out.
        if (expected == nullptr || id == 5 || id == 20) expected = SODummy;
        EXPECT_EQ(s.instance()->routines.slots[slot], expected) << "id " << id;
    }
    EXPECT_EQ(RecordingHost::Recorder(3), nullptr);
}

TEST(TraceMatches, NamesTheFirstDifferingLine) {
    EXPECT_TRUE(TraceMatches("13\n17\n", "13\n17\n"));
    auto differ = TraceMatches("13\n17\n90 0x1\n", "13\n18\n90 0x2\n");
    ASSERT_FALSE(differ);
    EXPECT_NE(std::string(differ.message()).find("line 2 differs"), std::string::npos);
    EXPECT_NE(std::string(differ.message()).find("18"), std::string::npos);
    auto shorter = TraceMatches("13\n17\n", "13\n");
    ASSERT_FALSE(shorter);
    EXPECT_NE(std::string(shorter.message()).find("actual ends after line 1"),
              std::string::npos);
    auto longer = TraceMatches("13\n", "13\n17\n");
    ASSERT_FALSE(longer);
    EXPECT_NE(std::string(longer.message()).find("actual line 2: 17"), std::string::npos);
    auto lineEnd = TraceMatches("13\n", "13");
    ASSERT_FALSE(lineEnd);
    EXPECT_NE(std::string(lineEnd.message()).find("final line end"), std::string::npos);
}

}  // namespace
}  // namespace xmbox_test
