// The envelope's buffers on the process heap: exact block sizes, one
// growth step at a time, and routine 20 when a step cannot be had.
#include "module/mbox/envelope_fixture.h"
#include "platform/heap_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using mbox_test::Contents;
using mbox_test::kBufferBytes;

class EnvelopeHeapTest : public mbox_test::EnvelopeTest {
  protected:
    void TearDown() override {
        HeapFailAfter(0, 0);
        EnvelopeTest::TearDown();
    }
};

// Each growth is one reallocation by 256 bytes, to a block of exactly the
// new capacity.
TEST_F(EnvelopeHeapTest, SenderGrowsOneStepAtATime) {
    for (uint32_t senderBytes : {256u, 257u, 513u, 1000u}) {
        SCOPED_TRACE(senderBytes);
        FreeMBOXBuffer(&envelope_.sender);
        ASSERT_EQ(AllocateMBOXBuffer(&envelope_.sender, kBufferBytes, instance_), 1u);
        SetLine("From " + std::string(senderBytes, 's') + " Mon Jan  1 10:00:00 2024");
        HeapResetCounters();

        EXPECT_TRUE(Split());
        uint32_t steps = (senderBytes - 1) / 256;
        EXPECT_EQ(HeapCallCount(), uint64_t{steps});
        EXPECT_EQ(envelope_.sender.capacity, kBufferBytes + 256 * steps);
        EXPECT_EQ(HeapBlockSize(envelope_.sender.base), size_t{envelope_.sender.capacity});
        EXPECT_EQ(envelope_.sender.length, senderBytes);
    }
}

TEST_F(EnvelopeHeapTest, SmallDateGrowsByOneStep) {
    ReallocateDate(24);
    SetLine("From a@b Mon Jan  1 10:00:00 2024");
    HeapResetCounters();

    EXPECT_TRUE(Split());
    EXPECT_EQ(HeapCallCount(), 1u);
    EXPECT_EQ(HeapBlockSize(envelope_.date.base), size_t{280});
}

// When the sender's growth cannot be had, routine 20 is called with 461
// and the host's words, and the split goes no further.
TEST_F(EnvelopeHeapTest, SenderGrowthFailureIsFatal) {
    SetLine("From " + std::string(300, 's') + " Mon Jan  1 10:00:00 2024");
    uint8_t *block = envelope_.sender.base;
    HeapFailAfter(0, UINT32_MAX);

    EXPECT_TRUE(host_.RunUntilFatal([&] { Split(); }));
    HeapFailAfter(0, 0);
    ASSERT_EQ(host_.calls().size(), 1u);
    EXPECT_EQ(host_.calls()[0].id, 20);
    EXPECT_EQ(host_.calls()[0].args, std::vector<uint32_t>{461});
    EXPECT_EQ(host_.calls()[0].user1, host_.user1());
    EXPECT_EQ(host_.calls()[0].user2, host_.user2());
    // The block the buffer had is still its own.
    EXPECT_EQ(envelope_.sender.base, block);
    EXPECT_EQ(envelope_.sender.capacity, kBufferBytes);
    EXPECT_EQ(HeapBlockSize(block), size_t{kBufferBytes});
}

TEST_F(EnvelopeHeapTest, DateGrowthFailureIsFatal) {
    ReallocateDate(24);
    SetLine("From a@b Mon Jan  1 10:00:00 2024");
    HeapFailAfter(0, UINT32_MAX);

    EXPECT_TRUE(host_.RunUntilFatal([&] { Split(); }));
    HeapFailAfter(0, 0);
    ASSERT_EQ(host_.calls().size(), 1u);
    EXPECT_EQ(host_.calls()[0].id, 20);
    EXPECT_EQ(host_.calls()[0].args, std::vector<uint32_t>{461});
    EXPECT_EQ(envelope_.date.capacity, 24u);
    EXPECT_EQ(Contents(envelope_.sender), "a@b");
}

// A host whose routine 20 returns after all: the split answers false and
// keeps only what fitted in the memory it had.
TEST_F(EnvelopeHeapTest, FatalRoutineThatReturns) {
    std::string sender(300, 's');
    SetLine("From " + sender + " Mon Jan  1 10:00:00 2024");
    host_.AllowFatalReturn(true);
    HeapFailAfter(0, UINT32_MAX);

    EXPECT_FALSE(Split());
    HeapFailAfter(0, 0);
    EXPECT_EQ(host_.CountOf(20), 1u);
    EXPECT_EQ(Contents(envelope_.sender), sender.substr(0, kBufferBytes));
    EXPECT_EQ(envelope_.sender.capacity, kBufferBytes);
    EXPECT_EQ(envelope_.date.length, 0u);
}

// Every growth failing in turn: each pass either splits the line right or
// ends in routine 20, and the loop stops at the first pass without a fault.
TEST_F(EnvelopeHeapTest, EveryGrowthFailureIsFatal) {
    std::string sender(600, 's');
    SetLine("From " + sender + " Mon Jan  1 10:00:00 2024");
    uint32_t faults = 0;
    for (uint32_t delay = 0;; ++delay) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        FreeMBOXBuffer(&envelope_.sender);
        ASSERT_EQ(AllocateMBOXBuffer(&envelope_.sender, kBufferBytes, instance_), 1u);
        ReallocateDate(24);
        host_.Clear();
        HeapResetCounters();
        HeapFailAfter(delay, 1);
        bool fatal = host_.RunUntilFatal([&] { Split(); });
        HeapFailAfter(0, 0);
        if (HeapFaultsInjected() == 0) {
            EXPECT_FALSE(fatal);
            EXPECT_EQ(Contents(envelope_.sender), sender);
            EXPECT_EQ(Contents(envelope_.date), "Mon Jan  1 10:00:00 2024");
            EXPECT_TRUE(host_.calls().empty());
            break;
        }
        ++faults;
        EXPECT_TRUE(fatal);
        ASSERT_EQ(host_.calls().size(), 1u);
        EXPECT_EQ(host_.calls()[0].id, 20);
        EXPECT_EQ(host_.calls()[0].args, std::vector<uint32_t>{461});
    }
    EXPECT_EQ(faults, 3u);  // two sender steps and the date's
}

}  // namespace
