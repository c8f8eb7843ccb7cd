// The routine table and the user words of the filter instance.
#include "module/entry/filter_instance.h"

#include "module/entry/so_routines.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace xmbox_test {
namespace {

// Covers how VwSetSoRtn, VwLocalUp and VwSetUser change a filter instance, and which routines and
// user words the reading then uses. The storage tests copy the record, make the expected change in
// the copy and compare all bytes, so a write outside the intended member shows. The reading tests
// run a Session over a ScriptedInput, and the recording host logs routine calls with their ids,
// arguments and user words. VwLocalUp resets the slots, so routines meant for a read are installed
// after it.
class RoutineTable : public ::testing::Test {};

// The slot order, written out from the host interface's definition: ids
// 1 to 141 except 119 and 120, in this order.
std::vector<int> SlotOrder() {
    // Both ends of a range are included, and a position in the flattened list is a slot number: id
    // 1 takes slot 0, 138 and 139 take 1 and 2, 129 takes 3, 131 and 132 take 4 and 5, and id 2
    // follows in slot 6.
    const int ranges[][2] = {
        {1, 1},     {138, 139}, {129, 129}, {131, 132}, {2, 26},    {135, 136}, {27, 30},
        {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 69},   {122, 122}, {70, 75},
        {114, 114}, {76, 103},  {105, 108}, {115, 118}, {121, 121}, {123, 128}, {130, 130},
        {133, 133}, {134, 134}, {137, 137}, {140, 140}, {141, 141}};
    std::vector<int> order;
    for (const auto &r : ranges)
        for (int id = r[0]; id <= r[1]; ++id) order.push_back(id);
    return order;
}

// Distinct stand-ins for host routines; never called.
void RoutineA(void) {}
void RoutineB(void) {}

bool SameBytes(const FilterInstance &a, const FilterInstance &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(RoutineTable, EachIdGoesIntoItsOwnSlotAndNoOther) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kLocalUp, {}});
    std::vector<int> order = SlotOrder();
    // The ranges give 139 ids. The test stops here on a mismatch because the loop below uses
    // positions in this list to index the slots.
    ASSERT_EQ(order.size(), size_t{SO_ROUTINE_SLOTS});
    FilterInstance reset;
    std::memcpy(&reset, s.instance(), sizeof reset);
    for (size_t slot = 0; slot < order.size(); ++slot) {
        VwSetSoRtn(static_cast<int16_t>(order[slot]), RoutineA, s.instance());
        FilterInstance expected = reset;
        expected.routines.slots[slot] = RoutineA;
        EXPECT_TRUE(SameBytes(*s.instance(), expected)) << "id " << order[slot];
        // Puts the reset record back, so each id is tried alone and a slot left over from the
        // previous id cannot hide a wrong store.
        std::memcpy(s.instance(), &reset, sizeof reset);
    }
}

class RejectedId : public RoutineTable, public ::testing::WithParamInterface<int16_t> {};

TEST_P(RejectedId, StoresNothing) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kLocalUp, {}});
    FilterInstance before;
    std::memcpy(&before, s.instance(), sizeof before);
    VwSetSoRtn(GetParam(), RoutineA, s.instance());
    // Null is tried separately because for an accepted id it is turned into SODummy and stored.
    VwSetSoRtn(GetParam(), nullptr, s.instance());
    EXPECT_TRUE(SameBytes(*s.instance(), before));
}

// 257 and -255 have the low byte of id 1; 376 has that of 120.
INSTANTIATE_TEST_SUITE_P(Ids, RejectedId,
                         ::testing::Values(119, 120, 0, 142, -1, -32768, 32767, 257, -255, 376),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign is spelled out: -255 becomes minus255. In an int, -32768 can
                             // be negated without overflow.
                             int id = info.param;
                             return id < 0 ? "minus" + std::to_string(-id) : std::to_string(id);
                         });

TEST_F(RoutineTable, NullInstallsTheEmptyRoutine) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    // Even before VwLocalUp, when every slot is still null.
    VwSetSoRtn(20, nullptr, instance);
    EXPECT_EQ(instance->routines.slots[so_routines::SlotOf(20)], SODummy);
    // Ids 1 and 141 sit in the first and last slot, 20 in between. RoutineA goes in first, so
    // SODummy has to replace a real routine and not just a null.
    for (int id : {1, 20, 141}) {
        VwSetSoRtn(static_cast<int16_t>(id), RoutineA, instance);
        VwSetSoRtn(static_cast<int16_t>(id), nullptr, instance);
        EXPECT_EQ(instance->routines.slots[so_routines::SlotOf(id)], SODummy) << "id " << id;
    }
    VwFreeProc(instance);
}

TEST_F(RoutineTable, ALaterInstallReplacesTheRoutine) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    VwSetSoRtn(5, RoutineA, instance);
    VwSetSoRtn(5, RoutineB, instance);
    EXPECT_EQ(instance->routines.slots[so_routines::SlotOf(5)], RoutineB);
    VwFreeProc(instance);
}

TEST_F(RoutineTable, VwLocalUpResetsEverySlotAndNothingElse) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kAllocated, {}});
    FilterInstance *instance = s.instance();
    for (int id : SlotOrder()) VwSetSoRtn(static_cast<int16_t>(id), RoutineA, instance);
    VwSetUser(0x11223344u, 0x55667788u, instance);
    // Nonzero save data and user words make it visible if VwLocalUp clears more than the slots.
    SaveData data{1, 2, 3};
    VwSetData(&data, instance);
    FilterInstance expected;
    std::memcpy(&expected, instance, sizeof expected);
    for (SoRoutine &slot : expected.routines.slots) slot = SODummy;

    s.LocalUp();
    EXPECT_TRUE(SameBytes(*instance, expected));
    // A routine installed after it stays; a second VwLocalUp resets again.
    VwSetSoRtn(1, RoutineB, instance);
    EXPECT_EQ(instance->routines.slots[0], RoutineB);
    // This context is separate from the one the session got in LocalUp, so the test releases it
    // itself with VwLocalDown.
    InputContext *second = nullptr;
    VwLocalUp(input.io(), &second, instance);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(SameBytes(*instance, expected));
    HostIO *io = nullptr;
    VwLocalDown(second, &io);
    EXPECT_EQ(io, input.io());
}

