// A host read that fails is the end of input, wherever the module is: two
// places where it was not.
#include "module/input/input_context.h"
#include "module/input/line_readers.h"
#include "module/robustness/full_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace robustness {
namespace {

using xmbox_test::FaultMode;
using xmbox_test::ScriptedInput;

// The read after "ab" fails once; the next one goes on with " cdef": the
// look-ahead after the end of input sees a blank and the fold reads on,
// past the buffer, as one space and "cdef". The end of input still decides
// the answer.
TEST(ReadFailure, HeaderLineEndsAtTheFailureEvenWhenAFoldReadsOn) {
    ScriptedInput input("ab cdef\n");
    input.ShortReads(2);
    input.FailRead(2, FaultMode::kOnce);
    InputContext *ctx = AllocateInputContext(input.io());
    ASSERT_NE(ctx, nullptr);
    uint8_t buffer[3] = {};
    uint32_t count = 0;
    EXPECT_EQ(ReadHeaderLine(ctx, buffer, sizeof buffer, &count), LINE_END_OF_INPUT);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), "ab ");
    EXPECT_EQ(InputTell(ctx), 8u) << "not put back at the line start";
    FreeInputContext(ctx);
}

// A separator line longer than the line buffer is read twice. When the
// second read meets the end of input (every read from then on fails), the
// reading ends there, as it would had the first read met it: no message,
// and no fatal error.
TEST(ReadFailure, SeparatorLineReadAgainAfterGrowthMeetsTheEnd) {
    std::string separator = "From " + std::string(280, 's') + "@x Mon Jan  1 10:00:00 2024\n";
    ScriptedInput input(separator + "Subject: s\n\nbody\n");
    input.ShortReads(100);  // the rewind to the line start leaves the buffer
    input.FailRead(5, FaultMode::kPersistent);  // reads 1 to 4 cover the line
    RunResult run = FullRun(input.io());
    EXPECT_FALSE(run.fatal);
    ASSERT_EQ(run.trace.size(), 18u);
    EXPECT_EQ(run.trace.back(), "5 0x2 0x0");
    EXPECT_EQ(run.messageCount, 0u);
}

}  // namespace
}  // namespace robustness
