// The process heap stand-in: exact sizes, fresh-memory fill, reallocation
// and fault injection, as the module's tests rely on them.
#include "platform/process_heap.h"
#include "platform/heap_control.h"
#include "support/heap_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace xmbox_test {
namespace {

// Runs the heap calls through thin wrappers and compares the results with the heap's own records:
// block sizes, live blocks, bytes moved, calls, faults and refusals. The fill limit, the fault
// plan and the size limit last beyond the call that sets them, so the tests put them back before
// they go on to ordinary allocations. Most tests share a fixture built on the heap-checking base,
// and free what they allocate.
void *Alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void *Realloc(void *block, size_t bytes) {
    return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}
void Free(void *block) { EXPECT_NE(HeapFree(GetProcessHeap(), 0, block), 0); }

// True when n is 0, so the fill check of a zero-sized block passes without reading it.
bool AllBytes(const void *block, size_t n, unsigned char value) {
    const auto *bytes = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != value) return false;
    return true;
}

class ProcessHeap : public HeapCheckedTest {};

// Only the parameter interface is added, because the fixture already brings the test base class
// and TestWithParam would bring a second one.
class ExactSize : public ProcessHeap, public ::testing::WithParamInterface<size_t> {};

TEST_P(ExactSize, RecordsTheSizeAskedForAndFillsWithA5) {
    size_t n = GetParam();
    void *block = Alloc(n);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapBlockSize(block), n);
    EXPECT_EQ(HeapAdded(), (std::vector<size_t>{n}));
    EXPECT_TRUE(AllBytes(block, n, 0xA5));
    Free(block);
    // The freed pointer serves only as a key for the lookup. SIZE_MAX means no such block, since 0
    // is the size of a real one.
    EXPECT_EQ(HeapBlockSize(block), SIZE_MAX);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExactSize, ::testing::Values(0, 1, 200, 256, 2048, 65537));

TEST_F(ProcessHeap, FillAtMostFillsTheEndsOfLargeNewMemory) {
    HeapFillAtMost(4);
    auto *small = static_cast<unsigned char *>(Alloc(8));  // not above twice 4: all of it
    auto *large = static_cast<unsigned char *>(Alloc(20));
    EXPECT_TRUE(AllBytes(small, 8, 0xA5));
    EXPECT_TRUE(AllBytes(large, 4, 0xA5));
    EXPECT_TRUE(AllBytes(large + 16, 4, 0xA5));
    // Zeroes tell the kept bytes from fresh fill after the reallocation. The new bytes are 20 to
    // 39, so their filled ends are 20 to 23 and 36 to 39.
    std::memset(large, 0, 20);
    large = static_cast<unsigned char *>(Realloc(large, 40));  // 20 new bytes: their ends
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(AllBytes(large, 20, 0));
    EXPECT_TRUE(AllBytes(large + 20, 4, 0xA5));
    EXPECT_TRUE(AllBytes(large + 36, 4, 0xA5));
    // Lifts the limit again, so that the last allocation, and those of later tests, are filled
    // whole.
    HeapFillAtMost(SIZE_MAX);
    Free(small);
    Free(large);
    auto *whole = static_cast<unsigned char *>(Alloc(20));
    EXPECT_TRUE(AllBytes(whole, 20, 0xA5));
    Free(whole);
}

TEST_F(ProcessHeap, LiveSizesAreOldestFirst) {
    void *a = Alloc(3);
    void *b = Alloc(1);
    void *c = Alloc(2);
    Free(b);
    EXPECT_EQ(HeapAdded(), (std::vector<size_t>{3, 2}));
    std::vector<size_t> live = LiveHeapSizes();
    // The full list may also hold blocks older than this test, so only its last two entries are
    // compared.
    ASSERT_GE(live.size(), 2u);
    EXPECT_EQ(live[live.size() - 2], 3u);
    EXPECT_EQ(live.back(), 2u);
    Free(a);
    Free(c);
}

TEST_F(ProcessHeap, ReallocationKeepsTheContentUpToTheSmallerSize) {
    auto *block = static_cast<char *>(Alloc(4));
    std::memcpy(block, "abcd", 4);
    auto *grown = static_cast<char *>(Realloc(block, 300));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 4), "abcd");
    EXPECT_TRUE(AllBytes(grown + 4, 296, 0xA5)) << "the grown part is fresh memory";
    EXPECT_EQ(HeapBlockSize(grown), 300u);
    auto *shrunk = static_cast<char *>(Realloc(grown, 2));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(std::string(shrunk, 2), "ab");
    // A reallocation replaces the block's entry: after 4, 300 and 2 bytes one live block remains,
    // of size 2.
    EXPECT_EQ(HeapAdded(), (std::vector<size_t>{2}));
    Free(shrunk);
}

