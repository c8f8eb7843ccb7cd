// The filter instance's own block: allocation, clearing and release.
#include "module/entry/filter_instance.h"

#include "module/entry/so_routines.h"
#include "platform/process_heap.h"
#include "support/heap_guard.h"
#include "support/scripted_input.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xmbox_test {
namespace {

// Checks that VwAllocProc returns a cleared heap block whose self member points at the block, and
// that VwFreeProc releases what self names rather than its argument. Records are compared byte for
// byte, and HeapBlockSize tells a live block, for which it gives the size, from a freed one, for
// which it gives SIZE_MAX. The last test lets VwLocalUp run out of memory and checks what it still
// does to the routine slots.
class FilterInstanceTest : public HeapCheckedTest {};

void RoutineA(void) {}

// memcmp covers padding too, so the records compared here are filled by memset or memcpy, not
// member by member.
bool SameBytes(const FilterInstance &a, const FilterInstance &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(FilterInstanceTest, VwAllocProcGivesAClearedRecordThatKnowsItself) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(HeapBlockSize(instance), sizeof(FilterInstance));
    FilterInstance expected;
    std::memset(&expected, 0, sizeof expected);
    expected.self = instance;
    // The heap fills new blocks with 0xA5: any byte left uncleared shows.
    EXPECT_TRUE(SameBytes(*instance, expected));
    VwFreeProc(instance);
    EXPECT_EQ(HeapBlockSize(instance), SIZE_MAX);
}

TEST_F(FilterInstanceTest, VwAllocProcAnswersNullWhenMemoryRunsOut) {
    HeapFault fault(0);
    EXPECT_EQ(VwAllocProc(), nullptr);
    EXPECT_TRUE(fault.Fired());
}

TEST_F(FilterInstanceTest, VwFreeProcFreesThroughSelf) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    FilterInstance copy;
    std::memcpy(&copy, instance, sizeof copy);
    VwFreeProc(&copy);  // a copy of the record still names the heap block
    EXPECT_EQ(HeapBlockSize(instance), SIZE_MAX);
}

TEST_F(FilterInstanceTest, VwFreeProcWithoutSelfFreesNothing) {
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    instance->self = nullptr;
    VwFreeProc(instance);
    EXPECT_EQ(HeapBlockSize(instance), sizeof(FilterInstance));
    // With self null VwFreeProc released nothing, so the live block is returned to the heap
    // directly.
    HeapFree(GetProcessHeap(), 0, instance);
}

TEST_F(FilterInstanceTest, VwLocalUpResetsTheSlotsEvenWithoutAContext) {
    ScriptedInput input;
    FilterInstance *instance = VwAllocProc();
    ASSERT_NE(instance, nullptr);
    // One slot holds a routine and the rest are still null, so the first pass must overwrite both
    // kinds.
    VwSetSoRtn(1, RoutineA, instance);
    for (uint32_t delay : {0u, 1u}) {  // the record, then the buffer, fails
        auto *context = reinterpret_cast<InputContext *>(instance);  // not null
        {
            HeapFault fault(delay);
            VwLocalUp(input.io(), &context, instance);
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_EQ(context, nullptr) << "delay " << delay;
        for (SoRoutine slot : instance->routines.slots) EXPECT_EQ(slot, SODummy);
    }
    VwFreeProc(instance);
}

}  // namespace
}  // namespace xmbox_test