TEST_F(RoutineTable, VwSetUserStoresTheTwoWordsAndNothingElse) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    FilterInstance expected;
    std::memcpy(&expected, instance, sizeof expected);
    // The two values differ, so swapped words would show, and both have the top bit set.
    expected.user1 = 0xFFFFFFFFu;
    expected.user2 = 0x80000000u;
    VwSetUser(0xFFFFFFFFu, 0x80000000u, instance);
    EXPECT_TRUE(SameBytes(*instance, expected));
    VwFreeProc(instance);
}

// A small mailbox of two equal messages.
const char kTwoMessages[] =
    "From alice@example.com Mon Jan  1 00:00:00 2024\n"
    "Subject: Hi\n"
    "\n"
    "body\n"
    "\n"
    "From alice@example.com Mon Jan  1 00:00:00 2024\n"
    "Subject: Hi\n"
    "\n"
    "body\n";

TEST_F(RoutineTable, EveryRoutineCallCarriesTheUserWords) {
    ScriptedInput input(kTwoMessages);
    Session s(input.io());
    s.Read();
    // The recorders have checked the words on every call; make sure the
    // calls without arguments of their own were among them.
    for (int id : {13, 17, 103, 1, 2, 5, 9, 18, 19, 49, 50, 90, 99, 100, 101})
        EXPECT_GT(s.host().CountOf(id), 0u) << "no call of routine " << id;
    for (const RoutineCall &call : s.host().calls()) {
        EXPECT_EQ(call.user1, s.host().user1()) << call.TraceLine();
        EXPECT_EQ(call.user2, s.host().user2()) << call.TraceLine();
    }
}

TEST_F(RoutineTable, UserWordsAreZeroBeforeVwSetUser) {
    ScriptedInput input;
    Session s(input.io(), {SessionStage::kLocalUp, {}});
    // Replaces the session's recorders with ones that expect both user words to be zero, as
    // VwAllocProc left them.
    RecordingHost zero(RecordingHost::UserWords{0, 0});
    zero.Install(s.instance());
    VwStreamOpen(s.context(), 0, 0, 0, s.instance());
    VwStreamSection(s.context(), s.instance());
    // All 17 calls come from VwStreamSection, as opening calls no routine. The count proves that
    // the zero words were really passed to routines.
    EXPECT_EQ(zero.calls().size(), 17u);
    // The session was taken only as far as kLocalUp, so the stream opened by hand is closed by
    // hand.
    VwStreamClose(s.context(), s.instance());
}

TEST_F(RoutineTable, InstancesInterleavedShareNothing) {
    ScriptedInput inputA(kTwoMessages), inputB(kTwoMessages);
    Session a(inputA.io()), b(inputB.io());
    // The answer 1 ends the first Read after one message, so the two instances alternate in the
    // middle of their mailboxes.
    a.host().QueueBreakAnswers({1});
    b.host().QueueBreakAnswers({1});
    a.Read();
    b.Read();
    a.Read();
    b.Read();
    EXPECT_TRUE(TraceMatches(a.host().Trace(), b.host().Trace()));
    // Routine 9 is called once per message here, so 2 shows that both messages were read; equal
    // traces alone could both be short.
    EXPECT_EQ(a.host().CountOf(9), 2u);
}

// A second character routine, for the replacement below.
std::vector<uint32_t> gOtherCodes;
// Overwritten on every call, so after a read they hold the words of the last call only.
uint32_t gOtherUser1, gOtherUser2;
void OtherCharacter(uint32_t code, uint32_t user1, uint32_t user2) {
    gOtherCodes.push_back(code);
    gOtherUser1 = user1;
    gOtherUser2 = user2;
}

TEST_F(RoutineTable, ARoutineReplacedBetweenReadsTakesAllLaterCalls) {
    ScriptedInput input(kTwoMessages);
    Session s(input.io());
    s.host().QueueBreakAnswers({1});  // stop after the first message
    s.Read();
    // The codes are copied out now because Clear below drops the recorded calls.
    std::vector<uint32_t> firstCodes;
    for (const RoutineCall &call : s.host().calls())
        if (call.id == 1) firstCodes.push_back(call.args[0]);
    // An empty list would let the later comparison pass without a single character having been
    // delivered.
    ASSERT_FALSE(firstCodes.empty());
    ASSERT_EQ(s.host().CountOf(9), 1u);

    s.host().Clear();
    gOtherCodes.clear();
    // The cast only fits the function to the slot type. OtherCharacter must keep the parameters
    // routine 1 is called with: the code, then the two user words.
    VwSetSoRtn(1, reinterpret_cast<SoRoutine>(OtherCharacter), s.instance());
    s.Read();
    // Counting restarted at Clear, so 1 stands for the second message alone and shows that the
    // other recorders are still installed.
    EXPECT_EQ(s.host().CountOf(9), 1u);
    EXPECT_EQ(s.host().CountOf(1), 0u);
    EXPECT_EQ(gOtherCodes, firstCodes);  // the second message is the same
    EXPECT_EQ(gOtherUser1, s.host().user1());
    EXPECT_EQ(gOtherUser2, s.host().user2());
}

}  // namespace
}  // namespace xmbox_test