// A buffer grown in small exact steps, as the module grows its sender and
// its index, costs copying in proportion to its final size, whatever the C
// allocator does; each step still records exactly the size asked for and
// fills only the bytes the step added.
TEST_F(ProcessHeap, GrowingInSmallStepsCopiesLinearly) {
    HeapResetCounters();
    constexpr size_t kStep = 256;
    constexpr size_t kSteps = 4096;  // 1 MiB
    void *block = Alloc(kStep);
    std::memset(block, 'x', kStep);
    for (size_t n = 2; n <= kSteps; ++n) {
        block = Realloc(block, n * kStep);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(HeapBlockSize(block), n * kStep);
        const auto *bytes = static_cast<const unsigned char *>(block);
        // Only the last old byte is checked at each step, since reading the whole block every time
        // would itself take quadratic time.
        ASSERT_EQ(bytes[(n - 1) * kStep - 1], 'x');
        ASSERT_TRUE(AllBytes(bytes + (n - 1) * kStep, kStep, 0xA5));
        // Overwrites the fill, so that the next step can tell kept content from fresh memory.
        std::memset(static_cast<unsigned char *>(block) + (n - 1) * kStep, 'x', kStep);
    }
    // The final size is 1,048,576 bytes, so the bound is 4 MiB. Copying the whole block at every
    // step would move 256 * (1 + ... + 4095) bytes, almost 2 GiB.
    EXPECT_LE(HeapBytesMoved(), 4 * kSteps * kStep);
    // Shrinking keeps the content and records the smaller size.
    block = Realloc(block, 10);
    EXPECT_EQ(HeapBlockSize(block), 10u);
    EXPECT_TRUE(AllBytes(block, 10, 'x'));
    Free(block);
}

TEST_F(ProcessHeap, AFailedReallocationLeavesTheOldBlock) {
    auto *block = static_cast<char *>(Alloc(8));
    std::memcpy(block, "12345678", 8);
    {
        // Every call fails from the first one on, until the scope ends. The results are not stored
        // in block, which still owns the old memory.
        HeapFault fault(0, kPersistentHeapFault);
        EXPECT_EQ(Realloc(block, 4096), nullptr);
        EXPECT_EQ(Realloc(block, 2), nullptr) << "shrinking can fail too";
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_EQ(HeapBlockSize(block), 8u);
    EXPECT_EQ(std::string(block, 8), "12345678");
    EXPECT_EQ(HeapAdded(), (std::vector<size_t>{8}));
    Free(block);
}

TEST_F(ProcessHeap, TheNthCallFailsOnceOrFromThenOn) {
    struct Case {
        uint32_t delay, repeat;
        const char *pattern;  // outcome of six calls: o ok, x failed
    };
    // With delay 1 and repeat 2, one call passes, two fail and the rest pass. Repeat 0 injects
    // nothing, whatever the delay.
    const Case cases[] = {{0, 1, "xooooo"},
                          {2, 1, "ooxooo"},
                          {1, 2, "oxxooo"},
                          {3, kPersistentHeapFault, "oooxxx"},
                          {0, 0, "oooooo"}};
    for (const Case &c : cases) {
        HeapResetCounters();
        HeapFailAfter(c.delay, c.repeat);
        std::string outcome;
        void *kept = Alloc(1);  // reallocations count as calls too
        outcome += kept != nullptr ? 'o' : 'x';
        for (int i = 1; i < 6; ++i) {
            // Odd turns grow the kept block, even turns allocate one and free it at once. If the
            // very first call failed there is nothing to grow, so all five later turns allocate. A
            // failed reallocation leaves kept valid for the next odd turn.
            void *block = i % 2 != 0 && kept != nullptr ? Realloc(kept, 1 + i) : Alloc(1);
            outcome += block != nullptr ? 'o' : 'x';
            if (block == nullptr) continue;
            if (i % 2 != 0 && kept != nullptr)
                kept = block;
            else
                Free(block);
        }
        // Ends the fault plan before the checks, while the counters keep their values. The call
        // count of 6 shows that frees are not counted.
        HeapFailAfter(0, 0);
        if (kept != nullptr) Free(kept);
        EXPECT_EQ(outcome, c.pattern) << "delay " << c.delay << ", repeat " << c.repeat;
        size_t failures = std::count(outcome.begin(), outcome.end(), 'x');
        EXPECT_EQ(HeapFaultsInjected(), failures);
        EXPECT_EQ(HeapCallCount(), 6u);
    }
}

// Blocks above the limit are refused and counted apart from injected
// faults; the limit lifted, they are given again.
TEST_F(ProcessHeap, RefusesBlocksAboveTheLimitAndCountsThem) {
    // The limit itself is still allowed: 64 bytes are given and 65 refused, once as a new block
    // and once as a reallocation, which makes two refusals.
    HeapRefuseAbove(64);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 65), nullptr);
    void *block = Alloc(64);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), 0, block, 65), nullptr);
    EXPECT_EQ(HeapBlockSize(block), 64u);
    EXPECT_EQ(HeapRefusals(), 2u);
    EXPECT_EQ(HeapFaultsInjected(), 0u);
    HeapRefuseAbove(SIZE_MAX);
    block = HeapReAlloc(GetProcessHeap(), 0, block, 65);
    ASSERT_NE(block, nullptr);
    Free(block);
    HeapResetCounters();
    EXPECT_EQ(HeapRefusals(), 0u);
}

TEST_F(ProcessHeap, RefusesFlags) {
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 8, 16), nullptr);  // "zero the memory"
    void *block = Alloc(16);
    // A refused reallocation must leave the block as it was, so it is still 16 bytes long and
    // still has to be freed.
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), 8, block, 32), nullptr);
    EXPECT_EQ(HeapBlockSize(block), 16u);
    Free(block);
}

TEST(ProcessHeapDeath, FreeingWhatItDidNotGiveAborts) {
    // This style runs the test program anew for the child process instead of going on from a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char *foreign = static_cast<char *>(std::malloc(64));
    std::memset(foreign, 0, 64);
    // The pointer lies 32 bytes inside a zeroed malloc block, so a look at the bytes just before
    // it reads known memory. The abort happens in the child, and the parent still frees the block.
    EXPECT_DEATH(HeapFree(GetProcessHeap(), 0, foreign + 32), "");
    std::free(foreign);
}

}  // namespace
}  // namespace xmbox_test
