// The extraction's line buffer on the heap: grown to exact sizes, and a
// growth that fails.
#include "host/filter_instance.h"
#include "platform/heap_control.h"
#include "support/capturing_output.h"
#include "support/heap_guard.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace xmbox_test {
namespace {

const std::string kInput = "short\n" + std::string(1000, 'x') + "\nshort again\n";

uint32_t reports = 0;

uint32_t CountReport(uint32_t, uint32_t) {
    ++reports;
    return 0;
}

ExtractRequest WholeInput(HostIO *output) {
    ExtractRequest request{};
    request.output = output;
    request.flags = EXTRACT_BY_RANGE;
    request.rangeStart = 0;
    request.rangeEnd = static_cast<uint32_t>(kInput.size());
    return request;
}

// The buffer becomes one block of exactly the long line's length and its
// zero byte, and nothing else stays allocated.
TEST(ExtractionMemoryTest, LineBufferGrowsToExactlyTheLongLine) {
    HeapLeakGuard guard;
    {
        ScriptedInput input(kInput);
        Session session(input.io());
        CapturingOutput output;
        ExtractRequest request = WholeInput(output.io());
        HeapResetCounters();
        EXPECT_EQ(session.Extract(&request), 0);
        EXPECT_EQ(output.bytes(), kInput);
        EXPECT_EQ(HeapCallCount(), 1u);
        const MBOXBuffer &line = session.instance()->line;
        EXPECT_EQ(line.capacity, 1002u);
        EXPECT_EQ(HeapBlockSize(line.base), 1002u);
    }
    EXPECT_TRUE(guard.Check());
}

// The buffer cannot grow: the copy ends there, after the lines before it,
// with the status 0 and no report for that line; the buffer keeps its
// block.
TEST(ExtractionMemoryTest, LineBufferThatCannotGrowEndsTheCopy) {
    HeapLeakGuard guard;
    {
        ScriptedInput input(kInput);
        Session session(input.io());
        CapturingOutput output;
        ExtractRequest request = WholeInput(output.io());
        reports = 0;
        HeapFault fault(0);
        EXPECT_EQ(session.Extract(&request, CountReport), 0);
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(output.bytes(), "short\n");
        EXPECT_EQ(reports, 1u);
        const MBOXBuffer &line = session.instance()->line;
        EXPECT_EQ(line.capacity, 256u);
        EXPECT_EQ(HeapBlockSize(line.base), 256u);
    }
    EXPECT_TRUE(guard.Check());
}

}  // namespace
}  // namespace xmbox_test
