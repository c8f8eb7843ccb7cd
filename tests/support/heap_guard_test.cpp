/*
 * Checks the heap helpers against blocks taken straight from the process heap, including the
 * failures they should report, which are caught and matched by text. Blocks leaked on purpose are
 * kept in variables outside the guarded scope and freed afterwards, so they do not outlast their
 * test.
 */
#include "support/heap_guard.h"

#include "platform/process_heap.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace xmbox_test {
namespace {

void *Alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void Free(void *block) { HeapFree(GetProcessHeap(), 0, block); }

TEST(HeapSizes, AddedIsAMultisetDifference) {
    // 16 and two of the 8s cancel, which leaves the third 8 and the 4.
    EXPECT_EQ(SizesAdded({8, 16, 8}, {16, 8, 8, 8, 4}), (std::vector<size_t>{8, 4}));
    EXPECT_EQ(SizesAdded({8, 16}, {16}), (std::vector<size_t>{}));
    void *a = Alloc(13);
    void *b = Alloc(0);
    std::vector<size_t> live = LiveHeapSizes();
    ASSERT_GE(live.size(), 2u);
    // Sizes come oldest first, so the two newest blocks are last, after whatever was live already;
    // a block of zero bytes is listed too.
    EXPECT_EQ(live[live.size() - 2], 13u);
    EXPECT_EQ(live.back(), 0u);
    Free(a);
    Free(b);
}

TEST(HeapLeakGuard, NamesLeakedAndVanishedSizes) {
    void *early = Alloc(7);
    void *leak = nullptr;
    // The guard sits in an inner block so that its destructor, which makes the check here, runs
    // inside the macro.
    EXPECT_NONFATAL_FAILURE(
        {
            HeapLeakGuard guard;
            leak = Alloc(21);
            Free(early);
        },
        "leaked blocks of 21 bytes; freed blocks that were live before, of 7 bytes");
    Free(leak);
    HeapLeakGuard clean;
    Free(Alloc(5));
    EXPECT_TRUE(clean.Check());
}

TEST(HeapLeakGuard, ReportsWhatWasAdded) {
    HeapLeakGuard guard;
    void *a = Alloc(256);
    EXPECT_EQ(guard.Added(), (std::vector<size_t>{256}));
    // Must come before the guard goes, or its destructor would report the 256 bytes.
    Free(a);
}

TEST(HeapFault, FailsTheChosenAllocationsWhileItLives) {
    {
        // Delay 1 with the default repeat of 1: the first allocation succeeds, the second fails
        // and the third succeeds again.
        HeapFault fault(1);
        void *first = Alloc(1);
        EXPECT_NE(first, nullptr);
        EXPECT_FALSE(fault.Fired());
        EXPECT_EQ(Alloc(1), nullptr);
        EXPECT_TRUE(fault.Fired());
        void *third = Alloc(1);
        EXPECT_NE(third, nullptr);
        Free(first);
        Free(third);
    }
    void *after = Alloc(1);
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(HeapFaultsInjected(), 0u);
    Free(after);
}

// Obtains three blocks, as a unit under test might; on a failure frees
// what it has and answers false, except that a failure of allocation
// number `forgetAt` (from 1) moves the blocks into `forgotten` instead.
bool ObtainThree(int forgetAt = 0, std::vector<void *> *forgotten = nullptr) {
    // Starts all null, so the clean-up loop can skip the slots not yet filled.
    void *blocks[3] = {};
    for (int i = 0; i < 3; ++i) {
        blocks[i] = Alloc(10);
        if (blocks[i] != nullptr) continue;
        for (void *got : blocks) {
            if (got == nullptr) continue;
            // With forgetAt 3 this holds at i = 2, when the first two blocks are kept and not
            // freed.
            if (i + 1 == forgetAt)
                forgotten->push_back(got);
            else
                Free(got);
        }
        return false;
    }
    for (void *b : blocks) Free(b);
    return true;
}

TEST(RunHeapFaultLoop, RunsUntilAPassWithoutAFault) {
    for (uint32_t repeat : {1u, kPersistentHeapFault}) {
        std::vector<bool> results;
        uint32_t passes = RunHeapFaultLoop(repeat, [&](uint32_t delay) {
            bool ok = ObtainThree();
            results.push_back(ok);
            EXPECT_EQ(ok, HeapFaultsInjected() == 0) << "pass " << delay;
        });
        EXPECT_EQ(passes, 4u);
        // Both modes give the same results because ObtainThree stops at its first failure.
        EXPECT_EQ(results, (std::vector<bool>{false, false, false, true}));
    }
}

TEST(RunHeapFaultLoop, CatchesALeakOnOneFailurePath) {
    std::vector<void *> forgotten;
    EXPECT_NONFATAL_FAILURE(RunHeapFaultLoop(1, [&](uint32_t) { ObtainThree(3, &forgotten); }),
                            "leaked blocks of 10, 10 bytes");
    // Only the pass with delay 2 leaks; the next one's guard takes a new snapshot that includes
    // these blocks, so it passes.
    EXPECT_EQ(forgotten.size(), 2u);
    for (void *b : forgotten) Free(b);
}

TEST(SessionHeap, TeardownLeavesTheHeapAsItWas) {
    HeapLeakGuard guard;
    ScriptedInput input("From a\n\nbody\n");
    {
        Session s(input.io());
        s.Read();
        // Shows that the session does hold blocks, without which the last check would prove
        // little.
        EXPECT_FALSE(guard.Added().empty());
    }
    EXPECT_TRUE(guard.Check());
}

}  // namespace
}  // namespace xmbox_test
